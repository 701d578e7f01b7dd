/*
 * Adds no behaviour to VideoWidget beyond a type of its own.
 */
#include "ReplayVideoWidget.h"

ReplayVideoWidget::ReplayVideoWidget(QWidget* parent, Qt::WindowFlags f) : VideoWidget(parent, f)
{
}

ReplayVideoWidget::~ReplayVideoWidget() = default;
