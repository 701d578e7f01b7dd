/*
 * Builds, searches, edits and writes a tree of XML elements. Parsing runs hxml_parse with three
 * callbacks that share an XML_TREE_BUILD, whose cur moves down at a start tag and back up at an
 * end tag. Nodes keep the name and value pointers they are given, so the text behind them must
 * outlive the tree. For output, xml_calc_buf_len gives a sufficient buffer size and xml_write_buf
 * then fills the buffer; the two walk the tree by the same rules and have to change together.
 */
#include "xml_node.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "hxml.h"
#include "text_buf.h"
#include "sys_log.h"

// Appends at the tail through l_child, so children keep document order without a walk over the
// list. A NULL parent gives a root. calloc leaves the other links NULL and data_owned 0.
XML_NODE* xml_node_add(XML_NODE* parent, char* name)
{
    XML_NODE* node = (XML_NODE*)calloc(1, sizeof(XML_NODE));
    if (!node) {
        log_print_lv(LOG_LV_ERROR, "%s, memory alloc fail!!!\r\n", "xml_node_add");
        return NULL;
    }
    node->type = NTYPE_TAG;
    node->name = name;
    if (parent) {
        node->parent = parent;
        node->prev = parent->l_child;
        if (parent->l_child) parent->l_child->next = node;
        else parent->f_child = node;
        parent->l_child = node;
    }
    return node;
}

// Releases the node alone: its name is not freed, and its data only when data_owned is set. The
// caller has already dealt with links and children.
static void free_node(XML_NODE* node)
{
    if (node->data_owned) free(node->data);
    free(node);
}

// Frees a whole subtree, recursing once per level. Each deleted child unlinks itself and so moves
// f_child on, which is what ends the child loop. Attributes have no parent pointer to lead back to
// f_attrib and l_attrib, so a single one is removed with xml_attr_del instead.
void xml_node_del(XML_NODE* node)
{
    if (!node) return;

    XML_NODE* a = node->f_attrib;
    while (a) {
        XML_NODE* next = a->next;
        free_node(a);
        a = next;
    }
    while (node->f_child) xml_node_del(node->f_child);

    if (node->prev) node->prev->next = node->next;
    if (node->next) node->next->prev = node->prev;
    XML_NODE* parent = node->parent;
    if (parent) {
        if (parent->f_child == node) parent->f_child = node->next;
        if (parent->l_child == node) parent->l_child = node->prev;
    }
    free_node(node);
}

// Both strings are kept by pointer, and value must be NUL-terminated. A repeated name is not
// refused; look-ups then find the earlier entry.
XML_NODE* xml_attr_add(XML_NODE* node, char* name, char* value)
{
    if (!node || !name || !value) return NULL;
    XML_NODE* attr = (XML_NODE*)calloc(1, sizeof(XML_NODE));
    if (!attr) {
        log_print_lv(LOG_LV_ERROR, "%s, memory alloc fail!!!\r\n", "xml_attr_add");
        return NULL;
    }
    attr->type = NTYPE_ATTRIB;
    attr->name = name;
    attr->data = value;
    attr->data_len = (uint32_t)strlen(value);
    attr->prev = node->l_attrib;
    if (node->l_attrib) node->l_attrib->next = attr;
    else node->f_attrib = attr;
    node->l_attrib = attr;
    return attr;
}

// Compares the whole name, prefix included, unlike xml_attr_get: "Name" does not remove "tt:Name".
// Only the first match goes, and the return right after the free keeps the loop from reading
// a->next of a freed node.
void xml_attr_del(XML_NODE* node, const char* name)
{
    if (!node || !name) return;
    for (XML_NODE* a = node->f_attrib; a; a = a->next) {
        if (!a->name || strcasecmp(a->name, name) != 0) continue;
        if (a->prev) a->prev->next = a->next;
        else node->f_attrib = a->next;
        if (a->next) a->next->prev = a->prev;
        else node->l_attrib = a->prev;
        free_node(a);
        return;
    }
}

// Stores the pointer without copying. The writer goes by the terminating NUL and not by len, so
// data needs one. data_owned stays as it was.
void xml_cdata_set(XML_NODE* node, char* data, int len)
{
    if (!node || !data || len <= 0) return;
    node->data = data;
    node->data_len = (uint32_t)len;
}

// "tt:Name" matches both "trt:Name" and "Name", since a prefix is dropped from whichever side has
// one. Two NULLs count as equal, one NULL as different.
int soap_strcmp(const char* a, const char* b)
{
    if (!a || !b) return a == b ? 0 : 1;
    if (strcasecmp(a, b) == 0) return 0;
    const char* pa = strchr(a, ':');
    const char* pb = strchr(b, ':');
    if (pa && pb) return strcasecmp(pa + 1, pb + 1);
    if (pa) return strcasecmp(pa + 1, b);
    return strcasecmp(a, pb ? pb + 1 : b);
}

