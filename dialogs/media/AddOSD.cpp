/*
 * Turns the device's OSD options and an existing OSD into form widgets, and the widgets back into
 * a record to send. OsdEditorForm expects the order prepare, fillOptions, fillOsd (only when
 * modifying) and later toRecord, which builds on the record fillOsd kept. OsdEditorDialog reads
 * options and OSD in one job into a shared Read; the completion handler fills the form, enables
 * Confirm and then connects the combo slots. slotConfirm adds the tokens to the form's record and
 * writes it in a second job. The service is reached only through a table of four functions, which
 * the Media wrappers at the end supply.
 */
#include "AddOSD.h"

#include <string.h>
#include <strings.h>

#include <memory>

#include <QUuid>

#include "DeviceData.h"
#include "DeviceJob.h"
#include "DeviceView.h"
#include "DeviceUtils.h"
#include "FieldText.h"
#include "onvif_api_ops.h"
#include "onvif_enum.h"
#include "onvif_trans.h"
#include "onvif_trt_types.h"
#include "PlainText.h"
#include "ui_AddOSD.h"

// Looks the value up in the item data, not in the shown text. Without a match the combo keeps its
// current item and the caller learns of it through false.
static bool selectData(QComboBox* combo, int value)
{
    const int i = combo->findData(value);
    if (i < 0)
        return false;
    combo->setCurrentIndex(i);
    return true;
}

// Selects value; a value the options did not offer becomes an item of its own, so the OSD
// as read is what the form shows and what goes back untouched.
static void selectOrAdd(QComboBox* combo, int value, const char* text)
{
    if (!selectData(combo, value)) {
        combo->addItem(QString::fromUtf8(text), value);
        combo->setCurrentIndex(combo->count() - 1);
    }
}

// Takes the three components as red, green and blue on a 0 to 255 scale. One component out of
// range makes the whole result an invalid QColor.
static QColor colorOf(const ONVIF_OSDColor& c)
{
    const float v[3] = {c.X, c.Y, c.Z};
    // The test is negated on purpose: a NaN fails every comparison, so it lands here too and never
    // reaches the casts below.
    for (float x : v)
        if (!(x >= 0.0f && x <= 255.0f))
            return QColor();
    // The casts drop the fraction, so 127.9 becomes 127.
    return QColor((int)c.X, (int)c.Y, (int)c.Z);
}

// The widgets are borrowed: the dialog creates them before the form and deletes them after it. The
// zeroed m_read does not count as an OSD until fillOsd sets m_hasRead.
OsdEditorForm::OsdEditorForm(Ui::AddOSD* form) : ui(form)
{
    memset(&m_read, 0, sizeof(m_read));
}

// The device's first configuration is consulted only when the current profile has none of its own.
// An empty result makes load() stop before it asks the device anything.
QString OsdEditorForm::videoSourceConfigToken(ONVIF_DEVICE* device)
{
    const DeviceView view = deviceView(device);
    const DeviceProfileView* profile = view.currentProfile();
    if (!profile)
        return QString();
    if (profile->hasVideoSourceConfiguration)
        return QString::fromUtf8(profile->videoSourceConfigToken);
    if (view.hasFirstVideoSourceConfig)
        return QString::fromUtf8(view.firstVideoSourceConfigToken);
    return QString();
}

void OsdEditorForm::prepare()
{
    // The colours are never sent from the form: the rows stay hidden.
    ui->chkFontColor->hide();
    ui->cmbFontColor->hide();
    ui->chkBackgroundColor->hide();
    ui->cmbBackgroundColor->hide();
    // The combos are set up although hidden, because fillOsd still puts the colours of the OSD
    // into them.
    ui->cmbFontColor->setStandardColors();
    ui->cmbFontColor->setColorDialogEnabled(true);
    ui->cmbBackgroundColor->setStandardColors();
    ui->cmbBackgroundColor->setColorDialogEnabled(true);
}

