// A client that quits while the shared TLS context is still being built. The builder is held
// at the test seam before it reads the trust store; the first connection is called off once
// it is there, so the build is under way at the quit whatever the machine's speed.
//   tls_ctx_exit <"held" | "load" | "end">
// "held": main returns with the builder still held; the exit lets it go (a handler that runs
// before the library's own) and the read runs inside the exit.
// "load": the builder is let go as main returns: the read runs while the exit begins.
// "end": the builder is let go and the TLS side ended first, as the client does at shutdown.
// Exit code 0: the build was under way when main returned; 3: the builder never came to the
// seam (the build was over without it); 2: bad arguments or no cancel token.
#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "net_cancel.h"
#include "tls_pin.h"

namespace {

std::mutex g_mu;
std::condition_variable g_cv;
bool g_at_gate;         // the builder waits at the seam
bool g_open;            // and may go on
bool g_given_up;        // main no longer waits for it

void builder_gate()
{
    std::unique_lock<std::mutex> lk(g_mu);
    g_at_gate = true;
    g_cv.notify_all();
    g_cv.wait(lk, [] { return g_open; });
}

void open_gate()
{
    std::lock_guard<std::mutex> lk(g_mu);
    g_open = true;
    g_cv.notify_all();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const bool held = strcmp(argv[1], "held") == 0;
    const bool endFirst = strcmp(argv[1], "end") == 0;
    if (!held && !endFirst && strcmp(argv[1], "load") != 0)
        return 2;

    NET_CANCEL* token = net_cancel_new();
    if (!token)
        return 2;
    tls_cln_ctx_set_build_seam(builder_gate);
    net_cancel_bind(token);
    // The operator's quit, once the build is under way.
    std::thread quit([token] {
        std::unique_lock<std::mutex> lk(g_mu);
        g_cv.wait(lk, [] { return g_at_gate || g_given_up; });
        if (g_at_gate)
            net_cancel_fire(token);
    });
    SSL_CTX* ctx = tls_cln_ctx_get();
    {
        std::lock_guard<std::mutex> lk(g_mu);
        g_given_up = true;
        g_cv.notify_all();
    }
    quit.join();
    net_cancel_bind(nullptr);
    net_cancel_free(token);
    if (ctx) {
        SSL_CTX_free(ctx);
        return 3;
    }
    if (held) {
        // Registered after the library's exit hook, so it runs before it.
        if (atexit(open_gate) != 0)
            open_gate();
        return 0;
    }
    open_gate();
    if (endFirst)
        tls_cln_ctx_end();
    return 0;
}
