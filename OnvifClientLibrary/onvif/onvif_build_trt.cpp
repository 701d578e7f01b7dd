/*
 * Writes the XML bodies of media service requests, and the configuration types they carry, into a
 * caller's buffer. Static writers append the children of one type; the public functions set up an
 * ONVIF_PKT_BUF, test the record, add the operation and configuration elements around those
 * children and return what onvif_pkt_finish makes of it. Writers that can refuse their input
 * return 0, which must reach onvif_pkt_finish because the text so far may stop in mid-element.
 * Much of the content was read from a camera earlier, so unknown spellings and kept attributes are
 * written back as they were.
 */
#include <strings.h>
#include "onvif_build_trt.h"

#include <string.h>
#include "onvif_enum.h"
#include "onvif_parse_trt.h"
#include "onvif_pkt.h"
#include "onvif_util.h"
#include "text_buf.h"

// Digits after the point for the X, Y and Z of an OSD colour.
#define OSD_COLOR_DECIMALS 6
#define OSD_POS_DECIMALS 6               // as read: fewer would move the OSD on every Apply

// ---- helpers ----

static int is_name_start(unsigned char c)
{
    // Bytes from 0x80 up are accepted without decoding, so names with UTF-8 letters pass. The
    // parameter must stay unsigned: as a signed char those bytes would be negative and fail the
    // comparison.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

// Digits, hyphen and dot count only after the first position. The caller tests the first character
// with is_name_start, so a1 passes and 1a does not.
static int is_name_char(unsigned char c)
{
    return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The attribute a camera put after Type, kept as `name="value"`. It goes back into a start
// tag, so the name must be a plain XML name and the value is escaped again. 0 when the text
// is not of that form.
int build_AnyAttribute_pkt(ONVIF_PKT_BUF* b, const char* text)
{
    // Splits at the first equals sign, so a value may hold further ones. For Id="7" the sign is at
    // index 2, the quotes at 3 and 5, the name length is 2 and the value length 5 - 3 - 1 = 1.
    const char* eq = strchr(text, '=');
    size_t len = strlen(text);
    // Refuses text without an equals sign, and with it empty text, before len - 1 is used below. A
    // sign in first place means an empty name.
    if (!eq || eq == text || !is_name_start((unsigned char)text[0]))
        return 0;
    // Every byte up to the sign is tested, so a blank in the name, as in a b="1", refuses the
    // text.
    for (const char* p = text; p < eq; p++)
        if (!is_name_char((unsigned char)*p))
            return 0;
    const char* open = eq + 1;
    const char* close = text + len - 1;
    // One lone quote after the sign would be both open and close, and is refused. Two quotes with
    // nothing between them pass as an empty value. Quotes further inside belong to the value:
    // a="x" b="y" yields one attribute named a, not two.
    if (*open != '"' || close <= open || *close != '"')
        return 0;

    char name[ONVIF_ANY_ATTRIBUTE_LEN];
    char value[ONVIF_ANY_ATTRIBUTE_LEN];
    size_t nlen = (size_t)(eq - text);
    size_t vlen = (size_t)(close - open - 1);
    // Too long is refused and not cut, since a shortened name or value would be a different
    // attribute. Using >= keeps a byte for the NUL.
    if (nlen >= sizeof(name) || vlen >= sizeof(value))
        return 0;
    text_copy_n(name, sizeof(name), text, nlen);
    text_copy_n(value, sizeof(value), open + 1, vlen);
    onvif_pkt_attr(b, name, value);
    // 1 speaks for the form of the text only; whether the attribute fitted is for the buffer to
    // tell.
    return 1;
}

// Sends exactly one address. IPv6 is chosen only when it is filled and IPv4 is empty; with both
// filled IPv4 wins, and with both empty the element still goes out as type IPv4.
void build_MulticastConfiguration_pkt(ONVIF_PKT_BUF* b, const ONVIF_MulticastConfiguration* mc)
{
    if (!mc->IPv4Address[0] && mc->IPv6Address[0]) {
        onvif_pkt_raw(b, "<tt:Multicast><tt:Address><tt:Type>IPv6</tt:Type>");
        onvif_pkt_tt_text(b, "IPv6Address", mc->IPv6Address);
    } else {
        onvif_pkt_raw(b, "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type>");
        onvif_pkt_tt_text(b, "IPv4Address", mc->IPv4Address);
    }
    onvif_pkt_raw(b, "</tt:Address>");
    onvif_pkt_tt_int(b, "Port", mc->Port);
    onvif_pkt_tt_int(b, "TTL", mc->TTL);
    onvif_pkt_rawf(b, "<tt:AutoStart>%s</tt:AutoStart></tt:Multicast>", onvif_pkt_bool_text(mc->AutoStart));
}

// Called after the Configuration end tag, as a sibling of that element. It goes out for false as
// well, so the camera is told either way.
static void force_persistence(ONVIF_PKT_BUF* b, uint32_t v)
{
    onvif_pkt_rawf(b, "<trt:ForcePersistence>%s</trt:ForcePersistence>", onvif_pkt_bool_text(v));
}

// <trt:Configuration token="...">
static void configuration_open(ONVIF_PKT_BUF* b, const char* token)
{
    // Leaves the element open; the caller writes the end tag after the children.
    onvif_pkt_raw(b, "<trt:Configuration");
    onvif_pkt_attr(b, "token", token);
    onvif_pkt_raw(b, ">");
}

// Simple items go first, then element items, each list in its own order. Two empty lists still
// produce an empty Parameters element.
void build_ItemList_pkt(ONVIF_PKT_BUF* b, const ONVIF_ItemList* items)
{
    onvif_pkt_raw(b, "<tt:Parameters>");
    for (const ONVIF_SimpleItem* s = items->SimpleItem; s; s = s->next) {
        onvif_pkt_raw(b, "<tt:SimpleItem");
        onvif_pkt_attr(b, "Name", s->Name);
        onvif_pkt_attr(b, "Value", s->Value);
        onvif_pkt_raw(b, " />");
    }
    for (const ONVIF_ElementItem* e = items->ElementItem; e; e = e->next) {
        onvif_pkt_raw(b, "<tt:ElementItem");
        onvif_pkt_attr(b, "Name", e->Name);
        // An item without a tree keeps its name and goes out with no content.
        onvif_pkt_raw(b, ">");
        // Re-written through the tree so only well-formed XML goes out.
        if (e->AnyFlag && e->Any)
            onvif_pkt_xml(b, e->Any);
        onvif_pkt_raw(b, "</tt:ElementItem>");
    }
    onvif_pkt_raw(b, "</tt:Parameters>");
}

// Modules or rules; eol follows each start and end tag. 0 for a bad kept attribute.
static int configs(ONVIF_PKT_BUF* b, const ONVIF_Config* list, const char* elem, const char* eol)
{
    // A null list writes nothing and counts as success. The name and type of each entry are passed
    // on without a test for emptiness.
    for (const ONVIF_Config* c = list; c; c = c->next) {
        onvif_pkt_rawf(b, "<tt:%s", elem);
        onvif_pkt_attr(b, "Name", c->Name);
        onvif_pkt_attr(b, "Type", c->Type);
        // The kept attribute must go in while the start tag is open. On refusal that tag stays
        // unfinished in b, so a caller has to give up the whole text and cannot skip just this
        // entry.
        if (c->AnyAttributeFlag && !build_AnyAttribute_pkt(b, c->AnyAttribute))
            return 0;
        onvif_pkt_rawf(b, ">%s", eol);
        build_ItemList_pkt(b, &c->Parameters);
        onvif_pkt_rawf(b, "</tt:%s>%s", elem, eol);
    }
    return 1;
}

// Writes the children only. The configuration's token is an attribute of the surrounding element
// and comes from configuration_open, so the fragment function built on this one leaves it out.
static void video_source_configuration(ONVIF_PKT_BUF* b, const ONVIF_VideoSourceConfiguration* c)
{
    onvif_pkt_tt_text(b, "Name", c->Name);
    onvif_pkt_tt_int(b, "UseCount", c->UseCount);
    onvif_pkt_tt_text(b, "SourceToken", c->SourceToken);
    onvif_pkt_rawf(b, "<tt:Bounds x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\"></tt:Bounds>",
                   c->Bounds.x, c->Bounds.y, c->Bounds.width, c->Bounds.height);
    // Rotation is the one extension written. When the extension flag is set without the rotate
    // flag, an empty Extension element goes out.
    if (!c->ExtensionFlag)
        return;
    onvif_pkt_raw(b, "<tt:Extension>");
    if (c->Extension.RotateFlag) {
        const ONVIF_Rotate* r = &c->Extension.Rotate;
        onvif_pkt_rawf(b, "<tt:Rotate><tt:Mode>%s</tt:Mode>", onvif_RotateModeToString(r->Mode));
        // Degree has a flag of its own, so a mode can be sent without naming an angle.
        if (r->DegreeFlag)
            onvif_pkt_tt_int(b, "Degree", r->Degree);
        onvif_pkt_raw(b, "</tt:Rotate>");
    }
    onvif_pkt_raw(b, "</tt:Extension>");
}

// SendPrimacy is optional but has a fixed place between OutputToken and OutputLevel, because the
// schema orders these children.
static void audio_output_configuration(ONVIF_PKT_BUF* b, const ONVIF_AudioOutputConfigurationData* c)
{
    onvif_pkt_tt_text(b, "Name", c->Name);
    onvif_pkt_tt_int(b, "UseCount", c->UseCount);
    onvif_pkt_tt_text(b, "OutputToken", c->OutputToken);
    if (c->SendPrimacyFlag)
        onvif_pkt_tt_text(b, "SendPrimacy", c->SendPrimacy);
    onvif_pkt_tt_int(b, "OutputLevel", c->OutputLevel);
}

// Writes the inner Color element, where all values are attributes. osd_color_elem puts the named
// element around it.
static void osd_color(ONVIF_PKT_BUF* b, const ONVIF_OSDColor* c)
{
    onvif_pkt_raw(b, "<tt:Color");
    onvif_pkt_attr_float(b, "X", c->X, OSD_COLOR_DECIMALS);
    onvif_pkt_attr_float(b, "Y", c->Y, OSD_COLOR_DECIMALS);
    onvif_pkt_attr_float(b, "Z", c->Z, OSD_COLOR_DECIMALS);
    // The colour space read from the camera goes back; none read, none sent.
    if (c->ColorspaceFlag && c->Colorspace[0])
        onvif_pkt_attr(b, "Colorspace", c->Colorspace);
    onvif_pkt_raw(b, "></tt:Color>");
}

// Transparent belongs to the outer element, not to Color. Without its flag the attribute is left
// out altogether, which differs from sending 0.
static void osd_color_elem(ONVIF_PKT_BUF* b, const char* name, const ONVIF_OSDColor* c)
{
    if (c->TransparentFlag)
        onvif_pkt_rawf(b, "<tt:%s Transparent=\"%d\">", name, c->Transparent);
    else
        onvif_pkt_rawf(b, "<tt:%s>", name);
    osd_color(b, c);
    onvif_pkt_rawf(b, "</tt:%s>", name);
}

static void osd_text(ONVIF_PKT_BUF* b, const ONVIF_OSDTextConfiguration* t)
{
    // A text type beyond the four reads as Plain; while the type is untouched it goes back
    // as the camera spelled it.
    const char* type = onvif_OSDTextTypeToString(t->Type);
    // Three tests guard the kept spelling. Suppose the camera sent Banner, which reads as Plain:
    // while the type is Plain, Banner goes back. Once the type is changed, Banner no longer maps
    // to it and the standard name is sent. A spelling that differs only in case also gives way to
    // the standard one.
    if (t->TypeText[0] && strcasecmp(t->TypeText, type) != 0 &&
        onvif_StringToOSDTextType(t->TypeText) == t->Type)
        onvif_pkt_tt_text(b, "Type", t->TypeText);
    else
        onvif_pkt_rawf(b, "<tt:Type>%s</tt:Type>", type);
    // From here on each element depends on its own flag and not on the text type, so a date format
    // that was set goes out even beside a plain text type.
    if (t->DateFormatFlag)
        onvif_pkt_tt_text(b, "DateFormat", t->DateFormat);
    if (t->TimeFormatFlag)
        onvif_pkt_tt_text(b, "TimeFormat", t->TimeFormat);
    if (t->FontSizeFlag)
        onvif_pkt_tt_int(b, "FontSize", t->FontSize);
    if (t->FontColorFlag)
        osd_color_elem(b, "FontColor", &t->FontColor);
    if (t->BackgroundColorFlag)
        osd_color_elem(b, "BackgroundColor", &t->BackgroundColor);
    if (t->PlainTextFlag)
        onvif_pkt_tt_text(b, "PlainText", t->PlainText);
}

// Leaves out the OSD's token, which osd_xml writes as an attribute of the element around this.
static void osd_configuration(ONVIF_PKT_BUF* b, const ONVIF_OSDConfiguration* o)
{
    onvif_pkt_tt_text(b, "VideoSourceConfigurationToken", o->VideoSourceConfigurationToken);
    onvif_pkt_rawf(b, "<tt:Type>%s</tt:Type>", onvif_OSDTypeToString(o->Type));
    onvif_pkt_rawf(b, "<tt:Position><tt:Type>%s</tt:Type>", onvif_OSDPosTypeToString(o->Position.Type));
    // Coordinates go out only when present, so a position given by its type alone does not gain a
    // false 0, 0.
    if (o->Position.PosFlag) {
        onvif_pkt_raw(b, "<tt:Pos");
        onvif_pkt_attr_float(b, "x", o->Position.Pos.x, OSD_POS_DECIMALS);
        onvif_pkt_attr_float(b, "y", o->Position.Pos.y, OSD_POS_DECIMALS);
        onvif_pkt_raw(b, " />");
    }
    onvif_pkt_raw(b, "</tt:Position>");
    // The text and image blocks follow their flags and not the OSD type, so whoever fills the
    // record must keep flags and type in step.
    if (o->TextStringFlag) {
        onvif_pkt_raw(b, "<tt:TextString>");
        osd_text(b, &o->TextString);
        onvif_pkt_raw(b, "</tt:TextString>");
    }
    if (o->ImageFlag) {
        onvif_pkt_raw(b, "<tt:Image>");
        onvif_pkt_tt_text(b, "ImgPath", o->Image.ImgPath);
        onvif_pkt_raw(b, "</tt:Image>");
    }
}

// Modules come before rules. A bad kept attribute in either list returns 0 with elements still
// open in b, and the caller must then finish the buffer with 0.
static int video_analytics_configuration(ONVIF_PKT_BUF* b, const ONVIF_VideoAnalyticsConfiguration* c)
{
    onvif_pkt_tt_text(b, "Name", c->Name);
    onvif_pkt_tt_int(b, "UseCount", c->UseCount);
    onvif_pkt_raw(b, "<tt:AnalyticsEngineConfiguration>");
    if (!configs(b, c->AnalyticsEngineConfiguration, "AnalyticsModule", ""))
        return 0;
    onvif_pkt_raw(b, "</tt:AnalyticsEngineConfiguration><tt:RuleEngineConfiguration>");
    if (!configs(b, c->RuleEngineConfiguration, "Rule", ""))
        return 0;
    onvif_pkt_raw(b, "</tt:RuleEngineConfiguration>");
    return 1;
}

// Writes the children only; token, compression type, GeoLocation and ShapePolygon are attributes
// that build_trt_SetMetadataConfiguration_xml puts on the element around them. Returns 0 only for
// a bad kept attribute in the module list.
static int metadata_configuration(ONVIF_PKT_BUF* b, const ONVIF_MetadataConfiguration* c)
{
    onvif_pkt_tt_text(b, "Name", c->Name);
    onvif_pkt_tt_int(b, "UseCount", c->UseCount);
    if (c->PTZStatusFlag)
        onvif_pkt_rawf(b, "<tt:PTZStatus><tt:Status>%s</tt:Status><tt:Position>%s</tt:Position></tt:PTZStatus>",
                       onvif_pkt_bool_text(c->PTZStatus.Status), onvif_pkt_bool_text(c->PTZStatus.Position));
    // Events read with an empty filter go back as one: a topic with an empty dialect would
    // be another filter.
    if (c->EventsFlag && !c->Events.TopicExpression[0] && !c->Events.Dialect[0]) {
        onvif_pkt_raw(b, "<tt:Events><tt:Filter></tt:Filter></tt:Events>");
    } else if (c->EventsFlag) {
        // Reached when at least one of topic and dialect is filled, so a topic without a dialect
        // is sent with the Dialect attribute passed on empty.
        onvif_pkt_raw(b, "<tt:Events>\r\n<tt:Filter>\r\n<wsnt:TopicExpression");
        onvif_pkt_attr(b, "Dialect", c->Events.Dialect);
        onvif_pkt_raw(b, ">");
        onvif_pkt_text(b, c->Events.TopicExpression);
        onvif_pkt_raw(b, "</wsnt:TopicExpression>\r\n</tt:Filter>\r\n</tt:Events>\r\n");
    }
    if (c->AnalyticsFlag)
        onvif_pkt_rawf(b, "<tt:Analytics>%s</tt:Analytics>", onvif_pkt_bool_text(c->Analytics));
    // Multicast and SessionTimeout have no flag and go out every time; a timeout of 60 becomes
    // PT60S.
    build_MulticastConfiguration_pkt(b, &c->Multicast);
    onvif_pkt_rawf(b, "<tt:SessionTimeout>PT%dS</tt:SessionTimeout>", c->SessionTimeout);
    // The flag decides about the element and the list about its content: flag set with a null list
    // sends an empty element, flag clear sends none.
    if (c->AnalyticsEngineConfigurationFlag) {
        onvif_pkt_raw(b, "<tt:AnalyticsEngineConfiguration>");
        if (!configs(b, c->AnalyticsEngineConfiguration, "AnalyticsModule", "\r\n"))
            return 0;
        onvif_pkt_raw(b, "</tt:AnalyticsEngineConfiguration>");
    }
    return 1;
}

// ---- shared tt: types ----

int build_ItemList_xml(char* buf, int len, ONVIF_ItemList* items)
{
    // The buffer is set up before the null test because onvif_pkt_finish needs it to turn the 0
    // into a return value.
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!items)
        return onvif_pkt_finish(&b, 0);
    build_ItemList_pkt(&b, items);
    return onvif_pkt_finish(&b, 1);
}

// A null list is a valid empty one here and ends as success with no text, unlike a null record in
// the functions around it.
int build_AnalyticsModules_xml(char* buf, int len, ONVIF_Config* modules)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    return onvif_pkt_finish(&b, configs(&b, modules, "AnalyticsModule", "\r\n"));
}

