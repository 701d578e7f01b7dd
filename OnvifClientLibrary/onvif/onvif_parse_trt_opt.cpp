// Readers of the media service's option, OSD, video source mode and audio output answers.
#include "onvif_parse_trt.h"
#include "onvif_parse_tr2.h"

#include <string.h>
#include <strings.h>
#include "onvif_device.h"
#include "onvif_parse_common.h"
#include "text_buf.h"
#include "text_util.h"

namespace {

// The value of a boolean attribute, 0 when it is absent.
uint32_t attr_true(XML_NODE* node, const char* name)
{
    // The result is exactly 1 or 0, so it can go straight into a flag field. An absent attribute
    // and one that reads as false give the same 0; a caller that must tell them apart needs the
    // attribute itself.
    const char* a = xml_attr_get(node, name);
    return a && onvif_parse_Boolean(a) ? 1 : 0;
}

// A NULL parent gives NULL instead of reaching the XML lookup, so the helpers built on this one
// and the readers that use it may be handed a node that was not found.
XML_NODE* child(XML_NODE* node, const char* name)
{
    return node ? xml_node_soap_get(node, name) : NULL;
}

// Returns 0 both for a missing child and for one the range reader refuses, which lets callers use
// the result directly as a "was present" flag. When the child is missing, r is not touched, so its
// earlier content stays.
int range_child(XML_NODE* node, const char* name, ONVIF_IntRange* r)
{
    XML_NODE* n = child(node, name);
    return n ? onvif_parse_IntRange(n, r) : 0;
}

// The float counterpart of range_child, with the same meaning of 0 and the same untouched r when
// the child is missing.
int frange_child(XML_NODE* node, const char* name, ONVIF_FloatRange* r)
{
    XML_NODE* n = child(node, name);
    return n ? onvif_parse_FloatRange(n, r) : 0;
}

// As range_child, but for a list of integers. Callers that ignore the result rely on the list
// having been empty beforehand, since a missing child writes nothing to it.
int list_child(XML_NODE* node, const char* name, ONVIF_IntList* l)
{
    XML_NODE* n = child(node, name);
    return n ? onvif_parse_IntList(n, l) : 0;
}

// Walks a run of same-named value elements while each has text; calls fn with the text.
template <class F> void value_run(XML_NODE* parent, const char* name, F fn)
{
    // The walk starts at the child found by name and then follows plain sibling links, so the
    // values have to stand next to each other. For Mode, Mode, Other, Mode the callback sees the
    // first two only.
    for (XML_NODE* n = child(parent, name); n; n = n->next) {
        // Text and other non-element nodes between two values do not end the run; they are stepped
        // over.
        if (n->type != NTYPE_TAG)
            continue;
        // The first element with another name or without text ends the run. This also guarantees
        // that fn gets a non-empty string, so callbacks do not check for NULL.
        if (!onvif_is_tag(n, name) || !n->data || !n->data[0])
            break;
        fn(n->data);
    }
}

// Copies a run of texts into a counted array; entries past the cap are ignored.
template <size_t N, size_t L>
void text_run(XML_NODE* parent, const char* name, uint32_t* count, char (&out)[N][L])
{
    *count = 0;
    // N and L are deduced from the destination array, so the cap and the entry size follow the
    // field's declaration and cannot drift from it. The count was reset just before, so a missing
    // element leaves an empty array whatever the record held.
    value_run(parent, name, [&](const char* t) {
        // The walk goes on after the array is full, but nothing more is stored and the count stays
        // at N. With N = 4 and six values, the first four are kept and count ends at 4.
        if (*count < N)
            text_copy(out[(*count)++], L, t);
    });
}

// Fills res from the front and returns no count, so a reader of the array can tell used slots from
// free ones only by their content. The array should therefore be zeroed before the call.
void resolutions(XML_NODE* parent, ONVIF_VideoResolution* res)
{
    int i = 0;
    // Unlike value_run, this loop passes over siblings with other names and goes on, so
    // resolutions split by a foreign element are still found. It ends at the last sibling or when
    // ONVIF_MAX_RESOLUTIONS slots are used.
    for (XML_NODE* n = child(parent, "ResolutionsAvailable"); n && i < ONVIF_MAX_RESOLUTIONS;
         n = n->next) {
        // The index moves on whatever the resolution reader returns, so an entry it refuses still
        // takes a slot.
        if (onvif_is_tag(n, "ResolutionsAvailable"))
            onvif_parse_VideoResolution(n, &res[i++]);
    }
}

// Turns a name into a one-bit mask whose position is the name's index in the table, ignoring case.
// A name not in the table gives 0, which leaves an OR-ed mask unchanged, so unknown values are
// dropped silently. The order of a table is therefore part of its meaning: reordering it changes
// what the stored or unpacked bits say. The table may hold at most 32 names.
uint32_t bit_of(const char* text, const char* const* names, int n)
{
    for (int i = 0; i < n; i++)
        if (strcasecmp(text, names[i]) == 0)
            return 1u << i;
    return 0;
}

} // namespace

// ---- encoder options ----

int onvif_parse_JpegOptions(XML_NODE* node, ONVIF_JpegOptions* o)
{
    // Absent elements are not an error here: their fields keep what they had, and the return is 1
    // regardless. That is why callers can store the result as the flag that says the codec block
    // was present.
    resolutions(node, o->ResolutionsAvailable);
    range_child(node, "FrameRateRange", &o->FrameRateRange);
    range_child(node, "EncodingIntervalRange", &o->EncodingIntervalRange);
    return 1;
}

