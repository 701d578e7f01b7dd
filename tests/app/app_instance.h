#pragma once
// The one QApplication of the test_app process, made by whichever test needs it first.
#include <QApplication>
#include <QCoreApplication>

inline QApplication* testApplication()
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return app;
    static int argc = 1;
    static char name[] = "test_app";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
}