// A null record and a refused attribute take the same way out: both make the second argument 0.
// The && keeps the writer from being called on null.
int build_MetadataConfiguration_xml(char* buf, int len, ONVIF_MetadataConfiguration* cfg)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    return onvif_pkt_finish(&b, cfg && metadata_configuration(&b, cfg));
}

// Gives the children without a Configuration element or token.
int build_VideoSourceConfiguration_xml(char* buf, int len, ONVIF_VideoSourceConfiguration* cfg)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!cfg)
        return onvif_pkt_finish(&b, 0);
    video_source_configuration(&b, cfg);
    return onvif_pkt_finish(&b, 1);
}

int build_AudioOutputConfiguration_xml(char* buf, int len, ONVIF_AudioOutputConfigurationData* cfg)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!cfg)
        return onvif_pkt_finish(&b, 0);
    audio_output_configuration(&b, cfg);
    return onvif_pkt_finish(&b, 1);
}

// Gives just the Color element; the Transparent attribute of the record is not part of it.
int build_OSDColor_xml(char* buf, int len, ONVIF_OSDColor* color)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!color)
        return onvif_pkt_finish(&b, 0);
    osd_color(&b, color);
    return onvif_pkt_finish(&b, 1);
}

// Gives the content of TextString without that element, which osd_configuration adds when it
// writes a whole OSD.
int build_OSDTextConfiguration_xml(char* buf, int len, ONVIF_OSDTextConfiguration* text)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!text)
        return onvif_pkt_finish(&b, 0);
    osd_text(&b, text);
    return onvif_pkt_finish(&b, 1);
}