// Each item carries its enum value as item data, and fillOsd, toRecord and the slots go by that
// value, not by the text. The function appends and clears nothing, so a second call on the same
// form would list the choices twice.
void OsdEditorForm::fillOptions(const ONVIF_OSDConfigurationOptions& o)
{
    if (o.TypeText) {
        ui->cmbType->addItem(QString::fromUtf8(onvif_OSDTypeToString(ONVIF_OSDType_Text)), (int)ONVIF_OSDType_Text);
        // Without text options no text type is added here, and toRecord refuses a text OSD as long
        // as cmbTextType has no current item.
        if (o.TextOptionFlag) {
            const ONVIF_OSDTextOptions& t = o.TextOption;
            if (t.Plain) {
                ui->cmbTextType->addItem(QString::fromUtf8(onvif_OSDTextTypeToString(ONVIF_OSDTextType_Plain)),
                                         (int)ONVIF_OSDTextType_Plain);
            } else {
                ui->labPlainText->hide();
                ui->editPlainText->hide();
            }
            if (t.DateAndTime)
                ui->cmbTextType->addItem(QString::fromUtf8(onvif_OSDTextTypeToString(ONVIF_OSDTextType_DateAndTime)),
                                         (int)ONVIF_OSDTextType_DateAndTime);
            // The combined type needs a date format as well, so DateAndTime alone is enough to
            // fill this list. The time formats below follow the same rule.
            if (t.Date || t.DateAndTime) {
                ui->cmbTextType->addItem(QString::fromUtf8(onvif_OSDTextTypeToString(ONVIF_OSDTextType_Date)),
                                         (int)ONVIF_OSDTextType_Date);
                // The second condition caps the loop whatever count the options carry: no more
                // than ONVIF_MAX_OSD_FORMATS entries are read.
                for (uint32_t i = 0; i < t.DateFormat_count && i < ONVIF_MAX_OSD_FORMATS; i++)
                    ui->cmbDateFormat->addItem(fieldText(t.DateFormat[i]));
            } else {
                ui->labDateFormat->hide();
                ui->cmbDateFormat->hide();
            }
            if (t.Time || t.DateAndTime) {
                ui->cmbTextType->addItem(QString::fromUtf8(onvif_OSDTextTypeToString(ONVIF_OSDTextType_Time)),
                                         (int)ONVIF_OSDTextType_Time);
                for (uint32_t i = 0; i < t.TimeFormat_count && i < ONVIF_MAX_OSD_FORMATS; i++)
                    ui->cmbTimeFormat->addItem(fieldText(t.TimeFormat[i]));
            } else {
                ui->labTimeFormat->hide();
                ui->cmbTimeFormat->hide();
            }
            if (t.FontSizeRangeFlag) {
                ui->spinFontSize->setRange(t.FontSizeRange.Min, t.FontSizeRange.Max);
            } else {
                // Hiding the box is more than looks: toRecord asks chkFontSize->isHidden() to
                // learn that there is no range, and then leaves the font size as it was read.
                ui->chkFontSize->hide();
                ui->spinFontSize->hide();
            }
        }
    } else {
        ui->groupText->hide();
    }
    if (o.TypeImage) {
        ui->cmbType->addItem(QString::fromUtf8(onvif_OSDTypeToString(ONVIF_OSDType_Image)), (int)ONVIF_OSDType_Image);
        if (o.ImageOptionFlag)
            for (uint32_t i = 0; i < o.ImageOption.ImagePath_count && i < ONVIF_MAX_OSD_IMAGES; i++)
                ui->cmbImagePath->addItem(fieldText(o.ImageOption.ImagePath[i]));
    } else {
        ui->groupImage->hide();
    }

    // The order here is the order in the combo. Custom comes last, so it can be the first item
    // only when no corner is offered.
    const struct
    {
        bool listed;
        ONVIF_OSDPosType type;
    } positions[] = {
        {o.UpperLeft != 0, ONVIF_OSDPosType_UpperLeft},   {o.UpperRight != 0, ONVIF_OSDPosType_UpperRight},
        {o.LowerLeft != 0, ONVIF_OSDPosType_LowerLeft},   {o.LowerRight != 0, ONVIF_OSDPosType_LowerRight},
        {o.Custom != 0, ONVIF_OSDPosType_Custom},
    };
    for (const auto& p : positions)
        if (p.listed)
            ui->cmbPosition->addItem(QString::fromUtf8(onvif_OSDPosTypeToString(p.type)), (int)p.type);
    // fillOsd shows these fields again when the OSD it gets has a custom position.
    if (!o.Custom)
        ui->widgetPosition->hide();
    // The slots are not connected yet, so the enabled state has to be set by hand. With UpperLeft
    // and Custom offered, item 0 is UpperLeft and the coordinates start disabled; with Custom
    // alone they stay enabled.
    if (ui->cmbPosition->count() > 0 && ui->cmbPosition->itemData(0).toInt() != ONVIF_OSDPosType_Custom)
        ui->widgetPosition->setEnabled(false);

    // With Plain as the first item both format combos start disabled, the same state
    // textTypeChanged gives them for Plain.
    if (ui->cmbTextType->count() > 0 && ui->cmbTextType->itemData(0).toInt() == ONVIF_OSDTextType_Plain) {
        ui->cmbDateFormat->setEnabled(false);
        ui->cmbTimeFormat->setEnabled(false);
    }
}

