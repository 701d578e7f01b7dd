/*
 * Startup helpers that apply the style sheet, choose the log and lock file paths, and show the
 * already-running notice. The sheet is read from beside the executable, while the log goes to the
 * user's data directory and the lock file to the temp directory. One function builds the notice
 * and another runs it, closing it on a timer if the environment asks for that.
 */
#include "AppStartup.h"

#include <stdio.h>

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
    // A sheet that can't be opened gives an empty string, so the application starts unstyled
    // instead of failing.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Latin-1: every byte is one character, so a sheet saved in any 8-bit encoding still loads.
    return QString::fromLatin1(file.readAll());
}

void loadStyleSheet(QApplication& app)
{
    app.setStyleSheet(readStyleSheet(QCoreApplication::applicationDirPath() + "/" + APP_STYLE_SHEET));
}

void initLogBaseName()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dir);
    logBaseName = QDir(dir).filePath(APP_LOG_NAME).toUtf8();
}

QString appLockFilePath()
{
    return QDir(QDir::tempPath()).absoluteFilePath(APP_LOCK_FILE);
}

// The box gets no parent, so whoever calls this owns it and must delete it.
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

void runAlreadyRunningBox(QMessageBox* box)
{
    bool ok = false;
    int ms = qEnvironmentVariableIntValue(APP_TEST_AUTOCLOSE_ENV, &ok);
    // An unset or non-numeric variable leaves ok false, and a negative value is ignored. With 0
    // the box closes as soon as exec() runs the event loop, so the timer must be armed before that
    // blocking call.
    if (ok && ms >= 0) {
        QTimer::singleShot(ms, box, [box] {
            fprintf(stderr, "already-running box shown: %d\n", box->isVisible() ? 1 : 0);
            fflush(stderr);
            box->done(0);
        });
    }
    box->exec();
}
