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

class OSDSetting : public DialogTitleBar
{
    Q_OBJECT

public:
    OSDSetting(ONVIF_DEVICE_EX* device, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~OSDSetting() override;

public slots:
    void slotAdd();
    void slotModify();
    void slotDelete();

private:
    void initConnections();
    void initDialog();
    void initTable();
    void loadOSDs();
    void addOSDRow(const ONVIF_OSDConfiguration* osd);

    Ui::OSDSetting* ui = nullptr;
    ONVIF_DEVICE_EX* m_device = nullptr;
};
