/*
 * Plays one camera stream or recording, fed by the RTSP session's callbacks or by a P2P bridge,
 * and records it on request. Received units enter playVideo() and playAudio(), which time them,
 * offer them to the recorder and decode them; decoded pictures and sound go on to a video and an
 * audio pipeline. m_videoMutex guards the video decoder and its pipeline, m_audioMutex the sound
 * side, m_clockMutex the clock anchors, m_statusMutex what the session last reported. open() comes
 * before play(), and close() ends the session threads before it frees the decoders.
 */
#include "RtspPlayer.h"

#include <string.h>
#include <strings.h>
#include <sys/time.h>

#include <QByteArray>
#include <QMetaMethod>

#include <cstdlib>

#include "audio_decoder.h"
#include "audio_pipeline.h"
#include "byte_order.h"
#include "plat_memory.h"
#include "plat_secret.h"
#include "QtUrl.h"
#include "audio_capture.h"
#include "h264_rtp_rx.h"
#include "h265_rtp_rx.h"
#include "media_util.h"
#include "mjpeg_rtp_rx.h"
#include "mpeg4_rtp_rx.h"
#include "rtsp_auth.h"
#include "qimage_video_render.h"
#include "rtsp_client.h"
#include "rtsp_sdp.h"
#include "rtsp_transport.h"
#include "sys_log.h"
#include "sys_os.h"
#include "text_util.h"
#include "tls_pin.h"
#include "url_util.h"
#include "video_decoder.h"
#include "video_render.h"
#include "video_render_factory.h"

// Moves a stream's clock anchor to an RTP timestamp; the first one anchors at now.
static void advanceClock(MEDIA_CLOCK_ANCHOR* anchor, uint32_t rtpTimestamp, int clockRate)
{
    struct timeval now;
    sys_gettimeofday(&now);
    media_clock_update(anchor, rtpTimestamp, clockRate, &now);
}

// The feed link is built with a raw pointer to this player but held by shared_ptr, so it can
// outlive the player; the destructor has to detach it.
CRtspPlayer::CRtspPlayer(QObject* parent) : CVideoPlayer(parent), m_p2pLink(std::make_shared<CP2PFeedLink>(this))
{
    // Both are plain C structures, so they are zeroed before anything reads them. m_p2pRx gets its
    // real set-up only when inputP2PRtp() has a packet to unpack.
    memset(&m_rtsp, 0, sizeof(m_rtsp));
    memset(&m_p2pRx, 0, sizeof(m_p2pRx));
    rtsp_client_init(&m_rtsp);
    audio_capture_install_backchannel();
}

CRtspPlayer::~CRtspPlayer()
{
    // Before anything goes: a bridge may be inside inputP2PRtp on its own thread.
    m_p2pLink->detach();
    // The session threads and decoders end here, before the session structure they use is freed.
    // In a destructor this call runs the version of this class, not one of a subclass.
    close();
    rtsp_client_free(&m_rtsp);
}

// Back to the state before the first P2P unit: a start tick of 0 means the play time has not
// begun, and the cleared decoder flag lets the next unit open a decoder. The depacketizer is not
// touched; closeP2PRtp() ends that.
void CRtspPlayer::clearP2P()
{
    m_bP2PMode = false;
    m_bRecordDeferred = false;
    m_nP2PStartTick = 0;
    m_bP2PDecoderOpened = false;
    m_bSoftPause = false;
    m_p2pConfig = P2PStreamConfig();
}

// Prepares the player and leaves the connecting to play(). A P2P address returns early, since its
// units are pushed in through onP2PVideoFrame() or inputP2PRtp() and need no session callbacks.
// False means a scheme without a known default port, or no host.
bool CRtspPlayer::open(const QString& url, uintptr_t window)
{
    close();

    // Found here, on the GUI thread; the render thread only keeps what it was told.
    m_renderTarget = videoRenderTarget(window);

    if (QtUrl::isP2PStream(url)) {
        log_print_lv(LOG_LV_INFO, "[CRtspPlayer] P2P MODE ACTIVATED for url=%s\n",
                     QtUrl::redact(url).toUtf8().constData());
        clearP2P();
        // Set after clearP2P(), which puts this flag back to false.
        m_bP2PMode = true;
        CVideoPlayer::open(url, window);
        m_bPlaying = true;
        return true;
    }

    m_bP2PMode = false;
    CVideoPlayer::open(url, window);
    // Tiles playing this address show its pictures in step; the key keeps no password.
    m_sStepKey = QtUrl::redact(url).toStdString();

    QByteArray u8 = url.toUtf8();
    char scheme[RTSP_PLAYER_URL_SCHEME_LEN];
    char user[RTSP_PLAYER_URL_FIELD_LEN];
    char pass[RTSP_PLAYER_URL_FIELD_LEN];
    char host[RTSP_PLAYER_URL_FIELD_LEN];
    char path[RTSP_PLAYER_URL_PATH_LEN];
    int port = -1;
    url_split(u8.constData(), scheme, sizeof(scheme), user, sizeof(user), pass, sizeof(pass), host,
              sizeof(host), &port, path, sizeof(path));

    const int defPort = url_default_port(scheme);
    bool ok = defPort > 0 && host[0] != '\0';
    if (ok) {
        if (port <= 0)
            port = defPort;
        m_rtsp.port = (uint32_t)port;
        // A login in the address replaces the stored one; an address without one leaves m_sUser
        // and m_sPass as they are.
        if (user[0])
            m_sUser = QString::fromUtf8(user);
        if (pass[0])
            m_sPass = QString::fromUtf8(pass);
    } else {
        log_print_lv(LOG_LV_ERROR, "[CRtspPlayer] open(): unusable url %s\n",
                     QtUrl::redact(url).toUtf8().constData());
    }
    // Comes before the return for an unusable address, so the stack copy of the password is
    // overwritten on both paths.
    plat_secret_wipe(pass, sizeof(pass));
    if (!ok)
        return false;

    // The session keeps this raw pointer and uses it from its own threads, which is why close()
    // must stop them before the player goes.
    rtsp_set_notify_cb(&m_rtsp, notifyCallback, this);
    rtsp_set_video_cb(&m_rtsp, videoCallback);
    rtsp_set_audio_cb(&m_rtsp, audioCallback);
    rtsp_set_rtcp_cb(&m_rtsp, rtcpCallback);
    rtsp_set_metadata_cb(&m_rtsp, metadataCallback);
    return true;
}

bool CRtspPlayer::play()
{
    if (QtUrl::isP2PStream(m_sUrl)) {
        log_print_lv(LOG_LV_INFO, "[CRtspPlayer] play(): P2P mode, no RTSP start\n");
        m_bPlaying = true;
        return true;
    }
    // A paused session goes on where it stood: starting it again would send a PLAY from 0,
    // which restarts a recording and stalls a live mount.
    if (m_bPaused)
        return resume() || m_bPlaying;
    QByteArray url = m_sUrl.toUtf8();
    QByteArray user = m_sUser.toUtf8();
    QByteArray pass = m_sPass.toUtf8();
    rtsp_set_plain_basic(&m_rtsp, m_bPlainBasic ? 1 : 0);
    int ok = rtsp_start_url(&m_rtsp, url.constData(), user.constData(), pass.constData());
    plat_secret_wipe(pass.data(), (size_t)pass.size());
    if (ok)
        m_bPlaying = true;
    // A failed start leaves m_bPlaying untouched, so a player that was already playing still
    // answers true.
    return m_bPlaying;
}

// A P2P feed has no session to stop, so only the flag falls. The decoder and pipeline stay open
// until close().
void CRtspPlayer::stop()
{
    if (m_bPlaying && !m_bP2PMode)
        rtsp_stop(&m_rtsp);
    m_bPlaying = false;
}

