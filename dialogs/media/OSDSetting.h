#pragma once
// The on-screen displays of a device over the Media service: lists them, deletes one, and
// opens the editor to add one or change the selected one. The device is asked through device
// jobs: a slow or silent camera leaves the window free and the dialog can be closed at once.
#include <QByteArray>
#include <QString>

#include "DialogTitleBar.h"

namespace Ui {
class OSDSetting;
}

class DeviceJobRunner;
class QTableWidget;
struct ONVIF_DEVICE;
struct ONVIF_DEVICE_EX;
struct ONVIF_OSDConfiguration;

#define OSD_COL_TYPE 0
#define OSD_COL_POSITION 1
#define OSD_COL_CONTENT 2
#define OSD_COL_TOKEN 3                 // hidden
#define OSD_COLUMNS 4

// What the list shows of one OSD: the text, date and time formats or image path.
QString osdContentText(const ONVIF_OSDConfiguration* osd);
// The four header texts, then the hidden token column; the texts come translated.
void osdInitTable(QTableWidget* table, const QStringList& headers);
// Appends one row of osd.
void osdAppendRow(QTableWidget* table, const ONVIF_OSDConfiguration* osd);
// The token of the current row, a null string without one.
QString osdCurrentToken(const QTableWidget* table);
// The window title "<title> - <host>".
QString osdDialogTitle(const QString& title, const ONVIF_DEVICE_EX* device);

// The service's calls of the list; they run on a job's worker, on its copy of the device.
struct OsdListCalls
{
    // The device's OSDs into *list (the caller frees it); 0 leaves the copy's error.
    int (*fetch)(ONVIF_DEVICE* dev, ONVIF_OSDConfiguration** list);
    int (*remove)(ONVIF_DEVICE* dev, const QByteArray& token);
};

// The list dialog both services share, on one form; a subclass names the service's calls and
// its editor, and calls start() from its constructor.
class OSDSettingBase : public DialogTitleBar
{
    Q_OBJECT

public:
    ~OSDSettingBase() override;

    // A read or a delete is out.
    bool isBusy() const;

public slots:
    void slotAdd();
    void slotModify();
    void slotDelete();

protected:
    OSDSettingBase(ONVIF_DEVICE_EX* device, const OsdListCalls& calls, QWidget* parent, Qt::WindowFlags flags);
    void start();

    // Runs the service's editor on token (empty: a new OSD); the editor's result.
    virtual int editOSD(const QString& token) = 0;

    ONVIF_DEVICE_EX* m_device = nullptr;

private:
    void loadOSDs();

    Ui::OSDSetting* ui = nullptr;
    OsdListCalls m_calls;
    DeviceJobRunner* m_jobs = nullptr;
    bool m_listed = false;              // a list has come once
};

class OSDSetting : public OSDSettingBase
{
    Q_OBJECT

public:
    OSDSetting(ONVIF_DEVICE_EX* device, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

protected:
    int editOSD(const QString& token) override;
};
