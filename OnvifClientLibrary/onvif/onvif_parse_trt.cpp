/*
 * Fills the media service's records from the parsed XML of a device's answer. The answer parsers
 * at the end find the element they need and pass it to a record parser, which passes nested
 * elements on to smaller ones; list answers also supply the add and free functions of their record
 * type. A return of 0 means the record cannot be used, and it travels up to the answer. Absent
 * optional elements leave their fields as they were, so records must arrive prepared, and the Flag
 * fields tell an absent value from a zero. Where heap lists hang from a record, the comments below
 * say who releases them after a failure.
 */
#include "onvif_parse_trt.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "onvif_device.h"
#include "onvif_enum.h"
#include "onvif_parse_cap.h"
#include "onvif_parse_common.h"
#include "text_buf.h"

// ---- helpers ----

// The value an int field takes from a float text, without the undefined cast of a
// value beyond int32.
static int32_t float_to_int(float f)
{
    // Only NaN differs from itself. It would pass both range tests below and reach the cast, which
    // is undefined for it, so it becomes 0 here.
    if (f != f)
        return 0;
    // As a float, 2147483647 rounds up to 2147483648, so the test must be ">=": 2147483648.0f is
    // already too big for int32. The next float below it, 2147483520, passes and casts exactly.
    if (f >= 2147483647.0f)
        return INT32_MAX;
    // The lower bound is exactly representable as a float, so equality gives the same INT32_MIN
    // that the cast would.
    if (f <= -2147483648.0f)
        return INT32_MIN;
    // The cast drops the fraction toward zero: 29.97 becomes 29 and -0.5 becomes 0.
    return (int32_t)f;
}

// Reads a child's text and stores what conv makes of it. A 0 means there was no text and *out is
// untouched, so callers can preset a default or set a presence flag from the result. A word conv
// does not know still returns 1, with conv's fallback in *out.
static int get_enum(XML_NODE* parent, const char* name, int (*conv)(const char*), int* out)
{
    const char* t = onvif_child_text(parent, name);
    if (!t)
        return 0;
    *out = conv(t);
    return 1;
}

// ---- small records ----

int onvif_parse_IntRectangle(XML_NODE* node, ONVIF_IntRectangle* rect)
{
    // The four values are attributes of the element, not children. The results are ignored, so a
    // missing one keeps its old value and the rectangle is still accepted.
    onvif_get_attr_int(node, "x", &rect->x);
    onvif_get_attr_int(node, "y", &rect->y);
    onvif_get_attr_int(node, "width", &rect->width);
    onvif_get_attr_int(node, "height", &rect->height);
    return 1;
}

// Unlike the rectangles, a resolution carries its numbers in child elements. It cannot fail; a
// missing side keeps the value the record came with.
int onvif_parse_VideoResolution(XML_NODE* node, ONVIF_VideoResolution* res)
{
    onvif_get_int(node, "Width", &res->Width);
    onvif_get_int(node, "Height", &res->Height);
    return 1;
}

int onvif_parse_Rotate(XML_NODE* node, ONVIF_Rotate* rotate)
{
    get_enum(node, "Mode", onvif_StringToRotateMode, &rotate->Mode);
    // The flag separates a device that sent 0 degrees from one that sent no Degree at all.
    if (onvif_get_int(node, "Degree", &rotate->Degree))
        rotate->DegreeFlag = 1;
    return 1;
}

// Only an address can make this fail. Port, TTL and AutoStart are optional, while a 0 from here
// makes the encoder or metadata configuration around it fail too.
int onvif_parse_MulticastConfiguration(XML_NODE* node, ONVIF_MulticastConfiguration* mc)
{
    XML_NODE* addr = xml_node_soap_get(node, "Address");
    // Addresses go through the whole-text reader because a shortened address would name a
    // different group. This runs before the numbers are read, so a failed record keeps its old
    // port and TTL.
    if (addr && (!onvif_get_whole_text(addr, "IPv4Address", mc->IPv4Address, sizeof(mc->IPv4Address)) ||
                 !onvif_get_whole_text(addr, "IPv6Address", mc->IPv6Address, sizeof(mc->IPv6Address))))
        return 0;
    onvif_get_int(node, "Port", &mc->Port);
    onvif_get_int(node, "TTL", &mc->TTL);
    onvif_get_bool(node, "AutoStart", &mc->AutoStart);
    return 1;
}

// The floating point counterpart of onvif_parse_IntRectangle, used for the exposure window: edges
// instead of a corner and a size, again from attributes.
int onvif_parse_Rectangle(XML_NODE* node, ONVIF_Rectangle* rect)
{
    onvif_get_attr_float(node, "bottom", &rect->bottom);
    onvif_get_attr_float(node, "top", &rect->top);
    onvif_get_attr_float(node, "right", &rect->right);
    onvif_get_attr_float(node, "left", &rect->left);
    return 1;
}

// ---- analytics items, modules and rules ----

int onvif_parse_SimpleItem(XML_NODE* node, ONVIF_SimpleItem* item)
{
    // Name and Value use the plain text reader and its result is ignored, so neither can fail the
    // item.
    onvif_get_attr_text(node, "Name", item->Name, sizeof(item->Name));
    onvif_get_attr_text(node, "Value", item->Value, sizeof(item->Value));
    return 1;
}

// Keeps the item's child as XML text, rendered again from the tree, since its structure is not
// modelled here. The text is a heap buffer that belongs to the item once it is stored in Any. The
// result is 0 only when the child cannot be rendered.
int onvif_parse_ElementItem(XML_NODE* node, ONVIF_ElementItem* item)
{
    // An item without a name is accepted as it stands, and its child is not read.
    if (!onvif_get_attr_text(node, "Name", item->Name, sizeof(item->Name)))
        return 1;
    XML_NODE* child = node->f_child;
    if (!child)
        return 1;

    // The flag records that a child was present. It is set before the buffer exists, so Any has to
    // be checked as well before it is used.
    item->AnyFlag = 1;
    // The writer gets exactly this size as its limit; the 8 bytes are headroom over the computed
    // length.
    uint32_t len = xml_calc_buf_len(child) + 8;
    char* buf = (char*)onvif_list_calloc(1, len);
    if (!buf)
        return 1;
    if (xml_write_buf(child, buf, (int)len) < 0) {
        // A child the writer cannot render would go back as a broken element.
        free(buf);
        return 0;
    }
    // The item takes ownership only after the rendering worked. Until then buf is local, so the
    // failure path above can free it without leaving a dangling pointer in the item.
    item->Any = buf;
    return 1;
}

