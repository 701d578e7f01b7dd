/*
 * Shows a device's encoder options and configuration in the form and turns the widgets back into a
 * Set request. The constructor starts a read job; its callback copies both records into the dialog
 * and calls fill. That builds the encoder list, sets ranges through slotEncoderChanged, then the
 * values, and last notes what the widgets show. slotApply copies m_config and compares the widgets
 * with that noted state to choose between the device's number and the shown one. The order counts:
 * ranges before values, and the noting after both.
 */
#include "EncodingSetting.h"

#include <limits.h>
#include <string.h>

#include <memory>

#include <QSpinBox>

#include "EncoderOps.h"
#include "onvif_enum.h"
#include "onvif_parse_trt.h"
#include "ui_EncodingSetting.h"

using namespace EncoderForm;

namespace {

// Ties a bit of the options' supported mask to an item text and to the number the configuration
// carries. Bits count from 0 within each encoding, so a row means nothing without its encoding.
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

// The product is taken in 64 bits because overflowing an int is undefined. 4096 gives 40960;
// 300000000 would give 3000000000, above INT_MAX, and comes back as INT_MAX.
int boundedTimes10(int v)
{
    const long long x = (long long)v * 10;
    return x > INT_MAX ? INT_MAX : (x < INT_MIN ? INT_MIN : (int)x);
}

} // namespace

EncodingSetting::EncodingSetting(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : EncoderSettingBase(EncoderKind::Video, EncoderService::Media, device, parent, flags)
{
    // Neither record has an initializer in the class. Until a read fills them, zeros mean no
    // encoding is offered and each range is 0 to 0.
    memset(&m_options, 0, sizeof(m_options));
    memset(&m_config, 0, sizeof(m_config));
    ui = new Ui::EncodingSetting;
    ui->setupUi(this);
    setupForm(ui->labStatus, ui->btnApply, ui->btnCancel, ui->cmbEncoder);
    // The frame rate is a number here, not a list.
    ui->labFramerate2->hide();
    ui->cmbFramerate->hide();
    Tokens tok;
    // beginRead has already told the operator why. No read starts, so m_haveConfig stays false and
    // slotApply returns at once.
    if (!beginRead(&tok))
        return;
    // The callback's copy of the pointer keeps the record alive after this constructor returns.
    auto r = std::make_shared<MediaRead<VideoMediaOps>>();
    startRead(r, mediaRead<VideoMediaOps>(r, tok, texts()), [this, r] {
        memcpy(&m_options, &r->options, sizeof(m_options));
        memcpy(&m_config, &r->config, sizeof(m_config));
        // Must be set before fill: fillProfiles, reached from there through slotEncoderChanged,
        // selects the running profile only when this is true.
        m_haveConfig = true;
        fill();
    });
}

EncodingSetting::~EncodingSetting()
{
    delete ui;
}

void EncodingSetting::fill()
{
    // An encoding the device does not flag adds no items, and the list keeps the order H264, JPEG,
    // MPEG4.
    if (m_options.H264Flag)
        fillResolutions(ONVIF_VideoEncoding_H264, m_options.H264.ResolutionsAvailable);
    if (m_options.JPEGFlag)
        fillResolutions(ONVIF_VideoEncoding_JPEG, m_options.JPEG.ResolutionsAvailable);
    if (m_options.MPEG4Flag)
        fillResolutions(ONVIF_VideoEncoding_MPEG4, m_options.MPEG4.ResolutionsAvailable);

    // One quality range serves every encoding on this service, so it is set here and
    // slotEncoderChanged leaves it alone.
    setRangeAndValue(ui->spinQuality, m_options.QualityRange.Min, m_options.QualityRange.Max, m_config.Quality);
    const int bitrate = m_config.RateControl.BitrateLimit;
    // The bounds come from the running limit, a tenth of it up to ten times it: 4096 gives 409 to
    // 40960.
    ui->spinBitrate->setRange(bitrate / 10, boundedTimes10(bitrate));

    const int encoding = (int)m_config.Encoding;
    int found = findResolution(ui->cmbEncoder, encoding, m_config.Resolution.Width, m_config.Resolution.Height);
    if (found < 0) {
        // What the camera runs but does not offer (H265 here, or a size it no longer lists)
        // stays its own choice, so saving other fields never switches the stream.
        found = addResolution(ui->cmbEncoder, QString::fromUtf8(onvif_video_encoding_name(&m_config)), encoding,
                              m_config.Resolution.Width, m_config.Resolution.Height);
    }
    ui->cmbEncoder->setCurrentIndex(found);
    // startRead keeps the combo from running this slot while the form fills, so it is called
    // directly. It has to come before the values below, because setRange clamps whatever a spin
    // box already holds.
    slotEncoderChanged(ui->cmbEncoder->currentIndex());

    setValueWidening(ui->spinFramerate, m_config.RateControl.FrameRateLimit);
    setValueWidening(ui->spinEncodingInterval, m_config.RateControl.EncodingInterval);
    setValueWidening(ui->spinBitrate, bitrate);
    // The two encodings keep their GOV length in separate members. For JPEG and the rest, the H264
    // number lands in a hidden box and slotApply does not send it.
    setValueWidening(ui->spinGovLength, m_config.Encoding == ONVIF_VideoEncoding_MPEG4 ? m_config.MPEG4.GovLength
                                                                                      : m_config.H264.GovLength);

    // Read back from the widgets so that slotApply compares like with like. This stays last: a
    // widget changed after it would pass for the operator's edit.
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
        // An entry with a zero side is skipped and not taken as the end, so sizes after a gap
        // still get their items.
        if (r.Width == 0 || r.Height == 0)
            continue;
        addResolution(ui->cmbEncoder, name, encoding, r.Width, r.Height);
    }
}