// Runs after fillOptions, whose items it selects from, and before the combo slots are connected.
// That is why it shows, hides and enables widgets itself instead of relying on typeChanged and its
// siblings.
void OsdEditorForm::fillOsd(const ONVIF_OSDConfiguration& osd)
{
    m_read = osd;
    // The link belongs to the record osd was copied from; toRecord copies m_read whole and must
    // not carry it along.
    m_read.next = nullptr;
    m_hasRead = true;

    selectOrAdd(ui->cmbType, osd.Type, onvif_OSDTypeToString(osd.Type));
    selectOrAdd(ui->cmbPosition, osd.Position.Type, onvif_OSDPosTypeToString(osd.Position.Type));
    if (osd.Position.Type == ONVIF_OSDPosType_Custom) {
        // Shown even when the options leave Custom out: the OSD is there, and the operator
        // sees where.
        ui->widgetPosition->show();
        ui->widgetPosition->setEnabled(true);
        // Scales to hundredths and cuts the rest: 0.454545 becomes 45.4545 and shows as 45.
        // toRecord makes up for the lost digits.
        ui->spinXPosition->setValue((int)(osd.Position.Pos.x * OSD_POS_SCALE));
        ui->spinYPosition->setValue((int)(osd.Position.Pos.y * OSD_POS_SCALE));
    }
    // Taken back from the spin boxes rather than computed, so that later comparisons use exactly
    // what the operator saw, including any limit the boxes applied.
    m_loadedX = ui->spinXPosition->value();
    m_loadedY = ui->spinYPosition->value();

    if (osd.TextStringFlag) {
        const ONVIF_OSDTextConfiguration& t = osd.TextString;
        ui->groupText->show();
        ui->groupImage->hide();
        // A type text that differs from the enum's name only in upper and lower case still counts
        // as one of the four types, and so does an empty one. Any other spelling is kept as the
        // camera's own.
        const bool kept = t.TypeText[0] && strcasecmp(t.TypeText, onvif_OSDTextTypeToString(t.Type)) != 0;
        if (kept) {
            // The marker value tells toRecord to leave the text part as read. The three inputs
            // below are disabled because nothing typed there would be sent.
            ui->cmbTextType->addItem(fieldText(t.TypeText), OSD_TEXT_TYPE_KEPT);
            ui->cmbTextType->setCurrentIndex(ui->cmbTextType->count() - 1);
            ui->editPlainText->setEnabled(false);
            ui->cmbDateFormat->setEnabled(false);
            ui->cmbTimeFormat->setEnabled(false);
        } else {
            selectOrAdd(ui->cmbTextType, t.Type, onvif_OSDTextTypeToString(t.Type));
        }
        // A kept type is switched on as -1, which matches no case, so the inputs disabled above
        // stay that way whatever t.Type says.
        switch (kept ? -1 : (int)t.Type) {
        case ONVIF_OSDTextType_Plain:
            ui->editPlainText->setEnabled(true);
            ui->editPlainText->setText(fieldText(t.PlainText));
            break;
        case ONVIF_OSDTextType_Date:
            ui->editPlainText->setEnabled(false);
            ui->cmbTimeFormat->setEnabled(false);
            ui->cmbDateFormat->setEnabled(true);
            // Shows the OSD's format even when the options do not list it, without adding an item.
            // This needs an editable combo: Qt ignores setEditText on others.
            ui->cmbDateFormat->setEditText(fieldText(t.DateFormat));
            break;
        case ONVIF_OSDTextType_Time:
            ui->editPlainText->setEnabled(false);
            ui->cmbDateFormat->setEnabled(false);
            ui->cmbTimeFormat->setEnabled(true);
            ui->cmbTimeFormat->setEditText(fieldText(t.TimeFormat));
            break;
        case ONVIF_OSDTextType_DateAndTime:
            ui->editPlainText->setEnabled(false);
            ui->cmbDateFormat->setEnabled(true);
            ui->cmbTimeFormat->setEnabled(true);
            ui->cmbDateFormat->setEditText(fieldText(t.DateFormat));
            ui->cmbTimeFormat->setEditText(fieldText(t.TimeFormat));
            break;
        default:
            break;
        }
        if (t.FontSizeFlag) {
            ui->chkFontSize->setChecked(true);
            ui->spinFontSize->setValue(t.FontSize);
        }
        if (t.FontColorFlag) {
            ui->chkFontColor->setChecked(true);
            ui->cmbFontColor->setCurrentColor(colorOf(t.FontColor));
        }
        if (t.BackgroundColorFlag) {
            ui->chkBackgroundColor->setChecked(true);
            ui->cmbBackgroundColor->setCurrentColor(colorOf(t.BackgroundColor));
        }
    }
    // Read after setValue, because a QSpinBox limits the value to its range. With a range of 10 to
    // 64, a size of 72 shows as 64; 64 is remembered, and toRecord sees no change and sends 72
    // back.
    m_loadedFontSize = ui->spinFontSize->value();
    if (osd.ImageFlag) {
        ui->groupText->hide();
        ui->groupImage->show();
        ui->cmbImagePath->setEditText(fieldText(osd.Image.ImgPath));
    }
}

