/*
 * Fills a settings dialog from a SystemSettingValues copy, lets the operator edit it, and writes
 * it to the settings store on confirmation. Data goes from m_values to the widgets through
 * setControls, and back through readControls when Confirm is pressed; nothing is stored before
 * both folders are accepted. Several combo boxes are stored by row number, so the order in which
 * initItems adds rows is part of the saved format. Layout files take another path: the dialog
 * picks a file name and emits a signal, and the outcome comes back through a result slot.
 */
#include "SystemSetting.h"
#include "ui_SystemSetting.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QTime>
#include <QUrl>

#include "AudioDeviceList.h"
#include "PlainText.h"
#include "SettingsStore.h"
#include "sys_log.h"

// Turns the stored log level, a row of cmbLogLevel, into the logger's own constant: 1 gives
// LOG_LV_WARN, while -1 or 4 gives LOG_DEFAULT_LEVEL. The table must keep the order of the rows
// added in initItems.
int systemLogLevel(int index)
{
    static const int kLevels[] = {LOG_LV_INFO, LOG_LV_WARN, LOG_LV_ERROR, LOG_LV_FATAL};
    if (index < 0 || index >= (int)(sizeof(kLevels) / sizeof(kLevels[0])))
        return LOG_DEFAULT_LEVEL;
    return kLevels[index];
}

