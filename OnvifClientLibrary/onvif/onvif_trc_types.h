#pragma once
// Request and response records of the recording control operations (recordings, their
// tracks, recording jobs and exports), and the recording records the search service shares:
// source information, source references, search scopes and recording information.
//
// Presence words open the records that have optional elements: a clear bit leaves its
// element out of a request, and a reader sets the bit only when the element was there.
// Repeated elements are a count and a fixed array; a writer never goes beyond the array,
// whatever the count says, and takes a negative count as 0.
#include <stdint.h>
#include "onvif_types.h"
#include "onvif_cap_types.h"

#define TRC_SOURCE_ID_LEN 128
#define TRC_SOURCE_NAME_LEN 100         // Name and Location of a recording's source
#define TRC_SOURCE_DESCRIPTION_LEN 128
#define TRC_SOURCE_ADDRESS_LEN 128
#define TRC_CONTENT_LEN 256
#define TRC_STORAGE_LEN 100
#define TRC_FORMAT_LEN 32
#define TRC_AFFIX_LEN 64                // Prefix and Postfix of a target's file names
#define TRC_KID_LEN 64
#define TRC_KEY_LEN 1024
#define TRC_TRACK_NAME_LEN 32
#define TRC_ENCRYPTION_MODE_LEN 32
#define TRC_SOURCE_TAG_LEN 64
#define TRC_JOB_MODE_LEN 16             // "Idle", "Active" or a device's own word
#define TRC_STATE_LEN 16
#define TRC_SOURCE_TYPE_LEN 100         // Type attribute of a source reference
#define TRC_FILTER_LEN 128
#define TRC_COMPATIBLE_SOURCES_LEN 160
#define TRC_FILE_NAME_LEN 256
#define TRC_RELATIVE_PATH_LEN 256

#define TRC_MAX_ENCRYPTIONS 4
#define TRC_MAX_ENCRYPTION_TRACKS 4
#define TRC_MAX_JOB_SOURCES 5
#define TRC_MAX_JOB_TRACKS 5
#define TRC_MAX_STATE_SOURCES 5
#define TRC_MAX_STATE_TRACKS 5
#define TRC_MAX_SCOPE_ITEMS 10          // included sources, included recordings
#define TRC_MAX_EXPORT_FILES 100
#define TRC_MAX_INFO_TRACKS 5           // tracks of one RecordingInformation

// ---- recordings ----

struct ONVIF_RecordingSourceInformation
{
    char SourceId[TRC_SOURCE_ID_LEN];
    char Name[TRC_SOURCE_NAME_LEN];
    char Location[TRC_SOURCE_NAME_LEN];
    char Description[TRC_SOURCE_DESCRIPTION_LEN];
    char Address[TRC_SOURCE_ADDRESS_LEN];
};

struct ONVIF_RecordingEncryption
{
    uint32_t KeyFlag : 1;
    uint32_t Reserved : 31;
    char KID[TRC_KID_LEN];
    char Key[TRC_KEY_LEN];
    uint32_t Track_count;               // 0..TRC_MAX_ENCRYPTION_TRACKS
    char Track[TRC_MAX_ENCRYPTION_TRACKS][TRC_TRACK_NAME_LEN];
    char Mode[TRC_ENCRYPTION_MODE_LEN];
};

struct ONVIF_RecordingTarget
{
    uint32_t PrefixFlag : 1;
    uint32_t PostfixFlag : 1;
    uint32_t SpanDurationFlag : 1;
    uint32_t SegmentDurationFlag : 1;
    uint32_t Reserved : 28;
    char Storage[TRC_STORAGE_LEN];
    char Format[TRC_FORMAT_LEN];
    char Prefix[TRC_AFFIX_LEN];
    char Postfix[TRC_AFFIX_LEN];
    XSDDuration SpanDuration;
    XSDDuration SegmentDuration;
    uint32_t Encryption_count;          // 0..TRC_MAX_ENCRYPTIONS
    ONVIF_RecordingEncryption Encryption[TRC_MAX_ENCRYPTIONS];
};

struct ONVIF_RecordingConfiguration
{
    uint32_t MaximumRetentionTimeFlag : 1;
    uint32_t TargetFlag : 1;            // read only; never written
    uint32_t Reserved : 30;
    ONVIF_RecordingSourceInformation Source;
    char Content[TRC_CONTENT_LEN];
    XSDDuration MaximumRetentionTime;   // s
    ONVIF_RecordingTarget Target;
};

// A track as a request carries it (no token yet).
struct ONVIF_TrackConfigurationBody
{
    ONVIF_TrackType TrackType;
    char Description[ONVIF_NAME_LEN];
};

// One track of a recording.
struct ONVIF_TrackConfiguration
{
    ONVIF_TrackConfiguration* next;
    char TrackToken[ONVIF_TOKEN_LEN];
    ONVIF_TrackType TrackType;
    char Description[ONVIF_NAME_LEN];
};

