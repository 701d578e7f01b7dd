#pragma once
// A player that records what the tile asks of it and sends state codes when told.
#include <QStringList>

#include "VideoPlayer.h"

class FakePlayer : public CVideoPlayer
{
public:
    // Shared by the factory so a test can see every player a tile made.
    struct Log
    {
        int created = 0;
        int destroyed = 0;
        bool openResult = true;
        bool playResult = true;    // false: the start fails at once, no state code follows
        QList<FakePlayer*> alive;
    };

    FakePlayer(QObject* parent, Log* log) : CVideoPlayer(parent), m_log(log)
    {
        m_log->created++;
        m_log->alive.append(this);
    }
    ~FakePlayer() override
    {
        m_log->destroyed++;
        m_log->alive.removeAll(this);
    }

    static void install(Log* log)
    {
        setVideoPlayerFactory([log](QObject* parent) { return new FakePlayer(parent, log); });
    }

    // What the stream carries, as the session and decoder threads would set it.
    void setStreamFacts(int videoCodec, int width, int height, double fps, int audioCodec, int rate, int channels)
    {
        m_nVideoCodec = videoCodec;
        m_nVideoWidth = width;
        m_nVideoHeight = height;
        m_nFrameRate = fps;
        m_nAudioCodec = audioCodec;
        m_nSampleRate = rate;
        m_nChannels = channels;
    }

    // As a worker thread would: the tile receives it queued.
    void sendState(int code) { emit notify(code); }
    // Whether the tile said anybody sees it.
    bool shown() const { return m_bShown; }

    QStringList calls;
    int volume = -1;
    QString statusText;        // what lastStatusText answers

    QString lastStatusText() override { return statusText; }

    bool open(const QString& url, uintptr_t window) override
    {
        calls << QString("open(%1,%2)").arg(url, window ? "win" : "nowin");
        CVideoPlayer::open(url, window);
        return m_log->openResult;
    }
    bool play() override
    {
        calls << "play";
        m_bPlaying = m_log->playResult;
        return m_log->playResult;
    }
    void stop() override { calls << "stop"; }
    bool pause() override { return false; }
    // A recording of `duration` ms played up to `playTime`; every seek asked for, in percent.
    int duration = 0;
    int64_t playTime = 0;
    QList<int> seeks;
    int getDuration() override { return duration; }
    int64_t getPlayTime() override { return playTime; }
    bool seek(int percent) override
    {
        seeks << percent;
        return true;
    }
    void setVolume(int v) override { volume = v; }
    void setAuthInfo(const QString& user, const QString& pass) override
    {
        calls << QString("setAuthInfo(%1,%2)").arg(user, pass);
    }
    void setRenderMode(int mode) override
    {
        calls << QString("setRenderMode(%1)").arg(mode);
        CVideoPlayer::setRenderMode(mode);
    }
    void setHWDecoding(int type) override { calls << QString("setHWDecoding(%1)").arg(type); }
    void setRtpOverUdp(bool on) override { calls << QString("setRtpOverUdp(%1)").arg(on); }
    void setRtpMulticast(bool on) override { calls << QString("setRtpMulticast(%1)").arg(on); }
    void setRxMetadata(bool on) override { calls << QString("setRxMetadata(%1)").arg(on); }
    void setRtspOverHttp(int on, int port) override { calls << QString("setRtspOverHttp(%1,%2)").arg(on).arg(port); }
    void setAudioDevice(int index) override { calls << QString("setAudioDevice(%1)").arg(index); }
    void setBCFlag(int on) override
    {
        calls << QString("setBCFlag(%1)").arg(on);
        bcFlag = on;
    }
    // As the RTSP player answers before DESCRIBE: -1 without a backchannel, else the sending flag.
    int getBCDataFlag() override { return bcFlag ? bcData : -1; }
    void switchBCDataFlag() override
    {
        calls << "switchBCDataFlag";
        bcData = bcFlag ? !bcData : 0;
    }
    int bcFlag = 0;
    int bcData = 0;
    void setReplayFlag(int on) override { calls << QString("setReplayFlag(%1)").arg(on); }
    void setRateControlFlag(int v) override { calls << QString("setRateControlFlag(%1)").arg(v); }
    void setReplayRange(int64_t s, int64_t e) override { calls << QString("setReplayRange(%1,%2)").arg(s).arg(e); }

private:
    Log* m_log;
};
