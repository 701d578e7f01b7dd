#pragma once
// The Qt player tests' setup: the application object and the message pools the RTSP session
// draws on, made once per process, and the player's state codes as they arrive.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <QApplication>
#include <QCoreApplication>

#include "../rtsp/rtsp_test_util.h"
#include "RtspPlayer.h"

inline void playerTestApp()
{
    static bool pools = false;
    if (!pools) {
        rtsp_test_pools();
        pools = true;
    }
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "test_app";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// State codes in arrival order; filled from the session thread (direct connection).
struct PlayerStates {
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> codes;

    void attach(CVideoPlayer* p)
    {
        QObject::connect(p, &CVideoPlayer::notify, p, [this](int code) {
            std::lock_guard<std::mutex> lk(m);
            codes.push_back(code);
            cv.notify_all();
        }, Qt::DirectConnection);
    }
    bool waitFor(int code, int ms)
    {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, std::chrono::milliseconds(ms),
                           [&] { return std::find(codes.begin(), codes.end(), code) != codes.end(); });
    }
    std::vector<int> all()
    {
        std::lock_guard<std::mutex> lk(m);
        return codes;
    }
};
