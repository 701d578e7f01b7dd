#pragma once
// Scanners over the lines of HTTP and RTSP heads and their header values. Byte texts,
// case-sensitive; nothing is read past the length given, NUL-terminated or not.

// Kinds of word for GetLineWord.
#define WORD_TYPE_STRING    1   // ordinary word
#define WORD_TYPE_NUM       2   // digits only
#define WORD_TYPE_SEPARATOR 3   // a single separator byte

// Buffer for the parameter names GetNameValuePair compares.
#define WORD_NAME_BUF_LEN 256

int is_word_char(char c);
int is_digit_char(char c);
int is_separator(char c);
int is_num_str(const char* s);

// Cuts the next line at p (at most len bytes) in place: its line end becomes NUL, and a line
// ending in "," is joined with the next one. line_len covers the line and its line end;
// more is 0 when that was all of len. Returns 0 when no line end lies within len.
int GetSipLine(char* p, int len, int* line_len, int* more);

// Copies the next word of line from start into word. Returns 1 when more text follows.
int GetLineWord(const char* line, int start, int len, char* word, int word_size, int* next,
                int kind);

// Finds name=value (or a bare name) in a header value. 1 when found, value possibly empty.
int GetNameValuePair(const char* p, int len, const char* name, char* value, int value_size);

// The line from start without writing into the text: line_len excludes its CR LF, CR or LF;
// next is the offset of the following line. Returns 1 when text follows.
int GetLineLen(const char* p, int start, int len, int* line_len, int* next);
