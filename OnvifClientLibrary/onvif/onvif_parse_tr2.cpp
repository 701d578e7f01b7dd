/*
 * Fills profile, encoder, mask and URI records from the answers of the tr2 operations. An answer
 * parser either passes one child to a record reader or gives a list helper the add, free and parse
 * functions of its record type. Readers of records with a token fail when it cannot be taken
 * whole, and the encoder readers also when a multicast block is bad; other missing parts keep
 * their prepared values, so records must arrive zeroed. onvif_parse_ConfigurationSet is more
 * lenient, dropping a failed member and keeping the rest of the profile.
 */
#include "onvif_parse_tr2.h"

#include <string.h>
#include "onvif_device.h"
#include "onvif_parse_cap.h"
#include "onvif_parse_common.h"
#include "onvif_parse_trt.h"
#include "text_buf.h"

// ---- helpers ----

// The value of a boolean attribute, 0 when it is absent.
static uint32_t attr_true(XML_NODE* node, const char* name)
{
    // Absent and false both give 0, so this fits only attributes where the two mean the same.
    // ConstantBitRate in the rate control needs the difference and is read without this helper.
    const char* a = xml_attr_get(node, name);
    return a && onvif_parse_Boolean(a) ? 1 : 0;
}

// ---- records ----

int onvif_parse_VideoRateControl2(XML_NODE* node, ONVIF_VideoRateControl2* rc)
{
    const char* cbr = xml_attr_get(node, "ConstantBitRate");
    // The flag records that the attribute was sent, so an explicit false (flag 1, value 0) stays
    // distinct from no attribute at all (flag 0).
    if (cbr) {
        rc->ConstantBitRateFlag = 1;
        rc->ConstantBitRate = onvif_parse_Boolean(cbr);
    }
    // The two limits have no flags, and a missing one keeps its prepared value.
    onvif_get_float(node, "FrameRateLimit", &rc->FrameRateLimit);
    onvif_get_int(node, "BitrateLimit", &rc->BitrateLimit);
    return 1;
}

int onvif_parse_VideoEncoder2Configuration(XML_NODE* node, ONVIF_VideoEncoder2Configuration* cfg)
{
    XML_NODE* n;

    // Comes first, so a configuration without a usable token fails before any other field is read.
    if (!onvif_get_whole_attr(node, "token", cfg->token, sizeof(cfg->token)))
        return 0;
    // These three attributes are optional and carry a flag each, while GuaranteedFrameRate and
    // Signed below simply read as 0 when absent.
    if (onvif_get_attr_int(node, "GovLength", &cfg->GovLength))
        cfg->GovLengthFlag = 1;
    if (onvif_get_attr_int(node, "AnchorFrameDistance", &cfg->AnchorFrameDistance))
        cfg->AnchorFrameDistanceFlag = 1;
    if (onvif_get_attr_text(node, "Profile", cfg->Profile, sizeof(cfg->Profile)))
        cfg->ProfileFlag = 1;
    cfg->GuaranteedFrameRate = attr_true(node, "GuaranteedFrameRate");
    cfg->Signed = attr_true(node, "Signed");

    onvif_get_text(node, "Name", cfg->Name, sizeof(cfg->Name));
    onvif_get_int(node, "UseCount", &cfg->UseCount);
    onvif_get_text(node, "Encoding", cfg->Encoding, sizeof(cfg->Encoding));
    if ((n = xml_node_soap_get(node, "Resolution")) != NULL)
        onvif_parse_VideoResolution(n, &cfg->Resolution);
    // The rate control reader always returns 1, so this flag means that the element was present.
    if ((n = xml_node_soap_get(node, "RateControl")) != NULL)
        cfg->RateControlFlag = onvif_parse_VideoRateControl2(n, &cfg->RateControl);
    if ((n = xml_node_soap_get(node, "Multicast")) != NULL) {
        // A missing Multicast is fine, but one that is present and cannot be read fails the whole
        // configuration. Name, Encoding and Resolution are already written by then, so on 0 the
        // caller has to discard the record, as set_member does by zeroing it.
        if (!onvif_parse_MulticastConfiguration(n, &cfg->Multicast))
            return 0;
        cfg->MulticastFlag = 1;
    }
    onvif_get_float(node, "Quality", &cfg->Quality);
    return 1;
}