int onvif_parse_Mpeg4Options(XML_NODE* node, ONVIF_Mpeg4Options* o)
{
    // The index is the bit in Mpeg4ProfilesSupported: SP is 1 and ASP is 2, so a camera that lists
    // both gives 3.
    static const char* const k[] = {"SP", "ASP"};
    resolutions(node, o->ResolutionsAvailable);
    range_child(node, "GovLengthRange", &o->GovLengthRange);
    range_child(node, "FrameRateRange", &o->FrameRateRange);
    range_child(node, "EncodingIntervalRange", &o->EncodingIntervalRange);
    // Bits are added with OR and never cleared, so the mask must be 0 on entry; a repeated profile
    // name changes nothing.
    value_run(node, "Mpeg4ProfilesSupported",
              [&](const char* t) { o->Mpeg4ProfilesSupported |= bit_of(t, k, 2); });
    return 1;
}

int onvif_parse_H264Options(XML_NODE* node, ONVIF_H264Options* o)
{
    // The index is the bit in H264ProfilesSupported: Baseline 1, Main 2, Extended 4, High 8. A
    // camera that lists Main and High gives 2 | 8 = 10.
    static const char* const k[] = {"Baseline", "Main", "Extended", "High"};
    resolutions(node, o->ResolutionsAvailable);
    range_child(node, "GovLengthRange", &o->GovLengthRange);
    range_child(node, "FrameRateRange", &o->FrameRateRange);
    range_child(node, "EncodingIntervalRange", &o->EncodingIntervalRange);
    value_run(node, "H264ProfilesSupported",
              [&](const char* t) { o->H264ProfilesSupported |= bit_of(t, k, 4); });
    return 1;
}

// The extension repeats the codec blocks and adds a bitrate range to them. The plain codec readers
// do the shared part, and the range is then read from the same element into a field beside the
// codec record, since those readers know nothing of it.
int onvif_parse_VideoEncoderOptionsExtension(XML_NODE* node, ONVIF_VideoEncoderOptionsExtension* e)
{
    XML_NODE* n;
    if ((n = child(node, "JPEG")) != NULL) {
        e->JPEGFlag = onvif_parse_JpegOptions(n, &e->JPEG);
        range_child(n, "BitrateRange", &e->JPEGBitrateRange);
    }
    if ((n = child(node, "MPEG4")) != NULL) {
        e->MPEG4Flag = onvif_parse_Mpeg4Options(n, &e->MPEG4);
        range_child(n, "BitrateRange", &e->MPEG4BitrateRange);
    }
    if ((n = child(node, "H264")) != NULL) {
        e->H264Flag = onvif_parse_H264Options(n, &e->H264);
        range_child(n, "BitrateRange", &e->H264BitrateRange);
    }
    return 1;
}

int onvif_parse_AudioEncoderConfigurationOption(XML_NODE* node, ONVIF_AudioEncoderConfigurationOption* o)
{
    const char* enc = onvif_child_text(node, "Encoding");
    // Set before the lookup so that an option without an Encoding element reads as unknown rather
    // than as the codec whose value is 0.
    o->Encoding = -1;
    if (enc) {
        // Only a name we know maps to a value; others stay -1 with their text kept.
        o->Encoding = onvif_StringToAudioEncoding(enc);
        // The value is turned back into its name and compared with what the camera sent. If the
        // converter answers an unknown name with some fallback value, the names differ and the
        // value is dropped, so a foreign codec is not shown as one of ours.
        if (strcasecmp(enc, onvif_AudioEncodingToString(o->Encoding)) != 0)
            o->Encoding = -1;
        text_copy(o->EncodingText, sizeof(o->EncodingText), enc);
    }
    list_child(node, "BitrateList", &o->BitrateList);
    list_child(node, "SampleRateList", &o->SampleRateList);
    return 1;
}

// The three decoder codecs have the same shape, so their public readers all end here.
// SampleRateRange is read as a list of integers, not as a minimum and maximum, despite its name.
static int dec_options(XML_NODE* node, ONVIF_AudioDecoderCodecOptions* o)
{
    list_child(node, "Bitrate", &o->Bitrate);
    list_child(node, "SampleRateRange", &o->SampleRateRange);
    return 1;
}

// Kept as a separate entry point per codec; a change in dec_options reaches AAC, G711 and G726
// alike.
int onvif_parse_AACDecOptions(XML_NODE* node, ONVIF_AudioDecoderCodecOptions* o)
{
    return dec_options(node, o);
}

int onvif_parse_G711DecOptions(XML_NODE* node, ONVIF_AudioDecoderCodecOptions* o)
{
    return dec_options(node, o);
}

int onvif_parse_G726DecOptions(XML_NODE* node, ONVIF_AudioDecoderCodecOptions* o)
{
    return dec_options(node, o);
}

// ---- audio outputs and decoders ----

int onvif_parse_AudioOutputConfiguration(XML_NODE* node, ONVIF_AudioOutputConfigurationData* c)
{
    onvif_get_whole_attr(node, "token", c->token, sizeof(c->token));
    onvif_get_text(node, "Name", c->Name, sizeof(c->Name));
    onvif_get_int(node, "UseCount", &c->UseCount);
    onvif_get_text(node, "OutputToken", c->OutputToken, sizeof(c->OutputToken));
    // The flag is raised only when the element was read and is not lowered otherwise, so it has to
    // start at 0. It separates a configuration without SendPrimacy from one with a value.
    if (onvif_get_text(node, "SendPrimacy", c->SendPrimacy, sizeof(c->SendPrimacy)))
        c->SendPrimacyFlag = 1;
    onvif_get_int(node, "OutputLevel", &c->OutputLevel);
    return 1;
}

