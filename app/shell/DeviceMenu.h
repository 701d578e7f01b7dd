#pragma once
// Which entries the device tree's context menu offers, from where the click landed and the
// registry's copy of the device's state and capabilities alone, so the choice can be checked
// without a window.
#include <QList>

struct DeviceView;

enum class DevMenu {
    Separator,
    AddDevice, ModifyDevice, DeleteDevice, ClearDevices, ExportList, ImportList, SetLoginUser,
    UserManager, DeviceInfo, TimeSettings, NetworkSettings,
    ImageSettings, CaptureSnapshot, OsdSetting, ChannelManager, Channels, VideoEncoding, AudioEncoding,
    PresetManager, RecordingControl, RecordingReplay,
    EventMenu, EventSubscribe, EventPoll, EventViewer, EventAction,
    AnalyticsSetting, RelayOutput, SystemLog, ReceiverManager,
    MaintainMenu, Reboot, SoftReset, HardReset, SystemBackup, SystemRestore, FirmwareUpgrade,
};

struct DevMenuItem
{
    DevMenu id;
    DevMenu parent = DevMenu::Separator;    // EventMenu or MaintainMenu inside a submenu
    bool operator==(const DevMenuItem& o) const { return id == o.id && parent == o.parent; }
};

// What the menu depends on besides the device record.
struct DevMenuClick
{
    bool onRow = false;                 // the click landed on a device row
    bool treeHasRows = false;
    bool online = false;                // the device answers its checks
};

// The entries in order; device may be null (a row without a record).
QList<DevMenuItem> buildDeviceMenu(const DevMenuClick& click, const DeviceView* device);
