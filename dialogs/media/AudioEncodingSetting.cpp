#include "AudioEncodingSetting.h"

#include <string.h>

#include <memory>

#include <QCoreApplication>
#include <QMessageBox>

#include "DeviceData.h"
#include "DeviceJob.h"
#include "EncodingSetting.h"
#include "FieldText.h"
#include "onvif_api_ops.h"
#include "onvif_device.h"
#include "onvif_enum.h"
#include "onvif_parse_trt.h"
#include "onvif_trans.h"
#include "text_buf.h"
#include "ui_AudioEncodingSetting.h"

using namespace EncoderForm;

namespace AudioForm {

void fillValues(QComboBox* combo, const ONVIF_IntList& list)
{
    combo->clear();
    const uint32_t n = list.count < ONVIF_MAX_LIST_ITEMS ? list.count : ONVIF_MAX_LIST_ITEMS;
    for (uint32_t i = 0; i < n; i++)
        combo->addItem(QString::number(list.items[i]), (int)list.items[i]);
}

void selectValue(QComboBox* combo, int value)
{
    int i = combo->findData(value, AENC_ROLE_VALUE);
    if (i < 0) {
        combo->addItem(QString::number(value), value);
        i = combo->count() - 1;
    }
    combo->setCurrentIndex(i);
}

void addEncoder(QComboBox* combo, const QString& text, const QVariant& encoding)
{
    combo->addItem(text);
    combo->setItemData(combo->count() - 1, encoding, AENC_ROLE_ENCODING);
}

int currentValue(const QComboBox* combo)
{
    return combo->currentIndex() < 0 ? 0 : combo->currentData(AENC_ROLE_VALUE).toInt();
}

bool saysNoAudio(ONVIF_DEVICE* dev)
{
    if (dev->err.code != ONVIF_ERR_FAULT)
        return false;
    const ONVIF_Fault& f = dev->err.fault;
    const QLatin1String word("AudioNotSupported");
    const QString texts[] = {fieldText(f.Subcode), fieldText(f.Code), fieldText(f.Reason)};
    for (const QString& t : texts) {
        // "ter:AudioNotSupported", "AudioNotSupported", or the word as the whole reason
        const QString local = t.trimmed().section(QLatin1Char(':'), -1);
        if (local.compare(word, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString noAudioText()
{
    return QCoreApplication::translate("AudioEncodingSetting",
                                       "This device has no audio: it offers no audio encoder to set.");
}

} // namespace AudioForm

using namespace AudioForm;

namespace {

QString nameOf(int encoding, const char* text, size_t size)
{
    const char* known = onvif_audio_encoding_name(encoding, "");
    return known[0] ? QString::fromLatin1(known) : fieldText(text, size);
}

} // namespace

AudioEncodingSetting::AudioEncodingSetting(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : EncoderSettingBase(device, parent, flags)
{
    memset(&m_options, 0, sizeof(m_options));
    memset(&m_config, 0, sizeof(m_config));
    m_audio = true;
    ui = new Ui::AudioEncodingSetting;
    ui->setupUi(this);
    setupJobs(ui->labStatus, ui->btnApply);
    connectButtons(ui->btnCancel, ui->btnApply);
    load();
}

AudioEncodingSetting::~AudioEncodingSetting()
{
    m_jobs->cancel();
    delete ui;
}

namespace {

// What the opening reads brought back.
struct AudioRead : ReadStatus
{
    trt_GetAudioEncoderConfigurationOptions_RES options = {};
    ONVIF_AudioEncoderConfiguration config = {};
};

} // namespace

void AudioEncodingSetting::load()
{
    setHostTitle(tr("Audio Encoding settings - "));
    Tokens tok;
    if (!currentTokens(m_device, &tok)) {
        readFailed(tr("The device has no current profile"));
        return;
    }

    trt_GetAudioEncoderConfigurationOptions_REQ oreq;
    memset(&oreq, 0, sizeof(oreq));
    oreq.ProfileTokenFlag = 1;
    text_copy(oreq.ProfileToken, (int)sizeof(oreq.ProfileToken), tok.profile);
    if (tok.audioEncoder[0]) {
        oreq.ConfigurationTokenFlag = 1;
        text_copy(oreq.ConfigurationToken, (int)sizeof(oreq.ConfigurationToken), tok.audioEncoder);
    }
    trt_GetProfile_REQ preq;
    memset(&preq, 0, sizeof(preq));
    text_copy(preq.ProfileToken, (int)sizeof(preq.ProfileToken), tok.profile);

    auto r = std::make_shared<AudioRead>();
    m_jobs->start(
        tr("Reading the audio encoder..."),
        [r, oreq, preq](ONVIF_DEVICE* dev) mutable {
            if (!r->step(dev, onvif_trt_GetAudioEncoderConfigurationOptions(dev, &oreq, &r->options),
                         QT_TR_NOOP("Get audio encoder configuration options failed. reason : %1")))
                return 0;
            trt_GetProfile_RES pres;
            memset(&pres, 0, sizeof(pres));
            const int ok = r->step(dev, onvif_trt_GetProfile(dev, &preq, &pres), QT_TR_NOOP("Get profile failed! reason : %1"));
            const bool have = ok && pres.Profile.AudioEncoderConfiguration;
            if (have) {
                memcpy(&r->config, pres.Profile.AudioEncoderConfiguration, sizeof(r->config));
                r->config.next = nullptr;
            }
            onvif_free_profile_cfgs(&pres.Profile);
            return ok ? r->step(dev, have, QT_TR_NOOP("Get audio encoder configuration failed")) : 0;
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

void AudioEncodingSetting::fill()
{
    if (m_options.count > ONVIF_MAX_AUDIO_ENCODER_OPTIONS)
        m_options.count = ONVIF_MAX_AUDIO_ENCODER_OPTIONS;

    // A codec beyond G711, G726 and AAC shows as the camera spelled it, never as "G711".
    for (uint32_t i = 0; i < m_options.count; i++) {
        const ONVIF_AudioEncoderConfigurationOption& o = m_options.Options[i];
        addEncoder(ui->cmbEncoder, nameOf(o.Encoding, o.EncodingText, sizeof(o.EncodingText)), (int)o.Encoding);
    }
    const QString current = nameOf(m_config.Encoding, m_config.EncodingText, sizeof(m_config.EncodingText));
    int found = ui->cmbEncoder->findText(current, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found < 0) {
        addEncoder(ui->cmbEncoder, current, (int)m_config.Encoding);
        found = ui->cmbEncoder->count() - 1;
    }
    ui->cmbEncoder->setCurrentIndex(found);
    slotEncoderChanged(ui->cmbEncoder->currentIndex());
    selectValue(ui->cmbSamplerate, m_config.SampleRate);
    selectValue(ui->cmbBitrate, m_config.Bitrate);
}

void AudioEncodingSetting::slotApply()
{
    if (!m_haveConfig || !ui->btnApply->isEnabled() || m_jobs->isBusy())
        return;
    trt_SetAudioEncoderConfiguration_REQ req;
    memset(&req, 0, sizeof(req));
    memcpy(req.Name, m_config.Name, sizeof(req.Name));
    req.UseCount = m_config.UseCount;
    memcpy(req.token, m_config.token, sizeof(req.token));
    req.Encoding = m_config.Encoding;
    memcpy(req.EncodingText, m_config.EncodingText, sizeof(req.EncodingText));
    req.Bitrate = m_config.Bitrate;
    req.SampleRate = m_config.SampleRate;
    req.Multicast = m_config.Multicast;
    req.SessionTimeout = m_config.SessionTimeout;
    req.ForcePersistence = 1;

    const int index = ui->cmbEncoder->currentIndex();
    if (index >= 0) {
        req.Encoding = ui->cmbEncoder->itemData(index, AENC_ROLE_ENCODING).toInt();
        if (!onvif_audio_encoding_name(req.Encoding, "")[0])
            setFieldText(req.EncodingText, ui->cmbEncoder->itemText(index));
    }
    req.Bitrate = currentValue(ui->cmbBitrate);
    req.SampleRate = currentValue(ui->cmbSamplerate);

    const bool sameEncoding =
        QString::fromUtf8(onvif_audio_encoding_name(req.Encoding, req.EncodingText)) ==
        QString::fromUtf8(onvif_audio_encoding_name(m_config.Encoding, m_config.EncodingText));
    if (sameEncoding && req.Bitrate == m_config.Bitrate && req.SampleRate == m_config.SampleRate)
        return;
    sendSet(tr("Sending the audio encoder..."),
            [req](ONVIF_DEVICE* dev) mutable { return onvif_trt_SetAudioEncoderConfiguration(dev, &req, nullptr); },
            tr("Audio Encoding setting"), tr("Set audio encoder configuration failed! reason : %1"));
}

void AudioEncodingSetting::slotEncoderChanged(int index)
{
    if (index < 0 || m_options.count == 0)
        return;
    const QString name = ui->cmbEncoder->itemText(index);
    for (uint32_t i = 0; i < m_options.count; i++) {
        const ONVIF_AudioEncoderConfigurationOption& o = m_options.Options[i];
        if (nameOf(o.Encoding, o.EncodingText, sizeof(o.EncodingText)) != name)
            continue;
        fillValues(ui->cmbSamplerate, o.SampleRateList);
        fillValues(ui->cmbBitrate, o.BitrateList);
        return;
    }
}
