/*
 * Tests the settings store against a real QSettings file kept in temporary folders. A static
 * initializer moves the process away from the user's config and data folders before main, and the
 * fixture then gives each test a store and a data folder of its own. The tests work from two
 * sides: they write through the store's functions and look at the raw keys, file bytes or file
 * modes, or they write raw keys as a hand-edited or older file would hold them and read through
 * the store. Single values come first, then media folders, the device list with its event rules,
 * password protection and the video layout.
 */
#include "SettingsStore.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "FieldText.h"
#include "app_instance.h"
#include "plat_secret.h"

namespace {

// Before anything in the process opens QSettings: no test may touch the user's real store.
char g_isolatedDir[] = "/tmp/test_settings_XXXXXX";
// A namespace-scope initializer runs before main, so the environment is already changed when gtest
// starts the first test. mkdtemp writes the final name over the XXXXXX in place, which is why
// g_isolatedDir is a writable array and not a pointer to a literal.
const bool g_isolated = [] {
    // mkdtemp returns null when it cannot make the folder. Going on would leave the tests with the
    // user's own config folder, so the process ends here.
    if (!mkdtemp(g_isolatedDir))
        abort();
    setenv("XDG_CONFIG_HOME", g_isolatedDir, 1);
    setenv("XDG_DATA_HOME", g_isolatedDir, 1);
    // atexit takes a plain function pointer, so the lambda captures nothing and reaches the folder
    // name through the global array. The error_code overload of remove_all reports a failed
    // removal without throwing, and an exception leaving an exit handler would end the process.
    atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_isolatedDir, ec);
    });
    return true;
}();

// Every test gets an empty store and key folder of its own.
class SettingsStoreTest : public ::testing::Test
{
protected:
    // QSettings() without arguments builds its file name from the organization and application
    // names, so both are set before any test makes one. setPath affects only QSettings objects
    // made after it. A failed ASSERT in here makes gtest skip the test's body, so no test runs on
    // a half-prepared store.
    void SetUp() override
    {
        ASSERT_TRUE(g_isolated);
        testApplication();
        QCoreApplication::setOrganizationName("Marlune");
        QCoreApplication::setApplicationName("DOZ");
        ASSERT_TRUE(tmp_.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, tmp_.path() + "/config");
        // QStandardPaths takes AppDataLocation from XDG_DATA_HOME, and the key file is looked for
        // there. Setting it again for every test also undoes the change made by the test that
        // blocks the data folder.
        qputenv("XDG_DATA_HOME", QFile::encodeName(tmp_.path() + "/data"));
    }

