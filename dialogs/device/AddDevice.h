#pragma once
// The dialog in which the operator enters, or corrects, how the client reaches one ONVIF device:
// host, ONVIF port, credentials, authentication method, HTTPS and whether Basic authentication
// may go over a connection without TLS. It sends nothing to the
// device; it checks what was typed, keeps it in the result fields and closes as accepted.
#include <QString>

#include "DialogTitleBar.h"

namespace Ui {
class AddDevice;
}

struct ONVIF_DEVICE_EX;

class AddDevice : public DialogTitleBar
{
    Q_OBJECT

public:
    // A null device opens the dialog in add mode; otherwise the device fills the form (modify
    // mode). The record is only read.
    AddDevice(ONVIF_DEVICE_EX* device, QWidget* parent = nullptr,
              Qt::WindowFlags flags = Qt::WindowFlags());
    ~AddDevice() override;

    // Written by every press of the confirm button, before the checks; read them only after
    // exec() returned Accepted.
    QString host;           // trimmed
    int port = 0;           // 0 when the port text is no number
    QString user;           // as typed
    QString password;       // as typed
    bool https = false;
    int authMethod = 1;     // 0 HTTP Digest, 1 WS-Username Token (the WS-Security switch)
    bool plainBasic = false; // Basic authentication allowed over plain HTTP and RTSP
    bool acceptCertificate = false; // the refused certificate the device showed becomes its pin

public slots:
    void slotConfirm();

private:
    void fillFromDevice();
    void onHttpsToggled(bool checked);

    Ui::AddDevice* ui = nullptr;
    ONVIF_DEVICE_EX* m_device = nullptr;
};
