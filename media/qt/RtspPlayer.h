#pragma once
// The player of one RTSP stream, or of a stream the P2P bridge feeds ("rtsp://p2p://..."): the
// session's access units go through the decoder and the frame pipeline to the tile's renderer.
#include <stdint.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "VideoPlayer.h"
#include "audio_pipeline.h"
#include "audio_play.h"
#include "avi_recorder.h"
#include "frame_pipeline.h"
#include "qimage_video_render.h"
#include "rtp_rx.h"
#include "rtsp_ctx.h"
#include "video_render_factory.h"

class CVideoDecoder;
class CAudioDecoder;
class CAudioPipeline;

#define P2P_EXTRADATA_MAX     1024      // bytes of codec configuration a P2P bridge may send
#define RTSP_PLAYER_URL_SCHEME_LEN 32
#define RTSP_PLAYER_URL_FIELD_LEN  100
#define RTSP_PLAYER_URL_PATH_LEN   200
#define RTCP_SR_MIN_LEN       20        // header and the NTP/RTP timestamps of a sender report
#define RTCP_PT_SR            200
#define NTP_UNIX_OFFSET       2208988800u   // s from 1900 to 1970

class CRtspPlayer;

// The P2P bridge's hold on a player. The player detaches it first thing in its destructor, under
// the lock every delivery runs under, so a tile may drop its player whatever a bridge is doing.
class CP2PFeedLink
{
public:
    explicit CP2PFeedLink(CRtspPlayer* player) : m_pPlayer(player) {}
    // Runs fn(player) under the link's lock; false once the player has gone.
    template <typename F>
    bool deliver(F&& fn)
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        if (m_pPlayer == nullptr)
            return false;
        fn(m_pPlayer);
        return true;
    }
    // Waits for a delivery in flight; none starts afterwards.
    void detach()
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_pPlayer = nullptr;
    }

private:
    std::mutex m_mutex;
    CRtspPlayer* m_pPlayer;
};

struct P2PStreamConfig
{
    int codec = VIDEO_CODEC_NONE;       // application id; NONE until the bridge sends one
    bool hasExtradata = false;
    uint8_t extradata[P2P_EXTRADATA_MAX] = {};
    int extradataLen = 0;
};

class CRtspPlayer : public CVideoPlayer
{
    Q_OBJECT

public:
    explicit CRtspPlayer(QObject* parent = nullptr);
    ~CRtspPlayer() override;

    bool open(const QString& url, uintptr_t window) override;
    bool play() override;
    void stop() override;
    bool pause() override;
    void close() override;
    bool seek(int percent) override;
    bool snapshot(int format) override;
    bool record(const QString& baseName) override;
    void stopRecord() override;
    bool isRecording() override;
    bool onRecord() override;
    int getVideoClock() override;
    int getAudioClock() override;
    void setWindowSize(int64_t size) override;
    void expose() override;
    void setShown(bool shown) override;
    int64_t getPlayTime() override;
    int getDuration() override;
    int getVideoCodec() override;
    int getAudioCodec() override;
    int getSampleRate() override;
    int getChannels() override;
    void setRenderMode(int mode) override;
    void setVolume(int volume) override;
    // The volume the output took, 0..255; 0 without an output.
    int getVolume();
    bool isAudioInited() const { return m_bAudioInited.load(); }
    bool hasAudioOutput();
    // Samples (per channel) the sound output cut because they came too late to be heard in
    // time (CAudioPipeline::cutSamples); 0 without sound.
    int64_t audioCutSamples();
    void setRtpMulticast(bool on) override;
    void setRtpOverUdp(bool on) override;
    void setRxMetadata(bool on) override;
    bool isRecordReady() override;
    void setRtspOverHttp(int on, int port) override;
    void setRtspOverWs(int on, int port) override;
    int getBCFlag() override;
    void setBCFlag(int on) override;
    int getBCDataFlag() override;
    void switchBCDataFlag() override;
    void setAudioDevice(int index) override;
    int getReplayFlag() override;
    void setReplayFlag(int on) override;
    void setScale(double scale) override;
    void setRateControlFlag(int value) override;
    void setImmediateFlag(int value) override;
    void setFramesFlag(int mode, int interval) override;
    void setReplayRange(int64_t start, int64_t end) override;
    QString lastStatusText() override;
    int lastStatusCode() override;
    QString certificateNotice(QString* detail) override;

    // Decoding side; called by the session callbacks and by the P2P bridge.
    bool openVideo(int codec, uint8_t* extradata, int length);
    bool openAudio(int codec, int sampleRate, int channels, int bits);
    void playVideo(uint8_t* data, int length, uint32_t rtpTimestamp, uint16_t sequence);
    void playAudio(uint8_t* data, int length, uint32_t rtpTimestamp);

