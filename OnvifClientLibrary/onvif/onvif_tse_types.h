#pragma once
// Request and response records of the search and replay operations: the recordings of a
// recorder and their time spans, searches for recordings, events, metadata and PTZ positions,
// the media attributes of recordings, and the replay URI and configuration. The recording
// records they share with the recording service (search scope, recording information) are
// in onvif_trc_types.h.
#include <stdint.h>
#include "onvif_types.h"
#include "onvif_cap_types.h"
#include "onvif_tev_types.h"
#include "onvif_trc_types.h"

#define TSE_MAX_TRACK_ATTRIBUTES 4      // track attributes kept per media attributes answer
#define TSE_MAX_MEDIA_TOKENS 10         // recording token slots of GetMediaAttributes
#define TSE_EVENT_TEXT_LEN 128          // addresses, topic and dialect of an event result
#define TSE_METADATA_FILTER_LEN 100
#define TRP_URI_LEN 300                 // replay URI with its NUL
#define TRP_URI_MIN_LEN 8               // shorter texts cannot be an RTSP URI

// ---- search ----

struct ONVIF_VideoAttributes
{
    int32_t Bitrate;
    int32_t Width;
    int32_t Height;
    ONVIF_VideoEncoding Encoding;       // -1 for an encoding outside the enumeration
    float Framerate;
};

struct ONVIF_AudioAttributes
{
    int32_t Bitrate;
    ONVIF_AudioEncoding Encoding;       // -1 for an encoding outside the enumeration
    int32_t Samplerate;
};

struct ONVIF_MetadataAttributes
{
    int32_t CanContainPTZ;
    int32_t CanContainAnalytics;
    int32_t CanContainNotifications;
};

struct ONVIF_TrackAttributes
{
    uint32_t VideoAttributesFlag : 1;
    uint32_t AudioAttributesFlag : 1;
    uint32_t MetadataAttributesFlag : 1;
    uint32_t Reserved : 29;
    ONVIF_TrackInformation TrackInformation;
    ONVIF_VideoAttributes VideoAttributes;
    ONVIF_AudioAttributes AudioAttributes;
    ONVIF_MetadataAttributes MetadataAttributes;
};

struct ONVIF_PTZPositionFilter
{
    ONVIF_PTZVector MinPosition;
    ONVIF_PTZVector MaxPosition;
    int32_t EnterOrExit;
};

// The notification of an event search result.
struct ONVIF_EventResultEvent
{
    uint32_t SubscriptionReferenceFlag : 1;
    uint32_t TopicFlag : 1;
    uint32_t ProducerReferenceFlag : 1;
    uint32_t Reserved : 29;
    char SubscriptionReference[TSE_EVENT_TEXT_LEN];
    char TopicDialect[TSE_EVENT_TEXT_LEN];
    char Topic[TSE_EVENT_TEXT_LEN];
    char ProducerReference[TSE_EVENT_TEXT_LEN];
    ONVIF_Message Message;              // its item lists are owned by the result
};

struct ONVIF_FindEventResult
{
    ONVIF_FindEventResult* next;
    char RecordingToken[ONVIF_TOKEN_LEN];
    char TrackToken[ONVIF_TOKEN_LEN];
    XSDDateTime Time;
    ONVIF_EventResultEvent Event;
    int32_t StartStateEvent;
};

struct ONVIF_FindMetadataResult
{
    ONVIF_FindMetadataResult* next;
    char RecordingToken[ONVIF_TOKEN_LEN];
    char TrackToken[ONVIF_TOKEN_LEN];
    XSDDateTime Time;
};

struct ONVIF_FindPTZPositionResult
{
    ONVIF_FindPTZPositionResult* next;
    char RecordingToken[ONVIF_TOKEN_LEN];
    char TrackToken[ONVIF_TOKEN_LEN];
    XSDDateTime Time;
    ONVIF_PTZVector Position;
};

// ---- search requests ----
// GetRecordingSummary takes none; GetRecordingInformation, GetSearchState and EndSearch take
// the one-token records of onvif_req_types.h.

// Empty slots are skipped; Time is always written.
struct tse_GetMediaAttributes_REQ
{
    char RecordingTokens[TSE_MAX_MEDIA_TOKENS][ONVIF_TOKEN_LEN];
    XSDDateTime Time;
};

struct tse_FindRecordings_REQ
{
    uint32_t MaxMatchesFlag : 1;
    uint32_t Reserved : 31;
    ONVIF_SearchScope Scope;
    int32_t MaxMatches;
    XSDDuration KeepAliveTime;          // s
};

