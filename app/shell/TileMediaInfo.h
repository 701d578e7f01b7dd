#pragma once
// The tile's "Media information": the media information view filled from what the tile's
// player reports, run modally. Installed into the tiles at start-up.
#include "VideoWidget.h"

class MediaInfo;

// Fills the view as the tile saw its stream; a tile without a player leaves it unset.
void fillTileMediaInfo(MediaInfo* dlg, const VideoMediaFacts& facts);
// Builds the view without a parent, fills it and runs it until the operator closes it.
void openTileMediaInfo(const VideoMediaFacts& facts);
