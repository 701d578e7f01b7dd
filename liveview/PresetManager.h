#pragma once
// The PTZ presets of one device on its current profile: add one at the camera's position,
// remove one, or move the camera to one. Every action asks the camera at once, as a device
// job: a silent camera never holds the window, and the dialog can be closed meanwhile.
#include "DialogTitleBar.h"

class DeviceJobRunner;
struct ONVIF_DEVICE_EX;
namespace Ui {
class PresetManager;
}

class PresetManager : public DialogTitleBar
{
    Q_OBJECT

public:
    PresetManager(ONVIF_DEVICE_EX* device, QWidget* parent = nullptr,
                  Qt::WindowFlags flags = Qt::WindowFlags());
    ~PresetManager() override;

    // A preset was added or removed: the tiles of this device reload theirs.
    bool isChanged() const { return m_bChanged; }
    // A read or an action is out.
    bool isBusy() const;

public slots:
    void slotSetPreset();
    void slotRemovePreset();
    void slotGotoPreset();

private:
    void loadPresets();
    // The current profile's token; empty without one.
    QByteArray profileToken() const;

    ONVIF_DEVICE_EX* m_pDevice;
    bool m_bChanged = false;
    Ui::PresetManager* ui;
    DeviceJobRunner* m_jobs = nullptr;
};
