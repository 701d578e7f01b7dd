#include "DeviceListFile.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include "net_cancel.h"
#include "plat_secret.h"

namespace {

std::atomic<DeviceListReadHook> s_readHook{nullptr};

// The reader with the line where the token it reads next begins: between two tokens there is
// nothing, so the line the last one ended on is where the next one starts.
class RowReader
{
public:
    explicit RowReader(const QByteArray& bytes) : xml(bytes) {}
    QXmlStreamReader::TokenType next()
    {
        line = (int)xml.lineNumber();
        return xml.readNext();
    }
    QXmlStreamReader xml;
    int line = 1;
};

// A numeric attribute in min..max: an absent one reads as 0 (a file of an earlier version);
// a present one is a decimal number or the row is broken.
bool numberAttr(const QXmlStreamAttributes& a, const char* name, qint64 min, qint64 max, qint64* out)
{
    *out = 0;
    const QLatin1String key(name);
    if (!a.hasAttribute(key))
        return true;
    bool ok = false;
    const qint64 v = a.value(key).toLongLong(&ok, 10);
    if (!ok || v < min || v > max)
        return false;
    *out = v;
    return true;
}

// The attribute's UTF-8 when it fits a field of size bytes with its NUL.
bool textAttr(const QXmlStreamAttributes& a, const char* name, size_t size, QByteArray* out)
{
    *out = a.value(QLatin1String(name)).toString().toUtf8();
    return (size_t)out->size() < size;
}

// One "eventAction" element into rule; the fault it shows, or -1.
int readRule(const QXmlStreamAttributes& e, DeviceListRule* rule)
{
    int fault = -1;
    if (!textAttr(e, "name", DEVICE_EVENT_NAME_LEN, &rule->name) ||
        !textAttr(e, "data", DEVICE_EVENT_DATA_LEN, &rule->data) ||
        !textAttr(e, "device", DEVICE_EVENT_DEVICE_LEN, &rule->device))
        fault = DEVLIST_FAULT_TOO_LONG;
    qint64 eventType = 0, actionType = 0, port = 0, disabled = 0;
    const bool numbers = numberAttr(e, "eventType", INT_MIN, INT_MAX, &eventType) &&
                         numberAttr(e, "actionType", INT_MIN, INT_MAX, &actionType) &&
                         numberAttr(e, "port", INT_MIN, INT_MAX, &port) &&
                         numberAttr(e, "disabled", INT_MIN, INT_MAX, &disabled);
    if (!numbers && fault < 0)
        fault = DEVLIST_FAULT_BAD_NUMBER;
    rule->eventType = (int)eventType;
    rule->actionType = (int)actionType;
    rule->port = (int)port;
    rule->disabled = disabled != 0;
    return fault;
}

// The "device" element the reader stands on, with its rules, into out: a row, a remote access
// row counted, or a fault counted at its line. Reads to the element's end.
void readDevice(RowReader& r, int line, DeviceListRead* out)
{
    const QXmlStreamAttributes a = r.xml.attributes();
    qint64 p2p = 0;
    const bool p2pOk = numberAttr(a, "is_p2p", INT_MIN, INT_MAX, &p2p);
    if (p2pOk && p2p) {
        // A remote access camera is listed by its site, never from a file.
        out->remote++;
        r.xml.skipCurrentElement();
        return;
    }
    DeviceListRow row;
    row.line = line;
    int fault = -1;
    QByteArray pass;
    const bool fits = textAttr(a, "host", ONVIF_XADDR_HOST_LEN, &row.host) &&
                      textAttr(a, "user", ONVIF_CRED_LEN, &row.user) && textAttr(a, "pass", ONVIF_CRED_LEN, &pass);
    row.pass.assign(pass.constData(), (size_t)pass.size());
    plat_secret_wipe(pass.data(), (size_t)pass.size());
    if (!fits)
        fault = DEVLIST_FAULT_TOO_LONG;
    else if (!onvif_is_valid_host(row.host.constData()))
        fault = DEVLIST_FAULT_BAD_HOST;

    // The port names the device: it is there or the row is broken. The rest reads as 0 when
    // absent, as in a file of the first version.
    qint64 port = 0, type = 0, flag = 0, https = 0, auth = 0, basic = 0;
    const bool numbers = a.hasAttribute(QLatin1String("port")) && numberAttr(a, "port", 1, 65535, &port) &&
                         numberAttr(a, "type", 0, UINT32_MAX, &type) && numberAttr(a, "flag", INT_MIN, INT_MAX, &flag) &&
                         numberAttr(a, "https", 0, UINT32_MAX, &https) &&
                         numberAttr(a, "authmethod", INT_MIN, INT_MAX, &auth) &&
                         numberAttr(a, "plainBasic", INT_MIN, INT_MAX, &basic) && p2pOk;
    if (!numbers && fault < 0)
        fault = DEVLIST_FAULT_BAD_NUMBER;
    row.port = (uint32_t)port;
    row.type = (uint32_t)type;
    row.flag = (int)flag;
    row.https = (uint32_t)https;
    row.wsSecurity = auth != 0;
    row.plainBasic = basic != 0;
    // Only a hand-edited file holds one longer than its field; left empty, the camera or the
    // site gives it again, where a cut one would name another.
    if (!textAttr(a, "uuid", ONVIF_ENDPOINT_REF_LEN, &row.uuid))
        row.uuid.clear();
    if (!textAttr(a, "rtsp", DEVICE_XADDR_LEN, &row.rtsp))
        row.rtsp.clear();
    if (!textAttr(a, "full_xaddr", DEVICE_XADDR_LEN, &row.fullXaddr))
        row.fullXaddr.clear();

    // Rules past the tenth are read past; so is any other element.
    while (r.next() != QXmlStreamReader::Invalid) {
        if (r.xml.isEndElement())
            break;
        if (!r.xml.isStartElement())
            continue;
        if (r.xml.name() == QLatin1String("eventAction") && row.rules.size() < DEVICE_EVENT_ACTIONS) {
            DeviceListRule rule;
            const int f = readRule(r.xml.attributes(), &rule);
            if (f >= 0 && fault < 0)
                fault = f;
            row.rules.push_back(std::move(rule));
        }
        r.xml.skipCurrentElement();
    }
    if (fault >= 0) {
        out->faults[fault].add(line);
        return;
    }
    row.address = deviceListAddress(row.host, row.port);
    out->rows.push_back(std::move(row));
}

// Text for a box: a character that draws nothing, or a line break, is shown by its number.
QString visible(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        const QChar::Category k = c.category();
        if (k == QChar::Other_Control || k == QChar::Other_Format || k == QChar::Separator_Line ||
            k == QChar::Separator_Paragraph)
            out += QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
        else
            out += c;
    }
    return out;
}

