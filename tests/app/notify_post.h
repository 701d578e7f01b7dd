#pragma once
// What the event tests share: the Subscribe answer the canned device gives, a Notify made from
// a real camera's PullMessages answer, and curl posting it to the client's consumer.
#include <stdio.h>
#include <stdlib.h>

#include <regex>
#include <string>

#include <QTemporaryFile>

#include "canned_device.h"
#include "event_answers.h"

// A Notify as a camera posts it: the NotificationMessage elements of a real PullMessages
// answer (file below the ONVIF fixtures) inside wsnt:Notify, under that answer's own
// envelope and namespaces. count gets the number of messages.
inline std::string notifyFrom(const std::string& file, size_t* count = nullptr)
{
    const std::string text = canned_read_file(std::string(MARLUNE_FIXTURES_DIR) + "/onvif/" + file);
    std::smatch root;
    if (!std::regex_search(text, root, std::regex("<(([A-Za-z0-9_-]+:)?Envelope)[^>]*>")))
        return "";
    const std::string envName = root[1].str();
    const std::string prefix = root[2].str();
    const std::string head = text.substr(0, (size_t)(root.position(0) + root.length(0)));
    std::string msgs;
    size_t n = 0;
    static const std::regex msg("<([A-Za-z0-9_]+:)?NotificationMessage[ >][\\s\\S]*?</([A-Za-z0-9_]+:)?NotificationMessage>");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), msg); it != std::sregex_iterator(); ++it, ++n)
        msgs += it->str();
    if (count)
        *count = n;
    return head + "<" + prefix + "Body><wsnt:Notify xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\">" + msgs +
           "</wsnt:Notify></" + prefix + "Body></" + envName + ">";
}

// curl posting body to the consumer from address src; the HTTP status, 0 when curl failed.
inline int curlPost(int port, const std::string& path, const std::string& body, const char* src = "127.0.0.1")
{
    QTemporaryFile file;
    if (!file.open())
        return 0;
    file.write(body.data(), (qint64)body.size());
    file.flush();
    const std::string cmd = "curl -s -o /dev/null -w '%{http_code}' -m 10 -X POST "
                            "-H 'Content-Type: application/soap+xml' --interface " +
                            std::string(src) + " --data-binary @" + file.fileName().toStdString() +
                            " 'http://127.0.0.1:" + std::to_string(port) + path + "' 2>/dev/null";
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[64];
        while (fgets(buf, sizeof(buf), f))
            out += buf;
        pclose(f);
    }
    return (int)strtol(out.c_str(), nullptr, 10);
}

// The path a consumer address ends in.
inline std::string pathOf(const char* consumer)
{
    const std::string s = consumer;
    const size_t scheme = s.find("://");
    const size_t slash = scheme == std::string::npos ? std::string::npos : s.find('/', scheme + 3);
    return slash == std::string::npos ? "" : s.substr(slash);
}