int onvif_parse_AudioOutputConfigurationOptions(XML_NODE* node,
                                                ONVIF_AudioOutputConfigurationOptions* o)
{
    // Both runs are looked up by their own name from the parent, so neither depends on the order
    // in which the camera sends the two groups. A group that is missing ends with a count of 0.
    text_run(node, "OutputTokensAvailable", &o->OutputTokensAvailable_count,
             o->OutputTokensAvailable);
    text_run(node, "SendPrimacyOptions", &o->SendPrimacyOptions_count, o->SendPrimacyOptions);
    range_child(node, "OutputLevelRange", &o->OutputLevelRange);
    return 1;
}

int onvif_parse_AudioDecoderConfiguration(XML_NODE* node, ONVIF_AudioDecoderConfiguration* c)
{
    onvif_get_whole_attr(node, "token", c->token, sizeof(c->token));
    onvif_get_text(node, "Name", c->Name, sizeof(c->Name));
    onvif_get_int(node, "UseCount", &c->UseCount);
    return 1;
}

int onvif_parse_AudioDecoderConfigurationOptions(XML_NODE* node,
                                                 ONVIF_AudioDecoderConfigurationOptions* o)
{
    XML_NODE* n;
    // A codec's flag is raised because its element exists, even if the element is empty:
    // dec_options returns 1 without looking at what it found. An absent codec leaves its flag and
    // lists as they were.
    if ((n = child(node, "AACDecOptions")) != NULL)
        o->AACDecOptionsFlag = dec_options(n, &o->AACDecOptions);
    if ((n = child(node, "G711DecOptions")) != NULL)
        o->G711DecOptionsFlag = dec_options(n, &o->G711DecOptions);
    if ((n = child(node, "G726DecOptions")) != NULL)
        o->G726DecOptionsFlag = dec_options(n, &o->G726DecOptions);
    return 1;
}

// ---- video source ----

int onvif_parse_VideoSourceMode(XML_NODE* node, ONVIF_VideoSourceMode* m)
{
    XML_NODE* n;
    int32_t v = 0;

    // The token is how a mode is named when it is selected later, so a mode without a whole one is
    // refused. Since onvif_parse_VideoSourceModes uses this as its element reader, one such mode
    // costs the whole list.
    if (!onvif_get_whole_attr(node, "token", m->token, sizeof(m->token)))
        return 0;
    m->Enabled = attr_true(node, "Enabled");
    onvif_get_float(node, "MaxFramerate", &m->MaxFramerate);
    if ((n = child(node, "MaxResolution")) != NULL)
        onvif_parse_VideoResolution(n, &m->MaxResolution);
    onvif_get_text(node, "Encodings", m->Encodings, sizeof(m->Encodings));
    // Read through a local so that the record gets exactly 0 or 1, and only when the element was
    // really read; otherwise Reboot keeps its earlier value.
    if (onvif_get_bool(node, "Reboot", &v))
        m->Reboot = v ? 1 : 0;
    if (onvif_get_text(node, "Description", m->Description, sizeof(m->Description)))
        m->DescriptionFlag = 1;
    return 1;
}

// There is no record for the rectangle itself: its four ranges lie directly in the options record,
// which is why this reader takes the whole options structure. The caller passes the BoundsRange
// element as node.
int onvif_parse_IntRectangleRange(XML_NODE* node, ONVIF_VideoSourceConfigurationOptions* o)
{
    range_child(node, "XRange", &o->XRange);
    range_child(node, "YRange", &o->YRange);
    range_child(node, "WidthRange", &o->WidthRange);
    range_child(node, "HeightRange", &o->HeightRange);
    return 1;
}

int onvif_parse_RotateOptions(XML_NODE* node, ONVIF_RotateOptions* r)
{
    static const char* const k[] = {"OFF", "ON", "AUTO"};
    uint32_t bits = 0;
    // Modes are gathered as bits first and unpacked after, so their order and repeats do not
    // matter. OFF and AUTO give 1 | 4 = 5, which unpacks to OFF = 1, ON = 0, AUTO = 1. The shifts
    // below must follow the order of the table.
    value_run(node, "Mode", [&](const char* t) { bits |= bit_of(t, k, 3); });
    r->OFF = bits & 1;
    r->ON = (bits >> 1) & 1;
    r->AUTO = (bits >> 2) & 1;
    r->Reboot = attr_true(node, "Reboot");
    // The degrees go through a local list because the record keeps its own array with its own cap,
    // ONVIF_MAX_DEGREES.
    ONVIF_IntList l = {};
    if (list_child(node, "DegreeList", &l)) {
        // The count is cut to the record's cap before the copy, and the copy length is taken from
        // the cut count, so a longer list loses its tail instead of running past DegreeList.
        r->DegreeList_count = l.count < ONVIF_MAX_DEGREES ? l.count : ONVIF_MAX_DEGREES;
        memcpy(r->DegreeList, l.items, r->DegreeList_count * sizeof(int32_t));
    }
    return 1;
}