int onvif_parse_VideoEncoder2ConfigurationOptions(XML_NODE* node,
                                                  ONVIF_VideoEncoderConfigurationOptions* opt)
{
    XML_NODE* n;

    // The range and the two supported lists are kept as attribute text and are not split into
    // numbers or names here.
    if (onvif_get_attr_text(node, "GovLengthRange", opt->GovLengthRange, sizeof(opt->GovLengthRange)))
        opt->GovLengthRangeFlag = 1;
    if (onvif_get_attr_text(node, "FrameRatesSupported", opt->FrameRatesSupported,
                            sizeof(opt->FrameRatesSupported)))
        opt->FrameRatesSupportedFlag = 1;
    if (onvif_get_attr_text(node, "ProfilesSupported", opt->ProfilesSupported,
                            sizeof(opt->ProfilesSupported)))
        opt->ProfilesSupportedFlag = 1;
    if (onvif_get_attr_int(node, "MaxAnchorFrameDistance", &opt->MaxAnchorFrameDistance))
        opt->MaxAnchorFrameDistanceFlag = 1;
    opt->ConstantBitRateSupported = attr_true(node, "ConstantBitRateSupported");
    opt->GuaranteedFrameRateSupported = attr_true(node, "GuaranteedFrameRateSupported");

    onvif_get_text(node, "Encoding", opt->Encoding, sizeof(opt->Encoding));
    if ((n = xml_node_soap_get(node, "QualityRange")) != NULL)
        onvif_parse_FloatRange(n, &opt->QualityRange);
    // The count is not stored in the record, so unused slots can be told only by their prepared
    // contents.
    int count = 0;
    // The limit is tested before each step, so count++ below cannot pass the end of the array;
    // resolutions beyond the limit are dropped.
    for (n = xml_node_soap_get(node, "ResolutionsAvailable"); n && count < ONVIF_MAX_RESOLUTIONS;
         n = n->next) {
        // Elements of other names between the resolutions are passed over and take no slot.
        if (onvif_is_tag(n, "ResolutionsAvailable"))
            onvif_parse_VideoResolution(n, &opt->ResolutionsAvailable[count++]);
    }
    if ((n = xml_node_soap_get(node, "BitrateRange")) != NULL)
        onvif_parse_IntRange(n, &opt->BitrateRange);
    return 1;
}

int onvif_parse_AudioEncoder2Configuration(XML_NODE* node, ONVIF_AudioEncoder2Configuration* cfg)
{
    XML_NODE* n;

    if (!onvif_get_whole_attr(node, "token", cfg->token, sizeof(cfg->token)))
        return 0;
    onvif_get_text(node, "Name", cfg->Name, sizeof(cfg->Name));
    onvif_get_int(node, "UseCount", &cfg->UseCount);
    onvif_get_text(node, "Encoding", cfg->Encoding, sizeof(cfg->Encoding));
    if ((n = xml_node_soap_get(node, "Multicast")) != NULL) {
        // The same rule as for the video encoder: an unreadable Multicast fails the configuration
        // even though its token was good, and the flag goes up only after a successful read.
        if (!onvif_parse_MulticastConfiguration(n, &cfg->Multicast))
            return 0;
        cfg->MulticastFlag = 1;
    }
    onvif_get_int(node, "Bitrate", &cfg->Bitrate);
    onvif_get_int(node, "SampleRate", &cfg->SampleRate);
    return 1;
}

int onvif_parse_AudioEncoder2ConfigurationOptions(XML_NODE* node,
                                                  ONVIF_AudioEncoder2ConfigurationOptions* opt)
{
    XML_NODE* n;

    onvif_get_text(node, "Encoding", opt->Encoding, sizeof(opt->Encoding));
    // Both lists are optional and their results are ignored, so this reader cannot fail.
    if ((n = xml_node_soap_get(node, "BitrateList")) != NULL)
        onvif_parse_IntList(n, &opt->BitrateList);
    if ((n = xml_node_soap_get(node, "SampleRateList")) != NULL)
        onvif_parse_IntList(n, &opt->SampleRateList);
    return 1;
}

