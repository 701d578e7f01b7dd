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

#include <memory>

#include "DialogTitleBar.h"
#include "ProfileConfigTree.h"

namespace Ui {
class ChannelManager;
}

class DeviceJobRunner;
class QTreeWidget;
struct ONVIF_DEVICE;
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

// A configuration as a combo shows it: its Name and its token.
struct ChannelItem
{
    QString name;
    QString token;
};

// What an edit page's reads brought back for one kind: copies, no device lists.
struct ChannelRowRead
{
    bool read = false;          // its list was read
    QVector<ChannelItem> items;
    QString held;               // the profile's configuration of the kind; empty for none
};

// The rows of the edit page as read on a worker.
struct ChannelEditRead
{
    bool ok = false;            // the profile was read
    QString why;                // the device's reason when it was not
    ChannelRowRead rows[CHANNEL_KINDS];
};

// A profile's list as read on a worker, put into the tree on the GUI thread.
class ChannelProfilesRead
{
public:
    virtual ~ChannelProfilesRead() = default;
    virtual void addTo(QTreeWidget* tree, const ProfileTree::Context& c) const = 0;
};

// A request refused on the way, said in a box once the job is back.
struct ChannelFailure
{
    const char* title;          // untranslated, in the dialog's context
    const char* text;           // with %1 for the reason
    QString why;
};

// A row of the edit page that differs from what was loaded.
struct ChannelRowChange
{
    int kind;                   // ChannelKind
    bool add;                   // checked now: add token; else remove the kind
    QByteArray token;
};

// What the create page asks for.
struct ChannelCreate
{
    QString name;
    QByteArray videoSource;     // empty: none added
    QByteArray audioSource;
};

// One service's calls; each runs on a device job's worker with the job's copy of the device
// and only what it is given.
struct ChannelOps
{
    // null when the list could not be read; why then holds the reason.
    std::shared_ptr<ChannelProfilesRead> (*readProfiles)(ONVIF_DEVICE* dev, QString* why);
    void (*readSources)(ONVIF_DEVICE* dev, QVector<ChannelItem>* video, QVector<ChannelItem>* audio);
    void (*readEditRows)(ONVIF_DEVICE* dev, const QByteArray& token, ChannelEditRead* out);
    // false when the profile was not created; failures get every refused step.
    bool (*create)(ONVIF_DEVICE* dev, const ChannelCreate& ask, QVector<ChannelFailure>* failures);
    int (*remove)(ONVIF_DEVICE* dev, const QByteArray& token);
    // true when any change was taken.
    bool (*sendEdits)(ONVIF_DEVICE* dev, const QByteArray& token, const QVector<ChannelRowChange>& changes,
                      QVector<ChannelFailure>* failures);
    const char* deleteFailedText;
};

// Row helpers both profile dialogs use.
namespace ChannelRows {

// The token under a combo's current item, as UTF-8; empty for an empty combo.
QByteArray currentToken(const QComboBox* combo);
void addItem(QComboBox* combo, const ChannelItem& item);
ChannelItem item(const char* name, size_t nameSize, const char* token, size_t tokenSize);

// A configuration list (Name shown, token carried) and the token the profile holds, for a row.
template <typename T>
void collect(ChannelRowRead* row, const T* list, const char* held, size_t heldSize);

} // namespace ChannelRows

// The profile dialog both services share, on one form: the tree, the create page and the
// edit page with one row per kind. Every request is a device job: the form shows it is busy
// meanwhile and can be closed at once. A subclass names the service's calls.
class ChannelManagerBase : public DialogTitleBar
{
    Q_OBJECT

public:
    ~ChannelManagerBase() override;

    // 1 once a profile was created, deleted or changed; the launcher then re-reads profiles.
    int m_changed = 0;

    // A request is out to the device.
    bool isBusy() const;

public slots:
    void slotCreate();
    void slotDelete();
    void slotEdit();
    void slotCreateApply();
    void slotCreateCancel();
    void slotEditApply();
    void slotEditCancel();

protected:
    ChannelManagerBase(ONVIF_DEVICE_EX* device, const char* labelContext, const ChannelOps* ops, QWidget* parent,
                       Qt::WindowFlags flags);

private:
    QCheckBox* rowCheck(int kind) const;
    QComboBox* rowCombo(int kind) const;
    // Boxes for the refused steps of a job, in the order they were sent.
    void showFailures(const QVector<ChannelFailure>& failures);
    QString text(const char* source) const;
    // Puts a read list into the tree; a failed read keeps the tree and says why.
    void showProfiles(const std::shared_ptr<ChannelProfilesRead>& read, const QString& why);
    void showEditRows(const ChannelEditRead& read);

    Ui::ChannelManager* ui = nullptr;
    ONVIF_DEVICE_EX* m_device = nullptr;
    const char* m_labelContext;
    const ChannelOps* m_ops;
    DeviceJobRunner* m_jobs = nullptr;
    QByteArray m_editToken;
    ChannelRowState m_loaded[CHANNEL_KINDS];
    bool m_profilesRead = false;
};

class ChannelManager : public ChannelManagerBase
{
    Q_OBJECT

public:
    ChannelManager(ONVIF_DEVICE_EX* device, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
};

template <typename T>
void ChannelRows::collect(ChannelRowRead* row, const T* list, const char* held, size_t heldSize)
{
    row->read = true;
    if (held)
        row->held = QString::fromUtf8(held, (int)strnlen(held, heldSize));
    for (const T* c = list; c; c = c->next)
        row->items.append(item(c->Name, sizeof(c->Name), c->token, sizeof(c->token)));
}
