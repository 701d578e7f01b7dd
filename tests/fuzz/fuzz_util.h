#pragma once
// What the ONVIF answer targets share: the input as an element tree, the entry point that
// hands it to the target's fuzz_answer, and the checks that a reader kept only terminated
// texts and a writer gave a whole body or none. Include it once per target.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "xml_node.h"

#define OUT_LEN 2048                    // room every body writer gets

// The input as a NUL-terminated copy and its element tree; root is NULL when it does not
// parse. The tree points into the copy, so both go together.
struct FuzzXml
{
    char* text = nullptr;
    XML_NODE* root = nullptr;
    FuzzXml(const uint8_t* data, size_t size)
    {
        text = (char*)malloc(size + 1);
        if (!text)
            return;
        memcpy(text, data, size);
        text[size] = '\0';
        root = xxx_hxml_parse(text, (int)size);
    }
    ~FuzzXml()
    {
        if (root)
            xml_node_del(root);
        free(text);
    }
    FuzzXml(const FuzzXml&) = delete;
    FuzzXml& operator=(const FuzzXml&) = delete;
};

// A body is either refused (negative) or fits with its NUL.
static inline void check_body(int n, const char* out)
{
    if (n >= OUT_LEN || (n >= 0 && out[n] != '\0'))
        abort();
}

// A kept text ends within its field.
static inline void check_text(const char* text, size_t size)
{
    if (!memchr(text, '\0', size))
        abort();
}

// Every reader of the target over one parsed input.
static void fuzz_answer(XML_NODE* root);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzXml doc(data, size);
    if (doc.root)
        fuzz_answer(doc.root);
    return 0;
}