static int audio_output_data(XML_NODE* node, ONVIF_AudioOutputConfigurationData* cfg)
{
    // Both tokens are required: the configuration's own and that of the output it refers to. The
    // test stops at the first failure, so OutputToken is not read when token already failed.
    if (!onvif_get_whole_attr(node, "token", cfg->token, sizeof(cfg->token)) ||
        !onvif_get_whole_text(node, "OutputToken", cfg->OutputToken, sizeof(cfg->OutputToken)))
        return 0;
    onvif_get_text(node, "Name", cfg->Name, sizeof(cfg->Name));
    onvif_get_int(node, "UseCount", &cfg->UseCount);
    if (onvif_get_text(node, "SendPrimacy", cfg->SendPrimacy, sizeof(cfg->SendPrimacy)))
        cfg->SendPrimacyFlag = 1;
    onvif_get_int(node, "OutputLevel", &cfg->OutputLevel);
    return 1;
}

static int audio_decoder(XML_NODE* node, ONVIF_AudioDecoderConfiguration* cfg)
{
    // The token is the only part that can fail a decoder configuration; Name and UseCount are
    // optional.
    if (!onvif_get_whole_attr(node, "token", cfg->token, sizeof(cfg->token)))
        return 0;
    onvif_get_text(node, "Name", cfg->Name, sizeof(cfg->Name));
    onvif_get_int(node, "UseCount", &cfg->UseCount);
    return 1;
}

// Reads one configuration of a set; a failed one is left zeroed (its parser has freed the
// lists it built). 1 when it was there and read.
template <class T>
static uint32_t set_member(XML_NODE* set, const char* name, T* cfg, int (*parse)(XML_NODE*, T*))
{
    XML_NODE* n = xml_node_soap_get(set, name);
    if (!n)
        return 0;
    if (parse(n, cfg))
        return 1;
    // Undoes what the parser wrote before it gave up. A video encoder, for example, can fail at
    // Multicast with its token, Name and Resolution already filled in.
    memset((void*)cfg, 0, sizeof(*cfg));
    return 0;
}

int onvif_parse_ConfigurationSet(XML_NODE* node, ONVIF_ConfigurationSet* s)
{
    // The nine members are read independently and each flag is written whether the read worked or
    // not. A profile whose AudioEncoder is unreadable therefore keeps its VideoEncoder, with
    // AudioEncoderFlag at 0.
    s->VideoSourceFlag = set_member(node, "VideoSource", &s->VideoSource,
                                    onvif_parse_VideoSourceConfiguration);
    s->AudioSourceFlag = set_member(node, "AudioSource", &s->AudioSource,
                                    onvif_parse_AudioSourceConfiguration);
    s->VideoEncoderFlag = set_member(node, "VideoEncoder", &s->VideoEncoder,
                                     onvif_parse_VideoEncoder2Configuration);
    s->AudioEncoderFlag = set_member(node, "AudioEncoder", &s->AudioEncoder,
                                     onvif_parse_AudioEncoder2Configuration);
    s->AnalyticsFlag = set_member(node, "Analytics", &s->Analytics,
                                  onvif_parse_VideoAnalyticsConfiguration);
    s->PTZFlag = set_member(node, "PTZ", &s->PTZ, onvif_parse_PTZConfiguration);
    s->MetadataFlag = set_member(node, "Metadata", &s->Metadata, onvif_parse_MetadataConfiguration);
    s->AudioOutputFlag = set_member(node, "AudioOutput", &s->AudioOutput, audio_output_data);
    s->AudioDecoderFlag = set_member(node, "AudioDecoder", &s->AudioDecoder, audio_decoder);
    return 1;
}

int onvif_parse_MediaProfile(XML_NODE* node, ONVIF_MediaProfile* p)
{
    // Reads only the children. The attributes token and fixed are taken by parse_profile_element,
    // so a direct caller has to get them separately.
    onvif_get_text(node, "Name", p->Name, sizeof(p->Name));
    XML_NODE* set = xml_node_soap_get(node, "Configurations");
    if (set)
        onvif_parse_ConfigurationSet(set, &p->Configurations);
    return 1;
}

static int parse_profile_element(XML_NODE* node, ONVIF_MediaProfile* p)
{
    p->fixed = (int32_t)attr_true(node, "fixed");
    // Checked before the configurations are parsed, so a profile that fails here has built no
    // lists that would need freeing.
    if (!onvif_get_whole_attr(node, "token", p->token, sizeof(p->token)))
        return 0;
    return onvif_parse_MediaProfile(node, p);
}

