#include "SettingsStore.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "FieldText.h"
#include "plat_secret.h"
#include "sys_log.h"

namespace {

// The file holds protected passwords and the device addresses: private to the user. QSettings
// rewrites it through a temporary file, so the mode is checked again after every sync.
void makePrivate(const QString& fileName)
{
    if (fileName.isEmpty())
        return;
    QByteArray path = QFile::encodeName(fileName);
    struct stat st;
    if (stat(path.constData(), &st) != 0) {
        QDir().mkpath(QFileInfo(fileName).absolutePath());
        int fd = open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            close(fd);
    } else if ((st.st_mode & 077) != 0) {
        chmod(path.constData(), 0600);
    }
}

// A QSettings for writing: the file exists 0600 before Qt first writes it and stays so after.
class WriteSettings
{
public:
    WriteSettings() { makePrivate(s.fileName()); }
    ~WriteSettings()
    {
        s.sync();
        makePrivate(s.fileName());
    }
    QSettings s;
};

// The default is the user's own: the program's folder is a system folder once installed.
QString defaultFolder(QStandardPaths::StandardLocation where)
{
    QString base = QStandardPaths::writableLocation(where);
    if (base.isEmpty())
        base = QDir::homePath();
    return base + QStringLiteral("/" SETTINGS_FOLDER_NAME);
}

QString folderSetting(const char* key, QStandardPaths::StandardLocation where)
{
    QString path = QSettings().value(key).toString();
    if (!path.isEmpty() && QFileInfo::exists(path))
        return path;
    // A stored folder that has gone stays stored; it may come back (a removable drive).
    return defaultFolder(where);
}

void useSecretFolder()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    plat_secret_set_dir(QFile::encodeName(dir).constData());
}

// Protected text of a password, or an empty string when it cannot be protected: a password
// is never written in the clear.
QString protectPassword(const QString& plain)
{
    if (plain.isEmpty())
        return QString();
    useSecretFolder();
    QByteArray p = plain.toUtf8();
    QByteArray out(PLAT_SECRET_TEXT_LEN(p.size()), '\0');
    int ok = plat_secret_protect(p.constData(), (size_t)p.size(), out.data(), (size_t)out.size());
    memset(p.data(), 0, (size_t)p.size());
    if (!ok) {
        log_print_lv(LOG_LV_ERROR, "%s, password could not be protected and was not saved\r\n",
                     __FUNCTION__);
        return QString();
    }
    return QString::fromLatin1(out.constData());
}

// The plain password of a stored value. *wasPlain is set for a value an older version wrote
// in the clear; the caller stores it again protected.
QString readPassword(const QString& stored, bool* wasPlain)
{
    *wasPlain = false;
    if (stored.isEmpty())
        return QString();
    QByteArray text = stored.toLatin1();
    if (!stored.startsWith(QLatin1String(PLAT_SECRET_PREFIX))) {
        *wasPlain = true;
        return stored;
    }
    useSecretFolder();
    QByteArray out(PLAT_SECRET_MAX_PLAIN + 1, '\0');
    size_t len = 0;
    if (!plat_secret_unprotect(text.constData(), out.data(), (size_t)out.size(), &len)) {
        log_print_lv(LOG_LV_WARN, "%s, a stored password could not be read (other key?)\r\n",
                     __FUNCTION__);
        return QString();
    }
    QString plain = QString::fromUtf8(out.constData(), (qsizetype)len);
    memset(out.data(), 0, (size_t)out.size());
    return plain;
}

void storePassword(QSettings& s, const QString& plain, const QString& key = QStringLiteral("pass"))
{
    QString text = protectPassword(plain);
    if (text.isEmpty())
        s.remove(key);
    else
        s.setValue(key, text);
}

// A plain value of an older file is replaced only once it could be protected; dropping it
// when the key is unavailable would lose the password.
void resavePassword(QSettings& s, const QString& plain, const QString& key = QStringLiteral("pass"))
{
    QString text = protectPassword(plain);
    if (!text.isEmpty())
        s.setValue(key, text);
}

}  // namespace

QString getP2PStunHost()
{
    return QSettings().value("p2pStunHost").toString().trimmed();
}

QString getP2PTurnHost()
{
    return QSettings().value("p2pTurnHost").toString().trimmed();
}

QString getP2PTurnUser()
{
    return QSettings().value("p2pTurnUser").toString();
}

QString getP2PTurnPassword()
{
    QSettings s;
    bool wasPlain = false;
    QString plain = readPassword(s.value("p2pTurnPassword").toString(), &wasPlain);
    if (wasPlain) {
        WriteSettings w;
        resavePassword(w.s, plain, QStringLiteral("p2pTurnPassword"));
    }
    return plain;
}

void setP2PStunHost(const QString& host)
{
    WriteSettings w;
    w.s.setValue("p2pStunHost", host);
}

