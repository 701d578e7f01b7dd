#pragma once
// The registry of every device the client knows: one ONVIF_DEVICE_EX per device in a fixed pool
// of DEVICE_POOL_SIZE units, the tree model kept in step with it, the queue of devices found by
// discovery, and the P2P device list merged into it.
#include <stdint.h>

#include <atomic>

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include "onvif_device.h"
#include "ppstack.h"
#include "sys_os.h"

#define DEVICE_POOL_SIZE 100            // records the registry can hold
#define DEVICE_EVENT_ACTIONS 10         // event-action rule slots per device
#define DEVICE_EVENT_DEVICE_LEN 32
#define DEVICE_EVENT_NAME_LEN 256
#define DEVICE_EVENT_DATA_LEN 100
#define DEVICE_XADDR_LEN 512            // full_xaddr and rtsp
#define DEVICE_P2P_NAME_LEN 256
#define DEVICE_NOTICE_LEN 512           // why the client refused to talk to the device
#define DEVICE_UNANSWERED_LEN 32        // the name of a call that goes unanswered
#define DEVICE_P2P_DEFAULT_STREAM 3     // sub stream: what a P2P link carries best
#define DEVICE_P2P_MAX_RECORDS 100      // P2P records read per synchronisation pass
#define DEVICE_URN_UUID "urn:uuid:"
#define DEVICE_P2P_PATH "/onvif/device_service"

// One event-action rule: what to do on a camera when an event arrives.
struct EVENT_ACTION
{
    uint32_t used;                      // non-zero: the slot holds a rule
    // Non-zero: the rule is kept (and saved) but never run, as an imported program rule the
    // operator did not confirm. Still a used slot, so matching goes on past it.
    uint32_t disabled;
    int eventType;
    int actionType;
    char device[DEVICE_EVENT_DEVICE_LEN];   // host text of the camera to act on
    int port;
    char name[DEVICE_EVENT_NAME_LEN];
    char data[DEVICE_EVENT_DATA_LEN];
};

// A field of the record that threads share without the device lock (the GUI thread, the
// device's workers, the status thread): read with load() and written with store() only, so no
// access is ever a plain one. Copies take the value, so a record stays copyable and a reset
// record (assigned from a fresh one) starts at 0.
template <typename T> class DeviceShared
{
public:
    DeviceShared() = default;
    DeviceShared(const DeviceShared& o) : m_v(o.load()) {}
    DeviceShared& operator=(const DeviceShared& o)
    {
        store(o.load());
        return *this;
    }
    T load() const { return m_v.load(std::memory_order_acquire); }
    void store(T x) { m_v.store(x, std::memory_order_release); }
    // For a claim or a hand-over between threads: exchange stores x and returns what was
    // there; exchangeIf stores desired only while the field still holds expected (true then).
    T exchange(T x) { return m_v.exchange(x); }
    bool exchangeIf(T expected, T desired) { return m_v.compare_exchange_strong(expected, desired); }

private:
    std::atomic<T> m_v{0};
};

// A thread of the device (its id while it runs, 0 when none) or a small state word.
using DeviceMark = DeviceShared<uint32_t>;

// eventLost: a renewal failed and the device is being subscribed again.
#define DEVICE_EVENT_OK 0
#define DEVICE_EVENT_LOST 1
// eventWant: the state asked for, plus DEVICE_EVENT_END_OWED when the window has already let go
// of a subscription or pull point the camera still holds (its Unsubscribe is still to be sent).
#define DEVICE_EVENT_WANT_OFF 1
#define DEVICE_EVENT_WANT_PUSH 2
#define DEVICE_EVENT_WANT_PULL 3
#define DEVICE_EVENT_WANT_MASK 0xfu
#define DEVICE_EVENT_END_OWED 0x10u
// eventPoll: how the pull thread's poll goes, as it reports it (the ONVIF_PULL_* states).
#define DEVICE_POLL_OK 0                // polling, or no poll
#define DEVICE_POLL_FAILING 1           // pulls fail; retried after a back-off
#define DEVICE_POLL_LOST 2              // the camera lost the pull point; a new one is not made yet

// The application's device record. It starts with the SDK record, so a pointer to it is what
// every ONVIF operation takes. Default-constructed records are zeroed.
struct ONVIF_DEVICE_EX : ONVIF_DEVICE
{
    ONVIF_DEVICE_EX() : ONVIF_DEVICE() {}

