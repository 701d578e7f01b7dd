/*
 * Builds media2 request bodies from request records, along with the encoder, mask, polygon and
 * colour pieces inside them. Static helpers append to an open ONVIF_PKT_BUF; the public writers
 * end in onvif_pkt_finish, where a second argument of 0 marks the request as refused. Video
 * source, metadata, audio output and OSD contents come from buf-and-len writers spliced in with
 * ONVIF_PKT_APPEND. A refusal can come after text was already written, so only the return value
 * tells whether buf may be sent.
 */
#include "onvif_build_tr2.h"

#include <string.h>
#include "onvif_build_trt.h"
#include "onvif_pkt.h"
#include "onvif_util.h"


// ---- helpers ----

static const char* float_text(float v, char* text)
{
    // text must point to at least ONVIF_PKT_FLOAT_LEN bytes, the size passed on here. The result
    // holds until the same buffer takes another number, so two calls sharing a buffer cannot feed
    // one append.
    return onvif_format_float(v, TR2_FLOAT_DECIMALS, text, ONVIF_PKT_FLOAT_LEN);
}

// "<tr2:Configuration token=...>"-style start tag.
// A count of a request array must select entries that exist.
static int count_ok(int32_t count, int capacity)
{
    // A negative count is refused rather than sent as an empty list. A count equal to capacity
    // passes: with 4 slots the loops read indexes 0 to 3.
    return count >= 0 && count <= capacity;
}

// Callers check count with count_ok first, as the loop has no limit of its own; a count of 0
// writes nothing. Token goes out only when flagged, so an entry can name a Type alone.
static void configuration_refs(ONVIF_PKT_BUF* b, const tr2_ConfigurationRef* refs, int count)
{
    for (int i = 0; i < count; i++) {
        onvif_pkt_raw(b, "<tr2:Configuration>");
        onvif_pkt_elem(b, "tr2", "Type", refs[i].Type);
        if (refs[i].TokenFlag)
            onvif_pkt_elem(b, "tr2", "Token", refs[i].Token);
        onvif_pkt_raw(b, "</tr2:Configuration>");
    }
}

// ---- tt: types ----

static void video_encoder2(ONVIF_PKT_BUF* b, const ONVIF_VideoEncoder2Configuration* c)
{
    // One buffer serves both FrameRateLimit and Quality, because each number is printed into the
    // packet before the next is formatted.
    char text[ONVIF_PKT_FLOAT_LEN];

    // The children form an ordered sequence in the ONVIF type, so keep this order when adding
    // fields. Token, GovLength and the other attributes are not written here.
    onvif_pkt_tt_text(b, "Name", c->Name);
    onvif_pkt_tt_int(b, "UseCount", c->UseCount);
    onvif_pkt_tt_text(b, "Encoding", c->Encoding);
    onvif_pkt_rawf(b, "<tt:Resolution><tt:Width>%d</tt:Width><tt:Height>%d</tt:Height></tt:Resolution>",
                   c->Resolution.Width, c->Resolution.Height);
    // The start tag is left open for the optional ConstantBitRate, which has three states: absent,
    // true and false. The > that ends the tag starts the FrameRateLimit format, and the
    // BitrateLimit append closes the element, so the block has to stay whole.
    if (c->RateControlFlag) {
        onvif_pkt_raw(b, "<tt:RateControl");
        if (c->RateControl.ConstantBitRateFlag)
            onvif_pkt_rawf(b, " ConstantBitRate=\"%s\"", onvif_pkt_bool_text(c->RateControl.ConstantBitRate));
        onvif_pkt_rawf(b, "><tt:FrameRateLimit>%s</tt:FrameRateLimit>",
                       float_text(c->RateControl.FrameRateLimit, text));
        onvif_pkt_rawf(b, "<tt:BitrateLimit>%d</tt:BitrateLimit></tt:RateControl>",
                       c->RateControl.BitrateLimit);
    }
    if (c->MulticastFlag)
        build_MulticastConfiguration_pkt(b, &c->Multicast);
    onvif_pkt_rawf(b, "<tt:Quality>%s</tt:Quality>", float_text(c->Quality, text));
}