int onvif_parse_Polygon(XML_NODE* node, ONVIF_Polygon* polygon)
{
    // Only the count is reset. A point without x or y keeps whatever its slot held before, so the
    // array should come in zeroed.
    polygon->Point_count = 0;
    for (XML_NODE* n = xml_node_soap_get(node, "Point");
         n && polygon->Point_count < ONVIF_MAX_POLYGON_POINTS; n = n->next) {
        // Other nodes between the points are skipped and do not count towards the limit. Points
        // beyond ONVIF_MAX_POLYGON_POINTS are dropped and the result is still 1.
        if (!onvif_is_tag(n, "Point"))
            continue;
        ONVIF_Vector2D* pt = &polygon->Point[polygon->Point_count++];
        onvif_get_attr_float(n, "x", &pt->x);
        onvif_get_attr_float(n, "y", &pt->y);
    }
    return 1;
}

// The colour and source-mode readers are file-local: the media readers of those records are
// another file's.
static int color(XML_NODE* node, ONVIF_Color* c)
{
    // The three components have no flags and keep their prepared values when missing; Colorspace
    // and Likelihood are optional and flagged.
    onvif_get_attr_float(node, "X", &c->X);
    onvif_get_attr_float(node, "Y", &c->Y);
    onvif_get_attr_float(node, "Z", &c->Z);
    if (onvif_get_attr_text(node, "Colorspace", c->Colorspace, sizeof(c->Colorspace)))
        c->ColorspaceFlag = 1;
    if (onvif_get_attr_float(node, "Likelihood", &c->Likelihood))
        c->LikelihoodFlag = 1;
    return 1;
}

int onvif_parse_Mask(XML_NODE* node, ONVIF_Mask* m)
{
    XML_NODE* n;

    // A mask needs its own token and the token of the configuration it belongs to, both whole.
    // Everything read after this point is optional and cannot fail the mask.
    if (!onvif_get_whole_attr(node, "token", m->token, sizeof(m->token)) ||
        !onvif_get_whole_text(node, "ConfigurationToken", m->ConfigurationToken,
                              sizeof(m->ConfigurationToken)))
        return 0;
    if ((n = xml_node_soap_get(node, "Polygon")) != NULL)
        onvif_parse_Polygon(n, &m->Polygon);
    onvif_get_text(node, "Type", m->Type, sizeof(m->Type));
    // color always returns 1, so ColorFlag tells only that the element was there.
    if ((n = xml_node_soap_get(node, "Color")) != NULL)
        m->ColorFlag = color(n, &m->Color);
    onvif_get_bool(node, "Enabled", &m->Enabled);
    return 1;
}

int onvif_parse_MaskOptions(XML_NODE* node, ONVIF_MaskOptions* opt)
{
    // An absent attribute reads as 0, that is, as no such restriction.
    opt->RectangleOnly = (int32_t)attr_true(node, "RectangleOnly");
    opt->SingleColorOnly = (int32_t)attr_true(node, "SingleColorOnly");
    onvif_get_int(node, "MaxMasks", &opt->MaxMasks);
    onvif_get_int(node, "MaxPoints", &opt->MaxPoints);
    opt->Types_count = 0;
    // Unlike the resolutions and polygon points, this run ends at the first element of another
    // name or without text. For the children Types, MaxMasks, Types only the first type is taken.
    for (XML_NODE* n = xml_node_soap_get(node, "Types"); n && opt->Types_count < TR2_MAX_MASK_TYPES;
         n = n->next) {
        if (n->type != NTYPE_TAG)
            continue;
        if (!onvif_is_tag(n, "Types") || !n->data || !n->data[0])
            break;
        // Types_count moves on with each copy and the loop stops at TR2_MAX_MASK_TYPES, so it
        // always equals the number of slots filled.
        text_copy(opt->Types[opt->Types_count++], TR2_MASK_TYPE_LEN, n->data);
    }
    return 1;
}

int onvif_parse_EncoderInstance(XML_NODE* node, ONVIF_EncoderInstance* inst)
{
    // Both fields are optional and unflagged, so an empty Codec element still takes a slot in the
    // caller's array.
    onvif_get_text(node, "Encoding", inst->Encoding, sizeof(inst->Encoding));
    onvif_get_int(node, "Number", &inst->Number);
    return 1;
}

