/*
 * Presents the registry's device records as a tree for Qt's item views. A row is a TreeItem that
 * points to one record, and a model index carries the address of that item, so itemFor leads from
 * an index to the item and on to the record. Field values are not copied into the tree: data reads
 * them from the record at each call, as text for display or as plain values for the edit role, and
 * just the icon is cached, in the record itself. Rows enter through insertDevice and leave through
 * removeRows, and a record must stay valid as long as its row exists.
 */
#include "DeviceModel.h"

#include <string.h>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QSize>

#include "DeviceData.h"
#include "DeviceUtils.h"
#include "DeviceView.h"
#include "FieldText.h"
#include "P2PRegistryIface.h"
#include "QtUrl.h"
#include "onvif_trans.h"
#include "sys_log.h"
#include "url_util.h"

// The information thread writes it atomically while the views read it.
static int authFailed(const ONVIF_DEVICE_EX* rec)
{
    return rec->authFailed.load();
}

// The device's notice (or its longer form); the information thread may be writing it.
static QString noticeText(const ONVIF_DEVICE_EX* rec, bool detail = false)
{
    return deviceNotice(rec, detail);
}

static QString typeText(uint32_t type)
{
    switch (type) {
    case ONVIF_DEVICE_TYPE_NVT:
        return QStringLiteral("NVT");
    case ONVIF_DEVICE_TYPE_NVD:
        return QStringLiteral("NVD");
    case ONVIF_DEVICE_TYPE_NVS:
        return QStringLiteral("NVS");
    case ONVIF_DEVICE_TYPE_NVA:
        return QStringLiteral("NVA");
    default:
        return QStringLiteral("Unknown");
    }
}

// Picks the address to play, first match wins: the address stored in rtsp, then for a P2P device
// one derived from full_xaddr or from the host, and otherwise the URI of the current profile.
static QVariant streamAddress(const ONVIF_DEVICE_EX* rec)
{
    if (rec->rtsp[0])
        return fieldText(rec->rtsp);
    if (rec->is_p2p) {
        const QString x = fieldText(rec->full_xaddr);
        if (QtUrl::isP2PStream(x))
            return x;
        // An address that is P2P but not yet in stream form only lacks the scheme. When full_xaddr
        // is neither, the address is put together from the P2P prefix and the host field.
        if (QtUrl::isP2P(x))
            return QStringLiteral("rtsp://") + x;
        return QStringLiteral(URL_P2P_STREAM_PREFIX) + fieldText(rec->probe.xaddr.host);
    }
    // The current profile as its token names it now; the information thread swaps the list.
    bool hasProfile = false;
    const QString uri = deviceCurrentStreamUri(rec, &hasProfile);
    // Without a profile the result is an invalid QVariant, which a caller can tell from a profile
    // whose URI is an empty string.
    if (!hasProfile) {
        log_print_lv(LOG_LV_WARN, "[TreeItem] \xE2\x9A\xA0\xEF\xB8\x8F No RTSP URL available for device\r\n");
        return QVariant();
    }
    return uri;
}

// ---- TreeItem ----

TreeItem::TreeItem(ONVIF_DEVICE_EX* record, TreeItem* parent) : m_parent(parent), m_record(record) {}

// Deleting an item takes its whole subtree with it, but not the records, which the items merely
// point to.
TreeItem::~TreeItem()
{
    qDeleteAll(m_children);
}

// A row out of range gives null, which DeviceModel::index relies on to answer with an invalid
// index.
TreeItem* TreeItem::child(int row) const
{
    if (row < 0 || row >= m_children.size())
        return nullptr;
    return m_children.at(row);
}

int TreeItem::childCount() const
{
    return (int)m_children.size();
}

int TreeItem::columnCount() const
{
    return DEVICE_MODEL_COLUMNS;
}

TreeItem* TreeItem::parentItem() const
{
    return m_parent;
}

// The position is searched for in the parent's list at each call instead of being stored, so it
// stays right when siblings are inserted or removed. The root has no parent and counts as row 0.
int TreeItem::row() const
{
    if (!m_parent)
        return 0;
    return (int)m_parent->m_children.indexOf(const_cast<TreeItem*>(this));
}

// Plain values behind the edit role: port, type and state come back as integers here, while
// DeviceModel::data turns them into text for display. The root item has no record and yields
// nothing.
QVariant TreeItem::data(int column) const
{
    if (!m_record)
        return QVariant();
    const ONVIF_DEVICE_EX* r = m_record;
    switch (column) {
    case DEVICE_COL_IP:
    case DEVICE_COL_HOST:
        return fieldText(r->probe.xaddr.host);
    case DEVICE_COL_PORT:
        return (int)r->probe.xaddr.port;
    case DEVICE_COL_TYPE:
        return (int)r->probe.type;
    case DEVICE_COL_RTSP:
        return streamAddress(r);
    case DEVICE_COL_USER:
        return fieldText(r->username);
    case DEVICE_COL_FLAG:
        return r->flag;
    case DEVICE_COL_STATE:
        return r->online.load();
    case DEVICE_COL_AUTH:
        return authFailed(r);
    case DEVICE_COL_PASS:
        // Views never get the password; whoever needs it reads the registry's record.
    default:
        return QVariant();
    }
}