void setP2PTurnHost(const QString& host)
{
    WriteSettings w;
    w.s.setValue("p2pTurnHost", host);
}

void setP2PTurnUser(const QString& user)
{
    WriteSettings w;
    w.s.setValue("p2pTurnUser", user);
}

void setP2PTurnPassword(const QString& password)
{
    WriteSettings w;
    storePassword(w.s, password, QStringLiteral("p2pTurnPassword"));
}

// A device id may hold "/" or "\\", which QSettings takes as group separators.
static QString pinKey(const QString& deviceId)
{
    return QStringLiteral("p2pPins/") + QString::fromLatin1(deviceId.toUtf8().toHex());
}

QString getP2PPinnedFingerprint(const QString& deviceId)
{
    if (deviceId.isEmpty())
        return QString();
    return QSettings().value(pinKey(deviceId)).toString();
}

void setP2PPinnedFingerprint(const QString& deviceId, const QString& fp)
{
    if (deviceId.isEmpty())
        return;
    WriteSettings w;
    if (fp.isEmpty())
        w.s.remove(pinKey(deviceId));
    else
        w.s.setValue(pinKey(deviceId), fp);
}

QString getSnapshotPath()
{
    return folderSetting("snapshotPath", QStandardPaths::PicturesLocation);
}

QString getRecordPath()
{
    return folderSetting("recordPath", QStandardPaths::MoviesLocation);
}

bool makeMediaFolder(const QString& path)
{
    if (path.isEmpty())
        return false;
    if (QFileInfo(path).isDir())
        return true;
    if (path != defaultFolder(QStandardPaths::PicturesLocation) && path != defaultFolder(QStandardPaths::MoviesLocation))
        return false;
    if (QDir().mkpath(path))
        return true;
    log_print_lv(LOG_LV_WARN, "%s, cannot create %s\r\n", __FUNCTION__, QFile::encodeName(path).constData());
    return false;
}

QString getAudioDevice()
{
    return QSettings().value("audioDevice").toString();
}

void setSnapshotPath(const QString& path)
{
    WriteSettings w;
    w.s.setValue("snapshotPath", path);
}

void setRecordPath(const QString& path)
{
    WriteSettings w;
    w.s.setValue("recordPath", path);
}

void setAudioDevice(const QString& name)
{
    WriteSettings w;
    w.s.setValue("audioDevice", name);
}

QString getP2PSignalServer()
{
    return QSettings().value("p2pSignalServer").toString();
}

void setP2PSignalServer(const QString& url)
{
    WriteSettings w;
    w.s.setValue("p2pSignalServer", url);
}

#define SETTINGS_COUNT_INT(name, key, def) +1
static_assert(0 SETTINGS_INT_KEYS(SETTINGS_COUNT_INT) == 21, "21 integer settings");
#undef SETTINGS_COUNT_INT

#define SETTINGS_DEFINE_INT(name, key, def)  \
    int get##name()                           \
    {                                         \
        return QSettings().value(key, def).toInt(); \
    }                                         \
    void set##name(int value)                 \
    {                                         \
        WriteSettings w;                      \
        w.s.setValue(key, value);             \
    }
SETTINGS_INT_KEYS(SETTINGS_DEFINE_INT)
#undef SETTINGS_DEFINE_INT

void loadLayoutSettings(VideoLayout& layout)
{
    WriteSettings w;
    QSettings& s = w.s;
    layout.rows = s.value("layout_Rows", 0).toInt();
    layout.cols = s.value("layout_Cols", 0).toInt();

    int n = s.beginReadArray("zones");
    for (int i = 0; i < n; i++) {
        s.setArrayIndex(i);
        LayoutZone z(s.value("left").toInt(), s.value("right").toInt(),
                     s.value("top").toInt(), s.value("bottom").toInt());
        z.url = s.value("url").toString();
        z.acct = s.value("acct").toString();
        bool wasPlain = false;
        z.pass = readPassword(s.value("pass").toString(), &wasPlain);
        if (wasPlain)
            resavePassword(s, z.pass);
        z.ip = s.value("ip").toString();
        z.port = s.value("port").toInt();
        layout.zones.append(z);
    }
    s.endArray();
}

void saveLayoutSettings(const VideoLayout& layout)
{
    WriteSettings w;
    QSettings& s = w.s;
    s.setValue("layout_Rows", layout.rows);
    s.setValue("layout_Cols", layout.cols);

    // Without this the zones of a longer older layout, passwords included, stay in the file.
    s.remove("zones");
    s.beginWriteArray("zones");
    for (int i = 0; i < layout.zones.size(); i++) {
        const LayoutZone& z = layout.zones[i];
        s.setArrayIndex(i);
        s.setValue("left", z.left);
        s.setValue("right", z.right);
        s.setValue("top", z.top);
        s.setValue("bottom", z.bottom);
        s.setValue("url", z.url);
        s.setValue("acct", z.acct);
        storePassword(s, z.pass);
        s.setValue("ip", z.ip);
        s.setValue("port", z.port);
    }
    s.endArray();
}

