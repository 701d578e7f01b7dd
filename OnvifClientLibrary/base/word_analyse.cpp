#include "word_analyse.h"

#include <stddef.h>
#include <string.h>

#include "text_buf.h"

int is_word_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '#' || c == '/' || c == '@';
}

int is_digit_char(char c) { return c >= '0' && c <= '9'; }

int is_separator(char c)
{
    switch (c) {
    case ' ': case '\t': case '\r': case '\n': case ',': case ':': case '{': case '}':
    case '(': case ')': case '\0': case '\'': case '"': case '?': case '<': case '>':
    case '=': case ';':
        return 1;
    default:
        return 0;
    }
}

int is_num_str(const char* s)
{
    for (; *s; s++)
        if (!is_digit_char(*s))
            return 0;
    return 1;
}

static int is_line_end(char c) { return c == '\0' || c == '\r' || c == '\n'; }

static int is_blank(char c) { return c == ' ' || c == '\t'; }

int GetSipLine(char* p, int len, int* line_len, int* more)
{
    *more = 1;
    if (p == NULL || len <= 0)
        return 0;

    int i = 0;
    for (;;) {
        while (i < len && !is_line_end(p[i]))
            i++;
        if (i >= len)
            return 0;   // no line end yet: the rest has not arrived
        if (p[i] == '\0')
            break;

        // A header value ending in "," goes on in the next line; an empty next line ends
        // the head and never continues anything. A break at the very end of the text is
        // left alone since what follows is unknown.
        if (i == 0 || p[i - 1] != ',')
            break;
        // Only CR LF is one break here: after a lone LF, a second LF is the empty line.
        int brk = (p[i] == '\r' && i + 1 < len && p[i + 1] == '\n') ? 2 : 1;
        if (i + brk >= len || is_line_end(p[i + brk]))
            break;
        for (int k = 0; k < brk; k++)
            p[i + k] = ' ';
        i += brk;
    }

    if (p[i] == '\0') {
        // The text ends here; line_len does not cover the NUL, so a caller stepping on by
        // line_len must stop rather than find the same empty line again.
        *line_len = i;
        *more = 0;
        return 1;
    }

    if (i + 1 < len && p[i + 1] == '\n') {
        p[i] = '\0';
        p[i + 1] = '\0';
        *line_len = i + 2;
    } else {
        p[i] = '\0';
        *line_len = i + 1;
    }
    if (*line_len == len)
        *more = 0;
    return 1;
}

int GetLineLen(const char* p, int start, int len, int* line_len, int* next)
{
    if (p == NULL || start < 0 || start >= len) {
        *line_len = 0;
        *next = (start < 0) ? 0 : start;
        return 0;
    }

    int i = start;
    while (i < len && !is_line_end(p[i]))
        i++;
    *line_len = i - start;

    if (i < len && p[i] != '\0') {
        if (p[i] == '\r' && i + 1 < len && p[i + 1] == '\n')
            i += 2;
        else
            i += 1;
    }
    *next = i;
    return (i < len && p[i] != '\0') ? 1 : 0;
}

