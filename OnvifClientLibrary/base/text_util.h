#pragma once
// Text helpers: case, hexadecimal and URL codecs and date-time texts (URLs: url_util.h).
// Every function that fills a caller's buffer cuts to its size and NUL-terminates.
#include <stdint.h>
#include <time.h>

char* lowercase(char* s);     // in place, returns s
char* uppercase(char* s);

// 2 * len lower-case digits and NUL: 1, or 0 (nothing written) when 2 * len >= size.
int bin_to_hex_str(const uint8_t* bin, int len, char* out, int size);
// One hexadecimal digit of either case: 0..15, or -1 for any other character.
int hex_digit_val(char c);
// len / 2 bytes from digit pairs (either case): the byte count, or 0 for len < 2,
// len / 2 > size or a character that is no hexadecimal digit.
int hex_str_to_bin(const char* hex, int len, uint8_t* out, int size);

// Form encoding ("+" for a blank, %XX otherwise): the length written, NUL-terminated;
// 0 when an escape would not fit or for bad arguments.
int url_encode(const uint8_t* src, int len, char* dst, int size);
// Decodes exactly len bytes of src; dst needs room for len + 1 bytes. Length written.
int url_decode(char* dst, const char* src, int len);

// Local time. Parsers return 0 for a text that does not hold all six fields.
time_t get_time_by_string(const char* s);    // "YYYY-MM-DD hh:mm:ss"
time_t get_time_by_tstring(const char* s);   // "YYYY-MM-DDThh:mm:ss"
char* get_current_time_str(char* buf, int len);
char* get_time_str_add_days(time_t t, char* buf, int len, int days);
char* get_time_str_add_months(time_t t, char* buf, int len, int months);
char* get_time_tstr(time_t t, char* buf, int len);
