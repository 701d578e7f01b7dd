#pragma once
// The player every stream consumer holds: live tiles, the playback tile and the P2P bridge speak
// to a stream only through this interface. The concrete RTSP player fills the operations the
// base leaves empty; tests put in a fake through the player factory.
#include <stdint.h>

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>

extern "C" {
#include <libavutil/frame.h>
}

#include "media_clock.h"
#include "rtsp_codec.h"

// State codes carried by CVideoPlayer::notify.
enum video_player_state {
    PLAYER_STOPPED = 0,
    PLAYER_CONNECTING = 1,
    PLAYER_CONNFAIL = 2,
    PLAYER_PLAYING = 3,        // decoders are open before this is sent
    PLAYER_NOSIGNAL = 4,
    PLAYER_RESUMED = 5,        // data came back after a gap
    PLAYER_AUTHFAIL = 6,
    PLAYER_NODATA = 7,
    PLAYER_TIMEOUT = 8,        // the server did not answer in time; retry as for CONNFAIL
    PLAYER_STATUSERR = 9,      // the server refused the stream; text in lastStatusText
    PLAYER_NOCODEC = 10,       // no playable video track; retrying cannot help
};

#define PLAYER_SNAPSHOT_DEFAULT_FORMAT 12   // application pixel format BGR24

class CVideoPlayer : public QObject
{
    Q_OBJECT

public:
    explicit CVideoPlayer(QObject* parent = nullptr);
    ~CVideoPlayer() override;

    virtual bool open(const QString& url, uintptr_t window);
    virtual bool play() = 0;
    virtual void stop() = 0;
    // Returns the paused state after the call.
    virtual bool pause() = 0;
    virtual void close();
    virtual bool seek(int percent);
    virtual bool isPlaying();
    virtual bool isPaused();
    virtual void setVolume(int volume);     // 0..255
    virtual bool snapshot(int format);
    virtual bool record(const QString& baseName);
    virtual void stopRecord();
    virtual bool isRecording();
    virtual bool onRecord();
    virtual int getVideoClock();
    virtual int getAudioClock();
    virtual void setWindowSize(int64_t size);
    // The tile's native window was uncovered: the last picture goes up again, unconverted.
    virtual void expose();
    // Whether anybody can see the window; unseen, pictures are decoded but not drawn.
    virtual void setShown(bool shown);
    virtual int64_t getPlayTime();
    virtual int getDuration();
    virtual int getVideoCodec();
    virtual int getAudioCodec();
    // The audio track's rate (Hz) and channel count as the stream describes them; 0 without
    // an audio track. Any thread may ask.
    virtual int getSampleRate();
    virtual int getChannels();
    virtual void setAuthInfo(const QString& user, const QString& pass);
    // Basic authentication over a connection without TLS: only when the device allows it.
    void setPlainBasic(bool on) { m_bPlainBasic = on; }
    virtual void setRenderMode(int mode);
    virtual void setHWDecoding(int type);
    virtual void setRtpMulticast(bool on);
    virtual void setRtpOverUdp(bool on);
    virtual void setRxMetadata(bool on);
    virtual bool isRecordReady();
    // Where and how long recordings go: the folder, the size limit of a file in KiB (0: 1 GiB)
    // and its time limit in s (0: none). Taken by the next record().
    void setRecordSettings(const QString& folder, int64_t sizeKB, int timeSec)
    {
        m_sRecordFolder = folder;
        m_nRecordSizeKB = sizeKB;
        m_nRecordTimeSec = timeSec;
    }
    virtual void setRtspOverHttp(int on, int port);
    virtual void setRtspOverWs(int on, int port);
    virtual int getBCFlag();
    virtual void setBCFlag(int on);
    virtual int getBCDataFlag();
    virtual void switchBCDataFlag();
    virtual void setAudioDevice(int index);
    virtual int getReplayFlag();
    virtual void setReplayFlag(int on);
    virtual void setScale(double scale);
    virtual void setRateControlFlag(int value);
    virtual void setImmediateFlag(int value);
    virtual void setFramesFlag(int mode, int interval);
    virtual void setReplayRange(int64_t start, int64_t end);
    // The server's refusal behind the last PLAYER_STATUSERR ("404 Not Found"); empty before
    // one. Any thread may ask.
    virtual QString lastStatusText();
    virtual int lastStatusCode();
    // What the operator must know of the stream's TLS certificate after PLAYER_CONNFAIL or
    // PLAYER_PLAYING: a short notice ("Certificate not verified", or why it was refused) with
    // the fingerprints in detail; empty when it verified or there was no TLS. Any thread.
    virtual QString certificateNotice(QString* detail);

