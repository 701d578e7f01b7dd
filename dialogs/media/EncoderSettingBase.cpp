/*
 * Holds what the encoder dialogs have in common: their texts per kind and service, helpers that
 * fill combos and spin boxes, and the flow of reading and setting a configuration. A dialog calls
 * setupForm first, then beginRead for the current tokens, then startRead with the work for the
 * device and a function that shows the result. Work runs on a device job and notes its first
 * failed step in a shared ReadStatus, which is turned into a message when the job is back. Apply
 * stays disabled until a read has succeeded; after that sendSet sends the new values and records
 * the change in m_changed.
 */
#include "EncoderSettingBase.h"

#include <limits.h>
#include <string.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include "DeviceData.h"
#include "DeviceJob.h"
#include "DeviceView.h"
#include "FieldText.h"
#include "onvif_device.h"
#include "onvif_trans.h"
#include "PlainText.h"
#include "text_buf.h"

#define ENC_HOST_MAX 128                // characters of the host shown in the title

// One row per dialog, in EncoderKind x EncoderService order; every failure reads
// "<operation> failed! reason : %1".
static const EncoderTexts k_texts[2][2] = {
    {
        {"EncodingSetting", QT_TRANSLATE_NOOP("EncodingSetting", "Video Encoding settings - "),
         QT_TRANSLATE_NOOP("EncodingSetting", "Reading the video encoder..."),
         QT_TRANSLATE_NOOP("EncodingSetting", "Sending the video encoder..."),
         QT_TRANSLATE_NOOP("EncodingSetting", "Get video encoder configuration options failed! reason : %1"),
         QT_TRANSLATE_NOOP("EncodingSetting", "Get profile failed! reason : %1"),
         QT_TRANSLATE_NOOP("EncodingSetting", "Get video encoder configuration failed"),
         QT_TRANSLATE_NOOP("EncodingSetting", "Video Encoding setting"),
         QT_TRANSLATE_NOOP("EncodingSetting", "Set video encoder configuration failed! reason : %1")},
        {"EncodingSetting2", QT_TRANSLATE_NOOP("EncodingSetting2", "Video Encoding settings - "),
         QT_TRANSLATE_NOOP("EncodingSetting2", "Reading the video encoder..."),
         QT_TRANSLATE_NOOP("EncodingSetting2", "Sending the video encoder..."),
         QT_TRANSLATE_NOOP("EncodingSetting2", "Get video encoder configuration options failed! reason : %1"), nullptr,
         QT_TRANSLATE_NOOP("EncodingSetting2", "Get video encoder configuration failed! reason : %1"),
         QT_TRANSLATE_NOOP("EncodingSetting2", "Video Encoding setting"),
         QT_TRANSLATE_NOOP("EncodingSetting2", "Set video encoder configuration failed! reason : %1")},
    },
    {
        {"AudioEncodingSetting", QT_TRANSLATE_NOOP("AudioEncodingSetting", "Audio Encoding settings - "),
         QT_TRANSLATE_NOOP("AudioEncodingSetting", "Reading the audio encoder..."),
         QT_TRANSLATE_NOOP("AudioEncodingSetting", "Sending the audio encoder..."),
         QT_TRANSLATE_NOOP("AudioEncodingSetting", "Get audio encoder configuration options failed! reason : %1"),
         QT_TRANSLATE_NOOP("AudioEncodingSetting", "Get profile failed! reason : %1"),
         QT_TRANSLATE_NOOP("AudioEncodingSetting", "Get audio encoder configuration failed"),
         QT_TRANSLATE_NOOP("AudioEncodingSetting", "Audio Encoding setting"),
         QT_TRANSLATE_NOOP("AudioEncodingSetting", "Set audio encoder configuration failed! reason : %1")},
        {"AudioEncodingSetting2", QT_TRANSLATE_NOOP("AudioEncodingSetting2", "Audio Encoding settings - "),
         QT_TRANSLATE_NOOP("AudioEncodingSetting2", "Reading the audio encoder..."),
         QT_TRANSLATE_NOOP("AudioEncodingSetting2", "Sending the audio encoder..."),
         QT_TRANSLATE_NOOP("AudioEncodingSetting2", "Get audio encoder configuration options failed! reason : %1"),
         nullptr, QT_TRANSLATE_NOOP("AudioEncodingSetting2", "Get audio encoder configuration failed! reason : %1"),
         QT_TRANSLATE_NOOP("AudioEncodingSetting2", "Audio Encoding setting"),
         QT_TRANSLATE_NOOP("AudioEncodingSetting2", "Set audio encoder configuration failed! reason : %1")},
    },
};

