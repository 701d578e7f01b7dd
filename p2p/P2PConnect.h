#pragma once
// The remote access window: the configured P2P sites with their link state, round-trip time and
// traffic; adds, changes, enables and removes sites. It works on the main window's map in place,
// saves after every change and is shown modeless.
#include <QDialog>
#include <QPair>
#include <QSize>
#include <QString>

#include "P2PConfig.h"

class QCheckBox;
class QTimer;
namespace Ui {
class P2PConnect;
}

#define P2P_CONNECT_REFRESH_MS 1000
#define P2P_CONNECT_SPINNER_MS 150
#define P2P_CONNECT_TOGGLE_HOLD_MS 7000   // spinner and disabled check box after a toggle
#define P2P_CONNECT_SCREEN_MARGIN 48      // px kept free of the screen's available area
#define P2P_CONNECT_ID_MAX 40
#define P2P_CONNECT_CODE_MAX 12
#define P2P_CONNECT_MASK "********"        // the same for every code: no length shown

enum P2PConnectColumn {
    P2P_COL_ID = 0,
    P2P_COL_VERIFY,
    P2P_COL_STATUS,
    P2P_COL_ENABLED,
    P2P_COL_LATENCY,
    P2P_COL_TRAFFIC,
    P2P_COL_COUNT
};

class P2PConnect : public QDialog
{
    Q_OBJECT
public:
    explicit P2PConnect(QWidget* parent = nullptr);
    ~P2PConnect() override;

    void accept() override;

    // Cell colours of a status text, latency (ms) and traffic (kbps): background, text.
    static QPair<QString, QString> statusColors(const QString& status, bool blink);
    static QPair<QString, QString> latencyColors(double ms);
    static QPair<QString, QString> trafficColors(double kbps);
    // Cell texts of a round-trip time (ms) and a receive rate (kbps); "---" while not measured.
    static QString latencyText(double ms);
    static QString trafficText(double kbps);
    // The dialog's size on a screen with the given available area: never larger than the area
    // less the margin, never smaller than the minimum.
    static QSize fittedSize(const QSize& form, const QSize& available, const QSize& minimum);

public slots:
    void onAddUpdateClicked();
    void onDeleteClicked();
    void onTableSelectionChanged();
    void on_pushButton_close_clicked();

private:
    void refreshTable();
    // Says when no signalling server is set, and where to set it.
    void showServerNote();
    void saveConfig();
    void removeEntry(const QString& devId);
    // sender: the row's check box, held disabled for a while; null when not from a box.
    void setEntryEnabled(const QString& devId, bool enabled, QCheckBox* sender = nullptr);
    void resetInputs();
    void blinkTick();

    Ui::P2PConnect* ui;
    P2PPeerMap* m_map = nullptr;
    QTimer* m_refreshTimer = nullptr;
    bool m_blink = false;
    int m_spinnerFrame = 0;
    QString m_acceptedId;
    QString m_acceptedCode;
};
