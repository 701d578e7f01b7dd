/*
 * Runs the encoder form on two linked lists, the options with one record per encoding and the
 * configurations, and builds the Set request from the first configuration. The read's callback
 * takes both lists over and the destructor frees them. fill lists the sizes, selects the running
 * one, lets slotEncoderChanged set ranges and show or hide rows, then sets the values and notes
 * the widgets' state. slotApply uses that state and the rows' hidden marks to decide which fields
 * to write. Encodings and profiles are matched as text here, not as numbers.
 */
#include "EncodingSetting2.h"

#include <string.h>

#include <memory>

#include <QSpinBox>

#include "EncoderOps.h"
#include "FieldText.h"
#include "ui_EncodingSetting.h"

using namespace EncoderForm;

namespace {

// A frame rate as the item shows it; read back as a float it equals value.
QString rateText(float value)
{
    // Seven significant digits hide the float's stray ones: the float nearest 29.97 is about
    // 29.9699993 and shows as 29.97, while 25 shows without decimals.
    return QString::number((double)value, 'g', 7);
}

float rateOf(const QString& text)
{
    // The cast to float matters: as a double, 29.97 would not equal the float in the
    // configuration. Text that is no number gives 0.
    return (float)text.toDouble();
}

int intPart(const QString& text)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    // The whole text must be a decimal integer: "50" gives 50, while "50.0" and an empty text give
    // 0.
    return ok ? v : 0;
}

// Every field but the list link.
bool sameRecord(const ONVIF_VideoEncoder2Configuration& a, const ONVIF_VideoEncoder2Configuration& b)
{
    // Skipping this many bytes leaves out the link provided next is the first member. It has to be
    // left out because slotApply clears it in the request, while the stored record may still point
    // to a second configuration.
    const size_t skip = sizeof(a.next);
    return memcmp((const char*)&a + skip, (const char*)&b + skip, sizeof(a) - skip) == 0;
}

} // namespace