// Since the token is not among the children, two records that differ only in their token give the
// same text here.
int build_OSDConfiguration_xml(char* buf, int len, ONVIF_OSDConfiguration* osd)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!osd)
        return onvif_pkt_finish(&b, 0);
    osd_configuration(&b, osd);
    return onvif_pkt_finish(&b, 1);
}

// Either engine's list can refuse the record; the text written up to that point then does not
// count.
int build_VideoAnalyticsConfiguration_xml(char* buf, int len, ONVIF_VideoAnalyticsConfiguration* cfg)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    return onvif_pkt_finish(&b, cfg && video_analytics_configuration(&b, cfg));
}

// ---- operations ----

int build_trt_CreateProfile_xml(char* buf, int len, ONVIF_DEVICE*, trt_CreateProfile_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<trt:CreateProfile>");
    onvif_pkt_elem(&b, "trt", "Name", p_req->Name);
    // Both flag and text are needed: a flag left set on an empty field must not send an empty
    // token. Without the element the device chooses the token.
    if (p_req->TokenFlag && p_req->Token[0])
        onvif_pkt_elem(&b, "trt", "Token", p_req->Token);
    onvif_pkt_raw(&b, "</trt:CreateProfile>");
    return onvif_pkt_finish(&b, 1);
}

// The order is shared by the set requests: operation, Configuration with its token, children, end
// tag, then ForcePersistence inside the operation.
int build_trt_SetVideoSourceConfiguration_xml(char* buf, int len, ONVIF_DEVICE*,
                                              trt_SetVideoSourceConfiguration_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<trt:SetVideoSourceConfiguration>");
    configuration_open(&b, p_req->Configuration.token);
    video_source_configuration(&b, &p_req->Configuration);
    onvif_pkt_raw(&b, "</trt:Configuration>");
    force_persistence(&b, p_req->ForcePersistence);
    onvif_pkt_raw(&b, "</trt:SetVideoSourceConfiguration>");
    return onvif_pkt_finish(&b, 1);
}