    // Asks a fresh QSettings object, so the path follows the names and the folder set in SetUp
    // instead of being spelled out here.
    QString settingsFile() const { return QSettings().fileName(); }
    // Reads the file past QSettings, to see what is really on disk. A file that cannot be opened
    // gives an empty array, on which every "does not contain" check passes, so a test that needs
    // the file to exist must assert that as well.
    QByteArray fileBytes() const
    {
        QFile f(settingsFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Keeps the nine permission bits and drops the file type: a regular file with st_mode 0100600
    // gives 0600. The -1 of a failed stat equals no possible mode, so a missing file fails the
    // comparison.
    static int modeOf(const QString& path)
    {
        struct stat st;
        if (stat(QFile::encodeName(path).constData(), &st) != 0)
            return -1;
        return (int)(st.st_mode & 0777);
    }

    // gtest builds a new fixture object for each test, so this folder is new each time and is
    // removed with its store and key when the object is destroyed.
    QTemporaryDir tmp_;
};

// Ties the key's text in the file to the getter and setter that must use it, as plain function
// pointers so that one loop can run over all rows.
struct IntKey
{
    const char* key;
    int (*get)();
    void (*set)(int);
    // What the getter returns while the key is absent from the store.
    int def;
};

// Written out by hand, not from the store's own table, so a wrong key or default shows.
const IntKey kIntKeys[] = {
    {"saveDiscoveryDevice", getSaveDiscoveryDevice, setSaveDiscoveryDevice, 1},
    {"enableLog", getEnableLog, setEnableLog, 1},
    {"subscribeEvent", getSubscribeEvent, setSubscribeEvent, 0},
    {"probeInterval", getProbeInterval, setProbeInterval, 30},
    {"renewInterval", getRenewInterval, setRenewInterval, 60},
    {"videoRenderMode", getVideoRenderMode, setVideoRenderMode, 0},
    {"numOfPollWindows", getNumOfPollWindows, setNumOfPollWindows, 4},
    {"pollInterval", getPollInterval, setPollInterval, 60},
    {"autoStartPoll", getAutoStartPoll, setAutoStartPoll, 0},
    {"popupVideoWindow", getPopupVideoWindow, setPopupVideoWindow, 0},
    {"media2", getMedia2, setMedia2, 1},
    {"rtpMulticast", getRtpMulticast, setRtpMulticast, 0},
    {"rtpOverUdp", getRtpOverUdp, setRtpOverUdp, 0},
    {"rtspOverHttp", getRtspOverHttp, setRtspOverHttp, 0},
    {"rtspOverHttpPort", getRtspOverHttpPort, setRtspOverHttpPort, 80},
    {"logLevel", getLogLevel, setLogLevel, 2},
    {"sysLang", getSysLang, setSysLang, 0},
    {"recordTime", getRecordTime, setRecordTime, 0},
    {"recordSize", getRecordSize, setRecordSize, 0},
    {"HWDecoding", getHWDecoding, setHWDecoding, 0},
    {"metadataChannel", getMetadataChannel, setMetadataChannel, 0},
};

// Checks each direction against the raw key. A getter and a setter sharing the same misspelt key
// would still agree with each other, so a plain set-then-get would not notice it.
TEST_F(SettingsStoreTest, EveryIntKeyHasItsDefaultNameAndRoundTrip)
{
    for (const IntKey& k : kIntKeys) {
        SCOPED_TRACE(k.key);
        // Must come before the first write of the row, as the default shows only while the key is
        // absent. Rows use different keys, so earlier rows do not disturb this.
        EXPECT_EQ(k.get(), k.def) << "default of a fresh store";
        // 1234 is none of the defaults in the table, so a getter that misses this key and falls
        // back to its default is caught.
        QSettings().setValue(k.key, 1234);
        EXPECT_EQ(k.get(), 1234) << "getter reads its own key";
        k.set(-5);  // no range check
        EXPECT_EQ(QSettings().value(k.key).toInt(), -5) << "setter writes its own key";
        EXPECT_EQ(k.get(), -5);
    }
}

// The default stands in for an absent key only; a key that is present but holds no integer reads
// as 0. The two settings have the defaults 30 and 80, so 0 cannot be mistaken for either. "30x"
// and "1.5" show that a leading number is not picked out of the text.
TEST_F(SettingsStoreTest, NonNumberReadsZeroNotTheDefault)
{
    const char* texts[] = {"abc", "", "30x", "1.5"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        QSettings().setValue("probeInterval", QString::fromLatin1(text));
        EXPECT_EQ(getProbeInterval(), 0);
        QSettings().setValue("rtspOverHttpPort", QString::fromLatin1(text));
        EXPECT_EQ(getRtspOverHttpPort(), 0);
    }
}

TEST_F(SettingsStoreTest, TextKeysRoundTrip)
{
    EXPECT_EQ(getAudioDevice(), QString());
    // The last three bytes are the euro sign in UTF-8, so the text leaves both ASCII and Latin-1
    // on its way through the file.
    setAudioDevice(QString::fromUtf8("Mikrofon (USB) \xE2\x82\xAC"));
    EXPECT_EQ(getAudioDevice(), QString::fromUtf8("Mikrofon (USB) \xE2\x82\xAC"));
    EXPECT_EQ(QSettings().value("audioDevice").toString(), getAudioDevice());
}

// The ICE servers have no built-in account: a fresh store names none, and the TURN password
// never reaches the file in the clear.
TEST_F(SettingsStoreTest, P2PIceServersStartEmptyAndTurnPasswordIsProtected)
{
    EXPECT_TRUE(getP2PStunHost().isEmpty());
    EXPECT_TRUE(getP2PTurnHost().isEmpty());
    EXPECT_TRUE(getP2PTurnUser().isEmpty());
    EXPECT_TRUE(getP2PTurnPassword().isEmpty());

    setP2PStunHost("stun.example.test");
    setP2PTurnHost(" turn.example.test ");
    setP2PTurnUser("relay-user");
    setP2PTurnPassword("Relay!Secret%42");
    EXPECT_EQ(getP2PStunHost(), "stun.example.test");
    EXPECT_EQ(getP2PTurnHost(), "turn.example.test") << "blanks around a host are not a host";
    EXPECT_EQ(getP2PTurnUser(), "relay-user");
    EXPECT_EQ(getP2PTurnPassword(), "Relay!Secret%42");
    // Looks at the raw bytes, since the getter above returns the clear text however it is stored.
    EXPECT_FALSE(fileBytes().contains("Relay!Secret%42"));
    EXPECT_TRUE(QSettings().value("p2pTurnPassword").toString().startsWith(PLAT_SECRET_PREFIX));

    // A plain value of a hand-edited file still reads and is stored protected afterwards.
    QSettings().setValue("p2pTurnPassword", "plain-one");
    // The read itself replaces the plain value with a protected one, so this line has to run
    // before the file is searched for "plain-one".
    EXPECT_EQ(getP2PTurnPassword(), "plain-one");
    EXPECT_FALSE(fileBytes().contains("plain-one"));

    // An empty password removes the key; no protected form of an empty text is stored.
    setP2PTurnPassword(QString());
    EXPECT_FALSE(QSettings().contains("p2pTurnPassword"));
}

// QSettings takes "/" as a group separator and turns a backslash into "/", so "a/b" and "a\\b"
// used directly as keys would be the same entry.
TEST_F(SettingsStoreTest, P2PFingerprintPinsAreKeptPerDeviceId)
{
    // Ids that QSettings would otherwise split into groups, or that differ only in case.
    const QString ids[] = {"site-1", "Site-1", "a/b", "a\\b", QString::fromUtf8("k\xC3\xA4mera")};
    for (const QString& id : ids)
        EXPECT_TRUE(getP2PPinnedFingerprint(id).isEmpty()) << id.toStdString();
    // All pins are written before any is read back, so that two ids sharing a key show up: if
    // "a/b" (index 2) and "a\\b" (index 3) collided, "a/b" would read "sha-256 3" instead of
    // "sha-256 2".
    for (int i = 0; i < 5; i++)
        setP2PPinnedFingerprint(ids[i], QString("sha-256 %1").arg(i));
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(getP2PPinnedFingerprint(ids[i]), QString("sha-256 %1").arg(i)) << ids[i].toStdString();
    // An empty pin clears this id's entry and leaves the other ids alone.
    setP2PPinnedFingerprint("a/b", QString());
    EXPECT_TRUE(getP2PPinnedFingerprint("a/b").isEmpty());
    EXPECT_EQ(getP2PPinnedFingerprint("site-1"), "sha-256 0");
    // A device without an id cannot be pinned; otherwise all such devices would share one pin.
    setP2PPinnedFingerprint(QString(), "sha-256 x");
    EXPECT_TRUE(getP2PPinnedFingerprint(QString()).isEmpty());
}

// The defaults are the user's own folders (a fresh home here): a "Marlune" folder in the
// pictures and videos folders, made on first use (never by reading the setting, so a start
// leaves none behind), never one beside the program.
TEST_F(SettingsStoreTest, FolderFallsBackToTheDefaultMadeOnFirstUse)
{
    // The key is the raw name in the store, and def is the expected default folder relative to the
    // test's own temporary folder.
    struct Row { const char* name; QString (*get)(); void (*set)(const QString&); const char* key; const char* def; };
    const Row rows[] = {
        {"snapshot", getSnapshotPath, setSnapshotPath, "snapshotPath", "/home/Pictures/Marlune"},
        {"record", getRecordPath, setRecordPath, "recordPath", "/home/Videos/Marlune"},
    };
    // HOME belongs to the whole process, so the old value is kept and put back at the end. Qt
    // finds the pictures and videos folders below it; a user-dirs.dirs file of the real user
    // cannot redirect them, because XDG_CONFIG_HOME points elsewhere.
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(tmp_.path() + "/home"));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString def = tmp_.path() + r.def;
        ASSERT_FALSE(QFileInfo::exists(def));

        // With the folder asserted absent just before, this shows that the getter returns the
        // default without requiring it to exist.
        EXPECT_EQ(r.get(), def) << "absent key";
        EXPECT_FALSE(QFileInfo::exists(def)) << "reading the setting makes no folder";
        EXPECT_TRUE(makeMediaFolder(r.get()));
        EXPECT_TRUE(QDir(def).exists()) << "made on first use";
        EXPECT_FALSE(QSettings().contains(r.key)) << "default is not written back";
        EXPECT_FALSE(QDir(QCoreApplication::applicationDirPath() + "/" + QString(r.name)).exists())
            << "nothing beside the program";

        QString gone = tmp_.path() + "/gone";
        QDir().mkpath(gone);
        r.set(gone);
        EXPECT_EQ(r.get(), gone) << "existing folder";
        QDir(gone).removeRecursively();
        // The default folder goes too, so the fallback in the next check is again to a path that
        // does not exist.
        QDir(def).removeRecursively();
        EXPECT_EQ(r.get(), def) << "stored folder deleted since";
        // makeMediaFolder creates the default folder but refuses this one, even though both are
        // equally absent at this point.
        EXPECT_FALSE(makeMediaFolder(gone)) << "an operator's folder that has gone is not made again";
        EXPECT_FALSE(QFileInfo::exists(gone));
        // The fallback happens on reading only. As the stored path is kept, it counts again once
        // that folder exists.
        EXPECT_EQ(QSettings().value(r.key).toString(), gone) << "stored value left as it was";

        QString file = tmp_.path() + "/a-file";
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        r.set(file);
        // The getter asks whether the path exists, not whether it is a folder; the difference is
        // left to makeMediaFolder, which refuses the file.
        EXPECT_EQ(r.get(), file) << "an existing file is taken as it is";
        EXPECT_FALSE(makeMediaFolder(file)) << "a file is no folder";
    }
    EXPECT_FALSE(makeMediaFolder(QString()));
    qputenv("HOME", oldHome);
}

