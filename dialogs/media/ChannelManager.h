#pragma once
// A device's media profiles (Media service): the tree of what each holds, creating a profile
// from a video and an audio source configuration, changing which encoder, analytics, PTZ and
// metadata configurations it holds, and deleting it.
#include <QByteArray>
#include <QCheckBox>
#include <QComboBox>
#include <QString>
#include <QVector>

#include <string.h>

#include "DialogTitleBar.h"

namespace Ui {
class ChannelManager;
}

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

// Row helpers both profile dialogs use.
namespace ChannelRows {

// The token under a combo's current item, as UTF-8; empty for an empty combo.
QByteArray currentToken(const QComboBox* combo);
void addItem(QComboBox* combo, const char* name, size_t nameSize, const char* token, size_t tokenSize);

// Fills a combo from a configuration list (Name shown, token under Qt::UserRole); the item of
// the held token becomes current and checks the box. held is null when the profile has none.
template <typename T>
void fillConfigs(QComboBox* combo, QCheckBox* check, const T* list, const char* held);

} // namespace ChannelRows

// The profile dialog both services share, on one form: the tree, the create page and the
// edit page with one row per kind. A subclass names the service's calls and calls start()
// from its constructor.
class ChannelManagerBase : public DialogTitleBar
{
    Q_OBJECT

public:
    ~ChannelManagerBase() override;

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

protected:
    // A row of the edit page that differs from what was loaded.
    struct RowChange
    {
        int kind;               // ChannelKind
        bool add;               // checked now: add token; else remove the kind
        QByteArray token;
    };

    ChannelManagerBase(ONVIF_DEVICE_EX* device, const char* labelContext, QWidget* parent, Qt::WindowFlags flags);
    void start();

    // Fills the tree; leaves it as it was when the call fails.
    virtual void loadProfiles() = 0;
    virtual void loadSourceConfigurations() = 0;
    // Fills the rows of profile token; false when the profile could not be read. read[k] is
    // set for each kind whose list was read.
    virtual bool loadEditRows(const QByteArray& token, bool read[CHANNEL_KINDS]) = 0;
    // Creates a profile from the create page; false (and its box shown) when it failed.
    virtual bool createProfile() = 0;
    virtual int deleteProfile(const QByteArray& token) = 0;
    // The text of a refused delete, "%1" the device's reason.
    virtual QString deleteFailedText() const = 0;
    // Sends the changes to the edited profile; true when any was taken.
    virtual bool sendEdits(const QVector<RowChange>& changes) = 0;

    QCheckBox* rowCheck(int kind) const;
    QComboBox* rowCombo(int kind) const;
    void failed(const QString& title, const QString& what);

    Ui::ChannelManager* ui = nullptr;
    QByteArray m_editToken;
    ONVIF_DEVICE_EX* m_device = nullptr;
    const char* m_labelContext;

private:
    void loadEditPage(const QByteArray& token);

    ChannelRowState m_loaded[CHANNEL_KINDS];
};

class ChannelManager : public ChannelManagerBase
{
    Q_OBJECT

public:
    ChannelManager(ONVIF_DEVICE_EX* device, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

protected:
    void loadProfiles() override;
    void loadSourceConfigurations() override;
    bool loadEditRows(const QByteArray& token, bool read[CHANNEL_KINDS]) override;
    bool createProfile() override;
    int deleteProfile(const QByteArray& token) override;
    QString deleteFailedText() const override;
    bool sendEdits(const QVector<RowChange>& changes) override;
};

template <typename T>
void ChannelRows::fillConfigs(QComboBox* combo, QCheckBox* check, const T* list, const char* held)
{
    for (const T* c = list; c; c = c->next) {
        addItem(combo, c->Name, sizeof(c->Name), c->token, sizeof(c->token));
        if (held && strncmp(held, c->token, sizeof(c->token)) == 0) {
            check->setChecked(true);
            combo->setCurrentIndex(combo->count() - 1);
        }
    }
}