int onvif_parse_ItemList(XML_NODE* node, ONVIF_ItemList* list)
{
    // The two kinds of item go to separate lists. Order is kept within each kind, but how simple
    // and element items were mixed in the message is lost.
    onvif_parse_list<ONVIF_SimpleItem>(node, "SimpleItem", &list->SimpleItem, onvif_add_SimpleItem,
                                       onvif_free_SimpleItems, onvif_parse_SimpleItem);
    onvif_parse_list<ONVIF_ElementItem>(node, "ElementItem", &list->ElementItem,
                                        onvif_add_ElementItem, onvif_free_ElementItems,
                                        onvif_parse_ElementItem);
    return 1;
}

// Walks the whole attribute chain and remembers the latest entry that is really an attribute and
// has a name. The caller may therefore use the name of a non-NULL result without checking it; data
// can still be NULL.
static XML_NODE* last_attribute(XML_NODE* node)
{
    XML_NODE* last = NULL;
    for (XML_NODE* a = node->f_attrib; a; a = a->next)
        if (a->type == NTYPE_ATTRIB && a->name)
            last = a;
    return last;
}

// Reads one analytics module or one rule; both have the same shape. It fails only when the
// attribute kept beside Type does not fit its field.
int onvif_parse_Config(XML_NODE* node, ONVIF_Config* cfg)
{
    onvif_get_attr_text(node, "Name", cfg->Name, sizeof(cfg->Name));

    const char* type = xml_attr_get(node, "Type");
    if (type) {
        text_copy(cfg->Type, sizeof(cfg->Type), type);
        // Cameras declare the prefix of the Type value after Type; it must travel back.
        XML_NODE* last = last_attribute(node);
        // If Type is itself the last attribute, nothing follows it and nothing is kept. With
        // Name="a" Type="p:T" xmlns:p="u", the last attribute is the declaration, and AnyAttribute
        // becomes xmlns:p="u", ready to be written into a start tag.
        if (last && soap_strcmp(last->name, "Type") != 0) {
            int n = snprintf(cfg->AnyAttribute, sizeof(cfg->AnyAttribute), "%s=\"%s\"",
                             last->name, last->data ? last->data : "");
            // snprintf returns the length it needed, so a value equal to the size already means
            // the text was cut by one character. Half an attribute would make any element it is
            // written into malformed, so the field is emptied and the record fails.
            if (n < 0 || n >= (int)sizeof(cfg->AnyAttribute)) {
                cfg->AnyAttribute[0] = '\0';
                return 0;
            }
            // Set only once the whole attribute is stored, so the flag implies usable text.
            cfg->AnyAttributeFlag = 1;
        }
    }

    XML_NODE* params = xml_node_soap_get(node, "Parameters");
    if (params)
        onvif_parse_ItemList(params, &cfg->Parameters);
    return 1;
}

// Appends the modules to the list at *head and hands the list result on, so a module that fails
// makes the enclosing configuration fail. The rule engine parser below differs only in the child
// name it looks for.
int onvif_parse_AnalyticsEngineConfiguration(XML_NODE* node, ONVIF_Config** head)
{
    return onvif_parse_list<ONVIF_Config>(node, "AnalyticsModule", head, onvif_add_Config,
                                          onvif_free_Configs, onvif_parse_Config);
}

int onvif_parse_RuleEngineConfiguration(XML_NODE* node, ONVIF_Config** head)
{
    return onvif_parse_list<ONVIF_Config>(node, "Rule", head, onvif_add_Config, onvif_free_Configs,
                                          onvif_parse_Config);
}

// ---- configurations ----

int onvif_parse_VideoSourceConfigurationExtension(XML_NODE* node,
                                                  ONVIF_VideoSourceConfigurationExtension* ext)
{
    // onvif_parse_Rotate returns 1 in every case, so RotateFlag simply means the element was
    // there.
    XML_NODE* rotate = xml_node_soap_get(node, "Rotate");
    if (rotate)
        ext->RotateFlag = onvif_parse_Rotate(rotate, &ext->Rotate);
    return 1;
}

int onvif_parse_VideoSourceConfiguration(XML_NODE* node, ONVIF_VideoSourceConfiguration* cfg)
{
    onvif_get_text(node, "Name", cfg->Name, sizeof(cfg->Name));
    onvif_get_int(node, "UseCount", &cfg->UseCount);
    // The configuration's own token is an attribute, while the token of the source it refers to is
    // a child element. Both are checked before Bounds and Extension, so those stay untouched in a
    // failed record.
    if (!onvif_get_whole_attr(node, "token", cfg->token, sizeof(cfg->token)) ||
        !onvif_get_whole_text(node, "SourceToken", cfg->SourceToken, sizeof(cfg->SourceToken)))
        return 0;

    XML_NODE* bounds = xml_node_soap_get(node, "Bounds");
    if (bounds)
        onvif_parse_IntRectangle(bounds, &cfg->Bounds);

    XML_NODE* ext = xml_node_soap_get(node, "Extension");
    if (ext) {
        onvif_parse_VideoSourceConfigurationExtension(ext, &cfg->Extension);
        // An empty Extension element sets this too; look at RotateFlag to learn whether it held
        // anything.
        cfg->ExtensionFlag = 1;
    }
    return 1;
}

