#pragma once
// What the dialog tests share: a child widget by object name, one element of a request body,
// a screenshot of a window, and a device record on the canned device.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QDir>
#include <QWidget>

#include "../app/app_instance.h"
#include "../onvif/canned_fixture.h"
#include "DeviceData.h"
#include "onvif_api.h"

template <typename T> T* child(QWidget* dlg, const char* name)
{
    T* w = dlg->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// The element elem of a request body, "(no elem)" when absent. With attrs its start tag may
// carry attributes ("<elem" is enough to find it).
inline std::string part(const std::string& doc, const std::string& elem, bool attrs = false)
{
    const size_t a = doc.find("<" + elem + (attrs ? "" : ">"));
    const size_t b = doc.find("</" + elem + ">");
    if (a == std::string::npos || b == std::string::npos)
        return "(no " + elem + ")";
    return doc.substr(a, b + elem.size() + 3 - a);
}

// The window as it shows, into screenshots/<name>.png under the working folder.
inline void shoot(QWidget* w, const char* name)
{
    w->resize(w->sizeHint().expandedTo(w->size()));
    QDir().mkpath(QStringLiteral("screenshots"));
    w->grab().save(QStringLiteral("screenshots/%1.png").arg(QLatin1String(name)));
}

// A device record on the canned device, online, as the dialogs get it from the registry.
class CannedDialogTest : public CannedDeviceTest
{
protected:
    void SetUp() override
    {
        testApplication();
        CannedDeviceTest::SetUp();
        rec.reset(new ONVIF_DEVICE_EX());
        onvif_SetDevAddr(rec.get(), "127.0.0.1", cam.port(), 0);
        onvif_SetAuthInfo(rec.get(), "admin", "secret");
        onvif_SetTimeout(rec.get(), 3000);
        rec->online.store(1);
    }

    std::unique_ptr<ONVIF_DEVICE_EX> rec;
};
