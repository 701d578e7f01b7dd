#pragma once
// The device-information threads (one per device while it is fetched) and the one status
// thread, below the main window. The window owns one DeviceWorkers, asks it to fetch a device
// and to start and stop the status thread, and stops everything it runs (stop, wake, join)
// before the records go. What the threads learn reaches the window only through the queued
// signals below; the lists they fetch are swapped into the record under the device lock,
// which is why this is the worker code allowed to read a device's lists directly
// (DeviceView.h).
//
// A record is freed on the GUI thread only, and only while no information thread runs for it
// and no finished signal of one is still queued: idle() says when. A device being deleted
// loses its row at once; its thread's call is called off and the record is freed when the
// window handles that thread's result.
#include <stdint.h>

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

struct ONVIF_DEVICE_EX;
struct NET_CANCEL;

#define INFO_MAX_FAILURES 2             // failed fetches in a row before waiting for a forced one

// A call of a fetch that went unanswered: what the row's notice calls it ("snapshot") and its
// operation (ONVIF_OP_*, ONVIF_ANSWER_OP_DOWNLOAD); what is null while none did.
struct FetchUnanswered
{
    const char* what = nullptr;
    int op = 0;
};

// What a fetch takes from the settings, read on the GUI thread when it starts.
struct DeviceFetchSettings
{
    bool media2 = true;
    bool rtspOverHttp = false;
    bool rtpOverUdp = false;
    bool rtpMulticast = false;
    bool subscribeEvent = false;
};

class DeviceWorkers : public QObject
{
    Q_OBJECT

public:
    // source gives the settings as they are now; called on the GUI thread only.
    using SettingsSource = std::function<DeviceFetchSettings()>;
    explicit DeviceWorkers(SettingsSource source, QObject* parent = nullptr);
    // Stops and joins every thread it started.
    ~DeviceWorkers() override;

    // GUI thread: starts the information thread of the device when it needs one (never while
    // one runs or the device is being deleted; without infoForce not after a refused login,
    // too many failures or once it can be played). Never blocks.
    void fetch(ONVIF_DEVICE_EX* device);
    // Waits (bounded) until no information thread runs for the device; true when none runs.
    // The ended thread is joined.
    bool waitInfo(ONVIF_DEVICE_EX* device, int timeoutMs);
    // The refreshes of one service, 1 when the device has stream addresses: on the GUI thread
    // with today's settings (the channel manager's launcher, without a snapshot), on any thread
    // with settings read before. A walk of stream addresses with calls that went unanswered
    // keeps the addresses it got while the camera still answers its clock. unanswered, when
    // given, is set to the call that went unanswered ("stream URI", "snapshot").
    int getMediaProfiles(ONVIF_DEVICE_EX* device, int snapshot);
    int getMedia2Profiles(ONVIF_DEVICE_EX* device, int snapshot);
    int getMediaProfiles(ONVIF_DEVICE_EX* device, int snapshot, const DeviceFetchSettings& s,
                         FetchUnanswered* unanswered = nullptr);
    int getMedia2Profiles(ONVIF_DEVICE_EX* device, int snapshot, const DeviceFetchSettings& s,
                          FetchUnanswered* unanswered = nullptr);
    void copyMedia2Profiles(ONVIF_DEVICE_EX* device);
    void rewriteStreamUris(ONVIF_DEVICE_EX* device);

    // The status thread: every periodSeconds each device is asked for its clock; what the call
    // said goes into the record (onvif_answers.h), and a record whose calls now say otherwise
    // than its online state comes as deviceStatus.
    void startStatus(int periodSeconds);
    void stopStatus();
    // Stops every thread: the status thread and each information thread (the call it is in
    // is called off), then joins them. Nothing of this object runs afterwards.
    void stop();

    // Deletion, GUI thread: the device's row is gone; the call its thread is in is called off
    // and the thread stops there.
    void markDeleting(ONVIF_DEVICE_EX* device);
    void forgetDeleting(ONVIF_DEVICE_EX* device);
    bool isDeleting(ONVIF_DEVICE_EX* device) const;
    // The window handled one finished signal of the device.
    void finishHandled(ONVIF_DEVICE_EX* device);
    // No information thread runs for the device and no finished signal of one is queued;
    // extra (device worker marks of the window's) is checked under the same lock.
    bool idle(ONVIF_DEVICE_EX* device, const std::function<bool()>& extra = {});

    // Any thread: a worker of a device cleared its mark; wakes every waitFor.
    static void markCleared();
    // Waits (bounded) until done() holds, looked at again after every cleared mark; true when
    // it holds. done runs under the marks' lock.
    static bool waitFor(const std::function<bool()>& done, int timeoutMs);

signals:
    // p_profile null: the list is being replaced; then the new current profile (or null).
    void updateCurrentProfile(void* p_dev, void* p_profile);
    void infoFinished(void* p_dev, bool ret);
    // The calls to the device at host:port now say otherwise than its online state; the
    // receiver applies what the record says then (onvif_answering).
    void deviceStatus(void* p_dev, QByteArray host, int port);
    // A snapshot for the device's tree icon: the receiver stores buf or frees it
    // (onvif_free_buf).
    void snapshotTaken(void* p_dev, void* buf, int len);

private:
    struct InfoThread
    {
        std::thread thread;
        NET_CANCEL* token = nullptr;
        std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
    };

    void infoMain(ONVIF_DEVICE_EX* device, const DeviceFetchSettings& s);
    void statusMain();
    void finishProfiles(ONVIF_DEVICE_EX* device, const QByteArray& token, int snapshot,
                        FetchUnanswered* unanswered = nullptr);
    // Joins the ended thread of the device, if any, and the ended ones of records taken by
    // another device since (GUI thread).
    void reap(ONVIF_DEVICE_EX* device);
    void reapRetired();

    SettingsSource m_source;

    // Guarded by the marks' lock (waitFor).
    QSet<ONVIF_DEVICE_EX*> m_deleting;              // rows gone; freed once their thread is done
    QHash<ONVIF_DEVICE_EX*, int> m_finishQueued;    // finished signals posted, not yet handled
    std::atomic<bool> m_finishConnected{false};     // someone receives infoFinished
    std::atomic<bool> m_stopping{false};

    std::map<ONVIF_DEVICE_EX*, InfoThread> m_info;  // GUI thread only
    std::list<InfoThread> m_retired;                // threads of records since taken again
    uint32_t m_serial = 0;                          // the last information thread's number

    std::thread m_status;
    NET_CANCEL* m_statusToken = nullptr;
    std::atomic<bool> m_statusRun{false};
    int m_statusPeriod = 30;
};