// The same checks as for a video source configuration, without bounds or extension. No heap lists
// are attached, so a caller has nothing to release when this fails.
int onvif_parse_AudioSourceConfiguration(XML_NODE* node, ONVIF_AudioSourceConfiguration* cfg)
{
    onvif_get_text(node, "Name", cfg->Name, sizeof(cfg->Name));
    onvif_get_int(node, "UseCount", &cfg->UseCount);
    if (!onvif_get_whole_attr(node, "token", cfg->token, sizeof(cfg->token)) ||
        !onvif_get_whole_text(node, "SourceToken", cfg->SourceToken, sizeof(cfg->SourceToken)))
        return 0;
    return 1;
}

int onvif_parse_VideoRateControl(XML_NODE* node, ONVIF_VideoRateControl* rc)
{
    float fps = 0;
    // The rate is read as a float and then narrowed, so a text such as 29.97 gives 29. If the
    // element is absent, fps is not used and the field keeps its value.
    if (onvif_get_float(node, "FrameRateLimit", &fps))
        rc->FrameRateLimit = float_to_int(fps);
    onvif_get_int(node, "EncodingInterval", &rc->EncodingInterval);
    onvif_get_int(node, "BitrateLimit", &rc->BitrateLimit);
    // This one is an attribute, while the limits above are children. The flag lets a device that
    // said false be told from one that said nothing.
    const char* cbr = xml_attr_get(node, "ConstantBitRate");
    if (cbr) {
        rc->ConstantBitRateFlag = 1;
        rc->ConstantBitRate = onvif_parse_Boolean(cbr);
    }
    return 1;
}

int onvif_parse_H264Configuration(XML_NODE* node, ONVIF_H264Configuration* h264)
{
    onvif_get_int(node, "GovLength", &h264->GovLength);
    get_enum(node, "H264Profile", onvif_StringToH264Profile, &h264->H264Profile);
    return 1;
}

int onvif_parse_Mpeg4Configuration(XML_NODE* node, ONVIF_Mpeg4Configuration* mpeg4)
{
    onvif_get_int(node, "GovLength", &mpeg4->GovLength);
    get_enum(node, "Mpeg4Profile", onvif_StringToMpeg4Profile, &mpeg4->Mpeg4Profile);
    return 1;
}

// Turns a configuration back into the codec name to send. A known enum value goes through the
// converter; for any other value the text stored by onvif_parse_VideoEncoderConfiguration is
// returned, so an unknown codec goes back as the device spelled it. The range test needs the enum
// values from JPEG to H265 to stay contiguous.
const char* onvif_video_encoding_name(const ONVIF_VideoEncoderConfiguration* cfg)
{
    if (!cfg)
        return "";
    // The converter's fallback for an unknown value is a real codec name: never use it here.
    if (cfg->Encoding >= ONVIF_VideoEncoding_JPEG && cfg->Encoding <= ONVIF_VideoEncoding_H265)
        return onvif_VideoEncodingToString(cfg->Encoding);
    return cfg->EncodingText;
}

// Takes the value and the text separately instead of a configuration record. The -1 that
// onvif_parse_AudioEncoderConfiguration stores when no codec was named falls outside the range and
// so yields the text, or an empty string for NULL.
const char* onvif_audio_encoding_name(int encoding, const char* text)
{
    // As for video: the converter's fallback is a real codec, never sent in place of another.
    if (encoding >= ONVIF_AudioEncoding_G711 && encoding <= ONVIF_AudioEncoding_AAC)
        return onvif_AudioEncodingToString(encoding);
    return text ? text : "";
}

// Encoding has to be read before the codec sections, because it decides which of them is looked
// at. Only the token and the multicast address can make the record fail.
int onvif_parse_VideoEncoderConfiguration(XML_NODE* node, ONVIF_VideoEncoderConfiguration* cfg)
{
    XML_NODE* n;

    onvif_get_text(node, "Name", cfg->Name, sizeof(cfg->Name));
    onvif_get_int(node, "UseCount", &cfg->UseCount);
    if (!onvif_get_whole_attr(node, "token", cfg->token, sizeof(cfg->token)))
        return 0;
    // The element, not the "encoding" attribute some cameras add: the attribute may name a
    // codec this service cannot express while the element says what the stream carries.
    if (get_enum(node, "Encoding", onvif_StringToVideoEncoding, &cfg->Encoding))
        onvif_get_text(node, "Encoding", cfg->EncodingText, sizeof(cfg->EncodingText));
    if ((n = xml_node_soap_get(node, "Resolution")) != NULL)
        onvif_parse_VideoResolution(n, &cfg->Resolution);
    // Some cameras send a fractional quality; the integer part is kept.
    onvif_get_int(node, "Quality", &cfg->Quality);
    if ((n = xml_node_soap_get(node, "RateControl")) != NULL)
        cfg->RateControlFlag = onvif_parse_VideoRateControl(n, &cfg->RateControl);
    // A codec section counts only when it matches Encoding. A device that reports H264 and also
    // sends a leftover MPEG4 section gets H264Flag set and MPEG4Flag left alone.
    if (cfg->Encoding == ONVIF_VideoEncoding_MPEG4 && (n = xml_node_soap_get(node, "MPEG4")) != NULL)
        cfg->MPEG4Flag = onvif_parse_Mpeg4Configuration(n, &cfg->MPEG4);
    if (cfg->Encoding == ONVIF_VideoEncoding_H264 && (n = xml_node_soap_get(node, "H264")) != NULL)
        cfg->H264Flag = onvif_parse_H264Configuration(n, &cfg->H264);
    if ((n = xml_node_soap_get(node, "Multicast")) != NULL &&
        !onvif_parse_MulticastConfiguration(n, &cfg->Multicast))
        return 0;
    onvif_get_duration(node, "SessionTimeout", &cfg->SessionTimeout);
    return 1;
}

