/*
 * Answers questions about a device record without changing it: what kind of device it is, which
 * address plays a channel's main or sub stream, and how a stream name is put into a URL. The NVR
 * check and the channel choice work on the snapshot from deviceView, so they walk copied lists and
 * not the record's own. The functions that catch exceptions log them and return their "cannot
 * tell" or empty result, so callers need no handler of their own.
 */
#include "DeviceUtils.h"

#include <string.h>

#include <exception>

#include <QCoreApplication>
#include <QRegularExpression>

#include "DeviceData.h"
#include "FieldText.h"
#include "DeviceView.h"
#include "onvif_trans.h"
#include "sys_log.h"
#include "text_buf.h"

namespace DeviceUtils {

// A null pointer stands for a thrown object that is not a std::exception and so has no message.
static void logException(const std::exception* e)
{
    if (e)
        log_print_lv(LOG_LV_ERROR, "[DEVUTILS][EXCEPTION] %s\n", e->what());
    else
        log_print_lv(LOG_LV_ERROR, "[DEVUTILS][EXCEPTION] unknown\n");
}

// Both sides are lowered and only the scope has "%20" turned into a blank, so pattern must be
// written with real blanks. A scope ending in "type/Network%20Video%20Recorder" matches
// "type/network video recorder". A null or empty pattern matches nothing.
bool hasScope(const ONVIF_DEVICE* dev, const char* pattern)
{
    if (!dev || !pattern || !pattern[0])
        return false;
    const QString want = QString::fromUtf8(pattern).toLower();
    uint32_t n = dev->probe.scope_count;
    // The count is held to the array's size, so a larger number in the record cannot lead the loop
    // past the last scope.
    if (n > ONVIF_MAX_SCOPES)
        n = ONVIF_MAX_SCOPES;
    for (uint32_t i = 0; i < n; i++) {
        const char* item = dev->probe.scopes[i].ScopeItem;
        QString text = fieldText(item, ONVIF_SCOPE_ITEM_LEN);
        text.replace(QLatin1String("%20"), QLatin1String(" "), Qt::CaseInsensitive);
        if (text.toLower().contains(want))
            return true;
    }
    return false;
}

// Goes from the most direct sign to the weakest: the probed type, then the scopes, then the number
// of video sources. The snapshot is built only when the first two say nothing.
int isNvr(const ONVIF_DEVICE* dev)
{
    try {
        if (!dev)
            return 2;
        if (dev->probe.type == ONVIF_DEVICE_TYPE_NVS)
            return 1;
        if (hasScope(dev, "onvif.org/type/network video recorder") ||
            hasScope(dev, "onvif.org/type/nvr") || hasScope(dev, "network video recorder"))
            return 1;
        const int sources = (int)deviceView(dev).videoSourceTokens.size();
        // The limit itself counts as an NVR: 4 sources give 1, 3 give 0.
        return sources >= DEVICE_NVR_MIN_SOURCES ? 1 : 0;
    } catch (const std::exception& e) {
        logException(&e);
    } catch (...) {
        logException(nullptr);
    }
    return 2;
}

QString deviceTypeName(int kind)
{
    switch (kind) {
    case 0:
        return QCoreApplication::translate("QObject", "IP Camera");
    case 1:
        return QCoreApplication::translate("QObject", "NVR");
    default:
        return QCoreApplication::translate("QObject", "Unknown");
    }
}

// The encoder's resolution wins; the source bounds are used only when there is no encoder or one
// of its sides is below 1. An encoder of 1920 by 1080 gives 2073600, and 0 means that neither size
// is known.
unsigned int profilePixelCount(const ONVIF_Profile* profile)
{
    if (!profile)
        return 0;
    const ONVIF_VideoEncoderConfiguration* enc = profile->VideoEncoderConfiguration;
    if (enc && enc->Resolution.Width >= 1 && enc->Resolution.Height >= 1)
        return (unsigned int)enc->Resolution.Width * (unsigned int)enc->Resolution.Height;
    const ONVIF_VideoSourceConfiguration* src = profile->VideoSourceConfiguration;
    if (src && src->Bounds.width >= 1 && src->Bounds.height >= 1)
        return (unsigned int)src->Bounds.width * (unsigned int)src->Bounds.height;
    return 0;
}

// Maps the channel to a video source by position, collects that source's playable profiles and
// picks one of the first two by pixel count. An empty result covers a bad channel, a source
// without a playable profile and a caught exception.
QString selectNvrVideoSource(const ONVIF_DEVICE_EX* dev, int channel, int streamKind)
{
    try {
        if (!dev || channel < 0)
            return QString();
        // This snapshot must live until the return, because the profile pointers below point into
        // its list.
        const DeviceView view = deviceView(dev);
        const char* kind = streamKind == 0 ? "MAIN" : "SUB";
        if (channel >= view.videoSourceTokens.size()) {
            log_print_lv(LOG_LV_ERROR, "[ONVIF][NVR] CAM %d: VideoSource NOT FOUND\n", channel);
            return QString();
        }
        const QByteArray& src = view.videoSourceTokens[channel];
        log_print_lv(LOG_LV_INFO, "[ONVIF][NVR] CAM %d: Using VideoSource token=%s\n", channel,
                     src.constData());

        const DeviceProfileView* first = nullptr;
        const DeviceProfileView* second = nullptr;
        for (const DeviceProfileView& p : view.profileList) {
            // A profile without a stream address is passed over, so it can neither be picked nor
            // take one of the two places.
            if (!p.hasVideoSourceConfiguration || p.videoSourceToken != src || p.streamUri.isEmpty())
                continue;
            // The first two matches in list order are kept; a third or later one has no effect,
            // whatever its size.
            if (!first)
                first = &p;
            else if (!second)
                second = &p;
        }
        if (!first) {
            log_print_lv(LOG_LV_ERROR, "[ONVIF][NVR] CAM %d: No profiles found\n", channel);
            return QString();
        }
        if (!second) {
            log_print_lv(LOG_LV_INFO, "[ONVIF][NVR] CAM %d: Single profile, using for %s\n",
                         channel, kind);
            return first->streamUri;
        }

        const unsigned int a = first->pixels;
        const unsigned int b = second->pixels;
        const DeviceProfileView* pick;
        // Equal counts, including two unknown sizes that are both 0, leave no larger stream, so
        // list order decides: the first is main, the second sub.
        if (a == b) {
            if (first->hasVideoEncoder && second->hasVideoEncoder)
                log_print_lv(LOG_LV_INFO,
                             "[ONVIF][NVR] CAM %d: MAIN/SUB same effective resolution, using order\n",
                             channel);
            pick = streamKind == 0 ? first : second;
            log_print_lv(LOG_LV_INFO, "[ONVIF][NVR] CAM %d: Selected %s (order-based)\n", channel,
                         kind);
        } else {
            // With 640 by 480 (307200) first and 1920 by 1080 (2073600) second, kind 0 takes the
            // second and any other kind takes the first.
            const DeviceProfileView* big = a > b ? first : second;
            const DeviceProfileView* small = a > b ? second : first;
            pick = streamKind == 0 ? big : small;
            log_print_lv(LOG_LV_INFO, "[ONVIF][NVR] CAM %d: Selected %s (resolution-based)\n",
                         channel, kind);
        }
        return pick->streamUri;
    } catch (const std::exception& e) {
        logException(&e);
    } catch (...) {
        logException(nullptr);
    }
    return QString();
}

// Replaces a stream name that is already there, or else appends one: "cam/stream1" with 2 becomes
// "cam/stream2", and "cam" with 0 becomes "cam/stream3". An empty url stays empty.
QString normalizeStreamName(const QString& url, int streamNumber)
{
    try {
        if (url.isEmpty())
            return QString();
        const QString name = QStringLiteral("stream%1").arg(streamNumber < 1 ? 3 : streamNumber);
        static const QRegularExpression re(QStringLiteral("stream\\d+"));
        QString out = url;
        // The pattern is not tied to the end of the url, and each match in it is replaced, not
        // just the last.
        if (out.contains(re)) {
            out.replace(re, name);
            return out;
        }
        // Adds the slash only when it is missing, so "cam/" and "cam" give the same address.
        if (!out.endsWith(QLatin1Char('/')))
            out += QLatin1Char('/');
        return out + name;
    } catch (const std::exception& e) {
        logException(&e);
    } catch (...) {
        logException(nullptr);
    }
    return QString();
}

} // namespace DeviceUtils