bool TreeItem::setData(int column, const QVariant&)
{
    return column <= DEVICE_COL_AUTH && m_record;
}

bool TreeItem::insertChild(int row, ONVIF_DEVICE_EX* record)
{
    // A row equal to the number of children is allowed and appends.
    if (row < 0 || row > m_children.size())
        return false;
    m_children.insert(row, new TreeItem(record, this));
    return true;
}

bool TreeItem::removeChildren(int position, int count)
{
    if (position < 0 || position + count > m_children.size())
        return false;
    // The index stays the same because the later children move up after each removal: taking 2 at
    // position 1 from A, B, C, D removes B, then C.
    for (int i = 0; i < count; i++)
        delete m_children.takeAt(position);
    return true;
}

bool TreeItem::insertColumns(int, int)
{
    return false;
}

bool TreeItem::removeColumns(int, int)
{
    return false;
}

// ---- DeviceModel ----

// The resources live in a static library: the linker keeps them only when named.
static void initResources()
{
    Q_INIT_RESOURCE(marlune);
}

DeviceModel::DeviceModel(QObject* parent) : QAbstractItemModel(parent), rootItem(new TreeItem(nullptr, nullptr))
{
    // The initialiser of a function-local static runs once per process, so further models do not
    // register the resources again. It has to run before deviceIcon loads the default icon from
    // them.
    static const bool once = (initResources(), true);
    (void)once;
}

DeviceModel::~DeviceModel()
{
    delete rootItem;
}

// An invalid index stands for the invisible root, as is usual in Qt models. The pointer is the one
// index and parent put in with createIndex, so an index kept after its row is removed must not be
// used here.
TreeItem* DeviceModel::itemFor(const QModelIndex& index) const
{
    if (index.isValid()) {
        if (TreeItem* item = static_cast<TreeItem*>(index.internalPointer()))
            return item;
    }
    return rootItem;
}

QModelIndex DeviceModel::index(int row, int column, const QModelIndex& parent) const
{
    // By Qt's convention only column 0 has children; rowCount applies the same rule, and the two
    // must agree.
    if (parent.isValid() && parent.column() != 0)
        return QModelIndex();
    // Columns outside the model are refused here so no index ever names a column that does
    // not exist.
    if (column < 0 || column >= DEVICE_MODEL_COLUMNS)
        return QModelIndex();
    TreeItem* child = itemFor(parent)->child(row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex DeviceModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return QModelIndex();
    TreeItem* p = itemFor(index)->parentItem();
    // The root is never given an index of its own: the parent of a top-level row is the invalid
    // index, which itemFor maps back to the root.
    if (!p || p == rootItem)
        return QModelIndex();
    return createIndex(p->row(), 0, p);
}

int DeviceModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return itemFor(parent)->childCount();
}

int DeviceModel::columnCount(const QModelIndex&) const
{
    return DEVICE_MODEL_COLUMNS;
}

// The operator still wants the poll, and the pull thread says it cannot go on.
static bool pollFailing(const ONVIF_DEVICE_EX* rec)
{
    return rec->eventPoll.load() != DEVICE_POLL_OK && onvif_flag_get(&rec->pull_point);
}

// Builds the card as three to five lines: title, host and port, device type, then at most one line
// on trust or login and at most one on events. A notice hides the login failure, and a lost
// subscription hides a failing poll. For a P2P device the title uses its name and manufacturer but
// not the model.
QString DeviceModel::cardText(const ONVIF_DEVICE_EX* rec)
{
    if (!rec)
        return tr("Unknown Device");
    // A fetch replaces the device information while the tree paints.
    const tds_GetDeviceInformation_RES info = deviceInformation(rec);
    const QString manu = fieldText(info.Manufacturer);
    const QString model = fieldText(info.Model);
    QString title;
    if (rec->is_p2p) {
        const QString name = fieldText(rec->p2pName);
        if (!name.isEmpty() && !manu.isEmpty())
            title = name + QLatin1Char(' ') + manu;
        else if (!name.isEmpty())
            title = name;
        else if (!manu.isEmpty())
            title = manu;
        else
            title = tr("P2P IP Camera");
    } else if (model.isEmpty()) {
        title = tr("Unknown Model");
    } else if (manu.isEmpty()) {
        title = model;
    } else {
        title = manu + QLatin1Char(' ') + model;
    }
    QStringList lines;
    lines << title << QStringLiteral("%1:%2").arg(fieldText(rec->probe.xaddr.host)).arg(rec->probe.xaddr.port)
          << DeviceUtils::deviceTypeName(DeviceUtils::isNvr(rec));
    const QString notice = noticeText(rec);
    if (!notice.isEmpty())
        lines << notice;
    else if (authFailed(rec))
        lines << tr("Not authentication");
    if (rec->eventLost.load() == DEVICE_EVENT_LOST)
        lines << tr("subscription lost, retrying");
    else if (pollFailing(rec))
        lines << tr("event poll failing");
    return lines.join(QLatin1Char('\n'));
}