int build_trt_SetVideoEncoderConfiguration_xml(char* buf, int len, ONVIF_DEVICE*,
                                               trt_SetVideoEncoderConfiguration_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    const ONVIF_VideoEncoderConfiguration* c = &p_req->Configuration;
    onvif_pkt_raw(&b, "<trt:SetVideoEncoderConfiguration>");
    configuration_open(&b, c->token);
    onvif_pkt_tt_text(&b, "Name", c->Name);
    onvif_pkt_tt_int(&b, "UseCount", c->UseCount);
    // Only the codec the configuration names: an unknown one is sent back as the camera
    // spelled it, and without any name the request is refused rather than guessed.
    const char* encoding = onvif_video_encoding_name(c);
    // The name is looked up only after part of the request is in b, so refusal goes through
    // onvif_pkt_finish with 0, which keeps that part from being taken for a request.
    if (!encoding[0])
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_tt_text(&b, "Encoding", encoding);
    onvif_pkt_rawf(&b, "<tt:Resolution><tt:Width>%d</tt:Width><tt:Height>%d</tt:Height></tt:Resolution>",
                   c->Resolution.Width, c->Resolution.Height);
    onvif_pkt_tt_int(&b, "Quality", c->Quality);
    // The three limits share one flag and go out together or not at all.
    if (c->RateControlFlag) {
        onvif_pkt_raw(&b, "<tt:RateControl>");
        onvif_pkt_tt_int(&b, "FrameRateLimit", c->RateControl.FrameRateLimit);
        onvif_pkt_tt_int(&b, "EncodingInterval", c->RateControl.EncodingInterval);
        onvif_pkt_tt_int(&b, "BitrateLimit", c->RateControl.BitrateLimit);
        onvif_pkt_raw(&b, "</tt:RateControl>");
    }
    // Only these two codecs have a block of their own. For any other encoding the name alone is
    // sent, even if the H264 or MPEG4 fields still hold values from before.
    if (c->Encoding == ONVIF_VideoEncoding_H264)
        onvif_pkt_rawf(&b, "<tt:H264><tt:GovLength>%d</tt:GovLength><tt:H264Profile>%s</tt:H264Profile></tt:H264>",
                       c->H264.GovLength, onvif_H264ProfileToString(c->H264.H264Profile));
    else if (c->Encoding == ONVIF_VideoEncoding_MPEG4)
        onvif_pkt_rawf(&b, "<tt:MPEG4><tt:GovLength>%d</tt:GovLength><tt:Mpeg4Profile>%s</tt:Mpeg4Profile></tt:MPEG4>",
                       c->MPEG4.GovLength, onvif_Mpeg4ProfileToString(c->MPEG4.Mpeg4Profile));
    build_MulticastConfiguration_pkt(&b, &c->Multicast);
    onvif_pkt_rawf(&b, "<tt:SessionTimeout>PT%dS</tt:SessionTimeout>", c->SessionTimeout);
    onvif_pkt_raw(&b, "</trt:Configuration>");
    force_persistence(&b, p_req->ForcePersistence);
    onvif_pkt_raw(&b, "</trt:SetVideoEncoderConfiguration>");
    return onvif_pkt_finish(&b, 1);
}

