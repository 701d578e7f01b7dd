#pragma once
// The wall layout as an XML file the operator exports and imports: root "Layout" with "rows" and
// "cols", one "zone" per tile with its cells and stream. No credential is ever written: "acct"
// and "pass" stay in the format but empty, and user information is cut from the url, so a file
// can be handed around. On import the stream's login comes from the device list.
#include <QString>

#include "VideoLayout.h"

#define LAYOUT_FILE_MAX_CELLS 64    // rows and cols, as the grid and the zone editor take

namespace LayoutFile {

enum ReadResult
{
    ReadOk,
    ReadOpenFailed,     // missing or unreadable file, or no element at all
    ReadBadFormat,      // not a layout, a size outside 1..64, or broken XML
};

// Writes the layout through a temporary file, so a failed write leaves an old file whole.
bool write(const QString& path, const VideoLayout& layout);
// Zones outside the grid, or overlapping an earlier zone, are dropped; "acct" and "pass" are
// not read and url comes without user information. out is filled only on ReadOk.
ReadResult read(const QString& path, VideoLayout* out);

} // namespace LayoutFile
