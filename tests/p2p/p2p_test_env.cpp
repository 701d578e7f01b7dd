// Before anything in test_p2p opens QSettings or the key store: no P2P test touches the
// user's real settings, client list or keys.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include <QCoreApplication>

namespace {

char g_p2pIsolatedDir[] = "/tmp/test_p2p_XXXXXX";

const bool g_p2pIsolated = [] {
    if (!mkdtemp(g_p2pIsolatedDir))
        abort();
    setenv("XDG_CONFIG_HOME", g_p2pIsolatedDir, 1);
    setenv("XDG_DATA_HOME", g_p2pIsolatedDir, 1);
    QCoreApplication::setOrganizationName("Marlune");
    QCoreApplication::setApplicationName("DOZ-test-p2p");
    atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_p2pIsolatedDir, ec);
    });
    return true;
}();

} // namespace