// Works as a toggle in both modes. The result is the state after the call, not success: true when
// the player is now paused, false when it plays or was never started.
bool CRtspPlayer::pause()
{
    if (m_bP2PMode) {
        bool paused = !m_bSoftPause.load();
        // The P2P peer is not told anything; only the pipeline is held. The flag keeps the choice
        // for a pipeline that does not exist yet, which gets it in openVideo().
        m_bSoftPause = paused;
        {
            std::lock_guard<std::recursive_mutex> lk(m_videoMutex);
            if (m_pPipeline)
                m_pPipeline->setSoftPause(paused);
        }
        if (!paused) {
            m_bPlaying = true;
            m_bPaused = false;
            log_print_lv(LOG_LV_INFO, "[P2P] Resume → reset p2p timer\n");
            // getPlayTime() counts a P2P stream from this tick, so its play time starts again at 0
            // after a pause.
            m_nP2PStartTick = sys_os_get_ms();
        } else {
            m_bPlaying = false;
            m_bPaused = true;
        }
        log_print_lv(LOG_LV_INFO, "[P2P] Soft pause toggled paused=%d\n", m_bPaused ? 1 : 0);
        return m_bPaused;
    }

    if (m_bPlaying) {
        if (rtsp_pause(&m_rtsp)) {
            m_bPlaying = false;
            m_bPaused = true;
            return true;
        }
        return m_bPaused;
    }
    if (!m_bPaused)
        return false;
    resume();
    return m_bPaused;
}

// The flags change only when rtsp_resume() succeeds. After a failure the player still counts as
// paused, and play() or pause() can try again.
bool CRtspPlayer::resume()
{
    // On from where it paused, without a Range: a PLAY from 0 would start a recording over.
    if (!rtsp_resume(&m_rtsp, (uint32_t)getPlayTime()))
        return false;
    m_bPlaying = true;
    m_bPaused = false;
    return true;
}

// Takes the player back to where open() can start, which is why open() calls it first. The session
// goes before the decoders its callbacks feed, and the counters are cleared once those callbacks
// can no longer raise them.
void CRtspPlayer::close()
{
    // Ends the session threads first: after this no callback reaches the player.
    rtsp_stop(&m_rtsp);
    rtsp_close(&m_rtsp);
    m_bPlaying = false;
    m_bPaused = false;
    clearP2P();
    closeP2PRtp();
    closeVideo();
    closeAudio();
    m_nFramesReceived = 0;
    m_nFramesDecoded = 0;
    m_nAudioRate = 0;
    m_bHaveVideoTs = false;
    {
        std::lock_guard<std::mutex> lk(m_clockMutex);
        // With the anchors and flags cleared, the next stream is timed by arrival until its own
        // sender reports come. The stored reports need no clearing, as the flags say whether they
        // count.
        m_videoAnchor = MEDIA_CLOCK_ANCHOR{0, 0, 0};
        m_audioAnchor = MEDIA_CLOCK_ANCHOR{0, 0, 0};
        m_bVideoSenderClock = false;
        m_bVideoReported = false;
        m_bAudioReported = false;
    }
    CVideoPlayer::close();
}

// Plays from a percentage of the recording; a stream without a range has duration 0 and is
// refused.
bool CRtspPlayer::seek(int percent)
{
    int duration = getDuration();
    if (percent > 100 || percent < 0 || duration < 1)
        return false;
    // Dividing first keeps the product no larger than the duration, where duration * percent could
    // overflow an int. 7200000 at 50 percent gives 72000 * 50 = 3600000; rounding loses less than
    // 100 units.
    rtsp_play_at(&m_rtsp, (uint32_t)((duration / 100) * percent));
    return true;
}

/* ---- decoding ---- */

void CRtspPlayer::setRenderFactory(VideoRenderFactory factory)
{
    // openVideo() reads the factory once for the pipeline it builds, so a change takes effect with
    // the next one.
    std::lock_guard<std::recursive_mutex> lk(m_videoMutex);
    m_fnRenderFactory = std::move(factory);
}

// Builds the decoder and its pipeline on the side and stores them in the members only when both
// work, so a failure leaves nothing half open. If video is already open, the call only notes the
// codec and returns true.
bool CRtspPlayer::openVideo(int codec, uint8_t* extradata, int length)
{
    std::lock_guard<std::recursive_mutex> lk(m_videoMutex);
    m_nVideoCodec = codec;
    if (m_bVideoInited)
        return true;

    CVideoDecoder* dec = new CVideoDecoder();
    dec->setBandCallback(bandCallback, this);
    if (!dec->initApp(codec, extradata, length, m_nHWDecoding)) {
        log_print_lv(LOG_LV_ERROR, "[CRtspPlayer] openVideo(): codec %d not opened\n", codec);
        delete dec;
        return false;
    }

    std::unique_ptr<CFramePipeline> pipe(new CFramePipeline());
    pipe->setWindow(m_hWnd);
    VideoRenderFactory factory = m_fnRenderFactory;
    if (!factory) {
        // Captured by value, so the factory does not read the player's members when the pipeline
        // calls it later.
        VideoRenderTarget target = m_renderTarget;
        factory = [target](uintptr_t window, int w, int h) -> CVideoRender* {
            if (window == 0 || !target.own) {
                // Nothing of ours to draw into: count the pictures so the stream still runs.
                if (window != 0)
                    log_print_lv(LOG_LV_ERROR, "[CRtspPlayer] window 0x%lx is none of ours, not drawn into\n",
                                 (unsigned long)window);
                CNullVideoRender* r = new CNullVideoRender();
                r->init(window, w, h, 2);
                return r;
            }
            return createVideoRender(window, w, h, target);
        };
    }
    pipe->setRenderFactory(factory);
    pipe->setSnapshotSink([this](AVFrame* frame) {
        // The receiver owns the frame; nobody listening means nobody frees it.
        if (isSignalConnected(QMetaMethod::fromSignal(&CVideoPlayer::snapshoted)))
            emit snapshoted(frame);
        else
            av_frame_free(&frame);
    });
    // closeVideo() holds m_videoMutex while the render thread is joined, so what the pipeline
    // calls back must not wait for that mutex. This reads an atomic instead.
    pipe->setFrameRateSource([this]() { return m_nFrameRate.load(); });
    if (m_fnPresentHook)
        pipe->setPresentHook(m_fnPresentHook);
    pipe->setRenderMode(m_nRenderMode.load());
    // A recording plays at its own pace; a camera's stream shows its newest picture.
    pipe->setLive(m_bP2PMode.load() || !rtsp_get_replay(&m_rtsp));
    // -1 means that no size has been given, so the pipeline is left with its own.
    const int64_t windowSize = m_nWindowSize.load();
    if (windowSize != -1)
        pipe->setWindowSize(windowSize);
    pipe->setSoftPause(m_bSoftPause.load());
    pipe->setShown(m_bShown.load());
    // exchange() takes the waiting request and clears it in one step, so a snapshot asked for
    // before the pipeline existed is passed on once. The false says that video is not open yet.
    if (m_bSnapshotPending.exchange(false))
        pipe->snapshot(m_nSnapshotFormat.load(), false);
    // A sender report may have arrived before this pipeline: onRtcpSR() then set the flag but had
    // nothing to join, so the joining is made up for here.
    if (m_bVideoSenderClock.load() && !m_bP2PMode.load())
        pipe->joinStep(m_sStepKey);
    if (!pipe->start()) {
        // The pipeline goes with its unique_ptr; the decoder is a raw pointer and has to be ended
        // and deleted by hand.
        dec->uninit();
        delete dec;
        return false;
    }
    dec->setCallback(decodedCallback, this);
    m_pVideoDecoder = dec;
    // A new decoder has seen no key frame and the lag measure no picture, so both start over.
    m_bDecodeStarted = false;
    m_lag = VIDEO_LAG();
    // Replays are sent as fast as asked for and P2P units carry no times: only a live camera.
    m_bLagCheck = !m_bP2PMode.load() && !rtsp_get_replay(&m_rtsp);
    m_pPipeline = std::move(pipe);
    m_bVideoInited = true;
    return true;
}

