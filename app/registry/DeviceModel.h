#pragma once
// The item model of the device list: one top-level row per registry record. Every value is
// read from the record on each call (the icon is cached in the record), so the view always
// shows the record's current state.
#include <QAbstractItemModel>
#include <QList>
#include <QStringList>
#include <QVariant>

struct ONVIF_DEVICE_EX;

#define DEVICE_MODEL_COLUMNS 11
#define DEVICE_COL_CARD 0
#define DEVICE_COL_IP 1
#define DEVICE_COL_PORT 2
#define DEVICE_COL_TYPE 3
#define DEVICE_COL_HOST 4
#define DEVICE_COL_RTSP 5
#define DEVICE_COL_USER 6
#define DEVICE_COL_PASS 7
#define DEVICE_COL_FLAG 8
#define DEVICE_COL_STATE 9
#define DEVICE_COL_AUTH 10
#define DEVICE_ICON_W 72
#define DEVICE_ICON_H 48
#define DEVICE_CARD_W 300
#define DEVICE_CARD_H 66
#define DEVICE_ICON_RESOURCE ":/res/Resources/camera.png"

class TreeItem
{
public:
    TreeItem(ONVIF_DEVICE_EX* record, TreeItem* parent);
    ~TreeItem();

    TreeItem* child(int row) const;
    int childCount() const;
    int columnCount() const;
    TreeItem* parentItem() const;
    int row() const;
    // The raw value of a column; the password column is never handed out (see data()).
    QVariant data(int column) const;
    bool setData(int column, const QVariant& value);
    bool insertChild(int row, ONVIF_DEVICE_EX* record);
    bool removeChildren(int position, int count);
    bool insertColumns(int position, int columns);
    bool removeColumns(int position, int columns);
    ONVIF_DEVICE_EX* record() const { return m_record; }

private:
    QList<TreeItem*> m_children;
    TreeItem* m_parent;
    ONVIF_DEVICE_EX* m_record;
};

class DeviceModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    explicit DeviceModel(QObject* parent = nullptr);
    ~DeviceModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                       int role = Qt::EditRole) override;
    bool insertRows(int position, int rows, const QModelIndex& parent = QModelIndex()) override;
    bool insertColumns(int position, int columns, const QModelIndex& parent = QModelIndex()) override;
    bool removeRows(int position, int rows, const QModelIndex& parent = QModelIndex()) override;
    bool removeColumns(int position, int columns, const QModelIndex& parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    bool insertDevice(int position, ONVIF_DEVICE_EX* record, const QModelIndex& parent = QModelIndex());
    ONVIF_DEVICE_EX* getDevice(const QModelIndex& index) const;

    // Texts shared with the tree's tests and the main window.
    static QString cardText(const ONVIF_DEVICE_EX* rec);
    static QString stateText(const ONVIF_DEVICE_EX* rec);
    // Every text the state column can show, for its width.
    static QStringList stateTexts();

private:
    TreeItem* itemFor(const QModelIndex& index) const;
    static QImage deviceIcon(ONVIF_DEVICE_EX* rec);

    TreeItem* rootItem;
};
