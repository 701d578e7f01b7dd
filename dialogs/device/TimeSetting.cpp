/*
 * Shows a device's clock ticking and sends a new date, time and zone back to it. Opening fills the
 * lists and starts one read job; its answer seeds a local copy of the device clock, preselects the
 * mode and zone, and enables Confirm. After that a one-second timer moves the copy forward without
 * asking the device again. Confirm builds one request from the widgets and sends it as a second
 * job, accepting the dialog on success and leaving it open on failure. A zone is part of that
 * request only once it counts as chosen.
 */
#include "TimeSetting.h"

#include <string.h>
#include <time.h>

#include <memory>

#include <QDateTime>
#include <QInputDialog>

#include "DeviceJob.h"
#include "FieldText.h"
#include "PlainText.h"
#include "TimeZone.h"
#include "onvif_api.h"
#include "onvif_api_ops.h"
#include "onvif_device.h"
#include "onvif_tds_types.h"
#include "onvif_trans.h"
#include "ui_TimeSetting.h"

#define TIME_SETTING_HOST_MAX 128       // characters of the host shown in the title
#define TIME_SETTING_FORMAT_LEN 64

namespace {

// The values are combo box indexes, so they must stay in the order in which load() adds the three
// entries.
enum Option { kSyncComputer = 0, kSyncNtp = 1, kManual = 2 };

TimeSetting::ClockFn g_clock = nullptr;

// Every use of this computer's time goes through here: the year for the zone rules, the initial
// manual value, the "New time" line and the time sent by Confirm. A clock set by a test therefore
// governs all of them together.
int64_t now()
{
    return g_clock ? g_clock() : (int64_t)time(nullptr);
}

// The Gregorian leap rule decides February: 2024 and 2000 give 29, while 1900, divisible by 100
// but not by 400, gives 28.
int daysInMonth(int year, int month)
{
    switch (month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12:
        return 31;
    case 4: case 6: case 9: case 11:
        return 30;
    case 2:
        return ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0) ? 29 : 28;
    default:
        return 0;       // a month the device got wrong: its day wraps at once
    }
}

} // namespace

void TimeSetting::setClock(ClockFn fn)
{
    g_clock = fn;
}

TimeSetting::TimeSetting(ONVIF_DEVICE* device, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device)
{
    ui = new Ui::TimeSetting;
    ui->setupUi(this);
    m_jobs = new DeviceJobRunner(this, device);
    m_jobs->setBusyView(ui->labStatus, {ui->btnConfirm});
    // Runs before the connections below, so filling the combo boxes does not call
    // slotOptionsChanged.
    load();
    connect(ui->cmbOptions, qOverload<int>(&QComboBox::currentIndexChanged), this, &TimeSetting::slotOptionsChanged);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::close);
    connect(ui->btnConfirm, &QPushButton::clicked, this, &TimeSetting::slotConfirm);
    connect(ui->btnTimezone, &QToolButton::clicked, this, &TimeSetting::slotTimezone);
    // activated comes only from the operator's own choice, unlike currentIndexChanged, so
    // selecting an entry from code does not mark the zone as chosen.
    connect(ui->cmbTimezone, qOverload<int>(&QComboBox::activated), this, [this] { m_zoneChosen = true; });
    connect(&m_timer, &QTimer::timeout, this, &TimeSetting::slotTimeout);
}

TimeSetting::~TimeSetting()
{
    m_timer.stop();
    // The job callbacks write to widgets of ui, so the jobs are cancelled before it is deleted.
    m_jobs->cancel();
    delete ui;
}

bool TimeSetting::isBusy() const
{
    return m_jobs->isBusy();
}

void TimeSetting::initTimeZones()
{
    // Rules are taken for the current year because transition dates can differ from one year to
    // the next.
    const QList<TzZone> zones = tzSystemZones(QDateTime::fromSecsSinceEpoch(now()).date().year());
    if (zones.isEmpty()) {
        // Hiding the widget also switches zones off elsewhere: showClock() and slotConfirm() both
        // test its visibility before they touch the zone.
        ui->widgetTimeZone->hide();
        return;
    }
    for (const TzZone& z : zones)
        tzInsertZone(ui->cmbTimezone, z.display, tzPosixString(z.keyName, z.record), z.record.bias);
    // Inserting before the current item moves it along: start at the top of the list.
    ui->cmbTimezone->setCurrentIndex(0);
}

