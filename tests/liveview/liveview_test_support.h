#pragma once
// The application object and a settings store of the test's own for the tile and grid tests.
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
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

// The pointer rests on the tile, as an operator's does while the panel is up: the tile takes
// its panel away on its next check when the pointer is elsewhere, and where a test finds the
// pointer is chance (Xvfb starts it mid-screen, new windows open in the corner).
inline void pointerOnto(QWidget* tile)
{
    QCursor::setPos(tile->mapToGlobal(tile->rect().center()));
}

// The tile hovered as the mouse resting on it hovers it: the pointer on it, then its Enter.
inline void hoverTile(QWidget* tile)
{
    pointerOnto(tile);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(tile, &enter);
}

// Puts the pointer back where the test found it: left over the corner where windows open, it
// would hover what a later test shows there.
class PointerKept
{
public:
    ~PointerKept() { QCursor::setPos(m_at); }

private:
    QPoint m_at = QCursor::pos();
};

// Delivers the queued state codes.
inline void deliverQueued()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}