// Reduces an endpoint reference to the bare lower-case key used to find the peer, so that prefix,
// braces and letter case make no difference: " urn:uuid:{AB-12} " becomes "ab-12".
static QString peerKey(const ONVIF_DEVICE_EX* rec)
{
    QString key = fieldText(rec->probe.EndpointReference).trimmed();
    key.remove(QLatin1String(DEVICE_URN_UUID), Qt::CaseInsensitive);
    key.remove(QLatin1Char('{'));
    key.remove(QLatin1Char('}'));
    return key.toLower();
}

// The record's online flag decides first; only a P2P device that is online shows the status of its
// peer. If there is no registry or it has no such peer, the untranslated "Offline" is returned.
QString DeviceModel::stateText(const ONVIF_DEVICE_EX* rec)
{
    if (!rec->online.load())
        return tr("Offline");
    if (!rec->is_p2p)
        return tr("Online");
    if (P2PRegistryIface* reg = p2pRegistry()) {
        if (std::shared_ptr<P2PPeerIface> peer = reg->findPeer(peerKey(rec)))
            return peer->statusText(peer->status());
    }
    return QStringLiteral("Offline");
}

// Lists the texts stateText can show, including its untranslated "Offline", so an entry may occur
// twice. The loop also asks for the text of P2P_PEER_STATUS_COUNT itself; a new fixed text in
// stateText has to be added here too.
QStringList DeviceModel::stateTexts()
{
    QStringList texts{tr("Offline"), tr("Online"), QStringLiteral("Offline")};
    for (int status = 0; status <= P2P_PEER_STATUS_COUNT; status++)
        texts << p2pPeerStatusText(status);
    return texts;
}

QImage DeviceModel::deviceIcon(ONVIF_DEVICE_EX* rec)
{
    // The cached icon serves until a new snapshot sets iconDirty. A null icon does not count as
    // cached, so after a failed load the next call tries again.
    if (!rec->iconDirty && !rec->icon.isNull())
        return rec->icon;
    QImage img;
    if (rec->snapshotData && rec->snapshotLen > 0)
        img.loadFromData(rec->snapshotData, rec->snapshotLen, "JPEG");
    else
        img.load(QStringLiteral(DEVICE_ICON_RESOURCE));
    // The picture is fitted into the icon box with its proportions kept, so one side may come out
    // shorter than the box. The P2P label below is therefore placed by the real width and height.
    if (!img.isNull())
        img = img.scaled(DEVICE_ICON_W, DEVICE_ICON_H, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (rec->is_p2p && !img.isNull()) {
        // QPainter cannot draw on every image format, indexed colour for one, so anything but
        // these two is converted before painting starts.
        if (img.format() != QImage::Format_ARGB32_Premultiplied && img.format() != QImage::Format_RGB32)
            img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter p(&img);
        p.setPen(Qt::white);
        p.setBrush(Qt::NoBrush);
        QFont f(QStringLiteral("Segoe UI"), 7);
        f.setWeight(QFont::Bold);
        p.setFont(f);
        const int w = img.width();
        const int h = img.height();
        // Both corners belong to the rectangle, so the label gets a strip 10 pixels high with two
        // pixels left free below and to the right: at a height of 60 it covers rows 48 to 57.
        p.drawText(QRect(QPoint(0, h - 12), QPoint(w - 3, h - 3)), Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("P2P"));
    }
    rec->icon = img;
    rec->iconDirty = 0;
    return img;
}

QVariant DeviceModel::data(const QModelIndex& index, int role) const
{
    // Custom roles, which start at Qt::UserRole, lie above SizeHintRole and get nothing.
    if (!index.isValid() || role > Qt::SizeHintRole)
        return QVariant();
    TreeItem* item = itemFor(index);
    ONVIF_DEVICE_EX* rec = item->record();
    const int col = index.column();
    switch (role) {
    case Qt::DisplayRole:
        // Tested before the check for a missing record because cardText has its own text for that
        // case; the other columns would read through the null pointer.
        if (col == DEVICE_COL_CARD)
            return cardText(rec);
        if (!rec)
            return QVariant();
        switch (col) {
        case DEVICE_COL_IP:
        case DEVICE_COL_HOST:
            return fieldText(rec->probe.xaddr.host);
        case DEVICE_COL_PORT:
            return QStringLiteral("%1").arg(rec->probe.xaddr.port);
        case DEVICE_COL_TYPE:
            return typeText(rec->probe.type);
        case DEVICE_COL_RTSP:
            return item->data(DEVICE_COL_RTSP);
        case DEVICE_COL_STATE:
            return stateText(rec);
        default:
            return QVariant();
        }
    case Qt::DecorationRole:
        if (col != DEVICE_COL_CARD || !rec)
            return QVariant();
        return deviceIcon(rec);
    case Qt::EditRole:
        return item->data(col);
    case Qt::ToolTipRole: {
        if (col != DEVICE_COL_CARD || !rec)
            return QVariant();
        QString tip = fieldText(rec->probe.xaddr.host) + QStringLiteral(":%1").arg(rec->probe.xaddr.port);
        const QString notice = noticeText(rec, true);
        if (!notice.isEmpty())
            tip += QLatin1Char('\n') + notice;
        else if (authFailed(rec))
            tip += QLatin1Char('\n') + tr("Not authentication");
        // Unlike the card, the tip reports a failing poll even while the subscription is lost.
        if (pollFailing(rec))
            tip += QLatin1Char('\n') + tr("event poll failing, retrying");
        return tip;
    }
    case Qt::SizeHintRole:
        if (col != DEVICE_COL_CARD)
            return QVariant();
        return QSize(DEVICE_CARD_W, DEVICE_CARD_H);
    default:
        return QVariant();
    }
}

// No value is stored, as TreeItem::setData ignores what it is given. What a call achieves is the
// dataChanged signal, which makes attached views read the record again.
bool DeviceModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::DecorationRole && role != Qt::EditRole && role != Qt::CheckStateRole)
        return false;
    itemFor(index)->setData(index.column(), value);
    emit dataChanged(index, index);
    return true;
}

