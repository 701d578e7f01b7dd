/*
 * Reads the audio encoder settings of a device through the Media service, shows them in a form and
 * sends back what was changed. The constructor starts the read; its completion copies options and
 * current configuration into the dialog, and fill puts them into the combo boxes. Choosing an
 * encoding reloads the sample rates and bitrates listed for it. Apply builds its request from the
 * configuration as read, overlays the three choices, and works only once that configuration has
 * arrived.
 */
#include "AudioEncodingSetting.h"

#include <string.h>

#include <memory>

#include "EncoderOps.h"
#include "FieldText.h"
#include "onvif_parse_trt.h"
#include "ui_AudioEncodingSetting.h"

using namespace EncoderForm;

namespace {

// An empty lookup result means the number has no known name; the device's own text is used then.
QString nameOf(int encoding, const char* text, size_t size)
{
    const char* known = onvif_audio_encoding_name(encoding, "");
    return known[0] ? QString::fromLatin1(known) : fieldText(text, size);
}

} // namespace

AudioEncodingSetting::AudioEncodingSetting(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : EncoderSettingBase(EncoderKind::Audio, EncoderService::Media, device, parent, flags)
{
    memset(&m_options, 0, sizeof(m_options));
    memset(&m_config, 0, sizeof(m_config));
    ui = new Ui::AudioEncodingSetting;
    ui->setupUi(this);
    setupForm(ui->labStatus, ui->btnApply, ui->btnCancel, ui->cmbEncoder);
    Tokens tok;
    if (!beginRead(&tok))
        return;
    auto r = std::make_shared<MediaRead<AudioMediaOps>>();
    startRead(r, mediaRead<AudioMediaOps>(r, tok, texts()), [this, r] {
        memcpy(&m_options, &r->options, sizeof(m_options));
        memcpy(&m_config, &r->config, sizeof(m_config));
        m_haveConfig = true;
        fill();
    });
}

AudioEncodingSetting::~AudioEncodingSetting()
{
    delete ui;
}

void AudioEncodingSetting::fill()
{
    // The count comes from the device and bounds each loop over the fixed Options array, so it is
    // clamped before the first use.
    if (m_options.count > ONVIF_MAX_AUDIO_ENCODER_OPTIONS)
        m_options.count = ONVIF_MAX_AUDIO_ENCODER_OPTIONS;

    // A codec beyond G711, G726 and AAC shows as the camera spelled it, never as "G711".
    for (uint32_t i = 0; i < m_options.count; i++) {
        const ONVIF_AudioEncoderConfigurationOption& o = m_options.Options[i];
        addEncoder(ui->cmbEncoder, nameOf(o.Encoding, o.EncodingText, sizeof(o.EncodingText)), (int)o.Encoding);
    }
    const QString current = nameOf(m_config.Encoding, m_config.EncodingText, sizeof(m_config.EncodingText));
    int found = ui->cmbEncoder->findText(current, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // A current encoding missing from the options is added at the end, so the form can still show
    // it.
    if (found < 0) {
        addEncoder(ui->cmbEncoder, current, (int)m_config.Encoding);
        found = ui->cmbEncoder->count() - 1;
    }
    ui->cmbEncoder->setCurrentIndex(found);
    // Called outright because QComboBox signals no change when the index was already current, for
    // instance when found is 0. The rate lists must be filled before the two selections below.
    slotEncoderChanged(ui->cmbEncoder->currentIndex());
    selectValue(ui->cmbSamplerate, m_config.SampleRate);
    selectValue(ui->cmbBitrate, m_config.Bitrate);
}

void AudioEncodingSetting::slotApply()
{
    if (!m_haveConfig || !canApply())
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
        // Encodings without a known name are told apart by their text alone, so the text has to
        // follow the selection.
        if (!onvif_audio_encoding_name(req.Encoding, "")[0])
            setFieldText(req.EncodingText, ui->cmbEncoder->itemText(index));
    }
    req.Bitrate = currentValue(ui->cmbBitrate);
    req.SampleRate = currentValue(ui->cmbSamplerate);

    // Names are compared, not raw numbers, so that two unnamed encodings differ when their texts
    // do.
    const bool sameEncoding =
        QString::fromUtf8(onvif_audio_encoding_name(req.Encoding, req.EncodingText)) ==
        QString::fromUtf8(onvif_audio_encoding_name(m_config.Encoding, m_config.EncodingText));
    if (sameEncoding && req.Bitrate == m_config.Bitrate && req.SampleRate == m_config.SampleRate)
        return;
    sendSet(setWork<AudioMediaOps>(req));
}

void AudioEncodingSetting::slotEncoderChanged(int index)
{
    // Without options the rate lists keep what they hold.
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
