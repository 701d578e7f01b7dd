/*
 * Shows the remote camera sites in a table and lets the operator add, update, enable, disable and
 * remove them. The constructor takes the shared map from P2PManager::peerMap(); user actions
 * change that map and its peers in place, then save the file. A timer drives blinkTick and through
 * it refreshTable, which copies each peer's status, round-trip time and receive rate into the
 * cells. Table row r stands for the r-th map entry, and the slots that act on a selection count on
 * that. The colour and text helpers are static and depend on their arguments alone.
 */
#include "P2PConnect.h"
#include "ui_P2PConnect.h"

#include <algorithm>
#include <memory>

#include <QCheckBox>
#include <QColor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSettings>
#include <QTableWidgetItem>
#include <QTimer>

#include "P2PManager.h"
#include "P2PRtcPeer.h"
#include "PlainText.h"
#include "SettingsStore.h"

// Used by trafficText and by refreshTable alike, so a cell showing "---" is also left uncoloured.
#define P2P_CONNECT_MIN_KBPS 0.1
#define P2P_LATENCY_AMBER_MS 60.0
#define P2P_LATENCY_RED_MS 150.0
#define P2P_TRAFFIC_AMBER_KBPS 1000.0
#define P2P_TRAFFIC_RED_KBPS 2000.0
#define P2P_SPINNER_FRAMES 4

namespace {

// Index 0 is the background and index 1 the text, the order that pair, paint and the static colour
// functions share.
const char* const kGreen[2] = {"#183B2B", "#9BE6B5"};
const char* const kAmber[2] = {"#42371F", "#F4D486"};
const char* const kRed[2] = {"#4A252C", "#FFAAAA"};

QPair<QString, QString> pair(const char* const c[2])
{
    return {QString::fromLatin1(c[0]), QString::fromLatin1(c[1])};
}

// The dark half moves left, top, right, bottom, so the circle turns clockwise when the frames are
// shown in this order.
const QChar kSpinner[P2P_SPINNER_FRAMES] = {QChar(0x25D0), QChar(0x25D3), QChar(0x25D1), QChar(0x25D2)};

// Items are kept from one refresh to the next and only rewritten; a missing one is created and
// then belongs to the table.
QTableWidgetItem* cell(QTableWidget* t, int row, int col)
{
    QTableWidgetItem* it = t->item(row, col);
    if (!it) {
        it = new QTableWidgetItem;
        t->setItem(row, col, it);
    }
    return it;
}

void paint(QTableWidgetItem* it, const QPair<QString, QString>& colors)
{
    it->setBackground(QColor(colors.first));
    it->setForeground(QColor(colors.second));
}

// A figure that is not measured (any more) shows in the table's own colours.
void unpaint(QTableWidgetItem* it)
{
    it->setData(Qt::BackgroundRole, QVariant());
    it->setData(Qt::ForegroundRole, QVariant());
}

// The cell widget is a holder that centres the box, hence the search among its children. Null
// means refreshTable has not built this row's holder yet.
QCheckBox* enabledBox(QTableWidget* t, int row)
{
    QWidget* w = t->cellWidget(row, P2P_COL_ENABLED);
    return w ? w->findChild<QCheckBox*>() : nullptr;
}

// Rows move when sites are added or removed, so delayed work keeps the device id and looks the row
// up again here. Gives -1 once the device has left the table.
int rowOf(QTableWidget* t, const QString& devId)
{
    for (int r = 0; r < t->rowCount(); r++) {
        QTableWidgetItem* it = t->item(r, P2P_COL_ID);
        if (it && it->text() == devId)
            return r;
    }
    return -1;
}

// Shared ownership is required: the peer hands out weak_from_this(), which gives a usable pointer
// only for an object held by a shared_ptr.
std::shared_ptr<P2PRtcPeer> newPeer(const QString& id, const QString& code)
{
    return std::make_shared<P2PRtcPeer>(id.toUtf8().toStdString(), code.toUtf8().toStdString());
}

} // namespace

