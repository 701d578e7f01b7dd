#include "AppStartup.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "app_instance.h"
#include "client_test_support.h"

namespace {

const int kWaitMs = 30000;   // a bound for a stuck client, never reached when things work

// Runs the built client with a temporary folder, a settings store and a data folder of the
// test's own, so the lock file and everything the client writes stay inside tmp.
class SingleInstance : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testApplication();
        ASSERT_TRUE(tmp_.isValid());
        ASSERT_TRUE(QFile::exists(MARLUNE_CLIENT_BIN));
    }

    QProcess* start(const QString& home, const QString& autocloseMs = QString(), const QString& runtime = QString())
    {
        auto* p = new QProcess();
        QProcessEnvironment env = clientEnvironment(tmp_.path(), home);
        if (!runtime.isEmpty())
            env.insert("XDG_RUNTIME_DIR", runtime);
        if (!autocloseMs.isEmpty()) {
            env.insert(APP_TEST_AUTOCLOSE_ENV, autocloseMs);
            env.insert(APP_TEST_REPORT_ENV, reportPath());
        } else {
            env.remove(APP_TEST_AUTOCLOSE_ENV);
            env.remove(APP_TEST_REPORT_ENV);
        }
        p->setProcessEnvironment(env);
        p->start(MARLUNE_CLIENT_BIN, QStringList());
        EXPECT_TRUE(p->waitForStarted(kWaitMs));
        processes_.emplace_back(p);
        return p;
    }

    QString lockPath() const { return tmp_.path() + "/" APP_LOCK_FILE; }
    QString reportPath() const { return tmp_.path() + "/box-report.txt"; }
    QByteArray report() const
    {
        QFile f(reportPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // True once the lock file (in dir, or the temporary folder) names pid.
    bool waitForLockOf(qint64 pid, const QString& dir = QString())
    {
        QDeadlineTimer deadline(kWaitMs);
        while (!deadline.hasExpired()) {
            qint64 owner = 0;
            QString host, app;
            QLockFile probe(dir.isEmpty() ? lockPath() : dir + "/" APP_LOCK_FILE);
            if (probe.getLockInfo(&owner, &host, &app) && owner == pid)
                return true;
            QThread::msleep(10);
        }
        return false;
    }

    static void stop(QProcess* p)
    {
        kill((pid_t)p->processId(), SIGTERM);
        EXPECT_TRUE(p->waitForFinished(kWaitMs));
    }

    void TearDown() override
    {
        for (auto& p : processes_) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(kWaitMs);
            }
        }
    }

    QTemporaryDir tmp_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

static mode_t modeOf(const QString& path);

TEST_F(SingleInstance, SecondStartIsRefusedAndRestartAfterExitWorks)
{
    const QString homeA = tmp_.path() + "/a", homeB = tmp_.path() + "/b";
    // The usual umask: the log's rights must not depend on it.
    const mode_t was = umask(022);
    QProcess* first = start(homeA);
    umask(was);
    ASSERT_TRUE(waitForLockOf(first->processId()));

    QProcess* second = start(homeB, "100");
    ASSERT_TRUE(second->waitForFinished(kWaitMs));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 1);
    EXPECT_TRUE(report().contains("already-running box shown: 1")) << report().constData();
    // Refused before any window or settings work: nothing of its own was written.
    EXPECT_FALSE(QFile::exists(homeB + "/config/Marlune/DOZ.conf"));
    EXPECT_FALSE(QFile::exists(homeB + "/data/Marlune/DOZ/marlunevms.log"));
    EXPECT_EQ(first->state(), QProcess::Running) << "the first instance is untouched";

    stop(first);
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_FALSE(QFile::exists(lockPath())) << "the lock file goes with the instance";
    EXPECT_TRUE(QFile::exists(homeA + "/data/Marlune/DOZ/marlunevms.log")) << "logging is on by default";
    // On a fresh home the log and the folders made for it are the user's alone.
    EXPECT_EQ(modeOf(homeA + "/data/Marlune/DOZ/marlunevms.log"), 0600u);
    EXPECT_EQ(modeOf(homeA + "/data/Marlune/DOZ"), 0700u);
    EXPECT_EQ(modeOf(homeA + "/data/Marlune"), 0700u);
    // Stopped by a signal, it still wrote the grid as a close does.
    QFile conf(homeA + "/config/Marlune/DOZ.conf");
    ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(conf.readAll().contains("layout_Rows=2"));

    QProcess* again = start(homeA);
    ASSERT_TRUE(waitForLockOf(again->processId()));
    stop(again);
    EXPECT_EQ(again->exitCode(), 0);
    EXPECT_FALSE(QFile::exists(lockPath()));
}

