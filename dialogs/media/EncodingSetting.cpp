#include "EncodingSetting.h"

#include <limits.h>
#include <string.h>

#include <memory>

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QSpinBox>

#include "AudioEncodingSetting.h"
#include "DeviceData.h"
#include "DeviceJob.h"
#include "DeviceView.h"
#include "DeviceUtils.h"
#include "FieldText.h"
#include "onvif_api_ops.h"
#include "onvif_device.h"
#include "onvif_enum.h"
#include "onvif_parse_trt.h"
#include "onvif_trans.h"
#include "text_buf.h"
#include "ui_EncodingSetting.h"

namespace EncoderForm {

void setRangeAndValue(QSpinBox* spin, int min, int max, int value)
{
    if (max < min)
        max = min;
    spin->setRange(qMin(min, value), qMax(max, value));
    spin->setValue(value);
}

void setValueWidening(QSpinBox* spin, int value)
{
    setRangeAndValue(spin, spin->minimum(), spin->maximum(), value);
}

int truncToInt(double v)
{
    if (!(v == v))
        return 0;
    if (v >= (double)INT_MAX)
        return INT_MAX;
    if (v <= (double)INT_MIN)
        return INT_MIN;
    return (int)v;
}

bool currentTokens(ONVIF_DEVICE_EX* device, Tokens* t)
{
    memset(t, 0, sizeof(*t));
    const DeviceView view = deviceView(device);
    if (const DeviceProfileView* p = view.currentProfile()) {
        text_copy_whole(t->profile, (int)sizeof(t->profile), p->token.constData());
        text_copy_whole(t->videoEncoder, (int)sizeof(t->videoEncoder), p->videoEncoderToken.constData());
        text_copy_whole(t->audioEncoder, (int)sizeof(t->audioEncoder), p->audioEncoderToken.constData());
        text_copy_whole(t->videoEncoder2, (int)sizeof(t->videoEncoder2), p->videoEncoder2Token.constData());
        text_copy_whole(t->audioEncoder2, (int)sizeof(t->audioEncoder2), p->audioEncoder2Token.constData());
    }
    return t->profile[0] != '\0';
}

int ReadStatus::step(ONVIF_DEVICE* dev, int ok, const char* failedText)
{
    if (ok)
        return ok;
    failed = failedText;
    why = deviceJobErrText(dev);
    noAudio = AudioForm::saysNoAudio(dev);
    return 0;
}

} // namespace EncoderForm

using namespace EncoderForm;

namespace {

struct ProfileRow
{
    int encoding;
    int bit;
    const char* text;
    int value;
};

const ProfileRow k_profiles[] = {
    {ONVIF_VideoEncoding_MPEG4, 0, "SP", ONVIF_Mpeg4Profile_SP},
    {ONVIF_VideoEncoding_MPEG4, 1, "ASP", ONVIF_Mpeg4Profile_ASP},
    {ONVIF_VideoEncoding_H264, 0, "Baseline", ONVIF_H264Profile_Baseline},
    {ONVIF_VideoEncoding_H264, 1, "Main", ONVIF_H264Profile_Main},
    {ONVIF_VideoEncoding_H264, 2, "Externed", ONVIF_H264Profile_Extended},
    {ONVIF_VideoEncoding_H264, 3, "High", ONVIF_H264Profile_High},
};

int boundedTimes10(int v)
{
    const long long x = (long long)v * 10;
    return x > INT_MAX ? INT_MAX : (x < INT_MIN ? INT_MIN : (int)x);
}

} // namespace

#define ENC_HOST_MAX 128                // characters of the host shown in the title

EncoderSettingBase::EncoderSettingBase(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device)
{
}

bool EncoderSettingBase::isBusy() const
{
    return m_jobs && m_jobs->isBusy();
}

void EncoderSettingBase::setupJobs(QLabel* status, QPushButton* apply)
{
    m_status = status;
    m_apply = apply;
    m_jobs = new DeviceJobRunner(this, m_device);
    m_jobs->setBusyView(status, {apply});
    // Without what the device has and runs, Apply would send an unfilled form.
    apply->setEnabled(false);
}

