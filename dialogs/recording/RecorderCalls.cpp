/*
 * Translates between the ONVIF library's C structures and the Qt types of the dialogs, one request
 * per call. A request is zeroed, filled through setFieldText and sent; list answers are copied
 * into the caller's container and then freed. A library result of 1 counts as success and anything
 * else becomes false, with the reason fetched separately through errorText. The helpers in the
 * unnamed namespace hold the field mappings that several calls share, so reading and writing a job
 * go through a matching pair. The last part converts enumeration numbers, times and retention
 * periods to table text, and some of them back.
 */
#include "RecorderCalls.h"

#include <string.h>

#include "DeviceUtils.h"
#include "FieldText.h"
#include "onvif_api_ops.h"
#include "onvif_device.h"
#include "onvif_enum.h"
#include "onvif_trans.h"
#include "onvif_trc_types.h"
#include "onvif_trt_types.h"
#include "onvif_trv_types.h"
#include "onvif_util.h"
#include "text_buf.h"

namespace RecorderCalls {

const char* const SOURCE_TYPE_PROFILE = "http://www.onvif.org/ver10/schema/Profile";
const char* const SOURCE_TYPE_RECEIVER = "http://www.onvif.org/ver10/schema/Receiver";

#define RC_TIME_TEXT_LEN 64
// 596523 hours are 2147482800 seconds, which leaves 847 below the 32-bit limit, so the longest
// period is 596523:14:07.
#define RC_MAX_HOURS 596523             // the most whole hours 32-bit seconds hold

namespace {

void fromSource(RecordingSource* out, const ONVIF_RecordingSourceInformation& s)
{
    out->sourceId = fieldText(s.SourceId);
    out->name = fieldText(s.Name);
    out->location = fieldText(s.Location);
    out->description = fieldText(s.Description);
    out->address = fieldText(s.Address);
}

void toConfiguration(ONVIF_RecordingConfiguration* out, const Recording& r)
{
    setFieldText(out->Source.SourceId, r.source.sourceId);
    setFieldText(out->Source.Name, r.source.name);
    setFieldText(out->Source.Location, r.source.location);
    setFieldText(out->Source.Description, r.source.description);
    setFieldText(out->Source.Address, r.source.address);
    setFieldText(out->Content, r.content);
    // Without a retention time both the flag and the number go out as 0, so a value left over in
    // r.retention does not reach the request.
    out->MaximumRetentionTimeFlag = r.hasRetention ? 1 : 0;
    out->MaximumRetentionTime = r.hasRetention ? r.retention : 0;
}

// Copies a job's configuration out of the library's structure; toJob is its counterpart, and a
// field added to one is needed in the other or a Modify loses it.
void fromJob(JobConfig* out, const ONVIF_RecordingJobConfiguration& c)
{
    out->recordingToken = fieldText(c.RecordingToken);
    out->mode = fieldText(c.Mode);
    out->priority = c.Priority;
    out->sources.clear();
    // The count comes with the answer, so it is held between 0 and the limit before it is used as
    // an index: a negative count gives no sources.
    const int n = qBound(0, (int)c.Source_count, TRC_MAX_JOB_SOURCES);
    for (int i = 0; i < n; i++) {
        const ONVIF_RecordingJobSource& s = c.Source[i];
        JobSource js;
        // The flags are kept beside the values so that an element the device left out stays
        // distinct from one it sent empty, and toJob can send it back the same way.
        js.hasSourceToken = s.SourceTokenFlag;
        js.token = fieldText(s.SourceToken.Token);
        js.hasType = s.SourceToken.TypeFlag;
        js.type = fieldText(s.SourceToken.Type);
        js.hasAutoCreateReceiver = s.AutoCreateReceiverFlag;
        js.autoCreateReceiver = s.AutoCreateReceiver != 0;
        const int t = qBound(0, (int)s.Tracks_count, TRC_MAX_JOB_TRACKS);
        for (int k = 0; k < t; k++)
            js.tracks.append({fieldText(s.Tracks[k].SourceTag), fieldText(s.Tracks[k].Destination)});
        out->sources.append(js);
    }
}

// Expects a zeroed structure, since entries past the counts are not written. Sources or tracks
// beyond the library's limits are left out, keeping the first ones in order.
void toJob(ONVIF_RecordingJobConfiguration* out, const JobConfig& c)
{
    setFieldText(out->RecordingToken, c.recordingToken);
    setFieldText(out->Mode, c.mode);
    out->Priority = c.priority;
    const int n = qMin((int)c.sources.size(), TRC_MAX_JOB_SOURCES);
    out->Source_count = n;
    for (int i = 0; i < n; i++) {
        const JobSource& js = c.sources[i];
        ONVIF_RecordingJobSource& s = out->Source[i];
        s.SourceTokenFlag = js.hasSourceToken ? 1 : 0;
        setFieldText(s.SourceToken.Token, js.token);
        s.SourceToken.TypeFlag = js.hasType ? 1 : 0;
        setFieldText(s.SourceToken.Type, js.type);
        s.AutoCreateReceiverFlag = js.hasAutoCreateReceiver ? 1 : 0;
        s.AutoCreateReceiver = js.autoCreateReceiver ? 1 : 0;
        const int t = qMin((int)js.tracks.size(), TRC_MAX_JOB_TRACKS);
        s.Tracks_count = t;
        for (int k = 0; k < t; k++) {
            setFieldText(s.Tracks[k].SourceTag, js.tracks[k].first);
            setFieldText(s.Tracks[k].Destination, js.tracks[k].second);
        }
    }
}

// Does not carry the receiver's token: a new receiver has none yet, and configureReceiver sets it
// in the request itself.
void toReceiver(ONVIF_ReceiverConfiguration* out, const Receiver& r)
{
    out->Mode = r.mode;
    setFieldText(out->MediaUri, r.mediaUri);
    out->StreamSetup.Stream = r.stream;
    out->StreamSetup.Protocol = r.protocol;
}

} // namespace

QByteArray cutUtf8(const QString& value, int room)
{
    // The buffer has the size of the target field, so setFieldText cuts as it would in a request.
    // With a room of 100, 98 ASCII bytes followed by a two-byte character would need 100 bytes
    // plus the terminator, so that character is dropped whole. A room of 0 or less becomes one
    // byte, which holds only the terminator and gives an empty result.
    QByteArray buf(room > 0 ? room : 1, '\0');
    setFieldText(buf.data(), (size_t)buf.size(), value);
    // Building from the plain pointer stops at the first terminator and so drops the unused zero
    // bytes of buf.
    return QByteArray(buf.constData());
}

QString errorText(ONVIF_DEVICE* device)
{
    return QString::fromUtf8(onvif_GetErrString(device));
}

// ---- recordings ----

bool getRecordings(ONVIF_DEVICE* device, QVector<Recording>* out)
{
    trc_GetRecordings_RES res;
    // Zeroing makes the list head null, so the release below has a defined pointer even when the
    // call fails before filling anything.
    memset(&res, 0, sizeof(res));
    const bool ok = onvif_trc_GetRecordings(device, nullptr, &res) == 1;
    // Emptied on failure as well, so a caller does not take the previous list for the device's
    // answer.
    out->clear();
    for (ONVIF_RecordingItem* i = ok ? res.RecordingItem : nullptr; i; i = i->next) {
        Recording r;
        r.token = fieldText(i->RecordingToken);
        fromSource(&r.source, i->Configuration.Source);
        r.content = fieldText(i->Configuration.Content);
        r.hasRetention = i->Configuration.MaximumRetentionTimeFlag;
        // Without the flag the number is not the device's, so it is read as 0.
        r.retention = r.hasRetention ? i->Configuration.MaximumRetentionTime : 0;
        out->append(r);
    }
    // Runs after a failure too, to release items a partly read answer may have left. The texts
    // were copied into QStrings above, so nothing in out points into the freed list.
    onvif_free_RecordingItems(&res.RecordingItem);
    return ok;
}

bool getRecordingInformation(ONVIF_DEVICE* device, const QString& token, RecordingInfo* out)
{
    tse_GetRecordingInformation_REQ req;
    memset(&req, 0, sizeof(req));
    setFieldText(req.RecordingToken, token);
    // The answer contains a whole array of tracks, so it is kept off the stack. The trailing
    // parentheses zero it, as memset does for the structures on the stack.
    tse_GetRecordingInformation_RES* res = new tse_GetRecordingInformation_RES();
    const bool ok = onvif_tse_GetRecordingInformation(device, &req, res) == 1;
    // On failure out is left untouched, unlike the list calls, which empty theirs.
    if (ok) {
        const ONVIF_RecordingInformation& info = res->RecordingInformation;
        out->status = info.RecordingStatus;
        out->hasEarliest = info.EarliestRecordingFlag;
        out->hasLatest = info.LatestRecordingFlag;
        // The times are copied whether or not the flags are set, so a reader has to check
        // hasEarliest and hasLatest first.
        out->earliest = (time_t)info.EarliestRecording;
        out->latest = (time_t)info.LatestRecording;
        out->tracks.clear();
        // The limit is the length of the array itself, so it follows if the library's structure
        // changes size.
        const int n = qBound(0, (int)info.Track_count, (int)(sizeof(info.Track) / sizeof(info.Track[0])));
        for (int i = 0; i < n; i++) {
            TrackInfo t;
            t.token = fieldText(info.Track[i].TrackToken);
            t.type = info.Track[i].TrackType;
            t.description = fieldText(info.Track[i].Description);
            t.from = (time_t)info.Track[i].DataFrom;
            t.to = (time_t)info.Track[i].DataTo;
            out->tracks.append(t);
        }
    }
    delete res;
    return ok;
}

// config.token is not sent, and the caller learns only whether it worked; the new recording's
// token has to come from reading the list again.
bool createRecording(ONVIF_DEVICE* device, const Recording& config)
{
    trc_CreateRecording_REQ req;
    memset(&req, 0, sizeof(req));
    toConfiguration(&req.RecordingConfiguration, config);
    return onvif_trc_CreateRecording(device, &req, nullptr) == 1;
}

// config.token names the recording, and the whole configuration is sent: a field the caller left
// empty goes out empty, so a change should start from a configuration that was read.
bool setRecordingConfiguration(ONVIF_DEVICE* device, const Recording& config)
{
    trc_SetRecordingConfiguration_REQ req;
    memset(&req, 0, sizeof(req));
    setFieldText(req.RecordingToken, config.token);
    toConfiguration(&req.RecordingConfiguration, config);
    return onvif_trc_SetRecordingConfiguration(device, &req, nullptr) == 1;
}

bool deleteRecording(ONVIF_DEVICE* device, const QString& token)
{
    trc_DeleteRecording_REQ req;
    memset(&req, 0, sizeof(req));
    setFieldText(req.RecordingToken, token);
    return onvif_trc_DeleteRecording(device, &req, nullptr) == 1;
}

// ---- tracks ----

bool createTrack(ONVIF_DEVICE* device, const QString& recording, int type, const QString& description)
{
    trc_CreateTrack_REQ req;
    memset(&req, 0, sizeof(req));
    setFieldText(req.RecordingToken, recording);
    // AddTrack supplies this number from its combo data, 0 to 3 in the order of TrackInfo::type.
    req.TrackConfiguration.TrackType = type;
    setFieldText(req.TrackConfiguration.Description, description);
    return onvif_trc_CreateTrack(device, &req, nullptr) == 1;
}

// The track is named by both tokens, its recording's and its own. Type and description go out
// together, so changing one means passing the current value of the other.
bool setTrackConfiguration(ONVIF_DEVICE* device, const QString& recording, const QString& track, int type,
                           const QString& description)
{
    trc_SetTrackConfiguration_REQ req;
    memset(&req, 0, sizeof(req));
    setFieldText(req.RecordingToken, recording);
    setFieldText(req.TrackToken, track);
    req.TrackConfiguration.TrackType = type;
    setFieldText(req.TrackConfiguration.Description, description);
    return onvif_trc_SetTrackConfiguration(device, &req, nullptr) == 1;
}

bool deleteTrack(ONVIF_DEVICE* device, const QString& recording, const QString& track)
{
    trc_DeleteTrack_REQ req;
    memset(&req, 0, sizeof(req));
    setFieldText(req.RecordingToken, recording);
    setFieldText(req.TrackToken, track);
    return onvif_trc_DeleteTrack(device, &req, nullptr) == 1;
}

// ---- jobs ----

bool getRecordingJobs(ONVIF_DEVICE* device, QVector<Job>* out)
{
    trc_GetRecordingJobs_RES res;
    memset(&res, 0, sizeof(res));
    // Same pattern as getRecordings: the list is walked only after success but released in both
    // cases.
    const bool ok = onvif_trc_GetRecordingJobs(device, nullptr, &res) == 1;
    out->clear();
    for (ONVIF_RecordingJobItem* i = ok ? res.JobItem : nullptr; i; i = i->next) {
        Job j;
        j.token = fieldText(i->JobToken);
        fromJob(&j.config, i->JobConfiguration);
        out->append(j);
    }
    onvif_free_RecordingJobItems(&res.JobItem);
    return ok;
}

bool getRecordingJobState(ONVIF_DEVICE* device, const QString& token, QString* state)
{
    trc_GetRecordingJobState_REQ req;
    memset(&req, 0, sizeof(req));
    setFieldText(req.JobToken, token);
    trc_GetRecordingJobState_RES* res = new trc_GetRecordingJobState_RES();
    const bool ok = onvif_trc_GetRecordingJobState(device, &req, res) == 1;
    // state is written only on success, so a caller's earlier text survives a failure.
    if (ok)
        *state = fieldText(res->State.State);
    delete res;
    return ok;
}

bool createRecordingJob(ONVIF_DEVICE* device, const JobConfig& config)
{
    // The job configuration nests track arrays inside an array of sources, so this request is
    // allocated too, and zeroed as toJob expects.
    trc_CreateRecordingJob_REQ* req = new trc_CreateRecordingJob_REQ();
    toJob(&req->JobConfiguration, config);
    const bool ok = onvif_trc_CreateRecordingJob(device, req, nullptr) == 1;
    delete req;
    return ok;
}

// Sends the complete job, sources and tracks included. To change only the mode,
// setRecordingJobMode needs no configuration from the caller.
bool setRecordingJobConfiguration(ONVIF_DEVICE* device, const QString& token, const JobConfig& config)
{
    trc_SetRecordingJobConfiguration_REQ* req = new trc_SetRecordingJobConfiguration_REQ();
    setFieldText(req->JobToken, token);
    toJob(&req->JobConfiguration, config);
    const bool ok = onvif_trc_SetRecordingJobConfiguration(device, req, nullptr) == 1;
    delete req;
    return ok;
}

bool setRecordingJobMode(ONVIF_DEVICE* device, const QString& token, const QString& mode)
{
    trc_SetRecordingJobMode_REQ req;
    memset(&req, 0, sizeof(req));
    setFieldText(req.JobToken, token);
    setFieldText(req.Mode, mode);
    return onvif_trc_SetRecordingJobMode(device, &req, nullptr) == 1;
}

bool deleteRecordingJob(ONVIF_DEVICE* device, const QString& token)
{
    trc_DeleteRecordingJob_REQ req;
    memset(&req, 0, sizeof(req));
    setFieldText(req.JobToken, token);
    return onvif_trc_DeleteRecordingJob(device, &req, nullptr) == 1;
}

bool getProfileTokens(ONVIF_DEVICE* device, QStringList* out)
{
    trt_GetProfiles_RES res;
    memset(&res, 0, sizeof(res));
    const bool ok = onvif_trt_GetProfiles(device, nullptr, &res) == 1;
    out->clear();
    // Only the tokens are kept; the rest of each profile is released with the list.
    for (ONVIF_Profile* p = ok ? res.Profiles : nullptr; p; p = p->next)
        out->append(fieldText(p->token));
    onvif_free_Profiles(&res.Profiles);
    return ok;
}

// ---- receivers ----

bool getReceivers(ONVIF_DEVICE* device, QVector<Receiver>* out)
{
    trv_GetReceivers_RES res;
    memset(&res, 0, sizeof(res));
    const bool ok = onvif_trv_GetReceivers(device, nullptr, &res) == 1;
    out->clear();
    // mode, stream and protocol stay as the library's numbers; the text functions below turn them
    // into words for the table.
    for (ONVIF_Receiver* i = ok ? res.Receivers : nullptr; i; i = i->next) {
        Receiver r;
        r.token = fieldText(i->Token);
        r.mode = i->Configuration.Mode;
        r.mediaUri = fieldText(i->Configuration.MediaUri);
        r.stream = i->Configuration.StreamSetup.Stream;
        r.protocol = i->Configuration.StreamSetup.Protocol;
        out->append(r);
    }
    onvif_free_Receivers(&res.Receivers);
    return ok;
}

bool createReceiver(ONVIF_DEVICE* device, const Receiver& config)
{
    trv_CreateReceiver_REQ req;
    memset(&req, 0, sizeof(req));
    toReceiver(&req.Configuration, config);
    return onvif_trv_CreateReceiver(device, &req, nullptr) == 1;
}

bool configureReceiver(ONVIF_DEVICE* device, const Receiver& config)
{
    trv_ConfigureReceiver_REQ req;
    memset(&req, 0, sizeof(req));
    // Set here because toReceiver fills only the configuration.
    setFieldText(req.ReceiverToken, config.token);
    toReceiver(&req.Configuration, config);
    return onvif_trv_ConfigureReceiver(device, &req, nullptr) == 1;
}

bool deleteReceiver(ONVIF_DEVICE* device, const QString& token)
{
    trv_DeleteReceiver_REQ req;
    memset(&req, 0, sizeof(req));
    setFieldText(req.ReceiverToken, token);
    return onvif_trv_DeleteReceiver(device, &req, nullptr) == 1;
}

// ---- texts ----

QString recordingStatusText(int status)
{
    return QString::fromLatin1(onvif_RecordingStatusToString(status));
}

QString trackTypeText(int type)
{
    return QString::fromLatin1(onvif_TrackTypeToString(type));
}

QString receiverModeText(int mode)
{
    return QString::fromLatin1(onvif_ReceiverModeToString(mode));
}

QString streamTypeText(int stream)
{
    return QString::fromLatin1(onvif_StreamTypeToString(stream));
}

QString protocolText(int protocol)
{
    return QString::fromLatin1(onvif_TransportProtocolToString(protocol));
}

// The way back from receiverModeText: slotModify uses it to rebuild a receiver from its table
// cells.
int receiverModeFromText(const QString& value)
{
    // The temporary UTF-8 array lives until the end of the full expression, so the pointer stays
    // valid for the whole call.
    return onvif_StringToReceiverMode(value.toUtf8().constData());
}

int streamTypeFromText(const QString& value)
{
    return onvif_StringToStreamType(value.toUtf8().constData());
}

int protocolFromText(const QString& value)
{
    return onvif_StringToTransportProtocol(value.toUtf8().constData());
}

QString localTimeText(time_t t)
{
    // Starts as an empty string, so the result is empty if the formatter writes nothing.
    char buf[RC_TIME_TEXT_LEN] = "";
    onvif_format_time(t, 0, "%Y-%m-%d %H:%M:%S", buf, sizeof(buf));
    return QString::fromUtf8(buf);
}

QString retentionText(int seconds)
{
    // A negative period is shown as 00:00:00.
    if (seconds < 0)
        seconds = 0;
    char buf[32];
    // Hours take all that is left and are padded to at least two digits. For 90061 seconds, 90061
    // / 3600 is 25, 1501 % 60 is 1 and 90061 % 60 is 1, giving 25:01:01.
    snprintf(buf, sizeof(buf), "%02d:%02d:%02d", seconds / 3600, (seconds / 60) % 60, seconds % 60);
    return QString::fromLatin1(buf);
}

int retentionSeconds(const QString& value)
{
    // Empty parts are kept by split, so "1::2" has three parts and fails at the number conversion
    // instead, while "1:30" fails the count. Padding is not required: "1:2:3" gives 3723.
    const QStringList parts = value.trimmed().split(QLatin1Char(':'));
    if (parts.size() != 3)
        return -1;
    bool okH = false, okM = false, okS = false;
    const int h = parts[0].toInt(&okH);
    const int m = parts[1].toInt(&okM);
    const int s = parts[2].toInt(&okS);
    if (!okH || !okM || !okS || h < 0 || m < 0 || m > 59 || s < 0 || s > 59 || h > RC_MAX_HOURS)
        return -1;
    // The sum is made in 64 bits because the hour limit alone is not enough: 596523:14:07 is
    // exactly 2147483647 and passes, while 596523:14:08 is one past it and gives -1.
    const qint64 total = (qint64)h * 3600 + m * 60 + s;
    return total > INT32_MAX ? -1 : (int)total;
}

} // namespace RecorderCalls