// The two comparisons serve as indexes: Audio with Media2 gives k_texts[1][1], Video with Media
// gives k_texts[0][0]. The reference points into a static table, which the read closures in
// EncoderOps.h need, as they capture the texts by reference.
const EncoderTexts& encoderTexts(EncoderKind kind, EncoderService service)
{
    return k_texts[kind == EncoderKind::Audio][service == EncoderService::Media2];
}

namespace EncoderForm {

// Widens the range to take in the value, because QSpinBox would otherwise clamp it and the form
// would show something the device is not running. With 1 to 30 offered and a value of 60, the
// range becomes 1 to 60. A reversed range collapses to min first: 5 to 0 with value 3 becomes 5 to
// 5, then 3 to 5.
void setRangeAndValue(QSpinBox* spin, int min, int max, int value)
{
    if (max < min)
        max = min;
    spin->setRange(qMin(min, value), qMax(max, value));
    spin->setValue(value);
}

// Keeps the present range and stretches it just as far as the value needs.
void setValueWidening(QSpinBox* spin, int value)
{
    setRangeAndValue(spin, spin->minimum(), spin->maximum(), value);
}

// Converting a double outside int's range is undefined in C++, so the limits are tested before the
// cast. 29.97 gives 29, 3e9 gives INT_MAX, and NaN gives 0.
int truncToInt(double v)
{
    // NaN is the one value that does not equal itself; it would slip past both limit tests below.
    if (!(v == v))
        return 0;
    if (v >= (double)INT_MAX)
        return INT_MAX;
    if (v <= (double)INT_MIN)
        return INT_MIN;
    return (int)v;
}

// Puts encoding, width and height under separate roles, so that findResolution compares values and
// never has to parse the label, such as "H264 1920 x 1080". Returns the new item's index.
int addResolution(QComboBox* combo, const QString& name, const QVariant& encoding, int width, int height)
{
    combo->addItem(QStringLiteral("%1 %2 x %3").arg(name).arg(width).arg(height));
    const int at = combo->count() - 1;
    combo->setItemData(at, encoding, ENC_ROLE_ENCODING);
    combo->setItemData(at, width, ENC_ROLE_WIDTH);
    combo->setItemData(at, height, ENC_ROLE_HEIGHT);
    return at;
}

// All three parts must match, since the same size can be listed once per encoding. Returns -1 when
// there is no such item.
int findResolution(const QComboBox* combo, const QVariant& encoding, int width, int height)
{
    for (int i = 0; i < combo->count(); i++)
        if (combo->itemData(i, ENC_ROLE_ENCODING) == encoding && combo->itemData(i, ENC_ROLE_WIDTH).toInt() == width &&
            combo->itemData(i, ENC_ROLE_HEIGHT).toInt() == height)
            return i;
    return -1;
}

// The count comes with the record, so it is capped at the array's size before it is used as a loop
// bound. The values are stored under addItem's default role, Qt::UserRole, which AENC_ROLE_VALUE
// has to equal for selectValue and currentValue to find them.
void fillValues(QComboBox* combo, const ONVIF_IntList& list)
{
    combo->clear();
    const uint32_t n = list.count < ONVIF_MAX_LIST_ITEMS ? list.count : ONVIF_MAX_LIST_ITEMS;
    for (uint32_t i = 0; i < n; i++)
        combo->addItem(QString::number(list.items[i]), (int)list.items[i]);
}

// A value missing from the list is appended and then selected, so the combo can show a running
// setting that the options leave out. With 8 and 16 listed, selecting 32 adds a third item.
void selectValue(QComboBox* combo, int value)
{
    int i = combo->findData(value, AENC_ROLE_VALUE);
    if (i < 0) {
        combo->addItem(QString::number(value), value);
        i = combo->count() - 1;
    }
    combo->setCurrentIndex(i);
}

// The encoding gets a role of its own, apart from the label, so code can compare it whatever the
// text says.
void addEncoder(QComboBox* combo, const QString& text, const QVariant& encoding)
{
    combo->addItem(text);
    combo->setItemData(combo->count() - 1, encoding, AENC_ROLE_ENCODING);
}

// Returns 0 when nothing is selected, as in an empty combo, so a caller cannot tell that from a
// stored 0.
int currentValue(const QComboBox* combo)
{
    return combo->currentIndex() < 0 ? 0 : combo->currentData(AENC_ROLE_VALUE).toInt();
}

// Copies the current profile's tokens out of a device view, so later steps need not hold the view.
// False means there is no current profile or its token is empty; the record is zeroed first, so
// without a profile every token reads as "".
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

// Looks for the word in the subcode, the code and the reason of the last fault. Other kinds of
// error return early, since the fault record is consulted just for ONVIF_ERR_FAULT.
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
        // The text after the last colon must equal the word, ignoring case. A longer sentence that
        // merely mentions it does not count.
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

// Passes a success through unchanged. On failure it keeps the step's text and the device's reason
// and returns 0, so the work can stop there. Call it right after the request, while dev->err still
// describes that request.
int ReadStatus::step(ONVIF_DEVICE* dev, int ok, const char* failedText)
{
    if (ok)
        return ok;
    failed = failedText;
    why = deviceJobErrText(dev);
    noAudio = saysNoAudio(dev);
    return 0;
}

} // namespace EncoderForm