// An absolute path gives file:///path; the text is never read as a URL of its own.
static void openFolder(QWidget* parent, const QString& path, const QString& title, const QString& text)
{
    // makeMediaFolder refuses an empty path as well; leaving here first means an empty field
    // brings up no warning.
    if (path.isEmpty())
        return;
    if (!makeMediaFolder(path)) {
        appWarning(parent, title, text);
        return;
    }
    // The path is made absolute first because fromLocalFile keeps a relative one relative, which
    // gives the desktop no definite place to open.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

SystemSetting::SystemSetting(const SystemSettingValues& values, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_values(values), ui(new Ui::SystemSetting)
{
    ui->setupUi(this);
    // The rows must exist before setControls selects among them: a row cannot be selected in an
    // empty combo box.
    initItems();
    setControls();

    connect(ui->btnCancel, &QPushButton::clicked, this, &SystemSetting::close);
    connect(ui->btnConfirm, &QPushButton::clicked, this, &SystemSetting::slotConfirm);
    connect(ui->btnOpenSnapshotPath, &QPushButton::clicked, this, &SystemSetting::slotOpenSnapshotPath);
    connect(ui->btnOpenRecordPath, &QPushButton::clicked, this, &SystemSetting::slotOpenRecordPath);
    connect(ui->btnBrowseSnapshotPath, &QPushButton::clicked, this, &SystemSetting::slotBrowseSnapshotPath);
    connect(ui->btnBrowseRecordPath, &QPushButton::clicked, this, &SystemSetting::slotBrowseRecordPath);
    connect(ui->btnSaveLayout, &QPushButton::clicked, this, &SystemSetting::slotSaveLayout);
    connect(ui->btnLoadLayout, &QPushButton::clicked, this, &SystemSetting::slotLoadLayout);
    connect(ui->chkRtspOverHttp, &QCheckBox::toggled, ui->spinHttpPort, &QWidget::setEnabled);
    connect(ui->chkEnableLog, &QCheckBox::toggled, ui->cmbLogLevel, &QWidget::setEnabled);

    // setControls ran before the connections were made, and toggled fires just on a change, so the
    // initial enabled state is set by hand.
    ui->spinHttpPort->setEnabled(ui->chkRtspOverHttp->isChecked());
    ui->cmbLogLevel->setEnabled(ui->chkEnableLog->isChecked());
}

SystemSetting::~SystemSetting()
{
    // Frees just the struct of pointers; the widgets are children of the dialog and go with it.
    delete ui;
}

void SystemSetting::initItems()
{
    // The row number is what gets stored, so a new level must be added here and in systemLogLevel
    // at the same position.
    ui->cmbLogLevel->addItem(tr("INFO"));
    ui->cmbLogLevel->addItem(tr("WARNING"));
    ui->cmbLogLevel->addItem(tr("ERROR"));
    ui->cmbLogLevel->addItem(tr("FATAL"));

    ui->cmbLanguage->addItem(tr("System"));
    ui->cmbLanguage->addItem(tr("English"));

    ui->cmbVideoRenderMode->addItem(tr("Keep the original aspect ratio"));
    ui->cmbVideoRenderMode->addItem(tr("Fill the whole window"));

    // 1 and 2 both ask the decoder for the platform's hardware device.
    ui->cmbHWDecoding->addItem(tr("Automatic"), 0);
    // The attached number is stored here, not the row, so these rows can be reordered without
    // changing saved settings.
    ui->cmbHWDecoding->addItem(tr("Direct3D11 Video Acceleration"), 1);
    ui->cmbHWDecoding->addItem(tr("DirectX Video Acceleration (DXVA) 2.0"), 2);
    ui->cmbHWDecoding->addItem(tr("Disable"), -1);

    // Row 0 has to stay the default entry: setControls falls back to it when the stored device
    // name is not in the list.
    ui->cmbAudioDevice->addItem(tr("Default device"));
    ui->cmbAudioDevice->addItems(audioCaptureDeviceNames());
}

void SystemSetting::setControls()
{
    ui->chkSaveDiscoveryDevices->setChecked(m_values.saveDiscoveryDevice != 0);
    ui->chkEnableLog->setChecked(m_values.enableLog != 0);
    ui->chkSubscribeEvent->setChecked(m_values.subscribeEvent != 0);
    ui->chkPopupVideoWindow->setChecked(m_values.popupVideoWindow != 0);
    ui->chkMedia2->setChecked(m_values.media2 != 0);
    ui->chkRtpMulticast->setChecked(m_values.rtpMulticast != 0);
    ui->chkRtpOverUdp->setChecked(m_values.rtpOverUdp != 0);
    ui->chkRtspOverHttp->setChecked(m_values.rtspOverHttp != 0);
    ui->chkMetadataChannel->setChecked(m_values.metadataChannel != 0);

    ui->editSnapshotPath->setText(m_values.snapshotPath);
    ui->editRecordPath->setText(m_values.recordPath);

    // Spin boxes show a value outside their range as the nearest bound.
    ui->spinProbeInterval->setValue(m_values.probeInterval);
    ui->spinRenewInterval->setValue(m_values.renewInterval);
    ui->spinHttpPort->setValue(m_values.rtspOverHttpPort);
    ui->spinRecordSize->setValue(m_values.recordSize);

    ui->cmbVideoRenderMode->setCurrentIndex(m_values.videoRenderMode);
    ui->cmbLogLevel->setCurrentIndex(m_values.logLevel);
    ui->cmbLanguage->setCurrentIndex(m_values.sysLang);

    // A day wraps: 90000 s shows as 01:00:00.
    ui->timeRecordTime->setTime(QTime(0, 0).addSecs(m_values.recordTime));

    // Looks the value up by its attached number: -1 finds row 3, Disable. An unknown value such as
    // 5 finds nothing and shows Automatic, which a confirmation then stores as 0.
    int hw = ui->cmbHWDecoding->findData(m_values.HWDecoding);
    ui->cmbHWDecoding->setCurrentIndex(hw >= 0 ? hw : 0);

    // A stored device that is no longer present shows as the default entry, and confirming then
    // replaces its name in the store.
    int audio = ui->cmbAudioDevice->findText(m_values.audioDevice, Qt::MatchExactly | Qt::MatchCaseSensitive);
    ui->cmbAudioDevice->setCurrentIndex(audio >= 0 ? audio : 0);
}

// The inverse of setControls: a setting added to one needs its line in the other, or edits to it
// are lost.
void SystemSetting::readControls()
{
    m_values.snapshotPath = ui->editSnapshotPath->text();
    m_values.recordPath = ui->editRecordPath->text();
    m_values.audioDevice = ui->cmbAudioDevice->currentText();

    m_values.saveDiscoveryDevice = ui->chkSaveDiscoveryDevices->isChecked() ? 1 : 0;
    m_values.enableLog = ui->chkEnableLog->isChecked() ? 1 : 0;
    m_values.subscribeEvent = ui->chkSubscribeEvent->isChecked() ? 1 : 0;
    m_values.popupVideoWindow = ui->chkPopupVideoWindow->isChecked() ? 1 : 0;
    m_values.media2 = ui->chkMedia2->isChecked() ? 1 : 0;
    m_values.rtpMulticast = ui->chkRtpMulticast->isChecked() ? 1 : 0;
    m_values.rtpOverUdp = ui->chkRtpOverUdp->isChecked() ? 1 : 0;
    m_values.rtspOverHttp = ui->chkRtspOverHttp->isChecked() ? 1 : 0;
    m_values.metadataChannel = ui->chkMetadataChannel->isChecked() ? 1 : 0;

    m_values.probeInterval = ui->spinProbeInterval->value();
    m_values.renewInterval = ui->spinRenewInterval->value();
    m_values.rtspOverHttpPort = ui->spinHttpPort->value();
    m_values.recordSize = ui->spinRecordSize->value();

    m_values.videoRenderMode = ui->cmbVideoRenderMode->currentIndex();
    m_values.logLevel = ui->cmbLogLevel->currentIndex();
    m_values.sysLang = ui->cmbLanguage->currentIndex();

    // Seconds since midnight, so 01:30:00 gives 5400 and the largest result is 86399.
    m_values.recordTime = QTime(0, 0).secsTo(ui->timeRecordTime->time());
    m_values.HWDecoding = ui->cmbHWDecoding->currentData().toInt();
}

void SystemSetting::slotConfirm()
{
    // Must come first, since the folder checks and the setters below work on m_values and not on
    // the widgets.
    readControls();

    // The default folders are made when first used; confirming them is a use.
    if (!makeMediaFolder(m_values.snapshotPath)) {
        // An empty field ends here too. The dialog stays open with nothing stored, and the focus
        // moves to the field to correct.
        appWarning(this, tr("Invalid snapshot folder"), tr("Select an existing folder for snapshots."));
        ui->editSnapshotPath->setFocus();
        return;
    }
    if (!makeMediaFolder(m_values.recordPath)) {
        appWarning(this, tr("Invalid recording folder"),
                   tr("Select an existing folder for video recordings."));
        ui->editRecordPath->setFocus();
        return;
    }

    // Each setter opens and syncs the store by itself, so the group is not written as one unit;
    // that is why both folders are checked before the first call.
    setSnapshotPath(m_values.snapshotPath);
    setRecordPath(m_values.recordPath);
    setAudioDevice(m_values.audioDevice);
    setEnableLog(m_values.enableLog);
    setLogLevel(m_values.logLevel);
    setSaveDiscoveryDevice(m_values.saveDiscoveryDevice);
    setSubscribeEvent(m_values.subscribeEvent);
    setProbeInterval(m_values.probeInterval);
    setRenewInterval(m_values.renewInterval);
    setPopupVideoWindow(m_values.popupVideoWindow);
    setMedia2(m_values.media2);
    setRtpMulticast(m_values.rtpMulticast);
    setRtpOverUdp(m_values.rtpOverUdp);
    setRtspOverHttp(m_values.rtspOverHttp);
    setRtspOverHttpPort(m_values.rtspOverHttpPort);
    setVideoRenderMode(m_values.videoRenderMode);
    setSysLang(m_values.sysLang);
    setRecordTime(m_values.recordTime);
    setRecordSize(m_values.recordSize);
    setHWDecoding(m_values.HWDecoding);
    setMetadataChannel(m_values.metadataChannel);

    // Comes after the setters, so code that reacts to the accepted dialog reads the new values.
    accept();
}

void SystemSetting::slotOpenSnapshotPath()
{
    // Takes the text in the field, not the stored path, so a folder just browsed to can be opened
    // before it is confirmed.
    openFolder(this, ui->editSnapshotPath->text(), tr("Snapshot folder unavailable"),
               tr("The configured snapshot folder does not exist."));
}

void SystemSetting::slotOpenRecordPath()
{
    openFolder(this, ui->editRecordPath->text(), tr("Recording folder unavailable"),
               tr("The configured recording folder does not exist."));
}

void SystemSetting::slotBrowseSnapshotPath()
{
    // Starts at the folder now in the field. A cancelled dialog returns an empty string, which
    // leaves the field as it was, and a chosen symbolic link is kept as the link's own path.
    QString dir = QFileDialog::getExistingDirectory(this, tr("Select snapshot save path"), ui->editSnapshotPath->text(),
                                                    QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (!dir.isEmpty())
        ui->editSnapshotPath->setText(dir);
}

void SystemSetting::slotBrowseRecordPath()
{
    QString dir = QFileDialog::getExistingDirectory(this, tr("Select record save path"), ui->editRecordPath->text(),
                                                    QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (!dir.isEmpty())
        ui->editRecordPath->setText(dir);
}

// Acts at once and apart from Confirm: the file is written by whoever receives the signal.
void SystemSetting::slotSaveLayout()
{
    QString file = QFileDialog::getSaveFileName(this, tr("Save layout"), QString(), tr("xml file (*.xml)"));
    if (!file.isEmpty())
        emit saveLayout(file);
}

void SystemSetting::slotLoadLayout()
{
    QString file = QFileDialog::getOpenFileName(this, tr("Load layout"), QString(), tr("xml file (*.xml)"));
    if (!file.isEmpty())
        emit loadLayout(file);
}

// The text is shown whatever ret is, so the sender has to supply a message for success as well as
// for failure.
void SystemSetting::slotSaveLayoutResult(int ret, QString err)
{
    (void)ret;
    appInformation(this, tr("Save layout"), err);
}

void SystemSetting::slotLoadLayoutResult(int ret, QString err)
{
    (void)ret;
    appInformation(this, tr("Load layout"), err);
}
