/*
 * Adds or changes one on-screen display through the device's Media2 calls. Construction builds the
 * form and loads it in order: the source configuration token, the options, then the existing OSD
 * if there is one. Confirm is enabled only when every step of that has succeeded. Confirming turns
 * the form into a record, writes in the two tokens the form leaves to its caller, and sends
 * CreateOSD or SetOSD. An empty m_osdToken means adding throughout.
 */
#include "AddOSD2.h"

#include <string.h>

#include <memory>

#include <QMessageBox>
#include <QUuid>

#include "AddOSD.h"
#include "DeviceData.h"
#include "DeviceUtils.h"
#include "onvif_api_ops.h"
#include "onvif_trans.h"
#include "onvif_tr2_types.h"
#include "ui_AddOSD.h"


AddOSD2::AddOSD2(ONVIF_DEVICE_EX* device, const QString& osdToken, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device), m_osdToken(osdToken)
{
    ui = new Ui::AddOSD;
    ui->setupUi(this);
    m_form = new OsdEditorForm(ui);
    // Runs before the signals are connected, so filling the combos does not call the slots below.
    load();
    initConnections();
}

AddOSD2::~AddOSD2()
{
    // The form holds the ui pointer, so it goes first. The widgets themselves are children of the
    // dialog and are deleted with it.
    delete m_form;
    delete ui;
}

void AddOSD2::initConnections()
{
    connect(ui->btnCancel, &QPushButton::clicked, this, &AddOSD2::close);
    connect(ui->btnConfirm, &QPushButton::clicked, this, &AddOSD2::slotConfirm);
    // qOverload<int> picks the index signal, since Qt 5 has a QString overload of the same name.
    connect(ui->cmbType, qOverload<int>(&QComboBox::currentIndexChanged), this, &AddOSD2::slotTypeChanged);
    connect(ui->cmbPosition, qOverload<int>(&QComboBox::currentIndexChanged), this, &AddOSD2::slotPositionChanged);
    connect(ui->cmbTextType, qOverload<int>(&QComboBox::currentIndexChanged), this, &AddOSD2::slotTextTypeChanged);
}

void AddOSD2::load()
{
    setWindowTitle(m_osdToken.isEmpty() ? tr("Add OSD") : tr("Modify OSD"));
    m_form->prepare();
    // Whatever fails to load leaves Confirm off: a SetOSD built on a half-loaded form would
    // send an empty video source configuration token or move the OSD.
    ui->btnConfirm->setEnabled(false);
    m_videoSourceConfigToken = OsdEditorForm::videoSourceConfigToken(m_device);
    if (m_videoSourceConfigToken.isEmpty()) {
        QMessageBox::information(this, tr("OSD settings"), tr("Get video source configuration failed"));
        return;
    }
    tr2_GetOSDOptions_REQ req;
    memset(&req, 0, sizeof(req));
    DeviceUtils::copyUtf8(req.ConfigurationToken, sizeof(req.ConfigurationToken), m_videoSourceConfigToken);
    auto res = std::make_unique<tr2_GetOSDOptions_RES>();
    memset(res.get(), 0, sizeof(*res));
    if (!onvif_tr2_GetOSDOptions(m_device, &req, res.get())) {
        QMessageBox::information(this, tr("Error"), tr("Get OSD configuration options failed. reason : %1")
                                                        .arg(QString::fromUtf8(onvif_GetErrString(m_device))));
        return;
    }
    m_form->fillOptions(res->OSDOptions);
    // Adding skips the read. When changing, a failed read returns with Confirm still off.
    if (!m_osdToken.isEmpty() && !readOSD())
        return;
    ui->btnConfirm->setEnabled(true);
}

