#pragma once
// The application object and a settings store of the test's own for the tile and grid tests.
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>

#include "../app/app_instance.h"
#include "fake_player.h"

// Every test gets a fresh fake-player log and an empty settings store.
class LiveviewFixture
{
public:
    LiveviewFixture()
    {
        testApplication();
        QCoreApplication::setOrganizationName("Marlune");
        QCoreApplication::setApplicationName("DOZ");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_tmp.path() + "/config");
        m_previous = videoPlayerFactory();
        FakePlayer::install(&players);
    }
    // Whatever factory the process had (the RTSP player's) comes back.
    ~LiveviewFixture() { setVideoPlayerFactory(m_previous); }

    FakePlayer::Log players;

private:
    QTemporaryDir m_tmp;
    VideoPlayerFactory m_previous;
};

// Under Xvfb the picture is drawn natively, which a widget's own grab does not see: the screen
// it is on, panels over it included. Offscreen, the widget's own picture.
inline QImage screenOf(QWidget* w)
{
    QCoreApplication::processEvents();
    if (QGuiApplication::platformName() == "xcb")
        return QGuiApplication::primaryScreen()->grabWindow(0).copy(
            QRect(w->mapToGlobal(QPoint(0, 0)), w->size())).toImage();
    return w->grab().toImage();
}

// Delivers the queued state codes.
inline void deliverQueued()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}
