/*
 * Moves text between fixed char fields and Qt strings; the QString writer only encodes and
 * delegates.
 */
#include "FieldText.h"

#include <string.h>

#include "text_buf.h"

QString fieldText(const char* field, size_t size)
{
    if (!field)
        return QString();
    return QString::fromUtf8(field, (qsizetype)strnlen(field, size));
}

bool setFieldText(char* field, size_t size, const QByteArray& utf8)
{
    if (!field || size < 1)
        return false;
    // Without this, a shorter text would leave the old one's tail behind its NUL.
    memset(field, 0, size);
    return text_copy_n(field, (int)size, utf8.constData(), (size_t)utf8.size()) == 1;
}

bool setFieldText(char* field, size_t size, const QString& text)
{
    return setFieldText(field, size, text.toUtf8());
}