// For callers that supply the surrounding element themselves: the token, GovLength, Profile and
// other attributes in cfg do not appear in the output.
int build_VideoEncoder2Configuration_xml(char* buf, int len, ONVIF_VideoEncoder2Configuration* cfg)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!cfg)
        return onvif_pkt_finish(&b, 0);
    video_encoder2(&b, cfg);
    return onvif_pkt_finish(&b, 1);
}

static void audio_encoder2(ONVIF_PKT_BUF* b, const ONVIF_AudioEncoder2Configuration* c)
{
    onvif_pkt_tt_text(b, "Name", c->Name);
    onvif_pkt_tt_int(b, "UseCount", c->UseCount);
    onvif_pkt_tt_text(b, "Encoding", c->Encoding);
    // Multicast goes between Encoding and Bitrate here, whereas in the video form it follows
    // RateControl.
    if (c->MulticastFlag)
        build_MulticastConfiguration_pkt(b, &c->Multicast);
    onvif_pkt_tt_int(b, "Bitrate", c->Bitrate);
    onvif_pkt_tt_int(b, "SampleRate", c->SampleRate);
}

int build_AudioEncoder2Configuration_xml(char* buf, int len, ONVIF_AudioEncoder2Configuration* cfg)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!cfg)
        return onvif_pkt_finish(&b, 0);
    audio_encoder2(&b, cfg);
    return onvif_pkt_finish(&b, 1);
}

// A tt:Polygon under the element ens:Polygon (tr2:Mask names its own).
static int polygon(ONVIF_PKT_BUF* b, const ONVIF_Polygon* p, const char* ens)
{
    // The bound keeps the loop inside Point. It is tested before the first append, so a refused
    // polygon adds no text of its own; a count of 0 gives an empty Polygon and still succeeds.
    if (p->Point_count > ONVIF_MAX_POLYGON_POINTS)
        return 0;
    onvif_pkt_rawf(b, "<%s:Polygon>", ens);
    for (uint32_t i = 0; i < p->Point_count; i++) {
        onvif_pkt_raw(b, "<tt:Point");
        // Two decimals are kept, so a coordinate of -0.333 goes out as -0.33 and finer differences
        // are lost. The points stay in tt whichever prefix names the Polygon.
        onvif_pkt_attr_float(b, "x", p->Point[i].x, TR2_FLOAT_DECIMALS);
        onvif_pkt_attr_float(b, "y", p->Point[i].y, TR2_FLOAT_DECIMALS);
        onvif_pkt_raw(b, " />");
    }
    onvif_pkt_rawf(b, "</%s:Polygon>", ens);
    return 1;
}

int build_Polygon_xml(char* buf, int len, ONVIF_Polygon* p)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    return onvif_pkt_finish(&b, p && polygon(&b, p, "tt"));
}

// A tt:Color under the element ens:Color.
static void color(ONVIF_PKT_BUF* b, const ONVIF_Color* c, const char* ens)
{
    onvif_pkt_rawf(b, "<%s:Color", ens);
    onvif_pkt_attr_float(b, "X", c->X, TR2_FLOAT_DECIMALS);
    onvif_pkt_attr_float(b, "Y", c->Y, TR2_FLOAT_DECIMALS);
    onvif_pkt_attr_float(b, "Z", c->Z, TR2_FLOAT_DECIMALS);
    if (c->ColorspaceFlag)
        onvif_pkt_attr(b, "Colorspace", c->Colorspace);
    onvif_pkt_raw(b, " />");
}

int build_Color_xml(char* buf, int len, ONVIF_Color* c)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!c)
        return onvif_pkt_finish(&b, 0);
    color(&b, c, "tt");
    return onvif_pkt_finish(&b, 1);
}

