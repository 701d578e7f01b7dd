#include "text_util.h"

char* lowercase(char* s) { return s; }
char* uppercase(char* s) { return s; }
int bin_to_hex_str(const uint8_t*, int, char*, int) { return 0; }
int hex_str_to_bin(const char*, int, uint8_t*, int) { return 0; }
int url_encode(const uint8_t*, int, char*, int) { return 0; }
int url_decode(char* dst, const char*, int) { if (dst) dst[0] = '\0'; return 0; }
void url_split(const char*, char*, int, char*, int, char*, int, char*, int, int* port, char*, int)
{
    if (port)
        *port = -1;
}
time_t get_time_by_string(const char*) { return 0; }
time_t get_time_by_tstring(const char*) { return 0; }
char* get_current_time_str(char* buf, int) { return buf; }
char* get_time_str_add_days(time_t, char* buf, int, int) { return buf; }
char* get_time_str_add_months(time_t, char* buf, int, int) { return buf; }
char* get_time_tstr(time_t, char* buf, int) { return buf; }