int onvif_parse_VideoSourceConfigurationOptionsExtension(
    XML_NODE* node, ONVIF_VideoSourceConfigurationOptionsExtension* e)
{
    // Without a Rotate element the call still succeeds and RotateFlag keeps its value, so an
    // extension that holds only other things is accepted.
    XML_NODE* n = child(node, "Rotate");
    if (n)
        e->RotateFlag = onvif_parse_RotateOptions(n, &e->Rotate);
    return 1;
}

// ---- OSD ----

int onvif_parse_Color(XML_NODE* node, ONVIF_Color* c)
{
    // A single colour carries its components as attributes, while onvif_parse_ColorspaceRange
    // finds X, Y and Z as child elements. The two readers are not interchangeable.
    onvif_get_attr_float(node, "X", &c->X);
    onvif_get_attr_float(node, "Y", &c->Y);
    onvif_get_attr_float(node, "Z", &c->Z);
    if (onvif_get_attr_text(node, "Colorspace", c->Colorspace, sizeof(c->Colorspace)))
        c->ColorspaceFlag = 1;
    // The flag keeps a likelihood of 0 apart from one that was not given.
    if (onvif_get_attr_float(node, "Likelihood", &c->Likelihood))
        c->LikelihoodFlag = 1;
    return 1;
}

int onvif_parse_ColorspaceRange(XML_NODE* node, ONVIF_ColorspaceRange* r)
{
    frange_child(node, "X", &r->X);
    frange_child(node, "Y", &r->Y);
    frange_child(node, "Z", &r->Z);
    onvif_get_text(node, "Colorspace", r->Colorspace, sizeof(r->Colorspace));
    return 1;
}

int onvif_parse_ColorOptions(XML_NODE* node, ONVIF_ColorOptions* o)
{
    // Both kinds of entry are sorted out in one pass over all the children, so they may be mixed
    // in any order and foreign elements are skipped. A NULL node simply gives no entries.
    for (XML_NODE* n = node ? node->f_child : NULL; n; n = n->next) {
        if (n->type != NTYPE_TAG)
            continue;
        if (onvif_is_tag(n, "ColorList")) {
            // Entries are appended at the current count, which is not reset here as text_run does,
            // so both counts must be 0 on entry. The check comes before the increment: at the cap
            // further colours are ignored and the count stays valid as an array bound.
            if (o->ColorList_count < ONVIF_MAX_OPTION_ENTRIES)
                onvif_parse_Color(n, &o->ColorList[o->ColorList_count++]);
        } else if (onvif_is_tag(n, "ColorspaceRange")) {
            // The cap applies to this kind separately, so a full colour list does not stop the
            // colourspace ranges from being read.
            if (o->ColorspaceRange_count < ONVIF_MAX_OPTION_ENTRIES)
                onvif_parse_ColorspaceRange(n, &o->ColorspaceRange[o->ColorspaceRange_count++]);
        }
    }
    return 1;
}

int onvif_parse_OSDColorOptions(XML_NODE* node, ONVIF_OSDColorOptions* o)
{
    XML_NODE* n;
    if ((n = child(node, "Color")) != NULL)
        o->ColorFlag = onvif_parse_ColorOptions(n, &o->Color);
    // range_child returns 0 for a missing element as well as for a refused one, so the flag is
    // raised only for a range that can be used.
    if (range_child(node, "Transparent", &o->Transparent))
        o->TransparentFlag = 1;
    return 1;
}

int onvif_parse_OSDTextOptions(XML_NODE* node, ONVIF_OSDTextOptions* o)
{
    // The order fixes the shifts below. Plain and DateAndTime give 1 | 8 = 9, which unpacks to
    // Plain = 1, Date = 0, Time = 0, DateAndTime = 1.
    static const char* const k[] = {"Plain", "Date", "Time", "DateAndTime"};
    uint32_t bits = 0;
    XML_NODE* n;

    value_run(node, "Type", [&](const char* t) { bits |= bit_of(t, k, 4); });
    o->Plain = bits & 1;
    o->Date = (bits >> 1) & 1;
    o->Time = (bits >> 2) & 1;
    o->DateAndTime = (bits >> 3) & 1;
    if (range_child(node, "FontSizeRange", &o->FontSizeRange))
        o->FontSizeRangeFlag = 1;
    // The formats are kept as the camera's own text and not matched against a table, so formats
    // unknown here can still be offered.
    text_run(node, "DateFormat", &o->DateFormat_count, o->DateFormat);
    text_run(node, "TimeFormat", &o->TimeFormat_count, o->TimeFormat);
    if ((n = child(node, "FontColor")) != NULL)
        o->FontColorFlag = onvif_parse_OSDColorOptions(n, &o->FontColor);
    if ((n = child(node, "BackgroundColor")) != NULL)
        o->BackgroundColorFlag = onvif_parse_OSDColorOptions(n, &o->BackgroundColor);
    return 1;
}

int onvif_parse_OSDImgOptions(XML_NODE* node, ONVIF_OSDImgOptions* o)
{
    // Paths past the size of the ImagePath array are ignored, and a camera that names none leaves
    // a count of 0.
    text_run(node, "ImagePath", &o->ImagePath_count, o->ImagePath);
    return 1;
}

