// Whether ThreadSanitizer, run with the options of the Qt side's thread tests, sees two threads
// touch a device record's text field that is copied with memmove: a setter on one thread, a
// reader on another, as the GUI thread and the transport do with the credentials.
//   tsan_copied_text race     the two copies with no lock: TSan must report a data race
//   tsan_copied_text locked   both under the device lock: no report
// ctest judges the output (tests/CMakeLists.txt); the exit code is TSan's own.
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <thread>

#include <QByteArray>
#include <QCoreApplication>

#include "DeviceData.h"
#include "FieldText.h"
#include "onvif_trans.h"
#include "text_buf.h"

int main(int argc, char** argv)
{
    if (argc != 2 || (strcmp(argv[1], "race") != 0 && strcmp(argv[1], "locked") != 0)) {
        fprintf(stderr, "usage: %s race|locked\n", argv[0]);
        return 2;
    }
    const bool locked = strcmp(argv[1], "locked") == 0;
    // Qt loaded and running as in the thread tests, so its libraries' suppressions are in play.
    QCoreApplication app(argc, argv);
    ONVIF_DEVICE_EX* rec = new ONVIF_DEVICE_EX();

    // A relaxed flag orders the two copies in time without telling TSan about it: only the
    // device lock (in "locked") makes them ordered for it, so the verdict never hangs on timing.
    std::atomic<int> written{0};
    std::thread writer([&] {
        if (locked)
            onvif_device_lock(rec);
        setFieldText(rec->password, QByteArray("s3cret-from-the-site"));
        if (locked)
            onvif_device_unlock(rec);
        written.store(1, std::memory_order_relaxed);
    });
    char copy[sizeof(rec->password)];
    std::thread reader([&] {
        while (!written.load(std::memory_order_relaxed))
            std::this_thread::yield();
        if (locked)
            onvif_device_lock(rec);
        text_copy(copy, sizeof(copy), rec->password);
        if (locked)
            onvif_device_unlock(rec);
    });
    writer.join();
    reader.join();
    delete rec;
    printf("copied %zu bytes\n", strlen(copy));
    return 0;
}