// This request keeps token, name and the rest directly in the record, so the children are written
// here and not by a shared writer.
int build_trt_SetAudioSourceConfiguration_xml(char* buf, int len, ONVIF_DEVICE*,
                                              trt_SetAudioSourceConfiguration_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<trt:SetAudioSourceConfiguration>");
    configuration_open(&b, p_req->token);
    onvif_pkt_tt_text(&b, "Name", p_req->Name);
    onvif_pkt_tt_int(&b, "UseCount", p_req->UseCount);
    onvif_pkt_tt_text(&b, "SourceToken", p_req->SourceToken);
    onvif_pkt_raw(&b, "</trt:Configuration>");
    force_persistence(&b, p_req->ForcePersistence);
    onvif_pkt_raw(&b, "</trt:SetAudioSourceConfiguration>");
    return onvif_pkt_finish(&b, 1);
}

int build_trt_SetAudioEncoderConfiguration_xml(char* buf, int len, ONVIF_DEVICE*,
                                               trt_SetAudioEncoderConfiguration_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<trt:SetAudioEncoderConfiguration>");
    configuration_open(&b, p_req->token);
    onvif_pkt_tt_text(&b, "Name", p_req->Name);
    onvif_pkt_tt_int(&b, "UseCount", p_req->UseCount);
    const char* encoding = onvif_audio_encoding_name(p_req->Encoding, p_req->EncodingText);
    // As for video, an encoding without a name ends the request, so no empty Encoding element
    // reaches the camera.
    if (!encoding[0])
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_tt_text(&b, "Encoding", encoding);
    onvif_pkt_tt_int(&b, "Bitrate", p_req->Bitrate);
    onvif_pkt_tt_int(&b, "SampleRate", p_req->SampleRate);
    build_MulticastConfiguration_pkt(&b, &p_req->Multicast);
    onvif_pkt_rawf(&b, "<tt:SessionTimeout>PT%dS</tt:SessionTimeout>", p_req->SessionTimeout);
    onvif_pkt_raw(&b, "</trt:Configuration>");
    force_persistence(&b, p_req->ForcePersistence);
    onvif_pkt_raw(&b, "</trt:SetAudioEncoderConfiguration>");
    return onvif_pkt_finish(&b, 1);
}

