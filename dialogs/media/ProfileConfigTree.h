#pragma once
// Rows of the media profile managers' configuration tree: one top-level item per profile and
// a labelled sub-tree per configuration it holds. Nothing here sends a request; sources and
// PTZ nodes are looked up only in the lists the device record already holds.
#include <QString>

#include "onvif_device.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace ProfileTree {

// The device whose source and node lists are consulted, and the translation context of the
// labels ("ChannelManager" or "ChannelManager2").
struct Context
{
    const ONVIF_DEVICE* device;
    const char* context;
};

// A float as the shortest text that reproduces it, with a point whatever the locale.
QString formatFloat(float v);

// Sets up the two columns ("Key", "Details") and the label column's width.
void setupColumns(QTreeWidget* tree, const char* context);

// Appends a top-level item after the items already in the tree; returns it.
QTreeWidgetItem* addProfileItem(QTreeWidget* tree, const Context& c, const ONVIF_Profile* p);
QTreeWidgetItem* addProfileItem(QTreeWidget* tree, const Context& c, const ONVIF_MediaProfile* p);

void showVideoSourceConfiguration(const Context& c, const ONVIF_VideoSourceConfiguration* cfg,
                                  QTreeWidgetItem* parent);
void showVideoSource(const Context& c, const ONVIF_VideoSource* src, QTreeWidgetItem* parent);
void showImagingSettings(const Context& c, const ONVIF_ImagingSettings* img, QTreeWidgetItem* parent);
void showExposure(const Context& c, const ONVIF_Exposure* e, QTreeWidgetItem* parent);
void showFocus(const Context& c, const ONVIF_FocusConfiguration* f, QTreeWidgetItem* parent);
void showAudioSourceConfiguration(const Context& c, const ONVIF_AudioSourceConfiguration* cfg,
                                  QTreeWidgetItem* parent);
void showAudioSource(const Context& c, const ONVIF_AudioSource* src, QTreeWidgetItem* parent);
void showVideoEncoderConfiguration(const Context& c, const ONVIF_VideoEncoderConfiguration* cfg,
                                   QTreeWidgetItem* parent);
void showVideoEncoder2Configuration(const Context& c, const ONVIF_VideoEncoder2Configuration* cfg,
                                    QTreeWidgetItem* parent);
void showAudioEncoderConfiguration(const Context& c, const ONVIF_AudioEncoderConfiguration* cfg,
                                   QTreeWidgetItem* parent);
void showAudioEncoder2Configuration(const Context& c, const ONVIF_AudioEncoder2Configuration* cfg,
                                    QTreeWidgetItem* parent);
void showMulticast(const Context& c, const ONVIF_MulticastConfiguration* m, QTreeWidgetItem* parent);
void showPTZConfiguration(const Context& c, const ONVIF_PTZConfiguration* cfg, QTreeWidgetItem* parent);
void showPTZNode(const Context& c, const ONVIF_PTZNode* node, QTreeWidgetItem* parent);
void showVideoAnalyticsConfiguration(const Context& c, const ONVIF_VideoAnalyticsConfiguration* cfg,
                                     QTreeWidgetItem* parent);
void showMetadataConfiguration(const Context& c, const ONVIF_MetadataConfiguration* cfg,
                               QTreeWidgetItem* parent);

} // namespace ProfileTree