void TimeSetting::load()
{
    // The host is copied under the device lock, which is released again before any widget work.
    onvif_device_lock(m_device);
    const QString host = fieldText(m_device->probe.xaddr.host, TIME_SETTING_HOST_MAX);
    onvif_device_unlock(m_device);
    setWindowTitle(tr("Time settings - ") + QStringLiteral("%1").arg(host));
    ui->cmbOptions->addItem(tr("Synchronize with computer time"));
    ui->cmbOptions->addItem(tr("Synchronize with NTP server"));
    ui->cmbOptions->addItem(tr("Set manually"));
    initTimeZones();
    // Nothing of the device's is shown before it answered: no clock counting up from zero, no
    // zone that looks read.
    ui->cmbTimezone->setCurrentIndex(-1);
    appSetPlainText(ui->labDevTime, tr("Current time : ") + tr("Reading\u2026"));
    m_timer.start(TIME_SETTING_TICK_MS);
    ui->dtSetting->setDateTime(QDateTime::fromSecsSinceEpoch(now()));

    // Without the device's settings a confirm would overwrite what it has with guesses: the
    // button waits for the read.
    ui->btnConfirm->setEnabled(false);
    // The job and its completion callback share this response, since load() has returned by the
    // time the answer is used. It is zeroed so that optional parts the device leaves out read as
    // absent through their flags.
    auto res = std::make_shared<tds_GetSystemDateAndTime_RES>();
    memset(res.get(), 0, sizeof(*res));
    if (m_jobs->start(tr("Reading the device's clock..."),
                      [res](ONVIF_DEVICE* dev) { return onvif_tds_GetSystemDateAndTime(dev, nullptr, res.get()); },
                      [this, res](const DeviceJobResult& r) {
                          if (!r.ok) {
                              const QString why = tr("Get time settings failed! reason : %1").arg(r.errText);
                              appSetPlainText(ui->labDevTime, tr("Current time : ") + tr("not read"));
                              appSetPlainText(ui->labStatus, why);
                              appInformation(this, tr("Time settings"), why);
                              return;
                          }
                          showClock(*res);
                          m_clockRead = true;
                          ui->btnConfirm->setEnabled(true);
                      }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}

void TimeSetting::showClock(const tds_GetSystemDateAndTime_RES& res)
{
    // Local time wins when the device sends both. With neither, the clock starts from an all-zero
    // value and is labelled UTC.
    if (res.LocalDateTimeFlag) {
        m_devTime = res.LocalDateTime;
        m_devTimeUtc = false;
    } else {
        m_devTime = res.UTCDateTimeFlag ? res.UTCDateTime : ONVIF_DateTime{};
        m_devTimeUtc = true;
    }
    appSetPlainText(ui->labDevTime, clockText(m_devTime, m_devTimeUtc));
    ui->chkDaylight->setChecked(res.DaylightSavings != 0);
    // Anything other than NTP preselects the computer's time, also for a device that was set
    // manually. Confirming without touching the mode then sends this computer's time.
    const int option = res.DateTimeType == ONVIF_SetDateTimeType_NTP ? kSyncNtp : kSyncComputer;
    // Its own handling runs here once; the connection is made for the operator's choices.
    const QSignalBlocker block(ui->cmbOptions);
    ui->cmbOptions->setCurrentIndex(option);
    slotOptionsChanged(option);
    // isVisibleTo() asks whether the widget would show once the dialog does, so the test also
    // holds while the dialog itself is not on screen yet.
    if (res.TimeZoneFlag && ui->widgetTimeZone->isVisibleTo(this)) {
        tzSelectDeviceZone(ui->cmbTimezone, fieldText(res.TZ));
        // The device's own zone counts as chosen, so Confirm sends it back even if the operator
        // leaves it alone.
        m_zoneChosen = true;
    }
    // A device without a zone leaves the list at its top, for the operator to choose from.
    if (ui->cmbTimezone->currentIndex() < 0 && ui->cmbTimezone->count() > 0)
        ui->cmbTimezone->setCurrentIndex(0);
}

// Each field carries into the next only when it overflows, and the first one that does not ends
// the step. From 2024-02-28 23:59:59 the day becomes 29, which that February has, giving
// 2024-02-29 00:00:00; in 2023 the same step goes on to 2023-03-01.
void TimeSetting::advanceOneSecond(ONVIF_DateTime* t)
{
    if (++t->Second <= 59)
        return;
    t->Second = 0;
    if (++t->Minute <= 59)
        return;
    t->Minute = 0;
    if (++t->Hour < 24)
        return;
    t->Hour = 0;
    if (++t->Day <= daysInMonth(t->Year, t->Month))
        return;
    // For 2023-12-31 23:59:59 the day has reached 32 and becomes 1, the month goes to 13 and falls
    // back to 1, and the year becomes 2024.
    t->Day = 1;
    // Past December, or past a month the device got wrong, is January of the next year.
    if (++t->Month <= 12 && t->Month >= 1)
        return;
    t->Month = 1;
    t->Year++;
}

QString TimeSetting::clockText(const ONVIF_DateTime& t, bool utc)
{
    const QChar zero = QLatin1Char('0');
    return tr("Current time : ") + QStringLiteral("%1-%2-%3 %4:%5:%6")
                                       .arg(t.Year, 4, 10, zero)
                                       .arg(t.Month, 2, 10, zero)
                                       .arg(t.Day, 2, 10, zero)
                                       .arg(t.Hour, 2, 10, zero)
                                       .arg(t.Minute, 2, 10, zero)
                                       .arg(t.Second, 2, 10, zero) +
           (utc ? QStringLiteral(" (UTC)") : QStringLiteral(" (Local)"));
}

QString TimeSetting::newTimeText() const
{
    char buf[TIME_SETTING_FORMAT_LEN] = "";
    onvif_format_time((time_t)now(), 0, "%Y-%m-%d %H:%M:%S", buf, sizeof(buf));
    return tr("New time : ") + QString::fromLatin1(buf) + QStringLiteral(" (Local)");
}

// The two clocks advance differently: the device's by one second per tick, so a late tick leaves
// it behind, and the computer's by reading now() afresh.
void TimeSetting::slotTimeout()
{
    if (m_clockRead) {
        advanceOneSecond(&m_devTime);
        appSetPlainText(ui->labDevTime, clockText(m_devTime, m_devTimeUtc));
    }
    if (ui->cmbOptions->currentIndex() == kSyncComputer)
        appSetPlainText(ui->labTips, newTimeText());
}

// Runs for the operator's choices through the connection and once from showClock(), which blocks
// the signal and calls it directly. An index other than the first two shows the manual date and
// time field.
void TimeSetting::slotOptionsChanged(int index)
{
    if (index == kSyncComputer) {
        ui->labTips->show();
        ui->winSetting->hide();
        appSetPlainText(ui->labTips, newTimeText());
    } else if (index == kSyncNtp) {
        ui->labTips->show();
        ui->winSetting->hide();
        ui->labTips->setText(tr("Please go to Network settings to setup NTP servers"));
    } else {
        ui->labTips->hide();
        ui->winSetting->show();
    }
}

void TimeSetting::slotTimezone()
{
    const int i = ui->cmbTimezone->currentIndex();
    // Nothing is selected until the device has answered, so there is no entry to edit.
    if (i < 0)
        return;
    bool ok = false;
    const QString text = QInputDialog::getText(this, QString(), tr("Posix TZ"), QLineEdit::Normal,
                                               ui->cmbTimezone->itemData(i, TZ_ROLE_POSIX).toString(), &ok);
    if (!ok || text.isEmpty())
        return;
    // Only the stored TZ text changes; the entry keeps its display text and its place in the list.
    // The length is checked later, in slotConfirm().
    ui->cmbTimezone->setItemData(i, text, TZ_ROLE_POSIX);
    m_zoneChosen = true;
}

void TimeSetting::slotConfirm()
{
    if (m_jobs->isBusy())
        return;
    tds_SetSystemDateAndTime_REQ req;
    memset(&req, 0, sizeof(req));

    const int zone = ui->cmbTimezone->currentIndex();
    if (m_zoneChosen && ui->widgetTimeZone->isVisibleTo(this) && zone >= 0) {
        // Plain text: the request writer escapes it once.
        const QByteArray tz = ui->cmbTimezone->itemData(zone, TZ_ROLE_POSIX).toString().toUtf8();
        // The limit counts UTF-8 bytes, not characters. A longer text stops here with a message
        // and nothing is sent, rather than going out altered.
        if (tz.size() > TIME_SETTING_TZ_MAX) {
            appInformation(this, tr("Time settings"),
                           tr("The time zone text is too long: at most %1 bytes.").arg(TIME_SETTING_TZ_MAX));
            return;
        }
        req.TimeZoneFlag = 1;
        setFieldText(req.TZ, tz);
    }

    switch (ui->cmbOptions->currentIndex()) {
    case kSyncComputer:
        req.DateTimeType = ONVIF_SetDateTimeType_Manual;
        req.UTCDateTimeFlag = 1;
        onvif_time_to_datetime((time_t)now(), &req.UTCDateTime);
        break;
    // No time is filled in for NTP: the flag stays 0 from the memset.
    case kSyncNtp:
        req.DateTimeType = ONVIF_SetDateTimeType_NTP;
        break;
    default: {
        req.DateTimeType = ONVIF_SetDateTimeType_Manual;
        req.UTCDateTimeFlag = 1;
        // The field holds this computer's local time, and the request carries UTC. At UTC+2 an
        // entry of 00:30 on 1 March 2024 becomes 22:30 on 29 February, so the date must be taken
        // after the conversion too.
        const QDateTime utc = ui->dtSetting->dateTime().toUTC();
        req.UTCDateTime.Year = utc.date().year();
        req.UTCDateTime.Month = utc.date().month();
        req.UTCDateTime.Day = utc.date().day();
        req.UTCDateTime.Hour = utc.time().hour();
        req.UTCDateTime.Minute = utc.time().minute();
        req.UTCDateTime.Second = utc.time().second();
        break;
    }
    }
    req.DaylightSavings = ui->chkDaylight->isChecked() ? 1 : 0;

    if (m_jobs->start(tr("Setting the device's clock..."),
                      [req](ONVIF_DEVICE* dev) mutable { return onvif_tds_SetSystemDateAndTime(dev, &req, nullptr); },
                      [this](const DeviceJobResult& r) {
                          if (r.ok) {
                              accept();
                              return;
                          }
                          appInformation(this, tr("Time settings"),
                                         tr("Time settings failed! reason : %1").arg(r.errText));
                      }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}