TEST_F(SettingsStoreTest, SettingsFileIsCreatedPrivate)
{
    // No file may exist yet, so that the mode checked below comes from the store's first write.
    // With a common umask of 022 a newly made file would end up as 0644.
    ASSERT_FALSE(QFile::exists(settingsFile()));
    setProbeInterval(10);
    EXPECT_EQ(modeOf(settingsFile()), 0600);
    saveDevices(QList<ONVIF_DEVICE_EX>());
    EXPECT_EQ(modeOf(settingsFile()), 0600) << "still private after Qt rewrote it";
}

// ---- device list ----

ONVIF_DEVICE_EX makeDevice(int i, const char* pass)
{
    ONVIF_DEVICE_EX d;
    setFieldText(d.probe.xaddr.host, QString("192.168.1.%1").arg(10 + i));
    d.probe.xaddr.port = 8000 + (uint32_t)i;
    d.probe.xaddr.flags = (uint32_t)(i & 1);
    d.probe.type = 1 + (uint32_t)(i % 4);
    setFieldText(d.username, QString("user%1").arg(i));
    setFieldText(d.password, QString::fromUtf8(pass));
    d.flag = i;
    d.ws_security = (uint32_t)(i % 2);
    // Set for device 1 alone, so a list holding devices 0 and 1 covers both states.
    d.plain_basic = (uint32_t)(i == 1);
    setFieldText(d.probe.EndpointReference, QString("urn:uuid:0000-%1").arg(i));
    setFieldText(d.rtsp, QString("rtsp://192.168.1.%1/stream1").arg(10 + i));
    setFieldText(d.full_xaddr, QString("http://192.168.1.%1:%2/onvif/device_service").arg(10 + i).arg(8000 + i));
    return d;
}