int onvif_parse_AudioEncoderConfiguration(XML_NODE* node, ONVIF_AudioEncoderConfiguration* cfg)
{
    XML_NODE* n;

    onvif_get_text(node, "Name", cfg->Name, sizeof(cfg->Name));
    onvif_get_int(node, "UseCount", &cfg->UseCount);
    if (!onvif_get_whole_attr(node, "token", cfg->token, sizeof(cfg->token)))
        return 0;
    // Without a codec named, none is assumed: a cleared 0 would read as G711.
    cfg->Encoding = -1;
    // Replaces the -1 only if the element has text. The text is stored beside the enum so that
    // onvif_audio_encoding_name can still name a codec the enum does not cover.
    if (get_enum(node, "Encoding", onvif_StringToAudioEncoding, &cfg->Encoding))
        onvif_get_text(node, "Encoding", cfg->EncodingText, sizeof(cfg->EncodingText));
    onvif_get_int(node, "Bitrate", &cfg->Bitrate);
    onvif_get_int(node, "SampleRate", &cfg->SampleRate);
    if ((n = xml_node_soap_get(node, "Multicast")) != NULL &&
        !onvif_parse_MulticastConfiguration(n, &cfg->Multicast))
        return 0;
    onvif_get_duration(node, "SessionTimeout", &cfg->SessionTimeout);
    return 1;
}

// Takes the whole PTZ configuration because the limits are stored inside it. A missing Range or
// axis is not an error: the result is still 1, so the caller's PanTiltLimitsFlag marks the
// element, not its numbers.
int onvif_parse_PanTiltLimits(XML_NODE* node, ONVIF_PTZConfiguration* cfg)
{
    XML_NODE* range = xml_node_soap_get(node, "Range");
    XML_NODE* n;
    if (!range)
        return 1;
    if ((n = xml_node_soap_get(range, "XRange")) != NULL)
        onvif_parse_FloatRange(n, &cfg->PanTiltLimits.XRange);
    if ((n = xml_node_soap_get(range, "YRange")) != NULL)
        onvif_parse_FloatRange(n, &cfg->PanTiltLimits.YRange);
    return 1;
}

// Zoom has a single axis, so only XRange is read. As with pan and tilt, a missing range leaves the
// stored limits unchanged.
int onvif_parse_ZoomLimits(XML_NODE* node, ONVIF_PTZConfiguration* cfg)
{
    XML_NODE* range = xml_node_soap_get(node, "Range");
    XML_NODE* n;
    if (range && (n = xml_node_soap_get(range, "XRange")) != NULL)
        onvif_parse_FloatRange(n, &cfg->ZoomLimits.XRange);
    return 1;
}

int onvif_parse_PTZConfiguration(XML_NODE* node, ONVIF_PTZConfiguration* cfg)
{
    XML_NODE* n;

    onvif_get_text(node, "Name", cfg->Name, sizeof(cfg->Name));
    onvif_get_int(node, "UseCount", &cfg->UseCount);
    // NodeToken is needed to address the PTZ node, so it gets the same strict reading as the
    // configuration's own token.
    if (!onvif_get_whole_attr(node, "token", cfg->token, sizeof(cfg->token)) ||
        !onvif_get_whole_text(node, "NodeToken", cfg->NodeToken, sizeof(cfg->NodeToken)))
        return 0;
    if ((n = xml_node_soap_get(node, "DefaultPTZSpeed")) != NULL)
        cfg->DefaultPTZSpeedFlag = onvif_parse_PTZVector(n, &cfg->DefaultPTZSpeed);
    // The text is fetched first so that the flag depends on the element being there. The result of
    // the duration parser is not looked at.
    const char* timeout = onvif_child_text(node, "DefaultPTZTimeout");
    if (timeout) {
        cfg->DefaultPTZTimeoutFlag = 1;
        onvif_parse_XSDDuration(timeout, &cfg->DefaultPTZTimeout);
    }
    if ((n = xml_node_soap_get(node, "PanTiltLimits")) != NULL)
        cfg->PanTiltLimitsFlag = onvif_parse_PanTiltLimits(n, cfg);
    if ((n = xml_node_soap_get(node, "ZoomLimits")) != NULL) {
        onvif_parse_ZoomLimits(n, cfg);
        cfg->ZoomLimitsFlag = 1;
    }
    // The three ramps are attributes, and each flag is set only if its number was read, since 0
    // would otherwise look the same as absent.
    if (onvif_get_attr_int(node, "MoveRamp", &cfg->MoveRamp))
        cfg->MoveRampFlag = 1;
    if (onvif_get_attr_int(node, "PresetRamp", &cfg->PresetRamp))
        cfg->PresetRampFlag = 1;
    if (onvif_get_attr_int(node, "PresetTourRamp", &cfg->PresetTourRamp))
        cfg->PresetTourRampFlag = 1;
    return 1;
}

// Fills two heap lists owned by cfg and releases them itself on failure, so callers need no
// cleanup after a 0. A refused token returns directly because neither list has been started by
// then.
int onvif_parse_VideoAnalyticsConfiguration(XML_NODE* node, ONVIF_VideoAnalyticsConfiguration* cfg)
{
    XML_NODE* n;

    onvif_get_text(node, "Name", cfg->Name, sizeof(cfg->Name));
    onvif_get_int(node, "UseCount", &cfg->UseCount);
    if (!onvif_get_whole_attr(node, "token", cfg->token, sizeof(cfg->token)))
        return 0;
    if ((n = xml_node_soap_get(node, "AnalyticsEngineConfiguration")) != NULL &&
        !onvif_parse_AnalyticsEngineConfiguration(n, &cfg->AnalyticsEngineConfiguration))
        goto fail;
    if ((n = xml_node_soap_get(node, "RuleEngineConfiguration")) != NULL &&
        !onvif_parse_RuleEngineConfiguration(n, &cfg->RuleEngineConfiguration))
        goto fail;
    return 1;
fail:
    // Either list may be filled here: when the rules fail, the modules before them have already
    // been read completely. Both are released together so no half-read configuration is left
    // behind.
    onvif_free_VideoAnalyticsConfiguration_cfgs(cfg);
    return 0;
}

int onvif_parse_PTZFilter(XML_NODE* node, ONVIF_PTZFilter* filter)
{
    // Left uninitialised on purpose of the reads below: v is used only after the getter reported a
    // value. The fields receive a plain 0 or 1.
    int32_t v;
    if (onvif_get_bool(node, "Status", &v))
        filter->Status = v ? 1 : 0;
    if (onvif_get_bool(node, "Position", &v))
        filter->Position = v ? 1 : 0;
    return 1;
}

