/*
 * Maps rule type numbers to translated names, builds time-stamped file names and sends file
 * dialogs through two replaceable function pointers. The pointers are shared by the whole process
 * and start out null, which selects Qt's own dialogs.
 */
#include "AppUtils.h"

#include <QFileDialog>

#include <QDate>
#include <QObject>
#include <QTime>

// Translated in the generic context so that every dialog showing them shares one translation.
QString getEventTypeNames(int type)
{
    // A number without a case gives a null QString, so isEmpty() tells an unknown type from a
    // known one.
    switch (type) {
    case 0: return QObject::tr("All events");
    case 1: return QObject::tr("Motion detect");
    default: return QString();
    }
}

QString getActionTypeNames(int type)
{
    switch (type) {
    case 0: return QObject::tr("Goto preset");
    case 1: return QObject::tr("Call external program");
    default: return QString();
    }
}

QString getTimestampFileName(const QString& base, const QString& suffix)
{
    return getTimestampFileName(base, suffix, QDateTime::currentDateTime());
}

// With base "cam", suffix ".jpg" and 5 March 2024, 14:07:09.042 local time, the result is
// "cam_20240305_140709042.jpg"; the suffix has to bring its own dot.
QString getTimestampFileName(const QString& base, const QString& suffix, const QDateTime& now)
{
    // One reading of the clock for every field, so a second boundary cannot tear the name.
    QDateTime local = now.toLocalTime();
    QDate d = local.date();
    QTime t = local.time();
    QString stamp = QString::asprintf("%04d%02d%02d_%02d%02d%02d%03d", d.year(), d.month(),
                                      d.day(), t.hour(), t.minute(), t.second(), t.msec());
    return base + "_" + stamp + suffix;
}

static AppFileDialogFn s_openFn = nullptr;
static AppFileDialogFn s_saveFn = nullptr;

QString appGetOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    if (s_openFn)
        return s_openFn(parent, caption, dir, filter);
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString appGetSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    if (s_saveFn)
        return s_saveFn(parent, caption, dir, filter);
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

// Both pointers are replaced together: passing null for one puts the real dialog back for it, even
// if the other stays overridden.
void appSetFileDialogs(AppFileDialogFn open, AppFileDialogFn save)
{
    s_openFn = open;
    s_saveFn = save;
}
