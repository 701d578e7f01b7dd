#include "DeviceUtils.h"

#include <string.h>

#include <exception>

#include <QCoreApplication>
#include <QRegularExpression>

#include "DeviceData.h"
#include "onvif_trans.h"
#include "sys_log.h"
#include "text_buf.h"

namespace DeviceUtils {

// The information thread swaps a device's lists under the device lock and frees the old
// ones: a reader walks them only while holding it.
struct DeviceLock
{
    explicit DeviceLock(const ONVIF_DEVICE* dev) : m_dev(const_cast<ONVIF_DEVICE*>(dev))
    {
        onvif_device_lock(m_dev);
    }
    ~DeviceLock() { onvif_device_unlock(m_dev); }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;
    ONVIF_DEVICE* m_dev;
};

static void logException(const std::exception* e)
{
    if (e)
        log_print_lv(LOG_LV_ERROR, "[DEVUTILS][EXCEPTION] %s\n", e->what());
    else
        log_print_lv(LOG_LV_ERROR, "[DEVUTILS][EXCEPTION] unknown\n");
}

bool hasScope(const ONVIF_DEVICE* dev, const char* pattern)
{
    if (!dev || !pattern || !pattern[0])
        return false;
    const QString want = QString::fromUtf8(pattern).toLower();
    uint32_t n = dev->probe.scope_count;
    if (n > ONVIF_MAX_SCOPES)
        n = ONVIF_MAX_SCOPES;
    for (uint32_t i = 0; i < n; i++) {
        const char* item = dev->probe.scopes[i].ScopeItem;
        QString text = QString::fromUtf8(item, (int)strnlen(item, ONVIF_SCOPE_ITEM_LEN));
        text.replace(QLatin1String("%20"), QLatin1String(" "), Qt::CaseInsensitive);
        if (text.toLower().contains(want))
            return true;
    }
    return false;
}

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
        DeviceLock lock(dev);
        int sources = 0;
        for (const ONVIF_VideoSource* s = dev->video_src; s && sources < DEVICE_NVR_MIN_SOURCES;
             s = s->next)
            sources++;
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

static QString streamUri(const ONVIF_Profile* p)
{
    return QString::fromUtf8(p->stream_uri, (int)strnlen(p->stream_uri, ONVIF_STREAM_URI_LEN));
}

QString selectNvrVideoSource(const ONVIF_DEVICE_EX* dev, int channel, int streamKind)
{
    try {
        if (!dev || channel < 0)
            return QString();
        DeviceLock lock(dev);
        const char* kind = streamKind == 0 ? "MAIN" : "SUB";
        const ONVIF_VideoSource* src = dev->video_src;
        for (int i = 0; src && i < channel; i++)
            src = src->next;
        if (!src) {
            log_print_lv(LOG_LV_ERROR, "[ONVIF][NVR] CAM %d: VideoSource NOT FOUND\n", channel);
            return QString();
        }
        log_print_lv(LOG_LV_INFO, "[ONVIF][NVR] CAM %d: Using VideoSource token=%s\n", channel,
                     src->token);

        const ONVIF_Profile* first = nullptr;
        const ONVIF_Profile* second = nullptr;
        for (const ONVIF_Profile* p = dev->profiles; p && !second; p = p->next) {
            const ONVIF_VideoSourceConfiguration* cfg = p->VideoSourceConfiguration;
            if (!cfg || strncmp(cfg->SourceToken, src->token, ONVIF_TOKEN_LEN) != 0 ||
                !p->stream_uri[0])
                continue;
            if (!first)
                first = p;
            else
                second = p;
        }
        if (!first) {
            log_print_lv(LOG_LV_ERROR, "[ONVIF][NVR] CAM %d: No profiles found\n", channel);
            return QString();
        }
        if (!second) {
            log_print_lv(LOG_LV_INFO, "[ONVIF][NVR] CAM %d: Single profile, using for %s\n",
                         channel, kind);
            return streamUri(first);
        }

        const unsigned int a = profilePixelCount(first);
        const unsigned int b = profilePixelCount(second);
        const ONVIF_Profile* pick;
        if (a == b) {
            if (first->VideoEncoderConfiguration && second->VideoEncoderConfiguration)
                log_print_lv(LOG_LV_INFO,
                             "[ONVIF][NVR] CAM %d: MAIN/SUB same effective resolution, using order\n",
                             channel);
            pick = streamKind == 0 ? first : second;
            log_print_lv(LOG_LV_INFO, "[ONVIF][NVR] CAM %d: Selected %s (order-based)\n", channel,
                         kind);
        } else {
            const ONVIF_Profile* big = a > b ? first : second;
            const ONVIF_Profile* small = a > b ? second : first;
            pick = streamKind == 0 ? big : small;
            log_print_lv(LOG_LV_INFO, "[ONVIF][NVR] CAM %d: Selected %s (resolution-based)\n",
                         channel, kind);
        }
        return streamUri(pick);
    } catch (const std::exception& e) {
        logException(&e);
    } catch (...) {
        logException(nullptr);
    }
    return QString();
}

QString normalizeStreamName(const QString& url, int streamNumber)
{
    try {
        if (url.isEmpty())
            return QString();
        const QString name = QStringLiteral("stream%1").arg(streamNumber < 1 ? 3 : streamNumber);
        static const QRegularExpression re(QStringLiteral("stream\\d+"));
        QString out = url;
        if (out.contains(re)) {
            out.replace(re, name);
            return out;
        }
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

void copyUtf8(char* dst, size_t size, const QByteArray& utf8)
{
    text_copy_n(dst, (int)size, utf8.constData(), (size_t)utf8.size());
}

void copyUtf8(char* dst, size_t size, const QString& text)
{
    copyUtf8(dst, size, text.toUtf8());
}

} // namespace DeviceUtils