// Trims run one at a time off the caller's thread (on a loaded machine one took up to 27 ms);
// requests while one runs make one more run. Counts the runs still due, at most 2.
static std::atomic<int> g_trimsDue{0};

// fetch_sub() returns the count before it takes off the finished run. With 2 due, the first pass
// reads 2 and goes round again, the second reads 1 and ends the thread.
static void* trimThread(void*)
{
    do
        plat_memory_trim();
    while (g_trimsDue.fetch_sub(1) > 1);
    return nullptr;
}

// A stream's pictures were freed: what they leave in the middle of the allocator's arenas
// goes back to the system soon after.
static void trimSoon()
{
    // Raises the count by one, up to 2; a failed exchange reloads due, so the limit is tested
    // again. due ends as the old value: 0 means no thread runs and this caller starts one, 1 makes
    // the running thread go round once more, and 2 adds nothing, since a further run is already to
    // come.
    int due = g_trimsDue.load();
    while (due < 2 && !g_trimsDue.compare_exchange_weak(due, due + 1)) {
    }
    if (due == 0 && sys_os_create_thread(trimThread, nullptr) == 0)
        g_trimsDue.store(0);   // no thread: the next stream's end tries again
}

void CRtspPlayer::closeVideo()
{
    std::lock_guard<std::recursive_mutex> lk(m_videoMutex);
    m_bVideoInited = false;
    // The render thread is joined before the decoder and the queue go.
    if (m_pPipeline)
        m_pPipeline->stop();
    // open() passes through here too by way of close(), so a trim is asked for only when a decoder
    // was really freed.
    const bool had = m_pVideoDecoder != nullptr;
    if (m_pVideoDecoder) {
        m_pVideoDecoder->uninit();
        delete m_pVideoDecoder;
        m_pVideoDecoder = nullptr;
    }
    m_pPipeline.reset();
    if (had)
        trimSoon();
    // Without a decoder the player knows no picture size or rate.
    m_nFrameRate = 0;
    m_nVideoWidth = 0;
    m_nVideoHeight = 0;
}

bool CRtspPlayer::openAudio(int codec, int sampleRate, int channels, int bits)
{
    std::lock_guard<std::mutex> lk(m_audioMutex);
    m_nAudioCodec = codec;
    m_nSampleRate = sampleRate;
    m_nChannels = channels;
    m_nBitsPerSample = bits;
    // This is the clock of the RTP timestamps, read by getAudioClock(). It is kept apart from the
    // decoder's output rate, at which the sound device and the pipeline are started below.
    m_nAudioRate = sampleRate;
    if (m_bAudioInited)
        return true;

    CAudioDecoder* dec = new CAudioDecoder();
    // The AAC configuration from the session has to be in place before initApp() opens the
    // decoder.
    if (codec == AUDIO_CODEC_AAC && m_rtsp.media_info.audio_spec)
        dec->setExtradata(m_rtsp.media_info.audio_spec, (int)m_rtsp.media_info.audio_spec_len);
    if (!dec->initApp(codec, sampleRate, channels, bits)) {
        log_print_lv(LOG_LV_ERROR, "[CRtspPlayer] openAudio(): codec %d not opened\n", codec);
        delete dec;
        return false;
    }
    std::unique_ptr<CAudioPipeline> pipe(new CAudioPipeline());
    CWAudioPlay* out = new CWAudioPlay();
    // Without a device the stream still plays: its audio then only keeps the clock.
    if (out->startPlay(dec->getSampleRate(), dec->getChannels()))
        out->setVolume(m_nVolume.load());
    else
        log_print_lv(LOG_LV_WARN, "[CRtspPlayer] openAudio(): no sound output, audio is not heard\n");
    pipe->setOutput(out);
    pipe->setClockSink([this](int64_t clock, uint32_t tickMs) { onAudioClock(clock, tickMs); });
    if (m_fnAudioHook)
        pipe->setFrameHook(m_fnAudioHook);
    if (!pipe->start(dec->getSampleRate(), dec->getChannels())) {
        dec->uninit();
        delete dec;
        return false;
    }
    // The decoder now holds a raw pointer to the pipeline, so closeAudio() deletes the decoder
    // before it releases the pipeline.
    dec->setCallback(CAudioPipeline::frameCallback, pipe.get());
    m_pAudioDecoder = dec;
    m_pAudioPipeline = std::move(pipe);
    m_bAudioInited = true;
    return true;
}

void CRtspPlayer::closeAudio()
{
    std::lock_guard<std::mutex> lk(m_audioMutex);
    m_bAudioInited = false;
    // The audio thread is joined before the decoder that fills its queue goes.
    if (m_pAudioPipeline)
        m_pAudioPipeline->stop();
    if (m_pAudioDecoder) {
        m_pAudioDecoder->uninit();
        delete m_pAudioDecoder;
        m_pAudioDecoder = nullptr;
    }
    m_pAudioPipeline.reset();
}

// The audio thread; the video side may be busy decoding, and a skipped update costs nothing as
// the render thread extrapolates from the last pair.
void CRtspPlayer::onAudioClock(int64_t clock, uint32_t tickMs)
{
    std::unique_lock<std::recursive_mutex> lk(m_videoMutex, std::try_to_lock);
    if (lk.owns_lock() && m_pPipeline)
        m_pPipeline->setAudioClock(clock, tickMs);
}

void CRtspPlayer::setVolume(int volume)
{
    // The clamped value is kept even without a device, so openAudio() can apply it to an output it
    // opens later.
    m_nVolume = volume < 0 ? 0 : (volume > AUDIO_VOLUME_MAX ? AUDIO_VOLUME_MAX : volume);
    std::lock_guard<std::mutex> lk(m_audioMutex);
    if (m_pAudioPipeline && m_pAudioPipeline->output())
        m_pAudioPipeline->output()->setVolume(m_nVolume.load());
}

// Asks the output itself, so the answer is 0 when there is none, whatever setVolume() has kept.
int CRtspPlayer::getVolume()
{
    std::lock_guard<std::mutex> lk(m_audioMutex);
    if (m_pAudioPipeline && m_pAudioPipeline->output())
        return m_pAudioPipeline->output()->getVolume();
    return 0;
}

bool CRtspPlayer::hasAudioOutput()
{
    std::lock_guard<std::mutex> lk(m_audioMutex);
    // openAudio() keeps its output object even when no device could be opened, so finding one is
    // not enough; isPlaying() tells the two cases apart.
    return m_pAudioPipeline && m_pAudioPipeline->output() && m_pAudioPipeline->output()->isPlaying();
}

int64_t CRtspPlayer::audioCutSamples()
{
    std::lock_guard<std::mutex> lk(m_audioMutex);
    return m_pAudioPipeline ? m_pAudioPipeline->cutSamples() : 0;
}

