#pragma once
// The application settings dialog. It edits a copy of the values it is given; only "Save
// settings" checks the two folders, stores every value and accepts. Cancel and the frame's close
// button store nothing. Layout export and import are handed to the main window through
// saveLayout/loadLayout; it answers a failure through slotSaveLayoutResult/slotLoadLayoutResult.
#include <QString>

#include "DialogTitleBar.h"

namespace Ui {
class SystemSetting;
}

// One field per settings key of the same name; the defaults are the store's.
struct SystemSettingValues
{
    QString snapshotPath;
    QString recordPath;
    QString audioDevice;
    int saveDiscoveryDevice = 1;
    int enableLog = 1;
    int subscribeEvent = 0;
    int popupVideoWindow = 0;
    int media2 = 1;
    int rtpMulticast = 0;
    int rtpOverUdp = 0;
    int rtspOverHttp = 0;
    int metadataChannel = 0;
    int probeInterval = 30;         // seconds
    int renewInterval = 60;         // seconds
    int videoRenderMode = 0;        // 0 keep the aspect ratio, 1 fill the tile
    int logLevel = 2;               // index of the level item, see systemLogLevel()
    int rtspOverHttpPort = 80;
    int sysLang = 0;                // 0 the system's language, 1 English
    int recordSize = 0;             // KB per file; 0 the recorder's own limit
    int recordTime = 0;             // seconds per file; 0 no limit
    int HWDecoding = 0;             // 0 automatic, 1 and 2 a hardware device, -1 software
};

// The level items INFO, WARNING, ERROR and FATAL, by stored index, as the log's levels of the
// same names. An index outside the items gives the log's default level.
int systemLogLevel(int index);

class SystemSetting : public DialogTitleBar
{
    Q_OBJECT

public:
    SystemSetting(const SystemSettingValues& values, QWidget* parent = nullptr,
                  Qt::WindowFlags flags = Qt::WindowFlags());
    ~SystemSetting() override;

    const SystemSettingValues& values() const { return m_values; }

signals:
    void saveLayout(QString file);
    void loadLayout(QString file);

public slots:
    void slotConfirm();
    void slotOpenSnapshotPath();
    void slotOpenRecordPath();
    void slotBrowseSnapshotPath();
    void slotBrowseRecordPath();
    void slotSaveLayout();
    void slotLoadLayout();
    void slotSaveLayoutResult(int ret, QString err);
    void slotLoadLayoutResult(int ret, QString err);

private:
    void initItems();
    void setControls();
    void readControls();

    SystemSettingValues m_values;
    Ui::SystemSetting* ui;
};