using namespace EncoderForm;

EncoderSettingBase::EncoderSettingBase(EncoderKind kind, EncoderService service, ONVIF_DEVICE_EX* device,
                                       QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device), m_kind(kind), m_texts(encoderTexts(kind, service))
{
}

EncoderSettingBase::~EncoderSettingBase()
{
    // Before the dialog's records go: a late result must find nobody to fill.
    if (m_jobs)
        m_jobs->cancel();
}

// False before setupForm has run, because there is no job runner yet.
bool EncoderSettingBase::isBusy() const
{
    return m_jobs && m_jobs->isBusy();
}

// Translates in the context of this dialog's table row, so the argument has to be a string marked
// for that context.
QString EncoderSettingBase::text(const char* untranslated) const
{
    return QCoreApplication::translate(m_texts.context, untranslated);
}

// Must come before beginRead, startRead and sendSet: they use the label, the button and the job
// runner that are set here.
void EncoderSettingBase::setupForm(QLabel* status, QPushButton* apply, QPushButton* cancel, QComboBox* encoder)
{
    m_status = status;
    m_apply = apply;
    m_encoder = encoder;
    m_jobs = new DeviceJobRunner(this, m_device);
    m_jobs->setBusyView(status, {apply});
    // Without what the device has and runs, Apply would send an unfilled form.
    apply->setEnabled(false);
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    connect(apply, &QPushButton::clicked, this, &EncoderSettingBase::slotApply);
}

