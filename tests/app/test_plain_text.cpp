// The one way the client shows a peer's text: boxes, questions, labels, tool tips and tray
// messages of PlainText.h, each fed markup and plain text that only looks like it.
#include <gtest/gtest.h>

#include <functional>

#include <QAbstractButton>
#include <QHelpEvent>
#include <QListView>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include "About.h"
#include "PlainText.h"
#include "app_instance.h"
#include "drawn_text.h"

namespace {

// What a box run by show() drew, the box answered with answer (NoButton: closed by Escape).
struct BoxDrawn
{
    bool came = false;
    DrawnText text;
    DrawnText informative;
    bool informativeShown = false;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

BoxDrawn runBox(const std::function<void()>& show, QMessageBox::StandardButton answer = QMessageBox::NoButton)
{
    BoxDrawn seen;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || seen.came)
            return;
        seen.came = true;
        seen.text = drawnText(box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")));
        auto* info = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        seen.informativeShown = info != nullptr;
        seen.informative = drawnText(info);
        seen.defaultButton = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
        if (answer == QMessageBox::NoButton)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->button(answer)->click();
    });
    poll.start();
    show();
    return seen;
}

// The tip shown where the pointer rests on w at at; empty when none came up.
DrawnText tipAt(QWidget* w, QPoint at, bool* came)
{
    QHelpEvent help(QEvent::ToolTip, at, w->mapToGlobal(at));
    QApplication::sendEvent(w, &help);
    QLabel* tip = shownToolTip();
    *came = tip != nullptr;
    DrawnText d = drawnText(tip);
    // Gone now, not after its fade: the next look sees only its own tip.
    QToolTip::hideText();
    if (tip)
        tip->hide();
    return d;
}

class PlainTextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testApplication();
        ASSERT_TRUE(dir.isValid());
    }
    QTemporaryDir dir;
};

} // namespace

// Every kind of surface of the helpers, fed each peer text: drawn letter for letter.
TEST_F(PlainTextTest, EverySurfaceDrawsThePeersTextAsItIs)
{
    QWidget window;
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QLabel label(&window);
    label.setOpenExternalLinks(true);
    label.setTextInteractionFlags(Qt::TextBrowserInteraction);
    QWidget tipped(&window);
    tipped.setGeometry(0, 100, 200, 50);
    QStandardItemModel model;
    QListView view(&window);
    view.setGeometry(200, 100, 200, 100);
    view.setModel(&model);
    model.appendRow(new QStandardItem(QStringLiteral("camera")));
    appPlainItemToolTips(&view);
    window.show();

    // Each surface shows text; what it drew, and whether it came up at all.
    using Show = std::function<DrawnText(const QString&, bool*)>;
    const auto boxOf = [](std::function<void(const QString&)> ask) -> Show {
        return [ask](const QString& t, bool* came) {
            const BoxDrawn b = runBox([&] { ask(t); });
            *came = b.came;
            return b.text;
        };
    };
    const struct Surface
    {
        const char* name;
        Show show;
    } surfaces[] = {
        {"information box", boxOf([&](const QString& t) { appInformation(&window, QStringLiteral("Tips"), t); })},
        {"warning box", boxOf([&](const QString& t) { appWarning(&window, QStringLiteral("Tips"), t); })},
        {"critical box", boxOf([&](const QString& t) { appCritical(&window, QStringLiteral("Tips"), t); })},
        {"question", boxOf([&](const QString& t) { appAskYesNo(&window, QStringLiteral("Delete"), t); })},
        // A box built by hand, its informative text set after it was made plain.
        {"hand-built box's informative text",
         [&](const QString& t, bool* came) {
             const BoxDrawn b = runBox([&] {
                 QMessageBox box(QMessageBox::Information, QStringLiteral("Tips"), QStringLiteral("Failed"),
                                 QMessageBox::Ok, &window);
                 appMakePlain(&box);
                 box.setInformativeText(t);
                 box.exec();
             });
             *came = b.came && b.informativeShown;
             return b.informative;
         }},
        {"status label",
         [&](const QString& t, bool* came) {
             appSetPlainText(&label, t);
             *came = true;
             EXPECT_FALSE(label.openExternalLinks());
             EXPECT_FALSE(label.textInteractionFlags() & Qt::LinksAccessibleByMouse);
             return drawnText(&label);
         }},
        {"widget tool tip",
         [&](const QString& t, bool* came) {
             appSetPlainToolTip(&tipped, t);
             return tipAt(&tipped, QPoint(10, 10), came);
         }},
        {"item tool tip",
         [&](const QString& t, bool* came) {
             model.item(0)->setToolTip(QStringLiteral("camera\n") + t);
             return tipAt(view.viewport(), view.visualRect(model.index(0, 0)).center(), came);
         }},
    };
    for (const PeerText& p : peerTexts(dir.filePath("tampered.png"))) {
        for (const Surface& s : surfaces) {
            SCOPED_TRACE(std::string(s.name) + ", " + p.name);
            bool came = false;
            const DrawnText d = s.show(p.text, &came);
            ASSERT_TRUE(came) << "the surface never came up";
            EXPECT_TRUE(d.showsLiterally(p.text)) << d.describe();
        }
    }
    // Lines and runs of spaces stay as they were in a tip.
    bool came = false;
    appSetPlainToolTip(&tipped, QStringLiteral("host:80\n  <b>two</b>  spaces"));
    EXPECT_EQ(tipAt(&tipped, QPoint(10, 10), &came).text, QStringLiteral("host:80\n  <b>two</b>  spaces"));
    // Nothing to say: no tip at all.
    appSetPlainToolTip(&tipped, QString());
    tipAt(&tipped, QPoint(10, 10), &came);
    EXPECT_FALSE(came);
}