P2PConnect::P2PConnect(QWidget* parent) : QDialog(parent), ui(new Ui::P2PConnect)
{
    // Also connects on_pushButton_close_clicked by its name, so renaming the slot or the button
    // would cut that link without a build error.
    ui->setupUi(this);
    setWindowTitle(tr("Remote Access Devices"));
    if (QScreen* s = screen())
        resize(fittedSize(size(), s->availableSize(), minimumSize()));

    // The map is not owned here and may be null; the methods that use it test for that first.
    m_map = P2PManager::peerMap();

    connect(ui->btnAddUpdate, &QPushButton::clicked, this, &P2PConnect::onAddUpdateClicked);
    connect(ui->btnDelete, &QPushButton::clicked, this, &P2PConnect::onDeleteClicked);
    connect(ui->tblClients->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &P2PConnect::onTableSelectionChanged);

    m_blink = false;
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setObjectName(QStringLiteral("refreshTimer"));
    m_refreshTimer->setInterval(P2P_CONNECT_REFRESH_MS);
    connect(m_refreshTimer, &QTimer::timeout, this, &P2PConnect::blinkTick);
    m_refreshTimer->start();
    // Fills the table at once; the first timer tick comes only after a full interval.
    refreshTable();

    QHeaderView* h = ui->tblClients->horizontalHeader();
    h->setSectionResizeMode(P2P_COL_ID, QHeaderView::Stretch);
    for (int c = P2P_COL_VERIFY; c < P2P_COL_COUNT; c++)
        h->setSectionResizeMode(c, QHeaderView::ResizeToContents);

    ui->edtDeviceId->setMaxLength(P2P_CONNECT_ID_MAX);
    // The 40 here and the 12 below repeat P2P_CONNECT_ID_MAX and P2P_CONNECT_CODE_MAX; change them
    // together, or the stricter limit wins.
    ui->edtDeviceId->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^[a-zA-Z0-9]{0,40}$")), this));
    ui->edtVerifyCode->setMaxLength(P2P_CONNECT_CODE_MAX);
    ui->edtVerifyCode->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^[a-zA-Z0-9]{0,12}$")), this));

    connect(ui->chkShowVerifyCode, &QCheckBox::toggled, this, [this](bool on) {
        ui->edtVerifyCode->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
    });
    ui->btnDelete->setEnabled(false);

    // Return presses the add button. Push buttons in a dialog are auto-default unless told
    // otherwise, so the close button has to be taken out explicitly.
    ui->btnAddUpdate->setDefault(true);
    ui->btnAddUpdate->setAutoDefault(true);
    ui->pushButton_close->setDefault(false);
    ui->pushButton_close->setAutoDefault(false);
}

P2PConnect::~P2PConnect()
{
    // The timer is a child object and is deleted only after this body, when ui is already gone.
    if (m_refreshTimer)
        m_refreshTimer->stop();
    delete ui;
}

// For a 900x700 form on a 1024x720 area the limits are 976x672, giving 900x672. On an area 500
// wide the limit would be 452, but a minimum width of 600 raises it to 600.
QSize P2PConnect::fittedSize(const QSize& form, const QSize& available, const QSize& minimum)
{
    const int w = std::min(form.width(), std::max(available.width() - P2P_CONNECT_SCREEN_MARGIN, minimum.width()));
    const int h = std::min(form.height(), std::max(available.height() - P2P_CONNECT_SCREEN_MARGIN, minimum.height()));
    return QSize(w, h);
}

// Compares the exact English texts shown in the status column, so a reworded text falls through to
// the last colours. Only the three states of a link being set up use blink.
QPair<QString, QString> P2PConnect::statusColors(const QString& status, bool blink)
{
    if (status == QLatin1String("Connected"))
        return pair(kGreen);
    if (status == QLatin1String("Connecting") || status == QLatin1String("Waiting channel") ||
        status == QLatin1String("No offer"))
        return {QString::fromLatin1(blink ? "#51421F" : "#42371F"), QStringLiteral("#F4D486")};
    if (status == QLatin1String("Failed"))
        return pair(kRed);
    if (status == QLatin1String("Idle"))
        return {QStringLiteral("#293341"), QStringLiteral("#B8C3D1")};
    if (status == QLatin1String("Verify code error"))
        return {QStringLiteral("#55262E"), QStringLiteral("#FFAAAA")};
    return {QStringLiteral("#3A2830"), QStringLiteral("#F0B1B8")};
}

// A limit belongs to the worse colour: 59.9 ms is green, 60.0 amber, 150.0 red.
QPair<QString, QString> P2PConnect::latencyColors(double ms)
{
    if (ms < P2P_LATENCY_AMBER_MS)
        return pair(kGreen);
    return ms < P2P_LATENCY_RED_MS ? pair(kAmber) : pair(kRed);
}

