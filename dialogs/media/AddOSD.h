#pragma once
// The OSD editor over the Media service: creates a new on-screen display, or changes one,
// offering only what the device's OSD options announce. OsdEditorForm holds what the Media
// and Media2 editors share: filling the form from the options and from an OSD, and the OSD
// record the form makes. The device is asked through device jobs: a slow or silent camera
// leaves the window free and the editor can be closed at once.
#include <QByteArray>
#include <QString>

#include "DialogTitleBar.h"
#include "onvif_types.h"

namespace Ui {
class AddOSD;
}

class DeviceJobRunner;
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

// The service's calls of the editor; they run on a job's worker, on its copy of the device.
// Each returns 1 on success and 0 when the call failed (the copy keeps the error).
struct OsdEditorCalls
{
    int (*options)(ONVIF_DEVICE* dev, const QByteArray& videoSourceConfigToken, ONVIF_OSDConfigurationOptions* out);
    // The OSD named token into *out; -1 when the answer does not hold it.
    int (*read)(ONVIF_DEVICE* dev, const QByteArray& token, ONVIF_OSDConfiguration* out);
    int (*create)(ONVIF_DEVICE* dev, const ONVIF_OSDConfiguration& osd);
    int (*set)(ONVIF_DEVICE* dev, const ONVIF_OSDConfiguration& osd);
};

// The editor dialog both services share, on one form; a subclass names the service's calls
// and calls start() from its constructor.
class OsdEditorDialog : public DialogTitleBar
{
    Q_OBJECT

public:
    ~OsdEditorDialog() override;

    // The load or a write is out.
    bool isBusy() const;

public slots:
    void slotConfirm();
    void slotTypeChanged(int index);
    void slotPositionChanged(int index);
    void slotTextTypeChanged(int index);

protected:
    OsdEditorDialog(ONVIF_DEVICE_EX* device, const QString& osdToken, const OsdEditorCalls& calls, QWidget* parent,
                    Qt::WindowFlags flags);
    // Loads the form, then connects it: filling the combos must not run the slots.
    void start();

    ONVIF_DEVICE_EX* m_device = nullptr;

private:
    struct Read;
    void load();
    // Fills the form from what the opening read; false when it read too little to confirm.
    bool fill(const Read& r);

    Ui::AddOSD* ui = nullptr;
    OsdEditorForm* m_form = nullptr;
    QString m_osdToken;
    QString m_videoSourceConfigToken;
    OsdEditorCalls m_calls;
    DeviceJobRunner* m_jobs = nullptr;
};

class AddOSD : public OsdEditorDialog
{
    Q_OBJECT

public:
    AddOSD(ONVIF_DEVICE_EX* device, const QString& osdToken, QWidget* parent = nullptr,
           Qt::WindowFlags flags = Qt::WindowFlags());
};
