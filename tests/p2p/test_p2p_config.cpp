// The P2P client list: layouts it reads, what it writes, and that the old file survives every
// failed or interrupted save.
#include "P2PConfig.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include "log_capture.h"
#include "p2p_ui_app.h"
#include "plat_secret.h"

namespace {

// The warnings and errors the list wrote to the log since the last clear(), one message each
// without the line's prefix.
class Warnings
{
public:
    // Remembers how long the captured text is now, and lines() later starts from that offset. The
    // capture itself is not emptied, so from_ has to stay a byte offset into the same growing
    // text.
    void clear() { from_ = cap_.text().size(); }
    QStringList lines() const
    {
        QStringList out;
        // The cut is made on the std::string, before the conversion to QString, because from_
        // counts bytes and not UTF-16 units.
        const std::string text = cap_.text().substr(from_);
        for (const QString& line : QString::fromStdString(text).split("\r\n", Qt::SkipEmptyParts)) {
            // Finds the end of the prefix. In a line such as "x] : [src] [P2PConfig] text" the
            // search for "] " starts inside "src", so it stops at that bracket and the result
            // keeps the message's own "[P2PConfig]" tag. A line without this pattern is passed on
            // whole, so an unexpected format shows up in a failed comparison instead of vanishing.
            const int at = line.indexOf("] : [");
            const int end = at < 0 ? -1 : line.indexOf("] ", at + 5);
            out << (end < 0 ? line : line.mid(end + 2));
        }
        return out;
    }

private:
    LogCapture cap_{LOG_LV_WARN};
    size_t from_ = 0;
};

// These texts are compared with whole log messages, so a change of wording in P2PConfig has to be
// made here too.
const char* kBadJson = "[P2PConfig] Configuration JSON is invalid; existing file was left unchanged.";
const char* kUndecryptable = "[P2PConfig] A verification code could not be decrypted; the entry was disabled.";

// Gives each case a data folder of its own, so that neither the user's real list nor another
// case's file is touched. The environment variable, the commit hook and the cached key belong to
// the process and outlive a case, which is why TearDown resets them.
class P2PConfigTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        p2pUiApplication();
        // The two names form the Marlune/DOZ part of dir_ below; if they differ, path() no longer
        // points at the file P2PConfig uses.
        QCoreApplication::setOrganizationName("Marlune");
        QCoreApplication::setApplicationName("DOZ");
        ASSERT_TRUE(tmp_.isValid());
        oldXdg_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(tmp_.path()));
        dir_ = tmp_.path() + "/Marlune/DOZ";
        // Created last, so the capture covers the case itself and not the preparation before it.
        warnings_.reset(new Warnings);
    }
    void TearDown() override
    {
        warnings_.reset();
        // The hook is static. Left in place, it would run in the saves of later cases.
        P2PConfig::setBeforeCommitHook(nullptr);
        qputenv("XDG_DATA_HOME", oldXdg_);
        // The key held in memory belongs to this case's folder. The next case must take its key
        // from its own folder, or what it saves could not be read back after a forget.
        plat_secret_forget_key();
    }

    QString path() const { return dir_ + "/p2p_clients.json"; }
    // Creates the folder too, since a case may call this before any load or save has done so. The
    // file is closed when f leaves scope, so the bytes are on disk when the helper returns.
    void writeFile(const QByteArray& bytes)
    {
        QDir().mkpath(dir_);
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // A missing file and an empty one both give an empty array; cases that care about the
    // difference check QFile::exists.
    QByteArray readFile() const
    {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A file that is missing, broken or of another shape ends up as an empty array here, so
    // callers assert the size before they index it.
    QJsonArray clients() const
    {
        return QJsonDocument::fromJson(readFile()).object().value("p2p_clients").toArray();
    }
    // A protected code as another key (another user account) would have made it.
    QString foreignProtected(const QString& code)
    {
        QTemporaryDir other;
        // Pointing the secret store at a fresh folder makes it use another key. The second
        // plat_secret_set_dir call below has to follow, or the rest of the case would work with
        // the foreign key.
        plat_secret_set_dir(QFile::encodeName(other.path()).constData());
        // The length comes from the QString's characters while the call below passes UTF-8 bytes.
        // The two agree for ASCII codes, such as 6 for "other1", so pass ASCII here.
        QByteArray text(PLAT_SECRET_TEXT_LEN(code.size()), '\0');
        const QByteArray plain = code.toUtf8();
        EXPECT_EQ(1, plat_secret_protect(plain.constData(), plain.size(), text.data(), text.size()));
        plat_secret_set_dir(QFile::encodeName(dir_).constData());
        // The JSON file holds the protected text without its prefix, so the prefix is cut off to
        // match what a save would have stored.
        return QString::fromLatin1(text.constData() + PLAT_SECRET_PREFIX_LEN);
    }
    static P2PPeerEntry entry(const QString& id, const QString& code, bool enabled = true)
    {
        P2PPeerEntry e;
        e.id = id;
        e.verify = code;
        e.enabled = enabled;
        return e;
    }

    QTemporaryDir tmp_;
    QByteArray oldXdg_;
    QString dir_;
    // Held by pointer so that SetUp and TearDown decide when the capture begins and ends.
    std::unique_ptr<Warnings> warnings_;
};

TEST_F(P2PConfigTest, NoFileGivesAnEmptyMapAndCreatesOnlyTheFolder)
{
    // SetUp works out dir_ but does not create it, so the folder found two lines below is load's
    // doing.
    EXPECT_FALSE(QDir(dir_).exists());
    EXPECT_TRUE(P2PConfig::load().empty());
    EXPECT_TRUE(QDir(dir_).exists());
    EXPECT_FALSE(QFile::exists(path()));
    EXPECT_TRUE(warnings_->lines().isEmpty()) << warnings_->lines().join('\n').toStdString();
    // Ties path() to the real location; the other cases read and write the file directly through
    // it.
    EXPECT_EQ(path(), P2PConfig::filePath());
}

TEST_F(P2PConfigTest, RoundTripKeepsCodesAndFlagsAndNeverWritesACodeInClear)
{
    P2PPeerMap m;
    // The three entries differ on purpose: a disabled one, an enabled one and one with an empty
    // code, with ids whose order depends on case.
    m["CamB2"] = entry("CamB2", "Secret77", false);
    m["camA1"] = entry("camA1", "abc123");
    m["AAA"] = entry("AAA", "");
    ASSERT_TRUE(P2PConfig::save(m));

    const QByteArray bytes = readFile();
    EXPECT_FALSE(bytes.contains("Secret77"));
    EXPECT_FALSE(bytes.contains("abc123"));
    // The quotes are part of the search, so the key "verify_protected" does not match and just the
    // clear-text key would.
    EXPECT_FALSE(bytes.contains("\"verify\""));
    EXPECT_TRUE(bytes.startsWith("{\n    \"p2p_clients\": [\n")) << bytes.constData();
    const QJsonObject root = QJsonDocument::fromJson(bytes).object();
    EXPECT_EQ(2, root.value("schema").toInt());
    const QJsonArray arr = root.value("p2p_clients").toArray();
    ASSERT_EQ(3, arr.size());
    // QString order is case-sensitive: upper case before lower case.
    EXPECT_EQ("AAA", arr[0].toObject().value("id").toString());
    EXPECT_EQ("CamB2", arr[1].toObject().value("id").toString());
    EXPECT_EQ("camA1", arr[2].toObject().value("id").toString());
    // The default passed to toBool is the wrong answer, so a missing or non-boolean flag fails
    // here as well as a true one.
    EXPECT_FALSE(arr[1].toObject().value("enabled").toBool(true));
    for (const QJsonValue& v : arr) {
        const QString p = v.toObject().value("verify_protected").toString();
        // Standard Base64 without line breaks, of nonce, ciphertext and tag.
        EXPECT_FALSE(p.contains('\n'));
        EXPECT_FALSE(p.startsWith(PLAT_SECRET_PREFIX));
        // With AbortOnBase64DecodingErrors an illegal character gives an empty result, which fails
        // the size check. The entry with the empty code must pass too: even no code at all is
        // stored as a nonce and a tag.
        EXPECT_GE(QByteArray::fromBase64(p.toLatin1(), QByteArray::AbortOnBase64DecodingErrors).size(),
                  PLAT_SECRET_NONCE_LEN + PLAT_SECRET_TAG_LEN);
    }
    struct stat st {};
    ASSERT_EQ(0, stat(QFile::encodeName(path()).constData(), &st));
    EXPECT_EQ(0600, (int)(st.st_mode & 0777));

    // Without the cached key, load has to find the key on disk, as a newly started program would.
    plat_secret_forget_key();
    const P2PPeerMap back = P2PConfig::load();
    ASSERT_EQ(3u, back.size());
    EXPECT_EQ("Secret77", back.at("CamB2").verify);
    EXPECT_FALSE(back.at("CamB2").enabled);
    EXPECT_EQ("abc123", back.at("camA1").verify);
    EXPECT_TRUE(back.at("camA1").enabled);
    EXPECT_EQ("", back.at("AAA").verify);
    EXPECT_TRUE(back.at("AAA").enabled);
    for (const auto& kv : back) {
        EXPECT_EQ(kv.first, kv.second.id);
        EXPECT_FALSE(kv.second.peer);
    }
    EXPECT_TRUE(warnings_->lines().isEmpty()) << warnings_->lines().join('\n').toStdString();
}

TEST_F(P2PConfigTest, EmptyMapWritesAnEmptyArrayAndSchema2)
{
    ASSERT_TRUE(P2PConfig::save(P2PPeerMap()));
    const QJsonDocument doc = QJsonDocument::fromJson(readFile());
    ASSERT_TRUE(doc.isObject());
    // The whole object is compared, so an extra key in the file fails the case as well as a
    // missing one.
    QJsonObject want;
    want.insert("p2p_clients", QJsonArray());
    want.insert("schema", 2);
    EXPECT_EQ(want, doc.object());
}

// Layouts read without rewriting the file: each row is a file and what the map must hold.
struct LayoutRow
{
    const char* name;
    QByteArray json;           // %P stands for a protected "code1"
    QStringList ids;           // the map's keys in order
    QList<bool> enabled;
    QStringList codes;
};

TEST_F(P2PConfigTest, LayoutsLoadAsTheyShould)
{
    P2PPeerMap one;
    one["x"] = entry("x", "code1");
    // This save is made just to obtain a protected "code1" under this case's key; each row then
    // overwrites the file.
    ASSERT_TRUE(P2PConfig::save(one));
    const QByteArray prot = clients()[0].toObject().value("verify_protected").toString().toLatin1();

    // A flag that is missing or not a boolean counts as enabled. In the last row the second D has
    // no code and is disabled, and the expected result is an empty code: a later duplicate
    // replaces the earlier entry whole, it is not merged with it.
    const LayoutRow rows[] = {
        {"schema missing", R"({"p2p_clients":[{"id":"A","enabled":true,"verify_protected":"%P"}]})",
         {"A"}, {true}, {"code1"}},
        {"schema 7", R"({"schema":7,"p2p_clients":[{"id":"A","enabled":false,"verify_protected":"%P"}]})",
         {"A"}, {false}, {"code1"}},
        {"no enabled key", R"({"schema":2,"p2p_clients":[{"id":"A","verify_protected":"%P"}]})",
         {"A"}, {true}, {"code1"}},
        {"enabled not a boolean", R"({"p2p_clients":[{"id":"A","enabled":0,"verify_protected":"%P"}]})",
         {"A"}, {true}, {"code1"}},
        {"both keys: protected wins", R"({"p2p_clients":[{"id":"A","verify":"clear","verify_protected":"%P"}]})",
         {"A"}, {true}, {"code1"}},
        {"no code at all", R"({"p2p_clients":[{"id":"A"}]})", {"A"}, {true}, {""}},
        {"empty and missing id dropped",
         R"({"p2p_clients":[{"id":"","verify_protected":"%P"},{"verify_protected":"%P"},{"id":"B","verify_protected":"%P"}]})",
         {"B"}, {true}, {"code1"}},
        {"non-object elements", R"({"p2p_clients":[3,"x",{"id":"B","verify_protected":"%P"}]})",
         {"B"}, {true}, {"code1"}},
        {"p2p_clients not an array", R"({"p2p_clients":{"id":"A"}})", {}, {}, {}},
        {"later duplicate wins",
         R"({"p2p_clients":[{"id":"D","enabled":true,"verify_protected":"%P"},{"id":"D","enabled":false}]})",
         {"D"}, {false}, {""}},
    };
    for (const LayoutRow& r : rows) {
        SCOPED_TRACE(r.name);
        QByteArray json = r.json;
        // Works on a copy because the row is const; the copy is also what the file is compared
        // with after the load.
        json.replace("%P", prot);
        writeFile(json);
        warnings_->clear();
        const P2PPeerMap m = P2PConfig::load();
        QStringList ids;
        QList<bool> en;
        QStringList codes;
        for (const auto& kv : m) {
            ids << kv.first;
            en << kv.second.enabled;
            codes << kv.second.verify;
        }
        EXPECT_EQ(r.ids, ids);
        EXPECT_EQ(r.enabled, en);
        EXPECT_EQ(r.codes, codes);
        EXPECT_EQ(json, readFile()) << "a file in the current layout is not rewritten by load";
        EXPECT_TRUE(warnings_->lines().isEmpty()) << warnings_->lines().join('\n').toStdString();
    }
}

TEST_F(P2PConfigTest, DuplicateAndIdlessEntriesLeaveTheFileAtTheNextSave)
{
    writeFile(R"({"p2p_clients":[{"id":"D","verify":"first"},{"verify":"x"},{"id":"D","verify":"second"}]})");
    P2PPeerMap m = P2PConfig::load();
    ASSERT_EQ(1u, m.size());
    EXPECT_EQ("second", m.at("D").verify);
    // The case never calls save itself. The clear codes make load migrate the file, and that write
    // already drops the first D and the entry without an id.
    ASSERT_EQ(1, clients().size());
    EXPECT_EQ("D", clients()[0].toObject().value("id").toString());
}

TEST_F(P2PConfigTest, ClearCodesAreMigratedAtOnce)
{
    writeFile(R"({"schema":1,"p2p_clients":[{"id":"A","verify":"plainA","enabled":false},{"id":"B","verify":"plainB"}]})");
    const P2PPeerMap m = P2PConfig::load();
    ASSERT_EQ(2u, m.size());
    EXPECT_EQ("plainA", m.at("A").verify);
    EXPECT_FALSE(m.at("A").enabled);
    EXPECT_EQ("plainB", m.at("B").verify);

    // Nothing but load has run since the file was written, so the protected form found here comes
    // from the migration inside load.
    const QByteArray bytes = readFile();
    EXPECT_FALSE(bytes.contains("plainA"));
    EXPECT_FALSE(bytes.contains("plainB"));
    const QJsonArray arr = clients();
    ASSERT_EQ(2, arr.size());
    for (const QJsonValue& v : arr) {
        EXPECT_FALSE(v.toObject().contains("verify"));
        EXPECT_TRUE(v.toObject().contains("verify_protected"));
    }
    EXPECT_EQ(2, QJsonDocument::fromJson(bytes).object().value("schema").toInt());
    plat_secret_forget_key();
    const P2PPeerMap back = P2PConfig::load();
    EXPECT_EQ("plainA", back.at("A").verify);
    EXPECT_EQ("plainB", back.at("B").verify);
}

TEST_F(P2PConfigTest, BrokenFilesAreLeftAsTheyAre)
{
    // In turn: JSON cut off in the middle, valid JSON whose top level is an array instead of an
    // object, an empty file, and bytes that are not UTF-8. An existing empty file counts as
    // broken, unlike a missing one, which loads without a warning.
    const QByteArray rows[] = {"{\"p2p_clients\": [", "[{\"id\":\"A\",\"verify\":\"x\"}]", "", "\xff\xfe"};
    for (const QByteArray& bytes : rows) {
        SCOPED_TRACE(bytes.toStdString());
        writeFile(bytes);
        warnings_->clear();
        EXPECT_TRUE(P2PConfig::load().empty());
        EXPECT_EQ(bytes, readFile());
        EXPECT_EQ(QStringList{kBadJson}, warnings_->lines());
    }
}

// A code that cannot be read is disabled in memory but kept as found in the file, so a key
// that comes back (or the right user) finds it again.
TEST_F(P2PConfigTest, UnreadableCodesAreDisabledAndSurviveASaveUntouched)
{
    P2PPeerMap good;
    good["G"] = entry("G", "goodcode");
    ASSERT_TRUE(P2PConfig::save(good));
    const QString goodProt = clients()[0].toObject().value("verify_protected").toString();
    const QString foreign = foreignProtected("other1");
    QString tampered = goodProt;
    // Swaps one character for another from the Base64 alphabet, 'A' for 'B' or anything else for
    // 'A'. The text still decodes, so it is the decryption that has to reject it, unlike "!!!!",
    // which is not Base64.
    tampered[10] = tampered[10] == QChar('A') ? QChar('B') : QChar('A');

    const QString json = QString(R"({"p2p_clients":[
        {"id":"F","enabled":true,"verify_protected":"%1"},
        {"id":"G","enabled":true,"verify_protected":"%2"},
        {"id":"N","enabled":true,"verify_protected":"!!!!"},
        {"id":"T","enabled":true,"verify_protected":"%3"},
        {"id":"E","enabled":false,"verify_protected":""}]})").arg(foreign, goodProt, tampered);
    writeFile(json.toUtf8());
    P2PPeerMap m = P2PConfig::load();
    ASSERT_EQ(5u, m.size());
    EXPECT_EQ("goodcode", m.at("G").verify);
    EXPECT_TRUE(m.at("G").enabled);
    for (const char* id : {"F", "N", "T", "E"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(m.at(id).enabled);
        EXPECT_TRUE(m.at(id).verify.isEmpty());
    }
    // One warning for each of F, N, T and E; G must not add a fifth.
    EXPECT_EQ(4, warnings_->lines().count(kUndecryptable));

    // A save (e.g. after the operator changed another entry) writes them back as they were.
    m["H"] = entry("H", "newcode");
    ASSERT_TRUE(P2PConfig::save(m));
    const QJsonArray arr = clients();
    ASSERT_EQ(6, arr.size());
    // Looked up by id so that the checks do not depend on the order of the array.
    QMap<QString, QJsonObject> byId;
    for (const QJsonValue& v : arr)
        byId[v.toObject().value("id").toString()] = v.toObject();
    EXPECT_EQ(foreign, byId["F"].value("verify_protected").toString());
    // Memory says disabled, yet the file keeps the flag it had. Otherwise a code that becomes
    // readable again would come back switched off.
    EXPECT_TRUE(byId["F"].value("enabled").toBool());
    EXPECT_EQ("!!!!", byId["N"].value("verify_protected").toString());
    EXPECT_EQ(tampered, byId["T"].value("verify_protected").toString());
    // An empty protected text is no code to keep: it is written protected like any empty code.
    EXPECT_FALSE(byId["E"].value("enabled").toBool(true));

    // The operator enters a new code for F: that one replaces the kept text.
    m["F"] = entry("F", "fresh1");
    // The assignment above replaced the whole entry, including whatever load kept for the
    // unreadable code, so this save has just the new code to write.
    ASSERT_TRUE(P2PConfig::save(m));
    plat_secret_forget_key();
    const P2PPeerMap back = P2PConfig::load();
    EXPECT_EQ("fresh1", back.at("F").verify);
    EXPECT_TRUE(back.at("F").enabled);
    EXPECT_EQ("newcode", back.at("H").verify);
}

