#include "AppStartup.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTimer>

QByteArray logBaseName;

QString readStyleSheet(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Latin-1: every byte is one character, so a sheet saved in any 8-bit encoding still loads.
    return QString::fromLatin1(file.readAll());
}

void loadStyleSheet(QApplication& app)
{
    app.setStyleSheet(readStyleSheet(QCoreApplication::applicationDirPath() + "/" + APP_STYLE_SHEET));
}

// The data folder holds the log and the P2P sites: only its owner may look inside. Folders
// made here are made 0700; the application's own folder is narrowed when an older start left
// it wider. Folders above it that already exist are not ours to change.
static void makePrivatePath(const QString& dir)
{
    const QByteArray p = QFile::encodeName(QDir::cleanPath(dir));
    for (int i = 1; i <= p.size(); i++) {
        if (i < p.size() && p[i] != '/')
            continue;
        const QByteArray part = p.left(i);
        if (mkdir(part.constData(), APP_PRIVATE_DIR_MODE) != 0 && errno != EEXIST)
            return;
    }
    struct stat st;
    if (lstat(p.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
        (st.st_mode & 0777) != APP_PRIVATE_DIR_MODE)
        chmod(p.constData(), APP_PRIVATE_DIR_MODE);
}

void initLogBaseName()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    makePrivatePath(dir);
    logBaseName = QDir(dir).filePath(APP_LOG_NAME).toUtf8();
}

// A folder only this user can write: it exists, is no symlink, belongs to the user and nobody
// else may create files in it. Rights are never changed here: the folder may be /tmp itself.
static bool isPrivateDir(const QString& path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    QByteArray p = QFile::encodeName(path);
    struct stat st;
    if (lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    return (st.st_mode & 022) == 0;
}

static QString privateDirIn(const QString& parent)
{
    if (parent.isEmpty())
        return QString();
    QString dir = QDir(parent).absoluteFilePath(QString("marlune-%1").arg((qulonglong)geteuid()));
    QByteArray p = QFile::encodeName(dir);
    if (mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    return isPrivateDir(dir) ? dir : QString();
}

QString appLockDir()
{
    // The shared temporary folder would let another user hold the lock and block us.
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (isPrivateDir(runtime))
        return QDir(runtime).absolutePath();
    QString dir = privateDirIn(QDir::tempPath());
    if (dir.isEmpty()) {
        // Someone else took our name in the temporary folder; the data folder is ours alone.
        QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        QDir().mkpath(data);
        dir = privateDirIn(data);
    }
    return dir;
}

QString appLockFilePath()
{
    QString dir = appLockDir();
    if (dir.isEmpty())
        return QString();
    return QDir(dir).absoluteFilePath(APP_LOCK_FILE);
}

QMessageBox* createAlreadyRunningBox()
{
    auto* box = new QMessageBox();
    box->setIcon(QMessageBox::Information);
    box->setTextFormat(Qt::RichText);
    box->setText(QCoreApplication::translate(
        "main", "<b>Information:</b><br>The Marlune Client application is already running.<br><br>"
                "Please close the existing instance before starting a new one."));
    box->setMinimumWidth(APP_BOX_MIN_WIDTH);
    return box;
}

// The test hook's report: whether the box is on screen now.
static void reportBox(const QMessageBox* box)
{
    QFile report(qEnvironmentVariable(APP_TEST_REPORT_ENV));
    if (!report.fileName().isEmpty() && report.open(QIODevice::WriteOnly | QIODevice::Truncate))
        report.write(box->isVisible() ? "already-running box shown: 1\n" : "already-running box shown: 0\n");
}

void runAlreadyRunningBox(QMessageBox* box)
{
    // Shown in the application's own loop, not in a loop of its own (exec()): a stop request
    // (SIGTERM through QCoreApplication::quit) ends only the loop QCoreApplication::exec runs.
    QObject::connect(box, &QDialog::finished, QCoreApplication::instance(), &QCoreApplication::quit);
    box->show();
    // Once the loop runs: from then on a stop request reaches it.
    QTimer::singleShot(0, box, [box] { reportBox(box); });
    bool ok = false;
    int ms = qEnvironmentVariableIntValue(APP_TEST_AUTOCLOSE_ENV, &ok);
    if (ok && ms >= 0) {
        QTimer::singleShot(ms, box, [box] {
            reportBox(box);
            box->done(0);
        });
    }
    QCoreApplication::exec();
}