// Sets the title and fetches the tokens that the read's requests need. On false the message is
// already on the form, and the caller should not start a read.
bool EncoderSettingBase::beginRead(Tokens* tokens)
{
    // The host is copied to a string under the lock, and the window is updated after it is
    // released, so the lock is not held during GUI work.
    onvif_device_lock(m_device);
    const QString host = fieldText(m_device->probe.xaddr.host).left(ENC_HOST_MAX);
    onvif_device_unlock(m_device);
    setWindowTitle(text(m_texts.title) + host);
    if (currentTokens(m_device, tokens))
        return true;
    readFailed(QCoreApplication::translate("EncoderSettingBase", "The device has no current profile"));
    return false;
}

// Leaves the dialog open with the message on the status label and Apply off, so a form that was
// never filled cannot be sent.
void EncoderSettingBase::readFailed(const QString& text)
{
    appSetPlainText(m_status, text);
    m_apply->setEnabled(false);
}

// Returns true when a failure was shown, which tells startRead to stop. A missing audio encoder
// gets a plain sentence in audio dialogs in place of the device's own words.
bool EncoderSettingBase::showReadFailure(const ReadStatus& r)
{
    if (!r.failed)
        return false;
    // Words say more than the fault's code.
    if (r.noAudio && m_kind == EncoderKind::Audio) {
        readFailed(noAudioText());
        return true;
    }
    const QString t = text(r.failed);
    // Some texts have no place for a reason: in a Media read, a profile without an encoder
    // configuration is not a refused request. Calling arg on such a text would make Qt print a
    // warning, hence the test.
    readFailed(t.contains(QLatin1String("%1")) ? t.arg(r.why) : t);
    return true;
}

// done is passed as a copy, not moved, because the busy branch still has to call it. In that
// branch it runs before run returns, so callers must be ready for an immediate result.
void EncoderSettingBase::run(const QString& busyText, std::function<int(ONVIF_DEVICE*)> work,
                             std::function<void(const DeviceJobResult&)> done)
{
    // A thread that cannot start is told to done by the runner; a refusal (another job is
    // out) is not, so it is said here like any failure.
    if (m_jobs->start(busyText, std::move(work), done) == DeviceJobStart::Busy) {
        DeviceJobResult r;
        r.errText = QCoreApplication::translate("EncoderSettingBase", "another request to the device is still running");
        done(r);
    }
}

// work and r must belong together: work fills the record on the worker, and the callback reads it
// afterwards. The callback's shared_ptr keeps the record alive until then. Meant for one read per
// dialog, as a second success would connect the slot again.
void EncoderSettingBase::startRead(std::shared_ptr<ReadStatus> r, std::function<int(ONVIF_DEVICE*)> work,
                                   std::function<void()> show)
{
    run(text(m_texts.reading), std::move(work), [this, r, show](const DeviceJobResult& res) {
        // Checked ahead of res.ok because the record knows which step failed, while the job's
        // result has just a general error text.
        if (showReadFailure(*r))
            return;
        // The work never ran: the records are as empty as before.
        if (!res.ok) {
            readFailed(res.errText);
            return;
        }
        // Fill the form before connecting the signal; otherwise setting up the encoder combo would
        // already call slotEncoderChanged on a half-filled form.
        show();
        m_loaded = true;
        connect(m_encoder, qOverload<int>(&QComboBox::currentIndexChanged), this,
                &EncoderSettingBase::slotEncoderChanged);
        m_apply->setEnabled(true);
    });
}

// Asks for a finished read, an enabled button and no job in progress, so a call that does not come
// from a click on Apply is held to the same conditions.
bool EncoderSettingBase::canApply() const
{
    return m_loaded && m_apply->isEnabled() && !isBusy();
}

// Success is silent here and marks the dialog as changed. A refusal opens a box with the device's
// reason and leaves m_changed as it was.
void EncoderSettingBase::sendSet(std::function<int(ONVIF_DEVICE*)> work)
{
    run(text(m_texts.sending), std::move(work), [this](const DeviceJobResult& r) {
        if (r.ok) {
            m_changed = 1;
            return;
        }
        appInformation(this, text(m_texts.setTitle), text(m_texts.setFailed).arg(r.errText));
    });
}
