/*
 * Fills the generated form with the product title, version and help link, and closes the box on
 * OK.
 */
#include "About.h"
#include "PlainText.h"
#include "ui_About.h"

About::About(QWidget* parent, Qt::WindowFlags flags) : DialogTitleBar(parent, flags), ui(new Ui::About)
{
    ui->setupUi(this);
    appSetPlainText(ui->labVersion,
                    QString("%1 %2").arg(QString::fromUtf8(APP_PRODUCT_TITLE), QStringLiteral(APP_VERSION)));

    static const char kLink[] =
        "<html><head/><body><p><a href=\"%1\"><span style=\" text-decoration: underline; "
        "color:#aa55ff;\">%2</span></a></p></body></html>";
    const QString url = QStringLiteral(APP_HOMEPAGE_URL);
    // The two-argument arg fills both places in one pass, so a percent sequence inside the address
    // is not taken for a placeholder.
    ui->labHomepage->setText(QString::fromLatin1(kLink).arg(url, url.toHtmlEscaped()));

    connect(ui->btnOK, &QPushButton::clicked, this, &About::close);
}

About::~About()
{
    delete ui;
}
