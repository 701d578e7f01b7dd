/*
 * Converts a motion region between the XML text of a rule parameter and a sensitivity with a list
 * of polygon points. motionRegionParse reads the text, motionRegionBuild produces it, and
 * motionRegionWrite stores a built text in a rule's element list. Sensitivity is a whole number
 * here and a hundredth of it in the XML, so 29 is written as 0.29. Built texts come from malloc
 * and belong to whoever holds the pointer, which after a write is the list element.
 */
#include "MotionRegionConfig.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "onvif_device.h"
#include "onvif_parse_common.h"
#include "onvif_types.h"
#include "onvif_util.h"
#include "text_buf.h"
#include "xml_node.h"

#define MOTION_REGION_NS_ANALYTICS "http://www.onvif.org/ver20/analytics"
#define MOTION_REGION_NS_SCHEMA "http://www.onvif.org/ver10/schema"
#define MOTION_REGION_FIXED_LEN 256     // everything but the points, with room to spare
#define MOTION_REGION_POINT_LEN 48      // `<Point x="-2147483648" y="-2147483648" />`

ONVIF_Config* motionRegionFindRule(ONVIF_Config* rules)
{
    for (ONVIF_Config* r = rules; r; r = r->next)
        if (soap_strcmp(r->Type, MOTION_REGION_RULE_TYPE) == 0)
            return r;
    return NULL;
}

// A return of 1 means that the text parsed, not that it held both values. The sensitivity is left
// alone when its attribute is missing, and points are appended without clearing the list, so the
// caller sets both beforehand.
int motionRegionParse(const char* text, int* sensitivity, QList<QPoint>* points)
{
    if (!text)
        return 0;
    // The parser works in place; the element's text stays as the device sent it.
    const int len = (int)strlen(text);
    char* copy = (char*)malloc((size_t)len + 1);
    if (!copy)
        return 0;
    memcpy(copy, text, (size_t)len + 1);
    XML_NODE* root = xxx_hxml_parse(copy, len);
    if (!root) {
        free(copy);
        return 0;
    }
    XML_NODE* sens = xml_attr_node_get(root, "Sensitivity");
    if (sens && sens->data) {
        // Rounded, so 0.290000 (written for 29 in single precision) reads back as 29.
        double v = onvif_parse_double(sens->data) * 100.0;
        // Written as a negated test so that NaN, which fails every comparison, also becomes 0
        // before it can reach lround.
        if (!(v >= 0.0))
            v = 0.0;
        if (v > MOTION_REGION_SENS_MAX)
            v = MOTION_REGION_SENS_MAX;
        *sensitivity = (int)lround(v);
    }
    XML_NODE* polygon = xml_node_soap_get(root, "Polygon");
    if (polygon) {
        // The walk covers the run of Point siblings from the first one and ends at a node with
        // another name. A point lacking a coordinate is skipped without ending it.
        for (XML_NODE* p = xml_node_soap_get(polygon, "Point"); p && soap_strcmp(p->name, "Point") == 0;
             p = p->next) {
            XML_NODE* x = xml_attr_node_get(p, "x");
            XML_NODE* y = xml_attr_node_get(p, "y");
            if (!x || !y || !x->data || !y->data)
                continue;
            points->append(QPoint(onvif_parse_int(x->data), onvif_parse_int(y->data)));
        }
    }
    // The tree goes before the copy, as nodes of an in-place parse can point into that buffer.
    xml_node_del(root);
    free(copy);
    return 1;
}

char* motionRegionBuild(int sens, const QList<QPoint>& points)
{
    // Sized from the point count: a fixed buffer would cut a large polygon.
    const long long want = MOTION_REGION_FIXED_LEN + (long long)points.size() * MOTION_REGION_POINT_LEN;
    // The sum is made in 64 bits because the buffer functions take an int size. 100 points need
    // 256 + 100 * 48 = 5056 bytes.
    if (want > 0x7fffffff)
        return NULL;
    const int size = (int)want;
    char* buf = (char*)malloc((size_t)size);
    if (!buf)
        return NULL;
    buf[0] = '\0';
    int off = 0;
    char num[32];
    onvif_format_float((float)sens / 100.0f, 6, num, sizeof(num));
    // A failed append discards the whole buffer, so the caller gets a complete element or NULL,
    // never a cut one.
    if (!buf_appendf(buf, size, &off, "<MotionRegionConfig Sensitivity=\"%s\" xmlns=\"%s\">", num,
                     MOTION_REGION_NS_ANALYTICS))
        goto fail;
    if (!buf_appendf(buf, size, &off, "<Polygon xmlns=\"%s\">", MOTION_REGION_NS_SCHEMA))
        goto fail;
    for (const QPoint& p : points)
        if (!buf_appendf(buf, size, &off, "<Point x=\"%d\" y=\"%d\" />", p.x(), p.y()))
            goto fail;
    if (!buf_append(buf, size, &off, "</Polygon></MotionRegionConfig>"))
        goto fail;
    return buf;
fail:
    free(buf);
    return NULL;
}

// Returns 1 only when every text could be built; *list may be null, in which case an element is
// added.
int motionRegionWrite(ONVIF_ElementItem** list, int sens, const QList<QPoint>& points)
{
    int found = 0;
    int ok = 1;
    for (ONVIF_ElementItem* e = *list; e; e = e->next) {
        if (soap_strcmp(e->Name, MOTION_REGION_ELEMENT) != 0)
            continue;
        found = 1;
        // Each matching element gets a buffer of its own, since each Any is freed separately. If
        // building fails, the old text is already gone and AnyFlag drops to 0 along with the null
        // pointer.
        free(e->Any);
        e->Any = motionRegionBuild(sens, points);
        e->AnyFlag = e->Any ? 1 : 0;
        if (!e->Any)
            ok = 0;
    }
    if (found)
        return ok;
    ONVIF_ElementItem* e = onvif_add_ElementItem(list);
    if (!e)
        return 0;
    text_copy(e->Name, sizeof(e->Name), MOTION_REGION_ELEMENT);
    e->Any = motionRegionBuild(sens, points);
    e->AnyFlag = e->Any ? 1 : 0;
    return e->Any ? 1 : 0;
}
