/*
 * Loads and saves the list of peers as a JSON file in which verification codes are stored
 * encrypted through the platform's secret store. Loading decrypts each code, and if it meets one
 * in plain text it saves the list again at once in encrypted form. A code that cannot be decrypted
 * is carried along in its stored form, so a later save does not destroy it. Saving builds the
 * complete document first and then swaps it in for the old file, so a failure leaves the previous
 * list in place.
 */
#include "P2PConfig.h"

#include <string.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtGlobal>

#include "plat_secret.h"
#include "sys_log.h"

namespace {

// Called when the new list is fully written to the temporary file but the old one is still in
// place; null means no call.
void (*g_beforeCommit)() = nullptr;

QString configDir()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral(P2P_CONFIG_FALLBACK_DIR);
    return dir;
}

// The per-user key lives beside the list (the same folder the device passwords use).
void useKeyFolder(const QString& dir)
{
    plat_secret_set_dir(QFile::encodeName(dir).constData());
}

// data() detaches a shared array, and then only the fresh copy would be wiped. Pass arrays that
// nothing else shares.
void wipe(QByteArray& b)
{
    if (!b.isEmpty())
        plat_secret_wipe(b.data(), (size_t)b.size());
}

// The opaque blob (nonce | ciphertext | tag) of a code; empty on failure.
bool protectCode(const QString& code, QByteArray* blob)
{
    QByteArray plain = code.toUtf8();
    QByteArray text(PLAT_SECRET_TEXT_LEN(plain.size()), '\0');
    const int ok = plat_secret_protect(plain.constData(), (size_t)plain.size(), text.data(),
                                       (size_t)text.size());
    // Wiped before the result is tested, so the failure path clears it too.
    wipe(plain);
    if (!ok)
        return false;
    // The key store writes its own prefix before the Base64 of the blob; the file holds the
    // blob's Base64 alone.
    *blob = QByteArray::fromBase64(QByteArray(text.constData() + PLAT_SECRET_PREFIX_LEN));
    wipe(text);
    return !blob->isEmpty();
}

// Puts the key store's prefix back in front of the Base64, the reverse of protectCode. The output
// is written only on success.
bool unprotectCode(const QString& stored, QString* code)
{
    const QByteArray latin = stored.toLatin1();
    QByteArray blob = QByteArray::fromBase64(latin);
    // fromBase64 skips characters it does not know, so this catches only text with nothing
    // decodable in it. Partly damaged text goes on to plat_secret_unprotect.
    if (blob.isEmpty() && !latin.isEmpty())
        return false;
    QByteArray text = QByteArray(PLAT_SECRET_PREFIX) + blob.toBase64();
    wipe(blob);
    QByteArray out(PLAT_SECRET_MAX_PLAIN + 1, '\0');
    size_t len = 0;
    const int ok = plat_secret_unprotect(text.constData(), out.data(), (size_t)out.size(), &len);
    wipe(text);
    if (ok)
        *code = QString::fromUtf8(out.constData(), (qsizetype)len);
    wipe(out);
    return ok != 0;
}

} // namespace

void P2PConfig::setBeforeCommitHook(void (*hook)())
{
    g_beforeCommit = hook;
}

// Creates the folder as a side effect, for load as well as save. A failure to create it shows up
// later, when the file is opened.
QString P2PConfig::filePath()
{
    const QString dir = configDir();
    QDir().mkpath(dir);
    return dir + QStringLiteral("/" P2P_CONFIG_FILE_NAME);
}

