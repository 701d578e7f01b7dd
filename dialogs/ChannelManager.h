#pragma once
// A device's media profiles (Media service): the tree of what each holds, creating a profile
// from a video and an audio source configuration, changing which encoder, analytics, PTZ and
// metadata configurations it holds, and deleting it.
#include <QByteArray>
#include <QString>

#include "DialogTitleBar.h"

namespace Ui {
class ChannelManager;
}

class QCheckBox;
class QComboBox;
struct ONVIF_DEVICE_EX;

// The five kinds of the edit page, in the order requests go out.
enum ChannelKind { CHANNEL_VIDEO_ENCODER, CHANNEL_AUDIO_ENCODER, CHANNEL_ANALYTICS, CHANNEL_PTZ, CHANNEL_METADATA,
                   CHANNEL_KINDS };

// What a kind's row showed once the edit page had loaded; a row is sent only when it differs.
struct ChannelRowState
{
    bool usable = false;        // its list was read and the row is enabled
    bool checked = false;
    QString token;              // current item's token ("" when the combo is empty)
};

class ChannelManager : public DialogTitleBar
{
    Q_OBJECT

public:
    ChannelManager(ONVIF_DEVICE_EX* device, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~ChannelManager() override;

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