    // The P2P bridge's feed, on its delivery thread.
    void onP2PConfig(int codec, const uint8_t* extradata, int length);
    void onP2PVideoFrame(uint8_t* data, int length);
    // One whole RTP packet of the P2P stream: depacketized and decoded as an RTSP session's.
    void inputP2PRtp(uint8_t* packet, int length);
    std::shared_ptr<CP2PFeedLink> p2pFeedLink() const { return m_p2pLink; }

    void onRtcpSR(const uint8_t* packet, int length, int mediaIndex);

    bool isP2PMode() const { return m_bP2PMode.load(); }
    bool isVideoInited() const { return m_bVideoInited.load(); }
    // Who draws the pictures; by default X11 or QImage into the window, nothing without one.
    void setRenderFactory(VideoRenderFactory factory);
    int queuedFrames();
    // Pictures a live stream's queue dropped to catch up after the renderer fell behind.
    uint32_t framesDropped();
    // Pictures the scaler converted on the receive thread (CFramePipeline::scalerConversions).
    uint32_t scalerConversions();
    // Pictures shrunk band by band while decoded (CFramePipeline::bandConversions).
    uint32_t bandConversions();
    // Access units with a new timestamp (pictures sent) and pictures out of the decoder.
    uint32_t framesReceived() const { return m_nFramesReceived.load(); }
    uint32_t framesDecoded() const { return m_nFramesDecoded.load(); }
    // Benchmarks and tests: told the picture time (µs) and the bytes of each access unit that
    // carries a picture (not the SDP's parameter sets) as it goes to the decoder. Set before
    // open().
    typedef std::function<void(int64_t pts, const uint8_t* data, int length)> UnitHook;
    void setUnitHook(UnitHook hook) { m_fnUnitHook = std::move(hook); }
    // Tests: told each access unit that carries a picture as the session hands it over, before
    // anything decides whether it is decoded. Set before open().
    void setArrivalHook(UnitHook hook) { m_fnArrivalHook = std::move(hook); }
    // Times a live stream fell so far behind its sender that it skipped to a key frame.
    uint32_t lagSkips() const { return m_nLagSkips.load(); }
    // Tests: the microsecond clock arrivals are timed by. Set before open().
    void setLagClock(std::function<uint32_t()> nowUs) { m_fnLagNow = std::move(nowUs); }
    // Tests: whether more of the stream waits behind the unit being handed over (by default the
    // session's buffers and socket). Set before open().
    void setLagBacklog(std::function<bool()> waiting) { m_fnLagBacklog = std::move(waiting); }
    // Tests and benchmarks: told each picture as it is drawn, with its distance from the audio
    // clock (CFramePipeline::setPresentHook). Set before open().
    void setPresentHook(VideoPresentHook hook) { m_fnPresentHook = std::move(hook); }
    // Tests: told each decoded audio frame as it is queued for the sound output, with when it
    // arrived (CAudioPipeline::setFrameHook). Set before open().
    void setAudioHook(AudioFrameHook hook) { m_fnAudioHook = std::move(hook); }
    // The video's picture times come from the sender's clock (a sender report arrived), so
    // they agree with those of any other session of the same stream.
    bool hasSenderClock() const { return m_bVideoSenderClock.load(); }
    MEDIA_CLOCK_ANCHOR videoAnchor();
    MEDIA_CLOCK_ANCHOR audioAnchor();
    const rtsp_client_ctx* session() const { return &m_rtsp; }
    // The files the current (or last) recording opened, oldest first.
    std::vector<std::string> recordFiles() const { return m_recorder.files(); }
    int64_t recordMaxPushUs() const { return m_recorder.maxPushUs(); }

private:
    static void notifyCallback(int event, void* user);
    static void videoCallback(uint8_t* data, int len, uint32_t ts, uint16_t seq, void* user);
    static void audioCallback(uint8_t* data, int len, uint32_t ts, uint16_t seq, void* user);
    static void rtcpCallback(uint8_t* data, int len, int ch, void* user);
    static void metadataCallback(uint8_t* data, int len, uint32_t ts, uint16_t seq, void* user);
    static void decodedCallback(AVFrame* frame, void* user);
    static void bandCallback(const AVFrame* pic, int width, int height, int y, int h, void* user);

