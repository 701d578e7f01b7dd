#pragma once
// The on-screen displays of a device over the Media service: lists them, deletes one, and
// opens the editor to add one or change the selected one.
#include <QString>

#include "DialogTitleBar.h"

namespace Ui {
class OSDSetting;
}

class QTableWidget;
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

// The list dialog both services share, on one form; a subclass names the service's calls and
// its editor, and calls start() from its constructor.
class OSDSettingBase : public DialogTitleBar
{
    Q_OBJECT

public:
    ~OSDSettingBase() override;

public slots:
    void slotAdd();
    void slotModify();
    void slotDelete();

protected:
    OSDSettingBase(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags);
    void start();

    // The device's OSDs into *list (the caller frees it); 0 leaves the device's error text.
    virtual int fetchOSDs(ONVIF_OSDConfiguration** list) = 0;
    virtual int deleteOSD(const QString& token) = 0;
    // Runs the service's editor on token (empty: a new OSD); the editor's result.
    virtual int editOSD(const QString& token) = 0;

    ONVIF_DEVICE_EX* m_device = nullptr;

private:
    void loadOSDs();

    Ui::OSDSetting* ui = nullptr;
};

class OSDSetting : public OSDSettingBase
{
    Q_OBJECT

public:
    OSDSetting(ONVIF_DEVICE_EX* device, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

protected:
    int fetchOSDs(ONVIF_OSDConfiguration** list) override;
    int deleteOSD(const QString& token) override;
    int editOSD(const QString& token) override;
};