// Options requests of sources and encoders: configuration token before profile token.
static int options_xml(char* buf, int len, const char* op, const trt_ConfigurationOptions_REQ* p_req)
{
    // A null request is allowed and gives the bare operation element, as does one whose tokens are
    // unset or empty. op goes into both tags unchanged, so it must be a plain element name, as the
    // fixed strings of the callers are.
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    onvif_pkt_rawf(&b, "<trt:%s>", op);
    if (p_req && p_req->ConfigurationTokenFlag && p_req->ConfigurationToken[0])
        onvif_pkt_elem(&b, "trt", "ConfigurationToken", p_req->ConfigurationToken);
    if (p_req && p_req->ProfileTokenFlag && p_req->ProfileToken[0])
        onvif_pkt_elem(&b, "trt", "ProfileToken", p_req->ProfileToken);
    onvif_pkt_rawf(&b, "</trt:%s>", op);
    return onvif_pkt_finish(&b, 1);
}

// Passes p_req on untested, since options_xml copes with null.
int build_trt_GetVideoSourceConfigurationOptions_xml(char* buf, int len, ONVIF_DEVICE*,
                                                     trt_GetVideoSourceConfigurationOptions_REQ* p_req)
{
    return options_xml(buf, len, "GetVideoSourceConfigurationOptions", p_req);
}

