#pragma once
// The records a layout of the video wall travels in. The order of the zones is the tile order:
// zone i is shown by tile i of the grid. They sit with the settings store, which saves them, so
// the registry needs nothing from the live view.
#include <QList>
#include <QMetaType>
#include <QString>

struct LayoutZone
{
    LayoutZone() = default;
    LayoutZone(int left, int right, int top, int bottom);

    // Cells the zone spans; bounds are inclusive, so a one-cell zone has left == right.
    int cellCount() const;

    int left = 0;       // first cell column, 0-based
    int right = 0;      // last cell column, inclusive
    int top = 0;        // first cell row, 0-based
    int bottom = 0;     // last cell row, inclusive
    QString url;        // stream played in the zone; empty: none
    QString acct;
    QString pass;
    QString ip;         // device address as the device tree shows it
    int port = 0;
};

struct VideoLayout
{
    int rows = 0;
    int cols = 0;
    QList<LayoutZone> zones;
};

Q_DECLARE_METATYPE(LayoutZone)
Q_DECLARE_METATYPE(VideoLayout)