// Copies a required text; an empty one takes the focus and fails.
static bool requireText(QWidget* w, const QString& text, char* dst, size_t size)
{
    if (text.isEmpty()) {
        w->setFocus();
        return false;
    }
    setFieldText(dst, size, text);
    return true;
}

// A false return can come after part of out has been written, so the caller has to drop the record
// then, as slotConfirm does.
bool OsdEditorForm::toRecord(ONVIF_OSDConfiguration* out)
{
    // Start from the OSD as read, so what the form does not show (colours, a font size
    // without a range to edit it in, the camera's own text type) goes back unchanged.
    if (m_hasRead)
        *out = m_read;
    else
        memset(out, 0, sizeof(*out));
    out->next = nullptr;

    if (ui->cmbType->currentIndex() < 0)
        return false;
    out->Type = (ONVIF_OSDType)ui->cmbType->currentData().toInt();

    if (ui->cmbPosition->currentIndex() < 0)
        return false;
    const ONVIF_OSDPosType pos = (ONVIF_OSDPosType)ui->cmbPosition->currentData().toInt();
    // True only when an OSD was read and its position type is still selected; for a new OSD each
    // position counts as changed.
    const bool samePos = m_hasRead && m_read.Position.Type == pos;
    out->Position.Type = pos;
    if (pos == ONVIF_OSDPosType_Custom) {
        // An untouched spin box keeps the camera's finer coordinate (0.454545, not 0.45).
        const bool keep = samePos;
        out->Position.PosFlag = 1;
        // The axes are judged separately. A coordinate read as 0.454545 shows as 45; left at 45 it
        // goes back as 0.454545, set to 46 it becomes 0.46. When Custom is newly chosen, both
        // boxes are taken as they stand. The cast comes before the division, which would otherwise
        // be an integer one and give 0.
        if (!keep || ui->spinXPosition->value() != m_loadedX)
            out->Position.Pos.x = (float)ui->spinXPosition->value() / OSD_POS_SCALE;
        if (!keep || ui->spinYPosition->value() != m_loadedY)
            out->Position.Pos.y = (float)ui->spinYPosition->value() / OSD_POS_SCALE;
    } else if (!samePos) {
        // Coordinates of the former position do not belong to a newly chosen corner. An unchanged
        // corner skips this and keeps whatever the device sent with it.
        out->Position.PosFlag = 0;
        out->Position.Pos = {};
    }

    if (out->Type == ONVIF_OSDType_Text) {
        ONVIF_OSDTextConfiguration& t = out->TextString;
        // The text part of m_read means something only if its flag was set. An image OSD turned
        // into text therefore starts from an empty text part.
        const bool wasText = m_hasRead && m_read.TextStringFlag;
        if (!wasText)
            memset(&t, 0, sizeof(t));
        // Text and image exclude each other in the record: each branch sets its own flag and
        // clears the other part, so a changed type leaves nothing of the old one behind.
        out->TextStringFlag = 1;
        out->ImageFlag = 0;
        memset(&out->Image, 0, sizeof(out->Image));
        if (ui->cmbTextType->currentIndex() < 0)
            return false;
        const int type = ui->cmbTextType->currentData().toInt();
        // One of the four types is rebuilt from the inputs. The strings, their flags and the
        // camera's spelling are cleared first, so a Plain OSD changed to Date does not carry its
        // old text along. A kept type skips all this and retains what m_read brought.
        if (type != OSD_TEXT_TYPE_KEPT) {
            t.Type = (ONVIF_OSDTextType)type;
            t.TypeText[0] = '\0';
            t.PlainTextFlag = t.DateFormatFlag = t.TimeFormatFlag = 0;
            memset(t.PlainText, 0, sizeof(t.PlainText));
            memset(t.DateFormat, 0, sizeof(t.DateFormat));
            memset(t.TimeFormat, 0, sizeof(t.TimeFormat));
            switch (type) {
            case ONVIF_OSDTextType_Plain:
                if (!requireText(ui->editPlainText, ui->editPlainText->text(), t.PlainText, sizeof(t.PlainText)))
                    return false;
                t.PlainTextFlag = 1;
                break;
            case ONVIF_OSDTextType_Date:
                if (!requireText(ui->cmbDateFormat, ui->cmbDateFormat->currentText(), t.DateFormat, sizeof(t.DateFormat)))
                    return false;
                t.DateFormatFlag = 1;
                break;
            case ONVIF_OSDTextType_Time:
                if (!requireText(ui->cmbTimeFormat, ui->cmbTimeFormat->currentText(), t.TimeFormat, sizeof(t.TimeFormat)))
                    return false;
                t.TimeFormatFlag = 1;
                break;
            case ONVIF_OSDTextType_DateAndTime:
                // The combined type needs both formats. The date is checked first, so with both
                // empty the focus goes to the date.
                if (!requireText(ui->cmbDateFormat, ui->cmbDateFormat->currentText(), t.DateFormat, sizeof(t.DateFormat)))
                    return false;
                t.DateFormatFlag = 1;
                if (!requireText(ui->cmbTimeFormat, ui->cmbTimeFormat->currentText(), t.TimeFormat, sizeof(t.TimeFormat)))
                    return false;
                t.TimeFormatFlag = 1;
                break;
            default:
                return false;
            }
        }
        // Without a range to edit it in, the font size stays as read.
        if (!ui->chkFontSize->isHidden()) {
            // isHidden() reflects the hide() called on the box itself. A hidden group around it
            // does not count, as it would with isVisible().
            if (ui->chkFontSize->isChecked()) {
                // Only a size that was really read can be untouched. For a new OSD, or one that
                // had no size, the spin box value is used even if it equals m_loadedFontSize.
                const bool untouched = wasText && m_read.TextString.FontSizeFlag &&
                                       ui->spinFontSize->value() == m_loadedFontSize;
                t.FontSizeFlag = 1;
                if (!untouched)
                    t.FontSize = ui->spinFontSize->value();
            } else {
                // Clearing the box drops the size the OSD was read with, so the record goes out
                // without one.
                t.FontSizeFlag = 0;
                t.FontSize = 0;
            }
        }
        return true;
    }
    // The image part is rebuilt from the path alone; nothing else of an image read earlier is
    // carried over.
    if (out->Type == ONVIF_OSDType_Image) {
        out->ImageFlag = 1;
        out->TextStringFlag = 0;
        memset(&out->TextString, 0, sizeof(out->TextString));
        memset(&out->Image, 0, sizeof(out->Image));
        setFieldText(out->Image.ImgPath, ui->cmbImagePath->currentText());
        return true;
    }
    // selectOrAdd may have listed a type that is neither text nor image. The form has no fields
    // for it, so no record is made.
    return false;
}

