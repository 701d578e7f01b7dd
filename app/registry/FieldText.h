#pragma once
// The one way between the fixed text fields of the C records and QString. Reading stops at the
// first NUL or at the field's end; writing stores UTF-8 cut before the first character that
// does not fit whole, so a field never ends in half a character.
#include <stddef.h>

#include <QByteArray>
#include <QString>

// The field's bytes up to its first NUL, or all size bytes of a field a peer filled to its
// end, read as UTF-8. NULL reads as empty.
QString fieldText(const char* field, size_t size);
template <size_t N> QString fieldText(const char (&field)[N])
{
    return fieldText(field, N);
}

// Writes text into a field of size bytes: zero-filled, then as much of its UTF-8 as fits whole
// characters in size - 1 bytes. true when all of it went in; false when it was cut or the
// field has no room (size 0: nothing is written). A QByteArray is taken as UTF-8 already.
bool setFieldText(char* field, size_t size, const QString& text);
bool setFieldText(char* field, size_t size, const QByteArray& utf8);
template <size_t N> bool setFieldText(char (&field)[N], const QString& text)
{
    return setFieldText(field, N, text);
}
template <size_t N> bool setFieldText(char (&field)[N], const QByteArray& utf8)
{
    return setFieldText(field, N, utf8);
}
