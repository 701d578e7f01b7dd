/*
 * Builds the context menu as one flat, ordered list, appending entries from top to bottom and
 * returning as soon as the remaining ones cannot apply. A click off a row, a row without a record
 * and an offline device each end the list early; past those, the device's capabilities and
 * profiles decide entry by entry. Submenus are not nested: a child names its parent entry, which
 * is appended before it.
 */
#include "DeviceMenu.h"

#include "DeviceView.h"

QList<DevMenuItem> buildDeviceMenu(const DevMenuClick& click, const DeviceView* dev)
{
    QList<DevMenuItem> m;
    // Separator does two jobs: as an id it is a dividing line, as a parent it means the entry sits
    // at the top level.
    auto add = [&m](DevMenu id, DevMenu parent = DevMenu::Separator) { m.append({id, parent}); };
    add(DevMenu::AddDevice);
    if (!click.onRow) {
        if (click.treeHasRows) {
            add(DevMenu::ClearDevices);
            add(DevMenu::ExportList);
        }
        add(DevMenu::ImportList);
        return m;
    }
    add(DevMenu::ModifyDevice);
    add(DevMenu::DeleteDevice);
    add(DevMenu::ClearDevices);
    add(DevMenu::ExportList);
    add(DevMenu::ImportList);
    add(DevMenu::Separator);
    add(DevMenu::SetLoginUser);
    // Everything below reads the record, so this return must stay ahead of the first use of dev.
    if (!dev)
        return m;
    if (click.online)
        add(DevMenu::UserManager);
    add(DevMenu::Separator);
    add(DevMenu::DeviceInfo);
    if (!click.online)
        return m;
    add(DevMenu::TimeSettings);
    add(DevMenu::NetworkSettings);

    const ONVIF_CAPABILITIES& c = dev->capabilities;
    // A negative chosen means no current profile. Otherwise it indexes profileList below, so it
    // must be less than the list's size.
    const bool current = dev->chosen >= 0;
    const bool media = c.media.Supported || c.media2.Supported;
    if (!dev->profileList.isEmpty()) {
        if (c.image.Supported && current)
            add(DevMenu::ImageSettings);
        if (c.media.SnapshotUri && current)
            add(DevMenu::CaptureSnapshot);
        if (c.media.OSD || c.media2.OSD)
            add(DevMenu::OsdSetting);
        if (media)
            add(DevMenu::ChannelManager);
        add(DevMenu::Channels);
        if (current && media) {
            add(DevMenu::VideoEncoding);
            // A device without audio answers the audio dialog only with AudioNotSupported.
            const DeviceProfileView& p = dev->profileList[dev->chosen];
            if (dev->audioSourceCount > 0 || !p.audioEncoderToken.isEmpty() || !p.audioEncoder2Token.isEmpty())
                add(DevMenu::AudioEncoding);
        }
    }
    if (c.ptz.Supported)
        add(DevMenu::PresetManager);
    if (c.recording.Supported)
        add(DevMenu::RecordingControl);
    if (c.search.Supported && c.replay.Supported)
        add(DevMenu::RecordingReplay);
    if (c.events.Supported) {
        add(DevMenu::EventMenu);
        add(DevMenu::EventSubscribe, DevMenu::EventMenu);
        // MaxPullPoints is optional: without it the count is unknown, not none.
        if (c.events.WSPullPointSupport && (!c.events.MaxPullPointsFlag || c.events.MaxPullPoints >= 1))
            add(DevMenu::EventPoll, DevMenu::EventMenu);
        add(DevMenu::EventViewer, DevMenu::EventMenu);
        add(DevMenu::EventAction, DevMenu::EventMenu);
    }
    if (c.analytics.Supported && c.media2.Supported)
        add(DevMenu::AnalyticsSetting);
    // Support alone is not enough: a device reporting RelayOutputs 0 gets no entry.
    if (c.deviceIO.Supported && c.deviceIO.RelayOutputs >= 1)
        add(DevMenu::RelayOutput);
    if (c.device.SystemLogging)
        add(DevMenu::SystemLog);
    if (c.receiver.Supported)
        add(DevMenu::ReceiverManager);
    add(DevMenu::Separator);
    add(DevMenu::MaintainMenu);
    add(DevMenu::Reboot, DevMenu::MaintainMenu);
    add(DevMenu::SoftReset, DevMenu::MaintainMenu);
    add(DevMenu::HardReset, DevMenu::MaintainMenu);
    add(DevMenu::SystemBackup, DevMenu::MaintainMenu);
    add(DevMenu::SystemRestore, DevMenu::MaintainMenu);
    // The one maintenance entry that depends on a capability; the others are offered for every
    // online device.
    if (c.device.FirmwareUpgrade)
        add(DevMenu::FirmwareUpgrade, DevMenu::MaintainMenu);
    return m;
}