// A type other than text and image leaves both groups as they are.
void OsdEditorForm::typeChanged(int index)
{
    const int v = ui->cmbType->itemData(index).toInt();
    if (v == ONVIF_OSDType_Text) {
        ui->groupText->show();
        ui->groupImage->hide();
    } else if (v == ONVIF_OSDType_Image) {
        ui->groupText->hide();
        ui->groupImage->show();
    }
}

// Qt reports index -1 when the combo has no current item; the coordinates are then disabled as
// well.
void OsdEditorForm::positionChanged(int index)
{
    ui->widgetPosition->setEnabled(index >= 0 && ui->cmbPosition->itemData(index).toInt() == ONVIF_OSDPosType_Custom);
}

void OsdEditorForm::textTypeChanged(int index)
{
    if (index < 0)
        return;
    switch (ui->cmbTextType->itemData(index).toInt()) {
    case ONVIF_OSDTextType_Plain:
        ui->editPlainText->setEnabled(true);
        ui->cmbDateFormat->setEnabled(false);
        ui->cmbTimeFormat->setEnabled(false);
        break;
    case ONVIF_OSDTextType_Date:
        ui->editPlainText->setEnabled(false);
        ui->cmbDateFormat->setEnabled(true);
        ui->cmbTimeFormat->setEnabled(false);
        break;
    case ONVIF_OSDTextType_Time:
        ui->editPlainText->setEnabled(false);
        ui->cmbDateFormat->setEnabled(false);
        ui->cmbTimeFormat->setEnabled(true);
        break;
    case ONVIF_OSDTextType_DateAndTime:
        ui->editPlainText->setEnabled(false);
        ui->cmbDateFormat->setEnabled(true);
        ui->cmbTimeFormat->setEnabled(true);
        break;
    // The camera's own type ends here and leaves the inputs as they were. That does not affect the
    // record, since toRecord ignores all three inputs while that item is selected.
    default:
        break;
    }
}