int build_trt_GetVideoEncoderConfigurationOptions_xml(char* buf, int len, ONVIF_DEVICE*,
                                                      trt_GetVideoEncoderConfigurationOptions_REQ* p_req)
{
    return options_xml(buf, len, "GetVideoEncoderConfigurationOptions", p_req);
}

int build_trt_GetAudioSourceConfigurationOptions_xml(char* buf, int len, ONVIF_DEVICE*,
                                                     trt_GetAudioSourceConfigurationOptions_REQ* p_req)
{
    return options_xml(buf, len, "GetAudioSourceConfigurationOptions", p_req);
}

// The operation name is all that sets this apart from the other callers of options_xml.
int build_trt_GetAudioEncoderConfigurationOptions_xml(char* buf, int len, ONVIF_DEVICE*,
                                                      trt_GetAudioEncoderConfigurationOptions_REQ* p_req)
{
    return options_xml(buf, len, "GetAudioEncoderConfigurationOptions", p_req);
}

int build_trt_GetStreamUri_xml(char* buf, int len, ONVIF_DEVICE*, trt_GetStreamUri_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    // The stream type and protocol come from enum-to-text functions and go through the format
    // string. The profile token is text from the record, so it goes through onvif_pkt_elem, whose
    // values are escaped.
    onvif_pkt_rawf(&b,
                   "<trt:GetStreamUri><trt:StreamSetup><tt:Stream>%s</tt:Stream>"
                   "<tt:Transport><tt:Protocol>%s</tt:Protocol></tt:Transport></trt:StreamSetup>",
                   onvif_StreamTypeToString(p_req->Stream),
                   onvif_TransportProtocolToString(p_req->Protocol));
    onvif_pkt_elem(&b, "trt", "ProfileToken", p_req->ProfileToken);
    onvif_pkt_raw(&b, "</trt:GetStreamUri>");
    return onvif_pkt_finish(&b, 1);
}

// Options requests of audio outputs, decoders and metadata: no emptiness test.
static int options2_xml(char* buf, int len, const char* op, const trt_ConfigurationOptions2_REQ* p_req)
{
    // A flag that is set on an empty token sends an empty element here, so a caller must clear the
    // flag to ask without that token.
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    onvif_pkt_rawf(&b, "<trt:%s>", op);
    if (p_req && p_req->ConfigurationTokenFlag)
        onvif_pkt_elem(&b, "trt", "ConfigurationToken", p_req->ConfigurationToken);
    if (p_req && p_req->ProfileTokenFlag)
        onvif_pkt_elem(&b, "trt", "ProfileToken", p_req->ProfileToken);
    onvif_pkt_rawf(&b, "</trt:%s>", op);
    return onvif_pkt_finish(&b, 1);
}

// Null is refused before options2_xml, which would accept it and build an empty request. No buffer
// is set up on this path, so buf is left as it was.
int build_trt_GetAudioOutputConfigurationOptions_xml(char* buf, int len, ONVIF_DEVICE*,
                                                     trt_GetAudioOutputConfigurationOptions_REQ* p_req)
{
    if (!p_req)
        return ONVIF_ERR_BAD_REQUEST;
    return options2_xml(buf, len, "GetAudioOutputConfigurationOptions", p_req);
}

int build_trt_GetAudioDecoderConfigurationOptions_xml(char* buf, int len, ONVIF_DEVICE*,
                                                      trt_GetAudioDecoderConfigurationOptions_REQ* p_req)
{
    if (!p_req)
        return ONVIF_ERR_BAD_REQUEST;
    return options2_xml(buf, len, "GetAudioDecoderConfigurationOptions", p_req);
}

// Unlike the two audio requests that use options2_xml, null is passed on and yields the bare
// operation element.
int build_trt_GetMetadataConfigurationOptions_xml(char* buf, int len, ONVIF_DEVICE*,
                                                  trt_GetMetadataConfigurationOptions_REQ* p_req)
{
    return options2_xml(buf, len, "GetMetadataConfigurationOptions", p_req);
}

// The token comes from the same record as the children, so the record must hold the token of the
// output configuration that is to change.
int build_trt_SetAudioOutputConfiguration_xml(char* buf, int len, ONVIF_DEVICE*,
                                              trt_SetAudioOutputConfiguration_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<trt:SetAudioOutputConfiguration>");
    configuration_open(&b, p_req->Configuration.token);
    audio_output_configuration(&b, &p_req->Configuration);
    onvif_pkt_raw(&b, "</trt:Configuration>");
    force_persistence(&b, p_req->ForcePersistence);
    onvif_pkt_raw(&b, "</trt:SetAudioOutputConfiguration>");
    return onvif_pkt_finish(&b, 1);
}

