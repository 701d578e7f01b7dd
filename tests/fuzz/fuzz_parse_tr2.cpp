// Media2 answers come from any camera: every media2 reader must take any element tree
// without reading or writing out of bounds or leaking, and what it kept must go back out
// through the media2 body writers as a whole body or not at all.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_util.h"
#include "onvif_build_tr2.h"
#include "onvif_device.h"
#include "onvif_parse_tr2.h"

// Gives one element tree to the media2 readers one after another and releases each list before the
// next read. Profiles and masks make the full round trip: every node is copied into a set request,
// written to the shared buffer and checked. The other results are tested only for counts within
// their limits or for terminated texts, or are just read and freed so that memory errors show.
// Apart from the stream URI, results are used whatever the reader returned, so a failed read must
// still leave them consistent.
static void fuzz_answer(XML_NODE* root)
{
    static char out[OUT_LEN];

    tr2_GetProfiles_RES profiles = {};
    onvif_parse_tr2_GetProfiles(root, &profiles);
    for (ONVIF_MediaProfile* p = profiles.Profiles; p; p = p->next) {
        check_text(p->token, sizeof(p->token));
        // The three requests are built afresh for every profile, so nothing from the previous
        // profile can reach the next body.
        tr2_SetVideoEncoderConfiguration_REQ venc = {};
        // The configurations are held by value inside the profile, so they are copied without a
        // null test. One the answer left out is still written, with whatever the reader left in
        // it.
        venc.Configuration = p->Configurations.VideoEncoder;
        check_body(build_tr2_SetVideoEncoderConfiguration_xml(out, OUT_LEN, NULL, &venc), out);
        tr2_SetAudioEncoderConfiguration_REQ aenc = {};
        aenc.Configuration = p->Configurations.AudioEncoder;
        check_body(build_tr2_SetAudioEncoderConfiguration_xml(out, OUT_LEN, NULL, &aenc), out);
        tr2_SetVideoSourceConfiguration_REQ vsrc = {};
        vsrc.Configuration = p->Configurations.VideoSource;
        check_body(build_tr2_SetVideoSourceConfiguration_xml(out, OUT_LEN, NULL, &vsrc), out);
    }
    // Freed only after the loop, since the walk reads p->next from nodes that must still exist.
    onvif_free_MediaProfiles(&profiles.Profiles);

    tr2_GetVideoEncoderConfigurations_RES vec = {};
    onvif_parse_tr2_GetVideoEncoderConfigurations(root, &vec);
    onvif_free_VideoEncoder2Configurations(&vec.Configurations);

    tr2_GetAudioEncoderConfigurations_RES aec = {};
    onvif_parse_tr2_GetAudioEncoderConfigurations(root, &aec);
    onvif_free_AudioEncoder2Configurations(&aec.Configurations);

    tr2_GetVideoSourceConfigurations_RES vsc = {};
    onvif_parse_tr2_GetVideoSourceConfigurations(root, &vsc);
    onvif_free_VideoSourceConfigurations(&vsc.Configurations);

    tr2_GetAudioSourceConfigurations_RES asc = {};
    onvif_parse_tr2_GetAudioSourceConfigurations(root, &asc);
    onvif_free_AudioSourceConfigurations(&asc.Configurations);

    tr2_GetVideoEncoderConfigurationOptions_RES veo = {};
    onvif_parse_tr2_GetVideoEncoderConfigurationOptions(root, &veo);
    for (ONVIF_VideoEncoderConfigurationOptions* o = veo.Options; o; o = o->next)
        check_text(o->ProfilesSupported, sizeof(o->ProfilesSupported));
    onvif_free_VideoEncoderConfigurationOptions(&veo.Options);

    tr2_GetAudioEncoderConfigurationOptions_RES aeo = {};
    onvif_parse_tr2_GetAudioEncoderConfigurationOptions(root, &aeo);
    onvif_free_AudioEncoder2ConfigurationOptions(&aeo.Options);

    tr2_GetMasks_RES masks = {};
    onvif_parse_tr2_GetMasks(root, &masks);
    for (ONVIF_Mask* m = masks.Masks; m; m = m->next) {
        // Tested before the mask reaches the writer, so a count past the limit is caught here as
        // the reader's error and not later as a bad body.
        if (m->Polygon.Point_count > ONVIF_MAX_POLYGON_POINTS)
            abort();
        tr2_SetMask_REQ req = {};
        // Copies the whole node, its next pointer included. The request owns nothing, and the list
        // is still released once through masks.Masks.
        req.Mask = *m;
        check_body(build_tr2_SetMask_xml(out, OUT_LEN, NULL, &req), out);
    }
    onvif_free_Masks(&masks.Masks);

    tr2_GetVideoSourceModes_RES modes = {};
    onvif_parse_tr2_GetVideoSourceModes(root, &modes);
    onvif_free_VideoSourceModes(&modes.VideoSourceModes);

    tr2_GetMaskOptions_RES mo = {};
    onvif_parse_tr2_GetMaskOptions(root, &mo);
    // The count alone is tested; exactly TR2_MAX_MASK_TYPES is a full array and passes.
    if (mo.Options.Types_count > TR2_MAX_MASK_TYPES)
        abort();

    tr2_GetVideoEncoderInstances_RES inst = {};
    onvif_parse_tr2_GetVideoEncoderInstances(root, &inst);
    if (inst.Info.Codec_count > TR2_MAX_CODECS)
        abort();

    tr2_GetStreamUri_RES uri = {};
    // The text is examined only when the reader reports success.
    if (onvif_parse_tr2_GetStreamUri(root, &uri))
        check_text(uri.Uri, sizeof(uri.Uri));
    tr2_GetSnapshotUri_RES snap = {};
    onvif_parse_tr2_GetSnapshotUri(root, &snap);
    tr2_CreateProfile_RES created = {};
    onvif_parse_tr2_CreateProfile(root, &created);
    tr2_GetServiceCapabilities_RES caps = {};
    onvif_parse_tr2_GetServiceCapabilities(root, &caps);
}