// Fills one rule slot and marks it used. It leaves the disabled field as it is, so a caller that
// wants a disabled rule sets that field afterwards. The texts are UTF-8.
void setRule(EVENT_ACTION& a, int eventType, int actionType, const char* name, const char* data,
             const char* device, int port)
{
    a.used = 1;
    a.eventType = eventType;
    a.actionType = actionType;
    setFieldText(a.name, QString::fromUtf8(name));
    setFieldText(a.data, QString::fromUtf8(data));
    setFieldText(a.device, QString::fromUtf8(device));
    a.port = port;
}

TEST_F(SettingsStoreTest, DevicesRoundTripEveryPersistedField)
{
    QList<ONVIF_DEVICE_EX> saved;
    // The three passwords cover characters with a meaning in INI files, text outside ASCII, and no
    // password at all.
    saved.append(makeDevice(0, "pa;ss=word"));
    saved.append(makeDevice(1, "p\xC3\xA4ss\xE2\x82\xAC"));
    saved.append(makeDevice(2, ""));
    saved[1].is_p2p = 7;    // any non-zero marker is stored as 1
    // Marked online before saving, so the 0 expected after loading shows that this state is not
    // carried over.
    saved[1].online.store(1);
    setRule(saved[1].eventActions[0], 1, 0, "go home", "preset-1", "192.168.1.11", 80);
    setRule(saved[1].eventActions[1], 0, 1, "run", "C:\\x.exe", "", 0);
    setRule(saved[1].eventActions[2], 1, 1, "refused", "/opt/x", "", 0);
    saved[1].eventActions[2].disabled = 1;
    saveDevices(saved);

    QList<ONVIF_DEVICE_EX> loaded;
    loadDevices(loaded);
    ASSERT_EQ(loaded.size(), 3);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const ONVIF_DEVICE_EX& a = saved[i];
        const ONVIF_DEVICE_EX& b = loaded[i];
        EXPECT_STREQ(b.probe.xaddr.host, a.probe.xaddr.host);
        EXPECT_EQ(b.probe.xaddr.port, a.probe.xaddr.port);
        EXPECT_EQ(b.probe.xaddr.flags, a.probe.xaddr.flags);
        EXPECT_EQ(b.probe.type, a.probe.type);
        EXPECT_STREQ(b.username, a.username);
        EXPECT_STREQ(b.password, a.password);
        EXPECT_EQ(b.flag, a.flag);
        EXPECT_EQ(b.ws_security, a.ws_security);
        EXPECT_EQ(b.plain_basic, a.plain_basic);
        EXPECT_STREQ(b.probe.EndpointReference, a.probe.EndpointReference);
        EXPECT_STREQ(b.rtsp, a.rtsp);
        EXPECT_STREQ(b.full_xaddr, a.full_xaddr);
        EXPECT_EQ(b.online.load(), 0) << "nothing is online after a load";
        EXPECT_TRUE(b.icon.isNull());
        // Covers the unused slots as well: they must come back just as they were in the list that
        // was saved.
        for (int j = 0; j < DEVICE_EVENT_ACTIONS; j++) {
            SCOPED_TRACE(j);
            const EVENT_ACTION& x = a.eventActions[j];
            const EVENT_ACTION& y = b.eventActions[j];
            EXPECT_EQ(y.used, x.used);
            EXPECT_EQ(y.eventType, x.eventType);
            EXPECT_EQ(y.actionType, x.actionType);
            EXPECT_STREQ(y.name, x.name);
            EXPECT_STREQ(y.data, x.data);
            EXPECT_STREQ(y.device, x.device);
            EXPECT_EQ(y.port, x.port);
            EXPECT_EQ(y.disabled, x.disabled);
        }
    }
    EXPECT_EQ(loaded[0].is_p2p, 0);
    EXPECT_EQ(loaded[1].is_p2p, 1);
    // Array elements in the file count from 1, so saved[1] is devices/2. The raw value shows that
    // the 7 was already turned into 1 on saving.
    EXPECT_EQ(QSettings().value("devices/2/is_p2p").toInt(), 1);
    EXPECT_EQ(QSettings().value("devices/2/plainBasic").toInt(), 1);
}

