/*
 * Shows the notifications kept for one device as a six-column table. The constructor builds the
 * form and hands over to initDialog, which sets up the title and columns and then fills the table
 * through slotRefresh. A later notice goes through slotEventNotifyEx, which passes on those for
 * this viewer's device to the same slotRefresh. The rows are copies made as text, while the
 * messages stay in the device's list, so the table is as current as its last refresh.
 */
#include "EventViewer.h"

#include <string.h>
#include <time.h>

#include <QHeaderView>
#include <QTableWidgetItem>

#include "DeviceData.h"
#include "FieldText.h"
#include "onvif_device.h"
#include "onvif_enum.h"
#include "ui_EventViewer.h"

namespace {

#define EVENT_TIME_TEXT_LEN 32

const Qt::WindowFlags kViewerHints =
    Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint;

QString itemsText(ONVIF_SimpleItem* head)
{
    // The formatter's buffer ends at the last whole "name:value" line that fits.
    const char* text = onvif_format_SimpleItems(head);
    return fieldText(text, ONVIF_SIMPLE_ITEMS_BUF_LEN);
}

} // namespace

EventViewer::EventViewer(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device)
{
    ui = new Ui::EventViewer;
    ui->setupUi(this);
    initDialog();
    connect(ui->btnClose, &QPushButton::clicked, this, &QWidget::close);
}

EventViewer::~EventViewer()
{
    delete ui;
}

// The value is converted with localtime_r into a local struct, so no shared static buffer is
// involved. Both failures below give an empty string, which shows as a blank cell.
QString EventViewer::localTimeText(int64_t t)
{
    const time_t tt = (time_t)t;
    struct tm local;
    // The comparison catches a time_t narrower than 64 bits: with 32 bits, 4294967296 would be cut
    // to 0 and show as a date in 1970.
    if ((int64_t)tt != t || !localtime_r(&tt, &local))
        return QString();
    char buf[EVENT_TIME_TEXT_LEN];
    // A four-digit year makes 19 characters, which fits; strftime returns 0 when the text does not
    // fit.
    const size_t n = strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &local);
    return n ? QString::fromLatin1(buf, (int)n) : QString();
}

void EventViewer::initDialog()
{
    // Qt::Dialog keeps it a window of its own when it has a parent.
    setWindowFlags(Qt::Dialog | kViewerHints);
    const QString host = m_device ? fieldText(m_device->probe.xaddr.host)
                                  : QString();
    setWindowTitle(tr("Event viewer - ") + QStringLiteral("%1").arg(host));

    QTableWidget* table = ui->tableEvent;
    // The count must be set before the labels, because the table ignores labels for columns it
    // does not have.
    table->setColumnCount(EVENT_VIEWER_COLUMNS);
    table->setHorizontalHeaderLabels({tr("Arrival time"), tr("Topic"), tr("Operation"), tr("Source"),
                                      tr("Key"), tr("Data")});
    QHeaderView* header = table->horizontalHeader();
    // This sets the mode of the whole header, so it has to precede the two calls that give columns
    // 0 and 1 their own modes.
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    table->setColumnWidth(2, EVENT_VIEWER_OPERATION_WIDTH);
    table->setColumnWidth(3, EVENT_VIEWER_SOURCE_WIDTH);
    table->setColumnWidth(4, EVENT_VIEWER_KEY_WIDTH);
    table->setColumnWidth(5, EVENT_VIEWER_DATA_WIDTH);
    slotRefresh();
}

// The row must already exist. The table takes ownership of each item set here and deletes it when
// the row goes.
void EventViewer::fillRow(int row, const ONVIF_NotificationMessage* msg)
{
    QTableWidget* table = ui->tableEvent;
    const ONVIF_Message& m = msg->Message;
    table->setItem(row, 0, new QTableWidgetItem(localTimeText(m.UtcTime)));
    table->setItem(row, 1, new QTableWidgetItem(fieldText(msg->Topic)));
    // Out-of-range values, and a message without the attribute, read as the first value.
    table->setItem(row, 2, new QTableWidgetItem(QString::fromUtf8(onvif_PropertyOperationToString(m.PropertyOperation))));
    table->setItem(row, 3, new QTableWidgetItem(itemsText(m.Source.SimpleItem)));
    table->setItem(row, 4, new QTableWidgetItem(itemsText(m.Key.SimpleItem)));
    table->setItem(row, 5, new QTableWidgetItem(itemsText(m.Data.SimpleItem)));
}

void EventViewer::slotRefresh()
{
    QTableWidget* table = ui->tableEvent;
    // Dropping the rows also deletes their items, and without a device the table stays empty.
    table->setRowCount(0);
    if (!m_device)
        return;
    // The kept list runs oldest first; inserting each at the top leaves the newest there.
    for (ONVIF_NotificationMessage* msg = m_device->notify_msgs; msg; msg = msg->next) {
        table->insertRow(0);
        fillRow(0, msg);
    }
}

void EventViewer::slotEventNotifyEx(ONVIF_DEVICE_EX* p_dev, int notify_nums)
{
    // The count is not needed, since the whole list is read again rather than just the new
    // messages.
    Q_UNUSED(notify_nums);
    if (!p_dev || p_dev != m_device)
        return;
    slotRefresh();
}
