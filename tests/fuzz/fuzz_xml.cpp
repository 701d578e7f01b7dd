// Camera answers are parsed in place straight off the socket: any byte string must give a tree
// or NULL, never a read past its length, and a tree must write back within its own bound.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "hxml.h"
#include "xml_node.h"

static void on_start(void*, char* name, char** attr)
{
    size_t n = strlen(name);
    for (int i = 0; attr[i]; i += 2) n += strlen(attr[i]) + strlen(attr[i + 1]);
    (void)n;
}

static void on_text(void*, char* text, int len)
{
    // A NUL byte off the wire may stand inside a text; never past its length.
    if ((int)strlen(text) > len) abort();
}

static void walk(XML_NODE* n)
{
    for (; n; n = n->next) {
        xml_attr_get(n, "token");
        xml_node_soap_get(n, "s:Body");
        if (n->data && strlen(n->data) > n->data_len) abort();
        walk(n->f_child);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    // Exactly the input's length, no NUL after it.
    char* buf = (char*)malloc(size ? size : 1);
    if (!buf) return 0;

    memcpy(buf, data, size);
    HXML_CTX* ctx = (HXML_CTX*)calloc(1, sizeof(HXML_CTX));
    ctx->xml_start = ctx->ptr = buf;
    ctx->xml_end = buf + size;
    ctx->start_cb = on_start;
    ctx->text_cb = on_text;
    hxml_parse(ctx);
    free(ctx);

    memcpy(buf, data, size);
    XML_NODE* root = xxx_hxml_parse(buf, (int)size);
    if (root) {
        walk(root);
        uint32_t need = xml_calc_buf_len(root);
        char* out = (char*)malloc(need);
        int n = xml_write_buf(root, out, (int)need);
        if (n < 0 || (uint32_t)n >= need) abort();
        XML_NODE* back = xxx_hxml_parse(out, n);
        xml_node_del(back);
        free(out);
        xml_node_del(root);
    }
    free(buf);
    return 0;
}
