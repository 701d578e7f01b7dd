/*
 * Does the audio encoder form over Media2, where encodings are text and both options and
 * configurations arrive as linked lists. The read's completion hands the lists to the dialog,
 * which owns them until its destructor. The first configuration is the one shown and edited;
 * without any, the options still fill the form but Apply does nothing.
 */
#include "AudioEncodingSetting2.h"

#include <string.h>

#include <memory>

#include "EncoderOps.h"
#include "FieldText.h"
#include "ui_AudioEncodingSetting.h"

using namespace EncoderForm;

AudioEncodingSetting2::AudioEncodingSetting2(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : EncoderSettingBase(EncoderKind::Audio, EncoderService::Media2, device, parent, flags)
{
    ui = new Ui::AudioEncodingSetting;
    ui->setupUi(this);
    setupForm(ui->labStatus, ui->btnApply, ui->btnCancel, ui->cmbEncoder);
    Tokens tok;
    if (!beginRead(&tok))
        return;
    auto r = std::make_shared<Media2Read<AudioMedia2Ops>>();
    startRead(r, media2Read<AudioMedia2Ops>(r, tok, texts()), [this, r] {
        // Ownership moves here: clearing the pointers in r leaves the dialog as the one owner of
        // each list.
        m_options = r->options;
        r->options = nullptr;
        m_configs = r->configs;
        r->configs = nullptr;
        fill();
    });
}

AudioEncodingSetting2::~AudioEncodingSetting2()
{
    onvif_free_AudioEncoder2ConfigurationOptions(&m_options);
    onvif_free_AudioEncoder2Configurations(&m_configs);
    delete ui;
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
    // This fills the rate lists for the chosen encoding, so it has to come before the current
    // values are selected.
    slotEncoderChanged(ui->cmbEncoder->currentIndex());
    if (m_configs) {
        selectValue(ui->cmbSamplerate, m_configs->SampleRate);
        selectValue(ui->cmbBitrate, m_configs->Bitrate);
    }
}

void AudioEncodingSetting2::slotApply()
{
    if (!m_configs || !canApply())
        return;
    tr2_SetAudioEncoderConfiguration_REQ req;
    memset(&req, 0, sizeof(req));
    memcpy(&req.Configuration, m_configs, sizeof(req.Configuration));
    // The request carries a single configuration; the copied link would still lead into the
    // dialog's own list.
    req.Configuration.next = nullptr;
    ONVIF_AudioEncoder2Configuration& c = req.Configuration;
    const int index = ui->cmbEncoder->currentIndex();
    if (index >= 0)
        setFieldText(c.Encoding, ui->cmbEncoder->itemData(index, AENC_ROLE_ENCODING).toString());
    c.Bitrate = currentValue(ui->cmbBitrate);
    c.SampleRate = currentValue(ui->cmbSamplerate);

    // Nothing is sent when all three values equal those read; changing just the bitrate from 64 to
    // 128 is enough to send.
    if (strncmp(c.Encoding, m_configs->Encoding, sizeof(c.Encoding)) == 0 && c.Bitrate == m_configs->Bitrate &&
        c.SampleRate == m_configs->SampleRate)
        return;
    sendSet(setWork<AudioMedia2Ops>(req));
}

void AudioEncodingSetting2::slotEncoderChanged(int index)
{
    if (index < 0)
        return;
    const QString name = ui->cmbEncoder->itemData(index, AENC_ROLE_ENCODING).toString();
    for (const ONVIF_AudioEncoder2ConfigurationOptions* o = m_options; o; o = o->next) {
        // An encoding that was added from the current configuration matches no option, and the
        // rate lists then stay as they are.
        if (fieldText(o->Encoding) != name)
            continue;
        fillValues(ui->cmbSamplerate, o->SampleRateList);
        fillValues(ui->cmbBitrate, o->BitrateList);
        return;
    }
}