int GetLineWord(const char* line, int start, int len, char* word, int word_size, int* next,
                int kind)
{
    if (word_size > 0)
        word[0] = '\0';
    if (line == NULL || start < 0)
        return 0;

    int i = start;
    while (i < len && is_blank(line[i]))
        i++;
    if (i >= len || line[i] == '\0') {
        *next = i;
        return 0;
    }

    int ws = i;
    int copy_from = ws;
    int copy_len;
    int end = ws;
    int bracket = 0;
    if (line[ws] == '[') {
        // "[v6 literal]:port" gives the literal without its brackets.
        int k = ws + 1;
        while (k < len && line[k] != ']' && line[k] != '\0')
            k++;
        if (k < len && line[k] == ']') {
            bracket = 1;
            end = k + 1;
            while (end < len && !is_separator(line[end]))
                end++;
        }
    }
    if (!bracket) {
        while (end < len && !is_separator(line[end]))
            end++;
    }
    int wlen = end - ws;
    if (bracket) {
        copy_from = ws + 1;
        copy_len = wlen - 2;
    } else {
        copy_len = wlen;
    }

    if (wlen >= word_size)
        return 1;

    *next = end;
    int more = (end < len && line[end] != '\0') ? 1 : 0;

    if (kind == WORD_TYPE_NUM) {
        for (int k = 0; k < copy_len; k++)
            if (!is_digit_char(line[copy_from + k]))
                return more;
    }

    if (kind == WORD_TYPE_SEPARATOR || (kind == WORD_TYPE_STRING && wlen == 0)) {
        // ":" and "=" come back one at a time.
        if (end < len && line[end] != '\0' && is_separator(line[end]) && word_size >= 2) {
            word[0] = line[end];
            word[1] = '\0';
            *next = end + 1;
            return more;
        }
    }

    text_copy_n(word, word_size, line + copy_from, (size_t)copy_len);
    return more;
}

// Skips blanks and tabs from i; returns the new offset (len when the range ran out).
static int skip_blanks(const char* p, int i, int len)
{
    while (i < len && is_blank(p[i]))
        i++;
    return i;
}

// Offset of the end of the word at i without copying it, for words too long for the name
// buffer: they cannot be the name, but the search must still get past them.
static int word_end(const char* p, int i, int len)
{
    i = skip_blanks(p, i, len);
    while (i < len && !is_separator(p[i]))
        i++;
    return i;
}

int GetNameValuePair(const char* p, int len, const char* name, char* value, int value_size)
{
    if (value_size > 0)
        value[0] = '\0';
    if (p == NULL || name == NULL || name[0] == '\0' || len <= 0)
        return 0;

    char word[WORD_NAME_BUF_LEN];
    int pos = 0;
    while (pos < len) {
        int next = -1;
        GetLineWord(p, pos, len, word, sizeof(word), &next, WORD_TYPE_STRING);
        if (next < 0)
            next = word_end(p, pos, len);
        int matched = (strcmp(word, name) == 0);

        int i = skip_blanks(p, next, len);
        if (matched) {
            if (i >= len || p[i] == '\0' || p[i] == ',' || p[i] == ';')
                return 1;   // a bare parameter: found, no value
            if (p[i] != '=')
                return 0;
            i = skip_blanks(p, i + 1, len);
            int vs, vl;
            if (i < len && p[i] == '"') {
                vs = i + 1;
                int k = vs;
                while (k < len && p[k] != '"')
                    k++;
                if (k >= len)
                    return 0;   // unterminated quote
                vl = k - vs;
            } else {
                vs = i;
                int k = vs;
                while (k < len && p[k] != '\0' && p[k] != ',' && p[k] != ';' && p[k] != '&')
                    k++;
                vl = k - vs;
            }
            text_copy_n(value, value_size, p + vs, (size_t)vl);
            return 1;
        }

        if (i >= len)
            return 0;
        char c = p[i];
        if (c == ',' || c == ';' || c == '&') {
            pos = i + 1;
            continue;
        }
        if (c != '=')
            return 0;

        // Skip this parameter's value; a quoted one may hold "," and ";".
        i = skip_blanks(p, i + 1, len);
        if (i < len && p[i] == '"') {
            int k = i + 1;
            while (k < len && p[k] != '"')
                k++;
            if (k >= len)
                return 0;
            k = skip_blanks(p, k + 1, len);
            if (k >= len || p[k] == '\0')
                return 0;
            if (p[k] != ',' && p[k] != ';' && p[k] != '&')
                return 0;
            pos = k + 1;
        } else {
            int k = i;
            while (k < len && p[k] != '\0' && p[k] != ',' && p[k] != ';' && p[k] != '&')
                k++;
            if (k >= len || p[k] == '\0')
                return 0;
            pos = k + 1;
        }
    }
    return 0;
}
