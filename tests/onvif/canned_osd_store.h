#pragma once
// The OSDs of a canned device, kept between requests: CreateOSD, SetOSD and DeleteOSD change
// the store, GetOSDs and GetOSD answer from it, over Media and Media2 alike (a camera has one
// set of OSDs whichever service is asked). Each OSD is kept as the XML of its children, as
// received, so what a client sent is what it reads back.
#include <mutex>
#include <string>
#include <vector>

#include "canned_device.h"

class CannedOsdStore
{
public:
    // Takes every OSDs element of a GetOSDs answer (either service), in order; false when
    // the answer holds none.
    bool seed(const std::string& get_osds_answer);
    // Makes dev answer the five OSD operations of both services from this store. The store
    // must outlive dev's use of it.
    void attach(CannedDevice& dev);

    std::vector<std::string> tokens();
    // The stored children of one OSD, "" when there is no such token.
    std::string children(const std::string& token);

private:
    struct Osd
    {
        std::string token;
        std::string children;
    };
    std::pair<int, std::string> answer(const std::string& svc, const std::string& op, const CannedRequest& req);
    int find(const std::string& token) const;

    std::mutex mu_;
    std::vector<Osd> osds_;
    int next_ = 1;
};