// Rebuilds the list for H264 or MPEG4. The first item added to an empty combo becomes current, and
// it stays so unless this is the encoding the camera runs.
void EncodingSetting::fillProfiles(int encoding)
{
    ui->cmbEncoderProfile->clear();
    const uint32_t supported = encoding == ONVIF_VideoEncoding_MPEG4 ? m_options.MPEG4.Mpeg4ProfilesSupported
                                                                      : m_options.H264.H264ProfilesSupported;
    for (const ProfileRow& p : k_profiles) {
        // For H264 a mask of 11 (bits 0, 1 and 3) lists Baseline, Main and High.
        if (p.encoding == encoding && (supported & (1u << p.bit)))
            ui->cmbEncoderProfile->addItem(QString::fromLatin1(p.text), p.value);
    }
    // Under another encoding the running profile's number would be looked up among the wrong rows.
    if (!m_haveConfig || m_config.Encoding != encoding)
        return;
    const int current = encoding == ONVIF_VideoEncoding_MPEG4 ? (int)m_config.MPEG4.Mpeg4Profile
                                                              : (int)m_config.H264.H264Profile;
    int i = ui->cmbEncoderProfile->findData(current);
    if (i < 0) {
        // The profile the camera runs stays choosable even when the options leave it out.
        QString text = QString::number(current);
        // A profile the table does not know either is shown as its bare number.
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

// Starts from the device's own record and overwrites what the form edits, so fields without a
// widget go back as received.
void EncodingSetting::slotApply()
{
    if (!m_haveConfig || !canApply())
        return;
    trt_SetVideoEncoderConfiguration_REQ req;
    memset(&req, 0, sizeof(req));
    // Copied as raw bytes, padding included, because the memcmp below compares the two records
    // whole.
    memcpy(&req.Configuration, &m_config, sizeof(m_config));
    req.ForcePersistence = 1;
    ONVIF_VideoEncoderConfiguration& c = req.Configuration;

    const int index = ui->cmbEncoder->currentIndex();
    // After a switch the slot has reset the ranges and may have clamped the numbers, so no field
    // counts as untouched and what the boxes show is sent.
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
    // Indexes can be compared even after switching away and back: fillProfiles rebuilds the same
    // list in the same order and selects the running profile again.
    const bool profileSame = sameEncoder && ui->cmbEncoderProfile->currentIndex() == m_loadedProfile;
    // An empty box has no current data, and profile is then 0. It is used only when the encoder or
    // the box's index changed.
    const int profile = ui->cmbEncoderProfile->currentData().isValid() ? ui->cmbEncoderProfile->currentData().toInt() : 0;
    // Only the chosen encoding's member is written; the other stays as the device sent it, and
    // JPEG touches neither.
    if (c.Encoding == ONVIF_VideoEncoding_H264) {
        c.H264.GovLength = pick(govSame, r.H264.GovLength, ui->spinGovLength->value());
        c.H264.H264Profile = pick(profileSame, r.H264.H264Profile, profile);
    } else if (c.Encoding == ONVIF_VideoEncoding_MPEG4) {
        c.MPEG4.GovLength = pick(govSame, r.MPEG4.GovLength, ui->spinGovLength->value());
        c.MPEG4.Mpeg4Profile = pick(profileSame, r.MPEG4.Mpeg4Profile, profile);
    }

    // No byte differs, so no job starts and the changed mark stays as it was.
    if (memcmp(&c, &m_config, sizeof(c)) == 0)
        return;
    sendSet(setWork<VideoMediaOps>(req));
}

// Needs m_options loaded. Each setRange pulls the shown number inside the new bounds: 30 under a
// range of 1 to 25 becomes 25.
void EncodingSetting::slotEncoderChanged(int index)
{
    const QVariant v = index >= 0 ? ui->cmbEncoder->itemData(index, ENC_ROLE_ENCODING) : QVariant();
    // No current item is handled like JPEG, with its ranges and without the GOV length and profile
    // rows.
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
        // JPEG codes each picture on its own, so it has no group of pictures to size.
        showGovRows(false);
    } else {
        // An encoding the options do not describe (H265 on this service): the request
        // carries no GOV length or profile for it, so the rows would edit nothing.
        showGovRows(false);
    }
}
