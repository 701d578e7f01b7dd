/*
 * Supplies the player's default behaviour and the process-wide factory that makes concrete
 * players. The base opens no connection and decodes nothing: its setters store a value or ignore
 * it, and its getters return stored state or a fixed answer, so a subclass overrides only what its
 * stream supports. Callers obtain a player through createVideoPlayer, which runs whichever factory
 * was installed last.
 */
#include "VideoPlayer.h"

#include "sys_os.h"

CVideoPlayer::CVideoPlayer(QObject* parent) : QObject(parent)
{
}

CVideoPlayer::~CVideoPlayer()
{
    // Subclasses close in their own destructor; the base has nothing running by then.
}

// Only remembers the target, so success here says nothing about whether the stream can be reached.
bool CVideoPlayer::open(const QString& url, uintptr_t window)
{
    m_sUrl = url;
    m_hWnd = window;
    return true;
}

void CVideoPlayer::close()
{
    // A virtual call: a subclass that overrides stopRecord gets its own version run here.
    stopRecord();
}

bool CVideoPlayer::seek(int) { return false; }
bool CVideoPlayer::isPlaying() { return m_bPlaying; }
bool CVideoPlayer::isPaused() { return m_bPaused; }
void CVideoPlayer::setVolume(int) {}
bool CVideoPlayer::snapshot(int format)
{
    // The format is kept even though the base reports that no picture was taken.
    m_nSnapshotFormat = format;
    return false;
}
bool CVideoPlayer::record(const QString& baseName)
{
    m_sBaseName = baseName;
    return false;
}
void CVideoPlayer::stopRecord() { m_bRecording = false; }
bool CVideoPlayer::isRecording() { return m_bRecording; }
bool CVideoPlayer::onRecord() { return false; }
int CVideoPlayer::getVideoClock() { return 1000; }
int CVideoPlayer::getAudioClock() { return 1000; }
void CVideoPlayer::setWindowSize(int64_t size)
{
    // Size first, flag second: a thread that sees the flag set also sees this size or a newer one.
    m_nWindowSize = size;
    m_bSizeChanged = true;
}
void CVideoPlayer::expose() {}
void CVideoPlayer::setShown(bool shown) { m_bShown = shown; }
int64_t CVideoPlayer::getPlayTime() { return 0; }
int CVideoPlayer::getDuration() { return 0; }
int CVideoPlayer::getVideoCodec() { return m_nVideoCodec; }
int CVideoPlayer::getAudioCodec() { return m_nAudioCodec; }
// The codec decides: a stored rate is reported as 0 while the codec is AUDIO_CODEC_NONE.
int CVideoPlayer::getSampleRate() { return m_nAudioCodec != AUDIO_CODEC_NONE ? m_nSampleRate.load() : 0; }
int CVideoPlayer::getChannels() { return m_nAudioCodec != AUDIO_CODEC_NONE ? m_nChannels.load() : 0; }
QString CVideoPlayer::lastStatusText() { return QString(); }
QString CVideoPlayer::certificateNotice(QString* detail)
{
    // Clearing detail keeps a string the caller reuses from showing an earlier stream's text.
    if (detail)
        detail->clear();
    return QString();
}
int CVideoPlayer::lastStatusCode() { return 0; }
void CVideoPlayer::setAuthInfo(const QString& user, const QString& pass)
{
    m_sUser = user;
    m_sPass = pass;
}
void CVideoPlayer::setRenderMode(int mode) { m_nRenderMode = mode; }
void CVideoPlayer::setHWDecoding(int type) { m_nHWDecoding = type; }
void CVideoPlayer::setRtpMulticast(bool) {}
void CVideoPlayer::setRtpOverUdp(bool) {}
void CVideoPlayer::setRxMetadata(bool) {}
bool CVideoPlayer::isRecordReady() { return true; }
void CVideoPlayer::setRtspOverHttp(int, int) {}
void CVideoPlayer::setRtspOverWs(int, int) {}
int CVideoPlayer::getBCFlag() { return 0; }
void CVideoPlayer::setBCFlag(int) {}
int CVideoPlayer::getBCDataFlag() { return 0; }
void CVideoPlayer::switchBCDataFlag() {}
void CVideoPlayer::setAudioDevice(int) {}
int CVideoPlayer::getReplayFlag() { return 0; }
void CVideoPlayer::setReplayFlag(int) {}
void CVideoPlayer::setScale(double) {}
void CVideoPlayer::setRateControlFlag(int) {}
void CVideoPlayer::setImmediateFlag(int) {}
void CVideoPlayer::setFramesFlag(int, int) {}
void CVideoPlayer::setReplayRange(int64_t, int64_t) {}

static VideoPlayerFactory& playerFactory()
{
    // Built on first use, so a static initializer in another source file can install a factory
    // whatever the initialization order.
    static VideoPlayerFactory f;
    return f;
}

void setVideoPlayerFactory(VideoPlayerFactory factory)
{
    playerFactory() = std::move(factory);
}

VideoPlayerFactory videoPlayerFactory()
{
    // Returns a copy, which a caller can keep and install again later.
    return playerFactory();
}

CVideoPlayer* createVideoPlayer(QObject* parent)
{
    const VideoPlayerFactory& f = playerFactory();
    // Calling an empty std::function would throw, so without a factory the caller gets null and
    // must check for it.
    return f ? f(parent) : nullptr;
}
