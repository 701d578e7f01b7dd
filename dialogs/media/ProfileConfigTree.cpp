/*
 * Turns a media profile into a tree of label and value rows. The two addProfileItem overloads
 * serve two profile layouts: one holds its configurations by pointer, null when absent, the other
 * inline with a flag for each. Both open a group under the top item and pass it to a show
 * function, which adds rows and may open deeper groups. A profile names its video source, audio
 * source and PTZ node only by token, so these are looked up through the context's device. Values
 * guarded by a flag get a row only when it is set.
 */
#include "ProfileConfigTree.h"

#include <charconv>

#include <QCoreApplication>
#include <QStringList>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include "DeviceView.h"
#include "onvif_enum.h"
#include "onvif_parse_trt.h"

namespace ProfileTree {

namespace {

const int LABEL_COLUMN_WIDTH = 300;    // px

// Looks the label up under the context name the caller supplies, so the same rows can serve more
// than one dialog with each one's own translations.
QString tr(const Context& c, const char* text)
{
    return QCoreApplication::translate(c.context, text);
}

// Only the label is translated; the value is shown as given. addChild makes parent the owner, so
// the returned pointer must not be deleted while the item sits in the tree.
QTreeWidgetItem* row(const Context& c, QTreeWidgetItem* parent, const char* label, const QString& value)
{
    QTreeWidgetItem* item = new QTreeWidgetItem(QStringList{tr(c, label), value});
    parent->addChild(item);
    return item;
}

// A group item: a label only; the caller fills it and it sits under parent already.
QTreeWidgetItem* group(const Context& c, QTreeWidgetItem* parent, const char* label)
{
    QTreeWidgetItem* item = new QTreeWidgetItem(QStringList{tr(c, label)});
    parent->addChild(item);
    return item;
}

// Reads up to the terminator, so s must be a terminated string; a null pointer gives an empty
// text. Fixed-size entries that may lack a terminator need a bounded read instead, as in
// showPTZNode.
QString text(const char* s)
{
    return QString::fromUtf8(s);
}

QString num(int v)
{
    return QString::number(v);
}

// Flags arrive as int, and any value other than 0 reads as true.
QString boolText(int v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

// The duration is printed as a plain number with its unit: 60 becomes "60s".
QString seconds(XSDDuration s)
{
    return QStringLiteral("%1s").arg(s);
}

// The three rows that open each configuration group, whatever its kind. Sources and PTZ nodes have
// no use count and write their own rows.
void nameTokenUse(const Context& c, QTreeWidgetItem* parent, const char* name, const char* token, int useCount)
{
    row(c, parent, "name", text(name));
    row(c, parent, "token", text(token));
    row(c, parent, "use count", num(useCount));
}

void profileRows(const Context& c, QTreeWidgetItem* top, const char* name, const char* token, int fixed)
{
    top->setText(0, text(name));
    // Besides the visible token row, the top item itself carries the token under Qt::UserRole, so
    // the profile can be identified from its item without searching the children or relying on a
    // translated label.
    top->setData(0, Qt::UserRole, text(token));
    row(c, top, "name", text(name));
    row(c, top, "token", text(token));
    row(c, top, "fixed", boolText(fixed));
}

} // namespace

QString formatFloat(float v)
{
    // The shortest text that gives the same float back: a camera's 0.1 reads 0.1, not the
    // digits of its double widening. to_chars never uses the locale's decimal separator.
    char buf[64];
    // With no precision given, to_chars picks the shortest digits that read back as the same
    // float: 25.0f gives "25" and 29.97f gives "29.97". The error branch below covers a buffer
    // that is too small and yields an empty text.
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::general);
    if (r.ec != std::errc())
        return QString();
    // to_chars writes no terminator, so the length comes from r.ptr: for "29.97" it stands 5
    // characters past buf.
    return QString::fromLatin1(buf, int(r.ptr - buf));
}

// Takes the translation context's name alone, since the headers need no device. The labels get a
// fixed width; the values follow in the second column.
void setupColumns(QTreeWidget* tree, const char* context)
{
    tree->setColumnCount(2);
    tree->setHeaderLabels(QStringList{QCoreApplication::translate(context, "Key"),
                                      QCoreApplication::translate(context, "Details")});
    tree->setColumnWidth(0, LABEL_COLUMN_WIDTH);
}

// Builds the whole branch before hanging it into the tree. Until addTopLevelItem the item has no
// owner; after it the tree owns the item, and the returned pointer is good only while the item
// stays there. A configuration whose pointer is null gets no group.
QTreeWidgetItem* addProfileItem(QTreeWidget* tree, const Context& c, const ONVIF_Profile* p)
{
    QTreeWidgetItem* top = new QTreeWidgetItem;
    profileRows(c, top, p->Name, p->token, p->fixed);
    if (p->VideoSourceConfiguration)
        showVideoSourceConfiguration(c, p->VideoSourceConfiguration, group(c, top, "Video Source Configuration"));
    if (p->AudioSourceConfiguration)
        showAudioSourceConfiguration(c, p->AudioSourceConfiguration, group(c, top, "Audio Source Configuration"));
    if (p->VideoEncoderConfiguration)
        showVideoEncoderConfiguration(c, p->VideoEncoderConfiguration, group(c, top, "Video Encoder Configuration"));
    if (p->AudioEncoderConfiguration)
        showAudioEncoderConfiguration(c, p->AudioEncoderConfiguration, group(c, top, "Audio Encoder Configuration"));
    if (p->PTZConfiguration)
        showPTZConfiguration(c, p->PTZConfiguration, group(c, top, "PTZ Configuration"));
    if (p->VideoAnalyticsConfiguration)
        showVideoAnalyticsConfiguration(c, p->VideoAnalyticsConfiguration,
                                        group(c, top, "Video Analytics Configuration"));
    if (p->MetadataConfiguration)
        showMetadataConfiguration(c, p->MetadataConfiguration, group(c, top, "Metadata Configuration"));
    tree->addTopLevelItem(top);
    return top;
}

// Here the configurations are members of the profile, so their addresses are never null and prove
// nothing: the flag alone tells whether one is present. The video and audio encoders have types of
// their own in this layout and go to the Encoder2 functions; the other configurations share the
// functions of the pointer layout.
QTreeWidgetItem* addProfileItem(QTreeWidget* tree, const Context& c, const ONVIF_MediaProfile* p)
{
    const ONVIF_ConfigurationSet& s = p->Configurations;
    QTreeWidgetItem* top = new QTreeWidgetItem;
    profileRows(c, top, p->Name, p->token, p->fixed);
    if (s.VideoSourceFlag)
        showVideoSourceConfiguration(c, &s.VideoSource, group(c, top, "Video Source Configuration"));
    if (s.AudioSourceFlag)
        showAudioSourceConfiguration(c, &s.AudioSource, group(c, top, "Audio Source Configuration"));
    if (s.VideoEncoderFlag)
        showVideoEncoder2Configuration(c, &s.VideoEncoder, group(c, top, "Video Encoder Configuration"));
    if (s.AudioEncoderFlag)
        showAudioEncoder2Configuration(c, &s.AudioEncoder, group(c, top, "Audio Encoder Configuration"));
    if (s.PTZFlag)
        showPTZConfiguration(c, &s.PTZ, group(c, top, "PTZ Configuration"));
    if (s.AnalyticsFlag)
        showVideoAnalyticsConfiguration(c, &s.Analytics, group(c, top, "Video Analytics Configuration"));
    if (s.MetadataFlag)
        showMetadataConfiguration(c, &s.Metadata, group(c, top, "Metadata Configuration"));
    tree->addTopLevelItem(top);
    return top;
}

void showVideoSourceConfiguration(const Context& c, const ONVIF_VideoSourceConfiguration* cfg,
                                  QTreeWidgetItem* parent)
{
    nameTokenUse(c, parent, cfg->Name, cfg->token, cfg->UseCount);
    row(c, parent, "bounds", QStringLiteral("%1, %2, %3, %4")
        .arg(cfg->Bounds.x).arg(cfg->Bounds.y).arg(cfg->Bounds.width).arg(cfg->Bounds.height));
    // The rotation sits in an optional extension and is optional there too, so both flags must be
    // set before it is read. The degree has a third flag: a mode may come without one.
    if (cfg->ExtensionFlag && cfg->Extension.RotateFlag) {
        const ONVIF_Rotate& r = cfg->Extension.Rotate;
        row(c, parent, "rotate mode", text(onvif_RotateModeToString(r.Mode)));
        if (r.DegreeFlag)
            row(c, parent, "rotate degree", num(r.Degree));
    }
    ONVIF_VideoSource src;
    // src is not initialised and is read only when the lookup succeeds. The group is created after
    // that test, so a source that is not found leaves no empty branch in the tree.
    if (deviceVideoSource(c.device, cfg->SourceToken, &src))
        showVideoSource(c, &src, group(c, parent, "Video Source"));
}

void showVideoSource(const Context& c, const ONVIF_VideoSource* src, QTreeWidgetItem* parent)
{
    row(c, parent, "token", text(src->token));
    row(c, parent, "framerate", formatFloat(src->Framerate));
    row(c, parent, "resolution", QStringLiteral("%1x%2").arg(src->Resolution.Width).arg(src->Resolution.Height));
    if (src->ImagingFlag)
        showImagingSettings(c, &src->Imaging, group(c, parent, "Imaging Settings"));
}

// Shows just the settings the source reported. Single values get a row each, exposure and focus a
// group each, and the settings made of a mode with gains or a level are joined into one row.
void showImagingSettings(const Context& c, const ONVIF_ImagingSettings* img, QTreeWidgetItem* parent)
{
    if (img->BrightnessFlag)
        row(c, parent, "brightness", formatFloat(img->Brightness));
    if (img->ColorSaturationFlag)
        row(c, parent, "color saturation", formatFloat(img->ColorSaturation));
    if (img->ContrastFlag)
        row(c, parent, "contrast", formatFloat(img->Contrast));
    if (img->SharpnessFlag)
        row(c, parent, "sharpness", formatFloat(img->Sharpness));
    if (img->IrCutFilterFlag)
        row(c, parent, "IrCut filter", text(onvif_IrCutFilterModeToString(img->IrCutFilter)));
    if (img->BacklightCompensationFlag) {
        const ONVIF_BacklightCompensation& b = img->BacklightCompensation;
        // The mode is always written and the level added when present: mode ON with level 0.5
        // reads "mode=ON, level=0.5", without a level just "mode=ON". White balance and wide
        // dynamic range are built the same way.
        QString v = QStringLiteral("mode=%1").arg(text(onvif_BacklightCompensationModeToString(b.Mode)));
        if (b.LevelFlag)
            v += QStringLiteral(", level=%1").arg(formatFloat(b.Level));
        row(c, parent, "backlight compensation", v);
    }
    if (img->WhiteBalanceFlag) {
        const ONVIF_WhiteBalance& w = img->WhiteBalance;
        QString v = QStringLiteral("mode=%1").arg(text(onvif_WhiteBalanceModeToString(w.Mode)));
        if (w.CrGainFlag)
            v += QStringLiteral(", CrGain=%1").arg(formatFloat(w.CrGain));
        if (w.CbGainFlag)
            v += QStringLiteral(", CbGain=%1").arg(formatFloat(w.CbGain));
        row(c, parent, "white balance", v);
    }
    if (img->WideDynamicRangeFlag) {
        const ONVIF_WideDynamicRange& d = img->WideDynamicRange;
        QString v = QStringLiteral("mode=%1").arg(text(onvif_WideDynamicModeToString(d.Mode)));
        if (d.LevelFlag)
            v += QStringLiteral(", level=%1").arg(formatFloat(d.Level));
        row(c, parent, "wide dynamic range", v);
    }
    if (img->ExposureFlag)
        showExposure(c, &img->Exposure, group(c, parent, "exposure"));
    if (img->FocusFlag)
        showFocus(c, &img->Focus, group(c, parent, "focus"));
}

void showExposure(const Context& c, const ONVIF_Exposure* e, QTreeWidgetItem* parent)
{
    row(c, parent, "mode", text(onvif_ExposureModeToString(e->Mode)));
    const ONVIF_Rectangle& w = e->Window;
    // The window is stored as edges but shown as left, top, width and height: left 10, top 20,
    // right 110 and bottom 70 read "10,20,100,50".
    row(c, parent, "window", QStringLiteral("%1,%2,%3,%4")
        .arg(formatFloat(w.left), formatFloat(w.top), formatFloat(w.right - w.left), formatFloat(w.bottom - w.top)));
    // From here on a row depends on its own flag and not on the mode above, so the limits and the
    // fixed values appear in whatever combination the camera sent.
    if (e->PriorityFlag)
        row(c, parent, "priority", text(onvif_ExposurePriorityToString(e->Priority)));
    if (e->ExposureTimeFlag)
        row(c, parent, "exposure time", formatFloat(e->ExposureTime));
    if (e->MinExposureTimeFlag)
        row(c, parent, "min exposure time", formatFloat(e->MinExposureTime));
    if (e->MaxExposureTimeFlag)
        row(c, parent, "max exposure time", formatFloat(e->MaxExposureTime));
    if (e->GainFlag)
        row(c, parent, "gain", formatFloat(e->Gain));
    if (e->MinGainFlag)
        row(c, parent, "min gain", formatFloat(e->MinGain));
    if (e->MaxGainFlag)
        row(c, parent, "max gain", formatFloat(e->MaxGain));
    if (e->IrisFlag)
        row(c, parent, "Iris", formatFloat(e->Iris));
    if (e->MinIrisFlag)
        row(c, parent, "min Iris", formatFloat(e->MinIris));
    if (e->MaxIrisFlag)
        row(c, parent, "max Iris", formatFloat(e->MaxIris));
}

void showFocus(const Context& c, const ONVIF_FocusConfiguration* f, QTreeWidgetItem* parent)
{
    row(c, parent, "auto focus mode", text(onvif_AutoFocusModeToString(f->AutoFocusMode)));
    if (f->DefaultSpeedFlag)
        row(c, parent, "default speed", formatFloat(f->DefaultSpeed));
    if (f->NearLimitFlag)
        row(c, parent, "near limit", formatFloat(f->NearLimit));
    if (f->FarLimitFlag)
        row(c, parent, "far limit", formatFloat(f->FarLimit));
}

void showAudioSourceConfiguration(const Context& c, const ONVIF_AudioSourceConfiguration* cfg,
                                  QTreeWidgetItem* parent)
{
    nameTokenUse(c, parent, cfg->Name, cfg->token, cfg->UseCount);
    ONVIF_AudioSource src;
    // Works as the video source lookup does: src is filled only on success, and a token that is
    // not found adds no group.
    if (deviceAudioSource(c.device, cfg->SourceToken, &src))
        showAudioSource(c, &src, group(c, parent, "Audio Source"));
}

void showAudioSource(const Context& c, const ONVIF_AudioSource* src, QTreeWidgetItem* parent)
{
    row(c, parent, "token", text(src->token));
    row(c, parent, "channels", num(src->Channels));
}

void showVideoEncoderConfiguration(const Context& c, const ONVIF_VideoEncoderConfiguration* cfg,
                                   QTreeWidgetItem* parent)
{
    nameTokenUse(c, parent, cfg->Name, cfg->token, cfg->UseCount);
    // The camera's own spelling: an H265 or unknown codec is not shown as another one.
    row(c, parent, "encoding", text(onvif_video_encoding_name(cfg)));
    row(c, parent, "resolution", QStringLiteral("%1x%2").arg(cfg->Resolution.Width).arg(cfg->Resolution.Height));
    row(c, parent, "session timeout", seconds(cfg->SessionTimeout));
    row(c, parent, "quality", num(cfg->Quality));
    // The three limits share one flag, so they appear together or not at all.
    if (cfg->RateControlFlag) {
        row(c, parent, "frame rate", num(cfg->RateControl.FrameRateLimit));
        row(c, parent, "bitrate", QStringLiteral("%1kbps").arg(cfg->RateControl.BitrateLimit));
        row(c, parent, "encoding interval", num(cfg->RateControl.EncodingInterval));
    }
    // No flag guards the multicast block in this structure, so its group is always shown; the
    // Encoder2 variants test MulticastFlag first.
    showMulticast(c, &cfg->Multicast, group(c, parent, "multicast"));
}

void showVideoEncoder2Configuration(const Context& c, const ONVIF_VideoEncoder2Configuration* cfg,
                                    QTreeWidgetItem* parent)
{
    nameTokenUse(c, parent, cfg->Name, cfg->token, cfg->UseCount);
    // The encoding is already text in this structure and is shown as it came, so a codec name the
    // application does not know still appears.
    row(c, parent, "encoding", text(cfg->Encoding));
    row(c, parent, "resolution", QStringLiteral("%1x%2").arg(cfg->Resolution.Width).arg(cfg->Resolution.Height));
    // Quality and frame rate are floats here, unlike in showVideoEncoderConfiguration, and go
    // through formatFloat so that a rate such as 12.5 keeps its fraction.
    row(c, parent, "quality", formatFloat(cfg->Quality));
    if (cfg->RateControlFlag) {
        row(c, parent, "frame rate", formatFloat(cfg->RateControl.FrameRateLimit));
        row(c, parent, "bitrate", QStringLiteral("%1kbps").arg(cfg->RateControl.BitrateLimit));
        row(c, parent, "encoding interval", num(cfg->GovLength));
    }
    if (cfg->MulticastFlag)
        showMulticast(c, &cfg->Multicast, group(c, parent, "multicast"));
}

void showAudioEncoderConfiguration(const Context& c, const ONVIF_AudioEncoderConfiguration* cfg,
                                   QTreeWidgetItem* parent)
{
    nameTokenUse(c, parent, cfg->Name, cfg->token, cfg->UseCount);
    row(c, parent, "encoding", text(onvif_AudioEncodingToString(cfg->Encoding)));
    row(c, parent, "bitrate", QStringLiteral("%1kbps").arg(cfg->Bitrate));
    row(c, parent, "sample rate", QStringLiteral("%1k").arg(cfg->SampleRate));
    row(c, parent, "session timeout", seconds(cfg->SessionTimeout));
    showMulticast(c, &cfg->Multicast, group(c, parent, "multicast"));
}

void showAudioEncoder2Configuration(const Context& c, const ONVIF_AudioEncoder2Configuration* cfg,
                                    QTreeWidgetItem* parent)
{
    nameTokenUse(c, parent, cfg->Name, cfg->token, cfg->UseCount);
    row(c, parent, "encoding", text(cfg->Encoding));
    row(c, parent, "bitrate", QStringLiteral("%1kbps").arg(cfg->Bitrate));
    row(c, parent, "sample rate", QStringLiteral("%1k").arg(cfg->SampleRate));
    if (cfg->MulticastFlag)
        showMulticast(c, &cfg->Multicast, group(c, parent, "multicast"));
}

void showMulticast(const Context& c, const ONVIF_MulticastConfiguration* m, QTreeWidgetItem* parent)
{
    row(c, parent, "ip address", text(m->IPv4Address));
    row(c, parent, "port", num(m->Port));
    row(c, parent, "TTL", num(m->TTL));
    row(c, parent, "auto start", boolText(m->AutoStart));
}

void showPTZConfiguration(const Context& c, const ONVIF_PTZConfiguration* cfg, QTreeWidgetItem* parent)
{
    nameTokenUse(c, parent, cfg->Name, cfg->token, cfg->UseCount);
    if (cfg->PanTiltLimitsFlag) {
        const auto& l = cfg->PanTiltLimits;
        // Each pair is a minimum and a maximum, pan before tilt: pan from -1 to 1 and tilt from
        // -0.5 to 0.5 read "(-1, 1), (-0.5, 0.5)".
        row(c, parent, "pan tilt limits", QStringLiteral("(%1, %2), (%3, %4)")
            .arg(formatFloat(l.XRange.Min), formatFloat(l.XRange.Max),
                 formatFloat(l.YRange.Min), formatFloat(l.YRange.Max)));
    }
    if (cfg->ZoomLimitsFlag) {
        const auto& l = cfg->ZoomLimits;
        row(c, parent, "zoom limits", QStringLiteral("(%1, %2)")
            .arg(formatFloat(l.XRange.Min), formatFloat(l.XRange.Max)));
    }
    if (cfg->DefaultPTZSpeedFlag) {
        const ONVIF_PTZVector& s = cfg->DefaultPTZSpeed;
        QString v;
        if (s.PanTiltFlag)
            v = QStringLiteral("pan=%1, tilt=%2").arg(formatFloat(s.PanTilt.x), formatFloat(s.PanTilt.y));
        if (s.ZoomFlag) {
            // The comma is needed only after a pan and tilt part. Pan 0.5, tilt 0.5 and zoom 1
            // give "pan=0.5, tilt=0.5, zoom=1"; zoom alone gives "zoom=1". With neither flag set
            // the row stays, with an empty value.
            if (!v.isEmpty())
                v += QStringLiteral(", ");
            v += QStringLiteral("zoom=%1").arg(formatFloat(s.Zoom.x));
        }
        row(c, parent, "default ptz speed", v);
    }
    if (cfg->DefaultPTZTimeoutFlag)
        row(c, parent, "default ptz timeout", seconds(cfg->DefaultPTZTimeout));
    ONVIF_PTZNode node;
    // The configuration carries only the node's token. node is read only after a successful
    // lookup, so an unknown token adds no group.
    if (devicePtzNode(c.device, cfg->NodeToken, &node))
        showPTZNode(c, &node, group(c, parent, "PTZ Node"));
}

void showPTZNode(const Context& c, const ONVIF_PTZNode* node, QTreeWidgetItem* parent)
{
    row(c, parent, "name", text(node->Name));
    row(c, parent, "token", text(node->token));
    row(c, parent, "home supported", boolText(node->HomeSupported));
    row(c, parent, "fixed home position", boolText(node->FixedHomePosition));
    row(c, parent, "maximum number of presets", num(node->MaximumNumberOfPresets));
    row(c, parent, "geo move", boolText(node->GeoMove));
    QStringList aux;
    // The count is held to the size of the array, so a larger reported number cannot take the loop
    // past the last entry.
    const uint32_t n = node->AuxiliaryCommands_count < ONVIF_MAX_AUX_COMMANDS
        ? node->AuxiliaryCommands_count : ONVIF_MAX_AUX_COMMANDS;
    for (uint32_t i = 0; i < n; i++)
        aux << QString::fromUtf8(node->AuxiliaryCommands[i],
                                 int(qstrnlen(node->AuxiliaryCommands[i], ONVIF_AUX_COMMAND_LEN)));
    if (!aux.isEmpty())
        row(c, parent, "auxiliary commands", aux.join(QStringLiteral(", ")));
    row(c, parent, "supported ptz spaces", QStringLiteral("onvif.service.PTZSpaces"));
}

// Walks two linked lists to their null ends, analytics modules first and then rules. Both add rows
// under the same label, so only the order tells them apart, and an empty list adds nothing.
void showVideoAnalyticsConfiguration(const Context& c, const ONVIF_VideoAnalyticsConfiguration* cfg,
                                     QTreeWidgetItem* parent)
{
    nameTokenUse(c, parent, cfg->Name, cfg->token, cfg->UseCount);
    for (const ONVIF_Config* m = cfg->AnalyticsEngineConfiguration; m; m = m->next)
        row(c, parent, "name", text(m->Name));
    for (const ONVIF_Config* r = cfg->RuleEngineConfiguration; r; r = r->next)
        row(c, parent, "name", text(r->Name));
}

void showMetadataConfiguration(const Context& c, const ONVIF_MetadataConfiguration* cfg,
                               QTreeWidgetItem* parent)
{
    nameTokenUse(c, parent, cfg->Name, cfg->token, cfg->UseCount);
    row(c, parent, "session timeout", seconds(cfg->SessionTimeout));
    row(c, parent, "geo location", boolText(cfg->GeoLocation));
    row(c, parent, "shape polygon", boolText(cfg->ShapePolygon));
    // The flag says that the camera sent the value, not what it is: a sent 0 shows "false", while
    // an absent value shows no row.
    if (cfg->AnalyticsFlag)
        row(c, parent, "analytics", boolText(cfg->Analytics));
    // Position and status come as one optional block, as do the dialect and topic expression of
    // the events below, so one flag decides both rows of each.
    if (cfg->PTZStatusFlag) {
        row(c, parent, "ptz position", boolText(cfg->PTZStatus.Position));
        row(c, parent, "ptz status", boolText(cfg->PTZStatus.Status));
    }
    if (cfg->EventsFlag) {
        row(c, parent, "events dialect", text(cfg->Events.Dialect));
        row(c, parent, "events topic expression", text(cfg->Events.TopicExpression));
    }
    if (cfg->CompressionTypeFlag)
        row(c, parent, "compression type", text(cfg->CompressionType));
    showMulticast(c, &cfg->Multicast, group(c, parent, "multicast"));
}

} // namespace ProfileTree
