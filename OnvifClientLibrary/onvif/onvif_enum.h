#pragma once
// ONVIF schema enumerations held as int, and their wire texts, from onvif_enum.def.
//
// onvif_<Enum>ToString gives a constant text (never NULL); a value out of range gives the
// enumeration's default text. onvif_StringTo<Enum> ignores ASCII case; a text that matches
// none gives the enumeration's default, which is -1 for some of them.

#define ONVIF_ENUM(name, to_text_default, from_text_default) typedef int ONVIF_##name; enum {
#define ONVIF_ENUM_VALUE(name, ident, text) ONVIF_##name##_##ident,
#define ONVIF_ENUM_END(name) };                            \
    const char* onvif_##name##ToString(int value);         \
    int onvif_StringTo##name(const char* text);
#include "onvif_enum.def"