int onvif_parse_MaximumNumberOfOSDs(XML_NODE* node, ONVIF_MaximumNumberOfOSDs* m)
{
    onvif_get_attr_int(node, "Total", &m->Total);
    // These limits are optional, and the flag tells a limit of 0 from no limit given. Here the
    // flags are written in both cases, so an old 1 is cleared too; Total has no flag.
    m->ImageFlag = onvif_get_attr_int(node, "Image", &m->Image) ? 1 : 0;
    m->PlainTextFlag = onvif_get_attr_int(node, "PlainText", &m->PlainText) ? 1 : 0;
    m->DateFlag = onvif_get_attr_int(node, "Date", &m->Date) ? 1 : 0;
    m->TimeFlag = onvif_get_attr_int(node, "Time", &m->Time) ? 1 : 0;
    m->DateAndTimeFlag = onvif_get_attr_int(node, "DateAndTime", &m->DateAndTime) ? 1 : 0;
    return 1;
}

int onvif_parse_OSDConfigurationOptions(XML_NODE* node, ONVIF_OSDConfigurationOptions* o)
{
    // Both tables are unpacked by position further down, so a new name belongs at the end together
    // with its own shift.
    static const char* const types[] = {"Text", "Image", "Extended"};
    static const char* const pos[] = {"UpperLeft", "UpperRight", "LowerLeft", "LowerRight",
                                      "Custom"};
    uint32_t t = 0, p = 0;
    XML_NODE* n;

    if ((n = child(node, "MaximumNumberOfOSDs")) != NULL)
        onvif_parse_MaximumNumberOfOSDs(n, &o->MaximumNumberOfOSDs);
    // Types and positions are collected in separate masks. Text and Image give t = 1 | 2 = 3;
    // UpperLeft and Custom give p = 1 | 16 = 17, so only the first and the fifth position fields
    // become 1.
    value_run(node, "Type", [&](const char* s) { t |= bit_of(s, types, 3); });
    value_run(node, "PositionOption", [&](const char* s) { p |= bit_of(s, pos, 5); });
    o->TypeText = t & 1;
    o->TypeImage = (t >> 1) & 1;
    o->TypeExtended = (t >> 2) & 1;
    o->UpperLeft = p & 1;
    o->UpperRight = (p >> 1) & 1;
    o->LowerLeft = (p >> 2) & 1;
    o->LowerRight = (p >> 3) & 1;
    o->Custom = (p >> 4) & 1;
    // The text and image options are optional blocks; their flags come from readers that return 1
    // whatever they find, so they mean that the element was there, not that it had content.
    if ((n = child(node, "TextOption")) != NULL)
        o->TextOptionFlag = onvif_parse_OSDTextOptions(n, &o->TextOption);
    if ((n = child(node, "ImageOption")) != NULL)
        o->ImageOptionFlag = onvif_parse_OSDImgOptions(n, &o->ImageOption);
    return 1;
}

int onvif_parse_OSDColor(XML_NODE* node, ONVIF_OSDColor* c)
{
    XML_NODE* n;
    // Transparency is an attribute of the outer element, while the colour values are attributes of
    // its Color child, so either can be present without the other.
    if (onvif_get_attr_int(node, "Transparent", &c->Transparent))
        c->TransparentFlag = 1;
    if ((n = child(node, "Color")) != NULL) {
        onvif_get_attr_float(n, "X", &c->X);
        onvif_get_attr_float(n, "Y", &c->Y);
        onvif_get_attr_float(n, "Z", &c->Z);
        if (onvif_get_attr_text(n, "Colorspace", c->Colorspace, sizeof(c->Colorspace)))
            c->ColorspaceFlag = 1;
    }
    return 1;
}

int onvif_parse_OSDPosConfiguration(XML_NODE* node, ONVIF_OSDPosConfiguration* p)
{
    XML_NODE* n;
    const char* t = onvif_child_text(node, "Type");
    // Without a Type element the position type keeps the value the record came with.
    if (t)
        p->Type = onvif_StringToOSDPosType(t);
    if ((n = child(node, "Pos")) != NULL) {
        // Marked, so an OSD written back as read keeps its custom place.
        p->PosFlag = 1;
        // The names are lower case here, unlike the X and Y of a colour, and have to stay so to
        // match what the position element carries.
        onvif_get_attr_float(n, "x", &p->Pos.x);
        onvif_get_attr_float(n, "y", &p->Pos.y);
    }
    return 1;
}

int onvif_parse_OSDTextConfiguration(XML_NODE* node, ONVIF_OSDTextConfiguration* t)
{
    XML_NODE* n;
    const char* type = onvif_child_text(node, "Type");
    if (type) {
        t->Type = onvif_StringToOSDTextType(type);
        // Types beyond the four read as Plain; the text goes back as the camera sent it.
        text_copy(t->TypeText, sizeof(t->TypeText), type);
    }
    // From here on a flag is raised for a part only when the camera sent it, which keeps an absent
    // format, size, colour or text apart from an empty or zero one. The flags are not cleared
    // here, so the record must start with them at 0.
    if (onvif_get_text(node, "DateFormat", t->DateFormat, sizeof(t->DateFormat)))
        t->DateFormatFlag = 1;
    if (onvif_get_text(node, "TimeFormat", t->TimeFormat, sizeof(t->TimeFormat)))
        t->TimeFormatFlag = 1;
    if (onvif_get_int(node, "FontSize", &t->FontSize))
        t->FontSizeFlag = 1;
    if ((n = child(node, "FontColor")) != NULL)
        t->FontColorFlag = onvif_parse_OSDColor(n, &t->FontColor);
    if ((n = child(node, "BackgroundColor")) != NULL)
        t->BackgroundColorFlag = onvif_parse_OSDColor(n, &t->BackgroundColor);
    if (onvif_get_text(node, "PlainText", t->PlainText, sizeof(t->PlainText)))
        t->PlainTextFlag = 1;
    return 1;
}

