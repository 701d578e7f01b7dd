#pragma once
// The device refresh functions: read a device in one go and keep what it said in its
// ONVIF_DEVICE (capabilities and services, device information, clock, profiles and stream
// addresses, sources and configurations), fetch and send files over plain HTTP, and set the
// record's address, credentials and options.
//
// Each runs synchronously on the caller's thread and returns 1 on success, 0 on failure
// with the reason in dev->err (onvif_GetErrString). A failed refresh leaves the device's old
// data in place. Lists and blocks are swapped under the device lock (onvif_device_lock),
// never while a request is on the wire; readers on other threads hold that lock while they
// walk a list.
#include <stdint.h>
#include "onvif_device.h"
#include "onvif_trans.h"
#include "onvif_tev_types.h"

#define ONVIF_TRANSFER_TIMEOUT_MS 60000 // snapshot, firmware, backup and restore transfers
#define ONVIF_SNAPSHOT_URI_LEN 300      // longest snapshot address taken
#define ONVIF_UPLOAD_URI_LEN 256        // longest upload or backup address taken
#define ONVIF_LOCAL_IF_TABLE_LEN 15000  // first size tried for the local address table
// Unanswered GetStreamUri calls in a row that end a walk of stream addresses: then the media
// service or the camera hangs, not one profile, and each further call would wait out its
// time-out too.
#define ONVIF_STREAM_URI_HUNG_MAX 2

// ---- block refreshes ----
// Sends GetCapabilities (category All) with the device's block as the record the answer
// merges into; the block changes only on success.
int onvif_api_GetCapabilities(ONVIF_DEVICE* dev);
// The same with GetServices, capabilities included.
int onvif_api_GetServices(ONVIF_DEVICE* dev);
int onvif_api_GetDeviceInformation(ONVIF_DEVICE* dev);
// Reads the device clock: time_sync ONVIF_TIME_SYNC_UTC with the UTC date-time when the
// answer has one, else ONVIF_TIME_SYNC_LOCAL with the local one, else NONE; 1 whatever the
// mode. The WS-Security Created time follows this clock.
int onvif_api_GetSystemDateAndTime(ONVIF_DEVICE* dev);
// Sets the device clock to this machine's UTC time: Manual, no daylight saving, no zone.
int onvif_api_SetSystemDateAndTime(ONVIF_DEVICE* dev);

// ---- list refreshes: the device's list is replaced on success, kept on failure ----
// The current-profile cache is dropped with the old list; its token makes the same profile
// current again in the new one.
int onvif_api_GetProfiles(ONVIF_DEVICE* dev);
int onvif_api_GetVideoSources(ONVIF_DEVICE* dev);
int onvif_api_GetAudioSources(ONVIF_DEVICE* dev);
int onvif_api_GetVideoSourceConfigurations(ONVIF_DEVICE* dev);
int onvif_api_GetAudioSourceConfigurations(ONVIF_DEVICE* dev);
int onvif_api_GetVideoEncoderConfigurations(ONVIF_DEVICE* dev);
int onvif_api_GetAudioEncoderConfigurations(ONVIF_DEVICE* dev);

// For every media profile, GetStreamUri (RTP-Unicast over protocol, an
// ONVIF_TransportProtocol); a successful answer replaces the profile's stream_uri. A call
// answered with a fault skips its profile. An unanswered call skips its profile too (each is
// asked within its own time-out), unless it is the ONVIF_STREAM_URI_HUNG_MAX-th in a row: then
// the walk stops. One refused for the credentials or called off stops the walk. 1 when every
// profile was asked and answered, also when the list is empty; else 0, with dev->err the
// outcome of the call that stopped the walk or of the first that went unanswered.
int onvif_api_GetStreamUris(ONVIF_DEVICE* dev, int protocol);

// ---- media2 and PTZ ----
// Media2 profiles (Type "All") into media_profiles; the current-profile cache is untouched.
int onvif_api_tr2_GetProfiles(ONVIF_DEVICE* dev);
// Media2 source configurations into the same lists as the media ones.
int onvif_api_tr2_GetVideoSourceConfigurations(ONVIF_DEVICE* dev);
int onvif_api_tr2_GetAudioSourceConfigurations(ONVIF_DEVICE* dev);
// Media2 encoder configurations into v_enc2_cfg / a_enc2_cfg.
int onvif_api_tr2_GetVideoEncoderConfigurations(ONVIF_DEVICE* dev);
int onvif_api_tr2_GetAudioEncoderConfigurations(ONVIF_DEVICE* dev);
// For every media2 profile, GetStreamUri over protocol ("RTSP", "RtspOverHttp", ...; at most
// 31 characters); a successful answer replaces the profile's stream_uri. Failures and the
// result as onvif_api_GetStreamUris.
int onvif_api_tr2_GetStreamUris(ONVIF_DEVICE* dev, const char* protocol);
// PTZ nodes and configurations; 0 without a call when the device reported no PTZ service.
int onvif_api_GetNodes(ONVIF_DEVICE* dev);
int onvif_api_GetConfigurations(ONVIF_DEVICE* dev);
// Each video source's imaging settings from the imaging service; a source whose call fails
// keeps what it had. 0 without a call when the device reported no imaging service, else 1.
int onvif_api_GetImagingSettings(ONVIF_DEVICE* dev);