// The one way in for video, from the RTSP session, P2P units and P2P packets alike. A unit is
// counted, timed and recorded first; only then is m_videoMutex taken to decide whether to decode
// it. The mutex is recursive because inputP2PRtp() already holds it when it gets here.
void CRtspPlayer::playVideo(uint8_t* data, int length, uint32_t rtpTimestamp, uint16_t sequence)
{
    (void)sequence;
    if (data == NULL || length < 1)
        return;
    // Parameter sets from the SDP come with timestamp 0 and are no picture; a P2P feed has no
    // timestamps at all, so there each unit counts.
    const bool picture = rtpTimestamp != 0 || m_bP2PMode;
    // Units with the same timestamp belong to one picture, so only a change counts: 9000, 9000,
    // 12000 adds two. m_bHaveVideoTs makes the first one count whatever the last stream left in
    // m_nLastVideoTs.
    if (rtpTimestamp == 0) {
        if (m_bP2PMode)
            m_nFramesReceived++;
    } else if (!m_bHaveVideoTs || rtpTimestamp != m_nLastVideoTs) {
        m_bHaveVideoTs = true;
        m_nLastVideoTs = rtpTimestamp;
        m_nFramesReceived++;
    }

    int32_t pts = 0;
    {
        // Released before m_videoMutex is taken below. A P2P packet arrives with m_videoMutex
        // already held, so the order is video, then clock; taking them the other way round could
        // deadlock.
        std::lock_guard<std::mutex> lk(m_clockMutex);
        if (rtpTimestamp != 0)
            advanceClock(&m_videoAnchor, rtpTimestamp, getVideoClock());
        // Microseconds cut to 32 bits wrap after about 71.6 minutes (2^32 us), so two times
        // compare by their difference, not by size. A unit with timestamp 0 leaves the anchor
        // alone and gets the time of the one before it.
        pts = (int32_t)media_clock_us(&m_videoAnchor);
    }

    if (m_fnArrivalHook && picture)
        m_fnArrivalHook(pts, data, length);
    // Done ahead of the decoder checks, so a recording also gets the units that are skipped below
    // or that have no decoder.
    if (m_bRecActive)
        m_recorder.pushVideo(data, length, rtpTimestamp);

    std::lock_guard<std::recursive_mutex> lk(m_videoMutex);
    if (!m_bVideoInited || m_pVideoDecoder == nullptr) {
        log_print_lv(LOG_LV_WARN,
                     "[CVideoPlayer] playVideo called but m_bVideoInited=0, skipping decode.\n");
        return;
    }
    if (m_bLagCheck && picture && rtpTimestamp != 0) {
        // A live picture that reaches us well behind the sender's pace (a long stall's backlog
        // holding a key frame, a decoder that cannot keep up) is not worth decoding: skipping to
        // the next key frame reads the backlog at the network's speed and the tile is live
        // again. A short hiccup's backlog is decoded: the next key frame may be seconds away.
        const int64_t lag = video_lag_update(&m_lag, rtpTimestamp, getVideoClock(), m_fnLagNow());
        video_lag_bytes(&m_lag, length);
        // A key frame is where a skip would start again anyway.
        const bool key = avc_unit_is_key(data, length, m_nVideoCodec.load());
        // A key frame is reported to the measure and never skipped. For other pictures a skip
        // needs three things: decoding has started, the measure asks for it, and backlogBehind()
        // finds enough data waiting to jump over.
        if (key)
            video_lag_key(&m_lag);
        else if (m_bDecodeStarted && video_lag_skip(&m_lag, lag) && backlogBehind()) {
            // Clearing this flag is the whole skip: the test below then drops predicted pictures
            // until one comes that decoding can start from.
            m_bDecodeStarted = false;
            m_nLagSkips++;
            log_print_lv(LOG_LV_INFO, "%s, %d ms behind the sender, waiting for a key frame\r\n", "playVideo",
                         (int)(lag / 1000));
        }
    }
    if (!m_bDecodeStarted) {
        // Joining a stream between key frames: the pictures before the next one would be
        // decoded only to be thrown away, and a starting wall has 16 tiles doing it at once.
        int kind = avc_unit_start_kind(data, length, m_nVideoCodec.load());
        if (kind == AVC_UNIT_PREDICTED)
            return;
        // Parameter sets get past the test above without ending the wait, so the decoder has them
        // when the key frame comes.
        m_bDecodeStarted = kind == AVC_UNIT_START;
    }
    if (m_fnUnitHook && picture)
        m_fnUnitHook(pts, data, length);
    m_pVideoDecoder->decode(data, length, pts);
}

// Being late does not prove that there is anything to catch up on. The data still waiting in the
// receiver is turned into a playing time and compared with VIDEO_LAG_BACKLOG_US; m_fnLagBacklog
// answers instead when it is set.
bool CRtspPlayer::backlogBehind()
{
    if (m_fnLagBacklog)
        return m_fnLagBacklog();
    return video_lag_backlog_us(&m_lag, rtsp_rx_waiting(&m_rtsp)) >= VIDEO_LAG_BACKLOG_US;
}

// Takes the steps of playVideo() without the lag check and the wait for a key frame. The decoder
// has its own mutex, so sound does not wait while a picture is being decoded.
void CRtspPlayer::playAudio(uint8_t* data, int length, uint32_t rtpTimestamp)
{
    if (data == NULL || length < 1)
        return;
    if (m_bRecActive)
        m_recorder.pushAudio(data, length, rtpTimestamp);
    int32_t pts = 0;
    {
        std::lock_guard<std::mutex> lk(m_clockMutex);
        if (rtpTimestamp != 0)
            advanceClock(&m_audioAnchor, rtpTimestamp, getAudioClock());
        pts = (int32_t)media_clock_us(&m_audioAnchor);
    }
    std::lock_guard<std::mutex> lk(m_audioMutex);
    if (!m_bAudioInited || m_pAudioDecoder == nullptr)
        return;
    m_pAudioDecoder->decode(data, length, pts);
}

void CRtspPlayer::decodedCallback(AVFrame* frame, void* user)
{
    ((CRtspPlayer*)user)->onDecoded(frame);
}

// Inside decode() too, while the decoder writes a picture.
void CRtspPlayer::bandCallback(const AVFrame* pic, int width, int height, int y, int h, void* user)
{
    CRtspPlayer* self = (CRtspPlayer*)user;
    if (self->m_pPipeline)
        self->m_pPipeline->onVideoBand(pic, width, height, y, h);
}

// Runs inside decode(), so m_videoMutex is held and the pipeline exists.
void CRtspPlayer::onDecoded(AVFrame* frame)
{
    // Size and rate are read again for each picture, so a change in mid-stream is picked up. They
    // are stored before the frame is passed on, as the pipeline takes its frame rate from
    // m_nFrameRate.
    m_nFramesDecoded++;
    if (m_pVideoDecoder) {
        m_nFrameRate = m_pVideoDecoder->getFrameRate();
        m_nVideoWidth = m_pVideoDecoder->getWidth();
        m_nVideoHeight = m_pVideoDecoder->getHeight();
    }
    if (m_pPipeline)
        m_pPipeline->onVideoFrame(frame);
}

int CRtspPlayer::queuedFrames()
{
    std::lock_guard<std::recursive_mutex> lk(m_videoMutex);
    return m_pPipeline ? m_pPipeline->queued() : 0;
}

// The figure belongs to the present pipeline and reads 0 once closeVideo() has dropped it. The two
// conversion counts below behave the same.
uint32_t CRtspPlayer::framesDropped()
{
    std::lock_guard<std::recursive_mutex> lk(m_videoMutex);
    return m_pPipeline ? m_pPipeline->dropped() : 0;
}

uint32_t CRtspPlayer::scalerConversions()
{
    std::lock_guard<std::recursive_mutex> lk(m_videoMutex);
    return m_pPipeline ? m_pPipeline->scalerConversions() : 0;
}

uint32_t CRtspPlayer::bandConversions()
{
    std::lock_guard<std::recursive_mutex> lk(m_videoMutex);
    return m_pPipeline ? m_pPipeline->bandConversions() : 0;
}

// With a pipeline the result is its own answer. Without one, true only means that the request is
// kept for openVideo(); a second request before then replaces the format of the first.
bool CRtspPlayer::snapshot(int format)
{
    std::lock_guard<std::recursive_mutex> lk(m_videoMutex);
    m_nSnapshotFormat = format;
    if (m_pPipeline)
        return m_pPipeline->snapshot(format, m_bVideoInited.load());
    log_print_lv(LOG_LV_INFO, "[SNAPSHOT] Decoder not ready → snapshot pending\n");
    m_bSnapshotPending = true;
    return true;
}

