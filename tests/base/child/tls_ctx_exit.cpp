// A client that quits while the shared TLS context is still being built: its first connection
// is called off after the given time and main returns at once.
//   tls_ctx_exit <cancel after ms, 0 = before it> <"exit" | "end">
// "end" ends the TLS side first, as the client does at shutdown; "exit" leaves it to the exit.
// Exit code 0: the build was under way when main returned; 3: it was over before the call was
// called off (the run shows nothing); 2: bad arguments or no cancel token.
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <thread>

#include "net_cancel.h"
#include "tls_pin.h"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    char* end = nullptr;
    const long ms = strtol(argv[1], &end, 10);
    if (!end || *end || ms < 0 || ms > 10000)
        return 2;
    const bool endFirst = strcmp(argv[2], "end") == 0;

    NET_CANCEL* token = net_cancel_new();
    if (!token)
        return 2;
    net_cancel_bind(token);
    // The operator's quit, some time into the first connection (0: before it).
    std::thread quit;
    if (ms == 0)
        net_cancel_fire(token);
    else
        quit = std::thread([token, ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            net_cancel_fire(token);
        });
    SSL_CTX* ctx = tls_cln_ctx_get();
    if (quit.joinable())
        quit.join();
    net_cancel_bind(nullptr);
    net_cancel_free(token);
    if (ctx) {
        SSL_CTX_free(ctx);
        return 3;
    }
    if (endFirst)
        tls_cln_ctx_end();
    return 0;
}
