#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

#include <QApplication>
#include <QGuiApplication>
#include <QLockFile>
#include <QMessageBox>
#include <QSocketNotifier>

#include <openssl/ssl.h>

#include "AppStartup.h"
#include "DeviceData.h"
#include "OnvifClient.h"
#include "P2PRegistry.h"
#include "P2PRtcPeer.h"
#include "RtspPlayer.h"
#include "http_parse.h"
#include "net_util.h"
#include "plat_memory.h"
#include "rtsp_msg.h"
#include "sys_buf.h"
#include "sys_log.h"
#include "sys_os.h"
#include "tls_pin.h"

// How long the exit waits for workers whose calls were called off with the window.
#define APP_THREADS_END_WAIT_MS 5000

// SIGTERM and SIGINT (logout, service stop, Ctrl+C) end the event loop like "Exit", so the
// device list and the grid are saved and the lock file is removed.
static int g_quitPipe[2] = {-1, -1};

static void onQuitSignal(int)
{
    char c = 1;
    ssize_t r = write(g_quitPipe[1], &c, 1);
    (void)r;
}

// Set once main has stopped every thread of ours, just before it returns.
static std::atomic<bool> g_threadsEnded{false};

// exit() while the client runs (Qt calls exit(1) when its X server goes away) unwinds nothing:
// the window, its tiles and the worker threads live on while the static objects they use are
// destroyed under them (an abort, a crash). A return from main with workers that would not end
// is the same. The process ends here instead, with the code it was given, before any static
// clean-up; once main has stopped every thread, the exit runs as usual.
static void endUnlessStopped(int code, void*)
{
    if (g_threadsEnded.load())
        return;
    log_print_lv(LOG_LV_ERROR, "%s, exit with code %d while threads run; ending at once\r\n", "main", code);
    fflush(nullptr);
    _exit(code);
}

static void installQuitSignals(QApplication& app)
{
    // Close-on-exec: a program an event action starts must not hold the window's quit pipe.
    if (pipe2(g_quitPipe, O_CLOEXEC) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_quitPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char c;
        ssize_t r = read(g_quitPipe[0], &c, 1);
        (void)r;
        QCoreApplication::quit();
    });
    struct sigaction sa = {};
    sa.sa_handler = onQuitSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

int main(int argc, char* argv[])
{
    // Before any thread starts: picture buffers go back to the system when freed.
    plat_memory_init();
    // The process environment is changed here, before any thread could read it.
    p2p_prepare_environment();
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Marlune");
    QApplication::setApplicationName("DOZ");
    QApplication::setApplicationDisplayName("Marlune Client");
    Q_INIT_RESOURCE(marlune);
    // Before the lock exists, so a stop request that finds the lock is never lost.
    installQuitSignals(app);

    initLogBaseName();
    // No application user model id here: it only groups taskbar buttons on another desktop.

    QLockFile lock(appLockFilePath());
    if (!lock.tryLock(APP_LOCK_WAIT_MS)) {
        QMessageBox* box = createAlreadyRunningBox();
        runAlreadyRunningBox(box);
        delete box;
        return 1;
    }

    loadStyleSheet(app);
    network_init();
    sys_buf_init(400);
    rtsp_msg_buf_init(400);
    http_msg_buf_init(400);
    g_pDevData = new DeviceData();
    // Before the main window starts the first peer.
    installP2PRegistry();
    installRtspPlayerFactory();
    // Exit handlers run last registered first. OpenSSL registers its clean-up on its first use,
    // made here, so that this one comes after it and a TLS call still under way never meets it.
    OPENSSL_init_ssl(0, nullptr);
    on_exit(endUnlessStopped, nullptr);

    int code;
    {
        OnvifClient window(nullptr, Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                        Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
        window.showMaximized();
        // Again, ahead of what the window registered on its way up (the consumer's timer stop,
        // which would wait for a Renew on the wire).
        on_exit(endUnlessStopped, nullptr);
        code = app.exec();
        // After SIGTERM the window was never closed: save the grid as a close would. Once
        // closed already, this does nothing more.
        window.close();
    }
    // Nothing connects any more: a trust store read still under way ends before the exit.
    tls_cln_ctx_end();
    // The workers the window started and let end on its flags are joined before the exit.
    const bool ended = sys_os_end_threads(APP_THREADS_END_WAIT_MS);
    if (!ended)
        log_print_lv(LOG_LV_WARN, "%s, worker threads still running after %d ms\r\n", "main",
                     APP_THREADS_END_WAIT_MS);
    lock.unlock();
    // With workers still out, the exit ends in endUnlessStopped.
    g_threadsEnded.store(ended);
    return code;
}
