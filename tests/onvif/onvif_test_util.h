#pragma once
// What the ONVIF tests share: answers parsed into trees, hand-made SOAP envelopes, list
// lengths, request bodies written into a buffer, and device records pointed at the canned
// device.
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixture_file.h"
#include "onvif_api.h"
#include "onvif_device.h"
#include "onvif_rly.h"
#include "xml_node.h"

// A parsed answer; the tree points into text, so both live together. resp is the
// <op>Response element under the Body; an empty text parses to nothing.
struct Answer
{
    std::string text;
    XML_NODE* root = nullptr;
    XML_NODE* resp = nullptr;
    Answer(const std::string& t, const char* op) : text(t)
    {
        root = text.empty() ? nullptr : xxx_hxml_parse(&text[0], (int)text.size());
        XML_NODE* body = root ? xml_node_soap_get(root, "Body") : nullptr;
        std::string name = std::string(op) + "Response";
        resp = body ? xml_node_soap_get(body, name.c_str()) : nullptr;
    }
    ~Answer() { if (root) xml_node_del(root); }
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
};

// An answer handed to the dispatcher as the transport does: rc of onvif_rly_handler; -1 when
// the text has no Body.
template <class RES> int dispatch(const std::string& text, int op, RES* res)
{
    Answer a(text, "");
    XML_NODE* body = a.root ? xml_node_soap_get(a.root, "Body") : nullptr;
    if (!body)
        return -1;
    return onvif_rly_handler(body, op, nullptr, res);
}

// The lengths an answer is cut to, from its Body on up to the whole text, every step bytes;
// none when the text has no Body.
inline std::vector<size_t> body_cuts(const std::string& whole, size_t step = 1)
{
    std::vector<size_t> cuts;
    size_t body = whole.find("Body>");
    if (body == std::string::npos)
        return cuts;
    for (size_t cut = body; cut <= whole.size(); cut += step)
        cuts.push_back(cut);
    return cuts;
}

// A SOAP 1.2 envelope "s:" declaring xmlns (further xmlns:... attributes) around body.
inline std::string soap_envelope(const std::string& xmlns, const std::string& body)
{
    return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" " + xmlns +
           "><s:Body>" + body + "</s:Body></s:Envelope>";
}

// Length of a next-linked list.
template <class T> int count(T* head)
{
    int n = 0;
    for (; head; head = head->next)
        n++;
    return n;
}

// The i-th item of a next-linked list, or null past its end.
template <class T> T* nth(T* head, int i)
{
    while (head && i-- > 0)
        head = head->next;
    return head;
}

// A body writer bound to its record: (buf, len) -> result.
typedef std::function<int(char*, int)> Writer;

const int kWriterRoom = 8192;           // bytes every writer gets unless a case says otherwise

// The body, or "rc=<n>" when the writer failed.
inline std::string run(const Writer& w, int room = kWriterRoom)
{
    std::vector<char> buf((size_t)room + 1, '\0');
    int n = w(buf.data(), room);
    if (n < 0)
        return "rc=" + std::to_string(n);
    return std::string(buf.data(), (size_t)n);
}

struct DevDeleter {
    void operator()(ONVIF_DEVICE* d) const
    {
        onvif_free_device(d);
        free(d);
    }
};
using DevPtr = std::unique_ptr<ONVIF_DEVICE, DevDeleter>;

// A device record for 127.0.0.1:port, admin with the given password, 3 s timeout.
inline DevPtr make_device(int port, const char* pass = "secret")
{
    DevPtr d((ONVIF_DEVICE*)calloc(1, sizeof(ONVIF_DEVICE)));
    onvif_SetDevAddr(d.get(), "127.0.0.1", port, 0);
    onvif_SetAuthInfo(d.get(), "admin", pass);
    onvif_SetTimeout(d.get(), 3000);
    return d;
}
