#pragma once
// The operations of each encoder dialog, as a table per service: the request and answer records
// and the calls that read the options and the configuration and set it. The two reads are the
// same for video and audio: Media asks for the options, then the profile that carries the
// configuration; Media2 for the options, then the configurations.
#include <string.h>

#include <functional>
#include <memory>

#include "EncoderSettingBase.h"
#include "onvif_api_ops.h"
#include "onvif_device.h"
#include "onvif_tr2_types.h"
#include "onvif_trt_types.h"
#include "text_buf.h"

struct VideoMediaOps
{
    using OptionsReq = trt_GetVideoEncoderConfigurationOptions_REQ;
    using Options = trt_GetVideoEncoderConfigurationOptions_RES;
    using Config = ONVIF_VideoEncoderConfiguration;
    using SetReq = trt_SetVideoEncoderConfiguration_REQ;
    static const char* token(const EncoderForm::Tokens& t) { return t.videoEncoder; }
    static int getOptions(ONVIF_DEVICE* d, OptionsReq* q, Options* s)
    {
        return onvif_trt_GetVideoEncoderConfigurationOptions(d, q, s);
    }
    static const Config* ofProfile(const ONVIF_Profile& p) { return p.VideoEncoderConfiguration; }
    static int set(ONVIF_DEVICE* d, SetReq* q) { return onvif_trt_SetVideoEncoderConfiguration(d, q, nullptr); }
};

struct AudioMediaOps
{
    using OptionsReq = trt_GetAudioEncoderConfigurationOptions_REQ;
    using Options = trt_GetAudioEncoderConfigurationOptions_RES;
    using Config = ONVIF_AudioEncoderConfiguration;
    using SetReq = trt_SetAudioEncoderConfiguration_REQ;
    static const char* token(const EncoderForm::Tokens& t) { return t.audioEncoder; }
    static int getOptions(ONVIF_DEVICE* d, OptionsReq* q, Options* s)
    {
        return onvif_trt_GetAudioEncoderConfigurationOptions(d, q, s);
    }
    static const Config* ofProfile(const ONVIF_Profile& p) { return p.AudioEncoderConfiguration; }
    static int set(ONVIF_DEVICE* d, SetReq* q) { return onvif_trt_SetAudioEncoderConfiguration(d, q, nullptr); }
};

// The media2 profile's own encoder first, else the media profile's.
struct VideoMedia2Ops
{
    using OptionsReq = tr2_GetVideoEncoderConfigurationOptions_REQ;
    using OptionsRes = tr2_GetVideoEncoderConfigurationOptions_RES;
    using Options = ONVIF_VideoEncoderConfigurationOptions;
    using ConfigsReq = tr2_GetVideoEncoderConfigurations_REQ;
    using ConfigsRes = tr2_GetVideoEncoderConfigurations_RES;
    using Config = ONVIF_VideoEncoder2Configuration;
    using SetReq = tr2_SetVideoEncoderConfiguration_REQ;
    static const char* token(const EncoderForm::Tokens& t) { return t.videoEncoder2[0] ? t.videoEncoder2 : t.videoEncoder; }
    static int getOptions(ONVIF_DEVICE* d, OptionsReq* q, OptionsRes* s)
    {
        return onvif_tr2_GetVideoEncoderConfigurationOptions(d, q, s);
    }
    static int getConfigs(ONVIF_DEVICE* d, ConfigsReq* q, ConfigsRes* s)
    {
        return onvif_tr2_GetVideoEncoderConfigurations(d, q, s);
    }
    static void freeOptions(Options** list) { onvif_free_VideoEncoderConfigurationOptions(list); }
    static void freeConfigs(Config** list) { onvif_free_VideoEncoder2Configurations(list); }
    static int set(ONVIF_DEVICE* d, SetReq* q) { return onvif_tr2_SetVideoEncoderConfiguration(d, q, nullptr); }
};

struct AudioMedia2Ops
{
    using OptionsReq = tr2_GetAudioEncoderConfigurationOptions_REQ;
    using OptionsRes = tr2_GetAudioEncoderConfigurationOptions_RES;
    using Options = ONVIF_AudioEncoder2ConfigurationOptions;
    using ConfigsReq = tr2_GetAudioEncoderConfigurations_REQ;
    using ConfigsRes = tr2_GetAudioEncoderConfigurations_RES;
    using Config = ONVIF_AudioEncoder2Configuration;
    using SetReq = tr2_SetAudioEncoderConfiguration_REQ;
    static const char* token(const EncoderForm::Tokens& t) { return t.audioEncoder2[0] ? t.audioEncoder2 : t.audioEncoder; }
    static int getOptions(ONVIF_DEVICE* d, OptionsReq* q, OptionsRes* s)
    {
        return onvif_tr2_GetAudioEncoderConfigurationOptions(d, q, s);
    }
    static int getConfigs(ONVIF_DEVICE* d, ConfigsReq* q, ConfigsRes* s)
    {
        return onvif_tr2_GetAudioEncoderConfigurations(d, q, s);
    }
    static void freeOptions(Options** list) { onvif_free_AudioEncoder2ConfigurationOptions(list); }
    static void freeConfigs(Config** list) { onvif_free_AudioEncoder2Configurations(list); }
    static int set(ONVIF_DEVICE* d, SetReq* q) { return onvif_tr2_SetAudioEncoderConfiguration(d, q, nullptr); }
};