// The reader's error, or Ok.
bool xmlBroken(const RowReader& r, DeviceListRead* out)
{
    if (!r.xml.hasError())
        return false;
    out->status = DeviceListRead::NotXml;
    out->line = (int)r.xml.lineNumber();
    out->column = (int)r.xml.columnNumber();
    out->errorText = visible(r.xml.errorString());
    return true;
}

// Whether the file is UTF-8, as ours are: a byte order mark of UTF-16 or a NUL in the first
// four bytes (UTF-16 or UTF-32 without one), or a declaration naming another encoding, leave
// the file to the XML reader's own decoding.
bool utf8Document(const QByteArray& bytes)
{
    if (bytes.startsWith("\xff\xfe") || bytes.startsWith("\xfe\xff") || bytes.left(4).contains('\0'))
        return false;
    static const QRegularExpression decl(
        QStringLiteral("^(?:\\x{ef}\\x{bb}\\x{bf})?<\\?xml[^>]*?\\bencoding\\s*=\\s*[\"']([^\"']*)[\"']"));
    const QRegularExpressionMatch m = decl.match(QString::fromLatin1(bytes.left(DEVLIST_DECL_MAX)));
    if (!m.hasMatch())
        return true;
    const QString name = m.captured(1).toLower();
    return name == QLatin1String("utf-8") || name == QLatin1String("utf8");
}

// Offset of the first byte that starts no well-formed UTF-8 character, or a control
// character XML does not allow (any below U+0020 but tab, line feed and carriage return);
// -1 when there is none. *control tells which.
qsizetype firstBadByte(const QByteArray& bytes, bool* control)
{
    const uchar* p = (const uchar*)bytes.constData();
    const qsizetype n = bytes.size();
    *control = false;
    for (qsizetype i = 0; i < n;) {
        const uchar c = p[i];
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                *control = true;
                return i;
            }
            i++;
            continue;
        }
        int len;
        uint32_t cp, min;
        if ((c & 0xe0) == 0xc0) {
            len = 2, cp = c & 0x1f, min = 0x80;
        } else if ((c & 0xf0) == 0xe0) {
            len = 3, cp = c & 0x0f, min = 0x800;
        } else if ((c & 0xf8) == 0xf0) {
            len = 4, cp = c & 0x07, min = 0x10000;
        } else {
            return i;
        }
        if (i + len > n)
            return i;
        for (int k = 1; k < len; k++) {
            if ((p[i + k] & 0xc0) != 0x80)
                return i;
            cp = (cp << 6) | (p[i + k] & 0x3f);
        }
        // No overlong form, no surrogate, nothing past U+10FFFF.
        if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return i;
        i += len;
    }
    return -1;
}

// A byte of a UTF-8 file that is no UTF-8 or a character XML does not allow, named with its
// line and column (characters from 1). The XML reader names the first by where it had decoded
// to, the second as an empty "Unexpected ''".
bool badByte(const QByteArray& bytes, DeviceListRead* out)
{
    if (!utf8Document(bytes))
        return false;
    bool control = false;
    const qsizetype at = firstBadByte(bytes, &control);
    if (at < 0)
        return false;
    const qsizetype lineStart = bytes.lastIndexOf('\n', at - 1) + 1;
    int column = 1;
    for (qsizetype i = lineStart; i < at; i++)
        column += ((uchar)bytes[i] & 0xc0) != 0x80 ? 1 : 0;
    out->status = DeviceListRead::NotXml;
    out->line = 1 + (int)bytes.left(at).count('\n');
    out->column = column;
    const uchar b = (uchar)bytes[at];
    out->errorText = control ? QCoreApplication::translate("DeviceListFile", "Character %1 may not stand in XML.")
                                   .arg(visible(QString(QChar((ushort)b))))
                             : QCoreApplication::translate("DeviceListFile", "Byte 0x%1 is no UTF-8.")
                                   .arg(QString::number(b, 16).rightJustified(2, QLatin1Char('0')).toUpper());
    return true;
}

} // namespace

