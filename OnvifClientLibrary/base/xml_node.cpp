#include "xml_node.h"

XML_NODE* xxx_hxml_parse(char*, int) { return nullptr; }
XML_NODE* xml_node_add(XML_NODE*, char*) { return nullptr; }
void xml_node_del(XML_NODE*) {}
XML_NODE* xml_attr_add(XML_NODE*, char*, char*) { return nullptr; }
void xml_attr_del(XML_NODE*, const char*) {}
void xml_cdata_set(XML_NODE*, char*, int) {}
int soap_strcmp(const char*, const char*) { return 1; }
char* soap_strncpy(char* dst, const char*, int) { return dst; }
XML_NODE* xml_node_soap_get(XML_NODE*, const char*) { return nullptr; }
XML_NODE* xml_node_get(XML_NODE*, const char*) { return nullptr; }
const char* xml_attr_get(XML_NODE*, const char*) { return nullptr; }
XML_NODE* xml_attr_node_get(XML_NODE*, const char*) { return nullptr; }
uint32_t xml_calc_buf_len(XML_NODE*) { return 0; }
int xml_write_buf(XML_NODE*, char*, int) { return -1; }
void hxml_tree_start_cb(void*, char*, char**) {}
void hxml_tree_end_cb(void*, char*) {}
void hxml_tree_text_cb(void*, char*, int) {}
