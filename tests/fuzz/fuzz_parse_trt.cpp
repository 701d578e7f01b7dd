// Media answers come from any camera: every media reader must take any element tree without
// reading or writing out of bounds or leaking, and what it kept must go back out through the
// body writers as a whole body or not at all.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_util.h"
#include "onvif_build_trt.h"
#include "onvif_device.h"
#include "onvif_parse_trt.h"

// The option, OSD, source mode and audio output readers; each OSD read must go back out
// through the OSD writer whole or not at all.
static void fuzz_options(XML_NODE* root)
{
    // One buffer serves every OSD. Each body is checked before the next one overwrites it.
    static char out[OUT_LEN];

    trt_GetVideoEncoderConfigurationOptions_RES veo = {};
    onvif_parse_trt_GetVideoEncoderConfigurationOptions(root, &veo);

    trt_GetAudioEncoderConfigurationOptions_RES aeo = {};
    onvif_parse_trt_GetAudioEncoderConfigurationOptions(root, &aeo);
    // This has to precede the loop, which uses the count to index Options. With a limit of N, a
    // count of N walks entries 0 to N - 1, and N + 1 aborts before anything is read.
    if (aeo.count > ONVIF_MAX_AUDIO_ENCODER_OPTIONS)
        abort();
    for (uint32_t i = 0; i < aeo.count; i++) {
        // Every option holds two lists with counts of their own, so both are tested for each
        // entry.
        if (aeo.Options[i].BitrateList.count > ONVIF_MAX_LIST_ITEMS ||
            aeo.Options[i].SampleRateList.count > ONVIF_MAX_LIST_ITEMS)
            abort();
    }

    trt_GetVideoSourceConfigurationOptions_RES vso = {};
    onvif_parse_trt_GetVideoSourceConfigurationOptions(root, &vso);

    trt_GetGuaranteedNumberOfVideoEncoderInstances_RES inst = {};
    onvif_parse_trt_GetGuaranteedNumberOfVideoEncoderInstances(root, &inst);

    trt_GetVideoSourceModes_RES modes = {};
    onvif_parse_trt_GetVideoSourceModes(root, &modes);
    // No field is inspected; walking the list to free it is what exercises its links.
    onvif_free_VideoSourceModes(&modes.VideoSourceModes);

    trt_GetAudioOutputs_RES outs = {};
    onvif_parse_trt_GetAudioOutputs(root, &outs);
    onvif_free_AudioOutputs(&outs.AudioOutputs);

    trt_GetAudioOutputConfigurations_RES aoc = {};
    onvif_parse_trt_GetAudioOutputConfigurations(root, &aoc);
    onvif_free_AudioOutputConfigurations(&aoc.Configurations);

    trt_GetAudioOutputConfigurationOptions_RES aoo = {};
    onvif_parse_trt_GetAudioOutputConfigurationOptions(root, &aoo);

    trt_GetAudioDecoderConfigurations_RES adc = {};
    onvif_parse_trt_GetAudioDecoderConfigurations(root, &adc);
    onvif_free_AudioDecoderConfigurations(&adc.Configurations);

    trt_GetAudioDecoderConfigurationOptions_RES ado = {};
    onvif_parse_trt_GetAudioDecoderConfigurationOptions(root, &ado);

    trt_GetOSDs_RES osds = {};
    onvif_parse_trt_GetOSDs(root, &osds);
    for (ONVIF_OSDConfiguration* o = osds.OSDs; o; o = o->next) {
        trt_SetOSD_REQ req = {};
        // The copy includes the next pointer but takes over no ownership. The nodes are released
        // together after the loop.
        req.OSD = *o;
        check_body(build_trt_SetOSD_xml(out, OUT_LEN, NULL, &req), out);
    }
    onvif_free_OSDConfigurations(&osds.OSDs);

    // A single OSD is read into a struct on the stack, so there is no list to release.
    trt_GetOSD_RES osd = {};
    onvif_parse_trt_GetOSD(root, &osd);

    trt_GetOSDOptions_RES osdo = {};
    onvif_parse_trt_GetOSDOptions(root, &osdo);

    trt_GetMetadataConfigurationOptions_RES mco = {};
    onvif_parse_trt_GetMetadataConfigurationOptions(root, &mco);
}

