#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLockFile>
#include <QMessageBox>
#include <QSocketNotifier>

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

static void installQuitSignals(QApplication& app)
{
    if (pipe(g_quitPipe) != 0)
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

    int code;
    {
        OnvifClient window(nullptr, Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                        Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
        window.showMaximized();
        code = app.exec();
        // After SIGTERM the window was never closed: save the grid as a close would. Once
        // closed already, this does nothing more.
        window.close();
    }
    // Nothing connects any more: a trust store read still under way ends before the exit.
    tls_cln_ctx_end();
    // The workers the window started and let end on its flags are joined before the exit.
    if (!sys_os_end_threads(APP_THREADS_END_WAIT_MS))
        log_print_lv(LOG_LV_WARN, "%s, worker threads still running after %d ms\r\n", "main",
                     APP_THREADS_END_WAIT_MS);
    lock.unlock();
    return code;
}