// ---- events ----
// Has the camera push its events to the event consumer (onvif_event_init) at
// "<scheme>://<local host>:<port>/subscription<index>/<client clock s>" and puts the device on
// the renew list. A termination time below 1 becomes ONVIF_DEFAULT_TERMINATION_S and is
// stored back. 0 without a running listener (nothing sent) or when the camera refuses.
int onvif_api_Subscribe(ONVIF_DEVICE* dev, int index);
// Takes the device off the renew list, ends its subscription or pull point with the camera and
// clears subscribed and pull_point (and wakes the event workers' waits); 1 when the camera
// ended it, 0 when it refused or did not answer.
int onvif_api_Unsubscribe(ONVIF_DEVICE* dev);
// The host a camera is to post its events to for the listener of https: the listener's
// configured address, else the local address on host's subnet, else the listener's own
// (its IPv6 one when ipv6 asks for it and it has one). 1 with dst filled.
int onvif_get_event_host(int https, int ipv6, const char* host, char* dst, int len);
// A pull-point subscription: termination time as for Subscribe; the subscription address and
// reference parameters are kept and pull_point set. Renewed by the pull loop, not by the event
// consumer.
int onvif_api_CreatePullPointSubscription(ONVIF_DEVICE* dev);
// A new pull point for a poll under way whose old one the camera lost (onvif_pull_loop): as
// CreatePullPointSubscription, but pull_point is left alone and the new address is kept only
// while pull_point is still set and no subscription came meanwhile; one not kept lapses on the
// camera at its term. *life_s (may be NULL) gets the life the camera gave it in s, 0 when its
// answer does not say. 1 when kept; 0 when the camera refused (the reason in dev->err) or the
// poll was stopped meanwhile.
int onvif_api_RemakePullPoint(ONVIF_DEVICE* dev, int32_t* life_s);
// Unsubscribe sent to the subscription at addr, with its reference parameters, which the
// device's record no longer holds (a pull point a new one replaced). Made on a copy of the
// record (onvif_copy_for_calls) whose outcome is merged back; 1 when the camera ended it, 0
// (logged, the record's error block untouched) when not.
int onvif_api_UnsubscribeAt(ONVIF_DEVICE* dev, const char* addr, const char* params);
// PullMessages (timeout in s, at most limit messages) into res when given (cleared first;
// the caller frees res->NotificationMessage).
int onvif_api_PullMessages(ONVIF_DEVICE* dev, int timeout, int limit, tev_PullMessages_RES* res);

// Loads out (zeroed, no lists) with what calls to from need, taken under from's lock: its
// address, login, clock, time-out, security choices, TLS trust, capabilities and the call that
// hangs (onvif_copy_hung). Calls then run on out without touching from; onvif_merge_answers
// brings what they said back.
void onvif_copy_for_calls(ONVIF_DEVICE* out, ONVIF_DEVICE* from);

// ---- transfers ----
// The device's user and password go along only when the address the camera returned has the
// device's own host and port: a camera must not be able to send them elsewhere.
// GetSnapshotUri of the profile, then a GET of it: 1 with a new buffer (free it with
// onvif_free_buf) of *len bytes; outputs untouched on failure.
int onvif_api_GetSnapshot(ONVIF_DEVICE* dev, const char* profile_token, char** buf, int* len);
// StartFirmwareUpgrade / StartSystemRestore, then an upload of the file at path.
int onvif_api_FirmwareUpgrade(ONVIF_DEVICE* dev, const char* path);
int onvif_api_SystemRestore(ONVIF_DEVICE* dev, const char* path);
// GetSystemUris, then a download of the SystemBackupUri into the file at path (created or
// truncated). 1 when the file holds the backup; 0 when the device gave none (the reason in
// dev->err; without an address ONVIF_ERR_EMPTY_RESPONSE), no file written then;
// ONVIF_BACKUP_NOT_WRITTEN when the backup came but the file could not be written whole.
#define ONVIF_BACKUP_NOT_WRITTEN (-1)
int onvif_api_SystemBackup(ONVIF_DEVICE* dev, const char* path);
// Test seam: the time limit of the transfers above in ms; 0 restores ONVIF_TRANSFER_TIMEOUT_MS.
void onvif_api_set_transfer_timeout(int ms);

// ---- setters ----
// At most 31 characters of each.
void onvif_SetAuthInfo(ONVIF_DEVICE* dev, const char* user, const char* password);
// 1: requests carry a WS-Security UsernameToken; anything else: HTTP authentication only.
void onvif_SetAuthMethod(ONVIF_DEVICE* dev, int method);
// The device-service address http(s)://host:port/onvif/device_service; returns its path.
const char* onvif_SetDevAddr(ONVIF_DEVICE* dev, const char* host, int port, int https);
void onvif_SetTimeout(ONVIF_DEVICE* dev, int ms);

// The address of the local interface whose subnet holds host's address, into dst (at most
// len - 1 characters); 1 found, 0 when nothing matches (dst untouched).
int onvif_get_local_ip_for_device(const char* host, char* dst, int len);
