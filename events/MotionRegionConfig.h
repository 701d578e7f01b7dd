#pragma once
// The MotionRegionConfig text of a motion region rule's "MotionRegion" element: a sensitivity
// (0..1 on the wire, percent here) and a polygon in pixels of the video source.
#include <QList>
#include <QPoint>

struct ONVIF_Config;
struct ONVIF_ElementItem;

#define MOTION_REGION_ELEMENT "MotionRegion"
#define MOTION_REGION_RULE_TYPE "MotionRegionDetector"
#define MOTION_REGION_SENS_MAX 100

// The first rule whose Type is MotionRegionDetector (case and prefix ignored), or NULL.
ONVIF_Config* motionRegionFindRule(ONVIF_Config* rules);

// Reads one MotionRegionConfig text: sets *sensitivity (percent, rounded, 0..100) when the
// attribute is there and appends every Point that has both x and y. 0 when the text does not
// parse (nothing changed), else 1.
int motionRegionParse(const char* text, int* sensitivity, QList<QPoint>* points);

// The MotionRegionConfig text for sens percent and the points, in a buffer sized for them
// (malloc'd, the caller frees). NULL when it cannot be allocated or written.
char* motionRegionBuild(int sens, const QList<QPoint>& points);

// Gives every "MotionRegion" element of *list the new text (appending one such element when
// there is none). 0 when any element could not get its text.
int motionRegionWrite(ONVIF_ElementItem** list, int sens, const QList<QPoint>& points);
