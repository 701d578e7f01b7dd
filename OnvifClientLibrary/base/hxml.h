#pragma once
// Streaming XML tokenizer. One pass over a text buffer, cut in place with NUL bytes;
// start tags (with attributes), end tags and texts go to three callbacks. No allocation.
#include <stdint.h>

#define HXML_MAX_DEPTH 1024         // e_stack entries; entry 0 unused, so 1023 open elements
#define HXML_MAX_ATTR 200           // attr slots: name/value pairs, NULL name ends the list
#define HXML_MAX_ATTR_PAIRS 99      // pairs kept per tag; later ones are read and dropped

// Results of hxml_parse_element_start / hxml_parse_attr.
#define HXML_ELEM_OPEN 2
#define HXML_ELEM_CLOSED 3

typedef void (*HXML_START_CB)(void* userdata, char* name, char** attr);
typedef void (*HXML_END_CB)(void* userdata, char* name);
typedef void (*HXML_TEXT_CB)(void* userdata, char* text, int len);

// Zeroed by the caller; lives on the caller's stack for one parse.
typedef struct
{
    char* xml_start;                    // first byte of the text
    char* xml_end;                      // xml_start + length; never read
    char* ptr;                          // current position
    char* e_stack[HXML_MAX_DEPTH];      // names of the open elements, outermost at 1
    int32_t e_stack_index;              // number of open elements
    char* attr[HXML_MAX_ATTR];            // attributes of the start tag being reported
    void* userdata;
    HXML_START_CB start_cb;             // may be NULL
    HXML_END_CB end_cb;                 // may be NULL; also after a self-closing start
    HXML_TEXT_CB text_cb;               // may be NULL; text is NUL-terminated
    int quiet;                          // 1: errors are not logged
} HXML_CTX;

// 0 when the root element closed (or no element at all), -1 on any error.
int hxml_parse(HXML_CTX* ctx);
// Skips "<?...?>" at the start; -1 with ptr unchanged when there is none.
int hxml_parse_header(HXML_CTX* ctx);
int hxml_parse_element(HXML_CTX* ctx);
// After "<": 2 element open, 3 self-closing, -1 error.
int hxml_parse_element_start(HXML_CTX* ctx);
// Attributes up to ">" (2) or "/>" (3); -1 error.
int hxml_parse_attr(HXML_CTX* ctx);
// After "</": 0 or -1.
int hxml_parse_element_end(HXML_CTX* ctx);

// Decodes the five predefined entities and numeric character references (as UTF-8) of
// text[0..len) in place; malformed references stay as written. Returns the new length and
// NUL-terminates when the text shrank.
int hxml_decode_entities(char* text, int len);