int onvif_parse_OSDImgConfiguration(XML_NODE* node, ONVIF_OSDImgConfiguration* img)
{
    onvif_get_text(node, "ImgPath", img->ImgPath, sizeof(img->ImgPath));
    return 1;
}

int onvif_parse_OSDConfiguration(XML_NODE* node, ONVIF_OSDConfiguration* o)
{
    XML_NODE* n;
    const char* t;

    onvif_get_whole_attr(node, "token", o->token, sizeof(o->token));
    onvif_get_text(node, "VideoSourceConfigurationToken", o->VideoSourceConfigurationToken,
                   sizeof(o->VideoSourceConfigurationToken));
    // The type is read on its own and does not decide which blocks are looked for: the text and
    // image parts below are both read if present, and their flags tell which were found.
    if ((t = onvif_child_text(node, "Type")) != NULL)
        o->Type = onvif_StringToOSDType(t);
    if ((n = child(node, "Position")) != NULL)
        onvif_parse_OSDPosConfiguration(n, &o->Position);
    if ((n = child(node, "TextString")) != NULL)
        o->TextStringFlag = onvif_parse_OSDTextConfiguration(n, &o->TextString);
    if ((n = child(node, "Image")) != NULL) {
        // Set as soon as the element exists, independent of whether a path is found in it.
        o->ImageFlag = 1;
        onvif_parse_OSDImgConfiguration(n, &o->Image);
    }
    return 1;
}

// ---- metadata ----

int onvif_parse_PTZStatusFilterOptions(XML_NODE* node, ONVIF_PTZStatusFilterOptions* o)
{
    int32_t v = 0;
    // Supported needs both a readable element and a true value, so a camera that leaves the
    // element out counts as not supporting it. The four fields are written on each call, and no
    // earlier value survives.
    o->PanTiltStatusSupported = onvif_get_bool(node, "PanTiltStatusSupported", &v) && v;
    v = 0;
    o->ZoomStatusSupported = onvif_get_bool(node, "ZoomStatusSupported", &v) && v;
    v = 0;
    o->PanTiltPositionSupported = onvif_get_bool(node, "PanTiltPositionSupported", &v) && v;
    v = 0;
    o->ZoomPositionSupported = onvif_get_bool(node, "ZoomPositionSupported", &v) && v;
    return 1;
}

int onvif_parse_MetadataConfigurationOptionsExtension(
    XML_NODE* node, ONVIF_MetadataConfigurationOptionsExtension* e)
{
    text_run(node, "CompressionType", &e->CompressionType_count, e->CompressionType);
    return 1;
}

int onvif_parse_MetadataConfigurationOptions(XML_NODE* node, ONVIF_MetadataConfigurationOptions* o)
{
    XML_NODE* n;
    o->GeoLocation = attr_true(node, "GeoLocation");
    // Unlike the extension, the filter options have no flag: when the element is missing the
    // record keeps its values, so it should start at zero.
    if ((n = child(node, "PTZStatusFilterOptions")) != NULL)
        onvif_parse_PTZStatusFilterOptions(n, &o->PTZStatusFilterOptions);
    if ((n = child(node, "Extension")) != NULL)
        o->ExtensionFlag = onvif_parse_MetadataConfigurationOptionsExtension(n, &o->Extension);
    return 1;
}

// ---- answers ----

int onvif_parse_VideoSourceModes(XML_NODE* p_node, ONVIF_VideoSourceMode** head)
{
    // Only elements of the list's own name, wherever they stand among the siblings.
    return onvif_parse_list<ONVIF_VideoSourceMode>(p_node, "VideoSourceModes", head,
                                                   onvif_add_VideoSourceMode,
                                                   onvif_free_VideoSourceModes,
                                                   onvif_parse_VideoSourceMode);
}

int onvif_parse_SetVideoSourceModeReboot(XML_NODE* p_node, int32_t* reboot)
{
    // The result of the read is ignored on purpose of the return value below: an answer without
    // Reboot still counts as a success, and the caller should set *reboot to its default
    // beforehand.
    onvif_get_bool(p_node, "Reboot", reboot);
    return 1;
}

int onvif_parse_trt_GetVideoSourceModes(XML_NODE* p_node, trt_GetVideoSourceModes_RES* p_res)
{
    // Media and Media2 share the list reader, so this only picks the list head in the answer's
    // record.
    return onvif_parse_VideoSourceModes(p_node, &p_res->VideoSourceModes);
}

int onvif_parse_trt_SetVideoSourceMode(XML_NODE* p_node, trt_SetVideoSourceMode_RES* p_res)
{
    return onvif_parse_SetVideoSourceModeReboot(p_node, &p_res->Reboot);
}

