#include "AppStartup.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLockFile>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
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

    QProcess* start(const QString& home, const QString& autocloseMs = QString())
    {
        auto* p = new QProcess();
        QProcessEnvironment env = clientEnvironment(tmp_.path(), home);
        if (!autocloseMs.isEmpty())
            env.insert(APP_TEST_AUTOCLOSE_ENV, autocloseMs);
        else
            env.remove(APP_TEST_AUTOCLOSE_ENV);
        p->setProcessEnvironment(env);
        p->start(MARLUNE_CLIENT_BIN, QStringList());
        EXPECT_TRUE(p->waitForStarted(kWaitMs));
        processes_.emplace_back(p);
        return p;
    }

    QString lockPath() const { return tmp_.path() + "/" APP_LOCK_FILE; }

    // True once the lock file names pid.
    bool waitForLockOf(qint64 pid)
    {
        QDeadlineTimer deadline(kWaitMs);
        while (!deadline.hasExpired()) {
            qint64 owner = 0;
            QString host, app;
            QLockFile probe(lockPath());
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

TEST_F(SingleInstance, SecondStartIsRefusedAndRestartAfterExitWorks)
{
    const QString homeA = tmp_.path() + "/a", homeB = tmp_.path() + "/b";
    QProcess* first = start(homeA);
    ASSERT_TRUE(waitForLockOf(first->processId()));

    QProcess* second = start(homeB, "100");
    ASSERT_TRUE(second->waitForFinished(kWaitMs));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 1);
    EXPECT_TRUE(QString::fromLocal8Bit(second->readAllStandardError()).contains("already-running box shown: 1"));
    // Refused before any window or settings work: nothing of its own was written.
    EXPECT_FALSE(QFile::exists(homeB + "/config/Marlune/DOZ.conf"));
    EXPECT_FALSE(QFile::exists(homeB + "/data/Marlune/DOZ/marlunevms.log"));
    EXPECT_EQ(first->state(), QProcess::Running) << "the first instance is untouched";

    stop(first);
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_FALSE(QFile::exists(lockPath())) << "the lock file goes with the instance";
    EXPECT_TRUE(QFile::exists(homeA + "/data/Marlune/DOZ/marlunevms.log")) << "logging is on by default";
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
