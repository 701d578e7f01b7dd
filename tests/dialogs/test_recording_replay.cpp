// The recording playback dialog against the scripted recorder (tests/onvif/scripted_recorder.py)
// through its real ONVIF calls: the search's poll limit, the timeline, the range fields across a
// daylight-saving change, the play paths and their URLs, and a recorder that falls silent.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <QCalendarWidget>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QDateTimeEdit>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>

#include <functional>

#include "../liveview/liveview_test_support.h"
#include "DeviceData.h"
#include "RecordingReplay.h"
#include "ReplayVideoWidget.h"
#include "VideoSubWidget.h"
#include "DeviceJob.h"
#include "box_watcher.h"
#include "device_job_harness.h"
#include "dialog_test_support.h"
#include "recorder_fixture.h"

namespace recording_replay {

// 2025-10-25 08:00 CEST to 2025-10-27 13:00 CET: the clocks go back in between.
const int64_t kEarliest = 1761372000;
const int64_t kLatest = 1761566400;

ReplayRecordingInfo recording(const char* token, bool hasEarliest, int64_t earliest, bool hasLatest, int64_t latest)
{
    ReplayRecordingInfo r;
    r.token = token;
    r.sourceId = QString("src-") + token;
    r.name = QString("Camera ") + token;
    r.hasEarliest = hasEarliest;
    r.earliest = earliest;
    r.hasLatest = hasLatest;
    r.latest = latest;
    r.content = "Recording";
    return r;
}

// One answer of the recorder to a result poll.
struct Poll
{
    const char* state;                  // "Searching" or "Completed"
    QList<ReplayRecordingInfo> items;
    bool fail = false;
};

QString isoTime(int64_t t)
{
    return QDateTime::fromSecsSinceEpoch(t, Qt::UTC).toString(Qt::ISODate);
}

// What the scripted recorder's search and replay services answer (scripted_recorder.py).
struct ReplayScript
{
    int64_t from = kEarliest, until = kLatest;
    int count = 1;
    QList<QList<Poll>> searches;        // search n answers from searches[n-1]
    QString uri = "rtsp://192.168.1.136/onvif-media/record/play.amp";
    QList<ReplayRecordingInfo> extra;   // known to GetRecordingInformation only
    bool silent = false;

    std::string json() const
    {
        QJsonObject recs;
        auto add = [&recs](const ReplayRecordingInfo& r) {
            QJsonObject o;
            o["token"] = r.token;
            o["source"] = QJsonObject{{"SourceId", r.sourceId}, {"Name", r.name}, {"Location", r.location},
                                      {"Description", r.description}, {"Address", r.address}};
            o["content"] = r.content;
            o["tracks"] = QJsonArray();
            if (r.hasEarliest)
                o["earliest"] = isoTime(r.earliest);
            if (r.hasLatest)
                o["latest"] = isoTime(r.latest);
            recs[r.token] = o;
        };
        QJsonArray all;
        for (const QList<Poll>& polls : searches) {
            QJsonArray ps;
            for (const Poll& p : polls) {
                QJsonArray tokens;
                for (const ReplayRecordingInfo& r : p.items) {
                    add(r);
                    tokens.append(r.token);
                }
                ps.append(QJsonObject{{"state", p.state}, {"fail", p.fail}, {"recordings", tokens}});
            }
            all.append(ps);
        }
        for (const ReplayRecordingInfo& r : extra)
            add(r);
        QJsonObject o{{"summary", QJsonObject{{"from", isoTime(from)}, {"until", isoTime(until)}, {"count", count}}},
                      {"recordings", recs}, {"replay_uri", uri}};
        if (!all.isEmpty())
            o["searches"] = all;
        if (silent)
            o["silent"] = QJsonArray{"*"};
        return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
    }
};

// What the dialog asked the recorder, in order: the operation and the search or recording token
// it named.
struct ReplayLog
{
    ScriptedRecorder* rec = nullptr;
    size_t skip = 0;                    // requests before the last clear