struct ONVIF_RecordingItem
{
    ONVIF_RecordingItem* next;
    char RecordingToken[ONVIF_TOKEN_LEN];
    ONVIF_RecordingConfiguration Configuration;
    ONVIF_TrackConfiguration* Tracks;   // owned by the item
};

// ---- recording jobs ----

struct ONVIF_SourceReference
{
    uint32_t TypeFlag : 1;
    uint32_t Reserved : 31;
    char Token[ONVIF_TOKEN_LEN];
    char Type[TRC_SOURCE_TYPE_LEN];
};

struct ONVIF_RecordingJobTrack
{
    char SourceTag[TRC_SOURCE_TAG_LEN];
    char Destination[ONVIF_TOKEN_LEN];
};

struct ONVIF_RecordingJobSource
{
    uint32_t SourceTokenFlag : 1;
    uint32_t AutoCreateReceiverFlag : 1;
    uint32_t Reserved : 30;
    ONVIF_SourceReference SourceToken;
    int32_t AutoCreateReceiver;         // 0 / 1
    int32_t Tracks_count;               // 0..TRC_MAX_JOB_TRACKS
    ONVIF_RecordingJobTrack Tracks[TRC_MAX_JOB_TRACKS];
};

struct ONVIF_RecordingJobConfiguration
{
    char RecordingToken[ONVIF_TOKEN_LEN];
    char Mode[TRC_JOB_MODE_LEN];
    int32_t Priority;
    int32_t Source_count;               // 0..TRC_MAX_JOB_SOURCES
    ONVIF_RecordingJobSource Source[TRC_MAX_JOB_SOURCES];
    char ScheduleToken[ONVIF_TOKEN_LEN];   // read only; never written
};

struct ONVIF_RecordingJobItem
{
    ONVIF_RecordingJobItem* next;
    char JobToken[ONVIF_TOKEN_LEN];
    ONVIF_RecordingJobConfiguration JobConfiguration;
};

struct ONVIF_RecordingJobStateTrack
{
    char SourceTag[TRC_SOURCE_TAG_LEN];
    char Destination[ONVIF_TOKEN_LEN];
    char Error[ONVIF_NAME_LEN];
    char State[TRC_STATE_LEN];
};

struct ONVIF_RecordingJobStateSource
{
    ONVIF_SourceReference SourceToken;
    char State[TRC_STATE_LEN];
    uint32_t Tracks_count;              // 0..TRC_MAX_STATE_TRACKS
    ONVIF_RecordingJobStateTrack Tracks[TRC_MAX_STATE_TRACKS];
};

struct ONVIF_RecordingJobStateInformation
{
    char RecordingToken[ONVIF_TOKEN_LEN];
    char State[TRC_STATE_LEN];
    uint32_t Sources_count;             // 0..TRC_MAX_STATE_SOURCES
    ONVIF_RecordingJobStateSource Sources[TRC_MAX_STATE_SOURCES];
};

// ---- shared with the search service ----

struct ONVIF_SearchScope
{
    uint32_t RecordingInformationFilterFlag : 1;
    uint32_t Reserved : 31;
    int32_t IncludedSources_count;      // 0..TRC_MAX_SCOPE_ITEMS
    ONVIF_SourceReference IncludedSources[TRC_MAX_SCOPE_ITEMS];
    int32_t IncludedRecordings_count;   // 0..TRC_MAX_SCOPE_ITEMS
    char IncludedRecordings[TRC_MAX_SCOPE_ITEMS][ONVIF_TOKEN_LEN];
    char RecordingInformationFilter[TRC_FILTER_LEN];
};

struct ONVIF_StorageReferencePath
{
    char StorageToken[ONVIF_TOKEN_LEN];
    char RelativePath[TRC_RELATIVE_PATH_LEN];   // written only when not empty
};

struct ONVIF_TrackInformation
{
    char TrackToken[ONVIF_TOKEN_LEN];
    ONVIF_TrackType TrackType;
    char Description[ONVIF_NAME_LEN];
    XSDDateTime DataFrom;
    XSDDateTime DataTo;
};

struct ONVIF_RecordingInformation
{
    ONVIF_RecordingInformation* next;   // list item of search results
    uint32_t EarliestRecordingFlag : 1;
    uint32_t LatestRecordingFlag : 1;
    uint32_t Reserved : 30;
    char RecordingToken[ONVIF_TOKEN_LEN];
    ONVIF_RecordingSourceInformation Source;
    XSDDateTime EarliestRecording;
    XSDDateTime LatestRecording;
    char Content[TRC_CONTENT_LEN];
    uint32_t Track_count;               // 0..TRC_MAX_INFO_TRACKS
    ONVIF_TrackInformation Track[TRC_MAX_INFO_TRACKS];
    ONVIF_RecordingStatus RecordingStatus;
};

// ---- requests ----
// DeleteRecording, GetRecordingConfiguration, GetRecordingOptions, DeleteTrack,
// GetTrackConfiguration, DeleteRecordingJob, GetRecordingJobConfiguration,
// SetRecordingJobMode, GetRecordingJobState, StopExportRecordedData and
// GetExportRecordedDataState carry only tokens: onvif_req_types.h defines them.