bool AddOSD2::readOSD()
{
    tr2_GetOSDs_REQ req;
    memset(&req, 0, sizeof(req));
    // Marks the optional token as present, which asks for this OSD alone; the answer is still
    // searched by token below.
    req.OSDTokenFlag = 1;
    DeviceUtils::copyUtf8(req.OSDToken, sizeof(req.OSDToken), m_osdToken);
    tr2_GetOSDs_RES res;
    memset(&res, 0, sizeof(res));
    if (!onvif_tr2_GetOSDs(m_device, &req, &res)) {
        QMessageBox::information(this, tr("Error"), tr("Get OSD configuration failed. reason : %1")
                                                        .arg(QString::fromUtf8(onvif_GetErrString(m_device))));
        return false;
    }
    // An answer without the OSD fills nothing and leaves Confirm off: there is nothing to
    // change it from.
    ONVIF_OSDConfiguration* osd = onvif_find_OSDConfiguration(res.OSDs, req.OSDToken);
    if (osd) {
        // The OSD's own source configuration replaces the one taken from the profile, so a change
        // does not move it to another source. An empty one keeps the earlier token, and strnlen
        // stops at the array's end if no terminator is there.
        if (osd->VideoSourceConfigurationToken[0])
            m_videoSourceConfigToken = QString::fromUtf8(osd->VideoSourceConfigurationToken,
                                                         (int)strnlen(osd->VideoSourceConfigurationToken,
                                                                      sizeof(osd->VideoSourceConfigurationToken)));
        m_form->fillOsd(*osd);
    }
    // osd points into this list, so the form has to be filled before the free. Afterwards the
    // pointer is only compared with null.
    onvif_free_OSDConfigurations(&res.OSDs);
    return osd != nullptr;
}

void AddOSD2::slotConfirm()
{
    // Serves both paths: adding sends it as it is, changing copies its OSD into a SetOSD request.
    auto rec = std::make_unique<tr2_CreateOSD_REQ>();
    if (m_videoSourceConfigToken.isEmpty()) {
        QMessageBox::information(this, tr("OSD settings"), tr("Get video source configuration failed"));
        return;
    }
    // No message here: on false the form has already put the focus on the empty field.
    if (!m_form->toRecord(&rec->OSD))
        return;
    // A fresh UUID per add: two adds within one second still get two tokens.
    const QString token = m_osdToken.isEmpty()
                              ? QStringLiteral("osdtoken_") + QUuid::createUuid().toString(QUuid::WithoutBraces)
                              : m_osdToken;
    // Both tokens are written after toRecord, which starts from the kept or a zeroed record and
    // would overwrite them. A new token has 45 characters: 9 of prefix and 36 of UUID.
    DeviceUtils::copyUtf8(rec->OSD.token, sizeof(rec->OSD.token), token);
    DeviceUtils::copyUtf8(rec->OSD.VideoSourceConfigurationToken, sizeof(rec->OSD.VideoSourceConfigurationToken),
                          m_videoSourceConfigToken);
    if (m_osdToken.isEmpty()) {
        // A failure keeps the dialog open with its entries, and another Confirm makes a new UUID.
        if (!onvif_tr2_CreateOSD(m_device, rec.get(), nullptr)) {
            QMessageBox::information(this, tr("Error"), tr("Add OSD configuration failed. reason : %1")
                                                            .arg(QString::fromUtf8(onvif_GetErrString(m_device))));
            return;
        }
    } else {
        auto set = std::make_unique<tr2_SetOSD_REQ>();
        set->OSD = rec->OSD;
        if (!onvif_tr2_SetOSD(m_device, set.get(), nullptr)) {
            QMessageBox::information(this, tr("Error"), tr("Modify OSD configuration failed. reason : %1")
                                                            .arg(QString::fromUtf8(onvif_GetErrString(m_device))));
            return;
        }
    }
    accept();
}

// OsdEditorForm is not a QObject, so the dialog receives the combo signals and passes the index
// on.
void AddOSD2::slotTypeChanged(int index)
{
    m_form->typeChanged(index);
}

void AddOSD2::slotPositionChanged(int index)
{
    m_form->positionChanged(index);
}

void AddOSD2::slotTextTypeChanged(int index)
{
    m_form->textTypeChanged(index);
}
