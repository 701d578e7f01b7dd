#!/usr/bin/env python3
"""Plants direct reads of a device's lists into a small tree and expects the check to name each.

planted_device_reads.py CHECK_SCRIPT
The tree holds a shell file with the context menu's old walk of dev->profiles and its current
profile, a dialog that follows the current profile and reads the capabilities of a member
declared in its header, and next to them what must pass: the P2P list's "profiles" text, the
registry's copy, a job filling its own copy, a comment, and the same walk in the registry's
copy file, which may read the record.
"""
import sys

from planted_tree import check_planted

FILES = {
    "app/shell/Menu.cpp": """
void menu(ONVIF_DEVICE_EX* dev, const P2PDeviceInfo& info)
{
    for (ONVIF_Profile* p = dev->profiles; p; p = p->next)      // planted 1
        a->setChecked(p == dev->curProfile);                   // planted 2
    const QString text = QString::fromUtf8(info.profiles);     // the P2P list's text: passes
    const DeviceView view = deviceView(dev);                   // passes
    if (view.capabilities.ptz.Supported && view.profileList.size()) {}
    // dev->profiles in a comment passes
    const char* s = "dev->caps";                               // in a string: passes
}
""",
    "dialogs/device/Planted.h": """
class Planted { ONVIF_DEVICE_EX* m_device; };
""",
    "dialogs/device/Planted.cpp": """
void Planted::fill(ONVIF_DEVICE* out)
{
    ONVIF_Profile* p = onvif_get_current_Profile(m_device);    // planted 3
    if (m_device->caps.ptz.Supported) {}                        // planted 4
    out->caps = deviceCapabilities(m_device);                   // a job's own copy: passes
    if (g_pDevData->getDevice(0)->video_src) {}                 // planted 5
}
""",
    "app/registry/DeviceView.cpp": """
DeviceView deviceView(const ONVIF_DEVICE* dev)
{
    for (const ONVIF_Profile* p = dev->profiles; p; p = p->next) {}
}
""",
}

WANT = [
    "app/shell/Menu.cpp:4: reads dev->profiles",
    "app/shell/Menu.cpp:5: reads dev->curProfile",
    "dialogs/device/Planted.cpp:4: calls onvif_get_current_Profile",
    "dialogs/device/Planted.cpp:5: reads m_device->caps",
    "dialogs/device/Planted.cpp:7: reads )->video_src",
]


def main():
    return check_planted(sys.argv[1], FILES, WANT, lambda l: ": reads " in l or ": calls " in l, "read")


if __name__ == "__main__":
    sys.exit(main())
