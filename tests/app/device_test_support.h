/*
 * Builds the fixed inputs of the device tests: LAN camera records, and a P2P registry that answers
 * from lists a test fills before running the code under test. Constructing the registry fake
 * installs it as the process's P2P registry, so code that looks devices up there gets the fake's
 * records and peers. Peers are shared objects: a test keeps the pointer it was given, changes the
 * peer's state while the code runs, and afterwards reads back the calls recorded in it.
 */
#pragma once
// Shared by the device registry, model, tree and utility tests: one QApplication for the
// process, record builders, and a P2P registry fake the tests fill by hand.
#include <string.h>

#include <map>
#include <memory>

#include <QApplication>
#include <QString>
#include <QStringList>

#include "app_instance.h"
#include "DeviceData.h"
#include "DeviceUtils.h"
#include "FieldText.h"
#include "P2PRegistryIface.h"

inline ONVIF_DEVICE_EX makeLan(const char* host, int port, const char* epr = "", const char* manu = "",
                               const char* model = "")
{
    ONVIF_DEVICE_EX d;
    setFieldText(d.probe.xaddr.host, QByteArray(host));
    d.probe.xaddr.port = (uint32_t)port;
    setFieldText(d.probe.EndpointReference, QByteArray(epr));
    setFieldText(d.devinfo.Manufacturer, QByteArray(manu));
    setFieldText(d.devinfo.Model, QByteArray(model));
    return d;
}

// Its public fields are both the answers it gives and the record of what it was asked. A refused
// attach leaves attachedUrl as it was, so an empty attachedUrl means no attach has succeeded with
// a non-empty address.
class FakePeer : public P2PPeerIface
{
public:
    int st = 4;
    bool channelOpen = false;
    bool acceptAttach = true;
    QString attachedUrl;
    int status() const override { return st; }
    QString statusText(int s) const override { return p2pPeerStatusText(s); }
    bool isControlChannelOpen() const override { return channelOpen; }
    bool attachPlayer(const QString& url, void* player) override
    {
        if (!player || !acceptAttach)
            return false;
        attachedUrl = url;
        return true;
    }
    QStringList closed;
    QStringList stopped;
    void sendCloseStream(const QString& url) override { closed.append(url); }
    void stopRtspBridge(const QString& url) override { stopped.append(url); }
    // What the tile's watch reads; a test sets it.
    P2PStreamHealth health{P2P_STREAM_RUNNING, 0};
    P2PStreamHealth streamHealth(const QString&) const override { return health; }
};

// Identity records live in a table of at most tableMax, as the real P2P device table does.
class FakeP2PRegistry : public P2PRegistryIface
{
public:
    QList<P2PDeviceInfo> devices;
    std::map<QString, std::shared_ptr<FakePeer>> peers;
    ONVIF_DEVICE_EX table[4];
    int tableUsed = 0;
    int tableMax = 4;
    QString lastKey;

    // The destructor installs null rather than an earlier registry, so keep one fake alive at a
    // time: the end of a nested one would leave the outer one uninstalled.
    FakeP2PRegistry() { setP2PRegistry(this); }
    ~FakeP2PRegistry() override { setP2PRegistry(nullptr); }

    // The reference points into devices, so finish editing it before the next addInfo, which may
    // move the list's storage.
    P2PDeviceInfo& addInfo(const char* uuid, const char* name, int port, int online, const char* profiles)
    {
        P2PDeviceInfo info;
        memset(&info, 0, sizeof(info));
        strncpy(info.uuid, uuid, sizeof(info.uuid) - 1);
        strncpy(info.name, name, sizeof(info.name) - 1);
        strncpy(info.username, "admin", sizeof(info.username) - 1);
        strncpy(info.password, "s3cret", sizeof(info.password) - 1);
        strncpy(info.profiles, profiles, sizeof(info.profiles) - 1);
        info.port = port;
        info.online = online;
        devices.append(info);
        return devices.last();
    }
    std::shared_ptr<FakePeer> addPeer(const QString& key)
    {
        auto p = std::make_shared<FakePeer>();
        peers[key] = p;
        return p;
    }

    // As the installed registry: the login only when asked for.
    int copyDeviceRecords(P2PDeviceInfo* out, int max, P2PCopy what) override
    {
        // Clears all max entries, not just those filled: with two devices and max 4, the result is
        // 2 and out[2] and out[3] are zero.
        memset(out, 0, sizeof(P2PDeviceInfo) * (size_t)max);
        int n = 0;
        for (const P2PDeviceInfo& d : devices) {
            if (n >= max)
                break;
            out[n] = d;
            if (what != P2PCopy::WithLogin) {
                memset(out[n].username, 0, sizeof(out[n].username));
                memset(out[n].password, 0, sizeof(out[n].password));
            }
            n++;
        }
        return n;
    }
    std::shared_ptr<P2PPeerIface> findPeer(const QString& key) override
    {
        // Recorded before the lookup, so a test can check the key even when no peer matches.
        lastKey = key;
        auto it = peers.find(key);
        return it == peers.end() ? nullptr : it->second;
    }
    ONVIF_DEVICE_EX* addDeviceRecord(const char* uuid, const char*, const char* manufacturer,
                                     const char* model) override
    {
        // With tableMax at 4 the fifth record is refused with null. A test may lower tableMax to
        // fill the table sooner, but never raise it above the array's 4.
        if (!uuid || !uuid[0] || tableUsed >= tableMax)
            return nullptr;
        ONVIF_DEVICE_EX* d = &table[tableUsed++];
        *d = ONVIF_DEVICE_EX();
        strncpy(d->devinfo.Manufacturer, manufacturer, sizeof(d->devinfo.Manufacturer) - 1);
        strncpy(d->devinfo.Model, model, sizeof(d->devinfo.Model) - 1);
        return d;
    }
};