// The base class is told first, then a running pipeline. With no pipeline yet, openVideo() passes
// on m_nWindowSize when it builds one; setShown() and setRenderMode() follow the same pattern.
void CRtspPlayer::setWindowSize(int64_t size)
{
    CVideoPlayer::setWindowSize(size);
    std::lock_guard<std::recursive_mutex> lk(m_videoMutex);
    if (m_pPipeline)
        m_pPipeline->setWindowSize(size);
}

void CRtspPlayer::expose()
{
    std::lock_guard<std::recursive_mutex> lk(m_videoMutex);
    if (m_pPipeline)
        m_pPipeline->expose();
}

void CRtspPlayer::setShown(bool shown)
{
    CVideoPlayer::setShown(shown);
    std::lock_guard<std::recursive_mutex> lk(m_videoMutex);
    if (m_pPipeline)
        m_pPipeline->setShown(shown);
}

void CRtspPlayer::setRenderMode(int mode)
{
    CVideoPlayer::setRenderMode(mode);
    std::lock_guard<std::recursive_mutex> lk(m_videoMutex);
    if (m_pPipeline)
        m_pPipeline->setRenderMode(mode);
}

/* ---- session callbacks ---- */

void CRtspPlayer::notifyCallback(int event, void* user)
{
    ((CRtspPlayer*)user)->rtspNotify(event);
}

// Runs on the session thread. Copies what the GUI may ask for later, opens the decoders after a
// successful connect and emits the event last, so a slot that handles it finds the copies and
// decoders in place.
void CRtspPlayer::rtspNotify(int event)
{
    if (event == RTSP_EVE_STATUSERR || event == RTSP_EVE_AUTHFAILED) {
        // The session thread wrote both before notifying and is the only writer; a refused
        // login leaves them empty, a missing one says so.
        std::lock_guard<std::mutex> lk(m_statusMutex);
        m_nStatusCode = (int)m_rtsp.status_code;
        // strnlen() keeps the read inside the array should the text fill it without a terminating
        // zero.
        m_sStatusText = QString::fromUtf8(m_rtsp.status_text,
                                          (int)strnlen(m_rtsp.status_text, sizeof(m_rtsp.status_text)));
    }
    if (event == RTSP_EVE_CONNFAIL || event == RTSP_EVE_CONNSUCC) {
        // Written by the session thread during the connect, before this notify.
        std::lock_guard<std::mutex> lk(m_statusMutex);
        m_tlsTrust = m_rtsp.tls_trust;
        m_sTlsPeer = QString("%1:%2").arg(QString::fromUtf8(m_rtsp.host, (int)strnlen(m_rtsp.host, sizeof(m_rtsp.host))))
                         .arg(m_rtsp.port);
    }
    if (event == RTSP_EVE_CONNSUCC) {
        // A track with codec NONE gets no decoder. Video is opened without extradata, since the
        // parameter sets from the SDP reach the decoder as ordinary units through playVideo().
        const rtsp_media_info& mi = m_rtsp.media_info;
        if (mi.v_codec != VIDEO_CODEC_NONE)
            openVideo((int)mi.v_codec, NULL, 0);
        if (mi.a_codec != AUDIO_CODEC_NONE)
            openAudio((int)mi.a_codec, (int)mi.sample_rate, (int)mi.channels, (int)mi.bit_per_sample);
    }
    emit notify(event);
}

// Builds the notice from the trust record that rtspNotify() copied. An empty result means there is
// nothing to tell, and detail, which may be null, is then emptied as well.
QString CRtspPlayer::certificateNotice(QString* detail)
{
    std::lock_guard<std::mutex> lk(m_statusMutex);
    char fp[TLS_FP_TEXT_LEN];
    char pinned[TLS_FP_TEXT_LEN];
    tls_fp_to_text(m_tlsTrust.fp, fp, sizeof(fp));
    tls_fp_to_text(m_tlsTrust.pinned, pinned, sizeof(pinned));
    QString notice;
    QString why;
    switch (m_tlsTrust.state) {
    case TLS_TRUST_UNVERIFIED:
        notice = tr("Certificate not verified");
        // One arg() call with two texts fills both places in a single pass, so a percent sign
        // inside the first text is not taken for a place to fill.
        why = tr("Certificate of %1 not verified; trusted on first use, SHA-256 %2").arg(m_sTlsPeer, fp);
        break;
    case TLS_TRUST_CHANGED:
        notice = tr("Certificate changed: refused");
        why = tr("The certificate changed on %1: pinned SHA-256 %2, now SHA-256 %3.").arg(m_sTlsPeer, pinned, fp);
        break;
    case TLS_TRUST_DOWNGRADE:
        notice = tr("Certificate no longer verified: refused");
        why = tr("A certificate that does not verify replaced the verified one of %1: pinned SHA-256 %2, "
                 "now SHA-256 %3.").arg(m_sTlsPeer, pinned, fp);
        break;
    default:
        break;
    }
    if (detail)
        *detail = why;
    return notice;
}

QString CRtspPlayer::lastStatusText()
{
    std::lock_guard<std::mutex> lk(m_statusMutex);
    return m_sStatusText;
}

int CRtspPlayer::lastStatusCode()
{
    std::lock_guard<std::mutex> lk(m_statusMutex);
    return m_nStatusCode;
}

void CRtspPlayer::videoCallback(uint8_t* data, int len, uint32_t ts, uint16_t seq, void* user)
{
    ((CRtspPlayer*)user)->playVideo(data, len, ts, seq);
}

void CRtspPlayer::audioCallback(uint8_t* data, int len, uint32_t ts, uint16_t seq, void* user)
{
    (void)seq;
    ((CRtspPlayer*)user)->playAudio(data, len, ts);
}

void CRtspPlayer::rtcpCallback(uint8_t* data, int len, int ch, void* user)
{
    if (len < RTCP_SR_MIN_LEN)
        return;
    ((CRtspPlayer*)user)->onRtcpSR(data, len, ch);
}

void CRtspPlayer::metadataCallback(uint8_t* data, int len, uint32_t ts, uint16_t seq, void* user)
{
    (void)data;
    (void)len;
    (void)ts;
    (void)seq;
    (void)user;
}

// A sender report names one instant twice, in the sender's wall-clock time and in the stream's RTP
// timestamp, which ties the two clocks together. Index 0 is video and 1 is audio; a report for
// another index is ignored.
void CRtspPlayer::onRtcpSR(const uint8_t* p, int length, int mediaIndex)
{
    if (p == NULL || length < RTCP_SR_MIN_LEN)
        return;
    // The top two bits of the first byte are the RTP version, the second byte is the packet type.
    // Only the packet at the start of the data is looked at, which is where a sender report stands
    // in a compound packet.
    if ((p[0] >> 6) != 2 || p[1] != RTCP_PT_SR)
        return;
    uint32_t ntpSec = get_be32(p + 8);
    uint32_t ntpFrac = get_be32(p + 12);
    uint32_t rtpTs = get_be32(p + 16);
    MEDIA_CLOCK_ANCHOR a;
    a.rtp_ts = rtpTs;
    // NTP seconds count from 1900 and the anchor counts from 1970, hence the offset.
    a.sec = ntpSec - NTP_UNIX_OFFSET;
    // The fraction is in units of 1/2^32 second, and 15625 / 67108864 is 1000000 / 2^32 with both
    // sides divided by 64. A fraction of 0x80000000 gives 500000 microseconds; the 0.5 rounds to
    // the nearest.
    a.usec = (uint32_t)((double)ntpFrac * 15625.0 / 67108864.0 + 0.5);
    bool first = false;
    {
        std::lock_guard<std::mutex> lk(m_clockMutex);
        if (mediaIndex == 0) {
            m_videoReport = a;
            m_bVideoReported = true;
        } else if (mediaIndex == 1) {
            m_audioReport = a;
            m_bAudioReported = true;
        } else {
            return;
        }
        // Pictures and sound are timed on one clock: the sender's once every stream that plays
        // has reported, until then both by their arrival. Moving one alone drew pictures 2.3 s
        // off their sound where the sender's report times were that far off the arrivals.
        if ((m_bVideoReported || !m_bVideoInited.load()) && (m_bAudioReported || !m_bAudioInited.load())) {
            if (m_bVideoReported) {
                m_videoAnchor = m_videoReport;
                // exchange() returns the old value, so first is true only for the report that
                // moves the pictures to the sender's clock. close() clears the flag for the next
                // stream.
                first = !m_bVideoSenderClock.exchange(true);
            }
            if (m_bAudioReported)
                m_audioAnchor = m_audioReport;
        }
    }
    // Waits until the clock lock is dropped, because playVideo() can take m_clockMutex while
    // m_videoMutex is held.
    if (first) {
        std::lock_guard<std::recursive_mutex> lk(m_videoMutex);
        if (m_pPipeline && !m_bP2PMode.load())
            m_pPipeline->joinStep(m_sStepKey);
    }
}

