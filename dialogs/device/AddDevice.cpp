#include "AddDevice.h"

#include <string.h>

#include <QIntValidator>

#include "DeviceData.h"
#include "FieldText.h"
#include "PlainText.h"
#include "onvif_util.h"
#include "ui_AddDevice.h"

namespace {

const int kHostMaxLen = 253;            // longest DNS name
const int kCredentialMaxLen = 255;
const int kPortMin = 1;
const int kPortMax = 65535;
const char* const kHttpPort = "80";
const char* const kHttpsPort = "443";

} // namespace

AddDevice::AddDevice(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device)
{
    ui = new Ui::AddDevice;
    ui->setupUi(this);

    ui->cmbAuthMethod->addItem(tr("HTTP Digest"));
    ui->cmbAuthMethod->addItem(tr("WS-Username Token"));
    ui->cmbAuthMethod->setCurrentIndex(1);
    ui->editIp->setMaxLength(kHostMaxLen);
    ui->editUser->setMaxLength(kCredentialMaxLen);
    ui->editPass->setMaxLength(kCredentialMaxLen);
    ui->editPort->setValidator(new QIntValidator(kPortMin, kPortMax, ui->editPort));
    // The form's size fits the plain style; a style sheet with roomier fields must not squeeze
    // the rows until their text is cut.
    ui->labelCertChange->hide();
    ui->chkAcceptCert->hide();
    resize(size().expandedTo(sizeHint()));

    if (m_device) {
        fillFromDevice();
        resize(size().expandedTo(sizeHint()));
    } else {
        setWindowTitle(tr("Add device"));
        ui->btnConfirm->setText(tr("Add camera"));
        ui->editPort->setText(QString::fromLatin1(kHttpPort));
    }
    ui->editIp->setFocus();

    // Connected only now, so filling the HTTPS box above never rewrites the port.
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::close);
    connect(ui->btnConfirm, &QPushButton::clicked, this, &AddDevice::slotConfirm);
    connect(ui->chkShowPassword, &QCheckBox::toggled, this, [this](bool checked) {
        ui->editPass->setEchoMode(checked ? QLineEdit::Normal : QLineEdit::Password);
    });
    connect(ui->chkHttps, &QCheckBox::toggled, this, &AddDevice::onHttpsToggled);
}

AddDevice::~AddDevice()
{
    delete ui;
}

void AddDevice::fillFromDevice()
{
    const ONVIF_XADDR& xaddr = m_device->probe.xaddr;
    const QString devHost = fieldText(xaddr.host);

    setWindowTitle(tr("Modify device - ") + devHost);
    ui->btnConfirm->setText(tr("Modify"));
    ui->labelTitle->setText(tr("Edit camera connection"));
    ui->labelDescription->setText(tr("Update the ONVIF address or credentials for this camera."));

    ui->editIp->setText(devHost);
    ui->editPort->setText(QString::number(xaddr.port));
    ui->editUser->setText(fieldText(m_device->username));
    ui->editPass->setText(fieldText(m_device->password));
    ui->chkHttps->setChecked(xaddr.flags != 0);
    ui->chkPlainBasic->setChecked(m_device->plain_basic != 0);

    // A refused certificate is shown with both fingerprints; taking it is the operator's call.
    const TLS_TRUST& t = m_device->tls;
    if (t.state == TLS_TRUST_CHANGED || t.state == TLS_TRUST_DOWNGRADE) {
        char now[TLS_FP_TEXT_LEN], pinned[TLS_FP_TEXT_LEN];
        tls_fp_to_text(t.fp, now, sizeof(now));
        tls_fp_to_text(t.pinned, pinned, sizeof(pinned));
        const QString where = fieldText(m_device->tls_host);
        appSetPlainText(ui->labelCertChange,
                        (t.state == TLS_TRUST_DOWNGRADE ? tr("The certificate of %1:%2 no longer verifies.")
                                                        : tr("The certificate of %1:%2 changed."))
                                .arg(where)
                                .arg(m_device->tls_port) +
                            tr("\nPinned SHA-256: %1\nNow SHA-256: %2")
                                .arg(QString::fromLatin1(pinned), QString::fromLatin1(now)));
        ui->labelCertChange->show();
        ui->chkAcceptCert->show();
    }
    if (m_device->ws_security == 0)
        ui->cmbAuthMethod->setCurrentIndex(0);
}

void AddDevice::onHttpsToggled(bool checked)
{
    // Only the well-known ports follow the box; a port the operator chose stays.
    const QString text = ui->editPort->text().trimmed();
    if (text.isEmpty() || text == QLatin1String(kHttpPort) || text == QLatin1String(kHttpsPort))
        ui->editPort->setText(QString::fromLatin1(checked ? kHttpsPort : kHttpPort));
}

void AddDevice::slotConfirm()
{
    bool portOk = false;
    host = ui->editIp->text().trimmed();
    port = ui->editPort->text().toInt(&portOk, 10);
    if (!portOk)
        port = 0;
    user = ui->editUser->text();
    password = ui->editPass->text();
    https = ui->chkHttps->isChecked();
    authMethod = ui->cmbAuthMethod->currentIndex();
    plainBasic = ui->chkPlainBasic->isChecked();
    acceptCertificate = ui->chkAcceptCert->isVisibleTo(this) && ui->chkAcceptCert->isChecked();

    if (host.isEmpty()) {
        appWarning(this, tr("Invalid camera address"), tr("Enter the camera IP address or host name."));
        ui->editIp->setFocus();
        return;
    }
    if (host.contains(QLatin1Char('/'))) {
        appWarning(this, tr("Invalid camera address"),
                   tr("Enter only the host name or IP address, without a URL path."));
        ui->editIp->setFocus();
        ui->editIp->selectAll();
        return;
    }
    // Only letters a host can have: a line break or a blank would be sent, saved and drawn
    // as part of it. Too long a host is said below, with the field's limit.
    const QByteArray hostUtf8 = host.toUtf8();
    if (hostUtf8.size() < ONVIF_XADDR_HOST_LEN && !onvif_is_valid_host(hostUtf8.constData())) {
        appWarning(this, tr("Invalid camera address"),
                   tr("The camera address is no IP address or host name. A host name has letters, digits, "
                      "\"-\" and \"_\" only, in parts joined by dots."));
        ui->editIp->setFocus();
        ui->editIp->selectAll();
        return;
    }
    if (!portOk || port < kPortMin || port > kPortMax) {
        appWarning(this, tr("Invalid ONVIF port"), tr("Enter a port number between 1 and 65535."));
        ui->editPort->setFocus();
        ui->editPort->selectAll();
        return;
    }
    // The device record keeps this many bytes of each; a longer text would be cut silently
    // into a different host or login.
    const struct
    {
        QLineEdit* edit;
        const QString& text;
        int max;
        QString name;
    } limits[] = {
        {ui->editIp, host, ONVIF_XADDR_HOST_LEN - 1, tr("The camera address")},
        {ui->editUser, user, ONVIF_CRED_LEN - 1, tr("The user name")},
        {ui->editPass, password, ONVIF_CRED_LEN - 1, tr("The password")},
    };
    for (const auto& l : limits) {
        if (l.text.toUtf8().size() > l.max) {
            appWarning(this, tr("Tips"), tr("%1 is too long (at most %2 bytes).").arg(l.name).arg(l.max));
            l.edit->setFocus();
            return;
        }
    }
    accept();
}
