/*
 * Converts enumeration values to their texts and back, with everything generated from
 * onvif_enum.def. The list is expanded three times: into text tables, into a pair of functions per
 * enumeration, and into a count. A value is the index of its text, because the header numbers the
 * same list in the same order.
 */
#include "onvif_enum.h"

#include <stddef.h>

namespace {

// Locale-free on purpose: under a Turkish locale "I" does not lower to "i".
int ascii_lower(int c)
{
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

// The final comparison requires both strings to end together: "On" against "Online" stops at the
// terminator and 'l', giving 0.
int ascii_equal_nocase(const char* a, const char* b)
{
    for (; *a && *b; a++, b++)
        if (ascii_lower((unsigned char)*a) != ascii_lower((unsigned char)*b))
            return 0;
    return *a == *b;
}

// The fallback index is used unchecked; the assertions below keep it inside the table.
const char* value_text(const char* const* texts, int count, int value, int fallback)
{
    return (value >= 0 && value < count) ? texts[value] : texts[fallback];
}

int text_value(const char* const* texts, int count, const char* text, int fallback)
{
    if (!text)
        return fallback;
    for (int i = 0; i < count; i++)
        if (ascii_equal_nocase(texts[i], text))
            return i;
    return fallback;
}

#define ONVIF_ENUM(name, to_text_default, from_text_default) const char* const k_##name[] = {
#define ONVIF_ENUM_VALUE(name, ident, text) text,
#define ONVIF_ENUM_END(name) };
#include "onvif_enum.def"

} // namespace

// The text default must be a real index, while the value default may be -1 for "no match".
#define ONVIF_ENUM(name, to_text_default, from_text_default)                              \
    static constexpr int k_count_##name = (int)(sizeof(k_##name) / sizeof(k_##name[0]));   \
    static_assert((to_text_default) >= 0 && (to_text_default) < k_count_##name,            \
                  #name " default text is one of its values");                             \
    static_assert((from_text_default) >= -1 && (from_text_default) < k_count_##name,       \
                  #name " default value is -1 or one of its values");                      \
    const char* onvif_##name##ToString(int value)                                          \
    {                                                                                      \
        return value_text(k_##name, k_count_##name, value, to_text_default);               \
    }                                                                                      \
    int onvif_StringTo##name(const char* text)                                             \
    {                                                                                      \
        return text_value(k_##name, k_count_##name, text, from_text_default);              \
    }
#include "onvif_enum.def"

// Each enumeration contributes +1, so adding or removing one means updating the total.
#define ONVIF_ENUM(name, to_text_default, from_text_default) +1
static_assert(0
#include "onvif_enum.def"
              == 62, "62 enumerations");
