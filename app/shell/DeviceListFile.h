#pragma once
// Reading a device list file (the export of the window's device list): the whole file is read
// and checked on a worker (a device job of no device) into plain rows, and only then does the
// window add them, all or none.
//
// The worker checks what the file itself says: that it is XML to its end, that its root is a
// device list of this version, and that every row names a host, a port and texts the device
// record can hold. What depends on the list (a device listed already, the room left) is decided
// by the window when the rows come back.
#include <stdint.h>

#include <string>
#include <vector>

#include <QByteArray>
#include <QString>

#include "DeviceData.h"
#include "onvif_device.h"
#include "onvif_types.h"
#include "onvif_util.h"

#define DEVLIST_ROOT "MarluneDOZ"
#define DEVLIST_VERSION "1.0.0"

// The longest "device" element an export writes: every text field full, of bytes the writer
// escapes at the most ('"' becomes "&quot;"), ten rules, and the markup around them (names,
// numbers, quotes and indentation: 1502 bytes at the most), about 33 KB.
#define DEVLIST_ESCAPE_MAX 6
#define DEVLIST_ROW_TEXT_MAX                                                                            \
    (2 * (ONVIF_XADDR_HOST_LEN - 1) + 2 * (ONVIF_CRED_LEN - 1) + (ONVIF_ENDPOINT_REF_LEN - 1) +         \
     2 * (DEVICE_XADDR_LEN - 1) +                                                                       \
     DEVICE_EVENT_ACTIONS * (DEVICE_EVENT_NAME_LEN + DEVICE_EVENT_DATA_LEN + DEVICE_EVENT_DEVICE_LEN - 3))
#define DEVLIST_ROW_MARKUP_MAX 2048
#define DEVLIST_ROW_MAX_BYTES (DEVLIST_ESCAPE_MAX * DEVLIST_ROW_TEXT_MAX + DEVLIST_ROW_MARKUP_MAX)
// A file beyond twice the longest export of a full list (6,754,000 bytes) is no device list of
// ours: refused by its size before a byte of it is read. Twice leaves room for attributes a
// later version adds and for a hand-edited file's comments.
#define DEVLIST_FILE_MAX_BYTES ((qint64)2 * DEVICE_POOL_SIZE * DEVLIST_ROW_MAX_BYTES)
#define DEVLIST_READ_CHUNK (1024 * 1024)
#define DEVLIST_LINES_NAMED 5           // lines a box names per kind of fault
#define DEVLIST_DECL_MAX 256            // bytes looked at for the XML declaration

// One event-action rule of a row, as the file gives it.
struct DeviceListRule
{
    int eventType = 0;
    int actionType = 0;
    int port = 0;
    bool disabled = false;
    QByteArray name;                    // UTF-8, each known to fit its field
    QByteArray data;
    QByteArray device;
};

// One "device" element that the list can take as far as the file alone says.
struct DeviceListRow
{
    DeviceListRow() = default;
    DeviceListRow(const DeviceListRow&) = delete;
    DeviceListRow& operator=(const DeviceListRow&) = delete;
    DeviceListRow(DeviceListRow&&) = default;
    DeviceListRow& operator=(DeviceListRow&&) = default;
    ~DeviceListRow();

    int line = 0;                       // where its start tag begins
    QByteArray host;                    // a host (onvif_is_valid_host) that fits the record
    uint32_t port = 0;
    QByteArray address;                 // deviceListAddress of host and port
    uint32_t type = 0;
    int flag = 0;
    uint32_t https = 0;                 // the device-service flags word
    bool wsSecurity = false;
    bool plainBasic = false;
    QByteArray user;
    std::string pass;                   // wiped when the row goes
    QByteArray uuid;                    // empty when the file's did not fit
    QByteArray rtsp;
    QByteArray fullXaddr;
    std::vector<DeviceListRule> rules;  // at most DEVICE_EVENT_ACTIONS
};

// Rows the file gives that no device record can hold.
enum DeviceListFault {
    DEVLIST_FAULT_TOO_LONG,             // host, user, password or a rule's text beyond its field
    DEVLIST_FAULT_BAD_HOST,             // no host: empty, or neither an IP address nor a host name
    DEVLIST_FAULT_BAD_NUMBER,           // port missing or outside 1..65535, or a number that is none
    DEVLIST_FAULT_KINDS
};

// Every row of one kind of fault: how many and the lines of the first few.
struct DeviceListFaultRows
{
    int count = 0;
    std::vector<int> lines;             // at most DEVLIST_LINES_NAMED
    void add(int line);
};

struct DeviceListRead
{
    enum Status {
        Ok,
        Unreadable,                     // not opened or not read: errorText says why
        NotAFile,                       // a folder, a pipe or a device
        TooLarge,                       // size bytes, beyond DEVLIST_FILE_MAX_BYTES
        NotXml,                         // broken at line, column: errorText
        NotAList,                       // the root at line is not a list of this version
        Cancelled,
    };
    Status status = Ok;
    qint64 size = 0;
    int line = 0;
    int column = 0;
    QString errorText;
    std::vector<DeviceListRow> rows;    // in file order; none but for Ok
    int remote = 0;                     // remote access rows: their site lists them
    DeviceListFaultRows faults[DEVLIST_FAULT_KINDS];

    bool hasFaults() const;
};

// The key of a device's address: host and port joined by a blank, which no host holds.
QByteArray deviceListAddress(const QByteArray& host, uint32_t port);

// Reads a whole list held in memory. Stops early (Cancelled) when the calling thread's
// net_cancel token fires.
DeviceListRead deviceListParse(const QByteArray& bytes);
// Opens, size-checks, reads and parses the file at path; the same stop.
DeviceListRead deviceListReadFile(const QString& path);

// Tests only: runs on the reading thread once the first chunk of a file is in. It may wait;
// its waits through net_poll end when the read is called off (the job's net_cancel token).
using DeviceListReadHook = void (*)();
void deviceListSetReadHook(DeviceListReadHook hook);
