#pragma once
// The media profiles of a device's Media2 service, on the form of ChannelManager: a
// profile's configurations are named by type and changed with one request per direction.
#include <QByteArray>
#include <QString>

#include "ChannelManager.h"
#include "DialogTitleBar.h"

namespace Ui {
class ChannelManager;
}

class QCheckBox;
class QComboBox;
struct ONVIF_DEVICE_EX;

class ChannelManager2 : public DialogTitleBar
{
    Q_OBJECT

public:
    ChannelManager2(ONVIF_DEVICE_EX* device, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~ChannelManager2() override;

    // 1 once a profile was created, deleted or changed; the launcher then re-reads profiles.
    int m_changed = 0;

public slots:
    void slotCreate();
    void slotDelete();
    void slotEdit();
    void slotCreateApply();
    void slotCreateCancel();
    void slotEditApply();
    void slotEditCancel();

private:
    void initDialog();
    void initConnections();
    void loadProfiles();
    void loadSourceConfigurations();
    void loadEditPage(const QByteArray& token);
    QCheckBox* rowCheck(int kind) const;
    QComboBox* rowCombo(int kind) const;
    void failed(const QString& title, const QString& what);

    Ui::ChannelManager* ui = nullptr;
    QByteArray m_editToken;
    ONVIF_DEVICE_EX* m_device = nullptr;
    ChannelRowState m_loaded[CHANNEL_KINDS];
};
