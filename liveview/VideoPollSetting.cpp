/*
 * Fills a dialog from a copy of the poll values and, on confirm, reads the widgets back into that
 * copy, stores the three values and accepts. After a cancel config() still holds what the caller
 * passed in.
 */
#include "VideoPollSetting.h"
#include "ui_VideoPollSetting.h"

#include "SettingsStore.h"

VideoPollSetting::VideoPollSetting(const VideoPollConfig& config, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_config(config), ui(new Ui::VideoPollSetting)
{
    ui->setupUi(this);
    static const int kWindows[] = {1, 4, 6, 8, 9, 16};
    for (int n : kWindows)
        ui->cmbPollWindows->addItem(QString::number(n), n);
    // Counts the list does not offer (25, 32, ...) show as 8.
    int index = ui->cmbPollWindows->findData(m_config.numOfPollWindows);
    if (index < 0)
        index = ui->cmbPollWindows->findData(8);
    ui->cmbPollWindows->setCurrentIndex(index);
    // The range goes in before the value, because a spin box clamps a value to the range in force
    // at that moment.
    ui->spinPollInterval->setRange(POLL_INTERVAL_MIN_S, POLL_INTERVAL_MAX_S);
    ui->spinPollInterval->setValue(m_config.pollInterval);
    ui->chkAutoStartPolling->setChecked(m_config.autoStartPoll != 0);

    connect(ui->btnCancel, &QPushButton::clicked, this, &VideoPollSetting::close);
    connect(ui->btnConfirm, &QPushButton::clicked, this, &VideoPollSetting::slotConfirm);
}

VideoPollSetting::~VideoPollSetting()
{
    delete ui;
}

void VideoPollSetting::slotConfirm()
{
    m_config.autoStartPoll = ui->chkAutoStartPolling->isChecked() ? 1 : 0;
    // Taken from the item's data: a count of 25, shown as 8, is stored as 8.
    m_config.numOfPollWindows = ui->cmbPollWindows->currentData().toInt();
    m_config.pollInterval = ui->spinPollInterval->value();
    setPollInterval(m_config.pollInterval);
    setNumOfPollWindows(m_config.numOfPollWindows);
    setAutoStartPoll(m_config.autoStartPoll);
    accept();
}