    int flag = 0;                       // 1 for P2P devices; persisted
    DeviceShared<int> online;           // 1 online; the status thread reads it
    void* client = nullptr;             // the main window that runs the device's threads
    DeviceShared<int> infoThread;       // device-information thread while it runs, else 0
    int infoForce = 0;
    DeviceShared<int> authFailed;       // written by the information thread
    int infoFailures = 0;
    EVENT_ACTION eventActions[DEVICE_EVENT_ACTIONS] = {};
    DeviceMark eventProgramThread;      // the external program of an event action
    DeviceMark eventPresetThread;       // the preset move (and hold) of an event action
    // The event threads of the device, each set before it starts and cleared by the thread as
    // its last touch of the record.
    DeviceMark eventPullThread;         // the pull-point poll
    DeviceMark eventResubThread;        // subscribing again after a lost renewal
    DeviceMark eventLost;               // DEVICE_EVENT_*
    DeviceMark eventPoll;               // DEVICE_POLL_*; written by the pull thread
    // The operator's subscribe, poll or stop being carried out, and what was asked of it last
    // and not yet taken (DEVICE_EVENT_WANT_*; 0: nothing).
    DeviceMark eventJobThread;
    DeviceMark eventWant;
    int snapshotLen = 0;
    uint8_t* snapshotData = nullptr;    // JPEG bytes from the SDK; onvif_free_buf releases them
    int snapshotSpare = 0;
    QImage icon;                        // tree icon built from the snapshot
    int iconDirty = 0;                  // set with every new snapshot
    int is_p2p = 0;
    char full_xaddr[DEVICE_XADDR_LEN] = {};
    char rtsp[DEVICE_XADDR_LEN] = {};
    int p2pStream = 0;
    char p2pName[DEVICE_P2P_NAME_LEN] = {};
    int p2pSeen = 0;
    // What the operator must see of the device's trust (Basic refused over plain HTTP, a web
    // page, a certificate taken on first use or refused); empty when none. Written and read
    // under onvif_device_lock; shown through deviceNotice.
    char notice[DEVICE_NOTICE_LEN] = {};
    char noticeDetail[DEVICE_NOTICE_LEN] = {};  // the tip's longer form; empty: the notice
    // The call of the answering camera that went unanswered ("snapshot", "stream URI", ...),
    // shown while the record notes it hung (onvif_hung). Under onvif_device_lock.
    char unanswered[DEVICE_UNANSWERED_LEN] = {};
};

// What the device's row says besides its state: the trust notice, else "No answer: <call>"
// while a call of the answering camera hangs; detail, the tip's longer form, carries both, one
// line each. Empty when there is nothing to say. Takes the device lock.
QString deviceNotice(const ONVIF_DEVICE_EX* rec, bool detail);

// No event worker of the record runs: it may be freed as far as events go.
inline bool eventWorkersIdle(const ONVIF_DEVICE_EX* rec)
{
    return rec->eventProgramThread.load() == 0 && rec->eventPresetThread.load() == 0 &&
           rec->eventPullThread.load() == 0 && rec->eventResubThread.load() == 0 && rec->eventJobThread.load() == 0;
}

class DeviceModel;
class P2PDeviceInfoList;

class DeviceData : public QObject
{
    Q_OBJECT
public:
    explicit DeviceData(QObject* parent = nullptr);
    ~DeviceData() override;

    ONVIF_DEVICE_EX* addDevice(const ONVIF_DEVICE_EX* rec);
    ONVIF_DEVICE_EX* findExistingDevice(const ONVIF_DEVICE_EX* rec);
    // A listed record other than except whose host (the same bytes) and port are these; null
    // when none.
    ONVIF_DEVICE_EX* findOtherDeviceAt(const char* host, uint32_t port, const ONVIF_DEVICE_EX* except);
    ONVIF_DEVICE_EX* findDeviceByEPR(const QString& epr);
    ONVIF_DEVICE_EX* findDeviceByUuid(const char* key);
    ONVIF_DEVICE_EX* findDevice(const QString& address, int port);
    ONVIF_DEVICE_EX* getDevice(int row);
    ONVIF_DEVICE_EX* getDeviceByIndex(uint32_t i);
    int getDeviceIndex(ONVIF_DEVICE_EX* rec);
    int indexOfDevice(ONVIF_DEVICE_EX* rec);
    // The record at pool index i when it is in the used list (not a free unit); null else.
    ONVIF_DEVICE_EX* findUsedDevice(int i);
    int getDeviceCount();
    void removeDevice(ONVIF_DEVICE_EX* rec);
    void freeDevice(ONVIF_DEVICE_EX* rec);
    void clearDevices();
    void lockDevices();
    void unlockDevices();
    void addProbedDevice(const ONVIF_DEVICE_EX* rec);

    // One P2P synchronisation pass. Safe to call from a worker: the worker only reads the P2P
    // registry; the records and the model change on the GUI thread.
    void addP2PDevice();
    bool hasLivePeer(const ONVIF_DEVICE_EX* rec);
    bool isP2POnline(const char* uuid);
    // Online and seen of these P2P records as a synchronisation pass would set them now (GUI
    // thread): a record kept by a clear shows what its site says, not offline until the pass.
    void refreshP2PState(const QList<ONVIF_DEVICE_EX*>& recs);
    // The main window that runs the devices' threads; stored in every P2P record.
    void setClient(void* client) { m_client = client; }

    DeviceModel* model = nullptr;
    QList<ONVIF_DEVICE_EX> probeQueue;
    SYS_MUTEX queueMutex = nullptr;

private:
    void refreshStateColumn();
    void applyP2PRecords(const P2PDeviceInfoList& recs);
    int announcedOnline(const char* uuid, int announced);
    void releaseRecord(ONVIF_DEVICE_EX* rec);
    void returnUnit(ONVIF_DEVICE_EX* rec);

    PPSN_CTX* m_pool = nullptr;
    PPSN_CTX* m_used = nullptr;
    void* m_client = nullptr;
    std::atomic<bool> m_fullSaid{false};    // the full pool was logged
    bool m_p2pFullSaid = false;             // the full P2P table was logged (GUI thread)
};

void setP2PDeviceAddress(ONVIF_DEVICE_EX* rec, const char* uuid, int port);

extern DeviceData* g_pDevData;
