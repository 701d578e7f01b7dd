#include "hxml.h"

int hxml_parse(HXML_CTX*) { return -1; }
int hxml_parse_header(HXML_CTX*) { return -1; }
int hxml_parse_element(HXML_CTX*) { return -1; }
int hxml_parse_element_start(HXML_CTX*) { return -1; }
int hxml_parse_attr(HXML_CTX*) { return -1; }
int hxml_parse_element_end(HXML_CTX*) { return -1; }
int hxml_decode_entities(char*, int len) { return len; }