MEDIA_CLOCK_ANCHOR CRtspPlayer::videoAnchor()
{
    std::lock_guard<std::mutex> lk(m_clockMutex);
    return m_videoAnchor;
}

MEDIA_CLOCK_ANCHOR CRtspPlayer::audioAnchor()
{
    std::lock_guard<std::mutex> lk(m_clockMutex);
    return m_audioAnchor;
}

/* ---- P2P feed ---- */

void CRtspPlayer::onP2PConfig(int codec, const uint8_t* extradata, int length)
{
    log_print_lv(LOG_LV_INFO, "[CRtspPlayer] onP2PConfig(): codec=%d extra_len=%d\n", codec, length);
    {
        std::lock_guard<std::recursive_mutex> lk(m_videoMutex);
        m_bP2PMode = true;
        m_nVideoCodec = codec;
        m_p2pConfig.codec = codec;
        m_p2pConfig.extradataLen = length;
        // Extradata that is missing, empty or too long for the buffer counts as absent, while the
        // codec is still taken. extradataLen keeps the length as given, so it may be used only
        // when hasExtradata is set.
        m_p2pConfig.hasExtradata = extradata != NULL && length >= 1 && length <= P2P_EXTRADATA_MAX;
        if (m_p2pConfig.hasExtradata)
            memcpy(m_p2pConfig.extradata, extradata, (size_t)length);
    }
    if (m_bRecordDeferred && !isRecording()) {
        log_print_lv(LOG_LV_INFO, "[CRtspPlayer] P2P CONFIG ready → retry record('%s')\n",
                     m_sBaseName.toUtf8().constData());
        // Cleared before the retry, since record() sets it again if the configuration is still
        // incomplete.
        m_bRecordDeferred = false;
        record(m_sBaseName);
    }
}

void CRtspPlayer::onP2PVideoFrame(uint8_t* data, int length)
{
    if (data == NULL || length < 1)
        return;
    // The play time starts with the first unit rather than with open(); 0 stands for not started.
    if (m_bP2PMode && m_nP2PStartTick == 0)
        m_nP2PStartTick = sys_os_get_ms();
    if (!m_bP2PDecoderOpened) {
        int codec = VIDEO_CODEC_H264;
        uint8_t extra[P2P_EXTRADATA_MAX];
        int extraLen = 0;
        {
            // The configuration is copied out under the lock, as onP2PConfig() may replace it from
            // another thread. Until one has come, the codec stays H.264 without extradata.
            std::lock_guard<std::recursive_mutex> lk(m_videoMutex);
            if (m_bP2PMode && m_p2pConfig.codec != VIDEO_CODEC_NONE)
                codec = m_p2pConfig.codec;
            if (m_bP2PMode && m_p2pConfig.hasExtradata) {
                extraLen = m_p2pConfig.extradataLen;
                memcpy(extra, m_p2pConfig.extradata, (size_t)extraLen);
            }
        }
        openVideo(codec, extraLen ? extra : NULL, extraLen);
        // Set whether or not the decoder opened, so opening is tried once and not again for each
        // unit. Without a decoder playVideo() drops what follows.
        m_bP2PDecoderOpened = true;
    }
    // Timestamp 0 tells playVideo() to leave the clock alone and, in P2P mode, to count each unit
    // as a picture.
    playVideo(data, length, 0, 0);
}

// Four depacketizers share m_p2pRx, so m_nP2PRxCodec records which one set it up and with it which
// one must take it down. NONE means there is nothing to release.
void CRtspPlayer::closeP2PRtp()
{
    std::lock_guard<std::recursive_mutex> lk(m_videoMutex);
    if (m_nP2PRxCodec == VIDEO_CODEC_NONE)
        return;
    switch (m_nP2PRxCodec) {
    case VIDEO_CODEC_H264:
        h264_rx_deinit(&m_p2pRx);
        break;
    case VIDEO_CODEC_H265:
        h265_rx_deinit(&m_p2pRx);
        break;
    case VIDEO_CODEC_JPEG:
        mjpeg_rx_deinit(&m_p2pRx);
        break;
    case VIDEO_CODEC_MP4:
        mpeg4_rx_deinit(&m_p2pRx);
        break;
    default:
        break;
    }
    memset(&m_p2pRx, 0, sizeof(m_p2pRx));
    m_nP2PRxCodec = VIDEO_CODEC_NONE;
}

// Called by the depacketizer with a whole unit, from inside inputP2PRtp() and so with m_videoMutex
// held. Unlike units from onP2PVideoFrame(), these carry an RTP timestamp.
int CRtspPlayer::p2pRtpFrame(uint8_t* data, uint32_t len, uint32_t ts, uint16_t seq, void* user)
{
    ((CRtspPlayer*)user)->playVideo(data, (int)len, ts, seq);
    return 1;
}

// Takes one RTP packet of a P2P stream. The first packet opens the decoder and the depacketizer;
// if the configuration later names another codec, the depacketizer is exchanged. Finished units
// come back through p2pRtpFrame().
void CRtspPlayer::inputP2PRtp(uint8_t* packet, int length)
{
    if (packet == NULL || length < 1)
        return;
    // Held throughout: close() on the GUI thread takes the depacketizer and the decoder away.
    std::lock_guard<std::recursive_mutex> lk(m_videoMutex);
    if (m_bP2PMode && m_nP2PStartTick == 0)
        m_nP2PStartTick = sys_os_get_ms();
    int codec = m_p2pConfig.codec != VIDEO_CODEC_NONE ? m_p2pConfig.codec : VIDEO_CODEC_H264;
    if (!m_bVideoInited) {
        openVideo(codec, NULL, 0);
        m_bP2PDecoderOpened = true;
    }
    if (m_nP2PRxCodec != codec) {
        closeP2PRtp();
        int ok = 0;
        switch (codec) {
        case VIDEO_CODEC_H264:
            ok = h264_rx_init(&m_p2pRx, p2pRtpFrame, this);
            break;
        case VIDEO_CODEC_H265:
            ok = h265_rx_init(&m_p2pRx, p2pRtpFrame, this);
            break;
        case VIDEO_CODEC_JPEG:
            ok = mjpeg_rx_init(&m_p2pRx, p2pRtpFrame, this);
            break;
        case VIDEO_CODEC_MP4:
            ok = mpeg4_rx_init(&m_p2pRx, p2pRtpFrame, this);
            break;
        default:
            break;
        }
        if (!ok) {
            log_print_lv(LOG_LV_ERROR, "[CRtspPlayer] inputP2PRtp(): no depacketizer for codec %d\n", codec);
            // m_nP2PRxCodec is NONE at this point, so the next packet tries the set-up again from
            // a zeroed structure.
            memset(&m_p2pRx, 0, sizeof(m_p2pRx));
            return;
        }
        m_nP2PRxCodec = codec;
    }
    switch (m_nP2PRxCodec) {
    case VIDEO_CODEC_H264:
        h264_rtp_rx(&m_p2pRx, packet, (uint32_t)length);
        break;
    case VIDEO_CODEC_H265:
        h265_rtp_rx(&m_p2pRx, packet, (uint32_t)length);
        break;
    case VIDEO_CODEC_JPEG:
        mjpeg_rtp_rx(&m_p2pRx, packet, (uint32_t)length);
        break;
    case VIDEO_CODEC_MP4:
        mpeg4_rtp_rx(&m_p2pRx, packet, (uint32_t)length);
        break;
    default:
        break;
    }
}

