#include "EncodingSetting2.h"

#include <string.h>

#include <memory>

#include <QMessageBox>
#include <QSpinBox>

#include "DeviceData.h"
#include "DeviceJob.h"
#include "EncodingSetting.h"
#include "FieldText.h"
#include "onvif_api_ops.h"
#include "onvif_device.h"
#include "onvif_tr2_types.h"
#include "onvif_trans.h"
#include "text_buf.h"
#include "ui_EncodingSetting.h"

using namespace EncoderForm;

namespace {

// A frame rate as the item shows it; read back as a float it equals value.
QString rateText(float value)
{
    return QString::number((double)value, 'g', 7);
}

float rateOf(const QString& text)
{
    return (float)text.toDouble();
}

int intPart(const QString& text)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? v : 0;
}

// Every field but the list link.
bool sameRecord(const ONVIF_VideoEncoder2Configuration& a, const ONVIF_VideoEncoder2Configuration& b)
{
    const size_t skip = sizeof(a.next);
    return memcmp((const char*)&a + skip, (const char*)&b + skip, sizeof(a) - skip) == 0;
}

} // namespace

EncodingSetting2::EncodingSetting2(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : EncoderSettingBase(device, parent, flags)
{
    ui = new Ui::EncodingSetting;
    ui->setupUi(this);
    setupJobs(ui->labStatus, ui->btnApply);
    connectButtons(ui->btnCancel, ui->btnApply);
    load();
}

EncodingSetting2::~EncodingSetting2()
{
    m_jobs->cancel();
    onvif_free_VideoEncoderConfigurationOptions(&m_options);
    onvif_free_VideoEncoder2Configurations(&m_configs);
    delete ui;
}

namespace {

// What the opening reads brought back; the lists go with it unless the dialog took them.
struct Video2Read : ReadStatus
{
    ~Video2Read()
    {
        onvif_free_VideoEncoderConfigurationOptions(&options);
        onvif_free_VideoEncoder2Configurations(&configs);
    }
    ONVIF_VideoEncoderConfigurationOptions* options = nullptr;
    ONVIF_VideoEncoder2Configuration* configs = nullptr;
};

} // namespace

void EncodingSetting2::load()
{
    setHostTitle(tr("Video Encoding settings - "));
    ui->labFramerate->hide();
    ui->spinFramerate->hide();
    ui->labEncodingInterval->hide();
    ui->spinEncodingInterval->hide();

    Tokens tok;
    if (!currentTokens(m_device, &tok)) {
        readFailed(tr("The device has no current profile"));
        return;
    }

    // The media2 profile's own encoder first, else the media profile's.
    tr2_GetVideoEncoderConfigurationOptions_REQ oreq;
    memset(&oreq, 0, sizeof(oreq));
    oreq.ProfileTokenFlag = 1;
    text_copy(oreq.ProfileToken, (int)sizeof(oreq.ProfileToken), tok.profile);
    const char* cfgToken = tok.videoEncoder2[0] ? tok.videoEncoder2 : tok.videoEncoder;
    if (cfgToken[0]) {
        oreq.ConfigurationTokenFlag = 1;
        text_copy(oreq.ConfigurationToken, (int)sizeof(oreq.ConfigurationToken), cfgToken);
    }

    auto r = std::make_shared<Video2Read>();
    m_jobs->start(
        tr("Reading the video encoder..."),
        [r, oreq](ONVIF_DEVICE* dev) mutable {
            tr2_GetVideoEncoderConfigurationOptions_RES ores;
            memset(&ores, 0, sizeof(ores));
            const int ok = onvif_tr2_GetVideoEncoderConfigurationOptions(dev, &oreq, &ores);
            r->options = ores.Options;
            if (!r->step(dev, ok, QT_TR_NOOP("Get video encoder configuration options failed! reason : %1")))
                return 0;
            tr2_GetVideoEncoderConfigurations_REQ creq;
            memcpy(&creq, &oreq, sizeof(creq));
            tr2_GetVideoEncoderConfigurations_RES cres;
            memset(&cres, 0, sizeof(cres));
            const int got = onvif_tr2_GetVideoEncoderConfigurations(dev, &creq, &cres);
            r->configs = cres.Configurations;
            return r->step(dev, got, QT_TR_NOOP("Get video encoder configuration failed! reason : %1"));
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

void EncodingSetting2::fill()
{
    for (const ONVIF_VideoEncoderConfigurationOptions* o = m_options; o; o = o->next) {
        const QString name = fieldText(o->Encoding);
        for (int i = 0; i < ONVIF_MAX_RESOLUTIONS; i++) {
            const ONVIF_VideoResolution& r = o->ResolutionsAvailable[i];
            if (r.Width == 0 || r.Height == 0)
                continue;
            ui->cmbEncoder->addItem(QStringLiteral("%1 %2 x %3").arg(name).arg(r.Width).arg(r.Height));
            const int at = ui->cmbEncoder->count() - 1;
            ui->cmbEncoder->setItemData(at, name, ENC_ROLE_ENCODING);
            ui->cmbEncoder->setItemData(at, r.Width, ENC_ROLE_WIDTH);
            ui->cmbEncoder->setItemData(at, r.Height, ENC_ROLE_HEIGHT);
        }
    }
    selectCurrent();
    slotEncoderChanged(ui->cmbEncoder->currentIndex());
    setValues();

    m_loadedEncoder = ui->cmbEncoder->currentIndex();
    m_loadedFramerate = ui->cmbFramerate->currentIndex();
    m_loadedBitrate = ui->spinBitrate->value();
    m_loadedQuality = ui->spinQuality->value();
    m_loadedGov = ui->spinGovLength->value();
    m_loadedProfile = ui->cmbEncoderProfile->currentIndex();
}

// Without a configuration the first item stays selected; nothing can be applied then.
void EncodingSetting2::selectCurrent()
{
    if (!m_configs)
        return;
    const ONVIF_VideoEncoder2Configuration* c = m_configs;
    const QString encoding = fieldText(c->Encoding);
    for (int i = 0; i < ui->cmbEncoder->count(); i++) {
        if (ui->cmbEncoder->itemData(i, ENC_ROLE_ENCODING).toString() == encoding &&
            ui->cmbEncoder->itemData(i, ENC_ROLE_WIDTH).toInt() == c->Resolution.Width &&
            ui->cmbEncoder->itemData(i, ENC_ROLE_HEIGHT).toInt() == c->Resolution.Height) {
            ui->cmbEncoder->setCurrentIndex(i);
            return;
        }
    }
    // What the camera runs but does not offer stays its own choice, so saving other fields
    // never switches the stream.
    ui->cmbEncoder->addItem(QStringLiteral("%1 %2 x %3").arg(encoding).arg(c->Resolution.Width).arg(c->Resolution.Height));
    const int at = ui->cmbEncoder->count() - 1;
    ui->cmbEncoder->setItemData(at, encoding, ENC_ROLE_ENCODING);
    ui->cmbEncoder->setItemData(at, c->Resolution.Width, ENC_ROLE_WIDTH);
    ui->cmbEncoder->setItemData(at, c->Resolution.Height, ENC_ROLE_HEIGHT);
    ui->cmbEncoder->setCurrentIndex(at);
}

void EncodingSetting2::setValues()
{
    const ONVIF_VideoEncoder2Configuration* c = m_configs;
    if (!c)
        return;
    if (c->RateControlFlag && !ui->cmbFramerate->isHidden()) {
        int found = -1;
        for (int i = 0; i < ui->cmbFramerate->count() && found < 0; i++) {
            if (rateOf(ui->cmbFramerate->itemText(i)) == c->RateControl.FrameRateLimit)
                found = i;
        }
        if (found < 0) {
            // A rate the list lacks (29.97 among 25 and 30) is kept, not replaced by the first.
            ui->cmbFramerate->addItem(rateText(c->RateControl.FrameRateLimit));
            found = ui->cmbFramerate->count() - 1;
        }
        ui->cmbFramerate->setCurrentIndex(found);
    }
    setValueWidening(ui->spinBitrate, c->RateControl.BitrateLimit);
    setValueWidening(ui->spinQuality, truncToInt(c->Quality));
    if (c->GovLengthFlag)
        setValueWidening(ui->spinGovLength, c->GovLength);
    if (c->ProfileFlag && !ui->cmbEncoderProfile->isHidden()) {
        const QString name = fieldText(c->Profile);
        int i = ui->cmbEncoderProfile->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (i < 0) {
            ui->cmbEncoderProfile->addItem(name);
            i = ui->cmbEncoderProfile->count() - 1;
        }
        ui->cmbEncoderProfile->setCurrentIndex(i);
    }
}

void EncodingSetting2::slotApply()
{
    if (!m_configs || !ui->btnApply->isEnabled() || m_jobs->isBusy())
        return;
    tr2_SetVideoEncoderConfiguration_REQ req;
    memset(&req, 0, sizeof(req));
    memcpy(&req.Configuration, m_configs, sizeof(req.Configuration));
    req.Configuration.next = nullptr;
    ONVIF_VideoEncoder2Configuration& c = req.Configuration;
    const ONVIF_VideoEncoder2Configuration& r = *m_configs;

    const int index = ui->cmbEncoder->currentIndex();
    const bool sameEncoder = index == m_loadedEncoder;
    if (index >= 0 && !sameEncoder) {
        setFieldText(c.Encoding, ui->cmbEncoder->itemData(index, ENC_ROLE_ENCODING).toString());
        c.Resolution.Width = ui->cmbEncoder->itemData(index, ENC_ROLE_WIDTH).toInt();
        c.Resolution.Height = ui->cmbEncoder->itemData(index, ENC_ROLE_HEIGHT).toInt();
    }
    c.RateControl.BitrateLimit = pick(sameEncoder && ui->spinBitrate->value() == m_loadedBitrate,
                                      r.RateControl.BitrateLimit, ui->spinBitrate->value());
    if (!(sameEncoder && ui->spinQuality->value() == m_loadedQuality))
        c.Quality = (float)ui->spinQuality->value();
    if (!ui->cmbFramerate->isHidden() && !(sameEncoder && ui->cmbFramerate->currentIndex() == m_loadedFramerate))
        c.RateControl.FrameRateLimit = rateOf(ui->cmbFramerate->currentText());
    if (!ui->spinGovLength->isHidden()) {
        if (!(sameEncoder && ui->spinGovLength->value() == m_loadedGov)) {
            c.GovLengthFlag = 1;
            c.GovLength = ui->spinGovLength->value();
        }
    }
    if (!ui->cmbEncoderProfile->isHidden()) {
        if (!(sameEncoder && ui->cmbEncoderProfile->currentIndex() == m_loadedProfile)) {
            c.ProfileFlag = 1;
            setFieldText(c.Profile, ui->cmbEncoderProfile->currentText());
        }
    } else if (!sameEncoder) {
        // The new encoding names no profiles; the old one's would be refused.
        c.ProfileFlag = 0;
        memset(c.Profile, 0, sizeof(c.Profile));
    }

    if (sameRecord(c, r))
        return;
    sendSet(tr("Sending the video encoder..."),
            [req](ONVIF_DEVICE* dev) mutable { return onvif_tr2_SetVideoEncoderConfiguration(dev, &req, nullptr); },
            tr("Video Encoding setting"), tr("Set video encoder configuration failed! reason : %1"));
}

void EncodingSetting2::slotEncoderChanged(int index)
{
    if (index < 0)
        return;
    const QString encoding = ui->cmbEncoder->itemData(index, ENC_ROLE_ENCODING).toString();
    const ONVIF_VideoEncoderConfigurationOptions* o = m_options;
    for (; o; o = o->next) {
        if (fieldText(o->Encoding) == encoding)
            break;
    }
    if (!o)
        return;

    const bool rates = o->FrameRatesSupportedFlag;
    ui->labFramerate2->setVisible(rates);
    ui->cmbFramerate->setVisible(rates);
    if (rates) {
        ui->cmbFramerate->clear();
        const QString text = fieldText(o->FrameRatesSupported);
        ui->cmbFramerate->addItems(text.split(QLatin1Char(' '), Qt::KeepEmptyParts));
    }

    ui->spinBitrate->setRange(o->BitrateRange.Min, o->BitrateRange.Max);
    ui->spinQuality->setRange(truncToInt(o->QualityRange.Min), truncToInt(o->QualityRange.Max));

    const bool gov = o->GovLengthRangeFlag;
    ui->labGovLength->setVisible(gov);
    ui->spinGovLength->setVisible(gov);
    if (gov) {
        const QStringList parts =
            fieldText(o->GovLengthRange)
                .split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() >= 2)
            ui->spinGovLength->setRange(intPart(parts[0]), intPart(parts[1]));
    }

    const bool profiles = o->ProfilesSupportedFlag;
    ui->labEncoderProfile->setVisible(profiles);
    ui->cmbEncoderProfile->setVisible(profiles);
    if (profiles) {
        ui->cmbEncoderProfile->clear();
        ui->cmbEncoderProfile->addItems(
            fieldText(o->ProfilesSupported)
                .split(QLatin1Char(' '), Qt::SkipEmptyParts));
    }
}
