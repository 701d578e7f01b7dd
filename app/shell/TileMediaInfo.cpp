/*
 * Passes a tile's stream facts to a dialog once, before its modal loop starts.
 */
#include "TileMediaInfo.h"

#include "MediaInfo.h"

void fillTileMediaInfo(MediaInfo* dlg, const VideoMediaFacts& facts)
{
    // Without a player nothing is set, yet openTileMediaInfo still runs the dialog, unfilled.
    if (!dlg || !facts.hasPlayer)
        return;
    dlg->setUrl(facts.url);
    dlg->setVideoInfo(facts.videoCodec, facts.width, facts.height, facts.frameRate);
    dlg->setAudioInfo(facts.audioCodec, facts.sampleRate, facts.channels);
}

void openTileMediaInfo(const VideoMediaFacts& facts)
{
    MediaInfo dlg(nullptr, Qt::WindowFlags());
    fillTileMediaInfo(&dlg, facts);
    dlg.exec();
}