struct trc_CreateRecording_REQ
{
    ONVIF_RecordingConfiguration RecordingConfiguration;   // Target is not written
};

struct trc_SetRecordingConfiguration_REQ
{
    char RecordingToken[ONVIF_TOKEN_LEN];
    ONVIF_RecordingConfiguration RecordingConfiguration;
};

struct trc_CreateTrack_REQ
{
    char RecordingToken[ONVIF_TOKEN_LEN];
    ONVIF_TrackConfigurationBody TrackConfiguration;
};

struct trc_SetTrackConfiguration_REQ
{
    char RecordingToken[ONVIF_TOKEN_LEN];
    char TrackToken[ONVIF_TOKEN_LEN];
    ONVIF_TrackConfigurationBody TrackConfiguration;
};

struct trc_CreateRecordingJob_REQ
{
    ONVIF_RecordingJobConfiguration JobConfiguration;
};

struct trc_SetRecordingJobConfiguration_REQ
{
    char JobToken[ONVIF_TOKEN_LEN];
    ONVIF_RecordingJobConfiguration JobConfiguration;
};

struct trc_ExportRecordedData_REQ
{
    XSDDateTime StartPoint;             // 0: not written
    XSDDateTime EndPoint;               // 0: not written
    ONVIF_SearchScope SearchScope;
    char FileFormat[TRC_FORMAT_LEN];
    ONVIF_StorageReferencePath StorageDestination;
};

// ---- responses ----

struct trc_GetServiceCapabilities_RES
{
    ONVIF_RecordingCapabilities Capabilities;
};

struct trc_CreateRecording_RES
{
    char RecordingToken[ONVIF_TOKEN_LEN];
};

// The list head comes first: the dispatcher clears it before reading.
struct trc_GetRecordings_RES
{
    ONVIF_RecordingItem* RecordingItem;
};

struct trc_GetRecordingConfiguration_RES
{
    ONVIF_RecordingConfiguration RecordingConfiguration;
};

struct ONVIF_RecordingOptionsJob
{
    uint32_t SpareFlag : 1;
    uint32_t CompatibleSourcesFlag : 1;
    uint32_t Reserved : 30;
    int32_t Spare;
    char CompatibleSources[TRC_COMPATIBLE_SOURCES_LEN];
};

struct ONVIF_RecordingOptionsTrack
{
    uint32_t SpareTotalFlag : 1;
    uint32_t SpareVideoFlag : 1;
    uint32_t SpareAudioFlag : 1;
    uint32_t SpareMetadataFlag : 1;
    uint32_t Reserved : 28;
    int32_t SpareTotal;
    int32_t SpareVideo;
    int32_t SpareAudio;
    int32_t SpareMetadata;
};

struct trc_GetRecordingOptions_RES
{
    ONVIF_RecordingOptionsJob Job;
    ONVIF_RecordingOptionsTrack Track;
};

struct trc_CreateTrack_RES
{
    char TrackToken[ONVIF_TOKEN_LEN];
};

struct trc_GetTrackConfiguration_RES
{
    ONVIF_TrackConfigurationBody TrackConfiguration;
};

struct trc_CreateRecordingJob_RES
{
    char JobToken[ONVIF_TOKEN_LEN];
    ONVIF_RecordingJobConfiguration JobConfiguration;
};

struct trc_GetRecordingJobs_RES
{
    ONVIF_RecordingJobItem* JobItem;
};

struct trc_SetRecordingJobConfiguration_RES
{
    ONVIF_RecordingJobConfiguration JobConfiguration;
};

struct trc_GetRecordingJobConfiguration_RES
{
    ONVIF_RecordingJobConfiguration JobConfiguration;
};

struct trc_GetRecordingJobState_RES
{
    ONVIF_RecordingJobStateInformation State;
};

struct trc_ExportRecordedData_RES
{
    char OperationToken[ONVIF_TOKEN_LEN];
    uint32_t FileNames_count;           // 0..TRC_MAX_EXPORT_FILES
    char FileNames[TRC_MAX_EXPORT_FILES][TRC_FILE_NAME_LEN];
};

struct ONVIF_FileProgress
{
    char FileName[TRC_FILE_NAME_LEN];
    float Progress;
};

// Also the answer of GetExportRecordedDataState, which has the same shape.
struct trc_StopExportRecordedData_RES
{
    float Progress;
    uint32_t FileProgress_count;        // 0..TRC_MAX_EXPORT_FILES
    ONVIF_FileProgress FileProgress[TRC_MAX_EXPORT_FILES];
};

struct trc_GetExportRecordedDataState_RES : trc_StopExportRecordedData_RES
{
};

// The one search answer the recording control dialog uses; the other search records live
// with the search service.
struct tse_GetRecordingInformation_RES
{
    ONVIF_RecordingInformation RecordingInformation;
};