int onvif_parse_trt_GetVideoSourceConfigurationOptions(
    XML_NODE* p_node, trt_GetVideoSourceConfigurationOptions_RES* p_res)
{
    ONVIF_VideoSourceConfigurationOptions* o = &p_res->Options;
    XML_NODE* opt = child(p_node, "Options");
    XML_NODE* n;
    // An answer without Options is a failure, but once the element is there, the parts inside it
    // are all optional.
    if (!opt)
        return 0;
    if (onvif_get_attr_int(opt, "MaximumNumberOfProfiles", &o->MaximumNumberOfProfiles))
        o->MaximumNumberOfProfilesFlag = 1;
    // The rectangle ranges are written into the same options record as the rest, hence o and not a
    // member of it.
    if ((n = child(opt, "BoundsRange")) != NULL)
        onvif_parse_IntRectangleRange(n, o);
    text_run(opt, "VideoSourceTokensAvailable", &o->VideoSourceTokensAvailable_count,
             o->VideoSourceTokensAvailable);
    if ((n = child(opt, "Extension")) != NULL)
        o->ExtensionFlag = onvif_parse_VideoSourceConfigurationOptionsExtension(n, &o->Extension);
    return 1;
}

int onvif_parse_trt_GetVideoEncoderConfigurationOptions(
    XML_NODE* p_node, trt_GetVideoEncoderConfigurationOptions_RES* p_res)
{
    XML_NODE* opt = child(p_node, "Options");
    XML_NODE* n;
    if (!opt)
        return 0;
    range_child(opt, "QualityRange", &p_res->QualityRange);
    // The codec blocks can appear both here and inside Extension, there with a bitrate range. The
    // two sets go to separate fields with separate flags, so neither overwrites the other and a
    // caller can see which of them the camera filled.
    if ((n = child(opt, "JPEG")) != NULL)
        p_res->JPEGFlag = onvif_parse_JpegOptions(n, &p_res->JPEG);
    if ((n = child(opt, "MPEG4")) != NULL)
        p_res->MPEG4Flag = onvif_parse_Mpeg4Options(n, &p_res->MPEG4);
    if ((n = child(opt, "H264")) != NULL)
        p_res->H264Flag = onvif_parse_H264Options(n, &p_res->H264);
    if ((n = child(opt, "Extension")) != NULL)
        p_res->ExtensionFlag = onvif_parse_VideoEncoderOptionsExtension(n, &p_res->Extension);
    return 1;
}

int onvif_parse_trt_GetAudioEncoderConfigurationOptions(
    XML_NODE* p_node, trt_GetAudioEncoderConfigurationOptions_RES* p_res)
{
    XML_NODE* opt = child(p_node, "Options");
    if (!opt)
        return 0;
    // The name occurs on two levels: the outer Options, already found, is the wrapper, and the
    // inner ones are the entries, one per encoding. An outer element without inner ones is a valid
    // answer with no entries.
    for (XML_NODE* n = child(opt, "Options"); n && p_res->count < ONVIF_MAX_AUDIO_ENCODER_OPTIONS;
         n = n->next) {
        if (n->type != NTYPE_TAG)
            continue;
        // The entries must be adjacent, as in value_run; the first element with another name ends
        // the list.
        if (!onvif_is_tag(n, "Options"))
            break;
        // The entry is appended and counted in one step, so count must be 0 when the record
        // arrives; the loop condition has already checked that the slot exists.
        onvif_parse_AudioEncoderConfigurationOption(n, &p_res->Options[p_res->count++]);
    }
    return 1;
}

int onvif_parse_trt_GetGuaranteedNumberOfVideoEncoderInstances(
    XML_NODE* p_node, trt_GetGuaranteedNumberOfVideoEncoderInstances_RES* p_res)
{
    // The total is the one number the answer cannot do without. The counts per codec are optional,
    // and their flags tell a count of 0 from one that was not sent.
    if (!onvif_get_int(p_node, "TotalNumber", &p_res->TotalNumber))
        return 0;
    p_res->JPEGFlag = onvif_get_int(p_node, "JPEG", &p_res->JPEG) ? 1 : 0;
    p_res->H264Flag = onvif_get_int(p_node, "H264", &p_res->H264) ? 1 : 0;
    p_res->MPEG4Flag = onvif_get_int(p_node, "MPEG4", &p_res->MPEG4) ? 1 : 0;
    return 1;
}

// Element reader for the list below. It returns 1 in all cases, so an entry does not make the list
// fail.
static int audio_output_entry(XML_NODE* node, ONVIF_AudioOutput* o)
{
    onvif_get_whole_attr(node, "token", o->token, sizeof(o->token));
    return 1;
}

int onvif_parse_trt_GetAudioOutputs(XML_NODE* p_node, trt_GetAudioOutputs_RES* p_res)
{
    return onvif_parse_run<ONVIF_AudioOutput>(p_node, "AudioOutputs", &p_res->AudioOutputs,
                                              onvif_add_AudioOutput, onvif_free_AudioOutputs,
                                              audio_output_entry);
}

// The list's node type wraps the configuration data in a member, while the shared reader works on
// the data itself. This adapter bridges the two, so the list and the single-configuration answer
// are read by the same code.
static int audio_output_cfg_entry(XML_NODE* node, ONVIF_AudioOutputConfiguration* c)
{
    return onvif_parse_AudioOutputConfiguration(node, &c->Configuration);
}

int onvif_parse_trt_GetAudioOutputConfigurations(XML_NODE* p_node,
                                                 trt_GetAudioOutputConfigurations_RES* p_res)
{
    return onvif_parse_run<ONVIF_AudioOutputConfiguration>(
        p_node, "Configurations", &p_res->Configurations, onvif_add_AudioOutputConfiguration,
        onvif_free_AudioOutputConfigurations, audio_output_cfg_entry);
}