int onvif_parse_EventSubscription(XML_NODE* node, ONVIF_EventSubscription* events)
{
    XML_NODE* filter = xml_node_soap_get(node, "Filter");
    XML_NODE* topic = filter ? xml_node_soap_get(filter, "TopicExpression") : NULL;
    // A subscription without a filter text is valid and stores nothing. The caller still sets
    // EventsFlag, so an empty TopicExpression has to be expected with that flag.
    if (!topic || !topic->data || !topic->data[0])
        return 1;
    // The dialect says how the expression is to be interpreted, so a part of it would be useless.
    // If it is refused, the expression is not stored either.
    if (!onvif_get_whole_attr(topic, "Dialect", events->Dialect, sizeof(events->Dialect)))
        return 0;
    text_copy(events->TopicExpression, sizeof(events->TopicExpression), topic->data);
    return 1;
}

// Unlike the video analytics parser, this one does not release its module list when it fails;
// whoever owns the record must do so. The list is read last, so a failure over the token, events
// or multicast leaves it as it came.
int onvif_parse_MetadataConfiguration(XML_NODE* node, ONVIF_MetadataConfiguration* cfg)
{
    XML_NODE* n;
    const char* a;

    onvif_get_text(node, "Name", cfg->Name, sizeof(cfg->Name));
    onvif_get_int(node, "UseCount", &cfg->UseCount);
    if (!onvif_get_whole_attr(node, "token", cfg->token, sizeof(cfg->token)))
        return 0;
    if (onvif_get_attr_text(node, "CompressionType", cfg->CompressionType, sizeof(cfg->CompressionType)))
        cfg->CompressionTypeFlag = 1;
    // Values, not presence bits.
    if ((a = xml_attr_get(node, "GeoLocation")) != NULL)
        cfg->GeoLocation = onvif_parse_Boolean(a) ? 1 : 0;
    if ((a = xml_attr_get(node, "ShapePolygon")) != NULL)
        cfg->ShapePolygon = onvif_parse_Boolean(a) ? 1 : 0;

    if (onvif_get_bool(node, "Analytics", &cfg->Analytics))
        cfg->AnalyticsFlag = 1;
    onvif_get_duration(node, "SessionTimeout", &cfg->SessionTimeout);
    if ((n = xml_node_soap_get(node, "PTZStatus")) != NULL)
        cfg->PTZStatusFlag = onvif_parse_PTZFilter(n, &cfg->PTZStatus);
    if ((n = xml_node_soap_get(node, "Events")) != NULL) {
        if (!onvif_parse_EventSubscription(n, &cfg->Events))
            return 0;
        cfg->EventsFlag = 1;
    }
    if ((n = xml_node_soap_get(node, "Multicast")) != NULL &&
        !onvif_parse_MulticastConfiguration(n, &cfg->Multicast))
        return 0;
    if ((n = xml_node_soap_get(node, "AnalyticsEngineConfiguration")) != NULL) {
        // The flag follows only after the list was read, and an engine without modules is treated
        // as the list parser reports it.
        if (!onvif_parse_AnalyticsEngineConfiguration(n, &cfg->AnalyticsEngineConfiguration))
            return 0;
        cfg->AnalyticsEngineConfigurationFlag = 1;
    }
    return 1;
}

// Appends the one record a profile holds for a configuration and fills it.
template <class T>
static int profile_cfg(XML_NODE* profile, const char* name, T** head, T* (*add)(T**),
                       int (*parse)(XML_NODE*, T*))
{
    XML_NODE* n = xml_node_soap_get(profile, name);
    // A profile may lack any of its configurations, so an absent one is a success and its list
    // stays as it was.
    if (!n)
        return 1;
    // The record joins the profile's list before it is filled. If parse then fails, it stays
    // there, and releasing the profile's configurations releases it too.
    T* cfg = add(head);
    if (!cfg)
        return 1;
    return parse(n, cfg);
}

// Reads the name and the configurations, but not the token or the fixed attribute;
// parse_profile_element does that before it calls this.
int onvif_parse_Profile(XML_NODE* node, ONVIF_Profile* p)
{
    onvif_get_text(node, "Name", p->Name, sizeof(p->Name));
    // The chain stops at the first configuration that fails, so the later ones are not read. Those
    // already attached remain in the profile, and the caller has to free them.
    return profile_cfg(node, "VideoSourceConfiguration", &p->VideoSourceConfiguration,
                       onvif_add_VideoSourceConfiguration, onvif_parse_VideoSourceConfiguration) &&
           profile_cfg(node, "AudioSourceConfiguration", &p->AudioSourceConfiguration,
                       onvif_add_AudioSourceConfiguration, onvif_parse_AudioSourceConfiguration) &&
           profile_cfg(node, "VideoEncoderConfiguration", &p->VideoEncoderConfiguration,
                       onvif_add_VideoEncoderConfiguration, onvif_parse_VideoEncoderConfiguration) &&
           profile_cfg(node, "AudioEncoderConfiguration", &p->AudioEncoderConfiguration,
                       onvif_add_AudioEncoderConfiguration, onvif_parse_AudioEncoderConfiguration) &&
           profile_cfg(node, "PTZConfiguration", &p->PTZConfiguration, onvif_add_PTZConfiguration,
                       onvif_parse_PTZConfiguration) &&
           profile_cfg(node, "VideoAnalyticsConfiguration", &p->VideoAnalyticsConfiguration,
                       onvif_add_VideoAnalyticsConfiguration,
                       onvif_parse_VideoAnalyticsConfiguration) &&
           profile_cfg(node, "MetadataConfiguration", &p->MetadataConfiguration,
                       onvif_add_MetadataConfiguration, onvif_parse_MetadataConfiguration);
}

