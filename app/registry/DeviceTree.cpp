/*
 * Draws and drives the device list: a delegate sizes the device cards, and the tree handles mouse
 * presses, drags and P2P playback. A press on a device row copies that row's stream, login and
 * address into members, and a later move past the drag distance packs those copies into the drag's
 * data, so the drag does not read the model again. Starting P2P playback is a separate path: it
 * goes from the record's key to a peer, then to a tile, and joins the two.
 */
#include "DeviceTree.h"

#include <string.h>

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyledItemDelegate>

#include "DeviceData.h"
#include "DeviceModel.h"
#include "DeviceUtils.h"
#include "FieldText.h"
#include "P2PRegistryIface.h"
#include "PlainText.h"
#include "sys_log.h"

namespace {

// The card is at least as tall as the model asks, and as tall as its text: a device that also
// says why it cannot be reached or that its event poll fails has four or five lines.
class DeviceCardDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Works out the height the text needs and merges it with the size the model asks for. If the
    // model asks for 300 by 66 and the text needs 90, the card becomes 300 by 90; if the text
    // needs 50, it stays 300 by 66.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt = option;
        // The option is filled by hand with just what the style measures. The base class's own
        // set-up would fetch the decoration from the model.
        opt.text = displayText(index.data(Qt::DisplayRole), opt.locale);
        opt.features |= QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
        // The picture's room only: asking for the picture would build it from a new snapshot
        // before the card is ever painted.
        opt.decorationSize = QSize(DEVICE_ICON_W, DEVICE_ICON_H);
        const QWidget* view = option.widget;
        QStyle* style = view ? view->style() : QApplication::style();
        const QSize text = style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), view);
        const QSize asked = index.data(Qt::SizeHintRole).toSize();
        // A model without a size hint gives an invalid QSize, and then the style's measure is used
        // alone.
        if (!asked.isValid())
            return text;
        return QSize(asked.width(), qMax(asked.height(), text.height()));
    }
};

} // namespace

DeviceTree::DeviceTree(QWidget* parent) : QTreeView(parent)
{
    // The view does not take ownership of a delegate set for a column; the parent passed here is
    // what deletes it with the tree.
    setItemDelegateForColumn(DEVICE_COL_CARD, new DeviceCardDelegate(this));
    // A card's tip holds the host and the notice a device's answers made.
    appPlainItemToolTips(this);
}

DeviceTree::~DeviceTree() = default;

DeviceDragFields DeviceTree::pressedFields() const
{
    DeviceDragFields f;
    f.url = m_url;
    f.acct = m_acct;
    f.pass = m_pass;
    f.ip = m_ip;
    f.port = m_port;
    return f;
}

// Copies the row's values before the base class handles the press, so code that runs from the base
// handler's selection or press signals already sees the new row.
void DeviceTree::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        m_dragStartPosition = pos;

    const QModelIndex index = indexAt(pos);
    // The cast to DeviceModel below relies on this check of the exact class name. A proxy model in
    // between would not match, and its rows would not be taken.
    if (index.isValid() && index.model() &&
        strcmp(index.model()->metaObject()->className(), "DeviceModel") == 0) {
        const QAbstractItemModel* m = index.model();
        const int row = index.row();
        const QModelIndex parent = index.parent();
        m_acct = m->index(row, DEVICE_COL_USER, parent).data(Qt::EditRole).toString();
        m_url = m->index(row, DEVICE_COL_RTSP, parent).data(Qt::EditRole).toString();
        m_ip = m->index(row, DEVICE_COL_IP, parent).data(Qt::DisplayRole).toString();
        m_port = m->index(row, DEVICE_COL_PORT, parent).data(Qt::DisplayRole).toInt();
        // The model does not hand passwords to views; the record has it.
        const ONVIF_DEVICE_EX* rec = static_cast<const DeviceModel*>(m)->getDevice(index);
        m_pass = rec ? fieldText(rec->password) : QString();
        // Column 0 is stored whichever column was hit, so the index stands for the whole row.
        m_pressedIndex = m->index(row, 0, parent);
    }
    QTreeView::mousePressEvent(event);
}

