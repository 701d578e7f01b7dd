#pragma once
// The device list of the main window. A left drag from a device row carries the device's
// stream and login to a tile or a zone (DeviceDragText).
#include <QModelIndex>
#include <QPoint>
#include <QString>
#include <QTreeView>

#include "DeviceDragText.h"

struct ONVIF_DEVICE_EX;
class QMimeData;

class DeviceTree : public QTreeView
{
    Q_OBJECT
public:
    explicit DeviceTree(QWidget* parent = nullptr);
    ~DeviceTree() override;

    // Binds the P2P stream of dev to a free tile (or the grid's first).
    void startP2PPlay(ONVIF_DEVICE_EX* dev);

    // The values taken at the last press on a device row.
    DeviceDragFields pressedFields() const;
    QModelIndex pressedIndex() const { return m_pressedIndex; }
    QPoint dragStartPosition() const { return m_dragStartPosition; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    // Runs the drag until it ends; takes ownership of mime.
    virtual void startDeviceDrag(QMimeData* mime);

private:
    QPoint m_dragStartPosition;
    QString m_url;
    QString m_acct;
    QString m_pass;
    QString m_ip;
    int m_port = 0;
    QModelIndex m_pressedIndex;
};
