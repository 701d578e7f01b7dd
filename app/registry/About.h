#pragma once
// The About box: product name, version and the online help address as a link the system's
// browser opens.
#include "DialogTitleBar.h"

namespace Ui {
class About;
}

#define APP_PRODUCT_TITLE "Marlune Client \u2013 Video Management Software"
#define APP_VERSION "V13.0.0"
#define APP_HOMEPAGE_URL "https://help.marlune.example/client/"

class About : public DialogTitleBar
{
    Q_OBJECT

public:
    About(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~About() override;

private:
    Ui::About* ui;
};