// Covers profiles, sources and configurations, then hands the same tree to fuzz_options. Results
// that own memory are released before the next reader runs, so a leak can be tied to one reader.
// Most return values are ignored, which means a reader that gives up halfway must still leave
// pointers that can be followed and freed.
static void fuzz_answer(XML_NODE* root)
{
    static char out[OUT_LEN];

    trt_GetProfiles_RES profiles = {};
    onvif_parse_trt_GetProfiles(root, &profiles);
    for (ONVIF_Profile* p = profiles.Profiles; p; p = p->next) {
        // Unlike the media2 profile, this one holds its configurations by pointer, and a profile
        // may lack any of them. The null test is needed before each dereference below.
        if (p->VideoAnalyticsConfiguration) {
            trt_SetVideoAnalyticsConfiguration_REQ req = {};
            // A shallow copy: pointers inside the configuration still belong to the profile. The
            // request must not be freed, and it is used only while the profile list is alive.
            req.Configuration = *p->VideoAnalyticsConfiguration;
            check_body(build_trt_SetVideoAnalyticsConfiguration_xml(out, OUT_LEN, NULL, &req), out);
        }
        if (p->MetadataConfiguration) {
            trt_SetMetadataConfiguration_REQ req = {};
            req.Configuration = *p->MetadataConfiguration;
            check_body(build_trt_SetMetadataConfiguration_xml(out, OUT_LEN, NULL, &req), out);
        }
        if (p->VideoEncoderConfiguration) {
            trt_SetVideoEncoderConfiguration_REQ req = {};
            req.Configuration = *p->VideoEncoderConfiguration;
            check_body(build_trt_SetVideoEncoderConfiguration_xml(out, OUT_LEN, NULL, &req), out);
        }
        if (p->VideoSourceConfiguration) {
            trt_SetVideoSourceConfiguration_REQ req = {};
            req.Configuration = *p->VideoSourceConfiguration;
            check_body(build_trt_SetVideoSourceConfiguration_xml(out, OUT_LEN, NULL, &req), out);
        }
    }
    // Releases the profiles after all four kinds of body have been built from them.
    onvif_free_Profiles(&profiles.Profiles);

    trt_GetProfile_RES profile = {};
    onvif_parse_trt_GetProfile(root, &profile);
    // The profile itself is a member of a stack variable, so only the configurations attached to
    // it are released, not the profile.
    onvif_free_profile_cfgs(&profile.Profile);

    trt_GetVideoSources_RES vs = {};
    onvif_parse_trt_GetVideoSources(root, &vs);
    onvif_free_VideoSources(&vs.VideoSources);

    trt_GetAudioSources_RES as = {};
    onvif_parse_trt_GetAudioSources(root, &as);
    onvif_free_AudioSources(&as.AudioSources);

    trt_GetVideoSourceConfigurations_RES vsc = {};
    onvif_parse_trt_GetVideoSourceConfigurations(root, &vsc);
    onvif_free_VideoSourceConfigurations(&vsc.Configurations);

    trt_GetVideoEncoderConfigurations_RES vec = {};
    onvif_parse_trt_GetVideoEncoderConfigurations(root, &vec);
    onvif_free_VideoEncoderConfigurations(&vec.Configurations);

    trt_GetAudioEncoderConfigurations_RES aec = {};
    onvif_parse_trt_GetAudioEncoderConfigurations(root, &aec);
    onvif_free_AudioEncoderConfigurations(&aec.Configurations);

    trt_GetVideoAnalyticsConfigurations_RES vac = {};
    onvif_parse_trt_GetVideoAnalyticsConfigurations(root, &vac);
    // Writes just the analytics modules, straight from the configuration and without a request
    // around them. This happens before the free below, since the writer reads the list's own data.
    for (ONVIF_VideoAnalyticsConfiguration* c = vac.Configurations; c; c = c->next)
        check_body(build_AnalyticsModules_xml(out, OUT_LEN, c->AnalyticsEngineConfiguration), out);
    onvif_free_VideoAnalyticsConfigurations(&vac.Configurations);

    trt_GetMetadataConfigurations_RES mc = {};
    onvif_parse_trt_GetMetadataConfigurations(root, &mc);
    onvif_free_MetadataConfigurations(&mc.Configurations);

    trt_GetVideoAnalyticsConfiguration_RES va1 = {};
    onvif_parse_trt_GetVideoAnalyticsConfiguration(root, &va1);
    // As with the single profile, the configuration sits inside va1 on the stack and only what it
    // points to is released.
    onvif_free_VideoAnalyticsConfiguration_cfgs(&va1.Configuration);

    trt_GetMetadataConfiguration_RES md1 = {};
    onvif_parse_trt_GetMetadataConfiguration(root, &md1);
    // For this single metadata configuration, the analytics engine part is what gets released; the
    // enclosing struct is on the stack.
    onvif_free_Configs(&md1.Configuration.AnalyticsEngineConfiguration);

    trt_GetStreamUri_RES uri = {};
    // memchr looks for the terminator within the field only. strlen would run past the end of Uri
    // in exactly the case this is meant to catch. A URI that fills all bytes but the last, with a
    // zero there, passes.
    if (onvif_parse_trt_GetStreamUri(root, &uri) && !memchr(uri.Uri, '\0', sizeof(uri.Uri)))
        abort();

    trt_GetServiceCapabilities_RES caps = {};
    onvif_parse_trt_GetServiceCapabilities(root, &caps);

    // Runs last, when everything owned above has been released. It receives the same root, so one
    // input covers both groups of readers.
    fuzz_options(root);
}