// token, fixed and the profile's children.
static int parse_profile_element(XML_NODE* node, ONVIF_Profile* p)
{
    const char* fixed = xml_attr_get(node, "fixed");
    if (fixed)
        p->fixed = onvif_parse_Boolean(fixed);
    // Checked before any child is read, so a profile refused for its token has no configurations
    // attached by this call.
    if (!onvif_get_whole_attr(node, "token", p->token, sizeof(p->token)))
        return 0;
    return onvif_parse_Profile(node, p);
}

// ---- sources and imaging ----

int onvif_parse_BacklightCompensation(XML_NODE* node, ONVIF_BacklightCompensation* blc)
{
    get_enum(node, "Mode", onvif_StringToBacklightCompensationMode, &blc->Mode);
    // The same pattern runs through all the imaging parsers: the value is stored and its flag set
    // only when a number was read. A level of 0 is thus kept apart from no level.
    if (onvif_get_float(node, "Level", &blc->Level))
        blc->LevelFlag = 1;
    return 1;
}

int onvif_parse_WideDynamicRange(XML_NODE* node, ONVIF_WideDynamicRange* wdr)
{
    get_enum(node, "Mode", onvif_StringToWideDynamicMode, &wdr->Mode);
    if (onvif_get_float(node, "Level", &wdr->Level))
        wdr->LevelFlag = 1;
    return 1;
}

// Every part of an exposure is optional and nothing in it can fail. The flags show which limits
// and fixed values the device really reported, and a missing Mode keeps the value already in the
// record.
int onvif_parse_Exposure(XML_NODE* node, ONVIF_Exposure* e)
{
    XML_NODE* window;

    get_enum(node, "Mode", onvif_StringToExposureMode, &e->Mode);
    if (get_enum(node, "Priority", onvif_StringToExposurePriority, &e->Priority))
        e->PriorityFlag = 1;
    if ((window = xml_node_soap_get(node, "Window")) != NULL)
        e->WindowFlag = onvif_parse_Rectangle(window, &e->Window);
    if (onvif_get_float(node, "MinExposureTime", &e->MinExposureTime))
        e->MinExposureTimeFlag = 1;
    if (onvif_get_float(node, "MaxExposureTime", &e->MaxExposureTime))
        e->MaxExposureTimeFlag = 1;
    if (onvif_get_float(node, "MinGain", &e->MinGain))
        e->MinGainFlag = 1;
    if (onvif_get_float(node, "MaxGain", &e->MaxGain))
        e->MaxGainFlag = 1;
    if (onvif_get_float(node, "MinIris", &e->MinIris))
        e->MinIrisFlag = 1;
    if (onvif_get_float(node, "MaxIris", &e->MaxIris))
        e->MaxIrisFlag = 1;
    if (onvif_get_float(node, "ExposureTime", &e->ExposureTime))
        e->ExposureTimeFlag = 1;
    if (onvif_get_float(node, "Gain", &e->Gain))
        e->GainFlag = 1;
    if (onvif_get_float(node, "Iris", &e->Iris))
        e->IrisFlag = 1;
    return 1;
}

int onvif_parse_FocusConfiguration(XML_NODE* node, ONVIF_FocusConfiguration* focus)
{
    get_enum(node, "AutoFocusMode", onvif_StringToAutoFocusMode, &focus->AutoFocusMode);
    if (onvif_get_float(node, "DefaultSpeed", &focus->DefaultSpeed))
        focus->DefaultSpeedFlag = 1;
    if (onvif_get_float(node, "NearLimit", &focus->NearLimit))
        focus->NearLimitFlag = 1;
    if (onvif_get_float(node, "FarLimit", &focus->FarLimit))
        focus->FarLimitFlag = 1;
    return 1;
}

int onvif_parse_WhiteBalance(XML_NODE* node, ONVIF_WhiteBalance* wb)
{
    get_enum(node, "Mode", onvif_StringToWhiteBalanceMode, &wb->Mode);
    if (onvif_get_float(node, "CrGain", &wb->CrGain))
        wb->CrGainFlag = 1;
    if (onvif_get_float(node, "CbGain", &wb->CbGain))
        wb->CbGainFlag = 1;
    return 1;
}

// The nested imaging parsers return 1 in every case, so assigning their result to a flag marks the
// section as present. It does not promise that the section held any values; each nested record has
// its own flags for that.
int onvif_parse_ImagingSettings(XML_NODE* node, ONVIF_ImagingSettings* img)
{
    XML_NODE* n;

    if ((n = xml_node_soap_get(node, "BacklightCompensation")) != NULL)
        img->BacklightCompensationFlag = onvif_parse_BacklightCompensation(n, &img->BacklightCompensation);
    if (onvif_get_float(node, "Brightness", &img->Brightness))
        img->BrightnessFlag = 1;
    if (onvif_get_float(node, "ColorSaturation", &img->ColorSaturation))
        img->ColorSaturationFlag = 1;
    if (onvif_get_float(node, "Contrast", &img->Contrast))
        img->ContrastFlag = 1;
    if ((n = xml_node_soap_get(node, "Exposure")) != NULL)
        img->ExposureFlag = onvif_parse_Exposure(n, &img->Exposure);
    if ((n = xml_node_soap_get(node, "Focus")) != NULL)
        img->FocusFlag = onvif_parse_FocusConfiguration(n, &img->Focus);
    if (get_enum(node, "IrCutFilter", onvif_StringToIrCutFilterMode, &img->IrCutFilter))
        img->IrCutFilterFlag = 1;
    if (onvif_get_float(node, "Sharpness", &img->Sharpness))
        img->SharpnessFlag = 1;
    if ((n = xml_node_soap_get(node, "WideDynamicRange")) != NULL)
        img->WideDynamicRangeFlag = onvif_parse_WideDynamicRange(n, &img->WideDynamicRange);
    if ((n = xml_node_soap_get(node, "WhiteBalance")) != NULL)
        img->WhiteBalanceFlag = onvif_parse_WhiteBalance(n, &img->WhiteBalance);
    return 1;
}