// "tt:Name" with len 3 gives "Na". A NULL src or a len below 1 leaves dst untouched.
char* soap_strncpy(char* dst, const char* src, int len)
{
    if (!dst || !src || len <= 0) return dst;
    const char* colon = strchr(src, ':');
    text_copy(dst, len, colon ? colon + 1 : src);
    return dst;
}

// Looks at direct children only. A NULL parent gives NULL, so calls can be nested to descend
// several levels with one check at the end.
XML_NODE* xml_node_soap_get(XML_NODE* parent, const char* name)
{
    if (!parent || !name) return NULL;
    for (XML_NODE* c = parent->f_child; c; c = c->next) {
        if (c->name && soap_strcmp(c->name, name) == 0) return c;
    }
    return NULL;
}

XML_NODE* xml_node_get(XML_NODE* parent, const char* name)
{
    if (!parent || !name) return NULL;
    for (XML_NODE* c = parent->f_child; c; c = c->next) {
        if (c->name && strcasecmp(c->name, name) == 0) return c;
    }
    return NULL;
}

XML_NODE* xml_attr_node_get(XML_NODE* node, const char* name)
{
    if (!node || !name) return NULL;
    for (XML_NODE* a = node->f_attrib; a; a = a->next) {
        // The list may also hold NTYPE_CDATA entries, which are content and not attributes.
        if (a->type == NTYPE_ATTRIB && a->name && soap_strcmp(a->name, name) == 0) return a;
    }
    return NULL;
}

const char* xml_attr_get(XML_NODE* node, const char* name)
{
    XML_NODE* a = xml_attr_node_get(node, name);
    return a ? a->data : NULL;
}

// ---- writer ----
//
// The tree holds decoded text, so the writer escapes it again: otherwise a value read as
// "&lt;" would come back out as a bare '<' and the written XML would not parse.

static size_t escaped_len(const char* s, int in_attr)
{
    // Has to count what put_esc writes: "a<b" is 1 + 4 + 1 = 6 bytes. A quote grows to 6 bytes
    // inside an attribute and stays 1 in element text.
    size_t n = 0;
    for (; *s; s++) {
        switch (*s) {
        case '&': n += 5; break;
        case '<':
        case '>': n += 4; break;
        case '"': n += in_attr ? 6 : 1; break;
        default: n += 1; break;
        }
    }
    return n;
}

// Write position of one xml_write_buf call, passed down the recursion; put moves both fields
// together.
struct Out
{
    char* p;
    size_t left;    // room, the final NUL included
};

static int put(Out* o, const char* s, size_t n)
{
    // Equality is refused too, which keeps a byte for the NUL: with left at 4, 3 bytes fit and 4
    // do not.
    if (n >= o->left) return 0;
    memcpy(o->p, s, n);
    o->p += n;
    o->left -= n;
    return 1;
}

static int put_str(Out* o, const char* s)
{
    return put(o, s, strlen(s));
}

static int put_esc(Out* o, const char* s, int in_attr)
{
    // run marks the start of the bytes not yet copied. For "a<b" the loop writes "a" and "&lt;",
    // and the final put writes "b".
    const char* run = s;
    for (; *s; s++) {
        const char* rep;
        switch (*s) {
        case '&': rep = "&amp;"; break;
        case '<': rep = "&lt;"; break;
        case '>': rep = "&gt;"; break;
        case '"': rep = in_attr ? "&quot;" : NULL; break;
        default: rep = NULL; break;
        }
        if (!rep) continue;
        if (!put(o, run, (size_t)(s - run)) || !put_str(o, rep)) return 0;
        run = s + 1;
    }
    return put(o, run, (size_t)(s - run));
}

// The text entry of an attribute list that stands for the element's content, if any.
static int is_content_entry(const XML_NODE* a)
{
    return a->type == NTYPE_CDATA && a->data && a->data[0] != '\n';
}

static int write_node(XML_NODE* node, Out* o)
{
    if (!node || !node->name) return 0;
    const char* name = node->name;
    if (!put(o, "<", 1) || !put_str(o, name)) return 0;

    for (XML_NODE* a = node->f_attrib; a; a = a->next) {
        if (a->type == NTYPE_ATTRIB && a->name) {
            if (!put(o, " ", 1) || !put_str(o, a->name) || !put(o, "=\"", 2) ||
                !put_esc(o, a->data ? a->data : "", 1) || !put(o, "\"", 1))
                return 0;
        } else if (is_content_entry(a)) {
            // A content entry completes the element here, so later attributes, node->data and
            // children are not written.
            return put(o, ">", 1) && put_esc(o, a->data, 0) && put(o, "</", 2) &&
                   put_str(o, name) && put(o, ">\r\n", 3);
        }
    }

    // Children take precedence: data is written only for an element without any.
    if (!node->f_child) {
        if (!node->data) return put(o, "/>\r\n", 4);
        return put(o, ">", 1) && put_esc(o, node->data, 0) && put(o, "</", 2) &&
               put_str(o, name) && put(o, ">\r\n", 3);
    }
    if (!put(o, ">\r\n", 3)) return 0;
    for (XML_NODE* c = node->f_child; c; c = c->next) {
        if (!write_node(c, o)) return 0;
    }
    return put(o, "</", 2) && put_str(o, name) && put(o, ">\r\n", 3);
}