// ---- the editor both services share ----

// What the opening read brought back.
struct OsdEditorDialog::Read
{
    // The defaults stand for failure, so fill() refuses the record unless the job has set these.
    int optionsOk = 0;
    int found = 0;                      // the OSD to modify: 1 read, -1 not in the answer, 0 failed
    // Holds the reason of whichever call failed; it stays empty when the device answered without
    // the OSD.
    QString why;
    ONVIF_OSDConfigurationOptions options = {};
    ONVIF_OSDConfiguration osd = {};
};

// Builds the widgets, the form and the job runner but asks the device nothing; that waits for
// start(). The form needs the widgets, so setupUi runs before it is created.
OsdEditorDialog::OsdEditorDialog(ONVIF_DEVICE_EX* device, const QString& osdToken, const OsdEditorCalls& calls,
                                 QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device), m_osdToken(osdToken), m_calls(calls)
{
    ui = new Ui::AddOSD;
    ui->setupUi(this);
    m_form = new OsdEditorForm(ui);
    m_jobs = new DeviceJobRunner(this, device);
    m_jobs->setBusyView(ui->labStatus, {ui->btnConfirm});
}

OsdEditorDialog::~OsdEditorDialog()
{
    // Cancelling comes first because the completion handlers use ui and m_form. The form goes
    // before the widgets it points to.
    m_jobs->cancel();
    delete m_form;
    delete ui;
}

bool OsdEditorDialog::isBusy() const
{
    return m_jobs->isBusy();
}

void OsdEditorDialog::start()
{
    // load() may return without starting a job. The two buttons are connected either way, so
    // Cancel closes the window even when nothing could be loaded.
    load();
    connect(ui->btnCancel, &QPushButton::clicked, this, &OsdEditorDialog::close);
    connect(ui->btnConfirm, &QPushButton::clicked, this, &OsdEditorDialog::slotConfirm);
}

