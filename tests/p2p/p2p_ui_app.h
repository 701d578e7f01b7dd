#pragma once
// The one QApplication of the process, made by whichever P2P widget or store test needs it first.
#include <QApplication>
#include <QCoreApplication>

inline QApplication* p2pUiApplication()
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return app;
    static int argc = 1;
    static char name[] = "test_p2p";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
}
