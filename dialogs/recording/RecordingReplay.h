#pragma once
// Finds a recorder's recordings over the ONVIF search service and plays a chosen stretch of one
// in the dialog's own tile. Every call is synchronous on the GUI thread; a search is polled once
// a second and ended after at most 14 polls.
#include <stdint.h>

#include <QDate>
#include <QList>
#include <QString>
#include <QTimer>

#include <memory>

#include "DialogTitleBar.h"

namespace Ui {
class RecordingReplay;
}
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

// What the dialog asks of the recorder. Each call returns false on failure, leaving the reason
// for errorText().
class RecordingReplayService
{
public:
    virtual ~RecordingReplayService() = default;
    virtual bool getRecordingSummary(ReplaySummary* out) = 0;
    // FindRecordings over every recording: MaxMatches 16, kept alive 10 s.
    virtual bool findRecordings(QString* searchToken) = 0;
    virtual bool getRecordingSearchResults(const QString& searchToken, int* searchState,
                                           QList<ReplayRecordingInfo>* items) = 0;
    virtual bool endSearch(const QString& searchToken) = 0;
    virtual bool getRecordingInformation(const QString& recordingToken, ReplayRecordingInfo* out) = 0;
    // RTP unicast over RTSP.
    virtual bool getReplayUri(const QString& recordingToken, QString* uri) = 0;
    virtual QString errorText() = 0;
};

class RecordingReplay : public DialogTitleBar
{
    Q_OBJECT

public:
    // device and record are the same record as the main window passes them: the one every ONVIF
    // call takes and the application's one whose P2P mark is read. The dialog owns neither.
    RecordingReplay(ONVIF_DEVICE_EX* device, ONVIF_DEVICE_EX* record, QWidget* parent = nullptr,
                    Qt::WindowFlags flags = Qt::WindowFlags());
    // As above with the recorder reached through service, which the dialog then owns.
    RecordingReplay(ONVIF_DEVICE_EX* device, ONVIF_DEVICE_EX* record, QWidget* parent, Qt::WindowFlags flags,
                    std::unique_ptr<RecordingReplayService> service);
    ~RecordingReplay() override;

    // The recorder's URI with the device's host in place of its own (scheme, user information,
    // port and path kept); unchanged when the hosts already agree.
    static QString rewriteReplayHost(const QString& uri, const QString& deviceHost);
    // The URI as a stream over the P2P link: "rtsp://p2p://" and the URI's host, port and path.
    static QString toP2PReplayUrl(const QString& uri);
    // The device's login may go with url only to the device's own host.
    static bool credentialsGoTo(const QString& url, const QString& deviceHost);

    ReplayVideoWidget* tile() const { return m_replayTile; }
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
    void loadRecordingSummary();
    void setupRecordingTable();
    void startSearch();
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
    std::unique_ptr<RecordingReplayService> m_service;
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
