#include "AudioEncodingSetting2.h"

#include <string.h>

#include <memory>

#include <QMessageBox>

#include "AudioEncodingSetting.h"
#include "DeviceData.h"
#include "DeviceJob.h"
#include "EncodingSetting.h"
#include "FieldText.h"
#include "onvif_api_ops.h"
#include "onvif_device.h"
#include "onvif_tr2_types.h"
#include "onvif_trans.h"
#include "text_buf.h"
#include "ui_AudioEncodingSetting.h"

using namespace EncoderForm;
using namespace AudioForm;

AudioEncodingSetting2::AudioEncodingSetting2(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : EncoderSettingBase(device, parent, flags)
{
    m_audio = true;
    ui = new Ui::AudioEncodingSetting;
    ui->setupUi(this);
    setupJobs(ui->labStatus, ui->btnApply);
    connectButtons(ui->btnCancel, ui->btnApply);
    load();
}

AudioEncodingSetting2::~AudioEncodingSetting2()
{
    m_jobs->cancel();
    onvif_free_AudioEncoder2ConfigurationOptions(&m_options);
    onvif_free_AudioEncoder2Configurations(&m_configs);
    delete ui;
}

namespace {

// What the opening reads brought back; the lists go with it unless the dialog took them.
struct Audio2Read : ReadStatus
{
    ~Audio2Read()
    {
        onvif_free_AudioEncoder2ConfigurationOptions(&options);
        onvif_free_AudioEncoder2Configurations(&configs);
    }
    ONVIF_AudioEncoder2ConfigurationOptions* options = nullptr;
    ONVIF_AudioEncoder2Configuration* configs = nullptr;
};

} // namespace

void AudioEncodingSetting2::load()
{
    setHostTitle(tr("Audio Encoding settings - "));
    Tokens tok;
    if (!currentTokens(m_device, &tok)) {
        readFailed(tr("The device has no current profile"));
        return;
    }

    // The media2 profile's own encoder first, else the media profile's.
    tr2_GetAudioEncoderConfigurationOptions_REQ oreq;
    memset(&oreq, 0, sizeof(oreq));
    oreq.ProfileTokenFlag = 1;
    text_copy(oreq.ProfileToken, (int)sizeof(oreq.ProfileToken), tok.profile);
    const char* cfgToken = tok.audioEncoder2[0] ? tok.audioEncoder2 : tok.audioEncoder;
    if (cfgToken[0]) {
        oreq.ConfigurationTokenFlag = 1;
        text_copy(oreq.ConfigurationToken, (int)sizeof(oreq.ConfigurationToken), cfgToken);
    }

    auto r = std::make_shared<Audio2Read>();
    m_jobs->start(
        tr("Reading the audio encoder..."),
        [r, oreq](ONVIF_DEVICE* dev) mutable {
            tr2_GetAudioEncoderConfigurationOptions_RES ores;
            memset(&ores, 0, sizeof(ores));
            const int ok = onvif_tr2_GetAudioEncoderConfigurationOptions(dev, &oreq, &ores);
            r->options = ores.Options;
            if (!r->step(dev, ok, QT_TR_NOOP("Get audio encoder configuration options failed! reason : %1")))
                return 0;
            tr2_GetAudioEncoderConfigurations_REQ creq;
            memcpy(&creq, &oreq, sizeof(creq));
            tr2_GetAudioEncoderConfigurations_RES cres;
            memset(&cres, 0, sizeof(cres));
            const int got = onvif_tr2_GetAudioEncoderConfigurations(dev, &creq, &cres);
            r->configs = cres.Configurations;
            return r->step(dev, got, QT_TR_NOOP("Get audio encoder configuration failed! reason : %1"));
        },
        [this, r](const DeviceJobResult&) {
            if (showReadFailure(*r))
                return;
            m_options = r->options;
            r->options = nullptr;
            m_configs = r->configs;
            r->configs = nullptr;
            fill();
            loaded(ui->cmbEncoder);
        });
}

void AudioEncodingSetting2::fill()
{
    for (const ONVIF_AudioEncoder2ConfigurationOptions* o = m_options; o; o = o->next) {
        const QString name = fieldText(o->Encoding);
        addEncoder(ui->cmbEncoder, name, name);
    }
    if (m_configs) {
        const QString current = fieldText(m_configs->Encoding);
        int found = ui->cmbEncoder->findData(current, AENC_ROLE_ENCODING, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (found < 0) {
            addEncoder(ui->cmbEncoder, current, current);
            found = ui->cmbEncoder->count() - 1;
        }
        ui->cmbEncoder->setCurrentIndex(found);
    }
    slotEncoderChanged(ui->cmbEncoder->currentIndex());
    if (m_configs) {
        selectValue(ui->cmbSamplerate, m_configs->SampleRate);
        selectValue(ui->cmbBitrate, m_configs->Bitrate);
    }
}

void AudioEncodingSetting2::slotApply()
{
    if (!m_configs || !ui->btnApply->isEnabled() || m_jobs->isBusy())
        return;
    tr2_SetAudioEncoderConfiguration_REQ req;
    memset(&req, 0, sizeof(req));
    memcpy(&req.Configuration, m_configs, sizeof(req.Configuration));
    req.Configuration.next = nullptr;
    ONVIF_AudioEncoder2Configuration& c = req.Configuration;
    const int index = ui->cmbEncoder->currentIndex();
    if (index >= 0)
        setFieldText(c.Encoding, ui->cmbEncoder->itemData(index, AENC_ROLE_ENCODING).toString());
    c.Bitrate = currentValue(ui->cmbBitrate);
    c.SampleRate = currentValue(ui->cmbSamplerate);

    if (strncmp(c.Encoding, m_configs->Encoding, sizeof(c.Encoding)) == 0 && c.Bitrate == m_configs->Bitrate &&
        c.SampleRate == m_configs->SampleRate)
        return;
    sendSet(tr("Sending the audio encoder..."),
            [req](ONVIF_DEVICE* dev) mutable { return onvif_tr2_SetAudioEncoderConfiguration(dev, &req, nullptr); },
            tr("Audio Encoding setting"), tr("Set audio encoder configuration failed! reason : %1"));
}

void AudioEncodingSetting2::slotEncoderChanged(int index)
{
    if (index < 0)
        return;
    const QString name = ui->cmbEncoder->itemData(index, AENC_ROLE_ENCODING).toString();
    for (const ONVIF_AudioEncoder2ConfigurationOptions* o = m_options; o; o = o->next) {
        if (fieldText(o->Encoding) != name)
            continue;
        fillValues(ui->cmbSamplerate, o->SampleRateList);
        fillValues(ui->cmbBitrate, o->BitrateList);
        return;
    }
}