EncodingSetting2::EncodingSetting2(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : EncoderSettingBase(EncoderKind::Video, EncoderService::Media2, device, parent, flags)
{
    ui = new Ui::EncodingSetting;
    ui->setupUi(this);
    setupForm(ui->labStatus, ui->btnApply, ui->btnCancel, ui->cmbEncoder);
    // The frame rate is picked from a list here, and there is no encoding interval.
    ui->labFramerate->hide();
    ui->spinFramerate->hide();
    ui->labEncodingInterval->hide();
    ui->spinEncodingInterval->hide();
    Tokens tok;
    if (!beginRead(&tok))
        return;
    auto r = std::make_shared<Media2Read<VideoMedia2Ops>>();
    startRead(r, media2Read<VideoMedia2Ops>(r, tok, texts()), [this, r] {
        // The lists change hands by pointer, without copying records. Clearing the read record's
        // pointers leaves the dialog as their one holder.
        m_options = r->options;
        r->options = nullptr;
        m_configs = r->configs;
        r->configs = nullptr;
        fill();
    });
}

EncodingSetting2::~EncodingSetting2()
{
    onvif_free_VideoEncoderConfigurationOptions(&m_options);
    onvif_free_VideoEncoder2Configurations(&m_configs);
    delete ui;
}

void EncodingSetting2::fill()
{
    for (const ONVIF_VideoEncoderConfigurationOptions* o = m_options; o; o = o->next) {
        const QString name = fieldText(o->Encoding);
        for (int i = 0; i < ONVIF_MAX_RESOLUTIONS; i++) {
            const ONVIF_VideoResolution& r = o->ResolutionsAvailable[i];
            if (r.Width == 0 || r.Height == 0)
                continue;
            // The encoding's text is both label and item data; slotEncoderChanged later finds the
            // options record by it.
            addResolution(ui->cmbEncoder, name, name, r.Width, r.Height);
        }
    }
    selectCurrent();
    // Has to run between the two calls around it: it needs the selected encoder, and it refills
    // the lists and hides the rows that setValues then looks at.
    slotEncoderChanged(ui->cmbEncoder->currentIndex());
    setValues();

    m_loadedEncoder = ui->cmbEncoder->currentIndex();
    // The frame rate is noted as a list index, unlike the spin boxes' numbers.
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
    // The first configuration is the one edited, here as in setValues and slotApply.
    const ONVIF_VideoEncoder2Configuration* c = m_configs;
    const QString encoding = fieldText(c->Encoding);
    int at = findResolution(ui->cmbEncoder, encoding, c->Resolution.Width, c->Resolution.Height);
    // What the camera runs but does not offer stays its own choice, so saving other fields
    // never switches the stream.
    if (at < 0)
        at = addResolution(ui->cmbEncoder, encoding, encoding, c->Resolution.Width, c->Resolution.Height);
    ui->cmbEncoder->setCurrentIndex(at);
}

void EncodingSetting2::setValues()
{
    const ONVIF_VideoEncoder2Configuration* c = m_configs;
    if (!c)
        return;
    // isHidden reports the row's own state. isVisible would also be false while the dialog itself
    // is not yet on screen, and the rate would be skipped.
    if (c->RateControlFlag && !ui->cmbFramerate->isHidden()) {
        int found = -1;
        for (int i = 0; i < ui->cmbFramerate->count() && found < 0; i++) {
            // Compared as numbers, so an item "25" or "25.0" matches a limit of 25. The loop stops
            // at the first match.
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
    // The box holds whole numbers, so 4.7 shows as 4. While it still shows 4 under the same
    // encoder, slotApply leaves Quality alone and 4.7 goes back intact.
    setValueWidening(ui->spinQuality, truncToInt(c->Quality));
    if (c->GovLengthFlag)
        setValueWidening(ui->spinGovLength, c->GovLength);
    if (c->ProfileFlag && !ui->cmbEncoderProfile->isHidden()) {
        const QString name = fieldText(c->Profile);
        // A name that differs in case counts as another profile and gets its own item, which keeps
        // the device's spelling.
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
    if (!m_configs || !canApply())
        return;
    tr2_SetVideoEncoderConfiguration_REQ req;
    memset(&req, 0, sizeof(req));
    memcpy(&req.Configuration, m_configs, sizeof(req.Configuration));
    // The copied link still points into the dialog's list, and the request carries a single
    // record.
    req.Configuration.next = nullptr;
    ONVIF_VideoEncoder2Configuration& c = req.Configuration;
    const ONVIF_VideoEncoder2Configuration& r = *m_configs;

    const int index = ui->cmbEncoder->currentIndex();
    const bool sameEncoder = index == m_loadedEncoder;
    // An unchanged choice leaves the device's bytes alone, since sameRecord compares whole text
    // arrays, including what follows the terminator.
    if (index >= 0 && !sameEncoder) {
        setFieldText(c.Encoding, ui->cmbEncoder->itemData(index, ENC_ROLE_ENCODING).toString());
        c.Resolution.Width = ui->cmbEncoder->itemData(index, ENC_ROLE_WIDTH).toInt();
        c.Resolution.Height = ui->cmbEncoder->itemData(index, ENC_ROLE_HEIGHT).toInt();
    }
    c.RateControl.BitrateLimit = pick(sameEncoder && ui->spinBitrate->value() == m_loadedBitrate,
                                      r.RateControl.BitrateLimit, ui->spinBitrate->value());
    if (!(sameEncoder && ui->spinQuality->value() == m_loadedQuality))
        c.Quality = (float)ui->spinQuality->value();
    // A hidden list means the options name no rates. The device's limit then stays, even under a
    // new encoder.
    if (!ui->cmbFramerate->isHidden() && !(sameEncoder && ui->cmbFramerate->currentIndex() == m_loadedFramerate))
        c.RateControl.FrameRateLimit = rateOf(ui->cmbFramerate->currentText());
    if (!ui->spinGovLength->isHidden()) {
        if (!(sameEncoder && ui->spinGovLength->value() == m_loadedGov)) {
            // The flag goes with the value: a record that came without a GOV length carries one
            // once the operator sets it.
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
    sendSet(setWork<VideoMedia2Ops>(req));
}

// All sizes of one encoding share an options record, so picking another size also resets the
// ranges and refills the lists.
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
    // A running encoding the options lack ends here, with ranges and rows left as they were.
    if (!o)
        return;

    const bool rates = o->FrameRatesSupportedFlag;
    ui->labFramerate2->setVisible(rates);
    ui->cmbFramerate->setVisible(rates);
    if (rates) {
        ui->cmbFramerate->clear();
        const QString text = fieldText(o->FrameRatesSupported);
        // "30 25 15" gives three items in the device's order. The first becomes current, and
        // during the load setValues then picks the running rate.
        ui->cmbFramerate->addItems(text.split(QLatin1Char(' '), Qt::KeepEmptyParts));
    }

    ui->spinBitrate->setRange(o->BitrateRange.Min, o->BitrateRange.Max);
    // Fractions are cut from both bounds: 1.0 to 9.5 becomes 1 to 9.
    ui->spinQuality->setRange(truncToInt(o->QualityRange.Min), truncToInt(o->QualityRange.Max));

    const bool gov = o->GovLengthRangeFlag;
    ui->labGovLength->setVisible(gov);
    ui->spinGovLength->setVisible(gov);
    if (gov) {
        const QStringList parts =
            fieldText(o->GovLengthRange)
                .split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // "1 400" gives a range of 1 to 400; with fewer than two parts the earlier range stays.
        if (parts.size() >= 2)
            ui->spinGovLength->setRange(intPart(parts[0]), intPart(parts[1]));
    }

    // Hiding this row is also how slotApply learns that a newly chosen encoding has no profiles
    // and that the old one must be cleared.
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
