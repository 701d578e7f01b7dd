/*
 * Shows the event-action slots of a device as table rows and turns the rows back into slots on
 * Confirm. The table is the working copy: adding and removing change rows only, and the device
 * keeps its old rules until slotConfirm. Event and action numbers travel in Qt::UserRole behind
 * their shown names, and hidden columns carry the rest. addRow and slotConfirm therefore mirror
 * each other, and a field added to one has to be handled in the other.
 */
#include "EventActionSetting.h"
#include "ui_EventActionSetting.h"

#include <string.h>

#include <QHeaderView>
#include <QTableWidgetItem>

#include "AddEventAction.h"
#include "AppUtils.h"
#include "DeviceModel.h"
#include "DeviceUtils.h"
#include "FieldText.h"

// Upper limit for the host text in the title, applied even if the device's field is longer.
#define EVENT_ACTION_HOST_MAX 128

EventActionSetting::EventActionSetting(DeviceModel* model, ONVIF_DEVICE_EX* device, QWidget* parent,
                                       Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_model(model), m_device(device), ui(new Ui::EventActionSetting)
{
    ui->setupUi(this);
    initDialog();
    connect(ui->btnCancel, &QPushButton::clicked, this, &QWidget::close);
    connect(ui->btnConfirm, &QPushButton::clicked, this, &EventActionSetting::slotConfirm);
    connect(ui->btnAdd, &QPushButton::clicked, this, &EventActionSetting::slotAdd);
    connect(ui->btnRemove, &QPushButton::clicked, this, &EventActionSetting::slotRemove);
}

EventActionSetting::~EventActionSetting()
{
    delete ui;
}

void EventActionSetting::initDialog()
{
    QString host;
    if (m_device)
        host = fieldText(m_device->probe.xaddr.host, qMin(sizeof(m_device->probe.xaddr.host), (size_t)EVENT_ACTION_HOST_MAX));
    setWindowTitle(tr("Event action setting") + QStringLiteral(" - %1").arg(host));

    QTableWidget* t = ui->tableActions;
    t->setColumnCount(EVENT_ACTION_COLUMNS);
    t->setHorizontalHeaderLabels({tr("Event type"), tr("Action"), tr("Device"), tr("Data"), tr("Key"), tr("Port")});
    t->setColumnWidth(EVENT_ACTION_COL_EVENT, 120);
    t->setColumnWidth(EVENT_ACTION_COL_ACTION, 180);
    t->setColumnWidth(EVENT_ACTION_COL_DEVICE, 120);
    t->setColumnWidth(EVENT_ACTION_COL_DATA, 100);
    // Hidden but still needed: slotConfirm reads the rule's data and port back from these two
    // columns.
    t->setColumnHidden(EVENT_ACTION_COL_KEY, true);
    t->setColumnHidden(EVENT_ACTION_COL_PORT, true);
    t->horizontalHeader()->setStretchLastSection(true);

    if (m_device) {
        // Every used slot, also past a free one: what is stored is shown.
        for (int i = 0; i < DEVICE_EVENT_ACTIONS; i++)
            if (m_device->eventActions[i].used)
                addRow(m_device->eventActions[i]);
    }
    // addRow updates the button too, but with no device or no used slot it never ran.
    updateAddButton();
}

void EventActionSetting::addRow(const EVENT_ACTION& rule)
{
    QTableWidget* t = ui->tableActions;
    const int row = t->rowCount();
    t->insertRow(row);
    QTableWidgetItem* item = new QTableWidgetItem(getEventTypeNames(rule.eventType));
    // The number is kept beside the text, so Confirm never has to translate a displayed name back.
    item->setData(Qt::UserRole, rule.eventType);
    t->setItem(row, EVENT_ACTION_COL_EVENT, item);
    item = new QTableWidgetItem(getActionTypeNames(rule.actionType));
    item->setData(Qt::UserRole, rule.actionType);
    t->setItem(row, EVENT_ACTION_COL_ACTION, item);
    t->setItem(row, EVENT_ACTION_COL_DEVICE, new QTableWidgetItem(fieldText(rule.device)));
    item = new QTableWidgetItem(fieldText(rule.name));
    if (rule.disabled) {
        // A rule that came with an imported list and was not confirmed: it runs only once the
        // operator ticks it here and confirms.
        item->setCheckState(Qt::Unchecked);
        item->setToolTip(tr("Not run until ticked and confirmed"));
    }
    t->setItem(row, EVENT_ACTION_COL_DATA, item);
    t->setItem(row, EVENT_ACTION_COL_KEY, new QTableWidgetItem(fieldText(rule.data)));
    t->setItem(row, EVENT_ACTION_COL_PORT, new QTableWidgetItem(QStringLiteral("%1").arg(rule.port)));
    updateAddButton();
}

// Called after every change of the row count. The tool tip explains a disabled button and is
// emptied again once there is room.
void EventActionSetting::updateAddButton()
{
    const bool room = ui->tableActions->rowCount() < DEVICE_EVENT_ACTIONS;
    ui->btnAdd->setEnabled(room);
    ui->btnAdd->setToolTip(room ? QString() : tr("A device holds at most %1 event actions.").arg(DEVICE_EVENT_ACTIONS));
}

void EventActionSetting::slotRemove()
{
    const int row = ui->tableActions->currentRow();
    // The current row is -1 when nothing is selected.
    if (row < 0)
        return;
    // Later rows move up, so the table has no gap when Confirm numbers the slots.
    ui->tableActions->removeRow(row);
    updateAddButton();
}

void EventActionSetting::slotAdd()
{
    // Confirm writes one slot per row; an eleventh rule would have nowhere to go.
    if (ui->tableActions->rowCount() >= DEVICE_EVENT_ACTIONS)
        return;
    // The dialog runs modally and its rule is copied into a row before it goes out of scope.
    AddEventAction dlg(m_model, m_device, this, Qt::WindowCloseButtonHint);
    if (dlg.exec() == QDialog::Accepted)
        addRow(dlg.rule());
}

// Builds the complete slot array aside and then copies it over the device's. Without a device it
// does nothing and the dialog stays open.
void EventActionSetting::slotConfirm()
{
    if (!m_device)
        return;
    QTableWidget* t = ui->tableActions;
    EVENT_ACTION rules[DEVICE_EVENT_ACTIONS];
    // Slots beyond the last row stay zero and so unused. Three rows fill slots 0 to 2 and clear
    // whatever the device held after them.
    memset(rules, 0, sizeof(rules));
    const int rows = qMin(t->rowCount(), DEVICE_EVENT_ACTIONS);
    auto text = [t](int row, int col) {
        QTableWidgetItem* item = t->item(row, col);
        return item ? item->text() : QString();
    };
    // Row r becomes slot r, which leaves no free slot between rules. eventActionsProcess depends
    // on that, as it stops at the first unused slot.
    for (int r = 0; r < rows; r++) {
        EVENT_ACTION& a = rules[r];
        a.used = 1;
        QTableWidgetItem* ev = t->item(r, EVENT_ACTION_COL_EVENT);
        QTableWidgetItem* act = t->item(r, EVENT_ACTION_COL_ACTION);
        a.eventType = ev ? ev->data(Qt::UserRole).toInt() : 0;
        a.actionType = act ? act->data(Qt::UserRole).toInt() : 0;
        setFieldText(a.device, text(r, EVENT_ACTION_COL_DEVICE));
        // The column names differ from the fields: the Data column holds the rule's name, and the
        // hidden Key column holds its data.
        setFieldText(a.name, text(r, EVENT_ACTION_COL_DATA));
        setFieldText(a.data, text(r, EVENT_ACTION_COL_KEY));
        bool ok = false;
        const int port = text(r, EVENT_ACTION_COL_PORT).toInt(&ok, 10);
        // Text that is not a whole number gives port 0.
        a.port = ok ? port : 0;
        QTableWidgetItem* data = t->item(r, EVENT_ACTION_COL_DATA);
        // Only a held-back rule carries a check box; it runs once ticked.
        a.disabled = data && data->data(Qt::CheckStateRole).isValid() && data->checkState() != Qt::Checked ? 1 : 0;
    }
    // All ten at once: a rule never reads half of an old and half of a new rule list.
    memcpy(m_device->eventActions, rules, sizeof(rules));
    accept();
}