/* ---- recording seams ---- */

bool CRtspPlayer::record(const QString& baseName)
{
    if (isRecording())
        return true;
    log_print_lv(LOG_LV_INFO, "[RECORD] record() called baseName='%s' recording=%d\n",
                 baseName.toUtf8().constData(), 0);
    // Kept for a deferred request: onP2PConfig() calls record() again with this name.
    m_sBaseName = baseName;
    if (!isRecordReady()) {
        log_print_lv(LOG_LV_WARN, "[RECORD] Deferred: codec/config not ready\n");
        // The true returned here means accepted, not running. The recording begins when
        // onP2PConfig() brings the codec and parameter sets; until then isRecording() is false.
        m_bRecordDeferred = true;
        return true;
    }
    if (!onRecord()) {
        log_print_lv(LOG_LV_WARN, "[RECORD] onRecord() returned FALSE\n");
        return false;
    }
    if (m_sRecordFolder.isEmpty()) {
        log_print_lv(LOG_LV_ERROR, "%s, avi_write_open failed. %s\r\n", "record", "(no record folder)");
        return false;
    }
    AviRecordLimits limits;
    // Settings of zero or less become 0. The seconds are made unsigned before they are multiplied,
    // so the product does not overflow an int; 60 becomes 60000 ms.
    limits.maxBytes = m_nRecordSizeKB > 0 ? m_nRecordSizeKB * 1024 : 0;
    limits.maxMs = m_nRecordTimeSec > 0 ? (uint32_t)m_nRecordTimeSec * 1000u : 0;
    const QByteArray folder = m_sRecordFolder.toLocal8Bit();
    const QByteArray base = baseName.toLocal8Bit();
    bool ok = m_recorder.start(std::string(folder.constData(), (size_t)folder.size()),
                               std::string(base.constData(), (size_t)base.size()), m_recStream, limits,
                               [this](const std::string& reason) {
                                   // Stops playVideo() and playAudio() from pushing more units.
                                   // m_bRecording stays set until stopRecord(), but isRecording()
                                   // also asks the recorder whether it still runs.
                                   m_bRecActive = false;
                                   emit recordFailed(QString::fromLocal8Bit(reason.c_str()));
                               });
    if (!ok)
        return false;
    // Raised only after start() has succeeded, so no unit is pushed to a recorder that is not
    // running.
    m_bRecActive = true;
    m_bRecording = true;
    return true;
}

void CRtspPlayer::stopRecord()
{
    // Also drops a request that is still waiting for the P2P configuration, which would otherwise
    // start a recording after this call. Pushing is switched off before the recorder is stopped.
    m_bRecordDeferred = false;
    m_bRecActive = false;
    m_bRecording = false;
    m_recorder.stop();
}

bool CRtspPlayer::isRecording()
{
    return m_bRecording && m_recorder.isRunning();
}

// Describes the stream for the AVI file: video tag, parameter sets and sound format. It fills a
// local copy and stores it in m_recStream only on success, so a refusal leaves the earlier
// description alone. A P2P feed is described without sound.
bool CRtspPlayer::onRecord()
{
    AviRecordStream s;
    log_print_lv(LOG_LV_INFO, "[onRecord] ENTER mode=%s pAviCtx=%p isRecording=%d\n", m_bP2PMode ? "P2P" : "RTSP",
                 (void*)nullptr, isRecording() ? 1 : 0);
    int codec = VIDEO_CODEC_NONE;
    if (m_bP2PMode) {
        std::lock_guard<std::recursive_mutex> lk(m_videoMutex);
        if (m_p2pConfig.codec == VIDEO_CODEC_NONE || !m_p2pConfig.hasExtradata) {
            log_print_lv(LOG_LV_WARN, "[CRtspPlayer] P2P onRecord(): CONFIG not ready yet\n");
            m_bRecordDeferred = true;
            return false;
        }
        codec = m_p2pConfig.codec;
        // A range test, so it depends on how the codec ids are numbered between these two.
        if (codec < VIDEO_CODEC_H264 || codec > VIDEO_CODEC_H265) {
            log_print_lv(LOG_LV_WARN, "[CRtspPlayer] P2P onRecord(): unsupported codec=%d\n", codec);
            return false;
        }
        s.videoExtra.assign(m_p2pConfig.extradata, m_p2pConfig.extradata + m_p2pConfig.extradataLen);
    } else {
        const rtsp_media_info& mi = m_rtsp.media_info;
        codec = (int)mi.v_codec;
        if (codec == VIDEO_CODEC_H264) {
            uint8_t sps[AVC_PSET_MAX], pps[AVC_PSET_MAX];
            // The lengths go in as buffer sizes and come back as the bytes written. When the
            // session has no parameter sets, videoExtra stays empty and the recording still goes
            // ahead.
            int sl = sizeof(sps), pl = sizeof(pps);
            if (rtsp_get_h264_params(&m_rtsp, sps, &sl, pps, &pl)) {
                s.videoExtra.assign(sps, sps + sl);
                s.videoExtra.insert(s.videoExtra.end(), pps, pps + pl);
            }
        } else if (codec == VIDEO_CODEC_H265) {
            uint8_t vps[AVC_PSET_MAX], sps[AVC_PSET_MAX], pps[AVC_PSET_MAX];
            int vl = sizeof(vps), sl = sizeof(sps), pl = sizeof(pps);
            if (rtsp_get_h265_params(&m_rtsp, sps, &sl, pps, &pl, vps, &vl)) {
                // Stored in the order VPS, SPS, PPS, in which each set follows the one it refers
                // to; the getter above takes the VPS last.
                s.videoExtra.assign(vps, vps + vl);
                s.videoExtra.insert(s.videoExtra.end(), sps, sps + sl);
                s.videoExtra.insert(s.videoExtra.end(), pps, pps + pl);
            }
        }
        static const struct {
            int codec;
            uint16_t tag;
        } k_audio[] = {{AUDIO_CODEC_G711A, AVI_FMT_ALAW}, {AUDIO_CODEC_G711U, AVI_FMT_MULAW},
                       {AUDIO_CODEC_G726, AVI_FMT_G726},  {AUDIO_CODEC_AAC, AVI_FMT_AAC},
                       {AUDIO_CODEC_G722, AVI_FMT_G722}};
        // A sound codec that is not in the table leaves audioFormat at 0, and the recording goes
        // on with video alone.
        for (const auto& a : k_audio) {
            if ((int)mi.a_codec != a.codec)
                continue;
            s.audioFormat = a.tag;
            s.channels = (int)mi.channels;
            s.sampleRate = (int)mi.sample_rate;
            if (a.codec == AUDIO_CODEC_AAC && mi.audio_spec && mi.audio_spec_len > 0)
                s.audioExtra.assign(mi.audio_spec, mi.audio_spec + mi.audio_spec_len);
        }
    }
    static const struct {
        int codec;
        uint32_t fourcc;
    } k_video[] = {{VIDEO_CODEC_H264, AVI_FOURCC_H264}, {VIDEO_CODEC_H265, AVI_FOURCC_H265},
                   {VIDEO_CODEC_JPEG, AVI_FOURCC_JPEG}, {VIDEO_CODEC_MP4, AVI_FOURCC_MP4V}};
    for (const auto& v : k_video)
        if (v.codec == codec)
            s.fourcc = v.fourcc;
    if (s.fourcc == 0)
        s.videoExtra.clear();
    log_print_lv(LOG_LV_INFO, "[onRecord] FINALIZE codec=%d extra=%d ctxf_video=%p\n", codec,
                 (int)s.videoExtra.size(), (void*)(uintptr_t)(s.fourcc != 0));
    // One track is enough: a stream whose video codec has no tag is still recorded as sound, and
    // only a stream with neither is refused.
    if (s.fourcc == 0 && s.audioFormat == 0)
        return false;
    m_recStream = s;
    return true;
}

