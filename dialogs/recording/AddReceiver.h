#pragma once
// One receiver's configuration: the stream address it pulls from, its connection mode and the
// stream type and transport of its stream set-up. Makes no call itself: the receiver manager
// reads the configuration after an accepted exec(). A mode the device reported that is none
// of the three (read as "Unknown") stays selected, so a Modify keeps it.
#include "DialogTitleBar.h"
#include "RecorderCalls.h"

namespace Ui {
class AddReceiver;
}

class AddReceiver : public DialogTitleBar
{
    Q_OBJECT

public:
    // receiver null: create mode.
    explicit AddReceiver(const RecorderCalls::Receiver* receiver, QWidget* parent = nullptr,
                         Qt::WindowFlags flags = Qt::WindowFlags());
    ~AddReceiver() override;

    // The configuration as confirmed; its MediaUri holds at most 255 bytes of UTF-8.
    const RecorderCalls::Receiver& receiver() const { return m_receiver; }

public slots:
    void slotConfirm();

private:
    void initDialog(const RecorderCalls::Receiver* receiver);

    Ui::AddReceiver* ui = nullptr;
    RecorderCalls::Receiver m_receiver;
};
