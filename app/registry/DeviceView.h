#pragma once
// The one way GUI-thread code reads what a device's worker threads replace.
//
// The information thread (and a dialog's device job) swaps a device's shared lists -- Media
// and Media2 profiles, video and audio sources, source and encoder configurations, PTZ nodes
// and configurations -- and its capabilities and device information under the device lock,
// and frees the old lists right after. Code on the GUI thread (menus, the tree and its cards,
// the tiles, a dialog's first fill) never walks those fields nor follows curProfile: it takes
// a DeviceView, a copy made here under the lock that holds plain values only (names, tokens,
// indexes, flags; no pointer into the record), and acts by token through the functions
// below, which find the token again under the lock. Workers replace the lists under the lock
// as before.
//
// scripts/check-device-reads.py (the device_reads test) fails on a direct read of those fields
// anywhere but in the registry's own files and the worker code it names.
#include <QByteArray>
#include <QList>
#include <QString>

#include "onvif_device.h"

// One Media profile as the GUI sees it.
struct DeviceProfileView
{
    QByteArray token;
    QString name;
    QString streamUri;                  // empty while the device gave none
    bool fixed = false;
    // Its video source configuration: the configuration's token, the source it names and the
    // bounds in pixels; empty and 0 without one.
    bool hasVideoSourceConfiguration = false;
    QByteArray videoSourceConfigToken;
    QByteArray videoSourceToken;
    int boundsWidth = 0;
    int boundsHeight = 0;
    bool hasVideoEncoder = false;
    QByteArray videoEncoderToken;
    QByteArray audioEncoderToken;
    // The Media2 profile of the same token: its encoder configurations' tokens.
    QByteArray videoEncoder2Token;
    QByteArray audioEncoder2Token;
    QByteArray ptzNodeToken;            // of its PTZ configuration
    bool hasPtzConfiguration = false;
    unsigned pixels = 0;                // DeviceUtils::profilePixelCount
};

// What GUI code reads of a device's shared lists and blocks, copied at one moment.
struct DeviceView
{
    bool valid = false;                 // false: made for a null device
    ONVIF_CAPABILITIES capabilities = {};
    tds_GetDeviceInformation_RES deviceInfo = {};
    QList<DeviceProfileView> profileList;    // in the device's order
    // The profile the application works with: the chosen token's, else the first; -1 without
    // profiles.
    int current = -1;
    // The entry the current-profile cache holds: -1 while a refresh replaces the list (the
    // menu then offers no per-profile entries).
    int chosen = -1;
    QList<QByteArray> videoSourceTokens;    // in the device's order
    // The device's first video source configuration, the fallback of a profile without one.
    bool hasFirstVideoSourceConfig = false;
    QByteArray firstVideoSourceConfigToken;
    QByteArray firstVideoSourceConfigSource;
    int firstBoundsWidth = 0;
    int firstBoundsHeight = 0;
    int media2ProfileCount = 0;
    int ptzNodeCount = 0;
    int audioSourceCount = 0;

    const DeviceProfileView* currentProfile() const { return current >= 0 ? &profileList[current] : nullptr; }
    int profileIndex(const QByteArray& token) const;
};

// The copy; an invalid view for null. Takes the device lock for the copy only.
DeviceView deviceView(const ONVIF_DEVICE* dev);
// Cheaper forms of parts of it: the capabilities; the current profile's token and stream
// address.
ONVIF_CAPABILITIES deviceCapabilities(const ONVIF_DEVICE* dev);
tds_GetDeviceInformation_RES deviceInformation(const ONVIF_DEVICE* dev);
QByteArray deviceCurrentProfileToken(const ONVIF_DEVICE* dev);
// hasProfile (when given) tells a current profile without an address from no profile.
QString deviceCurrentStreamUri(const ONVIF_DEVICE* dev, bool* hasProfile = nullptr);
// The current profile has a stream address: the device can be played.
bool deviceHasStreamUri(const ONVIF_DEVICE* dev);

// Makes the profile with this token current; false (nothing changes) when the device no
// longer has it. GUI thread: the current profile is written there only.
bool deviceSelectProfile(ONVIF_DEVICE* dev, const QByteArray& token);
// The refresh's choice arriving on the GUI thread: profile null drops the cache (the list is
// being replaced, the token stays); otherwise the profile counts only while it is still an
// element of the list, else the token (or the first profile) is taken again.
void deviceAdoptCurrentProfile(ONVIF_DEVICE* dev, const void* profile);
// The PTZ nodes a job read, taking them over: they replace the record's list under the lock
// (the old list is freed after), as the information thread does.
void deviceAdoptPtzNodes(ONVIF_DEVICE* dev, ONVIF_PTZNode* nodes);
// Gives every profile the stream address (a P2P device has one address for all); with
// firstCurrent the first profile, when there is one, becomes current.
void deviceSetProfileStreams(ONVIF_DEVICE* dev, const char* streamUri, bool firstCurrent = false);

// Copies of one element found by token; false (out zeroed) when there is none. next is null.
bool deviceVideoSource(const ONVIF_DEVICE* dev, const char* token, ONVIF_VideoSource* out);
bool deviceAudioSource(const ONVIF_DEVICE* dev, const char* token, ONVIF_AudioSource* out);
bool devicePtzNode(const ONVIF_DEVICE* dev, const char* token, ONVIF_PTZNode* out);