    QStringList calls() const
    {
        static const QRegularExpression token("<[A-Za-z0-9]+:(?:SearchToken|RecordingToken)>([^<]*)<");
        QStringList out;
        const std::vector<RecorderRequest> all = rec->requests();
        for (size_t i = skip; i < all.size(); i++) {
            QString c = QString::fromStdString(all[i].op);
            const QRegularExpressionMatch m = token.match(QString::fromStdString(all[i].body));
            if (m.hasMatch())
                c += " " + m.captured(1);
            out << c;
        }
        return out;
    }
    int count(const QString& prefix) const
    {
        int n = 0;
        for (const QString& c : calls())
            n += c.startsWith(prefix);
        return n;
    }
    void clear() { skip = rec->requests().size(); }
};

// Local time is Berlin's for every test here, whatever the machine's. The dialog talks to the
// scripted recorder through its real ONVIF calls, so the transport's pools are up whichever
// suite ran first.
class RecordingReplayTest : public CannedPoolsTest, public LiveviewFixture
{
protected:
    void SetUp() override
    {
        const char* tz = getenv("TZ");
        m_hadTz = tz != nullptr;
        if (tz)
            m_tz = tz;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        rec.reset(new ScriptedRecorder(true));
        ASSERT_GT(rec->port(), 0);
        log.rec = rec.get();
        dev = rec->device();
        apply();
    }
    void TearDown() override
    {
        dlg.reset();
        if (m_hadTz)
            setenv("TZ", m_tz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    // The script takes effect at the recorder's next request.
    void apply() { rec->script(script.json()); }

    // One search that completes at the first poll with the given recordings.
    void completeWith(QList<ReplayRecordingInfo> items)
    {
        script.searches = {{{"Completed", items}}};
        apply();
    }

    // Every request the dialog has out has been answered and shown.
    void settle() { ASSERT_TRUE(QTest::qWaitFor([this] { return !dlg->isBusy(); }, kJobWaitMs)); }
    // Opens the dialog and waits for its opening; the tests drive the poll ticks themselves.
    void open()
    {
        dlg.reset(new RecordingReplay(dev.get(), dev.get(), nullptr, Qt::WindowFlags()));
        settle();
        m_timerWasActive = dlg->pollTimer()->isActive();
        dlg->pollTimer()->stop();
    }
    bool timerStarted() const { return m_timerWasActive; }
    void tick()
    {
        dlg->slotTimeout();
        settle();
    }
    // Opens the dialog and lets its search run to its end.
    void openAndSearch()
    {
        open();
        for (int i = 0; i < 20 && !dlg->searchToken().isEmpty(); i++)
            tick();
        settle();
    }

    template <typename T> T* w(const char* name) { return child<T>(dlg.get(), name); }
    int64_t fromSecs() { return w<QDateTimeEdit>("dtFrom")->dateTime().toSecsSinceEpoch(); }
    int64_t toSecs() { return w<QDateTimeEdit>("dtTo")->dateTime().toSecsSinceEpoch(); }
    void selectRow(int row)
    {
        QTableWidget* t = w<QTableWidget>("tableRecordings");
        t->setCurrentCell(row, 0);
    }
    void clickAndSettle(const char* button)
    {
        w<QPushButton>(button)->click();
        settle();
    }
    FakePlayer* lastPlayer() { return players.alive.isEmpty() ? nullptr : players.alive.last(); }

    std::unique_ptr<ScriptedRecorder> rec;
    std::unique_ptr<ONVIF_DEVICE_EX> dev;
    ReplayScript script;
    ReplayLog log;
    std::unique_ptr<RecordingReplay> dlg;

private:
    bool m_hadTz = false;
    bool m_timerWasActive = false;
    std::string m_tz;
};

TEST_F(RecordingReplayTest, ASearchPollsAtMostFourteenTimesThenEnds)
{
    const struct {
        const char* what;
        QList<Poll> polls;
        int wantPolls;
        int endAtTick;
    } rows[] = {
        {"stays Searching", {{"Searching", {}}}, 14, 15},
        {"every poll fails", {{"Searching", {}, true}}, 14, 15},
        {"Completed at the third poll", {{"Searching", {}}, {"Searching", {}}, {"Completed", {}}}, 3, 3},
        {"Completed after a failed poll", {{"Completed", {}, true}, {"Completed", {}}}, 2, 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Search tokens count from search-1 on a recorder of its own.
        dlg.reset();
        rec.reset(new ScriptedRecorder(true));
        log = ReplayLog{rec.get()};
        dev = rec->device();
        script.searches = {r.polls};
        apply();
        open();
        EXPECT_EQ(log.calls(), QStringList({"GetRecordingSummary", "FindRecordings"}));
        ASSERT_EQ(dlg->searchToken(), "search-1");
        EXPECT_TRUE(timerStarted());
        EXPECT_EQ(dlg->pollTimer()->interval(), 1000);
        int endedAt = 0;
        for (int tick = 1; tick <= 20; tick++) {
            this->tick();
            if (!endedAt && log.count("EndSearch") == 1)
                endedAt = tick;
        }
        EXPECT_EQ(log.count("GetRecordingSearchResults search-1"), r.wantPolls);
        EXPECT_EQ(log.count("EndSearch search-1"), 1);
        EXPECT_EQ(endedAt, r.endAtTick);
        EXPECT_EQ(log.calls().last(), "EndSearch search-1");
        EXPECT_FALSE(dlg->pollTimer()->isActive());
        EXPECT_TRUE(dlg->searchToken().isEmpty());
        EXPECT_EQ(dlg->searchTicks(), 0);
        dlg.reset();
        EXPECT_EQ(log.count("EndSearch"), 1) << "closing after the end sends no second EndSearch";
    }
}

// The recorder drops a search it is not asked about within its keep-alive (10 s, sent with
// FindRecordings); the closing dialog does not wait for it.
TEST_F(RecordingReplayTest, ClosingDuringASearchLeavesAtOnce)
{
    script.searches = {{{"Searching", {}}}};
    apply();
    open();
    tick();
    dlg.reset();
    EXPECT_EQ(log.calls(), QStringList({"GetRecordingSummary", "FindRecordings", "GetRecordingSearchResults search-1"}));
    EXPECT_EQ(DeviceJobRunner::liveWorkers(), 0);
}

TEST_F(RecordingReplayTest, TheTimelineFollowsTheFirstCompleteResult)
{
    completeWith({recording("A", true, kEarliest - 86400, false, 0), recording("B", true, kEarliest, true, kLatest),
                  recording("C", true, kEarliest - 7200, true, kLatest + 7200)});
    openAndSearch();
    QTableWidget* t = w<QTableWidget>("tableRecordings");
    ASSERT_EQ(t->rowCount(), 3);
    EXPECT_EQ(t->columnCount(), 9);
    EXPECT_TRUE(t->isColumnHidden(8));
    EXPECT_EQ(t->item(0, 8)->text(), "A");
    EXPECT_EQ(t->item(0, 6)->text(), "") << "no LatestRecording, no text";
    // Berlin time, summer then winter.
    EXPECT_EQ(t->item(1, 5)->text(), "2025-10-25 08:00:00");
    EXPECT_EQ(t->item(1, 6)->text(), "2025-10-27 13:00:00");

    EXPECT_EQ(dlg->timelineEarliest(), kEarliest);
    EXPECT_EQ(dlg->timelineLatest(), kLatest);
    QSlider* s = w<QSlider>("sliderTimeline");
    EXPECT_EQ(s->minimum(), 0);
    EXPECT_EQ(s->maximum(), kLatest - kEarliest);
    EXPECT_EQ(s->value(), s->maximum());
    EXPECT_TRUE(w<QPushButton>("btn5m")->isChecked());
    EXPECT_EQ(fromSecs(), kLatest - 300);
    EXPECT_EQ(toSecs(), kLatest);
}

TEST_F(RecordingReplayTest, ADeviceWithoutRecordingsAsksForASource)
{
    completeWith({});
    openAndSearch();
    EXPECT_EQ(w<QTableWidget>("tableRecordings")->rowCount(), 0);
    EXPECT_EQ(dlg->timelineLatest(), 0);
    BoxWatcher boxes;
    dlg->slotPlaySelectedRange();
    EXPECT_EQ(boxes.seen.all, QStringList({"Select a recording source|Select a recording source before starting playback."}));
    EXPECT_EQ(log.count("GetReplayUri"), 0);
}

TEST_F(RecordingReplayTest, OneHourThenTheSliderSelectsTheHourBeforeTheHandle)
{
    completeWith({recording("B", true, kEarliest, true, kLatest)});
    openAndSearch();
    w<QPushButton>("btn1h")->click();
    EXPECT_EQ(dlg->spanSeconds(), 3600);
    EXPECT_TRUE(w<QPushButton>("btn1h")->isChecked());
    EXPECT_FALSE(w<QPushButton>("btn5m")->isChecked());
    EXPECT_EQ(fromSecs(), kLatest - 3600);
    EXPECT_EQ(toSecs(), kLatest);

    const struct {
        const char* what;
        int64_t handle;
        int64_t from, to;
        const char* fromText;
        const char* toText;
    } rows[] = {
        // 03:00 CEST became 02:00 CET: both ends read 02:30 and lie an hour apart.
        {"across the clock change", 1761442200, 1761438600, 1761442200, "26.10.2025 02:30:00", "26.10.2025 02:30:00"},
        {"near the start", kEarliest + 600, kEarliest, kEarliest + 600, "25.10.2025 08:00:00", "25.10.2025 08:10:00"},
        {"at the end", kLatest, kLatest - 3600, kLatest, "27.10.2025 12:00:00", "27.10.2025 13:00:00"},
    };
    QSlider* s = w<QSlider>("sliderTimeline");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        s->setValue((int)(r.handle - kEarliest));
        EXPECT_EQ(fromSecs(), r.from);
        EXPECT_EQ(toSecs(), r.to);
        EXPECT_EQ(w<QDateTimeEdit>("dtFrom")->text(), r.fromText);
        EXPECT_EQ(w<QDateTimeEdit>("dtTo")->text(), r.toText);
    }
}

TEST_F(RecordingReplayTest, ChangingADateSelectsTheLastFiveMinutesOfThatDay)
{
    const struct {
        const char* what;
        int64_t earliest, latest;
        const char* field;
        QDate day;
        int64_t from, to;
    } rows[] = {
        {"To on the day of the change", kEarliest, kLatest, "dtTo", QDate(2025, 10, 26), 1761519299, 1761519599},
        {"From on the first day", kEarliest, kLatest, "dtFrom", QDate(2025, 10, 25), 1761429299, 1761429599},
        {"the last day ends at the latest time", kEarliest, kLatest, "dtTo", QDate(2025, 10, 27), kLatest - 300,
         kLatest},
        // Recording from 23:58:00: the day's end is only 119 s after it.
        {"not before the earliest time", 1761429480, kLatest, "dtTo", QDate(2025, 10, 25), 1761429480, 1761429599},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        log.clear();
        script.from = r.earliest;
        script.until = r.latest;
        completeWith({recording("B", true, r.earliest, true, r.latest)});
        openAndSearch();
        auto* field = w<QDateTimeEdit>(r.field);
        // Another day than the one set, as the operator picks it in the calendar.
        field->setDate(r.day);
        EXPECT_EQ(fromSecs(), r.from);
        EXPECT_EQ(toSecs(), r.to);
    }
}

TEST_F(RecordingReplayTest, TheCalendarMarksTheRecordingDays)
{
    completeWith({recording("B", true, kEarliest, true, kLatest)});
    openAndSearch();
    for (const char* name : {"dtFrom", "dtTo"}) {
        SCOPED_TRACE(name);
        QCalendarWidget* cal = w<QDateTimeEdit>(name)->calendarWidget();
        ASSERT_NE(cal, nullptr);
        for (QDate d : {QDate(2025, 10, 25), QDate(2025, 10, 26), QDate(2025, 10, 27)})
            EXPECT_EQ(cal->dateTextFormat(d).background().color(), QColor(180, 200, 255)) << d.toString().toStdString();
        for (QDate d : {QDate(2025, 10, 24), QDate(2025, 10, 28)}) {
            EXPECT_EQ(cal->dateTextFormat(d).background().style(), Qt::NoBrush) << d.toString().toStdString();
            EXPECT_EQ(cal->weekdayTextFormat((Qt::DayOfWeek)d.dayOfWeek()).foreground().color(), QColor(Qt::gray));
        }
    }
}

TEST_F(RecordingReplayTest, AnEmptyRangeIsRefusedWithoutARequest)
{
    completeWith({recording("B", true, kEarliest, true, kLatest)});
    openAndSearch();
    selectRow(0);
    // The operator picks a day, then types the end's time into From.
    w<QDateTimeEdit>("dtTo")->setDate(QDate(2025, 10, 26));
    w<QDateTimeEdit>("dtFrom")->setTime(QTime(23, 59, 59));
    ASSERT_EQ(fromSecs(), 1761519599);
    ASSERT_EQ(toSecs(), 1761519599);
    BoxWatcher boxes;
    log.clear();
    clickAndSettle("btnPlayRange");
    EXPECT_EQ(boxes.seen.all, QStringList({"Invalid playback range|No recording is available for the selected time range."}));
    EXPECT_TRUE(log.calls().isEmpty()) << log.calls().join(", ").toStdString();
    EXPECT_TRUE(dlg->tile()->url().isEmpty());
}

TEST_F(RecordingReplayTest, RefreshEndsTheRunningSearchFirst)
{
    script.searches = {{{"Searching", {recording("B", true, kEarliest, true, kLatest)}}, {"Searching", {}}},
                       {{"Completed", {recording("N", true, kEarliest + 3600, true, kLatest - 3600)}}}};
    apply();
    open();
    tick();
    ASSERT_EQ(w<QTableWidget>("tableRecordings")->rowCount(), 1);
    ASSERT_EQ(dlg->timelineLatest(), kLatest);
    log.clear();
    clickAndSettle("btnRefresh");
    dlg->pollTimer()->stop();
    EXPECT_EQ(log.calls(), QStringList({"EndSearch search-1", "GetRecordingSummary", "FindRecordings"}));
    EXPECT_EQ(w<QTableWidget>("tableRecordings")->rowCount(), 0);
    EXPECT_EQ(w<QTableWidget>("tableRecordings")->columnCount(), 9);
    tick();
    EXPECT_EQ(log.calls().mid(3), QStringList({"GetRecordingSearchResults search-2", "EndSearch search-2"}));
    ASSERT_EQ(w<QTableWidget>("tableRecordings")->rowCount(), 1);
    EXPECT_EQ(dlg->timelineEarliest(), kEarliest + 3600) << "a refresh sets the timeline up again";
    EXPECT_EQ(dlg->timelineLatest(), kLatest - 3600);
}

TEST_F(RecordingReplayTest, FailuresAreShownAndLeaveTheDialogUsable)
{
    rec->fail("GetRecordingSummary");
    rec->fail("FindRecordings");
    BoxWatcher boxes;
    open();
    EXPECT_EQ(boxes.seen.all,
              QStringList({"Recording replay - 127.0.0.1|Get recording summary failed! reason : Scripted failure of "
                           "GetRecordingSummary",
                           "Recording replay - 127.0.0.1|Find recordings failed! reason : Scripted failure of "
                           "FindRecordings"}));
    EXPECT_FALSE(timerStarted());
    EXPECT_TRUE(w<QLabel>("labelDataFrom")->isHidden());
    EXPECT_TRUE(w<QLineEdit>("editDataUntil")->isHidden());
    EXPECT_TRUE(w<QPushButton>("btnRefresh")->isEnabled());
}

// What the tile is asked to play for a replay URI, by where the device and the URI point; the
// devices on this host also through the dialog and its player.
TEST_F(RecordingReplayTest, ThePlayedUrlAndTheLogin)
{
    const struct {
        const char* what;
        const char* deviceHost;
        int p2p;
        const char* uri;
        const char* wantUrl;
        bool login;
    } rows[] = {
        {"local device, other host: as returned, no login", "127.0.0.1", 0, "rtsp://192.168.1.136/onvif-media/record/play.amp",
         "rtsp://192.168.1.136/onvif-media/record/play.amp", false},
        {"local device, own host: login", "127.0.0.1", 0, "rtsp://127.0.0.1:8554/rec", "rtsp://127.0.0.1:8554/rec", true},
        {"host name device: its name replaces the host", "nvr.example.net", 0, "rtsp://192.168.1.136:554/rec?id=1",
         "rtsp://nvr.example.net:554/rec?id=1", true},
        {"remote address: the port stays absent", "203.0.113.7", 0, "rtsp://192.168.1.136/rec", "rtsp://203.0.113.7/rec",
         true},
        {"P2P device", "p2p://0f3c5e", 1, "rtsp://192.168.1.136:554/rec", "rtsp://p2p://192.168.1.136:554/rec", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        bool login = !r.login;
        EXPECT_EQ(RecordingReplay::playUrl(r.uri, r.deviceHost, r.p2p != 0, &login), r.wantUrl);
        EXPECT_EQ(login, r.login);
        if (strcmp(r.deviceHost, "127.0.0.1") != 0)
            continue;
        log.clear();
        script.uri = r.uri;
        completeWith({recording("B", true, kEarliest, true, kLatest)});
        openAndSearch();
        selectRow(0);
        BoxWatcher boxes;
        clickAndSettle("btnPlayRange");
        EXPECT_EQ(boxes.seen.count, 0) << boxes.seen.all.join(";").toStdString();
        EXPECT_EQ(log.calls().last(), "GetReplayUri B");
        ReplayVideoWidget* tile = dlg->tile();
        EXPECT_EQ(tile->url(), r.wantUrl);
        EXPECT_EQ(tile->acct(), r.login ? "admin" : "");
        EXPECT_EQ(tile->pass(), r.login ? "secret" : "");
        FakePlayer* p = lastPlayer();
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(p->calls.contains("setReplayFlag(1)"));
        EXPECT_TRUE(p->calls.contains("setRateControlFlag(1)"));
        EXPECT_TRUE(p->calls.contains(QString("setReplayRange(%1,%2)").arg(kLatest - 300).arg(kLatest)));
        EXPECT_TRUE(p->calls.contains(r.login ? "setAuthInfo(admin,secret)" : "setAuthInfo(,)"));
        dlg.reset();
    }
}

TEST_F(RecordingReplayTest, ANewRangeOfTheSameRecordingReopensTheStream)
{
    script.uri = "rtsp://127.0.0.1:8554/rec";
    completeWith({recording("B", true, kEarliest, true, kLatest)});
    openAndSearch();
    selectRow(0);
    const int before = players.created;
    clickAndSettle("btnPlayRange");
    ASSERT_EQ(players.created, before + 1);
    w<QPushButton>("btn1h")->click();
    clickAndSettle("btnPlayRange");
    ASSERT_EQ(players.created, before + 2) << "the tile would keep the old stretch of an unchanged URL";
    EXPECT_TRUE(lastPlayer()->calls.contains(QString("setReplayRange(%1,%2)").arg(kLatest - 3600).arg(kLatest)));

    // A double click plays the whole recording.
    dlg->slotItemDoubleClicked(w<QTableWidget>("tableRecordings")->item(0, 1));
    settle();
    EXPECT_EQ(players.created, before + 3);
    EXPECT_TRUE(lastPlayer()->calls.contains(QString("setReplayRange(%1,%2)").arg(kEarliest).arg(kLatest)));
    const QStringList calls = log.calls();
    EXPECT_EQ(calls.mid(calls.size() - 2), QStringList({"GetRecordingInformation B", "GetReplayUri B"}));
}

TEST_F(RecordingReplayTest, ARefusedLoginNamesTheHostThatAsked)
{
    completeWith({recording("B", true, kEarliest, true, kLatest)});
    openAndSearch();
    selectRow(0);
    clickAndSettle("btnPlayRange");
    FakePlayer* p = lastPlayer();
    ASSERT_NE(p, nullptr);
    p->sendState(PLAYER_AUTHFAIL);
    deliverQueued();
    EXPECT_EQ(dlg->tile()->surface()->text(), "Authenticate failed: 192.168.1.136");
}

TEST_F(RecordingReplayTest, AP2PDeviceGetsNoRangeControls)
{
    // The record's P2P mark decides; the recorder stays the scripted one on this host.
    dev->is_p2p = 1;
    completeWith({recording("B", true, kEarliest, true, kLatest)});
    openAndSearch();
    for (const char* name : {"btn1m", "btn5m", "btn10m", "btn30m", "btn1h"})
        EXPECT_FALSE(w<QPushButton>(name)->isEnabled()) << name;
    EXPECT_FALSE(w<QSlider>("sliderTimeline")->isEnabled());
    EXPECT_FALSE(w<QDateTimeEdit>("dtFrom")->isEnabled());
    EXPECT_FALSE(w<QDateTimeEdit>("dtTo")->isEnabled());
    EXPECT_TRUE(w<QPushButton>("btnPlayRange")->isEnabled());
    QLabel* note = w<QLabel>("labelP2PRangeNote");
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(note->isHidden());
    EXPECT_TRUE(note->text().contains("recorder chooses"));
    dlg->show();
    shoot(dlg.get(), "recording_replay_p2p");
}

TEST(RecordingReplayUrl, RewriteReplayHost)
{
    const struct {
        const char* uri;
        const char* host;
        const char* want;
    } rows[] = {
        {"rtsp://192.168.1.136:554/onvif-media/record/play.amp", "203.0.113.7",
         "rtsp://203.0.113.7:554/onvif-media/record/play.amp"},
        {"rtsp://192.168.1.136/rec?a=1&b=2", "nvr.example.net", "rtsp://nvr.example.net/rec?a=1&b=2"},
        {"rtsp://u:p@192.168.1.136:8554/rec", "203.0.113.7", "rtsp://u:p@203.0.113.7:8554/rec"},
        {"rtsp://u@192.168.1.136/rec", "203.0.113.7", "rtsp://203.0.113.7/rec"},
        {"rtsp://u:p%40x@192.168.1.136/rec", "203.0.113.7", "rtsp://u:p%40x@203.0.113.7/rec"},
        {"rtsp://NVR.example.net:554/rec", "nvr.EXAMPLE.net", "rtsp://NVR.example.net:554/rec"},
        {"rtsp://[fd00::5]:554/rec", "fd00::9", "rtsp://[fd00::9]:554/rec"},
        {"RTSP://192.168.1.136/rec", "10.1.2.3", "RTSP://10.1.2.3/rec"},
        {"rtsp://192.168.1.136/rec", "recorder-in-a-far-away-building-with-a-long-name.example.net",
         "rtsp://recorder-in-a-far-away-building-with-a-long-name.example.net/rec"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(RecordingReplay::rewriteReplayHost(r.uri, r.host), r.want) << r.uri << " " << r.host;

    // A recorder's longest URI keeps its whole path and query with a longer host in it.
    const QString tail = "/onvif-media/record/play.amp?onvifreplayid=" + QString(220, QLatin1Char('7')) + "&x=1";
    const QString longUri = "rtsp://192.168.1.136:554" + tail;
    ASSERT_LT(longUri.size(), 300);
    const QString want = "rtsp://recorder.far-away.example.net:554" + tail;
    ASSERT_GT(want.size(), 299);
    EXPECT_EQ(RecordingReplay::rewriteReplayHost(longUri, "recorder.far-away.example.net"), want);
}

TEST(RecordingReplayUrl, ToP2PReplayUrl)
{
    const struct {
        const char* uri;
        const char* want;
    } rows[] = {
        {"rtsp://192.168.1.136:554/rec", "rtsp://p2p://192.168.1.136:554/rec"},
        {"RTSP://192.168.1.136/rec", "rtsp://p2p://192.168.1.136/rec"},
        {"rtsp://p2p://0f3c5e/rec", "rtsp://p2p://0f3c5e/rec"},
        {"rtsp://P2P://0f3c5e/rec", "rtsp://P2P://0f3c5e/rec"},
        {"p2p://0f3c5e/rec", "rtsp://p2p://0f3c5e/rec"},
        {"192.168.1.136/rec", "rtsp://p2p://192.168.1.136/rec"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(RecordingReplay::toP2PReplayUrl(r.uri), r.want) << r.uri;
}

TEST(RecordingReplayUrl, TheLoginGoesOnlyToTheDevicesHost)
{
    const struct {
        const char* url;
        const char* host;
        bool login;
    } rows[] = {
        {"rtsp://127.0.0.1:8554/rec", "127.0.0.1", true},
        {"rtsp://192.168.1.136/rec", "127.0.0.1", false},
        {"rtsp://NVR.example.net/rec", "nvr.example.net", true},
        {"rtsp://nvr.example.net.evil.test/rec", "nvr.example.net", false},
        {"rtsp://127.0.0.1@192.168.1.136/rec", "127.0.0.1", false},
        {"rtsp://[fd00::9]:554/rec", "fd00::9", true},
        {"rtsp://p2p://0f3c5e/rec", "p2p://0f3c5e", false},
        {"", "127.0.0.1", false},
        {"rtsp://127.0.0.1/rec", "", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(RecordingReplay::credentialsGoTo(r.url, r.host), r.login) << r.url << " " << r.host;
}

TEST_F(RecordingReplayTest, TheTileIsAVideoWidgetOfItsOwnThatFillsItsHost)
{
    open();
    ReplayVideoWidget* tile = dlg->tile();
    ASSERT_NE(tile, nullptr);
    EXPECT_STREQ(tile->metaObject()->className(), "ReplayVideoWidget");
    EXPECT_NE(qobject_cast<VideoWidget*>(static_cast<QObject*>(tile)), nullptr);
    QWidget* host = w<QWidget>("VideoWidget");
    EXPECT_EQ(tile->parentWidget(), host);
    dlg->show();
    for (QSize size : {QSize(1120, 780), QSize(1400, 900), QSize(950, 700)}) {
        dlg->resize(size);
        QCoreApplication::processEvents();
        EXPECT_EQ(tile->geometry(), host->rect()) << size.width();
    }
    EXPECT_EQ(dlg->windowTitle(), "Recording replay - 127.0.0.1");
}

TEST_F(RecordingReplayTest, Screenshot)
{
    completeWith({recording("Recording1", true, kEarliest, true, kLatest),
                  recording("Recording2", true, kEarliest + 3600, true, kLatest - 3600)});
    openAndSearch();
    dlg->show();
    w<QDateTimeEdit>("dtTo")->calendarWidget()->setSelectedDate(QDate(2025, 10, 26));
    shoot(dlg.get(), "recording_replay");
    QCalendarWidget* cal = w<QDateTimeEdit>("dtTo")->calendarWidget();
    cal->resize(cal->sizeHint());
    cal->grab().save(QStringLiteral("screenshots/recording_replay_calendar.png"));
}

// A recorder that falls silent at the opening, at a poll of the search or at Play: the window
// goes on while the request is held before it goes out, the dialog shows it is busy and, the
// request let through to the recorder that keeps quiet, closes at once with its workers.
TEST_F(RecordingReplayTest, ASilentRecorderNeverHoldsTheWindow)
{
    onvif_SetTimeout(dev.get(), 2000);
    const struct {
        const char* what;
        std::function<void()> prepare;      // with the recorder answering
        std::function<void()> act;          // after it fell silent
        const char* busyText;               // empty: no busy line (a poll)
    } rows[] = {
        {"at opening", [] {},
         [this] {
             dlg.reset(new RecordingReplay(dev.get(), dev.get(), nullptr, Qt::WindowFlags()));
             dlg->show();
         },
         "Searching the recordings..."},
        {"at a poll",
         [this] {
             script.searches = {{{"Searching", {}}}};
             apply();
             open();
             dlg->show();
         },
         [this] { dlg->slotTimeout(); }, ""},
        {"at Play",
         [this] {
             openAndSearch();
             dlg->show();
             selectRow(0);
         },
         [this] { w<QPushButton>("btnPlayRange")->click(); }, "Asking for the replay address..."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        completeWith({recording("B", true, kEarliest, true, kLatest)});
        r.prepare();
        script.silent = true;
        apply();
        const size_t asked = rec->total();
        DeviceCallGate gate(true);
        ASSERT_TRUE(gate.ready());
        r.act();
        ASSERT_TRUE(goesOnWhileHeld(gate)) << "the request held the window";
        ASSERT_TRUE(dlg->isBusy());
        EXPECT_EQ(dlg->cursor().shape(), Qt::BusyCursor);
        EXPECT_EQ(w<QLabel>("labelBusy")->text(), r.busyText);
        // Let through, the request reaches the recorder, which keeps quiet; the window goes on.
        gate.open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return rec->total() > asked; }, kJobWaitMs));
        if (r.busyText[0]) {
            EXPECT_FALSE(w<QPushButton>("btnPlayRange")->isEnabled());
        }
        // A tick while the poll is out starts nothing more.
        const size_t out = rec->total();
        const int workers = DeviceJobRunner::liveWorkers();
        dlg->slotTimeout();
        EXPECT_EQ(DeviceJobRunner::liveWorkers(), workers);
        EXPECT_TRUE(windowRuns());
        EXPECT_EQ(rec->total(), out);
        shoot(dlg.get(), ("recording_replay_silent_" + QString(r.what + 3).replace(' ', '_')).toUtf8().constData());
        EXPECT_TRUE(closesAtOnce(dlg.get(), gate));
        dlg.reset();
        script.silent = false;
        apply();
    }
}

} // namespace recording_replay
