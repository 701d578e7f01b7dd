#pragma once
// Two libdatachannel PeerConnections in this process joined directly (descriptions and
// candidates handed over in memory): the "camera" side opens a data channel, the "client" side
// receives it. A real channel for the logic above the link, without signalling or an agent.
// Needs a second loopback address (p2p_netns.h): ICE gathers nothing from 127.0.0.1 alone.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdlib.h>
#include <string>

#include <rtc/rtc.hpp>

#include "p2p_netns.h"

class DcPair
{
public:
    ~DcPair() { close(); }

    // Opens label from the camera side; true once both ends report it open.
    bool open(const std::string& label, int timeoutMs = 10000)
    {
        if (getenv("DCPAIR_LOG"))
            rtc::InitLogger(rtc::LogLevel::Debug);
        rtc::Configuration cfg;
        cfg.maxMessageSize = 4 * 1024 * 1024;
        // libjuice gathers no candidate from a loopback interface unless bound to it.
        cfg.bindAddress = P2P_TEST_ADDR2;
        cam = std::make_shared<rtc::PeerConnection>(cfg);
        cli = std::make_shared<rtc::PeerConnection>(cfg);
        std::weak_ptr<rtc::PeerConnection> wcam = cam, wcli = cli;
        cam->onLocalDescription([wcli](rtc::Description d) {
            if (auto p = wcli.lock())
                p->setRemoteDescription(d);
        });
        cam->onLocalCandidate([wcli](rtc::Candidate c) {
            if (auto p = wcli.lock())
                p->addRemoteCandidate(c);
        });
        cli->onLocalDescription([wcam](rtc::Description d) {
            if (auto p = wcam.lock())
                p->setRemoteDescription(d);
        });
        cli->onLocalCandidate([wcam](rtc::Candidate c) {
            if (auto p = wcam.lock())
                p->addRemoteCandidate(c);
        });
        cli->onDataChannel([this](std::shared_ptr<rtc::DataChannel> dc) {
            std::lock_guard<std::mutex> lock(mu);
            cliDc = dc;
            cv.notify_all();
        });
        camDc = cam->createDataChannel(label);
        camDc->onOpen([this] {
            std::lock_guard<std::mutex> lock(mu);
            camOpen = true;
            cv.notify_all();
        });
        // The client end reports no event of its own when it turns open, so look again now
        // and then until the deadline.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::unique_lock<std::mutex> lock(mu);
        while (!(camOpen && cliDc && cliDc->isOpen())) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            cv.wait_for(lock, std::chrono::milliseconds(20));
        }
        return true;
    }

    void close()
    {
        for (auto* dc : {&camDc, &cliDc}) {
            if (*dc) {
                (*dc)->resetCallbacks();
                (*dc)->close();
                dc->reset();
            }
        }
        for (auto* pc : {&cam, &cli}) {
            if (*pc) {
                (*pc)->resetCallbacks();
                (*pc)->close();
                pc->reset();
            }
        }
    }

    std::shared_ptr<rtc::PeerConnection> cam, cli;
    std::shared_ptr<rtc::DataChannel> camDc, cliDc;

private:
    std::mutex mu;
    std::condition_variable cv;
    bool camOpen = false;
};