int onvif_parse_EncoderInstanceInfo(XML_NODE* node, ONVIF_EncoderInstanceInfo* info)
{
    // Restarts the array, so parsing again into the same record replaces the earlier codecs.
    info->Codec_count = 0;
    for (XML_NODE* n = xml_node_soap_get(node, "Codec"); n && info->Codec_count < TR2_MAX_CODECS;
         n = n->next) {
        if (onvif_is_tag(n, "Codec"))
            onvif_parse_EncoderInstance(n, &info->Codec[info->Codec_count++]);
    }
    // Total is the device's own figure and is not derived from the codecs read. When there are
    // more than TR2_MAX_CODECS of them, it can exceed the sum of the Number fields kept.
    onvif_get_int(node, "Total", &info->Total);
    return 1;
}

// ---- answers ----

int onvif_parse_tr2_GetServiceCapabilities(XML_NODE* p_node, tr2_GetServiceCapabilities_RES* p_res)
{
    return onvif_parse_service_capabilities(p_node, &p_res->Capabilities,
                                            onvif_parse_tr2_Capabilities);
}

int onvif_parse_tr2_GetProfiles(XML_NODE* p_node, tr2_GetProfiles_RES* p_res)
{
    // Anything a camera puts between the profiles is skipped.
    return onvif_parse_list<ONVIF_MediaProfile>(p_node, "Profiles", &p_res->Profiles,
                                                onvif_add_MediaProfile, onvif_free_MediaProfiles,
                                                parse_profile_element);
}

int onvif_parse_tr2_CreateProfile(XML_NODE* p_node, tr2_CreateProfile_RES* p_res)
{
    // The token is all this answer holds, so the helper's result is also the result of the answer.
    return onvif_get_required_text(p_node, "Token", p_res->Token, sizeof(p_res->Token));
}

// The tree has decoded "&amp;" already; decoding again would change a URI that really holds
// "&amp;".
static int whole_uri(XML_NODE* p_node, char* dst, int size)
{
    const char* uri = onvif_child_text(p_node, "Uri");
    // A missing or empty Uri fails the answer, as does one that onvif_copy_uri refuses. The chain
    // of tests reduces the result to 0 or 1.
    return uri && uri[0] && onvif_copy_uri(uri, dst, size);
}

int onvif_parse_tr2_GetStreamUri(XML_NODE* p_node, tr2_GetStreamUri_RES* p_res)
{
    // The size is taken here because Uri is still an array; inside whole_uri it is only a pointer,
    // and sizeof would give the pointer's size.
    return whole_uri(p_node, p_res->Uri, sizeof(p_res->Uri));
}

int onvif_parse_tr2_GetSnapshotUri(XML_NODE* p_node, tr2_GetSnapshotUri_RES* p_res)
{
    return whole_uri(p_node, p_res->Uri, sizeof(p_res->Uri));
}

int onvif_parse_tr2_GetVideoSourceConfigurations(XML_NODE* p_node,
                                                 tr2_GetVideoSourceConfigurations_RES* p_res)
{
    // The add, free and parse functions have to be the ones for this record type; a new list
    // answer should take over all three together.
    return onvif_parse_run<ONVIF_VideoSourceConfiguration>(
        p_node, "Configurations", &p_res->Configurations, onvif_add_VideoSourceConfiguration,
        onvif_free_VideoSourceConfigurations, onvif_parse_VideoSourceConfiguration);
}

int onvif_parse_tr2_GetAudioSourceConfigurations(XML_NODE* p_node,
                                                 tr2_GetAudioSourceConfigurations_RES* p_res)
{
    return onvif_parse_run<ONVIF_AudioSourceConfiguration>(
        p_node, "Configurations", &p_res->Configurations, onvif_add_AudioSourceConfiguration,
        onvif_free_AudioSourceConfigurations, onvif_parse_AudioSourceConfiguration);
}

int onvif_parse_tr2_GetVideoEncoderConfigurations(XML_NODE* p_node,
                                                  tr2_GetVideoEncoderConfigurations_RES* p_res)
{
    // The item reader is the one set_member uses inside a profile, but here a bad Multicast is
    // reported to the list helper as a failed item and not just dropped.
    return onvif_parse_run<ONVIF_VideoEncoder2Configuration>(
        p_node, "Configurations", &p_res->Configurations, onvif_add_VideoEncoder2Configuration,
        onvif_free_VideoEncoder2Configurations, onvif_parse_VideoEncoder2Configuration);
}

