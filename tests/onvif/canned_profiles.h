#pragma once
// A profile store for the canned ONVIF device: the device's media profiles and the
// configurations it could put in them, seeded from real answers, so that what a client
// changes shows in the next answers.
//
// Media (ver10): CreateProfile, DeleteProfile and the Add<Kind>Configuration /
// Remove<Kind>Configuration operations change the store; GetProfile(s), GetCompatible<Kind>
// Configurations and Get<Kind>Configurations answer from it. Media2 (ver20): CreateProfile,
// DeleteProfile, AddConfiguration and RemoveConfiguration change it; GetProfiles (Token and
// Type filters) and the Get<Kind>Configurations lists (ConfigurationToken and ProfileToken
// filters) answer from it. PTZ GetConfigurations answers the PTZ configurations it knows.
// Refused requests (unknown profile or configuration, a fixed profile deleted) get
// ter:InvalidArgVal faults and change nothing. fail() replaces the answer of one operation.
#include <map>
#include <memory>
#include <string>
#include <vector>

class CannedDevice;

class CannedProfileStore
{
public:
    enum class Service { Media, Media2 };

    CannedProfileStore();
    ~CannedProfileStore();
    CannedProfileStore(const CannedProfileStore&) = delete;
    CannedProfileStore& operator=(const CannedProfileStore&) = delete;

    // Reads answer files into the store of one service: a GetProfiles answer gives profiles
    // (and their configurations to the pool); a Get<Kind>Configurations answer (ptz
    // GetConfigurations for PTZ) adds configurations to the pool. false when a file is
    // missing or is not one of these answers.
    bool load(Service s, const std::string& path);
    // Answers the operations of both services that the loaded answers cover on dev from now
    // on (load first); it stays alive as long as dev keeps the handlers.
    void attach(CannedDevice& dev);
    // Answers op ("media.GetProfile", "media2.AddConfiguration", "ptz.GetConfigurations")
    // with status and body instead, every time, and changes nothing.
    void fail(const std::string& op, int status, const std::string& body);
    // Media2 GetProfiles with a Token answers every profile, as some cameras do.
    void set_ignore_token_filter(bool on);

    // What the store holds, for checks that do not go through a client.
    std::vector<std::string> profile_tokens(Service s);
    // Token of the configuration of type t ("VideoEncoder", ... as in media2) that profile p
    // holds; "" when none.
    std::string configuration_of(Service s, const std::string& p, const std::string& t);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// Seeds a store with the answers of real cameras, as the media dialogs' tests use them.
// family-b: Media profiles with audio, PTZ and analytics, and the PTZ list.
bool canned_profiles_family_b(CannedProfileStore* s);
// device-2: Media and Media2 profiles with their encoder and source lists, and its PTZ list.
bool canned_profiles_device2(CannedProfileStore* s);
// device-3: 28 Media2 profiles.
bool canned_profiles_device3(CannedProfileStore* s);
