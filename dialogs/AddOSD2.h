/*
 * A dialog that loads itself on construction and leaves the widget work to one OsdEditorForm,
 * keeping the device and the tokens itself.
 */
#pragma once
// The OSD editor over the Media2 service; the twin of AddOSD on the same form.
#include <QString>

#include "DialogTitleBar.h"

namespace Ui {
class AddOSD;
}

class OsdEditorForm;
struct ONVIF_DEVICE_EX;

class AddOSD2 : public DialogTitleBar
{
    Q_OBJECT

public:
    AddOSD2(ONVIF_DEVICE_EX* device, const QString& osdToken, QWidget* parent = nullptr,
            Qt::WindowFlags flags = Qt::WindowFlags());
    ~AddOSD2() override;

public slots:
    void slotConfirm();
    void slotTypeChanged(int index);
    void slotPositionChanged(int index);
    void slotTextTypeChanged(int index);

private:
    void load();
    bool readOSD();
    void initConnections();

    Ui::AddOSD* ui = nullptr;
    OsdEditorForm* m_form = nullptr;
    ONVIF_DEVICE_EX* m_device = nullptr;
    // Empty when adding, otherwise the OSD to change.
    QString m_osdToken;
    // Set by load, then replaced by readOSD when the OSD names its own.
    QString m_videoSourceConfigToken;
};