// Leaves the token to parse_VideoSource_entry, which reads it first and then calls this for the
// rest.
int onvif_parse_VideoSource(XML_NODE* node, ONVIF_VideoSource* src)
{
    XML_NODE* n;

    onvif_get_float(node, "Framerate", &src->Framerate);
    if ((n = xml_node_soap_get(node, "Resolution")) != NULL)
        onvif_parse_VideoResolution(n, &src->Resolution);
    if ((n = xml_node_soap_get(node, "Imaging")) != NULL)
        src->ImagingFlag = onvif_parse_ImagingSettings(n, &src->Imaging);
    return 1;
}

int onvif_parse_AudioSource(XML_NODE* node, ONVIF_AudioSource* src)
{
    onvif_get_int(node, "Channels", &src->Channels);
    return 1;
}

// The form in which the list parser is given a video source: the token comes first, and an entry
// whose token is refused is not read further.
static int parse_VideoSource_entry(XML_NODE* node, ONVIF_VideoSource* src)
{
    if (!onvif_get_whole_attr(node, "token", src->token, sizeof(src->token)))
        return 0;
    return onvif_parse_VideoSource(node, src);
}

static int parse_AudioSource_entry(XML_NODE* node, ONVIF_AudioSource* src)
{
    if (!onvif_get_whole_attr(node, "token", src->token, sizeof(src->token)))
        return 0;
    return onvif_parse_AudioSource(node, src);
}

// ---- answers ----

int onvif_parse_trt_GetServiceCapabilities(XML_NODE* p_node, trt_GetServiceCapabilities_RES* p_res)
{
    // The shared capabilities reader does the lookup; only the parser for the media service's own
    // part is supplied here.
    return onvif_parse_service_capabilities(p_node, &p_res->Capabilities,
                                            onvif_parse_trt_Capabilities);
}

int onvif_parse_trt_GetVideoSources(XML_NODE* p_node, trt_GetVideoSources_RES* p_res)
{
    // The list answers share this shape: the child name to collect, the list head in the answer,
    // and the add, free and parse functions. The three must belong to the same record type, since
    // a list built by one type's add has to be released by that type's free.
    return onvif_parse_list<ONVIF_VideoSource>(p_node, "VideoSources", &p_res->VideoSources,
                                               onvif_add_VideoSource, onvif_free_VideoSources,
                                               parse_VideoSource_entry);
}

int onvif_parse_trt_GetAudioSources(XML_NODE* p_node, trt_GetAudioSources_RES* p_res)
{
    return onvif_parse_list<ONVIF_AudioSource>(p_node, "AudioSources", &p_res->AudioSources,
                                               onvif_add_AudioSource, onvif_free_AudioSources,
                                               parse_AudioSource_entry);
}

// Serves both CreateProfile and GetProfile, whose answers hold one profile inside the record
// itself instead of in a list.
static int parse_single_profile(XML_NODE* p_node, ONVIF_Profile* p)
{
    XML_NODE* node = xml_node_soap_get(p_node, "Profile");
    if (!node)
        return 0;
    if (!parse_profile_element(node, p)) {
        // The profile is part of the answer and is not freed, but configurations read before the
        // failure are on the heap. They are released here so that a 0 leaves the caller nothing to
        // clean up.
        onvif_free_profile_cfgs(p);
        return 0;
    }
    return 1;
}

int onvif_parse_trt_CreateProfile(XML_NODE* p_node, trt_CreateProfile_RES* p_res)
{
    return parse_single_profile(p_node, &p_res->Profile);
}

int onvif_parse_trt_GetProfile(XML_NODE* p_node, trt_GetProfile_RES* p_res)
{
    return parse_single_profile(p_node, &p_res->Profile);
}

// Here the repeated element is the plural "Profiles", one per profile. Each goes through the same
// parse_profile_element as a single profile, so token and configuration rules are identical.
int onvif_parse_trt_GetProfiles(XML_NODE* p_node, trt_GetProfiles_RES* p_res)
{
    return onvif_parse_list<ONVIF_Profile>(p_node, "Profiles", &p_res->Profiles, onvif_add_Profile,
                                           onvif_free_Profiles, parse_profile_element);
}

int onvif_parse_trt_GetVideoSourceConfigurations(XML_NODE* p_node,
                                                 trt_GetVideoSourceConfigurations_RES* p_res)
{
    // The element name "Configurations" is shared by all the configuration answers. It does not
    // tell the kinds apart, so the right record type depends on calling the parser that belongs to
    // the request.
    return onvif_parse_list<ONVIF_VideoSourceConfiguration>(
        p_node, "Configurations", &p_res->Configurations, onvif_add_VideoSourceConfiguration,
        onvif_free_VideoSourceConfigurations, onvif_parse_VideoSourceConfiguration);
}

int onvif_parse_trt_GetVideoEncoderConfigurations(XML_NODE* p_node,
                                                  trt_GetVideoEncoderConfigurations_RES* p_res)
{
    return onvif_parse_list<ONVIF_VideoEncoderConfiguration>(
        p_node, "Configurations", &p_res->Configurations, onvif_add_VideoEncoderConfiguration,
        onvif_free_VideoEncoderConfigurations, onvif_parse_VideoEncoderConfiguration);
}

int onvif_parse_trt_GetCompatibleVideoEncoderConfigurations(
    XML_NODE* p_node, trt_GetCompatibleVideoEncoderConfigurations_RES* p_res)
{
    // The answer is passed on without a cast, so the two answer types have to stay
    // interchangeable. The other "Compatible" parsers and the snapshot URI rely on the same thing.
    return onvif_parse_trt_GetVideoEncoderConfigurations(p_node, p_res);
}

int onvif_parse_trt_GetAudioSourceConfigurations(XML_NODE* p_node,
                                                 trt_GetAudioSourceConfigurations_RES* p_res)
{
    return onvif_parse_list<ONVIF_AudioSourceConfiguration>(
        p_node, "Configurations", &p_res->Configurations, onvif_add_AudioSourceConfiguration,
        onvif_free_AudioSourceConfigurations, onvif_parse_AudioSourceConfiguration);
}

