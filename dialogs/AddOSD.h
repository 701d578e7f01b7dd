#pragma once
// The OSD editor over the Media service: creates a new on-screen display, or changes one,
// offering only what the device's OSD options announce. OsdEditorForm holds what the Media
// and Media2 editors share: filling the form from the options and from an OSD, and the OSD
// record the form makes.
#include <QString>

#include "DialogTitleBar.h"
#include "onvif_types.h"

namespace Ui {
class AddOSD;
}

struct ONVIF_DEVICE;
struct ONVIF_DEVICE_EX;
struct ONVIF_OSDConfigurationOptions;

// cmbTextType item of a text type beyond the four, shown with the camera's own spelling and
// sent back as read while it stays selected.
#define OSD_TEXT_TYPE_KEPT 100
#define OSD_POS_SCALE 100               // spin box units per ONVIF coordinate unit

class OsdEditorForm
{
public:
    explicit OsdEditorForm(Ui::AddOSD* ui);

    // The token of the current Media profile's video source configuration, else of the
    // device's first one; empty without a current profile or any of the two.
    static QString videoSourceConfigToken(ONVIF_DEVICE* device);

    // Hides the colour rows and fills the colour combos.
    void prepare();
    void fillOptions(const ONVIF_OSDConfigurationOptions& options);
    // Shows osd and keeps it: the record sent back starts from it.
    void fillOsd(const ONVIF_OSDConfiguration& osd);
    // The OSD the form describes, on the kept one (or a zeroed record); token and video source
    // configuration token are left to the caller. false (focus on the empty field) when the
    // form is incomplete.
    bool toRecord(ONVIF_OSDConfiguration* out);

    void typeChanged(int index);
    void positionChanged(int index);
    void textTypeChanged(int index);

private:
    Ui::AddOSD* ui;
    ONVIF_OSDConfiguration m_read;
    bool m_hasRead = false;
    int m_loadedX = 0;
    int m_loadedY = 0;
    int m_loadedFontSize = 0;
};

class AddOSD : public DialogTitleBar
{
    Q_OBJECT

public:
    AddOSD(ONVIF_DEVICE_EX* device, const QString& osdToken, QWidget* parent = nullptr,
           Qt::WindowFlags flags = Qt::WindowFlags());
    ~AddOSD() override;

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
    QString m_osdToken;
    QString m_videoSourceConfigToken;
};