int onvif_parse_tr2_GetAudioEncoderConfigurations(XML_NODE* p_node,
                                                  tr2_GetAudioEncoderConfigurations_RES* p_res)
{
    return onvif_parse_run<ONVIF_AudioEncoder2Configuration>(
        p_node, "Configurations", &p_res->Configurations, onvif_add_AudioEncoder2Configuration,
        onvif_free_AudioEncoder2Configurations, onvif_parse_AudioEncoder2Configuration);
}

int onvif_parse_tr2_GetVideoEncoderConfigurationOptions(
    XML_NODE* p_node, tr2_GetVideoEncoderConfigurationOptions_RES* p_res)
{
    // The options reader always returns 1, so no single Options element is reported to the helper
    // as failed. The same holds for the audio encoder options below.
    return onvif_parse_run<ONVIF_VideoEncoderConfigurationOptions>(
        p_node, "Options", &p_res->Options, onvif_add_VideoEncoderConfigurationOptions,
        onvif_free_VideoEncoderConfigurationOptions, onvif_parse_VideoEncoder2ConfigurationOptions);
}

int onvif_parse_tr2_GetAudioEncoderConfigurationOptions(
    XML_NODE* p_node, tr2_GetAudioEncoderConfigurationOptions_RES* p_res)
{
    return onvif_parse_run<ONVIF_AudioEncoder2ConfigurationOptions>(
        p_node, "Options", &p_res->Options, onvif_add_AudioEncoder2ConfigurationOptions,
        onvif_free_AudioEncoder2ConfigurationOptions, onvif_parse_AudioEncoder2ConfigurationOptions);
}

int onvif_parse_tr2_GetAnalyticsConfigurations(XML_NODE* p_node,
                                               tr2_GetAnalyticsConfigurations_RES* p_res)
{
    // Passes the record on as it is, which compiles only while the tr2 answer type can stand in
    // for the one the trt parser takes.
    return onvif_parse_trt_GetVideoAnalyticsConfigurations(p_node, p_res);
}

int onvif_parse_tr2_GetMasks(XML_NODE* p_node, tr2_GetMasks_RES* p_res)
{
    // A mask lacking either of its two tokens is reported to the helper as a failed item.
    return onvif_parse_run<ONVIF_Mask>(p_node, "Masks", &p_res->Masks, onvif_add_Mask,
                                       onvif_free_Masks, onvif_parse_Mask);
}

int onvif_parse_tr2_CreateMask(XML_NODE* p_node, tr2_CreateMask_RES* p_res)
{
    return onvif_get_required_text(p_node, "Token", p_res->Token, sizeof(p_res->Token));
}

int onvif_parse_tr2_GetMaskOptions(XML_NODE* p_node, tr2_GetMaskOptions_RES* p_res)
{
    // The answer fails only when Options is missing, since the reader itself always returns 1.
    XML_NODE* n = xml_node_soap_get(p_node, "Options");
    return n ? onvif_parse_MaskOptions(n, &p_res->Options) : 0;
}

int onvif_parse_tr2_CreateOSD(XML_NODE* p_node, tr2_CreateOSD_RES* p_res)
{
    return onvif_get_required_text(p_node, "OSDToken", p_res->OSDToken, sizeof(p_res->OSDToken));
}

int onvif_parse_tr2_GetVideoSourceModes(XML_NODE* p_node, tr2_GetVideoSourceModes_RES* p_res)
{
    // The answer element itself is handed over, not a child, so finding the modes in it is up to
    // the shared function.
    return onvif_parse_VideoSourceModes(p_node, &p_res->VideoSourceModes);
}

int onvif_parse_tr2_SetVideoSourceMode(XML_NODE* p_node, tr2_SetVideoSourceMode_RES* p_res)
{
    return onvif_parse_SetVideoSourceModeReboot(p_node, &p_res->Reboot);
}

int onvif_parse_tr2_GetVideoEncoderInstances(XML_NODE* p_node,
                                             tr2_GetVideoEncoderInstances_RES* p_res)
{
    // As with the mask options, only a missing Info fails the answer; an empty one succeeds with
    // Codec_count at 0.
    XML_NODE* n = xml_node_soap_get(p_node, "Info");
    return n ? onvif_parse_EncoderInstanceInfo(n, &p_res->Info) : 0;
}