// Files written before the setting existed keep Basic over plain connections refused.
TEST_F(SettingsStoreTest, OlderFilesLoadWithPlainBasicOff)
{
    // Device 1 is the one with plain_basic set, so the 0 expected at the end cannot come from what
    // was saved.
    QList<ONVIF_DEVICE_EX> saved;
    saved.append(makeDevice(1, "pw"));
    ASSERT_EQ(saved[0].plain_basic, 1u);
    saveDevices(saved);
    {
        // The block ends this object's life, which writes the removal to the file before
        // loadDevices reads the store.
        QSettings s;
        s.remove("devices/1/plainBasic");
        ASSERT_FALSE(s.contains("devices/1/plainBasic"));
    }
    QList<ONVIF_DEVICE_EX> loaded;
    loadDevices(loaded);
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0].plain_basic, 0u);
    EXPECT_STREQ(loaded[0].username, "user1");
}

TEST_F(SettingsStoreTest, ShorterListLeavesNoStaleRecordsOrPasswords)
{
    QList<ONVIF_DEVICE_EX> five;
    for (int i = 0; i < 5; i++)
        five.append(makeDevice(i, "pw"));
    saveDevices(five);
    // Must be taken before the shorter save. All five devices have the password "pw", so the later
    // search of the file also relies on each protection of the same text giving a different
    // result; otherwise records 1 to 3 would hold this text too.
    QString stale = QSettings().value("devices/5/pass").toString();
    ASSERT_FALSE(stale.isEmpty());

    saveDevices(five.mid(0, 3));
    QList<ONVIF_DEVICE_EX> loaded;
    loadDevices(loaded);
    EXPECT_EQ(loaded.size(), 3);

    QSettings s;
    for (const QString& key : s.allKeys()) {
        // Three devices fill records 1 to 3, so 4 and 5 are the ones that must be gone.
        EXPECT_FALSE(key.startsWith("devices/4/") || key.startsWith("devices/5/")) << key.toStdString();
    }
    EXPECT_FALSE(fileBytes().contains(stale.toLatin1())) << "old protected password left behind";
    // Host of the fifth device: 10 + 4. Its two addresses built from the host contain the same
    // text, so this covers them as well.
    EXPECT_FALSE(fileBytes().contains("192.168.1.14"));

    saveDevices(QList<ONVIF_DEVICE_EX>());
    // Emptied first, so that an empty result does not depend on whether loading replaces the list
    // or adds to it.
    loaded.clear();
    loadDevices(loaded);
    EXPECT_TRUE(loaded.isEmpty());
}

// Slots 0 and 2 are used and slot 1 is left free. Saving writes the two rules one after the other,
// so "third" comes back in slot 1: a slot number does not survive a round trip, the order of the
// rules does.
TEST_F(SettingsStoreTest, UnusedRuleSlotsAreNeitherSavedNorLoadedAsRules)
{
    QList<ONVIF_DEVICE_EX> list;
    list.append(makeDevice(0, "pw"));
    setRule(list[0].eventActions[0], 1, 0, "first", "p1", "cam-a", 80);
    setRule(list[0].eventActions[2], 0, 1, "third", "p3", "cam-c", 81);
    saveDevices(list);
    EXPECT_EQ(QSettings().value("devices/1/eventAction/size").toInt(), 2);

    QList<ONVIF_DEVICE_EX> loaded;
    loadDevices(loaded);
    ASSERT_EQ(loaded.size(), 1);
    const EVENT_ACTION* r = loaded[0].eventActions;
    EXPECT_TRUE(r[0].used);
    EXPECT_STREQ(r[0].name, "first");
    EXPECT_TRUE(r[1].used);
    EXPECT_STREQ(r[1].name, "third");
    EXPECT_EQ(r[1].port, 81);
    for (int j = 2; j < DEVICE_EVENT_ACTIONS; j++)
        EXPECT_FALSE(r[j].used) << j;
}

