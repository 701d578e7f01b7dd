#include "word_analyse.h"

int is_word_char(char) { return 0; }
int is_digit_char(char) { return 0; }
int is_separator(char) { return 0; }
int is_num_str(const char*) { return 0; }
int GetSipLine(char*, int, int*, int*) { return 0; }
int GetLineWord(const char*, int, int, char* word, int word_size, int*, int)
{
    if (word_size > 0)
        word[0] = '\0';
    return 0;
}
int GetNameValuePair(const char*, int, const char*, char* value, int value_size)
{
    if (value_size > 0)
        value[0] = '\0';
    return 0;
}
int GetLineLen(const char*, int, int, int*, int*) { return 0; }
