#pragma once
// Questions the tree, the main window and the tiles ask about a device record: is it an NVR,
// which profile plays a channel's main or sub stream, and what is stream n of a P2P URL.
#include <stddef.h>

#include <QByteArray>
#include <QString>

#include "onvif_device.h"

struct ONVIF_DEVICE_EX;

#define DEVICE_NVR_MIN_SOURCES 4        // more video sources than a camera has: an NVR

namespace DeviceUtils {

// 1 NVR, 0 camera, 2 cannot tell (no device or an internal failure).
int isNvr(const ONVIF_DEVICE* dev);
// 0 "IP Camera", 1 "NVR", anything else "Unknown".
QString deviceTypeName(int kind);
// Any scope contains pattern, ignoring case and reading "%20" as a blank.
bool hasScope(const ONVIF_DEVICE* dev, const char* pattern);
unsigned int profilePixelCount(const ONVIF_Profile* profile);
// Stream address of channel (from 0) for stream kind 0 (main) or other (sub); empty if none.
QString selectNvrVideoSource(const ONVIF_DEVICE_EX* dev, int channel, int streamKind);
// url with its stream name set to "stream<n>"; n below 1 counts as 3.
QString normalizeStreamName(const QString& url, int streamNumber);

} // namespace DeviceUtils
