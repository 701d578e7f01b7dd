#pragma once
// Everything that outlives a run: the application settings, the saved video-wall layout and
// the saved device list, kept in the user's QSettings store of the application ("Marlune" /
// "DOZ", set on the application object before the first call).
//
// The functions keep no state: each opens its own QSettings, so they may be called from any
// thread and a value set by one is seen by the next. Passwords (of devices and of zones) are
// stored protected with plat_secret; a plain one left by an older version still loads and is
// re-saved protected. The settings file is created readable by the user alone.
#include <QList>
#include <QString>

#include "DeviceData.h"
#include "VideoLayout.h"

// The integer settings: getter/setter suffix, key, default. Values are given back exactly as
// set; the store checks no range.
#define SETTINGS_INT_KEYS(X)                              \
    X(SaveDiscoveryDevice, "saveDiscoveryDevice", 1)      \
    X(EnableLog, "enableLog", 1)                          \
    X(SubscribeEvent, "subscribeEvent", 0)                \
    X(ProbeInterval, "probeInterval", 30)                 \
    X(RenewInterval, "renewInterval", 60)                 \
    X(VideoRenderMode, "videoRenderMode", 0)              \
    X(NumOfPollWindows, "numOfPollWindows", 4)            \
    X(PollInterval, "pollInterval", 60)                   \
    X(AutoStartPoll, "autoStartPoll", 0)                  \
    X(PopupVideoWindow, "popupVideoWindow", 0)            \
    X(Media2, "media2", 1)                                \
    X(RtpMulticast, "rtpMulticast", 0)                    \
    X(RtpOverUdp, "rtpOverUdp", 0)                        \
    X(RtspOverHttp, "rtspOverHttp", 0)                    \
    X(RtspOverHttpPort, "rtspOverHttpPort", 80)           \
    X(LogLevel, "logLevel", 2)                            \
    X(SysLang, "sysLang", 0)                              \
    X(RecordTime, "recordTime", 0)                        \
    X(RecordSize, "recordSize", 0)                        \
    X(HWDecoding, "HWDecoding", 0)                        \
    X(MetadataChannel, "metadataChannel", 0)

#define SETTINGS_FOLDER_NAME "Marlune"   // default folders: this in the user's pictures and videos

// Folders: the stored path when it names something that exists, else a "Marlune" folder in the
// user's pictures (or videos) folder. The default is neither stored nor made here: it is made
// on first use (makeMediaFolder), so a client that never saves anything leaves none behind.
QString getSnapshotPath();
QString getRecordPath();
// Whether path is a folder now, making it first when it is one of the two default folders (an
// operator's own folder that has gone is not made again). For whoever is about to use it.
bool makeMediaFolder(const QString& path);
QString getAudioDevice();
void setSnapshotPath(const QString& path);
void setRecordPath(const QString& path);
void setAudioDevice(const QString& name);
// The P2P signalling server: a ws:// or wss:// URL, or a bare host[:port] (then wss:// on
// port 8080). Empty (the default): no server, the P2P peers stay unconnected.
QString getP2PSignalServer();
void setP2PSignalServer(const QString& url);

// An absent key gives the default; a stored value that is not a number gives 0.
#define SETTINGS_DECLARE_INT(name, key, def) \
    int get##name();                          \
    void set##name(int value);
SETTINGS_INT_KEYS(SETTINGS_DECLARE_INT)
#undef SETTINGS_DECLARE_INT

// P2P remote access: the ICE servers of the peers ("p2pStunHost", "p2pTurnHost",
// "p2pTurnUser", "p2pTurnPassword"). An empty host leaves that server out; there is no
// built-in TURN account. The TURN password is stored protected, like device passwords.
QString getP2PStunHost();
QString getP2PTurnHost();
QString getP2PTurnUser();
QString getP2PTurnPassword();
void setP2PStunHost(const QString& host);
void setP2PTurnHost(const QString& host);
void setP2PTurnUser(const QString& user);
void setP2PTurnPassword(const QString& password);

// The DTLS fingerprint ("sha-256 AB:CD:...") of a camera site, pinned per device id at its
// first connection (group "p2pPins"); empty when none is pinned. An empty fp forgets the pin.
QString getP2PPinnedFingerprint(const QString& deviceId);
void setP2PPinnedFingerprint(const QString& deviceId, const QString& fp);

// Sets rows and cols and appends the stored zones to layout.zones.
void loadLayoutSettings(VideoLayout& layout);
// Replaces the stored layout; zones beyond the new count are removed.
void saveLayoutSettings(const VideoLayout& layout);

// Appends one zeroed record per stored device, filled with the persisted fields. Texts longer
// than their field are cut at a character boundary.
void loadDevices(QList<ONVIF_DEVICE_EX>& list);
// Replaces the stored device list with list, in list order. The used event-action slots of a
// record are stored one after the other; unused slots are not stored.
void saveDevices(const QList<ONVIF_DEVICE_EX>& list);