    void rtspNotify(int event);
    // A paused RTSP session goes on where it stood; true when the PLAY went out.
    bool resume();
    void onDecoded(AVFrame* frame);
    void onAudioClock(int64_t clock, uint32_t tickMs);
    void closeVideo();
    void closeAudio();
    void clearP2P();
    void closeP2PRtp();
    static int p2pRtpFrame(uint8_t* data, uint32_t len, uint32_t ts, uint16_t seq, void* user);

    rtsp_client_ctx m_rtsp;
    P2PStreamConfig m_p2pConfig;
    std::atomic<bool> m_bP2PMode{false};
    std::atomic<bool> m_bRecordDeferred{false};
    // Raised after the recorder started, lowered before it stops: the feeding threads look
    // here before they hand a frame over.
    std::atomic<bool> m_bRecActive{false};
    AviRecordStream m_recStream;           // filled by onRecord for the next file
    CAviRecorder m_recorder;
    std::atomic<uint32_t> m_nP2PStartTick{0};
    std::atomic<bool> m_bP2PDecoderOpened{false};
    std::shared_ptr<CP2PFeedLink> m_p2pLink;
    // The P2P packets' depacketizer, under m_videoMutex; its codec, NONE while it is not set up.
    rtp_rx_ctx m_p2pRx;
    int m_nP2PRxCodec = VIDEO_CODEC_NONE;
    std::atomic<bool> m_bSoftPause{false};
    std::atomic<bool> m_bVideoInited{false};
    std::atomic<bool> m_bAudioInited{false};
    int m_nAudioDevice = 0;

    // Guards the decoder and the pipeline against close while a feeding thread decodes.
    // Recursive: a receiver connected directly may call back from the snapshot signal.
    std::recursive_mutex m_videoMutex;
    CVideoDecoder* m_pVideoDecoder = nullptr;
    // The decoder had a unit it can start from; before that, predicted pictures are skipped.
    bool m_bDecodeStarted = false;
    // Under m_videoMutex: how far behind the sender's pace the units arrive.
    // On the receive thread: enough of the stream is waiting behind the unit in hand that a lag
    // is ours to skip away (VIDEO_LAG_BACKLOG_US).
    bool backlogBehind();
    bool m_bLagCheck = false;
    VIDEO_LAG m_lag = {};
    std::atomic<uint32_t> m_nLagSkips{0};
    std::function<bool()> m_fnLagBacklog;   // tests: replaces backlogBehind()'s look
    std::function<uint32_t()> m_fnLagNow = [] {
        return (uint32_t)std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    std::unique_ptr<CFramePipeline> m_pPipeline;
    VideoRenderFactory m_fnRenderFactory;
    VideoRenderTarget m_renderTarget;      // the window's, found when it was opened
    std::atomic<bool> m_bSnapshotPending{false};
    std::atomic<int> m_nSnapshotFormat{PLAYER_SNAPSHOT_DEFAULT_FORMAT};
    std::atomic<uint32_t> m_nFramesReceived{0};
    std::atomic<uint32_t> m_nFramesDecoded{0};
    // Guards the audio decoder and pipeline against close while a feeding thread decodes.
    std::mutex m_audioMutex;
    CAudioDecoder* m_pAudioDecoder = nullptr;
    std::unique_ptr<CAudioPipeline> m_pAudioPipeline;
    std::atomic<int> m_nVolume{AUDIO_VOLUME_MAX};
    // The audio clock rate (Hz) openAudio took on the session thread; 0 before it.
    std::atomic<int> m_nAudioRate{0};
    UnitHook m_fnUnitHook;
    UnitHook m_fnArrivalHook;
    VideoPresentHook m_fnPresentHook;
    AudioFrameHook m_fnAudioHook;
    uint32_t m_nLastVideoTs = 0;       // feeding thread only
    bool m_bHaveVideoTs = false;

    // The anchors are advanced by the feeding threads and read by getPlayTime.
    std::mutex m_clockMutex;
    std::atomic<bool> m_bVideoSenderClock{false};
    // Each stream's latest sender report, held until every stream that plays has one
    // (m_clockMutex).
    MEDIA_CLOCK_ANCHOR m_videoReport = {0, 0, 0};
    MEDIA_CLOCK_ANCHOR m_audioReport = {0, 0, 0};
    bool m_bVideoReported = false;
    bool m_bAudioReported = false;
    std::string m_sStepKey;             // set by open before the session runs

    // Copied from the session as it reports a refusal; read by any thread.
    std::mutex m_statusMutex;
    QString m_sStatusText;
    int m_nStatusCode = 0;
    TLS_TRUST m_tlsTrust = {};          // of the last connect, with the host it was for
    QString m_sTlsPeer;
};

// Makes createVideoPlayer hand out RTSP players.
void installRtspPlayerFactory();