TEST_F(SettingsStoreTest, RuleArraysOfOlderFilesLoadWithoutGapsAndAtMostTen)
{
    // The present list names the elements written, counted from 0, while size is the count the
    // file claims; the two disagree in the rows with a gap or without elements.
    struct Row { const char* name; int size; QList<int> present; int wantUsed; };
    const Row rows[] = {
        {"gap at element 1", 3, {0, 2}, 2},
        {"twelve elements", 12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 10},
        {"size without elements", 4, {}, 0},
        {"empty", 0, {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            QSettings s;
            // Removes the keys of the row before, whose rule elements would otherwise fill this
            // row's gaps.
            s.clear();
            s.setValue("devices/size", 1);
            s.setValue("devices/1/ip", "10.0.0.1");
            s.setValue("devices/1/eventAction/size", row.size);
            for (int k : row.present) {
                // File elements count from 1: k = 2 becomes eventAction/3 and holds "rule2".
                QString p = QString("devices/1/eventAction/%1/").arg(k + 1);
                s.setValue(p + "eventType", 1);
                s.setValue(p + "name", QString("rule%1").arg(k));
                s.setValue(p + "port", k);
            }
        }
        QList<ONVIF_DEVICE_EX> loaded;
        loadDevices(loaded);
        ASSERT_EQ(loaded.size(), 1);
        int used = 0;
        for (int j = 0; j < DEVICE_EVENT_ACTIONS; j++) {
            const EVENT_ACTION& a = loaded[0].eventActions[j];
            if (!a.used)
                continue;
            // A used slot must directly follow the used ones before it. In the first row, elements
            // 1 and 3 of the file land in slots 0 and 1.
            EXPECT_EQ(j, used) << "used slots come first";
            EXPECT_EQ(a.disabled, 0u) << "no key: the rule runs, as it did";
            // Checks which rules were kept, and in what order: the gap row gives rule0 and rule2,
            // and the twelve-element row gives rule0 to rule9, so the surplus is dropped from the
            // end.
            EXPECT_STREQ(a.name, QString("rule%1").arg(row.present[used]).toUtf8().constData());
            used++;
        }
        EXPECT_EQ(used, row.wantUsed);
    }
}

// Raw keys are written because fields of a device already hold cut text, so saving a device could
// not put such long values into the file.
TEST_F(SettingsStoreTest, LongTextsAreCutToTheirFields)
{
    QString ip(200, 'a');
    QString uuid = QString(98, 'u') + QString::fromUtf8("\xC3\xA4");     // 'ä' would end at byte 100
    // The last character takes four bytes in UTF-8 and two code units in a QString, so the name
    // has 256 units but 258 bytes. The cut must drop the character whole, which leaves the 254
    // letters.
    QString name = QString(254, 'n') + QString::fromUtf8("\xF0\x9F\x93\xB7");
    {
        QSettings s;
        s.setValue("devices/size", 1);
        s.setValue("devices/1/ip", ip);
        s.setValue("devices/1/uuid", uuid);
        s.setValue("devices/1/user", QString(40, 'x'));
        s.setValue("devices/1/eventAction/size", 1);
        s.setValue("devices/1/eventAction/1/name", name);
        s.setValue("devices/1/eventAction/1/device", QString(40, 'd'));
        s.setValue("devices/1/eventAction/1/data", QString(120, 'z'));
    }
    QList<ONVIF_DEVICE_EX> loaded;
    loadDevices(loaded);
    ASSERT_EQ(loaded.size(), 1);
    const ONVIF_DEVICE_EX& d = loaded[0];
    EXPECT_EQ(strlen(d.probe.xaddr.host), 127u);
    // 98 letters and a two-byte character make 100 bytes. The field keeps at most 99 and a
    // terminator, and cutting there would leave the first byte of the character behind.
    EXPECT_EQ(std::string(d.probe.EndpointReference), std::string(98, 'u')) << "no half character";
    EXPECT_EQ(strlen(d.username), 31u);
    EXPECT_EQ(std::string(d.eventActions[0].name), std::string(254, 'n'));
    EXPECT_EQ(strlen(d.eventActions[0].device), 31u);
    EXPECT_EQ(strlen(d.eventActions[0].data), 99u);
}

// ---- passwords ----

TEST_F(SettingsStoreTest, PasswordsAreStoredProtectedAndRoundTrip)
{
    // Device and zone passwords are saved by different functions, so both go into the same file
    // before it is searched.
    QList<ONVIF_DEVICE_EX> list;
    list.append(makeDevice(0, "Cam;Pass=1"));
    list.append(makeDevice(1, "zweites-Kennwort"));
    saveDevices(list);
    VideoLayout layout;
    layout.rows = layout.cols = 1;
    layout.zones.append(LayoutZone(0, 0, 0, 0));
    layout.zones[0].pass = "ZonePassw0rd";
    saveLayoutSettings(layout);

    QByteArray file = fileBytes();
    // Needed for the loop below, whose checks would all pass on an empty file.
    ASSERT_FALSE(file.isEmpty());
    // "Cam" is the part before the semicolon, so a password cut off at that character would still
    // be noticed.
    for (const char* clear : {"Cam;Pass=1", "Cam", "zweites-Kennwort", "ZonePassw0rd"})
        EXPECT_FALSE(file.contains(clear)) << "clear password in the file: " << clear;
    EXPECT_TRUE(QSettings().value("devices/1/pass").toString().startsWith(PLAT_SECRET_PREFIX));
    EXPECT_TRUE(QSettings().value("zones/1/pass").toString().startsWith(PLAT_SECRET_PREFIX));

    QString keyFile = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/"
                      + PLAT_SECRET_KEY_FILE;
    // Makes sure that the key file being checked is the one in this test's folder and not one in
    // the user's data folder.
    ASSERT_TRUE(keyFile.startsWith(tmp_.path()));
    EXPECT_EQ(modeOf(keyFile), 0600);

    QList<ONVIF_DEVICE_EX> loaded;
    loadDevices(loaded);
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_STREQ(loaded[0].password, "Cam;Pass=1");
    EXPECT_STREQ(loaded[1].password, "zweites-Kennwort");
    VideoLayout back;
    loadLayoutSettings(back);
    ASSERT_EQ(back.zones.size(), 1);
    EXPECT_EQ(back.zones[0].pass, "ZonePassw0rd");
}

TEST_F(SettingsStoreTest, PlainPasswordsOfOlderFilesLoadAndAreResavedProtected)
{
    {
        QSettings s;
        s.setValue("devices/size", 1);
        s.setValue("devices/1/ip", "10.0.0.1");
        s.setValue("devices/1/pass", "legacyDevPw");
        s.setValue("zones/size", 1);
        s.setValue("zones/1/pass", "legacyZonePw");
    }
    // Proves that the plain text did reach the file, so its absence later is the work of the two
    // loads.
    ASSERT_TRUE(fileBytes().contains("legacyDevPw"));

    QList<ONVIF_DEVICE_EX> loaded;
    loadDevices(loaded);
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_STREQ(loaded[0].password, "legacyDevPw");
    VideoLayout layout;
    loadLayoutSettings(layout);
    ASSERT_EQ(layout.zones.size(), 1);
    EXPECT_EQ(layout.zones[0].pass, "legacyZonePw");

    // No save function was called in between: loading replaces the plain passwords in the file by
    // itself.
    QByteArray file = fileBytes();
    EXPECT_FALSE(file.contains("legacyDevPw"));
    EXPECT_FALSE(file.contains("legacyZonePw"));
    loaded.clear();
    loadDevices(loaded);
    EXPECT_STREQ(loaded[0].password, "legacyDevPw") << "the re-saved value reads back";
}

TEST_F(SettingsStoreTest, PasswordOfAnotherKeyLoadsEmpty)
{
    QList<ONVIF_DEVICE_EX> list;
    list.append(makeDevice(0, "secret"));
    saveDevices(list);
    // Another user's key: the stored text cannot be opened here.
    QString keyFile = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/"
                      + PLAT_SECRET_KEY_FILE;
    ASSERT_TRUE(QFile::remove(keyFile));
    // With the file deleted, a key still held in memory could open the password all the same, so
    // that one is dropped too.
    plat_secret_forget_key();

    QList<ONVIF_DEVICE_EX> loaded;
    loadDevices(loaded);
    ASSERT_EQ(loaded.size(), 1);
    // A text that cannot be opened gives an empty password; the protected text itself must not be
    // handed out as if it were the password.
    EXPECT_STREQ(loaded[0].password, "");
    EXPECT_STREQ(loaded[0].username, "user0") << "the rest of the record still loads";
}

TEST_F(SettingsStoreTest, PasswordIsDroppedNotWrittenClearWhenItCannotBeProtected)
{
    // A data folder below a plain file cannot be made, so no key can be had.
    QString blocker = tmp_.path() + "/blocker";
    // Using a file where a folder is expected works for every user. Taking away write permission
    // instead would not stop a test run as root.
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    qputenv("XDG_DATA_HOME", QFile::encodeName(blocker));

    QList<ONVIF_DEVICE_EX> list;
    list.append(makeDevice(0, "NoKeyPassword"));
    saveDevices(list);
    EXPECT_FALSE(fileBytes().contains("NoKeyPassword"));
    EXPECT_FALSE(QSettings().contains("devices/1/pass"));
    QList<ONVIF_DEVICE_EX> loaded;
    loadDevices(loaded);
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_STREQ(loaded[0].username, "user0");
    EXPECT_STREQ(loaded[0].password, "");

    // A plain password of an older file is kept until it can be protected.
    QSettings().setValue("devices/1/pass", "legacyPw");
    loaded.clear();
    loadDevices(loaded);
    EXPECT_STREQ(loaded[0].password, "legacyPw");
    // Without a key the load cannot replace the plain value, and it must not remove it either, as
    // this is the only copy of the password.
    EXPECT_EQ(QSettings().value("devices/1/pass").toString(), "legacyPw");
}

// ---- layout ----

TEST_F(SettingsStoreTest, LayoutRoundTripsAndShorterLayoutLeavesNoZones)
{
    VideoLayout big;
    big.rows = 3;
    big.cols = 3;
    // Only the first zone gets a stream and an account. The other two keep their defaults, which
    // have to survive the round trip as well.
    big.zones = {LayoutZone(0, 1, 0, 1), LayoutZone(2, 2, 0, 0), LayoutZone(2, 2, 1, 1)};
    big.zones[0].url = "rtsp://10.0.0.1/main";
    big.zones[0].acct = "admin";
    big.zones[0].pass = "a;b=c";
    big.zones[0].ip = "10.0.0.1";
    big.zones[0].port = 8080;
    saveLayoutSettings(big);

    VideoLayout back;
    loadLayoutSettings(back);
    EXPECT_EQ(back.rows, 3);
    EXPECT_EQ(back.cols, 3);
    ASSERT_EQ(back.zones.size(), 3);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const LayoutZone& a = big.zones[i];
        const LayoutZone& b = back.zones[i];
        EXPECT_EQ(b.left, a.left);
        EXPECT_EQ(b.right, a.right);
        EXPECT_EQ(b.top, a.top);
        EXPECT_EQ(b.bottom, a.bottom);
        EXPECT_EQ(b.url, a.url);
        EXPECT_EQ(b.acct, a.acct);
        EXPECT_EQ(b.pass, a.pass);
        EXPECT_EQ(b.ip, a.ip);
        EXPECT_EQ(b.port, a.port);
    }

    VideoLayout one;
    one.rows = one.cols = 1;
    one.zones = {LayoutZone(0, 0, 0, 0)};
    saveLayoutSettings(one);
    VideoLayout again;
    loadLayoutSettings(again);
    EXPECT_EQ(again.zones.size(), 1);
    // allKeys() returns its list by value and the loop keeps that list alive, so the temporary
    // QSettings object may go before the loop starts.
    for (const QString& key : QSettings().allKeys())
        EXPECT_FALSE(key.startsWith("zones/2/") || key.startsWith("zones/3/")) << key.toStdString();
    // This address belonged to the first zone, whose record still exists in the shorter layout.
    // The check therefore covers overwriting a record that stays, where the loop above covers
    // records that go.
    EXPECT_FALSE(fileBytes().contains("rtsp://10.0.0.1/main"));
}