// Writes the children of a Mask and returns 0 if its polygon is refused. By then
// ConfigurationToken is already in the packet, so the caller must hand that 0 to onvif_pkt_finish
// instead of finishing normally.
static int mask(ONVIF_PKT_BUF* b, const ONVIF_Mask* m, int with_color)
{
    onvif_pkt_elem(b, "tr2", "ConfigurationToken", m->ConfigurationToken);
    if (!polygon(b, &m->Polygon, "tr2"))
        return 0;
    onvif_pkt_elem(b, "tr2", "Type", m->Type);
    if (with_color)
        color(b, &m->Color, "tr2");
    onvif_pkt_rawf(b, "<tr2:Enabled>%s</tr2:Enabled>", onvif_pkt_bool_text(m->Enabled));
    return 1;
}

// Leaves out the Mask element and its token; mask_xml adds those for the operations.
int build_Mask_xml(char* buf, int len, ONVIF_Mask* m)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    return onvif_pkt_finish(&b, m && mask(&b, m, m->ColorFlag));
}

// ---- operations ----

static int get_configuration(char* buf, int len, const char* op, const tr2_GetConfiguration_REQ* r)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    onvif_pkt_rawf(&b, "<tr2:%s>", op);
    // A NULL record is valid and yields the bare element, so both flags are tested behind r. The
    // two tokens are independent; with both set, ConfigurationToken goes first.
    if (r && r->ConfigurationTokenFlag)
        onvif_pkt_elem(&b, "tr2", "ConfigurationToken", r->ConfigurationToken);
    if (r && r->ProfileTokenFlag)
        onvif_pkt_elem(&b, "tr2", "ProfileToken", r->ProfileToken);
    onvif_pkt_rawf(&b, "</tr2:%s>", op);
    return onvif_pkt_finish(&b, 1);
}

// Defines one writer per name in the list the header also declares from, so a name added there
// gets both. The name is used three ways: GetMetadataConfigurations gives
// build_tr2_GetMetadataConfigurations_xml, takes a tr2_GetMetadataConfigurations_REQ and writes a
// tr2:GetMetadataConfigurations element. A pointer to each request type has to convert to
// tr2_GetConfiguration_REQ for the call to compile.
#define TR2_DEFINE_GET_WRITER(op)                                                              \
    int build_tr2_##op##_xml(char* buf, int len, ONVIF_DEVICE*, tr2_##op##_REQ* p_req)         \
    {                                                                                          \
        return get_configuration(buf, len, #op, p_req);                                        \
    }
TR2_GET_CONFIGURATION_WRITERS(TR2_DEFINE_GET_WRITER)
#undef TR2_DEFINE_GET_WRITER

int build_tr2_GetProfiles_xml(char* buf, int len, ONVIF_DEVICE*, tr2_GetProfiles_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (p_req && !count_ok(p_req->Type_count, TR2_MAX_PROFILE_TYPES))
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<tr2:GetProfiles>");
    if (p_req && p_req->TokenFlag)
        onvif_pkt_elem(&b, "tr2", "Token", p_req->Token);
    // p_req is tested again in the loop condition because a NULL request gets this far; the body
    // then never runs.
    for (int i = 0; p_req && i < p_req->Type_count; i++)
        onvif_pkt_elem(&b, "tr2", "Type", p_req->Type[i]);
    onvif_pkt_raw(&b, "</tr2:GetProfiles>");
    return onvif_pkt_finish(&b, 1);
}

int build_tr2_CreateProfile_xml(char* buf, int len, ONVIF_DEVICE*, tr2_CreateProfile_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    // NULL is tested first so that the count can be read. Refusing before the first append leaves
    // no half-written request behind. A count of 0 is accepted and sends the Name alone.
    if (!p_req || !count_ok(p_req->Configuration_count, TR2_MAX_CONFIGURATION_REFS))
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<tr2:CreateProfile>");
    onvif_pkt_elem(&b, "tr2", "Name", p_req->Name);
    configuration_refs(&b, p_req->Configuration, p_req->Configuration_count);
    onvif_pkt_raw(&b, "</tr2:CreateProfile>");
    return onvif_pkt_finish(&b, 1);
}

int build_tr2_AddConfiguration_xml(char* buf, int len, ONVIF_DEVICE*, tr2_AddConfiguration_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req || !count_ok(p_req->Configuration_count, TR2_MAX_CONFIGURATION_REFS))
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<tr2:AddConfiguration>");
    onvif_pkt_elem(&b, "tr2", "ProfileToken", p_req->ProfileToken);
    // Unlike in CreateProfile, Name is sent only with its flag, so a request can add
    // configurations without giving a name.
    if (p_req->NameFlag)
        onvif_pkt_elem(&b, "tr2", "Name", p_req->Name);
    configuration_refs(&b, p_req->Configuration, p_req->Configuration_count);
    onvif_pkt_raw(&b, "</tr2:AddConfiguration>");
    return onvif_pkt_finish(&b, 1);
}