// The crashing save runs in a process of its own, this binary started again on this case alone
// with the data folder named in the environment: a child forked from this process (whose earlier
// cases leave threads running) could meet an allocator lock held by one of them.
TEST_F(P2PConfigTest, ACrashBetweenWriteAndCommitLeavesTheOldFile)
{
    const char* const kChildFolder = "MARLUNE_P2P_CRASH_FOLDER";
    // The same body serves parent and child: with the variable set, this process is the child, and
    // each path through this block ends in _exit.
    if (const char* folder = getenv(kChildFolder)) {
        // The child's own SetUp has pointed the variable at a new temporary folder, so it is
        // turned back to the parent's before the first load.
        qputenv("XDG_DATA_HOME", folder);
        // The list the parent saved: the same folder and key.
        if (P2PConfig::load().count("Old") != 1)
            _exit(3);
        // _exit runs no destructors or exit handlers, so nothing can tidy up after the
        // half-finished save, just as in a crash. Status 42 proves the hook was reached; the 0
        // below would mean that save returned without calling it.
        P2PConfig::setBeforeCommitHook([] { _exit(42); });
        P2PPeerMap next;
        next["New"] = entry("New", "newcode");
        P2PConfig::save(next);
        _exit(0);
    }
    P2PPeerMap old;
    old["Old"] = entry("Old", "oldcode");
    ASSERT_TRUE(P2PConfig::save(old));
    const QByteArray before = readFile();

    char self[4096];
    // readlink does not terminate the string, so one byte is held back for the zero written below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    // Must match the name of this case. After a rename the child would not run it and could not
    // exit with 42.
    const std::string filter = "--gtest_filter=P2PConfigTest.ACrashBetweenWriteAndCommitLeavesTheOldFile";
    char* const argv[] = {self, const_cast<char*>(filter.c_str()), nullptr};
    // argv and env hold bare pointers into filter and folder, so both strings have to live until
    // posix_spawn has returned.
    const std::string folder = std::string(kChildFolder) + "=" + tmp_.path().toStdString();
    std::vector<char*> env;
    for (char** e = environ; *e; e++)
        env.push_back(*e);
    env.push_back(const_cast<char*>(folder.c_str()));
    env.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(0, posix_spawn(&pid, self, nullptr, nullptr, argv, env.data()));
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(42, WEXITSTATUS(status)) << "the child did not reach the point between write and commit "
                                          "(3: it did not find the saved list)";
    EXPECT_EQ(before, readFile());
    // Loading again shows that whatever the interrupted save left in the folder does not disturb
    // the next start.
    const P2PPeerMap back = P2PConfig::load();
    ASSERT_EQ(1u, back.size());
    EXPECT_EQ("oldcode", back.at("Old").verify);
}

