// The theme's text must be readable where the operator reads it: list items (presets, relays),
// the labels on a dialog's tabs and the tabs' titles (the network settings, the camera panel)
// stand at 4.5:1 or more against their ground, as the style sheet declares the colours and as
// the forms are painted with it.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include <QColor>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>

#include "app_instance.h"
#include "client_test_support.h"
#include "ui_FloatWidget.h"
#include "ui_NetworkSetting.h"
#include "ui_PresetManager.h"
#include "ui_RelayOutputSetting.h"
#include "ui_TimeSetting.h"

namespace {

const double kMinContrast = 4.5;

QString styleSheet()
{
    QFile css(QStringLiteral(MARLUNE_SOURCE_DIR "/Resources/MarluneClient.css"));
    EXPECT_TRUE(css.open(QIODevice::ReadOnly));
    return QString::fromUtf8(css.readAll());
}

// selector -> property -> value, for every rule of the sheet; a selector list gives each of
// its selectors the rule's declarations, later rules overriding earlier ones.
std::map<QString, std::map<QString, QString>> rules(QString css)
{
    css.remove(QRegularExpression(QStringLiteral("/\\*.*?\\*/"), QRegularExpression::DotMatchesEverythingOption));
    std::map<QString, std::map<QString, QString>> out;
    static const QRegularExpression rule(QStringLiteral("([^{}]+)\\{([^{}]*)\\}"));
    for (auto it = rule.globalMatch(css); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        for (const QString& sel : m.captured(1).split(QLatin1Char(','))) {
            for (const QString& decl : m.captured(2).split(QLatin1Char(';'))) {
                const int colon = decl.indexOf(QLatin1Char(':'));
                if (colon > 0)
                    out[sel.simplified()][decl.left(colon).trimmed()] = decl.mid(colon + 1).trimmed();
            }
        }
    }
    return out;
}

// The colour a rule declares for the property ("background" also read as "background-color").
QColor declared(const std::map<QString, std::map<QString, QString>>& sheet, const QString& selector,
                const QString& property)
{
    auto r = sheet.find(selector);
    if (r == sheet.end())
        return QColor();
    auto p = r->second.find(property);
    if (p == r->second.end() && property == QLatin1String("background"))
        p = r->second.find(QStringLiteral("background-color"));
    return p == r->second.end() ? QColor() : QColor(p->second);
}

double luminance(const QColor& c)
{
    auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A form built with the client's sheet on its dialog, shown offscreen and painted.
template <class Ui> struct Form
{
    explicit Form(const QString& css)
    {
        ui.setupUi(&dlg);
        dlg.setStyleSheet(css);
        dlg.show();
        QCoreApplication::processEvents();
    }
    QImage picture() { return dlg.grab().toImage(); }
    QDialog dlg;
    Ui ui;
};

// The painted ground at a widget's point, in the dialog's picture.
QColor groundAt(QDialog& dlg, const QImage& picture, QWidget* w, QPoint at)
{
    const QPoint p = w->mapTo(&dlg, at) * picture.devicePixelRatio();
    return picture.pixelColor(p);
}

// The colour most of a rectangle of the picture is painted with: the ground under a tab's title.
QColor mostPainted(const QImage& picture, const QRect& r)
{
    std::map<QRgb, int> counts;
    const QRect in = r.intersected(picture.rect());
    for (int y = in.top(); y <= in.bottom(); y++)
        for (int x = in.left(); x <= in.right(); x++)
            counts[picture.pixel(x, y)]++;
    QRgb best = 0;
    int most = 0;
    for (const auto& [rgb, n] : counts)
        if (n > most) {
            most = n;
            best = rgb;
        }
    return QColor(best);
}

// Every tab's title on the ground it is painted on: the tab's declared ground (chosen or not),
// and its declared text at the ratio against that ground.
void checkTabTitles(QWidget* top, QTabWidget* tabs, const std::map<QString, std::map<QString, QString>>& sheet,
                    const QString& shot)
{
    const QString tab = QStringLiteral("QTabWidget QTabBar::tab");
    const QString chosen = QStringLiteral("QTabWidget QTabBar::tab:selected");
    const QImage pic = top->grab().toImage();
    QTabBar* bar = tabs->tabBar();
    for (int t = 0; t < tabs->count(); t++) {
        if (!tabs->isTabVisible(t))
            continue;
        SCOPED_TRACE(tabs->tabText(t).toStdString());
        const bool current = t == tabs->currentIndex();
        const QColor wantGround = declared(sheet, current ? chosen : tab, QStringLiteral("background"));
        const QColor text = declared(sheet, current ? chosen : tab, QStringLiteral("color"));
        const QRect r = bar->tabRect(t);
        const QRect inPic(bar->mapTo(top, r.topLeft()) * pic.devicePixelRatio(), r.size() * pic.devicePixelRatio());
        const QColor ground = mostPainted(pic, inPic);
        EXPECT_EQ(ground.name().toStdString(), wantGround.name().toStdString()) << "the tab is not painted on the theme's ground";
        EXPECT_GE(contrast(text, ground), kMinContrast)
            << text.name().toStdString() << " on " << ground.name().toStdString();
    }
    saveShot(pic, shot);
}

} // namespace

TEST(StyleContrast, DeclaredTextAndGroundMeetTheRatio)
{
    testApplication();
    const auto sheet = rules(styleSheet());
    const struct Row {
        const char* what;
        const char* textRule;
        const char* groundRule;
    } rows[] = {
        {"list items", "QListView", "QListView"},
        {"a selected list item", "QListView::item:selected", "QListView::item:selected"},
        {"a disabled list item", "QListView::item:disabled", "QListView"},
        {"labels on a tab", "QWidget", "QTabWidget::pane"},
        {"a tab's title", "QTabWidget QTabBar::tab", "QTabWidget QTabBar::tab"},
        {"the chosen tab's title", "QTabWidget QTabBar::tab:selected", "QTabWidget QTabBar::tab:selected"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const QColor text = declared(sheet, QString::fromLatin1(r.textRule), QStringLiteral("color"));
        const QColor ground = declared(sheet, QString::fromLatin1(r.groundRule), QStringLiteral("background"));
        ASSERT_TRUE(text.isValid()) << "no colour declared for " << r.textRule;
        ASSERT_TRUE(ground.isValid()) << "no ground declared for " << r.groundRule;
        EXPECT_GE(contrast(text, ground), kMinContrast)
            << text.name().toStdString() << " on " << ground.name().toStdString();
    }
}

// The time dialog's zone button ("...") and its date edit stand on the theme's dark grounds,
// not on the light default under the theme's pale text (spin boxes of the encoder dialogs were
// unreadable that way).
TEST(StyleContrast, AToolButtonAndASpinBoxStandOnTheThemesGround)
{
    testApplication();
    const QString css = styleSheet();
    const auto sheet = rules(css);
    const QColor buttonGround = declared(sheet, QStringLiteral("QToolButton"), QStringLiteral("background"));
    const QColor spinGround = declared(sheet, QStringLiteral("QAbstractSpinBox"), QStringLiteral("background"));
    ASSERT_TRUE(buttonGround.isValid()) << "no ground declared for QToolButton";
    ASSERT_TRUE(spinGround.isValid()) << "no ground declared for QAbstractSpinBox";
    EXPECT_EQ(buttonGround.name(), declared(sheet, QStringLiteral("QPushButton"), QStringLiteral("background")).name());
    Form<Ui::TimeSetting> time(css);
    QCoreApplication::processEvents();
    const QImage pic = time.picture();
    saveShot(pic, QStringLiteral("contrast_time_dialog.png"));
    // Each inside its border, left of its text.
    QWidget* btn = time.ui.btnTimezone;
    EXPECT_EQ(groundAt(time.dlg, pic, btn, QPoint(3, btn->height() / 2)).name(), buttonGround.name());
    QWidget* edit = time.ui.dtSetting;
    EXPECT_EQ(groundAt(time.dlg, pic, edit, QPoint(3, edit->height() / 2)).name(), spinGround.name());
}

// The forms as painted: the list and the tab page show the declared ground (not the light
// default under the theme's light text), and their text meets the ratio against it.
TEST(StyleContrast, ListsAndTabLabelsArePaintedReadable)
{
    testApplication();
    const QString css = styleSheet();
    const auto sheet = rules(css);
    const QColor listGround = declared(sheet, QStringLiteral("QListView"), QStringLiteral("background"));
    const QColor paneGround = declared(sheet, QStringLiteral("QTabWidget::pane"), QStringLiteral("background"));

    auto checkList = [&](Form<Ui::PresetManager>* f1, Form<Ui::RelayOutputSetting>* f2) {
        QListWidget* list = f1 ? f1->ui.listPreset : f2->ui.listRelays;
        QDialog& dlg = f1 ? f1->dlg : f2->dlg;
        list->addItem(QStringLiteral("Gate north"));
        list->addItem(QStringLiteral("Preset  12345"));
        QCoreApplication::processEvents();
        const QImage pic = f1 ? f1->picture() : f2->picture();
        QWidget* vp = list->viewport();
        const QColor ground = groundAt(dlg, pic, vp, QPoint(vp->width() - 4, vp->height() - 4));
        EXPECT_EQ(ground.name(), listGround.name()) << "the list is not painted on the theme's ground";
        const QColor text = list->palette().color(QPalette::Text);
        EXPECT_GE(contrast(text, ground), kMinContrast) << text.name().toStdString() << " on "
                                                        << ground.name().toStdString();
        return pic;
    };
    {
        Form<Ui::PresetManager> presets(css);
        presets.dlg.resize(320, 300);
        saveShot(checkList(&presets, nullptr), QStringLiteral("contrast_presets.png"));
    }
    {
        Form<Ui::RelayOutputSetting> relays(css);
        saveShot(checkList(nullptr, &relays), QStringLiteral("contrast_relays.png"));
    }

    Form<Ui::NetworkSetting> network(css);
    QTabWidget* tabs = network.ui.tabWidget;
    for (int t = 0; t < tabs->count(); t++) {
        tabs->setCurrentIndex(t);
        QCoreApplication::processEvents();
        const QImage pic = network.picture();
        SCOPED_TRACE(tabs->tabText(t).toStdString());
        int seen = 0;
        for (QLabel* label : tabs->widget(t)->findChildren<QLabel*>()) {
            if (!label->isVisible() || label->text().isEmpty())
                continue;
            // The label's own corner: the ground under it, clear of its glyphs.
            const QColor ground = groundAt(network.dlg, pic, label, QPoint(0, 0));
            EXPECT_EQ(ground.name(), paneGround.name()) << label->objectName().toStdString();
            const QColor text = label->palette().color(QPalette::WindowText);
            EXPECT_GE(contrast(text, ground), kMinContrast)
                << label->objectName().toStdString() << ": " << text.name().toStdString() << " on "
                << ground.name().toStdString();
            seen++;
        }
        EXPECT_GT(seen, 0);
        checkTabTitles(&network.dlg, tabs, sheet, QStringLiteral("contrast_network_tab%1.png").arg(t));
    }

    // The camera panel's tabs are titled the same way.
    Form<Ui::FloatWidget> panel(css);
    for (int t = 0; t < panel.ui.tabWidget->count(); t++) {
        panel.ui.tabWidget->setCurrentIndex(t);
        QCoreApplication::processEvents();
        checkTabTitles(&panel.dlg, panel.ui.tabWidget, sheet, QStringLiteral("contrast_panel_tab%1.png").arg(t));
    }
}