int onvif_parse_trt_GetAudioOutputConfiguration(XML_NODE* p_node,
                                                trt_GetAudioOutputConfiguration_RES* p_res)
{
    return onvif_parse_child(p_node, "Configuration", &p_res->Configuration,
                             onvif_parse_AudioOutputConfiguration);
}

int onvif_parse_trt_GetAudioOutputConfigurationOptions(
    XML_NODE* p_node, trt_GetAudioOutputConfigurationOptions_RES* p_res)
{
    return onvif_parse_child(p_node, "Options", &p_res->Options,
                             onvif_parse_AudioOutputConfigurationOptions);
}

int onvif_parse_trt_GetAudioDecoderConfigurations(XML_NODE* p_node,
                                                  trt_GetAudioDecoderConfigurations_RES* p_res)
{
    // No adapter is needed here, unlike the audio outputs: the decoder configuration is itself the
    // list's node type, so its reader fits directly.
    return onvif_parse_run<ONVIF_AudioDecoderConfiguration>(
        p_node, "Configurations", &p_res->Configurations, onvif_add_AudioDecoderConfiguration,
        onvif_free_AudioDecoderConfigurations, onvif_parse_AudioDecoderConfiguration);
}

int onvif_parse_trt_GetAudioDecoderConfiguration(XML_NODE* p_node,
                                                 trt_GetAudioDecoderConfiguration_RES* p_res)
{
    return onvif_parse_child(p_node, "Configuration", &p_res->Configuration,
                             onvif_parse_AudioDecoderConfiguration);
}

int onvif_parse_trt_GetAudioDecoderConfigurationOptions(
    XML_NODE* p_node, trt_GetAudioDecoderConfigurationOptions_RES* p_res)
{
    return onvif_parse_child(p_node, "Options", &p_res->Options,
                             onvif_parse_AudioDecoderConfigurationOptions);
}

int onvif_parse_trt_GetOSDs(XML_NODE* p_node, trt_GetOSDs_RES* p_res)
{
    // Only elements of the list's own name: an extension sibling is no OSD.
    return onvif_parse_list<ONVIF_OSDConfiguration>(p_node, "OSDs", &p_res->OSDs,
                                                    onvif_add_OSDConfiguration,
                                                    onvif_free_OSDConfigurations,
                                                    onvif_parse_OSDConfiguration);
}

int onvif_parse_trt_GetOSD(XML_NODE* p_node, trt_GetOSD_RES* p_res)
{
    // The same reader serves one OSD and the entries of the OSDs list, so a change to it affects
    // both answers.
    return onvif_parse_child(p_node, "OSD", &p_res->OSD, onvif_parse_OSDConfiguration);
}

int onvif_parse_trt_GetOSDOptions(XML_NODE* p_node, trt_GetOSDOptions_RES* p_res)
{
    return onvif_parse_child(p_node, "OSDOptions", &p_res->OSDOptions,
                             onvif_parse_OSDConfigurationOptions);
}

int onvif_parse_trt_CreateOSD(XML_NODE* p_node, trt_CreateOSD_RES* p_res)
{
    // No token, no OSD to edit or delete: the answer is refused, as Media2's is.
    return onvif_get_required_text(p_node, "OSDToken", p_res->OSDToken, sizeof(p_res->OSDToken));
}

int onvif_parse_trt_GetMetadataConfigurationOptions(
    XML_NODE* p_node, trt_GetMetadataConfigurationOptions_RES* p_res)
{
    return onvif_parse_child(p_node, "Options", &p_res->Options,
                             onvif_parse_MetadataConfigurationOptions);
}

// ---- media2 rows that take these shapes ----

int onvif_parse_tr2_GetMetadataConfigurationOptions(
    XML_NODE* p_node, tr2_GetMetadataConfigurationOptions_RES* p_res)
{
    // The Media2 record is passed on without a cast, which the compiler accepts only while it is
    // the Media type or derived from it. If Media2's answer gets a shape of its own, it needs its
    // own reader.
    return onvif_parse_trt_GetMetadataConfigurationOptions(p_node, p_res);
}

int onvif_parse_tr2_GetAudioOutputConfigurationOptions(
    XML_NODE* p_node, tr2_GetAudioOutputConfigurationOptions_RES* p_res)
{
    return onvif_parse_trt_GetAudioOutputConfigurationOptions(p_node, p_res);
}

int onvif_parse_tr2_GetOSDs(XML_NODE* p_node, tr2_GetOSDs_RES* p_res)
{
    // A change to the Media list reader changes the Media2 answer as well, including which
    // elements are accepted and how a failed entry is handled.
    return onvif_parse_trt_GetOSDs(p_node, p_res);
}

int onvif_parse_tr2_GetOSDOptions(XML_NODE* p_node, tr2_GetOSDOptions_RES* p_res)
{
    return onvif_parse_trt_GetOSDOptions(p_node, p_res);
}

int onvif_parse_tr2_GetAudioOutputConfigurations(XML_NODE* p_node,
                                                 tr2_GetAudioOutputConfigurations_RES* p_res)
{
    return onvif_parse_trt_GetAudioOutputConfigurations(p_node, p_res);
}

int onvif_parse_tr2_GetAudioDecoderConfigurations(XML_NODE* p_node,
                                                  tr2_GetAudioDecoderConfigurations_RES* p_res)
{
    // Media2 uses the Configurations element name of the Media reader too, so renaming it there
    // would empty this answer.
    return onvif_parse_trt_GetAudioDecoderConfigurations(p_node, p_res);
}