int build_tr2_RemoveConfiguration_xml(char* buf, int len, ONVIF_DEVICE*,
                                      tr2_RemoveConfiguration_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req || !count_ok(p_req->Configuration_count, TR2_MAX_CONFIGURATION_REFS))
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<tr2:RemoveConfiguration>");
    onvif_pkt_elem(&b, "tr2", "ProfileToken", p_req->ProfileToken);
    configuration_refs(&b, p_req->Configuration, p_req->Configuration_count);
    onvif_pkt_raw(&b, "</tr2:RemoveConfiguration>");
    return onvif_pkt_finish(&b, 1);
}

int build_tr2_SetVideoEncoderConfiguration_xml(char* buf, int len, ONVIF_DEVICE*,
                                               tr2_SetVideoEncoderConfiguration_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    const ONVIF_VideoEncoder2Configuration* c = &p_req->Configuration;
    // The start tag is built by hand because it takes more than a token; onvif_pkt_open_token
    // would already have closed it.
    onvif_pkt_raw(&b, "<tr2:SetVideoEncoderConfiguration><tr2:Configuration");
    onvif_pkt_attr(&b, "token", c->token);
    if (c->GovLengthFlag)
        onvif_pkt_rawf(&b, " GovLength=\"%d\"", c->GovLength);
    if (c->AnchorFrameDistanceFlag)
        onvif_pkt_rawf(&b, " AnchorFrameDistance=\"%d\"", c->AnchorFrameDistance);
    if (c->ProfileFlag)
        onvif_pkt_attr(&b, "Profile", c->Profile);
    // Both booleans are sent even when false, unlike the flagged attributes above. The final >
    // closes the start tag, so new attributes belong before it and children after.
    onvif_pkt_rawf(&b, " GuaranteedFrameRate=\"%s\" Signed=\"%s\">", onvif_pkt_bool_text(c->GuaranteedFrameRate),
                   onvif_pkt_bool_text(c->Signed));
    video_encoder2(&b, c);
    onvif_pkt_raw(&b, "</tr2:Configuration></tr2:SetVideoEncoderConfiguration>");
    return onvif_pkt_finish(&b, 1);
}

int build_tr2_SetAudioEncoderConfiguration_xml(char* buf, int len, ONVIF_DEVICE*,
                                               tr2_SetAudioEncoderConfiguration_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<tr2:SetAudioEncoderConfiguration>");
    onvif_pkt_open_token(&b, "tr2", "Configuration", p_req->Configuration.token);
    audio_encoder2(&b, &p_req->Configuration);
    onvif_pkt_raw(&b, "</tr2:Configuration></tr2:SetAudioEncoderConfiguration>");
    return onvif_pkt_finish(&b, 1);
}

int build_tr2_SetVideoSourceConfiguration_xml(char* buf, int len, ONVIF_DEVICE*,
                                              tr2_SetVideoSourceConfiguration_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<tr2:SetVideoSourceConfiguration>");
    onvif_pkt_open_token(&b, "tr2", "Configuration", p_req->Configuration.token);
    // The writer continues right after the start tag and adds the children only; both end tags
    // follow here.
    ONVIF_PKT_APPEND(&b, build_VideoSourceConfiguration_xml, &p_req->Configuration);
    onvif_pkt_raw(&b, "</tr2:Configuration></tr2:SetVideoSourceConfiguration>");
    return onvif_pkt_finish(&b, 1);
}