QVariant DeviceModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case DEVICE_COL_IP:
        return tr("IP");
    case DEVICE_COL_PORT:
        return tr("PORT");
    case DEVICE_COL_TYPE:
        return tr("Type");
    case DEVICE_COL_HOST:
        return tr("Host");
    case DEVICE_COL_RTSP:
        return tr("Rtspuri");
    case DEVICE_COL_STATE:
        return tr("State");
    default:
        return QVariant();
    }
}

bool DeviceModel::setHeaderData(int, Qt::Orientation, const QVariant&, int)
{
    return false;
}

bool DeviceModel::insertRows(int position, int rows, const QModelIndex& parent)
{
    // The base class inserts nothing and returns false: a row needs a record, so rows are added
    // through insertDevice.
    return QAbstractItemModel::insertRows(position, rows, parent);
}

bool DeviceModel::insertColumns(int, int, const QModelIndex&)
{
    return false;
}

bool DeviceModel::removeRows(int position, int rows, const QModelIndex& parent)
{
    TreeItem* item = itemFor(parent);
    // Qt forbids announcing a removal that cannot happen.
    if (rows < 1 || position < 0 || position + rows > item->childCount())
        return item->removeChildren(position, rows);
    // Views must hear of the removal before the items are deleted, while their indexes still point
    // to live ones. The last row is inclusive: 2 rows at position 3 are announced as 3 to 4.
    beginRemoveRows(parent, position, position + rows - 1);
    const bool ok = item->removeChildren(position, rows);
    endRemoveRows();
    return ok;
}

bool DeviceModel::removeColumns(int, int, const QModelIndex&)
{
    return false;
}

// Rows are neither editable nor drag-enabled, so Qt's own editing and item dragging do not start
// on them.
Qt::ItemFlags DeviceModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

// Adds one row for the record; a position equal to the row count appends. The range is checked
// before beginInsertRows so that views are not told of a row that never comes. The pointer is
// kept, not the contents, so the row has to go before the record does.
bool DeviceModel::insertDevice(int position, ONVIF_DEVICE_EX* record, const QModelIndex& parent)
{
    TreeItem* item = itemFor(parent);
    if (position < 0 || position > item->childCount())
        return false;
    beginInsertRows(parent, position, position);
    const bool ok = item->insertChild(position, record);
    endInsertRows();
    return ok;
}

// Gives null for an invalid index, since that resolves to the root, which has no record.
ONVIF_DEVICE_EX* DeviceModel::getDevice(const QModelIndex& index) const
{
    return itemFor(index)->record();
}
