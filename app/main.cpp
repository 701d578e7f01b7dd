#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Marlune");
    QApplication::setApplicationName("DOZ");
    QApplication::setApplicationDisplayName("Marlune Client");

    QMainWindow window;
    window.setWindowTitle(QString("%1 %2").arg(QString::fromUtf8("Marlune Client \u2013 Video Management Software"), "V13.0.0"));
    window.showMaximized();
    return app.exec();
}
