#include "WebSocket.h"

#include <stdio.h>

namespace easywsclient {

std::unique_ptr<WebSocket> WebSocket::openUrl(const std::string& url, const std::string& origin,
                                              const WebSocketOptions& opt)
{
    (void)origin;
    (void)opt;
    fprintf(stderr, "ERROR: Could not parse WebSocket url: %.*s\n", WSC_MAX_URL, url.c_str());
    return nullptr;
}

} // namespace easywsclient