uint32_t xml_calc_buf_len(XML_NODE* node)
{
    if (!node || !node->name) return 0;
    size_t n = strlen(node->name);
    size_t attrs = 0;
    for (XML_NODE* a = node->f_attrib; a; a = a->next) {
        if (a->type == NTYPE_ATTRIB && a->name) {
            // The 4 covers the space, the equals sign and the two quotes.
            attrs += strlen(a->name) + escaped_len(a->data ? a->data : "", 1) + 4;
        } else if (is_content_entry(a)) {
            return (uint32_t)(2 * n + 9 + attrs + escaped_len(a->data, 0));
        }
    }
    if (!node->f_child) {
        // An element named "ab" is written as "<ab/>" and CR LF, 7 bytes plus the NUL; this gives
        // 10. The constants in the other branches leave spare room as well.
        if (!node->data) return (uint32_t)(n + 8 + attrs);
        return (uint32_t)(2 * n + 10 + attrs + escaped_len(node->data, 0));
    }
    size_t total = 2 * n + 14 + attrs;
    for (XML_NODE* c = node->f_child; c; c = c->next) total += xml_calc_buf_len(c);
    return (uint32_t)total;
}

int xml_write_buf(XML_NODE* node, char* buf, int len)
{
    if (!node || !node->name || !buf || len <= 0) return -1;
    Out o = {buf, (size_t)len};
    if (!write_node(node, &o)) {
        // Leaves an empty string rather than XML cut off in the middle.
        buf[0] = '\0';
        return -1;
    }
    *o.p = '\0';
    return (int)(o.p - buf);
}

// ---- tree building ----

void hxml_tree_start_cb(void* userdata, char* name, char** attr)
{
    XML_TREE_BUILD* b = (XML_TREE_BUILD*)userdata;
    if (b->failed) return;
    XML_NODE* node = xml_node_add(b->cur, name);
    if (!node) {
        // cur still points at the parent, so parse_tree can reach the partial tree and free it.
        b->failed = 1;
        return;
    }
    // attr holds name and value in turn and ends at a NULL or at HXML_MAX_ATTR entries.
    for (int i = 0; i + 1 < HXML_MAX_ATTR && attr[i] && attr[i + 1]; i += 2) {
        if (!xml_attr_add(node, attr[i], attr[i + 1])) b->failed = 1;
    }
    b->cur = node;
}

void hxml_tree_end_cb(void* userdata, char*)
{
    XML_TREE_BUILD* b = (XML_TREE_BUILD*)userdata;
    if (b->failed || !b->cur) return;
    b->cur->finished = 1;
    // The root has no parent, so cur stays on it after its end tag and parse_tree can pick it up
    // from there.
    if (b->cur->parent) b->cur = b->cur->parent;
}

void hxml_tree_text_cb(void* userdata, char* text, int len)
{
    XML_TREE_BUILD* b = (XML_TREE_BUILD*)userdata;
    if (b->failed || !b->cur) return;
    // Points into the parsed buffer, hence data_owned stays 0. A later text for the same element
    // replaces this one.
    b->cur->data = text;
    b->cur->data_len = (uint32_t)len;
}

static XML_NODE* tree_root(XML_NODE* n)
{
    while (n && n->parent) n = n->parent;
    return n;
}

static XML_NODE* parse_tree(char* text, int len, int quiet)
{
    if (!text || len <= 0) return NULL;

    XML_TREE_BUILD b = {};
    HXML_CTX ctx;
    memset(&ctx, 0, sizeof(ctx));
    ctx.xml_start = text;
    ctx.xml_end = text + len;
    ctx.ptr = text;
    ctx.userdata = &b;
    ctx.start_cb = hxml_tree_start_cb;
    ctx.end_cb = hxml_tree_end_cb;
    ctx.text_cb = hxml_tree_text_cb;
    ctx.quiet = quiet;

    int rc = hxml_parse(&ctx);

    // A parse that stopped early leaves cur deep in the tree; climbing to the root lets the
    // deletions below free all of it. Without any element the root is NULL, which xml_node_del
    // accepts.
    XML_NODE* root = tree_root(b.cur);
    if (rc != 0) {
        if (!quiet) log_print_lv(LOG_LV_ERROR, "%s, err[%d]\r\n", "xxx_hxml_parse", rc);
        xml_node_del(root);
        return NULL;
    }
    // A tree missing an element would answer look-ups wrongly; give none instead.
    if (b.failed) {
        xml_node_del(root);
        return NULL;
    }
    return root;
}

XML_NODE* xxx_hxml_parse(char* text, int len)
{
    return parse_tree(text, len, 0);
}

XML_NODE* xxx_hxml_parse_quiet(char* text, int len)
{
    return parse_tree(text, len, 1);
}