// A second instance told to stop (logout, service stop) while its box is up ends as the main
// window does, instead of waiting for somebody to close the box.
TEST_F(SingleInstance, SecondInstanceEndsOnSigtermWhileItsBoxShows)
{
    QProcess* first = start(tmp_.path() + "/a");
    ASSERT_TRUE(waitForLockOf(first->processId()));
    QProcess* second = start(tmp_.path() + "/b", "-1");   // no self-closing: only the report
    ASSERT_TRUE(QTest::qWaitFor([&] { return report().contains("already-running box shown: 1"); }, kWaitMs))
        << report().constData();
    QElapsedTimer sinceTerm;
    sinceTerm.start();
    ASSERT_EQ(kill((pid_t)second->processId(), SIGTERM), 0);
    ASSERT_TRUE(second->waitForFinished(kWaitMs)) << "the box outlived SIGTERM";
    RecordProperty("exit_after_sigterm_ms", (int)sinceTerm.elapsed());
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 1);
    EXPECT_EQ(first->state(), QProcess::Running) << "the first instance is untouched";
    stop(first);
    EXPECT_EQ(first->exitCode(), 0);
}

const uid_t kOtherUid = 4242;   // some other user of the machine

static mode_t modeOf(const QString& path)
{
    struct stat st;
    if (lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

static bool makeDir(const QString& path, mode_t mode, uid_t owner)
{
    QByteArray p = QFile::encodeName(path);
    return mkdir(p.constData(), mode) == 0 && chmod(p.constData(), mode) == 0 && chown(p.constData(), owner, (gid_t)-1) == 0;
}

// The lock lives in a folder only this user can write, whatever the environment offers.
TEST_F(SingleInstance, LockFolderIsTheUsersOwn)
{
    ASSERT_EQ(geteuid(), 0u) << "the rows hand folders to another user";
    const QString t = tmp_.path();
    const QString own = QString("/marlune-%1").arg((qulonglong)geteuid());
    struct Row
    {
        const char* name;
        QString runtime;        // XDG_RUNTIME_DIR; "-" unset
        QString tmp;            // TMPDIR
        QString want;           // folder of the lock
    };
    ASSERT_TRUE(makeDir(t + "/run", 0700, geteuid()));
    ASSERT_TRUE(makeDir(t + "/runwide", 0755, geteuid()));
    ASSERT_TRUE(makeDir(t + "/runother", 0700, kOtherUid));
    ASSERT_TRUE(makeDir(t + "/runshared", 01777, geteuid()));
    ASSERT_TRUE(QFile::link(t + "/run", t + "/runlink"));
    ASSERT_TRUE(makeDir(t + "/tmpa", 01777, geteuid()));
    ASSERT_TRUE(makeDir(t + "/tmpb", 01777, geteuid()));
    ASSERT_TRUE(makeDir(t + "/tmpb" + own, 0700, kOtherUid)) << "another user took our name first";
    qputenv("XDG_DATA_HOME", QFile::encodeName(t + "/data"));
    const Row rows[] = {
        {"private runtime folder", t + "/run", t + "/tmpa", t + "/run"},
        {"runtime folder others may only read", t + "/runwide", t + "/tmpa", t + "/runwide"},
        {"no runtime folder: a private folder in the temporary one", "-", t + "/tmpa", t + "/tmpa" + own},
        {"empty runtime variable", "", t + "/tmpa", t + "/tmpa" + own},
        {"relative runtime folder", "run", t + "/tmpa", t + "/tmpa" + own},
        {"missing runtime folder", t + "/nothere", t + "/tmpa", t + "/tmpa" + own},
        {"runtime folder of another user", t + "/runother", t + "/tmpa", t + "/tmpa" + own},
        {"runtime folder shared with everyone", t + "/runshared", t + "/tmpa", t + "/tmpa" + own},
        {"runtime folder behind a symlink", t + "/runlink", t + "/tmpa", t + "/tmpa" + own},
        {"our name taken in the temporary folder", "-", t + "/tmpb",
         QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + own},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.runtime == "-")
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(r.runtime));
        qputenv("TMPDIR", QFile::encodeName(r.tmp));
        QString dir = appLockDir();
        EXPECT_EQ(dir, r.want);
        EXPECT_EQ(modeOf(dir) & 022, 0u);
        EXPECT_EQ(appLockFilePath(), r.want + "/" APP_LOCK_FILE);
    }
    EXPECT_EQ(modeOf(t + "/tmpa" + own), 0700u);
    EXPECT_EQ(modeOf(t + "/runshared"), 0777u) << "rights are never changed";
    qunsetenv("XDG_RUNTIME_DIR");
    qunsetenv("TMPDIR");
}