// A decoder configuration has just a token, name and use count to send; there is no codec to
// check, so only a null request is refused here.
int build_trt_SetAudioDecoderConfiguration_xml(char* buf, int len, ONVIF_DEVICE*,
                                               trt_SetAudioDecoderConfiguration_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<trt:SetAudioDecoderConfiguration>");
    configuration_open(&b, p_req->token);
    onvif_pkt_tt_text(&b, "Name", p_req->Name);
    onvif_pkt_tt_int(&b, "UseCount", p_req->UseCount);
    onvif_pkt_raw(&b, "</trt:Configuration>");
    force_persistence(&b, p_req->ForcePersistence);
    onvif_pkt_raw(&b, "</trt:SetAudioDecoderConfiguration>");
    return onvif_pkt_finish(&b, 1);
}

// Without a request, or without a filled token, the element is empty and the camera is asked for
// its OSDs without a filter.
int build_trt_GetOSDs_xml(char* buf, int len, ONVIF_DEVICE*, trt_GetOSDs_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    onvif_pkt_raw(&b, "<trt:GetOSDs>");
    if (p_req && p_req->ConfigurationTokenFlag && p_req->ConfigurationToken[0])
        onvif_pkt_elem(&b, "trt", "ConfigurationToken", p_req->ConfigurationToken);
    onvif_pkt_raw(&b, "</trt:GetOSDs>");
    return onvif_pkt_finish(&b, 1);
}

// osd must not be null; both callers test the request and then pass the address of a member. The
// token attribute is written for either operation, with whatever the record holds.
static int osd_xml(char* buf, int len, const char* op, const ONVIF_OSDConfiguration* osd)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    onvif_pkt_rawf(&b, "<trt:%s><trt:OSD", op);
    onvif_pkt_attr(&b, "token", osd->token);
    onvif_pkt_raw(&b, ">");
    osd_configuration(&b, osd);
    onvif_pkt_rawf(&b, "</trt:OSD></trt:%s>", op);
    return onvif_pkt_finish(&b, 1);
}

int build_trt_SetOSD_xml(char* buf, int len, ONVIF_DEVICE*, trt_SetOSD_REQ* p_req)
{
    // The test has to come before the member's address is taken, as osd_xml does not test its
    // pointer.
    if (!p_req)
        return ONVIF_ERR_BAD_REQUEST;
    return osd_xml(buf, len, "SetOSD", &p_req->OSD);
}

int build_trt_CreateOSD_xml(char* buf, int len, ONVIF_DEVICE*, trt_CreateOSD_REQ* p_req)
{
    if (!p_req)
        return ONVIF_ERR_BAD_REQUEST;
    return osd_xml(buf, len, "CreateOSD", &p_req->OSD);
}

int build_trt_SetVideoAnalyticsConfiguration_xml(char* buf, int len, ONVIF_DEVICE*,
                                                 trt_SetVideoAnalyticsConfiguration_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<trt:SetVideoAnalyticsConfiguration>");
    configuration_open(&b, p_req->Configuration.token);
    // On refusal the Configuration element is still open, so the function leaves at once and
    // writes no end tags.
    if (!video_analytics_configuration(&b, &p_req->Configuration))
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "</trt:Configuration>");
    force_persistence(&b, p_req->ForcePersistence);
    onvif_pkt_raw(&b, "</trt:SetVideoAnalyticsConfiguration>");
    return onvif_pkt_finish(&b, 1);
}

int build_trt_SetMetadataConfiguration_xml(char* buf, int len, ONVIF_DEVICE*,
                                           trt_SetMetadataConfiguration_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    const ONVIF_MetadataConfiguration* c = &p_req->Configuration;
    // Opens the element by hand, because configuration_open would close the start tag right after
    // the token and leave no room for the other attributes.
    onvif_pkt_raw(&b, "<trt:SetMetadataConfiguration><trt:Configuration");
    onvif_pkt_attr(&b, "token", c->token);
    // An empty compression type names none: the camera would take "" for a type it lacks.
    if (c->CompressionTypeFlag && c->CompressionType[0])
        onvif_pkt_attr(&b, "CompressionType", c->CompressionType);
    onvif_pkt_rawf(&b, " GeoLocation=\"%s\" ShapePolygon=\"%s\">", onvif_pkt_bool_text(c->GeoLocation),
                   onvif_pkt_bool_text(c->ShapePolygon));
    // The attributes above are already in b when the children are refused, so the whole text is
    // given up, not just the module list.
    if (!metadata_configuration(&b, c))
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "</trt:Configuration>");
    force_persistence(&b, p_req->ForcePersistence);
    onvif_pkt_raw(&b, "</trt:SetMetadataConfiguration>");
    return onvif_pkt_finish(&b, 1);
}