QByteArray deviceListAddress(const QByteArray& host, uint32_t port)
{
    return host + ' ' + QByteArray::number(port);
}

DeviceListRow::~DeviceListRow()
{
    if (!pass.empty())
        plat_secret_wipe(&pass[0], pass.size());
}

void DeviceListFaultRows::add(int line)
{
    count++;
    if (lines.size() < DEVLIST_LINES_NAMED)
        lines.push_back(line);
}

bool DeviceListRead::hasFaults() const
{
    for (const DeviceListFaultRows& f : faults)
        if (f.count > 0)
            return true;
    return false;
}

DeviceListRead deviceListParse(const QByteArray& bytes)
{
    DeviceListRead out;
    if (badByte(bytes, &out))
        return out;
    RowReader r(bytes);
    // The prolog: the declaration, comments, white space; then the root.
    while (!r.xml.atEnd() && r.next() != QXmlStreamReader::Invalid && !r.xml.isStartElement()) {
    }
    if (xmlBroken(r, &out))
        return out;
    if (!r.xml.isStartElement() || r.xml.name() != QLatin1String(DEVLIST_ROOT) ||
        r.xml.attributes().value(QLatin1String("version")) != QLatin1String(DEVLIST_VERSION)) {
        out.status = DeviceListRead::NotAList;
        // White space of the prolog is no token: the line the root's tag ends on.
        out.line = (int)r.xml.lineNumber();
        return out;
    }
    // Every row to the root's end, then the rest of the file: what follows the root must be
    // XML too, or the file was cut or joined with something else.
    while (r.next() != QXmlStreamReader::Invalid && !r.xml.isEndElement()) {
        if (net_cancel_current_fired()) {
            out = DeviceListRead();
            out.status = DeviceListRead::Cancelled;
            return out;
        }
        if (!r.xml.isStartElement())
            continue;
        if (r.xml.name() == QLatin1String("device"))
            readDevice(r, r.line, &out);
        else
            r.xml.skipCurrentElement();
    }
    while (!r.xml.atEnd())
        r.next();
    if (xmlBroken(r, &out)) {
        out.rows.clear();
        out.remote = 0;
        for (DeviceListFaultRows& f : out.faults)
            f = DeviceListFaultRows();
    }
    return out;
}

void deviceListSetReadHook(DeviceListReadHook hook)
{
    s_readHook.store(hook);
}

DeviceListRead deviceListReadFile(const QString& path)
{
    DeviceListRead out;
    // Not blocking: a named pipe would hold the open until someone writes to it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        out.status = DeviceListRead::Unreadable;
        out.errorText = qt_error_string(errno);
        return out;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        out.status = DeviceListRead::NotAFile;
        ::close(fd);
        return out;
    }
    out.size = (qint64)st.st_size;
    if (out.size > DEVLIST_FILE_MAX_BYTES) {
        out.status = DeviceListRead::TooLarge;
        ::close(fd);
        return out;
    }
    QByteArray bytes;
    bytes.reserve((qsizetype)out.size);
    bool first = true;
    for (;;) {
        // One byte past the limit is enough to know a file that grew since it was looked at.
        const qint64 want = qMin<qint64>(DEVLIST_READ_CHUNK, DEVLIST_FILE_MAX_BYTES + 1 - bytes.size());
        const qsizetype at = bytes.size();
        bytes.resize(at + (qsizetype)want);
        const ssize_t n = ::read(fd, bytes.data() + at, (size_t)want);
        if (n < 0 && errno == EINTR) {
            bytes.resize(at);
            continue;
        }
        if (n < 0) {
            out.status = DeviceListRead::Unreadable;
            out.errorText = qt_error_string(errno);
            break;
        }
        bytes.resize(at + (qsizetype)n);
        if (bytes.size() > DEVLIST_FILE_MAX_BYTES) {
            out.status = DeviceListRead::TooLarge;
            out.size = bytes.size();
            break;
        }
        if (first) {
            first = false;
            if (DeviceListReadHook hook = s_readHook.load())
                hook();
        }
        if (net_cancel_current_fired()) {
            out.status = DeviceListRead::Cancelled;
            break;
        }
        if (n == 0)
            break;
    }
    ::close(fd);
    if (out.status == DeviceListRead::Ok) {
        const qint64 size = bytes.size();
        out = deviceListParse(bytes);
        out.size = size;
    }
    // The file may hold passwords in clear.
    plat_secret_wipe(bytes.data(), (size_t)bytes.size());
    return out;
}
