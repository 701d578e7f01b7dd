/*
 * Finds the recordings on a recorder and plays a stretch of one. openSearch reads the summary and
 * starts a search in one job; slotTimeout then polls for results on a timer, adding rows until the
 * search reports completion or the poll limit is reached, and endSearch closes it. The first row
 * with both times sets up the timeline, whose slider and span buttons fill the From and To fields.
 * Playing asks the recorder for a URI, which playUrl adapts to the way the device is reached.
 * m_searchToken ties the polls to the current search.
 */
#include "RecordingReplay.h"

#include <limits.h>
#include <string.h>

#include <QCalendarWidget>
#include <QDateTime>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QSignalBlocker>
#include <QTableWidgetItem>
#include <QTextCharFormat>
#include <QUrl>

#include <memory>

#include "DeviceData.h"
#include "DeviceJob.h"
#include "FieldText.h"
#include "PlainText.h"
#include "QtUrl.h"
#include "ReplayVideoWidget.h"
#include "net_util.h"
#include "onvif_api_ops.h"
#include "onvif_device.h"
#include "onvif_trans.h"
#include "onvif_tse_types.h"
#include "sys_log.h"
#include "text_buf.h"
#include "ui_RecordingReplay.h"

namespace {

// The last of the nine columns, 0 to 8. setupRecordingTable hides it; it carries the token that
// rowToken reads back for playing.
const int kReplayColToken = 8;
const int kReplayColumns = 9;

// Seconds since the epoch, shown in the time zone of this computer, not of the recorder.
QString replayLocalText(int64_t t)
{
    return QDateTime::fromSecsSinceEpoch(t).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A host as it stands in a URL's authority: an IPv6 literal in brackets.
QString replayAuthorityHost(const QString& host)
{
    // A colon marks the IPv6 literal, so host must come without a port: a name with a port behind
    // it would be bracketed as well.
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        return QLatin1Char('[') + host + QLatin1Char(']');
    return host;
}

// The inverse of replayAuthorityHost. Hosts are compared in this form, so a bracketed and a plain
// spelling of one address count as equal.
QString replayBareHost(QString host)
{
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    return host;
}

// Cuts text to at most max bytes of UTF-8 without splitting a character.
QString replayCutUtf8(const QString& text, int max)
{
    QByteArray b = text.toUtf8();
    if (b.size() <= max)
        return text;
    // b[n] is the first byte to be dropped. If it is a continuation byte, the cut would fall
    // inside a character, so n moves back to that character's lead byte. With the bytes 61 C3 A9
    // and max 2, b[2] is A9 and n becomes 1; C3 is a lead byte, and the result is "a".
    int n = max;
    while (n > 0 && ((uchar)b[n] & 0xC0) == 0x80)
        n--;
    return QString::fromUtf8(b.constData(), n);
}

// The recorder's search and replay services, called on a device job's worker with its copy of
// the device. Each returns false on failure; the reason is the job's errText.

ReplayRecordingInfo replayInfo(const ONVIF_RecordingInformation& i)
{
    ReplayRecordingInfo r;
    r.token = fieldText(i.RecordingToken);
    r.sourceId = fieldText(i.Source.SourceId);
    r.name = fieldText(i.Source.Name);
    r.location = fieldText(i.Source.Location);
    r.description = fieldText(i.Source.Description);
    r.address = fieldText(i.Source.Address);
    r.content = fieldText(i.Content);
    // The times below are copied whatever the two flags say, so a reader has to check the flag
    // before showing one.
    r.hasEarliest = i.EarliestRecordingFlag;
    r.hasLatest = i.LatestRecordingFlag;
    r.earliest = i.EarliestRecording;
    r.latest = i.LatestRecording;
    return r;
}

// Writes to out only on success; after a failure the caller's defaults stand.
bool replaySummary(ONVIF_DEVICE* dev, ReplaySummary* out)
{
    tse_GetRecordingSummary_RES res{};
    if (!onvif_tse_GetRecordingSummary(dev, nullptr, &res))
        return false;
    out->dataFrom = res.DataFrom;
    out->dataUntil = res.DataUntil;
    out->numberRecordings = res.NumberRecordings;
    return true;
}

// FindRecordings over every recording: MaxMatches 16, kept alive 10 s.
bool replayFind(ONVIF_DEVICE* dev, QString* searchToken)
{
    tse_FindRecordings_REQ req{};
    // The limit is an optional field of the request, and this flag marks it as present.
    req.MaxMatchesFlag = 1;
    req.MaxMatches = REPLAY_MAX_MATCHES;
    req.KeepAliveTime = REPLAY_KEEP_ALIVE;
    tse_FindRecordings_RES res{};
    if (!onvif_tse_FindRecordings(dev, &req, &res))
        return false;
    *searchToken = fieldText(res.SearchToken);
    return true;
}

bool replayResults(ONVIF_DEVICE* dev, const QString& searchToken, int* searchState, QList<ReplayRecordingInfo>* items)
{
    tse_GetRecordingSearchResults_REQ req{};
    // A token that cannot be put into the request field ends the call before anything is sent.
    if (!setFieldText(req.SearchToken, searchToken))
        return false;
    tse_GetRecordingSearchResults_RES res{};
    const int ok = onvif_tse_GetRecordingSearchResults(dev, &req, &res);
    if (ok) {
        // Copies the linked list into items before it is freed below; nothing in items points back
        // into the response.
        for (ONVIF_RecordingInformation* i = res.RecordingInformation; i; i = i->next)
            items->append(replayInfo(*i));
        *searchState = (int)res.SearchState;
    }
    // The list is ours whatever the outcome.
    onvif_free_RecordingInformations(&res.RecordingInformation);
    return ok != 0;
}

bool replayEndSearch(ONVIF_DEVICE* dev, const QString& searchToken)
{
    tse_EndSearch_REQ req{};
    if (!setFieldText(req.SearchToken, searchToken))
        return false;
    tse_EndSearch_RES res{};
    return onvif_tse_EndSearch(dev, &req, &res) != 0;
}

bool replayInformation(ONVIF_DEVICE* dev, const QString& recordingToken, ReplayRecordingInfo* out)
{
    tse_GetRecordingInformation_REQ req{};
    if (!setFieldText(req.RecordingToken, recordingToken))
        return false;
    // Held by unique_ptr, so the response is released on the failing return as well as on the good
    // one.
    std::unique_ptr<tse_GetRecordingInformation_RES> res(new tse_GetRecordingInformation_RES());
    if (!onvif_tse_GetRecordingInformation(dev, &req, res.get()))
        return false;
    *out = replayInfo(res->RecordingInformation);
    return true;
}

// RTP unicast over RTSP.
bool replayUri(ONVIF_DEVICE* dev, const QString& recordingToken, QString* uri)
{
    trp_GetReplayUri_REQ req{};
    req.Stream = ONVIF_StreamType_RTP_Unicast;
    req.Protocol = ONVIF_TransportProtocol_RTSP;
    if (!setFieldText(req.RecordingToken, recordingToken))
        return false;
    trp_GetReplayUri_RES res{};
    if (!onvif_trp_GetReplayUri(dev, &req, &res))
        return false;
    *uri = fieldText(res.Uri);
    return true;
}

// What the opening (or a refresh) brought back.
struct ReplayOpening
{
    // Carried into the job because openSearch clears m_searchToken before the job starts.
    QString oldToken;                   // a search to end first
    bool summaryOk = false;
    ReplaySummary summary;
    QString summaryWhy;
    bool findOk = false;
    QString token;
    QString findWhy;
};

struct ReplayPoll
{
    bool ok = false;
    // No state received yet; replayResults overwrites it when the call succeeds.
    int state = -1;
    QList<ReplayRecordingInfo> items;
};

struct ReplayPlay
{
    QString token;
    bool whole = false;                 // the whole recording: its information first
    // Tells the handler which of the two calls in a double-click job failed, as the job result
    // alone is the same for both.
    bool infoOk = false;
    ReplayRecordingInfo info;
    QString uri;
};

} // namespace

RecordingReplay::RecordingReplay(ONVIF_DEVICE_EX* device, ONVIF_DEVICE_EX* record, QWidget* parent,
                                 Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device), m_record(record)
{
    ui = new Ui::RecordingReplay;
    ui->setupUi(this);
    // Two runners, so a poll that waits for the recorder does not make a refresh or a playback
    // request come back as busy.
    m_jobs = new DeviceJobRunner(this, device);
    m_polls = new DeviceJobRunner(this, device);
    m_busy = new QLabel(this);
    m_busy->setObjectName(QStringLiteral("labelBusy"));
    m_busy->setProperty("subtle", true);
    ui->headerLayout->insertWidget(ui->headerLayout->indexOf(ui->labelPlaybackHint), m_busy);
    // The table is not in this list, so it can still be double-clicked during a job;
    // slotItemDoubleClicked checks for that itself.
    m_jobs->setBusyView(m_busy, {ui->btnRefresh, ui->btnPlayRange});
    // A poll has no busy line, but a recorder that keeps one waiting shows as a busy cursor
    // too. Both runners set the owner's cursor: it follows the pair, not the last one to end.
    for (DeviceJobRunner* r : {m_jobs, m_polls})
        connect(r, &DeviceJobRunner::busyChanged, this, [this] {
            if (isBusy())
                setCursor(Qt::BusyCursor);
            else
                unsetCursor();
        });
    // Comes after the runners and the busy line are set up, because it ends by starting the first
    // search. The signals are connected afterwards, so setting up the widgets does not trigger the
    // slots.
    initUI();
    initConnections();
}

RecordingReplay::~RecordingReplay()
{
    // Nothing waits for the recorder on the way out: an open search ends by its keep-alive.
    m_jobs->cancel();
    // Both runners are cancelled before the tile and ui go, since their handlers use them.
    m_polls->cancel();
    // Deleting the tile takes it out of its parent VideoWidget, which therefore does not delete it
    // a second time. The pointer is cleared because fitTile tests it.
    delete m_replayTile;
    m_replayTile = nullptr;
    delete ui;
}

bool RecordingReplay::isBusy() const
{
    return m_jobs->isBusy() || m_polls->isBusy();
}

QString RecordingReplay::deviceHost() const
{
    return fieldText(m_device->probe.xaddr.host);
}

// m_record may be null, which counts as a direct connection.
bool RecordingReplay::isP2PDevice() const
{
    return m_record && m_record->is_p2p;
}

void RecordingReplay::initUI()
{
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(tr("Recording replay - ") + deviceHost());

    // The tile is a child of VideoWidget that gets its size by hand, so fitTile has to follow each
    // resize of the host; the event filter below sees to that.
    m_replayTile = new ReplayVideoWidget(ui->VideoWidget);
    fitTile();
    ui->VideoWidget->installEventFilter(this);

    m_searchTimer.setInterval(REPLAY_POLL_MS);
    // The checked span from the start; setTimelineRange comes back to the same button.
    m_currentRangeButton = ui->btn5m;

    if (isP2PDevice()) {
        // The P2P link hands the recorder the URI alone: no range, no rate control.
        for (QWidget* w : {(QWidget*)ui->btn1m, (QWidget*)ui->btn5m, (QWidget*)ui->btn10m, (QWidget*)ui->btn30m,
                           (QWidget*)ui->btn1h, (QWidget*)ui->sliderTimeline, (QWidget*)ui->dtFrom,
                           (QWidget*)ui->dtTo})
            w->setEnabled(false);
        m_p2pNote = new QLabel(tr("Over a P2P link the recorder chooses the playback position; "
                                  "the range is not sent."),
                               ui->groupBox);
        m_p2pNote->setObjectName(QStringLiteral("labelP2PRangeNote"));
        m_p2pNote->setWordWrap(true);
        m_p2pNote->setProperty("subtle", true);
        ui->rangeLayout->insertWidget(ui->rangeLayout->indexOf(ui->btnPlayRange), m_p2pNote);
    }

    ui->editDataFrom->hide();
    ui->editDataUntil->hide();
    ui->labelDataFrom->hide();
    ui->labelDataUntil->hide();
    // The columns must be there before openSearch, whose polls add the rows.
    setupRecordingTable();
    openSearch();
}

void RecordingReplay::initConnections()
{
    connect(ui->btnRefresh, &QPushButton::clicked, this, &RecordingReplay::slotRefresh);
    connect(&m_searchTimer, &QTimer::timeout, this, &RecordingReplay::slotTimeout);
    connect(ui->tableRecordings, &QTableWidget::itemDoubleClicked, this, &RecordingReplay::slotItemDoubleClicked);
    connect(ui->btnPlayRange, &QPushButton::clicked, this, &RecordingReplay::slotPlaySelectedRange);
    // dateChanged fires for a new day, not for a new hour or minute, so a time typed within the
    // same day stays as entered. A new day makes applyAutoRange choose the range afresh.
    connect(ui->dtFrom, &QDateTimeEdit::dateChanged, this, &RecordingReplay::applyAutoRange);
    connect(ui->dtTo, &QDateTimeEdit::dateChanged, this, &RecordingReplay::applyAutoRange);
    connect(ui->sliderTimeline, &QSlider::valueChanged, this, &RecordingReplay::applyTimelineSelection);
    const struct {
        QAbstractButton* button;
        int seconds;
    } spans[] = {{ui->btn1m, 60}, {ui->btn5m, 300}, {ui->btn10m, 600}, {ui->btn30m, 1800}, {ui->btn1h, 3600}};
    // The lambda copies the button and its seconds, since spans and s no longer exist when a click
    // arrives.
    for (const auto& s : spans) {
        QAbstractButton* b = s.button;
        const int n = s.seconds;
        connect(b, &QAbstractButton::clicked, this, [this, b, n] { selectSpan(b, n); });
    }
}

void RecordingReplay::fitTile()
{
    if (m_replayTile)
        m_replayTile->setGeometry(ui->VideoWidget->rect());
}

void RecordingReplay::resizeEvent(QResizeEvent* e)
{
    // The base class goes first, and the tile is then fitted to the host.
    DialogTitleBar::resizeEvent(e);
    fitTile();
}

bool RecordingReplay::eventFilter(QObject* watched, QEvent* e)
{
    // The host also changes size without the dialog doing so (the splitter, the layout).
    if (watched == ui->VideoWidget && e->type() == QEvent::Resize)
        fitTile();
    return DialogTitleBar::eventFilter(watched, e);
}

void RecordingReplay::openSearch()
{
    auto r = std::make_shared<ReplayOpening>();
    // Taken before the member is cleared. With the timer stopped and the token empty, no tick can
    // poll the old search while the new one is being opened.
    r->oldToken = m_searchToken;
    m_searchTimer.stop();
    m_searchToken.clear();
    m_searchTicks = 0;
    if (m_jobs->start(tr("Searching the recordings..."),
                      [r](ONVIF_DEVICE* dev) {
                          // The result is ignored: an old search that cannot be ended must not
                          // keep the new one from starting.
                          if (!r->oldToken.isEmpty())
                              replayEndSearch(dev, r->oldToken);
                          // A failed summary does not stop the search. Its reason is saved at
                          // once, before replayFind uses the same device copy and could replace
                          // it.
                          r->summaryOk = replaySummary(dev, &r->summary);
                          if (!r->summaryOk)
                              r->summaryWhy = deviceJobErrText(dev);
                          r->findOk = replayFind(dev, &r->token);
                          if (!r->findOk)
                              r->findWhy = deviceJobErrText(dev);
                          return r->findOk ? 1 : 0;
                      },
                      [this, r](const DeviceJobResult&) {
                          // Shown first and whatever became of the search, so two failures give
                          // two messages.
                          showSummary(r->summaryOk, r->summary, r->summaryWhy);
                          if (!r->findOk) {
                              appInformation(this, windowTitle(),
                                             tr("Find recordings failed! reason : %1").arg(r->findWhy));
                              return;
                          }
                          // Without a token there is nothing to poll or end.
                          if (r->token.isEmpty())
                              return;
                          // From here on slotTimeout accepts ticks, and a poll result is matched
                          // against this token.
                          m_searchToken = r->token;
                          m_searchTimer.start(REPLAY_POLL_MS);
                      }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}

void RecordingReplay::showSummary(bool ok, const ReplaySummary& s, const QString& why)
{
    if (!ok) {
        appInformation(this, windowTitle(), tr("Get recording summary failed! reason : %1").arg(why));
        return;
    }
    ui->editDataFrom->setText(replayLocalText(s.dataFrom));
    ui->editDataUntil->setText(replayLocalText(s.dataUntil));
    ui->editNumberRecordings->setText(QString::number(s.numberRecordings));
    // Without the blockers, setting a new day would run applyAutoRange in between and overwrite
    // the values being set.
    const QSignalBlocker bf(ui->dtFrom);
    const QSignalBlocker bt(ui->dtTo);
    ui->dtTo->setDateTime(QDateTime::fromSecsSinceEpoch(s.dataUntil));
    ui->dtFrom->setDateTime(QDateTime::fromSecsSinceEpoch(s.dataUntil - REPLAY_DEFAULT_SPAN));
    const QDateTime lo = QDateTime::fromSecsSinceEpoch(s.dataFrom);
    const QDateTime hi = QDateTime::fromSecsSinceEpoch(s.dataUntil);
    // The limits also clamp the values: if less than REPLAY_DEFAULT_SPAN has been recorded, From
    // lay before the first data and is moved up to it.
    ui->dtFrom->setDateTimeRange(lo, hi);
    ui->dtTo->setDateTimeRange(lo, hi);
}

void RecordingReplay::setupRecordingTable()
{
    const QStringList headers = {tr("Source ID"),       tr("Name"),           tr("Location"),
                                 tr("Description"),     tr("Address"),        tr("First recording"),
                                 tr("Last recording"),  tr("Content"),        tr("Recording token")};
    QTableWidget* t = ui->tableRecordings;
    // Adds to the columns that are there, so the table must have none: a second call without
    // clearing would leave 18. slotRefresh sets the count to 0 first.
    for (int i = 0; i < kReplayColumns; i++)
        t->insertColumn(i);
    t->setHorizontalHeaderLabels(headers);
    t->setColumnHidden(kReplayColToken, true);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Set after the mode for the whole header, which would otherwise overwrite it. The name column
    // takes the width the others leave.
    t->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
}

void RecordingReplay::endSearch()
{
    // The job needs the token after the member has been cleared, so it gets a copy.
    const QString token = m_searchToken;
    // The local state is reset before the request goes out; whatever the recorder answers, this
    // dialog is done with the search.
    m_searchTimer.stop();
    m_searchToken.clear();
    m_searchTicks = 0;
    // Called only with no poll out (after the last one, or from its result); a search not
    // ended here ends on the recorder when its keep-alive time runs out.
    if (m_polls->start(QString(), [token](ONVIF_DEVICE* dev) { return replayEndSearch(dev, token) ? 1 : 0; },
                       [](const DeviceJobResult&) {}) == DeviceJobStart::Busy)
        log_print_lv(LOG_LV_WARN, "%s, a poll still runs; the search is left to end by itself\r\n",
                     "RecordingReplay::endSearch");
}

void RecordingReplay::slotTimeout()
{
    // A recorder that has not answered the last poll is not asked again meanwhile.
    if (m_searchToken.isEmpty() || m_polls->isBusy())
        return;
    // Counts the ticks that get past the check above. A tick skipped because a poll is still out
    // does not use up the limit.
    m_searchTicks++;
    // The tick numbered REPLAY_MAX_POLLS still polls and the next one ends the search, which
    // leaves the last poll time to deliver its rows.
    if (m_searchTicks > REPLAY_MAX_POLLS) {
        endSearch();            // the tick after the last poll
        return;
    }
    auto r = std::make_shared<ReplayPoll>();
    // Kept beside the request so the handler can tell whether the search was replaced or ended
    // while the poll was out; its rows are then dropped.
    const QString token = m_searchToken;
    if (m_polls->start(QString(),
                       [r, token](ONVIF_DEVICE* dev) {
                           r->ok = replayResults(dev, token, &r->state, &r->items);
                           return r->ok ? 1 : 0;
                       },
                       [this, r, token](const DeviceJobResult&) {
                           // A failed poll does not end the search; the next tick polls again.
                           if (!r->ok || token != m_searchToken)
                               return;
                           for (const ReplayRecordingInfo& info : r->items)
                               addRecordingRow(info);
                           // Tested after the rows are added, because the reply that reports
                           // completion can bring recordings too.
                           if (r->state == REPLAY_SEARCH_COMPLETED)
                               endSearch();
                       }) == DeviceJobStart::Busy)
        return;     // not asked twice at once: the next tick polls again
}

void RecordingReplay::addRecordingRow(const ReplayRecordingInfo& info)
{
    QTableWidget* t = ui->tableRecordings;
    const int row = t->rowCount();
    t->insertRow(row);
    // In the order of the headers in setupRecordingTable, with the token last at kReplayColToken.
    // A time the recorder did not give stays blank.
    const QString cells[kReplayColumns] = {info.sourceId,
                                     info.name,
                                     info.location,
                                     info.description,
                                     info.address,
                                     info.hasEarliest ? replayLocalText(info.earliest) : QString(),
                                     info.hasLatest ? replayLocalText(info.latest) : QString(),
                                     info.content,
                                     info.token};
    for (int c = 0; c < kReplayColumns; c++)
        t->setItem(row, c, new QTableWidgetItem(cells[c]));

    // The first recording with both times sets the limits and the slider; later rows leave them
    // alone, so the user's selection does not jump as results come in. slotRefresh clears the
    // flag.
    if (!m_timelineReady && info.hasEarliest && info.hasLatest) {
        setTimelineRange(info.earliest, info.latest);
        m_timelineReady = true;
    }
}

// The blockers keep a new day from calling applyAutoRange, which would choose another range and
// call this method again. The fields clamp both values to their limits.
void RecordingReplay::setRange(int64_t from, int64_t to)
{
    const QSignalBlocker bf(ui->dtFrom);
    const QSignalBlocker bt(ui->dtTo);
    ui->dtFrom->setDateTime(QDateTime::fromSecsSinceEpoch(from));
    ui->dtTo->setDateTime(QDateTime::fromSecsSinceEpoch(to));
}

void RecordingReplay::setTimelineRange(int64_t earliest, int64_t latest)
{
    {
        const QDateTime lo = QDateTime::fromSecsSinceEpoch(earliest);
        const QDateTime hi = QDateTime::fromSecsSinceEpoch(latest);
        const QSignalBlocker bf(ui->dtFrom);
        const QSignalBlocker bt(ui->dtTo);
        // Set before applyAutoRange, which reads the limits back from the fields. Blocked, because
        // new limits can move the values as well.
        ui->dtFrom->setDateTimeRange(lo, hi);
        ui->dtTo->setDateTimeRange(lo, hi);
    }
    // Puts the fields on the last recorded day first; the slider selection at the end then sets
    // the stretch that remains.
    applyAutoRange(QDateTime::fromSecsSinceEpoch(latest).date());
    const QDate first = QDateTime::fromSecsSinceEpoch(earliest).date();
    const QDate last = QDateTime::fromSecsSinceEpoch(latest).date();
    markRecordingDays(ui->dtFrom, first, last);
    markRecordingDays(ui->dtTo, first, last);

    // Must be stored before applyTimelineSelection runs below, which computes from them and
    // returns early while both are 0.
    m_earliest = earliest;
    m_latest = latest;
    // The span is reset before the slider selects, so the checked button and the selection agree.
    if (m_currentRangeButton != ui->btn5m)
        m_currentRangeButton = ui->btn5m;
    ui->btn5m->setChecked(true);
    m_spanSeconds = REPLAY_DEFAULT_SPAN;

    // The slider counts seconds after earliest, which keeps every second of a long recording
    // inside its int range.
    const int64_t width = latest > earliest ? latest - earliest : 0;
    // With earliest 1000 and latest 4600 the slider runs from 0 to 3600, and position 3600 stands
    // for 4600. A latest that is not after earliest gives 0, and a width beyond int is capped.
    const int max = (int)(width > INT_MAX ? INT_MAX : width);
    {
        // Range and value would each emit valueChanged. The selection is applied once below
        // instead, which also covers a value that happens to stay the same.
        const QSignalBlocker b(ui->sliderTimeline);
        ui->sliderTimeline->setRange(0, max);
        ui->sliderTimeline->setSingleStep(1);
        ui->sliderTimeline->setValue(max);
    }
    applyTimelineSelection(ui->sliderTimeline->value());
}

void RecordingReplay::markRecordingDays(QDateTimeEdit* field, const QDate& first, const QDate& last)
{
    QCalendarWidget* cal = field->calendarWidget();
    if (!cal) {
        cal = new QCalendarWidget(field);
        field->setCalendarWidget(cal);
    }
    QTextCharFormat other;
    other.setForeground(QBrush(Qt::gray, Qt::SolidPattern));
    QTextCharFormat day;
    day.setBackground(QBrush(QColor(180, 200, 255), Qt::SolidPattern));
    // Set explicitly because the grey of the weekday format would otherwise show through on
    // recorded days.
    day.setForeground(QBrush(cal->palette().color(QPalette::Text), Qt::SolidPattern));
    // Every other day through the weekday formats: a per-day entry for the calendar's whole range
    // (centuries when the limits are the defaults) would stall the window.
    for (int d = Qt::Monday; d <= Qt::Sunday; d++)
        cal->setWeekdayTextFormat((Qt::DayOfWeek)d, other);
    // A null date clears the formats of single days, so the marks of an earlier timeline do not
    // linger.
    cal->setDateTextFormat(QDate(), QTextCharFormat());
    // An invalid first day, or one after last, marks nothing.
    for (QDate d = first; d.isValid() && d <= last; d = d.addDays(1))
        cal->setDateTextFormat(d, day);
}

// Chooses the last stretch of the given day. If the limit is 14:30:00 on that day, end drops from
// 23:59:59 to 14:30:00 and start lies REPLAY_DEFAULT_SPAN seconds earlier, raised to the lower
// limit if needed. The span buttons play no part here.
void RecordingReplay::applyAutoRange(QDate selectedDate)
{
    const int64_t lower = ui->dtFrom->minimumDateTime().toSecsSinceEpoch();
    const int64_t upper = ui->dtTo->maximumDateTime().toSecsSinceEpoch();
    int64_t end = QDateTime(selectedDate, QTime(23, 59, 59)).toSecsSinceEpoch();
    if (end > upper)
        end = upper;
    int64_t start = end - REPLAY_DEFAULT_SPAN;
    if (start < lower)
        start = lower;
    setRange(start, end);
}

void RecordingReplay::applyTimelineSelection(int pos)
{
    // Before the first timeline there is nothing to select on.
    if (m_earliest == 0 && m_latest == 0)
        return;
    // The position marks the end of the stretch, not its start. With earliest 1000, latest 5000
    // and a span of 300, position 2000 gives 2700 to 3000. Position 100 gives 800 to 1100, and
    // from is raised to 1000.
    const int64_t at = m_earliest + (int64_t)pos;
    int64_t from = at - m_spanSeconds;
    if (from < m_earliest)
        from = m_earliest;
    const int64_t to = at < m_latest ? at : m_latest;
    setRange(from, to);
}

void RecordingReplay::selectSpan(QAbstractButton* button, int seconds)
{
    // Stored before the selection is applied, which reads it. The slider stays where it is, so the
    // end of the stretch holds and its start moves.
    m_spanSeconds = seconds;
    applyTimelineSelection(ui->sliderTimeline->value());
    m_currentRangeButton = button;
    button->setChecked(true);
}

void RecordingReplay::slotRefresh()
{
    // Checked before anything is cleared: openSearch could not start its job now, and the table
    // would be left empty.
    if (m_jobs->isBusy())
        return;
    // A poll still out belongs to the search this one replaces.
    m_polls->cancel();
    ui->tableRecordings->setRowCount(0);
    // Removes the columns as well, since setupRecordingTable inserts them anew.
    ui->tableRecordings->setColumnCount(0);
    // Lets the first complete row of the new search set the timeline again.
    m_timelineReady = false;
    setupRecordingTable();
    openSearch();
}

QString RecordingReplay::rowToken(int row) const
{
    // A row outside the table or without a token item gives an empty string.
    QTableWidgetItem* it = ui->tableRecordings->item(row, kReplayColToken);
    return it ? it->text() : QString();
}

void RecordingReplay::slotPlaySelectedRange()
{
    QTableWidgetItem* cur = ui->tableRecordings->currentItem();
    if (!cur) {
        appWarning(this, tr("Select a recording source"),
                   tr("Select a recording source before starting playback."));
        return;
    }
    if (!ui->tableRecordings->item(cur->row(), kReplayColToken))
        return;
    const QString token = rowToken(cur->row());
    // The range is read now and captured by value, so changing the fields while the address is
    // being fetched does not alter what will play.
    const int64_t from = ui->dtFrom->dateTime().toSecsSinceEpoch();
    const int64_t to = ui->dtTo->dateTime().toSecsSinceEpoch();
    // Over P2P the range is not sent, so the fields do not decide anything.
    if (!isP2PDevice() && from >= to) {
        appInformation(this, tr("Invalid playback range"),
                       tr("No recording is available for the selected time range."));
        return;
    }
    if (m_jobs->isBusy())
        return;
    auto r = std::make_shared<ReplayPlay>();
    r->token = token;
    if (m_jobs->start(tr("Asking for the replay address..."),
                      [r](ONVIF_DEVICE* dev) { return replayUri(dev, r->token, &r->uri) ? 1 : 0; },
                      [this, r, from, to](const DeviceJobResult& res) {
                          if (!res.ok) {
                              appWarning(this, windowTitle(), tr("Get replay URI failed: %1").arg(res.errText));
                              return;
                          }
                          play(r->uri, from, to);
                      }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}

// Plays the recording from its earliest to its latest time, whatever the From and To fields say.
// The times are asked for again instead of being taken from the row, which holds them as text.
void RecordingReplay::slotItemDoubleClicked(QTableWidgetItem* item)
{
    if (!item || !ui->tableRecordings->item(item->row(), kReplayColToken))
        return;
    if (m_jobs->isBusy())
        return;
    auto r = std::make_shared<ReplayPlay>();
    r->token = rowToken(item->row());
    if (m_jobs->start(tr("Asking for the replay address..."),
                      [r](ONVIF_DEVICE* dev) {
                          r->infoOk = replayInformation(dev, r->token, &r->info);
                          // The address is not requested when the information failed, so errText
                          // still belongs to the call that went wrong.
                          return r->infoOk && replayUri(dev, r->token, &r->uri) ? 1 : 0;
                      },
                      [this, r](const DeviceJobResult& res) {
                          // Tested before res.ok, because a failure of either call makes the job
                          // return 0 and the messages differ.
                          if (!r->infoOk) {
                              appInformation(this, windowTitle(),
                                             tr("Get recording information failed! reason : %1").arg(res.errText));
                              return;
                          }
                          if (!res.ok) {
                              appInformation(this, windowTitle(),
                                             tr("Get recording replay uri failed! reason : %1").arg(res.errText));
                              return;
                          }
                          play(r->uri, r->info.earliest, r->info.latest);
                      }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}

// Builds the URL to open and reports through login whether the device's user name and password go
// with it. login is decided on the finished URL, after a host rewrite, not on what the recorder
// sent.
QString RecordingReplay::playUrl(const QString& uriIn, const QString& host, bool p2p, bool* login)
{
    const QString uri = replayCutUtf8(uriIn, REPLAY_URI_MAX);
    QString url;
    if (p2p) {
        url = toP2PReplayUrl(uri);
    } else {
        url = uri;
        // For a device host outside the local subnet, the host the recorder wrote into its URI is
        // replaced by the one this device is reached at. Inside the subnet the URI stays as sent.
        if (!is_local_subnet_ip(host.toUtf8().constData()))
            url = rewriteReplayHost(url, host);
    }
    *login = credentialsGoTo(url, host);
    return url;
}

void RecordingReplay::play(const QString& uri, int64_t from, int64_t to)
{
    // The same host serves for the rewrite and for the login check, so a rewritten URL matches the
    // device.
    const QString host = deviceHost();
    bool login = false;
    const QString url = playUrl(uri, host, isP2PDevice(), &login);
    // The tile ignores an unchanged URL; a new stretch of the same recording must re-open.
    if (isP2PDevice() || m_replayTile->url() == url)
        m_replayTile->slotCloseVideo();
    // Without login both stay empty, and the tile gets no account of the device.
    const QString user = login ? fieldText(m_device->username) : QString();
    const QString pass = login ? fieldText(m_device->password) : QString();
    m_replayTile->playUrl(url, user, pass, QString(), 0, 1, from, to);
}

QString RecordingReplay::rewriteReplayHost(const QString& uri, const QString& deviceHost)
{
    // Split without fixed buffers: a long path or query cut short would play another URL.
    const QtUrl::Parts p = QtUrl::split(uri);
    // Compared without brackets and without regard to case. A URI that already names the device is
    // returned as it came, not put together again from its parts.
    if (replayBareHost(p.host).compare(replayBareHost(deviceHost), Qt::CaseInsensitive) == 0)
        return uri;

    // Takes scheme, port and path from the URI and the host from the device: host inner with port
    // 8554 and path /rec becomes outer, 8554 and /rec for a device reached as outer.
    QString out = p.scheme + QStringLiteral("://");
    // A user name without a password, or the reverse, is left out. A password such as a@b is
    // written as a%40b, or its @ would be read as the end of the login part.
    if (!p.user.isEmpty() && !p.pass.isEmpty()) {
        // Split decoded them; written back they must not end the authority early.
        out += QString::fromLatin1(QUrl::toPercentEncoding(p.user)) + QLatin1Char(':') +
               QString::fromLatin1(QUrl::toPercentEncoding(p.pass)) + QLatin1Char('@');
    }
    // Stripped first and then bracketed where needed, so an IPv6 host ends up with one pair of
    // brackets however it was given.
    out += replayAuthorityHost(replayBareHost(deviceHost));
    // A negative port means the URI named none, and none is added.
    if (p.port >= 0)
        out += QLatin1Char(':') + QString::number(p.port);
    out += p.path;
    return out;
}

QString RecordingReplay::toP2PReplayUrl(const QString& uri)
{
    QString rest = uri;
    // Seven is the length of the prefix just matched. Taking it off first brings a URI with and
    // without it to one form, so the prefix is not doubled below.
    if (rest.startsWith(QLatin1String("rtsp://"), Qt::CaseInsensitive))
        rest = rest.mid(7);
    if (rest.startsWith(QLatin1String("p2p://"), Qt::CaseInsensitive))
        return QStringLiteral("rtsp://") + rest;
    return QStringLiteral("rtsp://p2p://") + rest;
}

bool RecordingReplay::credentialsGoTo(const QString& url, const QString& deviceHost)
{
    // Two empty hosts would compare as equal, so an empty side is refused beforehand.
    if (url.isEmpty() || deviceHost.isEmpty())
        return false;
    const QString host = QtUrl::split(url).host;
    // The whole host has to match, not just its beginning. A URL in which split finds no host gets
    // no login.
    return !host.isEmpty() && replayBareHost(host).compare(replayBareHost(deviceHost), Qt::CaseInsensitive) == 0;
}
