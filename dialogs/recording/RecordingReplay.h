#pragma once
// Finds a recorder's recordings over the ONVIF search service and plays a chosen stretch of one
// in the dialog's own tile. Every request is a device job: the window never waits for the
// recorder, and closing leaves at once. A search is polled once a second (a tick while the last
// poll is out is skipped) and ended after at most 14 polls; one left open by closing the dialog
// is dropped by the recorder after its keep-alive time.
#include <stdint.h>

#include <QDate>
#include <QList>
#include <QString>
#include <QTimer>

#include "DialogTitleBar.h"

namespace Ui {
class RecordingReplay;
}
class DeviceJobRunner;
class QAbstractButton;
class QDateTimeEdit;
class QLabel;
class QTableWidgetItem;
class ReplayVideoWidget;
struct ONVIF_DEVICE_EX;

#define REPLAY_POLL_MS 1000
#define REPLAY_MAX_POLLS 14             // result requests of one search; the 15th tick ends it
#define REPLAY_DEFAULT_SPAN 300         // seconds
#define REPLAY_MAX_MATCHES 16
#define REPLAY_KEEP_ALIVE 10            // seconds the recorder keeps an idle search
#define REPLAY_SEARCH_COMPLETED 2       // SearchState "Completed"
#define REPLAY_URI_MAX 300              // bytes of a replay URI the dialog takes

// One recording as the search service describes it; times in seconds since the epoch.
struct ReplayRecordingInfo
{
    QString token;
    QString sourceId;
    QString name;
    QString location;
    QString description;
    QString address;
    QString content;
    bool hasEarliest = false;
    bool hasLatest = false;
    int64_t earliest = 0;
    int64_t latest = 0;
};

struct ReplaySummary
{
    int64_t dataFrom = 0;
    int64_t dataUntil = 0;
    int numberRecordings = 0;
};

class RecordingReplay : public DialogTitleBar
{
    Q_OBJECT

public:
    // device and record are the same record as the main window passes them: the one every ONVIF
    // call takes and the application's one whose P2P mark is read. The dialog owns neither.
    RecordingReplay(ONVIF_DEVICE_EX* device, ONVIF_DEVICE_EX* record, QWidget* parent = nullptr,
                    Qt::WindowFlags flags = Qt::WindowFlags());
    ~RecordingReplay() override;

    // The recorder's URI with the device's host in place of its own (scheme, user information,
    // port and path kept); unchanged when the hosts already agree.
    static QString rewriteReplayHost(const QString& uri, const QString& deviceHost);
    // The URI as a stream over the P2P link: "rtsp://p2p://" and the URI's host, port and path.
    static QString toP2PReplayUrl(const QString& uri);
    // What the tile plays for a replay URI of a device at deviceHost (p2p: over its P2P link),
    // and whether the device's login goes with it.
    static QString playUrl(const QString& uri, const QString& deviceHost, bool p2p, bool* login);
    // The device's login may go with url only to the device's own host.
    static bool credentialsGoTo(const QString& url, const QString& deviceHost);

    ReplayVideoWidget* tile() const { return m_replayTile; }
    // A request is out to the recorder (opening, refresh, play, or a poll of the search).
    bool isBusy() const;
    // The poll timer; tests drive the ticks through slotTimeout().
    QTimer* pollTimer() { return &m_searchTimer; }
    QString searchToken() const { return m_searchToken; }
    int searchTicks() const { return m_searchTicks; }
    int64_t timelineEarliest() const { return m_earliest; }
    int64_t timelineLatest() const { return m_latest; }
    int spanSeconds() const { return m_spanSeconds; }

public slots:
    void slotRefresh();
    void slotTimeout();
    void slotItemDoubleClicked(QTableWidgetItem* item);
    void slotPlaySelectedRange();
    void applyAutoRange(QDate selectedDate);
    // pos: the slider's value, seconds after the timeline's earliest time.
    void applyTimelineSelection(int pos);

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void initUI();
    void initConnections();
    // Ends the search running (when there is one), reads the summary and starts a new search.
    void openSearch();
    void showSummary(bool ok, const ReplaySummary& s, const QString& why);
    void setupRecordingTable();
    void endSearch();
    void addRecordingRow(const ReplayRecordingInfo& info);
    void setTimelineRange(int64_t earliest, int64_t latest);
    void markRecordingDays(QDateTimeEdit* field, const QDate& first, const QDate& last);
    void selectSpan(QAbstractButton* button, int seconds);
    // Sets both fields without their date-change reaction: only the operator's own date change
    // re-selects the end of a day.
    void setRange(int64_t from, int64_t to);
    void play(const QString& uri, int64_t from, int64_t to);
    QString rowToken(int row) const;
    QString deviceHost() const;
    bool isP2PDevice() const;
    void fitTile();

    Ui::RecordingReplay* ui = nullptr;
    ONVIF_DEVICE_EX* m_device = nullptr;
    ONVIF_DEVICE_EX* m_record = nullptr;
    DeviceJobRunner* m_jobs = nullptr;      // opening, refresh, play
    DeviceJobRunner* m_polls = nullptr;     // the search's polls and its end
    QLabel* m_busy = nullptr;
    int m_searchTicks = 0;
    QString m_searchToken;
    QTimer m_searchTimer;
    bool m_timelineReady = false;
    QAbstractButton* m_currentRangeButton = nullptr;
    int64_t m_earliest = 0;
    int64_t m_latest = 0;
    int m_spanSeconds = REPLAY_DEFAULT_SPAN;
    ReplayVideoWidget* m_replayTile = nullptr;
    QLabel* m_p2pNote = nullptr;
};