TEST_F(SettingsStoreTest, EmptyLayoutStoresSizeAndLoadsNoZones)
{
    // Rows and columns are stored apart from the zones, so a grid without zones keeps its 2 x 2
    // size.
    VideoLayout none;
    none.rows = 2;
    none.cols = 2;
    saveLayoutSettings(none);
    EXPECT_EQ(QSettings().value("layout_Rows").toInt(), 2);
    EXPECT_EQ(QSettings().value("layout_Cols").toInt(), 2);
    EXPECT_EQ(QSettings().value("zones/size").toInt(), 0);

    VideoLayout back;
    loadLayoutSettings(back);
    EXPECT_EQ(back.rows, 2);
    EXPECT_TRUE(back.zones.isEmpty());
}

// Loading from a store without any keys must neither fail nor make up a layout or a device; 0 rows
// and 0 columns are what a caller gets when nothing was saved.
TEST_F(SettingsStoreTest, FreshStoreLoadsNothing)
{
    VideoLayout layout;
    loadLayoutSettings(layout);
    EXPECT_EQ(layout.rows, 0);
    EXPECT_EQ(layout.cols, 0);
    EXPECT_TRUE(layout.zones.isEmpty());
    QList<ONVIF_DEVICE_EX> devices;
    loadDevices(devices);
    EXPECT_TRUE(devices.isEmpty());
}

}  // namespace