// A question answers with the button pressed; closed by Escape, with its No; its default is
// the one asked for.
TEST_F(PlainTextTest, QuestionsAnswerWithTheButtonPressed)
{
    const struct Row
    {
        const char* what;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
        QMessageBox::StandardButton press;      // NoButton: Escape
        QMessageBox::StandardButton want;
    } rows[] = {
        {"yes", QMessageBox::Yes | QMessageBox::No, QMessageBox::No, QMessageBox::Yes, QMessageBox::Yes},
        {"no", QMessageBox::Yes | QMessageBox::No, QMessageBox::No, QMessageBox::No, QMessageBox::No},
        {"escape is no", QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, QMessageBox::NoButton,
         QMessageBox::No},
        {"escape is cancel", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes,
         QMessageBox::NoButton, QMessageBox::Cancel},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        QMessageBox::StandardButton got = QMessageBox::NoButton;
        const BoxDrawn b = runBox(
            [&] { got = appAsk(QMessageBox::Warning, nullptr, QStringLiteral("Ask"), QStringLiteral("Go?"),
                               r.buttons, r.defaultButton); },
            r.press);
        ASSERT_TRUE(b.came);
        EXPECT_EQ(b.defaultButton, r.defaultButton);
        EXPECT_EQ(got, r.want);
    }
    bool yes = true;
    runBox([&] { yes = appAskYesNo(nullptr, QStringLiteral("Ask"), QStringLiteral("Go?")); }, QMessageBox::NoButton);
    EXPECT_FALSE(yes);
    const BoxDrawn b = runBox([&] { yes = appAskYesNo(nullptr, QStringLiteral("Ask"), QStringLiteral("Go?")); },
                              QMessageBox::Yes);
    EXPECT_EQ(b.defaultButton, QMessageBox::No) << "a yes/no question defaults to no";
    EXPECT_TRUE(yes);
}

// The desktop's notification service may read markup in a tray message: what goes there holds
// no markup character, and reads as the text did.
TEST_F(PlainTextTest, TrayTextHoldsNoMarkup)
{
    for (const PeerText& p : peerTexts(dir.filePath("tampered.png"))) {
        SCOPED_TRACE(p.name);
        const QString sent = appTrayText(p.text);
        EXPECT_FALSE(sent.contains(QLatin1Char('<')) || sent.contains(QLatin1Char('>')) ||
                     sent.contains(QLatin1Char('&')))
            << sent.toStdString();
        EXPECT_FALSE(Qt::mightBeRichText(sent));
        QString back = sent;
        back.replace(QChar(0xFF1C), QLatin1Char('<')).replace(QChar(0xFF1E), QLatin1Char('>'));
        back.replace(QChar(0xFF06), QLatin1Char('&'));
        EXPECT_EQ(back, p.text);
    }
    EXPECT_EQ(appTrayText(QStringLiteral("Device 10.0.0.1 received 2 event alarms")),
              QStringLiteral("Device 10.0.0.1 received 2 event alarms"));
}

// The program's own link stays one: About's homepage is the one label the form makes rich.
TEST_F(PlainTextTest, AboutKeepsItsOwnLink)
{
    About about(nullptr, Qt::WindowCloseButtonHint);
    auto* link = about.findChild<QLabel*>(QStringLiteral("labHomepage"));
    ASSERT_NE(link, nullptr);
    const DrawnText d = drawnText(link);
    EXPECT_TRUE(d.rich);
    EXPECT_EQ(d.links, 1);
    EXPECT_EQ(d.text, QStringLiteral(APP_HOMEPAGE_URL));
    EXPECT_TRUE(link->openExternalLinks());
    EXPECT_EQ(drawnText(about.findChild<QLabel*>(QStringLiteral("labVersion"))).links, 0);
}
