/*
 * Lets the operator pick a grid size and edit zones on it, and hands both out as one VideoLayout.
 * A change in either combo box passes rows and columns together to the zone widget. getLayout()
 * reads the combo boxes and the zone widget directly, so there is no separate copy to keep in
 * step.
 */
#include "CustomLayoutWidget.h"
#include "ui_CustomLayoutWidget.h"

#include "ZoneConfig.h"

CustomLayoutWidget::CustomLayoutWidget(QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), ui(new Ui::CustomLayoutWidget)
{
    ui->setupUi(this);
    // Item n sits at index n - 1 and carries n as its data, which is why a default of 9 rows is
    // selected as index 8.
    for (int n = 1; n <= ZONE_GRID_MAX; n++) {
        ui->cmbGridRows->addItem(QString::number(n), n);
        ui->cmbGridCols->addItem(QString::number(n), n);
    }
    // Set before the connections: the editor starts at the same 9 x 16 by itself.
    ui->cmbGridRows->setCurrentIndex(ZONE_DEFAULT_ROWS - 1);
    ui->cmbGridCols->setCurrentIndex(ZONE_DEFAULT_COLS - 1);

    connect(ui->btnCancel, &QPushButton::clicked, this, &CustomLayoutWidget::close);
    connect(ui->btnConfirm, &QPushButton::clicked, this, &CustomLayoutWidget::slotConfirm);
    connect(ui->cmbGridRows, &QComboBox::currentIndexChanged, this, &CustomLayoutWidget::slotGridRowsChanged);
    connect(ui->cmbGridCols, &QComboBox::currentIndexChanged, this, &CustomLayoutWidget::slotGridColsChanged);
}

CustomLayoutWidget::~CustomLayoutWidget()
{
    delete ui;
}

VideoLayout CustomLayoutWidget::getLayout() const
{
    VideoLayout layout;
    layout.rows = ui->cmbGridRows->currentData().toInt();
    layout.cols = ui->cmbGridCols->currentData().toInt();
    layout.zones = ui->zoneWidget->zones();
    return layout;
}

void CustomLayoutWidget::slotConfirm()
{
    accept();
}

void CustomLayoutWidget::slotGridRowsChanged(int index)
{
    ui->zoneWidget->setGrid(ui->cmbGridRows->itemData(index).toInt(), ui->cmbGridCols->currentData().toInt());
}

void CustomLayoutWidget::slotGridColsChanged(int index)
{
    ui->zoneWidget->setGrid(ui->cmbGridRows->currentData().toInt(), ui->cmbGridCols->itemData(index).toInt());
}