void saveDevices(const QList<ONVIF_DEVICE_EX>& list)
{
    WriteSettings w;
    QSettings& s = w.s;
    // Without this a shorter list leaves the old records, passwords included, in the file.
    s.remove("devices");
    s.beginWriteArray("devices");
    for (int i = 0; i < list.size(); i++) {
        const ONVIF_DEVICE_EX& d = list[i];
        s.setArrayIndex(i);
        s.setValue("ip", fieldText(d.probe.xaddr.host));
        s.setValue("port", (int)d.probe.xaddr.port);
        s.setValue("type", (int)d.probe.type);
        s.setValue("user", fieldText(d.username));
        storePassword(s, fieldText(d.password));
        s.setValue("flag", d.flag);
        s.setValue("https", (int)d.probe.xaddr.flags);
        s.setValue("authmethod", (int)d.ws_security);
        s.setValue("plainBasic", d.plain_basic ? 1 : 0);
        s.setValue("is_p2p", d.is_p2p ? 1 : 0);
        s.setValue("uuid", fieldText(d.probe.EndpointReference));
        s.setValue("rtsp", fieldText(d.rtsp));
        s.setValue("full_xaddr", fieldText(d.full_xaddr));

        // Used rules one after the other: a gap would read back as a live empty rule.
        s.beginWriteArray("eventAction");
        int k = 0;
        for (int j = 0; j < DEVICE_EVENT_ACTIONS; j++) {
            const EVENT_ACTION& a = d.eventActions[j];
            if (!a.used)
                continue;
            s.setArrayIndex(k++);
            s.setValue("eventType", a.eventType);
            s.setValue("actionType", a.actionType);
            s.setValue("name", fieldText(a.name));
            s.setValue("data", fieldText(a.data));
            s.setValue("device", fieldText(a.device));
            s.setValue("port", a.port);
            s.setValue("disabled", a.disabled ? 1 : 0);
        }
        s.endArray();
    }
    s.endArray();
}

void loadDevices(QList<ONVIF_DEVICE_EX>& list)
{
    WriteSettings w;
    QSettings& s = w.s;
    int n = s.beginReadArray("devices");
    for (int i = 0; i < n; i++) {
        s.setArrayIndex(i);
        ONVIF_DEVICE_EX d;
        setFieldText(d.probe.xaddr.host, s.value("ip").toString());
        d.probe.xaddr.port = (uint32_t)s.value("port").toInt();
        d.probe.type = (uint32_t)s.value("type").toInt();
        setFieldText(d.username, s.value("user").toString());
        bool wasPlain = false;
        QString pass = readPassword(s.value("pass").toString(), &wasPlain);
        setFieldText(d.password, pass);
        if (wasPlain)
            resavePassword(s, fieldText(d.password));
        d.flag = s.value("flag").toInt();
        d.probe.xaddr.flags = (uint32_t)s.value("https").toInt();
        d.ws_security = (uint32_t)s.value("authmethod").toInt();
        // Absent in older files: Basic over plain connections stays refused.
        d.plain_basic = s.value("plainBasic", 0).toInt() ? 1 : 0;
        d.is_p2p = s.value("is_p2p", 0).toInt();
        QString text = s.value("uuid").toString();
        if (!text.isEmpty())
            setFieldText(d.probe.EndpointReference, text);
        text = s.value("rtsp").toString();
        if (!text.isEmpty())
            setFieldText(d.rtsp, text);
        text = s.value("full_xaddr").toString();
        if (!text.isEmpty())
            setFieldText(d.full_xaddr, text);
        d.online.store(0);

        // Files of older versions stored a used slot at its own index, leaving empty
        // elements for the unused slots before it; those are not rules.
        int m = s.beginReadArray("eventAction");
        int used = 0;
        for (int k = 0; k < m && used < DEVICE_EVENT_ACTIONS; k++) {
            s.setArrayIndex(k);
            if (s.childKeys().isEmpty())
                continue;
            EVENT_ACTION& a = d.eventActions[used++];
            a.used = 1;
            a.eventType = s.value("eventType").toInt();
            a.actionType = s.value("actionType").toInt();
            setFieldText(a.name, s.value("name").toString());
            setFieldText(a.data, s.value("data").toString());
            setFieldText(a.device, s.value("device").toString());
            a.port = s.value("port").toInt();
            // Absent in older files, whose rules all ran.
            a.disabled = s.value("disabled", 0).toInt() ? 1 : 0;
        }
        s.endArray();
        list.append(d);
    }
    s.endArray();
}
