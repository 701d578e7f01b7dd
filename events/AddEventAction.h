#pragma once
// Builds one new event-action rule for a device: on an event type, move a camera of the list to
// one of its presets, or start a program. The caller reads rule() after exec() accepted.
#include "DeviceData.h"
#include "DialogTitleBar.h"

class DeviceJobRunner;
class DeviceModel;
namespace Ui {
class AddEventAction;
}

class AddEventAction : public DialogTitleBar
{
    Q_OBJECT

public:
    AddEventAction(DeviceModel* model, ONVIF_DEVICE_EX* device, QWidget* parent = nullptr,
                   Qt::WindowFlags flags = Qt::WindowFlags());
    ~AddEventAction() override;

    // Filled when Confirm accepted; used is left to the caller.
    const EVENT_ACTION& rule() const { return m_rule; }
    // The presets of the chosen camera are being read.
    bool isBusy() const;

public slots:
    void slotConfirm();
    void slotBrowse();
    void slotActionTypeChanged(int index);
    void slotDeviceChanged(int index);

private:
    void initDialog();
    void loadDevices();
    void loadPresets(ONVIF_DEVICE_EX* device);
    // Why Confirm has nothing to add: no preset, or no program.
    QString whyNothingToAdd(int actionType) const;

    DeviceModel* m_model;
    ONVIF_DEVICE_EX* m_device;
    Ui::AddEventAction* ui;
    EVENT_ACTION m_rule = {};
    DeviceJobRunner* m_presetJobs = nullptr;     // the chosen camera's preset read
    // What became of the chosen camera's presets, for Confirm to say when there is none.
    enum class PresetRead { NoCamera, NoPtz, Reading, Failed, Read };
    PresetRead m_presetRead = PresetRead::NoCamera;
    QString m_presetError;
};
