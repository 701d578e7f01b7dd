#pragma once
// Body writers of the recording control requests, and the recording types that other
// requests carry (the search scope of the search service among them).
//
// The conventions of onvif_build_trt.h hold: each writer appends at buf with len bytes of
// room (the NUL included) and returns the bytes it wrote, -1 when the text does not fit (the
// caller sends nothing and reports "Request too large"), or ONVIF_ERR_BAD_REQUEST for a
// missing record, a time the calendar cannot show or a value XML cannot carry. Values are
// XML-escaped. Optional elements go out only with their presence bit; counts beyond their
// arrays are held to the array and negative counts write nothing.
#include "onvif_device.h"
#include "onvif_pkt.h"
#include "onvif_trc_types.h"

// ---- types (append to b; the buffer says whether all of it fit) ----
// Source, Content, and MaximumRetentionTime with its bit; never the Target.
void build_RecordingConfiguration_pkt(ONVIF_PKT_BUF* b, const ONVIF_RecordingConfiguration* cfg);
// SourceToken (with its bit, Type attribute with the reference's bit), AutoCreateReceiver
// (with its bit), then the Tracks.
void build_RecordingJobSource_pkt(ONVIF_PKT_BUF* b, const ONVIF_RecordingJobSource* src);
// RecordingToken, Mode, Priority and the Sources; never the ScheduleToken.
void build_RecordingJobConfiguration_pkt(ONVIF_PKT_BUF* b, const ONVIF_RecordingJobConfiguration* cfg);
// IncludedSources, IncludedRecordings, and RecordingInformationFilter with its bit.
void build_SearchScope_pkt(ONVIF_PKT_BUF* b, const ONVIF_SearchScope* scope);
// "%Y-%m-%dT%H:%M:%SZ" of t inside <prefix:name>; 0 (buffer failed as a bad request) when
// the calendar cannot show t.
int build_DateTime_pkt(ONVIF_PKT_BUF* b, const char* prefix, const char* name, XSDDateTime t);

int build_RecordingConfiguration_xml(char* buf, int len, const ONVIF_RecordingConfiguration* cfg);
int build_RecordingJobSource_xml(char* buf, int len, const ONVIF_RecordingJobSource* src);
int build_RecordingJobConfiguration_xml(char* buf, int len, const ONVIF_RecordingJobConfiguration* cfg);
int build_SearchScope_xml(char* buf, int len, const ONVIF_SearchScope* scope);

// ---- requests ----
int build_trc_CreateRecording_xml(char* buf, int len, ONVIF_DEVICE* device, trc_CreateRecording_REQ* p_req);
int build_trc_SetRecordingConfiguration_xml(char* buf, int len, ONVIF_DEVICE* device,
                                            trc_SetRecordingConfiguration_REQ* p_req);
int build_trc_CreateTrack_xml(char* buf, int len, ONVIF_DEVICE* device, trc_CreateTrack_REQ* p_req);
int build_trc_SetTrackConfiguration_xml(char* buf, int len, ONVIF_DEVICE* device,
                                        trc_SetTrackConfiguration_REQ* p_req);
int build_trc_CreateRecordingJob_xml(char* buf, int len, ONVIF_DEVICE* device, trc_CreateRecordingJob_REQ* p_req);
int build_trc_SetRecordingJobConfiguration_xml(char* buf, int len, ONVIF_DEVICE* device,
                                               trc_SetRecordingJobConfiguration_REQ* p_req);
// StartPoint and EndPoint only when not 0, RelativePath only when not empty.
int build_trc_ExportRecordedData_xml(char* buf, int len, ONVIF_DEVICE* device, trc_ExportRecordedData_REQ* p_req);
