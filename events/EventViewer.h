#pragma once
// The notifications kept for one device, newest on top. While open it follows the main
// window's batches and rebuilds itself for those of its own device.
#include <QString>

#include "DialogTitleBar.h"

namespace Ui {
class EventViewer;
}

struct ONVIF_DEVICE_EX;
struct ONVIF_NotificationMessage;

#define EVENT_VIEWER_COLUMNS 6
#define EVENT_VIEWER_OPERATION_WIDTH 120
#define EVENT_VIEWER_SOURCE_WIDTH 200
#define EVENT_VIEWER_KEY_WIDTH 180
#define EVENT_VIEWER_DATA_WIDTH 220

class EventViewer : public DialogTitleBar
{
    Q_OBJECT

public:
    // device stays the caller's and must outlive the dialog.
    EventViewer(ONVIF_DEVICE_EX* device, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~EventViewer() override;

    // "%Y-%m-%d %H:%M:%S" of t (s since 1970) in this computer's local time; empty when the
    // time cannot be converted.
    static QString localTimeText(int64_t t);

public slots:
    void slotRefresh();
    void slotEventNotifyEx(ONVIF_DEVICE_EX* p_dev, int notify_nums);

private:
    void initDialog();
    void fillRow(int row, const ONVIF_NotificationMessage* msg);

    Ui::EventViewer* ui = nullptr;
    ONVIF_DEVICE_EX* m_device = nullptr;
};