// Only a P2P feed has to wait, as its codec and parameter sets come separately through
// onP2PConfig(). For RTSP the question is left to onRecord(), which reads the session's media
// description.
bool CRtspPlayer::isRecordReady()
{
    if (!m_bP2PMode)
        return true;
    std::lock_guard<std::recursive_mutex> lk(m_videoMutex);
    return m_p2pConfig.codec != VIDEO_CODEC_NONE && m_p2pConfig.hasExtradata;
}

/* ---- clocks and stream facts ---- */

int CRtspPlayer::getVideoClock()
{
    // RTP video timestamps run at 90 kHz, so at 25 pictures per second one picture takes 3600
    // ticks.
    return 90000;
}

// 0 until openAudio() has noted a rate; getPlayTime() tests for this before it divides.
int CRtspPlayer::getAudioClock()
{
    return m_nAudioRate.load();
}

// Play time in milliseconds. For RTSP it is the distance of the newest anchor from the RTP time
// the session noted for the start of play, plus the position at which that play began.
int64_t CRtspPlayer::getPlayTime()
{
    if (m_bP2PMode) {
        uint32_t tick = m_nP2PStartTick.load();
        // The unsigned subtraction gives the right time across a wrap of the millisecond counter:
        // a start at 4294967000 and a present value of 200 give 496.
        return tick ? (int64_t)(uint32_t)(sys_os_get_ms() - tick) : 0;
    }
    MEDIA_CLOCK_ANCHOR v, a;
    {
        std::lock_guard<std::mutex> lk(m_clockMutex);
        v = m_videoAnchor;
        a = m_audioAnchor;
    }
    rtsp_stream_info si;
    rtsp_get_stream_info(&m_rtsp, &si);
    // The stream with the later anchor decides, and sound does when both are equal. Timestamp,
    // start value and clock rate must then all come from that same stream.
    bool useVideo = v.sec > a.sec || (v.sec == a.sec && v.usec > a.usec);
    uint32_t ts = useVideo ? v.rtp_ts : a.rtp_ts;
    uint32_t first = useVideo ? si.video_rtptime : si.audio_rtptime;
    int clock = useVideo ? getVideoClock() : getAudioClock();
    if (first == RTSP_RTPTIME_NONE || clock <= 0)
        return 0;
    // The signed 32-bit difference holds across a wrap of the RTP timestamp: from 4294960000 to
    // 82704 is 90000 ticks, one second of video. std::abs() makes a timestamp that runs backwards
    // from the start count as time played too.
    double secs = (double)(int32_t)(ts - first) / clock;
    return (int64_t)(std::abs(secs) * 1000 + si.last_play_start);
}

// 0 when the session gives no range, as for a live stream; seek() then refuses.
int CRtspPlayer::getDuration()
{
    rtsp_stream_info si;
    rtsp_get_stream_info(&m_rtsp, &si);
    if (si.range_end <= si.range_start)
        return 0;
    return (int)(si.range_end - si.range_start);
}

int CRtspPlayer::getVideoCodec()
{
    if (m_bP2PMode) {
        std::lock_guard<std::recursive_mutex> lk(m_videoMutex);
        // Until the P2P configuration has named a codec, the answer falls through to what the
        // session knows.
        if (m_p2pConfig.codec != VIDEO_CODEC_NONE)
            return m_p2pConfig.codec;
    }
    rtsp_stream_info si;
    rtsp_get_stream_info(&m_rtsp, &si);
    return (int)si.v_codec;
}

int CRtspPlayer::getAudioCodec()
{
    rtsp_stream_info si;
    rtsp_get_stream_info(&m_rtsp, &si);
    return (int)si.a_codec;
}

// The session keeps 8000 Hz mono as its default even without an audio track: a stream without
// audio has no rate and no channels.
int CRtspPlayer::getSampleRate()
{
    rtsp_stream_info si;
    rtsp_get_stream_info(&m_rtsp, &si);
    return si.a_codec != AUDIO_CODEC_NONE ? (int)si.sample_rate : 0;
}

int CRtspPlayer::getChannels()
{
    rtsp_stream_info si;
    rtsp_get_stream_info(&m_rtsp, &si);
    return si.a_codec != AUDIO_CODEC_NONE ? (int)si.channels : 0;
}

/* ---- transport and replay options ---- */

void CRtspPlayer::setRtpMulticast(bool on)
{
    rtsp_set_multicast(&m_rtsp, on ? 1 : 0);
}

void CRtspPlayer::setRtpOverUdp(bool on)
{
    rtsp_set_rtp_over_udp(&m_rtsp, on ? 1 : 0);
}

void CRtspPlayer::setRxMetadata(bool on)
{
    // Only the disabled bit changes and the channel's other flags stay. The cast cuts the inverted
    // mask, an int after promotion, back to the width of the flags.
    rtsp_media_channel* ch = &m_rtsp.channels[RTSP_CH_METADATA];
    if (on)
        ch->flags &= (uint8_t)~RTSP_CH_FLAG_DISABLED;
    else
        ch->flags |= RTSP_CH_FLAG_DISABLED;
}

void CRtspPlayer::setRtspOverHttp(int on, int port)
{
    rtsp_set_over_http(&m_rtsp, on, port);
}

void CRtspPlayer::setRtspOverWs(int on, int port)
{
    rtsp_set_over_ws(&m_rtsp, on, port);
}

int CRtspPlayer::getBCFlag()
{
    return rtsp_get_backchannel(&m_rtsp);
}

void CRtspPlayer::setBCFlag(int on)
{
    rtsp_set_backchannel(&m_rtsp, on);
}

int CRtspPlayer::getBCDataFlag()
{
    return rtsp_get_bc_data(&m_rtsp);
}

void CRtspPlayer::switchBCDataFlag()
{
    rtsp_set_bc_data(&m_rtsp, !rtsp_get_bc_data(&m_rtsp));
}

void CRtspPlayer::setAudioDevice(int index)
{
    m_nAudioDevice = index;
    m_rtsp.bc.device_index = (uint32_t)index;
}

int CRtspPlayer::getReplayFlag()
{
    return rtsp_get_replay(&m_rtsp);
}

// openVideo() reads this flag to choose between a live stream and a recording, for the pipeline
// and for the lag check. It has to be set before the stream is opened, as a later change does not
// reach a pipeline that already runs.
void CRtspPlayer::setReplayFlag(int on)
{
    rtsp_set_replay(&m_rtsp, on);
}

void CRtspPlayer::setScale(double scale)
{
    rtsp_set_scale(&m_rtsp, scale);
}

void CRtspPlayer::setRateControlFlag(int value)
{
    rtsp_set_rate_control(&m_rtsp, value);
}

void CRtspPlayer::setImmediateFlag(int value)
{
    rtsp_set_immediate(&m_rtsp, value);
}

void CRtspPlayer::setFramesFlag(int mode, int interval)
{
    rtsp_set_frames(&m_rtsp, mode, interval);
}

void CRtspPlayer::setReplayRange(int64_t start, int64_t end)
{
    rtsp_set_replay_range(&m_rtsp, start, end);
}

// Lets code that knows only CVideoPlayer create this class. The parent passed in owns the player,
// as usual for a QObject.
void installRtspPlayerFactory()
{
    setVideoPlayerFactory([](QObject* parent) -> CVideoPlayer* { return new CRtspPlayer(parent); });
}