// The data folder holds the log: made 0700 with every folder made for it, and narrowed when an
// older start left it wider; a folder above it that was there already keeps its rights.
TEST_F(SingleInstance, DataFolderIsPrivate)
{
    const QString t = tmp_.path();
    const mode_t was = umask(022);
    const struct
    {
        const char* name;
        const char* home;
        bool premade;           // the data folder exists already, 0755
    } rows[] = {
        {"fresh home", "/fresh", false},
        {"data folder left wide", "/wide", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const QString home = t + r.home;
        ASSERT_TRUE(makeDir(home, 0755, geteuid()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home));
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        ASSERT_TRUE(dir.startsWith(home + "/")) << dir.toStdString();
        if (r.premade) {
            ASSERT_TRUE(QDir().mkpath(dir) && chmod(QFile::encodeName(dir).constData(), 0755) == 0);
        }
        initLogBaseName();
        EXPECT_EQ(QString::fromUtf8(logBaseName), dir + "/" APP_LOG_NAME);
        EXPECT_EQ(modeOf(dir), 0700u);
        EXPECT_EQ(modeOf(home), 0755u) << "not made here: left as it was";
    }
    umask(was);
    qunsetenv("XDG_DATA_HOME");
}

// Another user running the client (or squatting its lock name in the shared temporary folder)
// does not keep this user's client from starting.
TEST_F(SingleInstance, SecondUsersLockDoesNotBlock)
{
    QLockFile other(lockPath());
    ASSERT_TRUE(other.tryLock(0));
    ASSERT_EQ(chown(QFile::encodeName(lockPath()).constData(), kOtherUid, (gid_t)-1), 0);
    const QString run = tmp_.path() + "/run";
    ASSERT_TRUE(makeDir(run, 0700, geteuid()));

    QProcess* mine = start(tmp_.path() + "/a", QString(), run);
    ASSERT_TRUE(waitForLockOf(mine->processId(), run));
    EXPECT_EQ(mine->state(), QProcess::Running);
    stop(mine);
    EXPECT_EQ(mine->exitCode(), 0);
    EXPECT_FALSE(QFile::exists(run + "/" APP_LOCK_FILE));
    EXPECT_TRUE(QFile::exists(lockPath())) << "the other user's lock is not touched";
}

TEST_F(SingleInstance, AlreadyRunningBox)
{
    std::unique_ptr<QMessageBox> box(createAlreadyRunningBox());
    EXPECT_EQ(box->parent(), nullptr);
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    EXPECT_EQ(box->textFormat(), Qt::RichText);
    EXPECT_TRUE(box->windowTitle().isEmpty());
    EXPECT_TRUE(box->text().startsWith("<b>Information:</b><br>The Marlune Client application is already running."));
    EXPECT_GE(box->minimumWidth(), APP_BOX_MIN_WIDTH);
    box->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
    EXPECT_TRUE(saveShot(box.get(), "already_running.png"));
}

TEST_F(SingleInstance, StyleSheetIsReadAsLatin1)
{
    struct Row
    {
        const char* name;
        QByteArray bytes;       // empty with exists false: no file
        bool exists;
        QString want;
    };
    const Row rows[] = {
        {"plain sheet", "QLabel { color: red; }", true, "QLabel { color: red; }"},
        {"bytes above 127 are Latin-1 characters", "/* caf\xe9 \xc3\xa9 */", true,
         QString("/* caf") + QChar(0xE9) + ' ' + QChar(0xC3) + QChar(0xA9) + " */"},
        {"missing file reads empty", "", false, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QString path = tmp_.path() + "/sheet.css";
        QFile::remove(path);
        if (r.exists) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(r.bytes);
        }
        EXPECT_EQ(readStyleSheet(path), r.want);
    }
}

} // namespace