// CompressionType needs both its flag and a non-empty text to be sent, while a false GeoLocation
// or ShapePolygon is left out. All three are attributes, so they have to be in place before the >
// is appended and the spliced writer adds the children.
int build_tr2_SetMetadataConfiguration_xml(char* buf, int len, ONVIF_DEVICE*,
                                           tr2_SetMetadataConfiguration_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    const ONVIF_MetadataConfiguration* c = &p_req->Configuration;
    onvif_pkt_raw(&b, "<tr2:SetMetadataConfiguration><tr2:Configuration");
    onvif_pkt_attr(&b, "token", c->token);
    // The attributes the device reported go back with the rest: left out, a Set of what was
    // read would switch the camera's metadata compression or geolocation off.
    if (c->CompressionTypeFlag && c->CompressionType[0])
        onvif_pkt_attr(&b, "CompressionType", c->CompressionType);
    // Absent reads as false; an unset value is not sent.
    if (c->GeoLocation)
        onvif_pkt_raw(&b, " GeoLocation=\"true\"");
    if (c->ShapePolygon)
        onvif_pkt_raw(&b, " ShapePolygon=\"true\"");
    onvif_pkt_raw(&b, ">");
    ONVIF_PKT_APPEND(&b, build_MetadataConfiguration_xml, &p_req->Configuration);
    onvif_pkt_raw(&b, "</tr2:Configuration></tr2:SetMetadataConfiguration>");
    return onvif_pkt_finish(&b, 1);
}

int build_tr2_SetAudioOutputConfiguration_xml(char* buf, int len, ONVIF_DEVICE*,
                                              tr2_SetAudioOutputConfiguration_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<tr2:SetAudioOutputConfiguration>");
    onvif_pkt_open_token(&b, "tr2", "Configuration", p_req->Configuration.token);
    ONVIF_PKT_APPEND(&b, build_AudioOutputConfiguration_xml, &p_req->Configuration);
    onvif_pkt_raw(&b, "</tr2:Configuration></tr2:SetAudioOutputConfiguration>");
    return onvif_pkt_finish(&b, 1);
}

int build_tr2_SetAudioSourceConfiguration_xml(char* buf, int len, ONVIF_DEVICE*,
                                              tr2_SetAudioSourceConfiguration_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<tr2:SetAudioSourceConfiguration>");
    // This request holds token, Name, UseCount and SourceToken directly instead of in a
    // Configuration member, so the children are written one by one.
    onvif_pkt_open_token(&b, "tr2", "Configuration", p_req->token);
    onvif_pkt_tt_text(&b, "Name", p_req->Name);
    onvif_pkt_tt_int(&b, "UseCount", p_req->UseCount);
    onvif_pkt_tt_text(&b, "SourceToken", p_req->SourceToken);
    onvif_pkt_raw(&b, "</tr2:Configuration></tr2:SetAudioSourceConfiguration>");
    return onvif_pkt_finish(&b, 1);
}

int build_tr2_SetAudioDecoderConfiguration_xml(char* buf, int len, ONVIF_DEVICE*,
                                               tr2_SetAudioDecoderConfiguration_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<tr2:SetAudioDecoderConfiguration>");
    onvif_pkt_open_token(&b, "tr2", "Configuration", p_req->token);
    onvif_pkt_tt_text(&b, "Name", p_req->Name);
    onvif_pkt_tt_int(&b, "UseCount", p_req->UseCount);
    onvif_pkt_raw(&b, "</tr2:Configuration></tr2:SetAudioDecoderConfiguration>");
    return onvif_pkt_finish(&b, 1);
}