int onvif_parse_trt_GetAudioEncoderConfigurations(XML_NODE* p_node,
                                                  trt_GetAudioEncoderConfigurations_RES* p_res)
{
    return onvif_parse_list<ONVIF_AudioEncoderConfiguration>(
        p_node, "Configurations", &p_res->Configurations, onvif_add_AudioEncoderConfiguration,
        onvif_free_AudioEncoderConfigurations, onvif_parse_AudioEncoderConfiguration);
}

int onvif_parse_trt_GetCompatibleAudioEncoderConfigurations(
    XML_NODE* p_node, trt_GetCompatibleAudioEncoderConfigurations_RES* p_res)
{
    return onvif_parse_trt_GetAudioEncoderConfigurations(p_node, p_res);
}

int onvif_parse_trt_GetVideoSourceConfiguration(XML_NODE* p_node,
                                                trt_GetVideoSourceConfiguration_RES* p_res)
{
    XML_NODE* node = xml_node_soap_get(p_node, "Configuration");
    if (!node)
        return 0;
    // The result can be returned directly because this record parser attaches no heap lists, so a
    // failure leaves nothing to release.
    return onvif_parse_VideoSourceConfiguration(node, &p_res->Configuration);
}

int onvif_parse_trt_GetVideoEncoderConfiguration(XML_NODE* p_node,
                                                 trt_GetVideoEncoderConfiguration_RES* p_res)
{
    XML_NODE* node = xml_node_soap_get(p_node, "Configuration");
    if (!node)
        return 0;
    return onvif_parse_VideoEncoderConfiguration(node, &p_res->Configuration);
}

int onvif_parse_trt_GetAudioSourceConfiguration(XML_NODE* p_node,
                                                trt_GetAudioSourceConfiguration_RES* p_res)
{
    XML_NODE* node = xml_node_soap_get(p_node, "Configuration");
    if (!node)
        return 0;
    return onvif_parse_AudioSourceConfiguration(node, &p_res->Configuration);
}

int onvif_parse_trt_GetAudioEncoderConfiguration(XML_NODE* p_node,
                                                 trt_GetAudioEncoderConfiguration_RES* p_res)
{
    XML_NODE* node = xml_node_soap_get(p_node, "Configuration");
    if (!node)
        return 0;
    return onvif_parse_AudioEncoderConfiguration(node, &p_res->Configuration);
}

int onvif_parse_trt_GetStreamUri(XML_NODE* p_node, trt_GetStreamUri_RES* p_res)
{
    XML_NODE* media = xml_node_soap_get(p_node, "MediaUri");
    if (!media)
        return 0;
    // The tree has decoded "&amp;" already; decoding again would change a URI that really
    // holds "&amp;". An answer without a whole URI has nothing to play.
    const char* uri = onvif_child_text(media, "Uri");
    // onvif_copy_uri has to accept the text for the answer to succeed. The validity fields below
    // are read only after that and are optional.
    if (!uri || !onvif_copy_uri(uri, p_res->Uri, sizeof(p_res->Uri)))
        return 0;
    onvif_get_bool(media, "InvalidAfterConnect", &p_res->InvalidAfterConnect);
    onvif_get_bool(media, "InvalidAfterReboot", &p_res->InvalidAfterReboot);
    onvif_get_duration(media, "Timeout", &p_res->Timeout);
    return 1;
}

int onvif_parse_trt_GetSnapshotUri(XML_NODE* p_node, trt_GetSnapshotUri_RES* p_res)
{
    return onvif_parse_trt_GetStreamUri(p_node, p_res);
}

int onvif_parse_trt_GetVideoAnalyticsConfigurations(XML_NODE* p_node,
                                                    trt_GetVideoAnalyticsConfigurations_RES* p_res)
{
    return onvif_parse_list<ONVIF_VideoAnalyticsConfiguration>(
        p_node, "Configurations", &p_res->Configurations, onvif_add_VideoAnalyticsConfiguration,
        onvif_free_VideoAnalyticsConfigurations, onvif_parse_VideoAnalyticsConfiguration);
}

int onvif_parse_trt_GetCompatibleVideoAnalyticsConfigurations(
    XML_NODE* p_node, trt_GetCompatibleVideoAnalyticsConfigurations_RES* p_res)
{
    return onvif_parse_trt_GetVideoAnalyticsConfigurations(p_node, p_res);
}

int onvif_parse_trt_GetVideoAnalyticsConfiguration(XML_NODE* p_node,
                                                   trt_GetVideoAnalyticsConfiguration_RES* p_res)
{
    XML_NODE* node = xml_node_soap_get(p_node, "Configuration");
    if (!node)
        return 0;
    // No cleanup is needed here although the record holds lists: the parser has already released
    // them when it returns 0.
    return onvif_parse_VideoAnalyticsConfiguration(node, &p_res->Configuration);
}

int onvif_parse_trt_GetMetadataConfigurations(XML_NODE* p_node,
                                              trt_GetMetadataConfigurations_RES* p_res)
{
    return onvif_parse_list<ONVIF_MetadataConfiguration>(
        p_node, "Configurations", &p_res->Configurations, onvif_add_MetadataConfiguration,
        onvif_free_MetadataConfigurations, onvif_parse_MetadataConfiguration);
}

int onvif_parse_trt_GetCompatibleMetadataConfigurations(
    XML_NODE* p_node, trt_GetCompatibleMetadataConfigurations_RES* p_res)
{
    return onvif_parse_trt_GetMetadataConfigurations(p_node, p_res);
}

int onvif_parse_trt_GetMetadataConfiguration(XML_NODE* p_node,
                                             trt_GetMetadataConfiguration_RES* p_res)
{
    XML_NODE* node = xml_node_soap_get(p_node, "Configuration");
    if (!node)
        return 0;
    if (!onvif_parse_MetadataConfiguration(node, &p_res->Configuration)) {
        // The metadata parser leaves its module list in place on failure, and the record is
        // embedded in the answer, so no list free function covers it. Without this call, modules
        // read before the failure would leak.
        onvif_free_Configs(&p_res->Configuration.AnalyticsEngineConfiguration);
        return 0;
    }
    return 1;
}
