#pragma once
// The recorder operations of the recording and receiver dialogs, in Qt's terms: each call runs
// one ONVIF operation synchronously on the calling thread and says whether it worked; the
// reason of a failure is errorText(device). The dialogs call them only inside device jobs
// (DeviceJob.h), on the job's copy of the device: never on the GUI thread. Texts going out are cut to their field's room at a
// whole UTF-8 character. Every list a call gets from the device is released before it returns.
#include <time.h>

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

struct ONVIF_DEVICE;

namespace RecorderCalls {

// The "Type" of a job source that is a media profile, and of one that is a receiver.
extern const char* const SOURCE_TYPE_PROFILE;
extern const char* const SOURCE_TYPE_RECEIVER;

struct RecordingSource
{
    QString sourceId, name, location, description, address;
};

struct Recording
{
    QString token;
    RecordingSource source;
    QString content;
    bool hasRetention = false;  // the device named a maximum retention time
    int retention = 0;          // seconds
};

struct TrackInfo
{
    QString token;
    int type = 0;               // 0 Video, 1 Audio, 2 Metadata, 3 Extended
    QString description;
    time_t from = 0, to = 0;
};

struct RecordingInfo
{
    int status = 5;             // 0 Initiated ... 5 Unknown
    bool hasEarliest = false, hasLatest = false;
    time_t earliest = 0, latest = 0;
    QVector<TrackInfo> tracks;
};

struct JobSource
{
    bool hasSourceToken = false;
    QString token;
    bool hasType = false;
    QString type;
    bool hasAutoCreateReceiver = false;
    bool autoCreateReceiver = false;
    QVector<QPair<QString, QString>> tracks;  // SourceTag, Destination
};

struct JobConfig
{
    QString recordingToken;
    QString mode;
    int priority = 0;
    QVector<JobSource> sources;
};

struct Job
{
    QString token;
    JobConfig config;
};

struct Receiver
{
    QString token;
    int mode = 0;               // 0 AutoConnect, 1 AlwaysConnect, 2 NeverConnect, 3 Unknown
    QString mediaUri;
    int stream = 0;             // 0 RTP-Unicast, 1 RTP-Multicast
    int protocol = 0;           // 0 UDP, 1 TCP, 2 RTSP, 3 HTTP
};

// Room of the fields the dialogs fill (bytes with the terminator).
enum { TOKEN_ROOM = 100, MEDIA_URI_ROOM = 256 };

// text as UTF-8 in at most room - 1 bytes, never ending in half a character.
QByteArray cutUtf8(const QString& text, int room);

QString errorText(ONVIF_DEVICE* device);

bool getRecordings(ONVIF_DEVICE* device, QVector<Recording>* out);
bool getRecordingInformation(ONVIF_DEVICE* device, const QString& token, RecordingInfo* out);
bool createRecording(ONVIF_DEVICE* device, const Recording& config);
bool setRecordingConfiguration(ONVIF_DEVICE* device, const Recording& config);
bool deleteRecording(ONVIF_DEVICE* device, const QString& token);

bool createTrack(ONVIF_DEVICE* device, const QString& recording, int type, const QString& description);
bool setTrackConfiguration(ONVIF_DEVICE* device, const QString& recording, const QString& track, int type,
                           const QString& description);
bool deleteTrack(ONVIF_DEVICE* device, const QString& recording, const QString& track);

bool getRecordingJobs(ONVIF_DEVICE* device, QVector<Job>* out);
bool getRecordingJobState(ONVIF_DEVICE* device, const QString& token, QString* state);
bool createRecordingJob(ONVIF_DEVICE* device, const JobConfig& config);
bool setRecordingJobConfiguration(ONVIF_DEVICE* device, const QString& token, const JobConfig& config);
bool setRecordingJobMode(ONVIF_DEVICE* device, const QString& token, const QString& mode);
bool deleteRecordingJob(ONVIF_DEVICE* device, const QString& token);

// The tokens of the media (ver10) profiles.
bool getProfileTokens(ONVIF_DEVICE* device, QStringList* out);

bool getReceivers(ONVIF_DEVICE* device, QVector<Receiver>* out);
bool createReceiver(ONVIF_DEVICE* device, const Receiver& config);
bool configureReceiver(ONVIF_DEVICE* device, const Receiver& config);
bool deleteReceiver(ONVIF_DEVICE* device, const QString& token);

// The enumeration texts the tables show.
QString recordingStatusText(int status);
QString trackTypeText(int type);
QString receiverModeText(int mode);
QString streamTypeText(int stream);
QString protocolText(int protocol);
int receiverModeFromText(const QString& text);
int streamTypeFromText(const QString& text);
int protocolFromText(const QString& text);

// Local time "%Y-%m-%d %H:%M:%S".
QString localTimeText(time_t t);
// Seconds as hours (not reduced to days), minutes, seconds: "25:01:01".
QString retentionText(int seconds);
// "H:mm:ss" with any number of hours back to seconds; -1 for anything else or past 32 bits.
int retentionSeconds(const QString& text);

} // namespace RecorderCalls