// 999.9 kbps is green, 1000 amber and 2000 red.
QPair<QString, QString> P2PConnect::trafficColors(double kbps)
{
    if (kbps < P2P_TRAFFIC_AMBER_KBPS)
        return pair(kGreen);
    return kbps < P2P_TRAFFIC_RED_KBPS ? pair(kAmber) : pair(kRed);
}

// Zero stands for "no measurement", which is also what refreshTable passes for a site without a
// peer.
QString P2PConnect::latencyText(double ms)
{
    return ms > 0.0 ? QString::number(ms, 'f', 1) + QStringLiteral(" ms") : QStringLiteral("---");
}

QString P2PConnect::trafficText(double kbps)
{
    return kbps >= P2P_CONNECT_MIN_KBPS ? QString::number(kbps, 'f', 1) + QStringLiteral(" kbps")
                                        : QStringLiteral("---");
}

void P2PConnect::blinkTick()
{
    m_blink = !m_blink;
    refreshTable();
}

void P2PConnect::showServerNote()
{
    // Without a signalling server no site can connect: every row would only say "Idle".
    const bool none = getP2PSignalServer().trimmed().isEmpty();
    if (none) {
        appSetPlainText(ui->labelP2PNoServer,
                        tr("No signalling server is set, so no site can connect and each stays Idle. Set the server as "
                           "p2pSignalServer in the [General] group of %1 (see \"Remote access\" in the README).")
                            .arg(QSettings().fileName()));
    }
    ui->labelP2PNoServer->setVisible(none);
}

// Rewrites the rows in map order without rebuilding them, so it can run on every tick. A row is
// not tied to a device: after a removal its items and check box serve whichever site now has that
// position.
void P2PConnect::refreshTable()
{
    showServerNote();
    if (!m_map)
        return;
    QTableWidget* t = ui->tblClients;
    if (m_map->empty()) {
        t->clearContents();
        t->setRowCount(0);
        return;
    }
    t->setRowCount((int)m_map->size());
    int row = 0;
    for (const auto& kv : *m_map) {
        const P2PPeerEntry& e = kv.second;
        const P2PRtcPeer* peer = e.peer.get();
        cell(t, row, P2P_COL_ID)->setText(kv.first);
        QTableWidgetItem* mask = cell(t, row, P2P_COL_VERIFY);
        mask->setText(QStringLiteral(P2P_CONNECT_MASK));
        mask->setFlags(mask->flags() & ~Qt::ItemIsEditable);

        const QString status = peer ? P2PRtcPeer::statusText(peer->status()) : QStringLiteral("Idle");
        QTableWidgetItem* st = cell(t, row, P2P_COL_STATUS);
        st->setText(status);
        paint(st, statusColors(status, m_blink));

        QCheckBox* box = enabledBox(t, row);
        // Built once per row. The handler reads the id from the box's property at the moment of
        // the click, because a captured id would go stale when the row passes to another device.
        if (!box) {
            auto* holder = new QWidget;
            auto* lay = new QHBoxLayout(holder);
            lay->setContentsMargins(0, 0, 0, 0);
            box = new QCheckBox(holder);
            lay->addWidget(box, 0, Qt::AlignCenter);
            t->setCellWidget(row, P2P_COL_ENABLED, holder);
            connect(box, &QCheckBox::toggled, this, [this, box](bool on) {
                setEntryEnabled(box->property("devId").toString(), on, box);
            });
        }
        box->setProperty("devId", kv.first);
        {
            // Without the blocker a changed tick would emit toggled, and a mere redraw would run
            // setEntryEnabled, which stops or restarts the peer and saves the file.
            const QSignalBlocker block(box);
            box->setChecked(e.enabled);
        }

        const double rtt = peer ? peer->rttMs() : 0.0;
        QTableWidgetItem* lat = cell(t, row, P2P_COL_LATENCY);
        lat->setText(latencyText(rtt));
        if (rtt > 0.0)
            paint(lat, latencyColors(rtt));
        else
            unpaint(lat);

        const double kbps = peer ? peer->rxKbps() : 0.0;
        QTableWidgetItem* tr = cell(t, row, P2P_COL_TRAFFIC);
        tr->setText(trafficText(kbps));
        if (kbps >= P2P_CONNECT_MIN_KBPS)
            paint(tr, trafficColors(kbps));
        else
            unpaint(tr);
        row++;
    }
}