void EncoderSettingBase::readFailed(const QString& text)
{
    m_status->setText(text);
    m_apply->setEnabled(false);
}

bool EncoderSettingBase::showReadFailure(const ReadStatus& r)
{
    if (!r.failed)
        return false;
    // Words say more than the fault's code.
    if (r.noAudio && m_audio) {
        readFailed(AudioForm::noAudioText());
        return true;
    }
    const QString text = QCoreApplication::translate(metaObject()->className(), r.failed);
    readFailed(text.contains(QLatin1String("%1")) ? text.arg(r.why) : text);
    return true;
}

void EncoderSettingBase::sendSet(const QString& busyText, std::function<int(ONVIF_DEVICE*)> work, const QString& title,
                                 const QString& failText)
{
    m_jobs->start(busyText, std::move(work), [this, title, failText](const DeviceJobResult& r) {
        if (r.ok) {
            m_changed = 1;
            return;
        }
        QMessageBox::information(this, title, failText.arg(r.errText));
    });
}

void EncoderSettingBase::setHostTitle(const QString& title)
{
    onvif_device_lock(m_device);
    const QString host = fieldText(m_device->probe.xaddr.host).left(ENC_HOST_MAX);
    onvif_device_unlock(m_device);
    setWindowTitle(title + host);
}

void EncoderSettingBase::connectButtons(QPushButton* cancel, QPushButton* apply)
{
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    connect(apply, &QPushButton::clicked, this, &EncoderSettingBase::slotApply);
}

void EncoderSettingBase::loaded(QComboBox* encoder)
{
    connect(encoder, qOverload<int>(&QComboBox::currentIndexChanged), this, &EncoderSettingBase::slotEncoderChanged);
    m_apply->setEnabled(true);
}

