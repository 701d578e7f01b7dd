#include "AudioEncodingSetting.h"

#include <string.h>

#include <QMessageBox>

#include "DeviceData.h"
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
    ui = new Ui::AudioEncodingSetting;
    ui->setupUi(this);
    load();
    connectForm(ui->btnCancel, ui->btnApply, ui->cmbEncoder);
}

AudioEncodingSetting::~AudioEncodingSetting()
{
    delete ui;
}

void AudioEncodingSetting::load()
{
    setWindowTitle(tr("Audio Encoding settings - ") + fieldText(m_device->probe.xaddr.host));
    Tokens tok;
    if (!currentTokens(m_device, &tok))
        return;

    trt_GetAudioEncoderConfigurationOptions_REQ oreq;
    memset(&oreq, 0, sizeof(oreq));
    oreq.ProfileTokenFlag = 1;
    text_copy(oreq.ProfileToken, (int)sizeof(oreq.ProfileToken), tok.profile);
    if (tok.audioEncoder[0]) {
        oreq.ConfigurationTokenFlag = 1;
        text_copy(oreq.ConfigurationToken, (int)sizeof(oreq.ConfigurationToken), tok.audioEncoder);
    }
    if (!onvif_trt_GetAudioEncoderConfigurationOptions(m_device, &oreq, &m_options)) {
        QMessageBox::information(this, tr("Warning"), tr("Get audio encoder configuration options failed. reason : %1")
                                                          .arg(QString::fromUtf8(onvif_GetErrString(m_device))));
        ui->btnApply->setEnabled(false);
        return;
    }
    if (m_options.count > ONVIF_MAX_AUDIO_ENCODER_OPTIONS)
        m_options.count = ONVIF_MAX_AUDIO_ENCODER_OPTIONS;

    trt_GetProfile_REQ preq;
    memset(&preq, 0, sizeof(preq));
    text_copy(preq.ProfileToken, (int)sizeof(preq.ProfileToken), tok.profile);
    trt_GetProfile_RES pres;
    memset(&pres, 0, sizeof(pres));
    if (!onvif_trt_GetProfile(m_device, &preq, &pres)) {
        onvif_free_profile_cfgs(&pres.Profile);
        QMessageBox::information(this, tr("Warning"), tr("Get profile failed! reason : %1")
                                                          .arg(QString::fromUtf8(onvif_GetErrString(m_device))));
        ui->btnApply->setEnabled(false);
        return;
    }
    if (!pres.Profile.AudioEncoderConfiguration) {
        onvif_free_profile_cfgs(&pres.Profile);
        QMessageBox::information(this, tr("Warning"), tr("Get audio encoder configuration failed"));
        ui->btnApply->setEnabled(false);
        return;
    }
    memcpy(&m_config, pres.Profile.AudioEncoderConfiguration, sizeof(m_config));
    m_config.next = nullptr;
    m_haveConfig = true;
    onvif_free_profile_cfgs(&pres.Profile);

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
    if (!m_haveConfig)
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
    if (!onvif_trt_SetAudioEncoderConfiguration(m_device, &req, nullptr)) {
        QMessageBox::information(this, tr("Audio Encoding setting"), tr("Set audio encoder configuration failed! reason : %1")
                                                                         .arg(QString::fromUtf8(onvif_GetErrString(m_device))));
        return;
    }
    m_changed = 1;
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