// A failed save is reported but not rolled back: the map and the running peers keep the change,
// and the next successful save writes it.
void P2PConnect::saveConfig()
{
    if (!m_map)
        return;
    if (!P2PConfig::save(*m_map)) {
        appCritical(this, QObject::tr("Configuration not saved"),
                    QObject::tr("The remote access configuration could not be saved. The previous "
                                "configuration file is still intact."));
    }
}

void P2PConnect::resetInputs()
{
    // This runs onTableSelectionChanged, which returns on an empty selection and so does not
    // refill the fields cleared below.
    ui->tblClients->clearSelection();
    ui->edtDeviceId->clear();
    ui->edtVerifyCode->clear();
    // Unticking goes through the toggled handler and turns the code field back to hidden input.
    ui->chkShowVerifyCode->setChecked(false);
    ui->btnAddUpdate->setText(tr("Add device"));
    ui->btnDelete->setEnabled(false);
}

void P2PConnect::onAddUpdateClicked()
{
    // Both texts are copied up front because removeEntry, called below for a known id, empties the
    // input fields.
    const QString id = ui->edtDeviceId->text().trimmed();
    const QString code = ui->edtVerifyCode->text().trimmed();
    if (id.isEmpty()) {
        appWarning(this, QStringLiteral("P2P"), QStringLiteral("Device ID cannot be empty."));
        return;
    }
    if (code.isEmpty()) {
        appWarning(this, QStringLiteral("P2P"), QStringLiteral("Verify cannot be empty."));
        return;
    }
    if (!m_map)
        return;
    // An update is a removal followed by an add: the old peer is stopped before its successor
    // exists, and any keptProtected text goes with the old entry, so the new code is the one
    // saved.
    if (m_map->count(id))
        removeEntry(id);

    P2PPeerEntry e;
    e.id = id;
    e.verify = code;
    e.enabled = true;
    e.peer = newPeer(id, code);
    // The peer is started on the entry inside the map, since e has been moved from. References to
    // std::map elements stay valid when other entries come and go.
    P2PPeerEntry& stored = (*m_map)[id] = std::move(e);
    P2PManager::startPeerAsync(stored);

    saveConfig();
    refreshTable();
    resetInputs();
}

void P2PConnect::removeEntry(const QString& devId)
{
    if (!m_map)
        return;
    auto it = m_map->find(devId);
    if (it == m_map->end())
        return;
    // Comes before the erase, which destroys the entry that holds the peer.
    P2PManager::stopPeer(it->second);
    m_map->erase(it);

    saveConfig();
    refreshTable();
    resetInputs();
}