void DeviceTree::mouseMoveEvent(QMouseEvent* event)
{
    // Never passed on: the list has no rubber band or drag selection of its own.
    if (!(event->buttons() & Qt::LeftButton))
        return;
    // The distance is the sum of both axes: with a drag distance of 10, a move of 6 across and 3
    // down makes 9 and does not start a drag yet.
    if ((event->position().toPoint() - m_dragStartPosition).manhattanLength() < QApplication::startDragDistance())
        return;
    if (!m_pressedIndex.isValid())
        return;
    startDeviceDrag(DeviceDragText::toMimeData(pressedFields()));
}

void DeviceTree::startDeviceDrag(QMimeData* mime)
{
    QDrag* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->exec(Qt::MoveAction);
    delete drag;
}

// Every check up to the player comes before anything is attached or played, so a missing key,
// peer, tile or player ends the call with a log line and leaves the tile as it was.
void DeviceTree::startP2PPlay(ONVIF_DEVICE_EX* dev)
{
    if (!dev) {
        log_print_lv(LOG_LV_ERROR, "[P2P-RTSP] startP2PPlay: dev == NULL\n");
        return;
    }
    const QString key = fieldText(dev->probe.EndpointReference);
    if (key.isEmpty()) {
        log_print_lv(LOG_LV_ERROR, "[P2P-RTSP] Missing UUID/EPR for device\n");
        return;
    }
    P2PRegistryIface* reg = p2pRegistry();
    // The shared pointer keeps the peer alive until this call returns, even if the registry lets
    // go of it meanwhile.
    std::shared_ptr<P2PPeerIface> peer = reg ? reg->findPeer(key) : nullptr;
    if (!peer) {
        log_print_lv(LOG_LV_ERROR, "[P2P-RTSP] No active peer found.\n");
        return;
    }
    // The default is written into the record itself, so the stream URL, the stream name and later
    // calls all use the same number.
    if (dev->is_p2p && dev->p2pStream < 1)
        dev->p2pStream = DEVICE_P2P_DEFAULT_STREAM;
    const QString rtsp = fieldText(dev->rtsp);
    const QString streamUrl = DeviceUtils::normalizeStreamName(rtsp, dev->p2pStream);
    const QString streamName = QStringLiteral("stream%1").arg(dev->p2pStream);

    P2PTileProvider* grid = p2pTileProvider();
    P2PPlayTile* tile = grid ? grid->freeOrFirstTile() : nullptr;
    if (!tile) {
        log_print_lv(LOG_LV_ERROR, "[P2P-RTSP] No free VideoWidget available\n");
        return;
    }
    void* player = tile->player();
    if (!player) {
        log_print_lv(LOG_LV_ERROR, "[P2P-RTSP] No CRtspPlayer in widget\n");
        return;
    }
    // The player is attached to the peer before the tile is told to play; a refused attachment
    // therefore never starts the tile.
    if (!peer->attachPlayer(streamUrl, player)) {
        log_print_lv(LOG_LV_ERROR, "[P2P-RTSP] Stream attachment failed.\n");
        return;
    }
    // Built from the record's key and the stream name, not from its RTSP address: key "K" with
    // stream 2 ends in "K/stream2".
    const QString pseudo = QStringLiteral("p2prtp://%1/%2").arg(key, streamName);
    tile->playUrl(pseudo, fieldText(dev->username), fieldText(dev->password), fieldText(dev->probe.xaddr.host),
                  (int)dev->probe.xaddr.port);
    tile->showText(QStringLiteral("Waiting for P2P video..."));
    log_print_lv(LOG_LV_INFO, "[P2P-RTSP] \xF0\x9F\x8E\xAC Player bound OK (pseudoUrl=%s)\n", pseudo.toUtf8().constData());
}