void OsdEditorDialog::load()
{
    setWindowTitle(m_osdToken.isEmpty() ? tr("Add OSD") : tr("Modify OSD"));
    m_form->prepare();
    // Whatever fails to load leaves Confirm off: a SetOSD built on a half-loaded form would
    // send an empty video source configuration token or move the OSD.
    ui->btnConfirm->setEnabled(false);
    m_videoSourceConfigToken = OsdEditorForm::videoSourceConfigToken(m_device);
    if (m_videoSourceConfigToken.isEmpty()) {
        ui->labStatus->setText(tr("Get video source configuration failed"));
        return;
    }
    // The worker writes this and the completion handler reads it. Both lambdas share ownership, so
    // it lives as long as either of them does.
    auto r = std::make_shared<Read>();
    // The worker lambda gets copies of the tokens and of the call table and does not capture this,
    // so it touches no member of the dialog.
    const QByteArray source = m_videoSourceConfigToken.toUtf8();
    const QByteArray token = m_osdToken.toUtf8();
    const OsdEditorCalls calls = m_calls;
    if (m_jobs->start(
            m_osdToken.isEmpty() ? tr("Reading the OSD options...") : tr("Reading the OSD..."),
            [r, source, token, calls](ONVIF_DEVICE* dev) {
                r->optionsOk = calls.options(dev, source, &r->options);
                if (!r->optionsOk) {
                    // The error is kept on the worker's copy of the device, so its text has to be
                    // fetched here, before the job ends.
                    r->why = deviceJobErrText(dev);
                    return 0;
                }
                // Adding needs the options only.
                if (token.isEmpty())
                    return 1;
                r->found = calls.read(dev, token, &r->osd);
                if (r->found == 0)
                    r->why = deviceJobErrText(dev);
                return r->found > 0 ? 1 : 0;
            },
            [this, r](const DeviceJobResult&) {
                // The job result is ignored: it knows only success or failure, while Read also
                // tells a failed call from an answer without the OSD, and fill() words its message
                // accordingly.
                if (fill(*r))
                    ui->btnConfirm->setEnabled(true);
                // Only now: filling the combos must not run the slots.
                connect(ui->cmbType, qOverload<int>(&QComboBox::currentIndexChanged), this,
                        &OsdEditorDialog::slotTypeChanged);
                connect(ui->cmbPosition, qOverload<int>(&QComboBox::currentIndexChanged), this,
                        &OsdEditorDialog::slotPositionChanged);
                connect(ui->cmbTextType, qOverload<int>(&QComboBox::currentIndexChanged), this,
                        &OsdEditorDialog::slotTextTypeChanged);
            }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}

bool OsdEditorDialog::fill(const Read& r)
{
    if (!r.optionsOk) {
        appSetPlainText(ui->labStatus, tr("Get OSD configuration options failed. reason : %1").arg(r.why));
        return false;
    }
    // Comes before the checks on the OSD, so the offered choices appear even when the OSD itself
    // could not be read, and fillOsd finds the items to select.
    m_form->fillOptions(r.options);
    if (m_osdToken.isEmpty())
        return true;
    if (r.found == 0) {
        appSetPlainText(ui->labStatus, tr("Get OSD configuration failed. reason : %1").arg(r.why));
        return false;
    }
    // An answer without the OSD fills nothing and leaves Confirm off: there is nothing to
    // change it from.
    if (r.found < 0) {
        appSetPlainText(ui->labStatus, tr("The device did not return the OSD %1").arg(m_osdToken));
        return false;
    }
    // A camera that leaves the token out gets the one the OSD was found through.
    if (r.osd.VideoSourceConfigurationToken[0])
        m_videoSourceConfigToken = fieldText(r.osd.VideoSourceConfigurationToken);
    m_form->fillOsd(r.osd);
    return true;
}

void OsdEditorDialog::slotConfirm()
{
    // A public slot can be called without the button, so the button's state is checked here too; a
    // disabled Confirm means that the load did not finish well.
    if (m_jobs->isBusy() || !ui->btnConfirm->isEnabled())
        return;
    // Shared because the job uses the record after this function has returned.
    auto rec = std::make_shared<ONVIF_OSDConfiguration>();
    memset(rec.get(), 0, sizeof(*rec));
    if (m_videoSourceConfigToken.isEmpty()) {
        appInformation(this, tr("OSD settings"), tr("Get video source configuration failed"));
        return;
    }
    // No message appears here: for an empty required text the focus already marks the field, and
    // the dialog stays open.
    if (!m_form->toRecord(rec.get()))
        return;
    // A fresh UUID per add: two adds within one second still get two tokens.
    const bool adding = m_osdToken.isEmpty();
    // A new token is the nine characters of the prefix plus a 36 character UUID, 45 in all. When
    // modifying, the token the dialog was opened with is used.
    const QString token =
        adding ? QStringLiteral("osdtoken_") + QUuid::createUuid().toString(QUuid::WithoutBraces) : m_osdToken;
    // Tokens that do not fit are not sent cut: they would name another OSD.
    if (!setFieldText(rec->token, token) ||
        !setFieldText(rec->VideoSourceConfigurationToken, m_videoSourceConfigToken))
        return;
    // The function pointer is copied out so that the worker lambda does not have to capture this.
    const auto write = adding ? m_calls.create : m_calls.set;
    if (m_jobs->start(adding ? tr("Adding the OSD...") : tr("Sending the OSD..."),
                      [rec, write](ONVIF_DEVICE* dev) { return write(dev, *rec); },
                      [this, adding](const DeviceJobResult& r) {
                          // Only a successful write closes the dialog. After a failure it stays
                          // open with the input intact, ready for another try.
                          if (r.ok) {
                              accept();
                              return;
                          }
                          appInformation(this, tr("Error"),
                                         (adding ? tr("Add OSD configuration failed. reason : %1")
                                                 : tr("Modify OSD configuration failed. reason : %1"))
                                             .arg(r.errText));
                      }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}

void OsdEditorDialog::slotTypeChanged(int index)
{
    m_form->typeChanged(index);
}

void OsdEditorDialog::slotPositionChanged(int index)
{
    m_form->positionChanged(index);
}

void OsdEditorDialog::slotTextTypeChanged(int index)
{
    m_form->textTypeChanged(index);
}

// ---- Media ----

static int mediaOptions(ONVIF_DEVICE* dev, const QByteArray& videoSourceConfigToken, ONVIF_OSDConfigurationOptions* out)
{
    trt_GetOSDOptions_REQ req;
    memset(&req, 0, sizeof(req));
    // A token too long for the request field fails here, before anything is sent; a cut one would
    // name another configuration.
    if (!setFieldText(req.ConfigurationToken, videoSourceConfigToken))
        return 0;
    auto res = std::make_unique<trt_GetOSDOptions_RES>();
    memset(res.get(), 0, sizeof(*res));
    if (!onvif_trt_GetOSDOptions(dev, &req, res.get()))
        return 0;
    *out = res->OSDOptions;
    return 1;
}

// Asks for a single OSD by its token and reports only 1 or 0; the -1 that OsdEditorCalls::read
// allows does not occur here.
static int mediaRead(ONVIF_DEVICE* dev, const QByteArray& token, ONVIF_OSDConfiguration* out)
{
    trt_GetOSD_REQ req;
    memset(&req, 0, sizeof(req));
    if (!setFieldText(req.OSDToken, token))
        return 0;
    auto res = std::make_unique<trt_GetOSD_RES>();
    memset(res.get(), 0, sizeof(*res));
    if (!onvif_trt_GetOSD(dev, &req, res.get()))
        return 0;
    *out = res->OSD;
    return 1;
}

static int mediaCreate(ONVIF_DEVICE* dev, const ONVIF_OSDConfiguration& osd)
{
    // make_unique value-initialises the request, so it needs no memset like the ones above.
    auto req = std::make_unique<trt_CreateOSD_REQ>();
    req->OSD = osd;
    // No response structure is passed, so whatever the device answers beyond success is not looked
    // at.
    return onvif_trt_CreateOSD(dev, req.get(), nullptr);
}

// The whole record is sent, not just the changed fields. This is why toRecord starts from the OSD
// as read.
static int mediaSet(ONVIF_DEVICE* dev, const ONVIF_OSDConfiguration& osd)
{
    auto req = std::make_unique<trt_SetOSD_REQ>();
    req->OSD = osd;
    return onvif_trt_SetOSD(dev, req.get(), nullptr);
}

// The four functions fill OsdEditorCalls by position. mediaCreate and mediaSet have the same
// signature, so the compiler would not notice if they were swapped.
AddOSD::AddOSD(ONVIF_DEVICE_EX* device, const QString& osdToken, QWidget* parent, Qt::WindowFlags flags)
    : OsdEditorDialog(device, osdToken, {mediaOptions, mediaRead, mediaCreate, mediaSet}, parent, flags)
{
    start();
}
