#pragma once
// The XML tree over a parsed buffer, its look-ups and its writer. A parsed tree points into
// the buffer it came from: its owner keeps that buffer until xml_node_del on the root.
#include <stdint.h>

#define NTYPE_TAG 0
#define NTYPE_ATTRIB 1
#define NTYPE_CDATA 2

typedef struct XML_NODE
{
    uint32_t data_owned;        // non-zero: xml_node_del frees data with the node
    char* name;                 // qualified name as written ("tt:Name"), not copied
    uint32_t type;              // NTYPE_TAG, NTYPE_ATTRIB or NTYPE_CDATA
    char* data;                 // element text or attribute value; NULL when absent
    uint32_t data_len;          // bytes in data
    uint32_t finished;          // 1 once the end tag (or "/>") was read
    struct XML_NODE* parent;    // NULL for the root and for attributes
    struct XML_NODE* f_child;
    struct XML_NODE* l_child;
    struct XML_NODE* prev;      // sibling in the child or the attribute list
    struct XML_NODE* next;
    struct XML_NODE* f_attrib;
    struct XML_NODE* l_attrib;
} XML_NODE;

// Parses text[0..len) in place and returns the root element, or NULL (logged unless the
// text was only white space or a declaration). Nothing at or past text[len] is read.
XML_NODE* xxx_hxml_parse(char* text, int len);
// The same without a log line: for texts anyone may send at any rate, whose failures the
// caller counts instead.
XML_NODE* xxx_hxml_parse_quiet(char* text, int len);

XML_NODE* xml_node_add(XML_NODE* parent, char* name);
void xml_node_del(XML_NODE* node);
XML_NODE* xml_attr_add(XML_NODE* node, char* name, char* value);
void xml_attr_del(XML_NODE* node, const char* name);
void xml_cdata_set(XML_NODE* node, char* data, int len);

// 0 when the names match ignoring ASCII case, whole or by the part after the first ':'.
int soap_strcmp(const char* a, const char* b);
// The part of src after its first ':' (all of src without one), cut to len - 1 bytes and always
// terminated; returns dst.
char* soap_strncpy(char* dst, const char* src, int len);

// First child whose name matches under soap_strcmp.
XML_NODE* xml_node_soap_get(XML_NODE* parent, const char* name);
// First child whose whole name equals name ignoring case.
XML_NODE* xml_node_get(XML_NODE* parent, const char* name);
// First attribute whose name matches under soap_strcmp; its value, or the node.
const char* xml_attr_get(XML_NODE* node, const char* name);
XML_NODE* xml_attr_node_get(XML_NODE* node, const char* name);

// Upper bound of what xml_write_buf writes for the subtree, the NUL included.
uint32_t xml_calc_buf_len(XML_NODE* node);
// Writes the subtree as XML text; bytes written (without the NUL), or -1 when the node has
// no name or the text does not fit in len bytes.
int xml_write_buf(XML_NODE* node, char* buf, int len);

// State of the tree-building callbacks behind xxx_hxml_parse (their userdata). After a
// failed allocation the rest is ignored and the parse gives no tree: a tree with a hole
// would put later elements under the wrong parent.
typedef struct
{
    XML_NODE* cur;      // element being filled; the root once the parse is done
    int failed;
} XML_TREE_BUILD;

void hxml_tree_start_cb(void* userdata, char* name, char** attr);
void hxml_tree_end_cb(void* userdata, char* name);
void hxml_tree_text_cb(void* userdata, char* text, int len);