void P2PConnect::setEntryEnabled(const QString& devId, bool enabled, QCheckBox* sender)
{
    if (!m_map)
        return;
    auto it = m_map->find(devId);
    if (it == m_map->end())
        return;
    P2PPeerEntry& e = it->second;
    e.enabled = enabled;
    // Keeps the stored flag of an entry whose code could not be unprotected in step with the
    // operator's choice, as save writes that flag back.
    e.keptEnabled = enabled;

    QTableWidget* t = ui->tblClients;
    const int row = rowOf(t, devId);
    if (row < 0)
        return;

    // The spinner follows the device's row, which may move while it turns.
    m_spinnerFrame = 0;
    auto* spin = new QTimer(this);
    spin->setObjectName(QStringLiteral("spinnerTimer"));
    spin->setInterval(P2P_CONNECT_SPINNER_MS);
    // refreshTable writes the real status over the spinner on its own ticks; the next spinner
    // step, at most 150 ms later, puts a frame back.
    connect(spin, &QTimer::timeout, this, [this, devId] {
        const int r = rowOf(ui->tblClients, devId);
        if (r >= 0) {
            if (QTableWidgetItem* it = ui->tblClients->item(r, P2P_COL_STATUS))
                it->setText(QString(kSpinner[m_spinnerFrame]));
        }
        m_spinnerFrame = (m_spinnerFrame + 1) % P2P_SPINNER_FRAMES;
    });
    spin->start();

    QPointer<QTimer> spinGuard(spin);
    auto* done = new QTimer(this);
    done->setObjectName(QStringLiteral("toggleDoneTimer"));
    done->setSingleShot(true);
    done->setTimerType(Qt::CoarseTimer);
    done->setInterval(P2P_CONNECT_TOGGLE_HOLD_MS);
    // Ends the spinner after the hold time and leaves a closing word, which stays until the next
    // refresh writes the real status.
    connect(done, &QTimer::timeout, this, [this, done, spinGuard, devId, enabled] {
        if (spinGuard) {
            spinGuard->stop();
            spinGuard->deleteLater();
        }
        const int r = rowOf(ui->tblClients, devId);
        if (r >= 0) {
            if (QTableWidgetItem* it = ui->tblClients->item(r, P2P_COL_STATUS))
                it->setText(enabled ? QStringLiteral("Enabled") : QStringLiteral("Disabled"));
        }
        done->deleteLater();
    });
    done->start();

    if (QCheckBox* box = sender) {
        box->setEnabled(false);
        // The box dies with its row if the table shrinks during the hold, so the timer must not
        // keep a bare pointer to it.
        QPointer<QCheckBox> guard(box);
        auto* again = new QTimer(this);
        again->setObjectName(QStringLiteral("toggleReenableTimer"));
        again->setSingleShot(true);
        again->setTimerType(Qt::CoarseTimer);
        again->setInterval(P2P_CONNECT_TOGGLE_HOLD_MS);
        connect(again, &QTimer::timeout, this, [guard, again] {
            if (guard)
                guard->setEnabled(true);
            again->deleteLater();
        });
        again->start();
    }

    QTableWidgetItem* st = t->item(row, P2P_COL_STATUS);
    if (!enabled) {
        if (e.peer)
            P2PManager::stopPeer(e);
        if (st)
            st->setText(QStringLiteral("Disabled"));
    } else {
        // Enabling builds a new peer from the current code; a peer still present is stopped first,
        // so the entry never drops a running one.
        if (e.peer)
            P2PManager::stopPeer(e);
        e.peer = newPeer(devId, e.verify);
        P2PManager::startPeerAsync(e);
        if (st)
            st->setText(QStringLiteral("Enabled"));
    }
    saveConfig();
}

void P2PConnect::onTableSelectionChanged()
{
    if (!m_map)
        return;
    QTableWidget* t = ui->tblClients;
    const QModelIndexList sel = t->selectionModel()->selectedRows();
    if (t->rowCount() == 0 || sel.isEmpty())
        return;
    const int r = sel.first().row();
    // Row and map position agree because refreshTable fills the rows in map order. The range test
    // keeps std::advance inside the map while the table still has more rows than the map has
    // entries.
    if (r < 0 || r >= (int)m_map->size())
        return;
    auto it = m_map->begin();
    std::advance(it, r);
    ui->edtDeviceId->setText(it->first);
    ui->edtVerifyCode->setText(it->second.verify);
    ui->btnAddUpdate->setText(tr("Update device"));
    ui->btnDelete->setEnabled(true);
}

void P2PConnect::onDeleteClicked()
{
    if (!m_map)
        return;
    const QModelIndexList sel = ui->tblClients->selectionModel()->selectedRows();
    if (sel.isEmpty())
        return;
    const int r = sel.first().row();
    if (r < 0 || r >= (int)m_map->size())
        return;
    auto it = m_map->begin();
    std::advance(it, r);
    // A copy, because removeEntry destroys the map's key while the id is still needed for the
    // fingerprint. Updating a site through onAddUpdateClicked does not clear the fingerprint; only
    // this path does.
    const QString devId = it->first;
    const auto answer = appQuestion(this, tr("Remove remote access device"),
                                    tr("Remove device %1 from remote access?").arg(devId),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    if (answer == QMessageBox::Yes) {
        removeEntry(devId);
        // The operator's way to accept a site whose certificate changed: remove it, add it again.
        setP2PPinnedFingerprint(devId, QString());
    }
}

void P2PConnect::on_pushButton_close_clicked()
{
    close();
}

void P2PConnect::accept()
{
    const QString id = ui->edtDeviceId->text().trimmed();
    const QString code = ui->edtVerifyCode->text().trimmed();
    ui->edtDeviceId->setText(id);
    ui->edtVerifyCode->setText(code);
    if (id.isEmpty()) {
        appWarning(this, QStringLiteral("P2P"), QStringLiteral("Device ID cannot be empty."));
        return;
    }
    // Stored before onAddUpdateClicked, whose resetInputs empties both fields.
    m_acceptedId = id;
    m_acceptedCode = code;
    onAddUpdateClicked();
    QDialog::accept();
}