// Shared by CreateOSD and SetOSD, which differ only in the element name. osd is read without a
// test, so callers refuse a NULL request before taking the address of its OSD member.
static int osd_xml(char* buf, int len, const char* op, ONVIF_OSDConfiguration* osd)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    onvif_pkt_rawf(&b, "<tr2:%s>", op);
    onvif_pkt_open_token(&b, "tr2", "OSD", osd->token);
    ONVIF_PKT_APPEND(&b, build_OSDConfiguration_xml, osd);
    onvif_pkt_rawf(&b, "</tr2:OSD></tr2:%s>", op);
    return onvif_pkt_finish(&b, 1);
}

int build_tr2_CreateOSD_xml(char* buf, int len, ONVIF_DEVICE*, tr2_CreateOSD_REQ* p_req)
{
    if (!p_req)
        return ONVIF_ERR_BAD_REQUEST;
    return osd_xml(buf, len, "CreateOSD", &p_req->OSD);
}

int build_tr2_SetOSD_xml(char* buf, int len, ONVIF_DEVICE*, tr2_SetOSD_REQ* p_req)
{
    if (!p_req)
        return ONVIF_ERR_BAD_REQUEST;
    return osd_xml(buf, len, "SetOSD", &p_req->OSD);
}

// Two optional tokens: GetOSDs and GetMasks.
static int two_tokens(char* buf, int len, const char* op, int f1, const char* n1, const char* v1,
                      int f2, const char* n2, const char* v2)
{
    // Each flag alone decides whether its element is written. Without a request the callers pass a
    // 0 flag together with a NULL value, so that value is never looked at.
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    onvif_pkt_rawf(&b, "<tr2:%s>", op);
    if (f1)
        onvif_pkt_elem(&b, "tr2", n1, v1);
    if (f2)
        onvif_pkt_elem(&b, "tr2", n2, v2);
    onvif_pkt_rawf(&b, "</tr2:%s>", op);
    return onvif_pkt_finish(&b, 1);
}

int build_tr2_GetOSDs_xml(char* buf, int len, ONVIF_DEVICE*, tr2_GetOSDs_REQ* p_req)
{
    return two_tokens(buf, len, "GetOSDs", p_req && p_req->OSDTokenFlag, "OSDToken",
                      p_req ? p_req->OSDToken : NULL, p_req && p_req->ConfigurationTokenFlag,
                      "ConfigurationToken", p_req ? p_req->ConfigurationToken : NULL);
}

int build_tr2_GetMasks_xml(char* buf, int len, ONVIF_DEVICE*, tr2_GetMasks_REQ* p_req)
{
    return two_tokens(buf, len, "GetMasks", p_req && p_req->TokenFlag, "Token",
                      p_req ? p_req->Token : NULL, p_req && p_req->ConfigurationTokenFlag,
                      "ConfigurationToken", p_req ? p_req->ConfigurationToken : NULL);
}

static int mask_xml(char* buf, int len, const char* op, const ONVIF_Mask* m)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    onvif_pkt_rawf(&b, "<tr2:%s>", op);
    onvif_pkt_open_token(&b, "tr2", "Mask", m->token);
    // Two start tags are already in the packet when the polygon is checked; finishing with 0
    // reports the partial text as a refused request, and it must not be sent.
    if (!mask(&b, m, m->ColorFlag))
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_rawf(&b, "</tr2:Mask></tr2:%s>", op);
    return onvif_pkt_finish(&b, 1);
}

int build_tr2_SetMask_xml(char* buf, int len, ONVIF_DEVICE*, tr2_SetMask_REQ* p_req)
{
    // Tested before the call, since mask_xml reads the token of the mask at once.
    if (!p_req)
        return ONVIF_ERR_BAD_REQUEST;
    return mask_xml(buf, len, "SetMask", &p_req->Mask);
}

int build_tr2_CreateMask_xml(char* buf, int len, ONVIF_DEVICE*, tr2_CreateMask_REQ* p_req)
{
    if (!p_req)
        return ONVIF_ERR_BAD_REQUEST;
    return mask_xml(buf, len, "CreateMask", &p_req->Mask);
}