// What a Media read brought back.
template <class Ops> struct MediaRead : EncoderForm::ReadStatus
{
    typename Ops::Options options = {};
    typename Ops::Config config = {};
};

// What a Media2 read brought back; the lists go with it unless the dialog took them.
template <class Ops> struct Media2Read : EncoderForm::ReadStatus
{
    Media2Read() = default;
    Media2Read(const Media2Read&) = delete;
    Media2Read& operator=(const Media2Read&) = delete;
    ~Media2Read()
    {
        Ops::freeOptions(&options);
        Ops::freeConfigs(&configs);
    }
    typename Ops::Options* options = nullptr;
    typename Ops::Config* configs = nullptr;
};

// The filter both services' requests carry: the current profile and, when it has one, its
// encoder configuration.
template <class Req> Req encoderRequest(const EncoderForm::Tokens& t, const char* configToken)
{
    Req q;
    memset(&q, 0, sizeof(q));
    q.ProfileTokenFlag = 1;
    text_copy(q.ProfileToken, (int)sizeof(q.ProfileToken), t.profile);
    if (configToken[0]) {
        q.ConfigurationTokenFlag = 1;
        text_copy(q.ConfigurationToken, (int)sizeof(q.ConfigurationToken), configToken);
    }
    return q;
}

// The worker side of a Media read into r: the options, then the profile's configuration.
template <class Ops>
std::function<int(ONVIF_DEVICE*)> mediaRead(std::shared_ptr<MediaRead<Ops>> r, const EncoderForm::Tokens& t,
                                            const EncoderTexts& texts)
{
    typename Ops::OptionsReq oreq = encoderRequest<typename Ops::OptionsReq>(t, Ops::token(t));
    trt_GetProfile_REQ preq;
    memset(&preq, 0, sizeof(preq));
    text_copy(preq.ProfileToken, (int)sizeof(preq.ProfileToken), t.profile);
    return [r, oreq, preq, &texts](ONVIF_DEVICE* dev) mutable {
        if (!r->step(dev, Ops::getOptions(dev, &oreq, &r->options), texts.optionsFailed))
            return 0;
        trt_GetProfile_RES pres;
        memset(&pres, 0, sizeof(pres));
        const int ok = r->step(dev, onvif_trt_GetProfile(dev, &preq, &pres), texts.profileFailed);
        const typename Ops::Config* c = ok ? Ops::ofProfile(pres.Profile) : nullptr;
        if (c) {
            memcpy(&r->config, c, sizeof(r->config));
            r->config.next = nullptr;
        }
        onvif_free_profile_cfgs(&pres.Profile);
        return ok ? r->step(dev, c != nullptr, texts.configFailed) : 0;
    };
}

// The worker side of a Media2 read into r: the options, then the configurations, both with the
// same filter. An empty list is no failure.
template <class Ops>
std::function<int(ONVIF_DEVICE*)> media2Read(std::shared_ptr<Media2Read<Ops>> r, const EncoderForm::Tokens& t,
                                             const EncoderTexts& texts)
{
    typename Ops::OptionsReq oreq = encoderRequest<typename Ops::OptionsReq>(t, Ops::token(t));
    return [r, oreq, &texts](ONVIF_DEVICE* dev) mutable {
        typename Ops::OptionsRes ores;
        memset(&ores, 0, sizeof(ores));
        const int ok = Ops::getOptions(dev, &oreq, &ores);
        r->options = ores.Options;
        if (!r->step(dev, ok, texts.optionsFailed))
            return 0;
        typename Ops::ConfigsReq creq;
        static_assert(sizeof(creq) == sizeof(oreq), "one filter for both requests");
        memcpy(&creq, &oreq, sizeof(creq));
        typename Ops::ConfigsRes cres;
        memset(&cres, 0, sizeof(cres));
        const int got = Ops::getConfigs(dev, &creq, &cres);
        r->configs = cres.Configurations;
        return r->step(dev, got, texts.configFailed);
    };
}

// The worker side of a Set of req.
template <class Ops> std::function<int(ONVIF_DEVICE*)> setWork(typename Ops::SetReq req)
{
    return [req](ONVIF_DEVICE* dev) mutable { return Ops::set(dev, &req); };
}