EncodingSetting::EncodingSetting(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : EncoderSettingBase(device, parent, flags)
{
    memset(&m_options, 0, sizeof(m_options));
    memset(&m_config, 0, sizeof(m_config));
    ui = new Ui::EncodingSetting;
    ui->setupUi(this);
    setupJobs(ui->labStatus, ui->btnApply);
    connectButtons(ui->btnCancel, ui->btnApply);
    load();
}

EncodingSetting::~EncodingSetting()
{
    m_jobs->cancel();
    delete ui;
}

namespace {

// What the opening reads brought back.
struct VideoRead : ReadStatus
{
    trt_GetVideoEncoderConfigurationOptions_RES options = {};
    ONVIF_VideoEncoderConfiguration config = {};
};

} // namespace

void EncodingSetting::load()
{
    setHostTitle(tr("Video Encoding settings - "));
    ui->labFramerate2->hide();
    ui->cmbFramerate->hide();

    Tokens tok;
    if (!currentTokens(m_device, &tok)) {
        readFailed(tr("The device has no current profile"));
        return;
    }

    trt_GetVideoEncoderConfigurationOptions_REQ oreq;
    memset(&oreq, 0, sizeof(oreq));
    oreq.ProfileTokenFlag = 1;
    text_copy(oreq.ProfileToken, (int)sizeof(oreq.ProfileToken), tok.profile);
    if (tok.videoEncoder[0]) {
        oreq.ConfigurationTokenFlag = 1;
        text_copy(oreq.ConfigurationToken, (int)sizeof(oreq.ConfigurationToken), tok.videoEncoder);
    }
    trt_GetProfile_REQ preq;
    memset(&preq, 0, sizeof(preq));
    text_copy(preq.ProfileToken, (int)sizeof(preq.ProfileToken), tok.profile);

    auto r = std::make_shared<VideoRead>();
    m_jobs->start(
        tr("Reading the video encoder..."),
        [r, oreq, preq](ONVIF_DEVICE* dev) mutable {
            if (!r->step(dev, onvif_trt_GetVideoEncoderConfigurationOptions(dev, &oreq, &r->options),
                         QT_TR_NOOP("Get video encoder configuration options failed! reason : %1")))
                return 0;
            trt_GetProfile_RES pres;
            memset(&pres, 0, sizeof(pres));
            const int ok = r->step(dev, onvif_trt_GetProfile(dev, &preq, &pres), QT_TR_NOOP("Get profile failed! reason : %1"));
            const bool have = ok && pres.Profile.VideoEncoderConfiguration;
            if (have) {
                memcpy(&r->config, pres.Profile.VideoEncoderConfiguration, sizeof(r->config));
                r->config.next = nullptr;
            }
            onvif_free_profile_cfgs(&pres.Profile);
            return ok ? r->step(dev, have, QT_TR_NOOP("Get video encoder configuration failed")) : 0;
        },
        [this, r](const DeviceJobResult&) {
            if (showReadFailure(*r))
                return;
            memcpy(&m_options, &r->options, sizeof(m_options));
            memcpy(&m_config, &r->config, sizeof(m_config));
            m_haveConfig = true;
            fill();
            loaded(ui->cmbEncoder);
        });
}

void EncodingSetting::fill()
{
    if (m_options.H264Flag)
        fillResolutions(ONVIF_VideoEncoding_H264, m_options.H264.ResolutionsAvailable);
    if (m_options.JPEGFlag)
        fillResolutions(ONVIF_VideoEncoding_JPEG, m_options.JPEG.ResolutionsAvailable);
    if (m_options.MPEG4Flag)
        fillResolutions(ONVIF_VideoEncoding_MPEG4, m_options.MPEG4.ResolutionsAvailable);

    setRangeAndValue(ui->spinQuality, m_options.QualityRange.Min, m_options.QualityRange.Max, m_config.Quality);
    const int bitrate = m_config.RateControl.BitrateLimit;
    ui->spinBitrate->setRange(bitrate / 10, boundedTimes10(bitrate));

    int found = -1;
    for (int i = 0; i < ui->cmbEncoder->count() && found < 0; i++) {
        if (ui->cmbEncoder->itemData(i, ENC_ROLE_ENCODING).toInt() == m_config.Encoding &&
            ui->cmbEncoder->itemData(i, ENC_ROLE_WIDTH).toInt() == m_config.Resolution.Width &&
            ui->cmbEncoder->itemData(i, ENC_ROLE_HEIGHT).toInt() == m_config.Resolution.Height)
            found = i;
    }
    if (found < 0) {
        // What the camera runs but does not offer (H265 here, or a size it no longer lists)
        // stays its own choice, so saving other fields never switches the stream.
        ui->cmbEncoder->addItem(QStringLiteral("%1 %2 x %3")
                                    .arg(QString::fromUtf8(onvif_video_encoding_name(&m_config)))
                                    .arg(m_config.Resolution.Width)
                                    .arg(m_config.Resolution.Height));
        found = ui->cmbEncoder->count() - 1;
        ui->cmbEncoder->setItemData(found, (int)m_config.Encoding, ENC_ROLE_ENCODING);
        ui->cmbEncoder->setItemData(found, m_config.Resolution.Width, ENC_ROLE_WIDTH);
        ui->cmbEncoder->setItemData(found, m_config.Resolution.Height, ENC_ROLE_HEIGHT);
    }
    ui->cmbEncoder->setCurrentIndex(found);
    slotEncoderChanged(ui->cmbEncoder->currentIndex());

    setValueWidening(ui->spinFramerate, m_config.RateControl.FrameRateLimit);
    setValueWidening(ui->spinEncodingInterval, m_config.RateControl.EncodingInterval);
    setValueWidening(ui->spinBitrate, bitrate);
    setValueWidening(ui->spinGovLength, m_config.Encoding == ONVIF_VideoEncoding_MPEG4 ? m_config.MPEG4.GovLength
                                                                                      : m_config.H264.GovLength);

    m_loadedEncoder = ui->cmbEncoder->currentIndex();
    m_loadedFramerate = ui->spinFramerate->value();
    m_loadedInterval = ui->spinEncodingInterval->value();
    m_loadedBitrate = ui->spinBitrate->value();
    m_loadedQuality = ui->spinQuality->value();
    m_loadedGov = ui->spinGovLength->value();
    m_loadedProfile = ui->cmbEncoderProfile->currentIndex();
}

void EncodingSetting::fillResolutions(int encoding, const ONVIF_VideoResolution* sizes)
{
    const QString name = QString::fromLatin1(onvif_VideoEncodingToString(encoding));
    for (int i = 0; i < ONVIF_MAX_RESOLUTIONS; i++) {
        const ONVIF_VideoResolution& r = sizes[i];
        if (r.Width == 0 || r.Height == 0)
            continue;
        ui->cmbEncoder->addItem(QStringLiteral("%1 %2 x %3").arg(name).arg(r.Width).arg(r.Height));
        const int at = ui->cmbEncoder->count() - 1;
        ui->cmbEncoder->setItemData(at, encoding, ENC_ROLE_ENCODING);
        ui->cmbEncoder->setItemData(at, r.Width, ENC_ROLE_WIDTH);
        ui->cmbEncoder->setItemData(at, r.Height, ENC_ROLE_HEIGHT);
    }
}

void EncodingSetting::fillProfiles(int encoding)
{
    ui->cmbEncoderProfile->clear();
    const uint32_t supported = encoding == ONVIF_VideoEncoding_MPEG4 ? m_options.MPEG4.Mpeg4ProfilesSupported
                                                                      : m_options.H264.H264ProfilesSupported;
    for (const ProfileRow& p : k_profiles) {
        if (p.encoding == encoding && (supported & (1u << p.bit)))
            ui->cmbEncoderProfile->addItem(QString::fromLatin1(p.text), p.value);
    }
    if (!m_haveConfig || m_config.Encoding != encoding)
        return;
    const int current = encoding == ONVIF_VideoEncoding_MPEG4 ? (int)m_config.MPEG4.Mpeg4Profile
                                                              : (int)m_config.H264.H264Profile;
    int i = ui->cmbEncoderProfile->findData(current);
    if (i < 0) {
        // The profile the camera runs stays choosable even when the options leave it out.
        QString text = QString::number(current);
        for (const ProfileRow& p : k_profiles) {
            if (p.encoding == encoding && p.value == current)
                text = QString::fromLatin1(p.text);
        }
        ui->cmbEncoderProfile->addItem(text, current);
        i = ui->cmbEncoderProfile->count() - 1;
    }
    ui->cmbEncoderProfile->setCurrentIndex(i);
}

void EncodingSetting::showGovRows(bool show)
{
    ui->labGovLength->setVisible(show);
    ui->spinGovLength->setVisible(show);
    ui->labEncoderProfile->setVisible(show);
    ui->cmbEncoderProfile->setVisible(show);
}

void EncodingSetting::slotApply()
{
    if (!m_haveConfig || !ui->btnApply->isEnabled() || m_jobs->isBusy())
        return;
    trt_SetVideoEncoderConfiguration_REQ req;
    memset(&req, 0, sizeof(req));
    memcpy(&req.Configuration, &m_config, sizeof(m_config));
    req.ForcePersistence = 1;
    ONVIF_VideoEncoderConfiguration& c = req.Configuration;

    const int index = ui->cmbEncoder->currentIndex();
    const bool sameEncoder = index == m_loadedEncoder;
    if (index >= 0) {
        c.Encoding = ui->cmbEncoder->itemData(index, ENC_ROLE_ENCODING).toInt();
        c.Resolution.Width = ui->cmbEncoder->itemData(index, ENC_ROLE_WIDTH).toInt();
        c.Resolution.Height = ui->cmbEncoder->itemData(index, ENC_ROLE_HEIGHT).toInt();
    }
    const ONVIF_VideoEncoderConfiguration& r = m_config;
    c.RateControl.FrameRateLimit = pick(sameEncoder && ui->spinFramerate->value() == m_loadedFramerate,
                                        r.RateControl.FrameRateLimit, ui->spinFramerate->value());
    c.RateControl.EncodingInterval = pick(sameEncoder && ui->spinEncodingInterval->value() == m_loadedInterval,
                                          r.RateControl.EncodingInterval, ui->spinEncodingInterval->value());
    c.RateControl.BitrateLimit = pick(sameEncoder && ui->spinBitrate->value() == m_loadedBitrate,
                                      r.RateControl.BitrateLimit, ui->spinBitrate->value());
    c.Quality = pick(sameEncoder && ui->spinQuality->value() == m_loadedQuality, r.Quality, ui->spinQuality->value());

    const bool govSame = sameEncoder && ui->spinGovLength->value() == m_loadedGov;
    const bool profileSame = sameEncoder && ui->cmbEncoderProfile->currentIndex() == m_loadedProfile;
    const int profile = ui->cmbEncoderProfile->currentData().isValid() ? ui->cmbEncoderProfile->currentData().toInt() : 0;
    if (c.Encoding == ONVIF_VideoEncoding_H264) {
        c.H264.GovLength = pick(govSame, r.H264.GovLength, ui->spinGovLength->value());
        c.H264.H264Profile = pick(profileSame, r.H264.H264Profile, profile);
    } else if (c.Encoding == ONVIF_VideoEncoding_MPEG4) {
        c.MPEG4.GovLength = pick(govSame, r.MPEG4.GovLength, ui->spinGovLength->value());
        c.MPEG4.Mpeg4Profile = pick(profileSame, r.MPEG4.Mpeg4Profile, profile);
    }

    if (memcmp(&c, &m_config, sizeof(c)) == 0)
        return;
    sendSet(tr("Sending the video encoder..."),
            [req](ONVIF_DEVICE* dev) mutable { return onvif_trt_SetVideoEncoderConfiguration(dev, &req, nullptr); },
            tr("Video Encoding setting"), tr("Set video encoder configuration failed! reason : %1"));
}

void EncodingSetting::slotEncoderChanged(int index)
{
    const QVariant v = index >= 0 ? ui->cmbEncoder->itemData(index, ENC_ROLE_ENCODING) : QVariant();
    const int encoding = v.isValid() ? v.toInt() : ONVIF_VideoEncoding_JPEG;
    if (encoding == ONVIF_VideoEncoding_H264) {
        ui->spinFramerate->setRange(m_options.H264.FrameRateRange.Min, m_options.H264.FrameRateRange.Max);
        ui->spinEncodingInterval->setRange(m_options.H264.EncodingIntervalRange.Min,
                                           m_options.H264.EncodingIntervalRange.Max);
        ui->spinGovLength->setRange(m_options.H264.GovLengthRange.Min, m_options.H264.GovLengthRange.Max);
        fillProfiles(encoding);
        showGovRows(true);
    } else if (encoding == ONVIF_VideoEncoding_MPEG4) {
        ui->spinFramerate->setRange(m_options.MPEG4.FrameRateRange.Min, m_options.MPEG4.FrameRateRange.Max);
        ui->spinEncodingInterval->setRange(m_options.MPEG4.EncodingIntervalRange.Min,
                                           m_options.MPEG4.EncodingIntervalRange.Max);
        ui->spinGovLength->setRange(m_options.MPEG4.GovLengthRange.Min, m_options.MPEG4.GovLengthRange.Max);
        fillProfiles(encoding);
        showGovRows(true);
    } else if (encoding == ONVIF_VideoEncoding_JPEG) {
        ui->spinFramerate->setRange(m_options.JPEG.FrameRateRange.Min, m_options.JPEG.FrameRateRange.Max);
        ui->spinEncodingInterval->setRange(m_options.JPEG.EncodingIntervalRange.Min,
                                           m_options.JPEG.EncodingIntervalRange.Max);
        showGovRows(false);
    } else {
        // An encoding the options do not describe (H265 on this service): the request
        // carries no GOV length or profile for it, so the rows would edit nothing.
        showGovRows(false);
    }
}
