// Value texts come from any camera: date-times, durations, number pairs, token lists and
// the elements of lists, ranges, vectors and faults must never read or write out of bounds
// nor overflow, whatever the text.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "onvif_parse_common.h"

static void check_text(const char* s, size_t size)
{
    if (!memchr(s, '\0', size))
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    char* text = (char*)malloc(size + 1);
    memcpy(text, data, size);
    text[size] = '\0';

    XSDDateTime t = 0;
    onvif_parse_XSDDateTime(text, &t);
    XSDDuration d = 5;
    if (!onvif_parse_XSDDuration(text, &d) && d != 0)
        abort();
    ONVIF_FloatPair pair;
    onvif_parse_FloatPair(text, &pair);
    ONVIF_RecordingCapabilities caps;
    memset(&caps, 0, sizeof(caps));
    onvif_parse_EncodingList(text, &caps);
    int type = onvif_parse_DeviceTypes(text);
    if (type < ONVIF_DEVICE_TYPE_NONE || type > ONVIF_DEVICE_TYPE_NVA)
        abort();
    int b = onvif_parse_Boolean(text);
    if (b != 0 && b != 1)
        abort();
    (void)onvif_parse_int(text);
    (void)onvif_parse_float(text);
    (void)onvif_parse_PTSeconds(text);

    // The same bytes as an element tree.
    char* xml = (char*)malloc(size + 1);
    memcpy(xml, data, size);
    xml[size] = '\0';
    XML_NODE* root = xxx_hxml_parse(xml, (int)size);
    if (root)
    {
        ONVIF_IntList il;
        onvif_parse_IntList(root, &il);
        if (il.count > ONVIF_MAX_LIST_ITEMS)
            abort();
        ONVIF_FloatList fl;
        onvif_parse_FloatList(root, &fl);
        if (fl.count > ONVIF_MAX_LIST_ITEMS)
            abort();
        ONVIF_IntRange ir;
        onvif_parse_IntRange(root, &ir);
        ONVIF_FloatRange fr;
        onvif_parse_FloatRange(root, &fr);
        ONVIF_PTZVector v;
        memset(&v, 0, sizeof(v));
        onvif_parse_PTZVector(root, &v);
        ONVIF_Fault f;
        memset(&f, 0, sizeof(f));
        onvif_parse_Fault(root, &f);
        check_text(f.Code, sizeof(f.Code));
        check_text(f.Subcode, sizeof(f.Subcode));
        check_text(f.Reason, sizeof(f.Reason));
        xml_node_del(root);
    }
    free(xml);
    free(text);
    return 0;
}