// Runs f with this thread's file access checked as an unprivileged user.
template <typename F>
void asNobody(F f)
{
    // The file system uid applies to the calling thread alone. Leaving 0 also takes away root's
    // right to bypass file permissions, and going back to 0 returns it. setfsuid reports no error,
    // so callers check for root beforehand, and f has to do its file work on this thread.
    setfsuid(65534);
    f();
    setfsuid(0);
}

TEST_F(P2PConfigTest, FailedSavesReportFalseAndLeaveTheOldFile)
{
    P2PPeerMap old;
    old["Old"] = entry("Old", "oldcode");
    ASSERT_TRUE(P2PConfig::save(old));
    const QByteArray before = readFile();
    P2PPeerMap next;
    next["New"] = entry("New", "newcode");

    // The folder cannot take the new file (the key is already held in memory).
    ASSERT_EQ(0u, geteuid()) << "the case needs a folder the test user cannot write";
    warnings_->clear();
    // Starts as true, so the false expected below can come from nowhere but save.
    bool ok = true;
    asNobody([&] { ok = P2PConfig::save(next); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(before, readFile());
    ASSERT_EQ(1, warnings_->lines().size());
    // Just the beginning is compared, since the system's reason follows the colon.
    EXPECT_TRUE(warnings_->lines()[0].startsWith("[P2PConfig] Cannot open configuration for writing: "))
        << warnings_->lines()[0].toStdString();

    // The key cannot be read: nothing is written at all.
    plat_secret_forget_key();
    const QByteArray key = QFile::encodeName(dir_ + "/" PLAT_SECRET_KEY_FILE);
    ASSERT_EQ(0, chmod(key.constData(), 0));
    warnings_->clear();
    asNobody([&] { ok = P2PConfig::save(next); });
    // The mode is put back before the results are checked, so the key file is readable again
    // whatever they show.
    ASSERT_EQ(0, chmod(key.constData(), 0600));
    EXPECT_FALSE(ok);
    EXPECT_EQ(before, readFile());
    EXPECT_EQ(QStringList{"[P2PConfig] Windows DPAPI could not protect a verification code; configuration was not changed."},
              warnings_->lines());
}

} // namespace