// A missing, unreadable or invalid file gives an empty map, and the caller cannot tell these cases
// apart.
P2PPeerMap P2PConfig::load()
{
    P2PPeerMap map;
    const QString path = filePath();
    QFile f(path);
    if (!f.exists() || !f.open(QIODevice::ReadOnly))
        return map;
    const QByteArray bytes = f.readAll();
    f.close();

    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        log_print_lv(LOG_LV_WARN, "[P2PConfig] Configuration JSON is invalid; existing file was left unchanged.\r\n");
        return map;
    }
    // Must come before the first unprotectCode, which needs the key from this folder.
    useKeyFolder(configDir());

    bool migrate = false;
    const QJsonArray clients = doc.object().value(QLatin1String("p2p_clients")).toArray();
    for (const QJsonValue& v : clients) {
        const QJsonObject o = v.toObject();
        P2PPeerEntry e;
        e.id = o.value(QLatin1String("id")).toString();
        e.enabled = o.value(QLatin1String("enabled")).toBool(true);
        if (o.contains(QLatin1String("verify_protected"))) {
            const QString stored = o.value(QLatin1String("verify_protected")).toString();
            // The entry is switched off in memory, as it has no usable code, while its stored text
            // and original enabled value are set aside for save to write back.
            if (!unprotectCode(stored, &e.verify)) {
                e.verify.clear();
                e.keptProtected = stored;
                e.keptEnabled = e.enabled;
                e.enabled = false;
                log_print_lv(LOG_LV_WARN, "[P2PConfig] A verification code could not be decrypted; the entry was disabled.\r\n");
            }
        } else if (o.contains(QLatin1String("verify"))) {
            e.verify = o.value(QLatin1String("verify")).toString();
            migrate = true;
        }
        if (e.id.isEmpty())
            continue;
        const QString key = e.id;
        // With a repeated id the later entry replaces the earlier one.
        map[key] = std::move(e);
    }

    // If this save fails, the plain text stays in the file and the next load tries again. The map
    // is returned either way.
    if (migrate && !save(map))
        log_print_lv(LOG_LV_ERROR, "[P2PConfig] Plaintext configuration migration could not be committed.\r\n");
    return map;
}

bool P2PConfig::save(const P2PPeerMap& map)
{
    const QString path = filePath();
    useKeyFolder(configDir());

    QJsonArray clients;
    for (const auto& kv : map) {
        const P2PPeerEntry& e = kv.second;
        QJsonObject o;
        o.insert(QLatin1String("id"), kv.first);
        // An entry that was enabled in the file is written back as enabled although load switched
        // it off. A code entered since then makes verify non-empty, and the entry takes the normal
        // path, replacing the kept text.
        if (!e.keptProtected.isEmpty() && e.verify.isEmpty()) {
            // Not readable now, perhaps readable at the next start: keep it as found.
            o.insert(QLatin1String("enabled"), e.keptEnabled);
            o.insert(QLatin1String("verify_protected"), e.keptProtected);
            clients.append(o);
            continue;
        }
        QByteArray blob;
        // One code that cannot be protected abandons the whole save, before the file has been
        // touched.
        if (!protectCode(e.verify, &blob)) {
            log_print_lv(LOG_LV_ERROR,
                         "[P2PConfig] Windows DPAPI could not protect a verification code; configuration was not changed.\r\n");
            return false;
        }
        o.insert(QLatin1String("enabled"), e.enabled);
        o.insert(QLatin1String("verify_protected"), QString::fromLatin1(blob.toBase64()));
        wipe(blob);
        clients.append(o);
    }
    QJsonObject root;
    root.insert(QLatin1String("schema"), P2P_CONFIG_SCHEMA);
    root.insert(QLatin1String("p2p_clients"), clients);
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);

    // Writes go to a temporary file until commit renames it over the list. Returning earlier
    // discards the temporary file.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        log_print_lv(LOG_LV_ERROR, "[P2PConfig] Cannot open configuration for writing: %s\r\n", f.errorString().toUtf8().constData());
        return false;
    }
    // The temporary file becomes the list: readable by the user alone from the start.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (f.write(bytes) != bytes.size()) {
        log_print_lv(LOG_LV_ERROR, "[P2PConfig] Configuration write failed: %s\r\n", f.errorString().toUtf8().constData());
        f.cancelWriting();
        return false;
    }
    if (g_beforeCommit)
        g_beforeCommit();
    if (!f.commit()) {
        log_print_lv(LOG_LV_ERROR, "[P2PConfig] Atomic configuration commit failed: %s\r\n", f.errorString().toUtf8().constData());
        return false;
    }
    return true;
}