struct tse_GetRecordingSearchResults_REQ
{
    uint32_t MinResultsFlag : 1;
    uint32_t MaxResultsFlag : 1;
    uint32_t WaitTimeFlag : 1;
    uint32_t Reserved : 29;
    char SearchToken[ONVIF_TOKEN_LEN];
    int32_t MinResults;
    int32_t MaxResults;
    XSDDuration WaitTime;               // s
};
struct tse_GetEventSearchResults_REQ : tse_GetRecordingSearchResults_REQ {};
struct tse_GetMetadataSearchResults_REQ : tse_GetRecordingSearchResults_REQ {};
struct tse_GetPTZPositionSearchResults_REQ : tse_GetRecordingSearchResults_REQ {};

struct tse_FindEvents_REQ
{
    uint32_t EndPointFlag : 1;
    uint32_t MaxMatchesFlag : 1;
    uint32_t Reserved : 30;
    XSDDateTime StartPoint;
    XSDDateTime EndPoint;
    ONVIF_SearchScope Scope;
    ONVIF_EventFilter SearchFilter;
    int32_t IncludeStartState;
    int32_t MaxMatches;
    XSDDuration KeepAliveTime;          // s
};

struct tse_FindMetadata_REQ
{
    uint32_t EndPointFlag : 1;
    uint32_t MaxMatchesFlag : 1;
    uint32_t Reserved : 30;
    XSDDateTime StartPoint;
    XSDDateTime EndPoint;
    ONVIF_SearchScope Scope;
    char MetadataStreamFilter[TSE_METADATA_FILTER_LEN];
    int32_t MaxMatches;
    XSDDuration KeepAliveTime;          // s
};

struct tse_FindPTZPosition_REQ
{
    uint32_t EndPointFlag : 1;
    uint32_t MaxMatchesFlag : 1;
    uint32_t Reserved : 30;
    XSDDateTime StartPoint;
    XSDDateTime EndPoint;
    ONVIF_SearchScope Scope;
    ONVIF_PTZPositionFilter SearchFilter;
    int32_t MaxMatches;
    XSDDuration KeepAliveTime;          // s
};

// ---- search responses ----

struct tse_GetServiceCapabilities_RES
{
    ONVIF_SearchCapabilities Capabilities;
};

struct tse_GetRecordingSummary_RES
{
    XSDDateTime DataFrom;
    XSDDateTime DataUntil;
    int32_t NumberRecordings;
};

// The media attributes of one recording.
struct ONVIF_MediaAttributes
{
    char RecordingToken[ONVIF_TOKEN_LEN];
    uint32_t TrackAttributes_count;     // 0..TSE_MAX_TRACK_ATTRIBUTES
    ONVIF_TrackAttributes TrackAttributes[TSE_MAX_TRACK_ATTRIBUTES];
    XSDDateTime From;
    XSDDateTime Until;
};

// One item per recording asked for; a device with none of them answers an empty list.
struct tse_GetMediaAttributes_RES
{
    uint32_t MediaAttributes_count;     // 0..TSE_MAX_MEDIA_TOKENS
    ONVIF_MediaAttributes MediaAttributes[TSE_MAX_MEDIA_TOKENS];
};

struct tse_FindRecordings_RES
{
    char SearchToken[ONVIF_TOKEN_LEN];
};
struct tse_FindEvents_RES : tse_FindRecordings_RES {};
struct tse_FindMetadata_RES : tse_FindRecordings_RES {};
struct tse_FindPTZPosition_RES : tse_FindRecordings_RES {};

// The result records open with the state and the list head: the dispatcher clears just
// those two, and the list belongs to the caller afterwards whatever the outcome.
struct tse_GetRecordingSearchResults_RES
{
    ONVIF_SearchState SearchState;      // Unknown when the answer leaves it out
    ONVIF_RecordingInformation* RecordingInformation;
};

struct tse_GetEventSearchResults_RES
{
    ONVIF_SearchState SearchState;
    ONVIF_FindEventResult* Result;
};

struct tse_GetMetadataSearchResults_RES
{
    ONVIF_SearchState SearchState;
    ONVIF_FindMetadataResult* Result;
};

struct tse_GetPTZPositionSearchResults_RES
{
    ONVIF_SearchState SearchState;
    ONVIF_FindPTZPositionResult* Result;
};

struct tse_GetSearchState_RES
{
    ONVIF_SearchState State;            // Unknown when the answer leaves it out
};

// The dispatcher clears one pointer-sized word of this answer's record: the whole of it.
struct tse_EndSearch_RES
{
    XSDDateTime Endpoint;
};
static_assert(sizeof(tse_EndSearch_RES) <= sizeof(void*), "EndSearch record is cleared as one word");

// ---- replay ----

struct trp_GetServiceCapabilities_RES
{
    ONVIF_ReplayCapabilities Capabilities;
};

struct trp_GetReplayUri_REQ
{
    ONVIF_StreamType Stream;
    ONVIF_TransportProtocol Protocol;
    char RecordingToken[ONVIF_TOKEN_LEN];
};

struct trp_GetReplayUri_RES
{
    char Uri[TRP_URI_LEN];
};

struct trp_GetReplayConfiguration_RES
{
    XSDDuration SessionTimeout;         // s
};