    // Filled by the decoding side once it exists; 0 without a decoder. Any thread may ask.
    int getVideoWidth() const { return m_nVideoWidth.load(); }
    int getVideoHeight() const { return m_nVideoHeight.load(); }
    double getFrameRate() const { return m_nFrameRate.load(); }

    QString url() const { return m_sUrl; }
    QString user() const { return m_sUser; }
    uintptr_t window() const { return m_hWnd; }
    int renderMode() const { return m_nRenderMode; }
    int hwDecoding() const { return m_nHWDecoding; }
    int64_t windowSize() const { return m_nWindowSize; }

signals:
    // Emitted from worker threads: connect queued.
    void notify(int state);
    // The receiver owns the frame (a new reference) and frees it with av_frame_free.
    void snapshoted(AVFrame* frame);
    // A running recording ended by itself (a write failed); the reason is for the operator.
    void recordFailed(QString reason);

protected:
    bool m_bPlaying = false;
    bool m_bPaused = false;
    bool m_bRecording = false;
    QString m_sUser;
    QString m_sPass;
    bool m_bPlainBasic = false;
    QString m_sUrl;
    QString m_sBaseName;
    QString m_sRecordFolder;
    int64_t m_nRecordSizeKB = 0;
    int m_nRecordTimeSec = 0;
    uintptr_t m_hWnd = 0;
    // Set by the GUI at any time, read by the session thread when it opens the decoder.
    std::atomic<int64_t> m_nWindowSize{-1};
    std::atomic<bool> m_bSizeChanged{false};
    std::atomic<int> m_nRenderMode{0};
    std::atomic<bool> m_bShown{true};
    int m_nHWDecoding = 0;
    int m_nSnapshotFormat = PLAYER_SNAPSHOT_DEFAULT_FORMAT;
    // Written by the session thread once the stream's codecs are known.
    std::atomic<int> m_nVideoCodec{VIDEO_CODEC_NONE};
    std::atomic<int> m_nAudioCodec{AUDIO_CODEC_NONE};
    std::atomic<int> m_nSampleRate{0};
    std::atomic<int> m_nChannels{0};
    std::atomic<int> m_nBitsPerSample{0};
    // Written by the decoding thread, read by the GUI.
    std::atomic<int> m_nVideoWidth{0};
    std::atomic<int> m_nVideoHeight{0};
    std::atomic<double> m_nFrameRate{0};
    // Each stream's RTP clock on wall-clock time; sec and usec both 0 until anchored.
    MEDIA_CLOCK_ANCHOR m_audioAnchor = {0, 0, 0};
    MEDIA_CLOCK_ANCHOR m_videoAnchor = {0, 0, 0};
};

Q_DECLARE_METATYPE(AVFrame*)

// Makes the player of one opening. The parent owns it.
typedef std::function<CVideoPlayer*(QObject* parent)> VideoPlayerFactory;

// Replaces the factory (the RTSP player installs itself; tests install a fake). An empty
// function restores the default, which has no player to give and returns null.
void setVideoPlayerFactory(VideoPlayerFactory factory);
VideoPlayerFactory videoPlayerFactory();
CVideoPlayer* createVideoPlayer(QObject* parent);
