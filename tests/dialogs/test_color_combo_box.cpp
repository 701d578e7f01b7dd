// The colour combo box of the OSD editor: its items, the "More..." entry driving the real
// colour dialog, the colour signals and the popup width.
#include <gtest/gtest.h>

#include <QColorDialog>
#include <QListView>
#include <QSignalSpy>
#include <QTimer>

#include "../app/app_instance.h"
#include "QColorComboBox.h"

namespace {

// Returns the item texts in index order, so one expectation can compare the whole list, the
// "More..." entry included.
QStringList texts(const QComboBox& c)
{
    QStringList out;
    for (int i = 0; i < c.count(); i++)
        out << c.itemText(i);
    return out;
}

// Answers the next colour dialog: picks colour, or cancels it when colour is invalid.
class ColorDialogAnswer
{
public:
    // Build this before the call that opens the dialog. That call does not return until the dialog
    // is answered, so the answer has to come from a timer firing inside the dialog's own event
    // loop.
    explicit ColorDialogAnswer(const QColor& colour)
    {
        // An interval of 0 fires on every pass of the event loop, so the search repeats until the
        // dialog is visible.
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this, colour] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QColorDialog*>(w); d && d->isVisible()) {
                    // Stopping first limits the object to one dialog; a second one would stay
                    // open.
                    m_timer.stop();
                    seen++;
                    // Read before setCurrentColor below, so it holds the colour the dialog opened
                    // with.
                    initial = d->currentColor();
                    if (colour.isValid()) {
                        d->setCurrentColor(colour);
                        d->accept();
                    } else {
                        d->reject();
                    }
                    return;
                }
        });
        m_timer.start();
    }
    int seen = 0;
    QColor initial;

private:
    QTimer m_timer;
};

TEST(ColorComboBox, StandardColorsAndMoreEntry)
{
    testApplication();
    QColorComboBox c;
    c.setColorDialogEnabled(true);
    // The entry is an item but not a colour: count() is 1 while colorCount() is 0.
    EXPECT_EQ(texts(c), QStringList({"More..."}));
    EXPECT_EQ(c.colorCount(), 0);
    c.setColorDialogEnabled(true);
    EXPECT_EQ(c.count(), 1) << "enabling twice adds one entry";
    // The colours go in ahead of the existing entry, which moves from index 0 to 16.
    c.setStandardColors();
    ASSERT_EQ(c.colorCount(), 16);
    const struct
    {
        int index;
        const char* name;
        QColor colour;
    } rows[] = {
        {0, "Black", Qt::black},         {1, "White", Qt::white},         {2, "Dark red", Qt::darkRed},
        {3, "Green", Qt::green},         {5, "Blue", Qt::blue},           {9, "Magenta", Qt::magenta},
        {12, "Dark yellow", Qt::darkYellow}, {15, "Light gray", Qt::lightGray},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(c.itemText(r.index), r.name);
        EXPECT_EQ(c.color(r.index), r.colour) << r.name;
    }
    EXPECT_EQ(c.itemText(16), "More...");
    // Index 16 is "More..." and 99 is out of range; both give an invalid colour.
    EXPECT_FALSE(c.color(16).isValid());
    EXPECT_FALSE(c.color(99).isValid());
    EXPECT_EQ(c.findText("Red"), -1) << "no plain red";
    EXPECT_EQ(c.itemIcon(0).availableSizes().value(0), QSize(12, 12));

    // Starting on green (3) makes the move to blue (5) visible.
    c.setCurrentIndex(3);
    c.setCurrentColor(Qt::blue);
    EXPECT_EQ(c.currentIndex(), 5);
    c.setCurrentColor(QColor(1, 2, 3));
    EXPECT_EQ(c.currentIndex(), 5) << "no match keeps the selection";
    EXPECT_EQ(c.currentColor(), QColor(Qt::blue));

    // Inserting at 0 pushes Black to index 1, the item whose data is replaced below.
    c.insertColor(0, QColor(1, 2, 3), "Mine");
    EXPECT_EQ(c.color(0), QColor(1, 2, 3));
    c.setItemData(1, QStringLiteral("#ff0000"), Qt::UserRole);
    EXPECT_EQ(c.color(1), QColor(255, 0, 0)) << "other data converted";
    c.setItemData(1, QStringLiteral("no colour"), Qt::UserRole);
    EXPECT_FALSE(c.color(1).isValid());

    c.setColorDialogEnabled(false);
    // The 16 standard colours and "Mine" remain, 17 items that are all colours.
    EXPECT_EQ(c.colorCount(), c.count());
    EXPECT_EQ(c.findText("More..."), -1);
}

TEST(ColorComboBox, PickingAndCancelling)
{
    testApplication();
    QColorComboBox c;
    c.setStandardColors();
    c.setColorDialogEnabled(true);
    QSignalSpy activated(&c, qOverload<QColor>(&QColorComboBox::activated));

    {
        ColorDialogAnswer none{QColor()};
        c.setCurrentIndex(16);
        c.emitActivatedColor(16);
        EXPECT_EQ(none.seen, 1);
        EXPECT_EQ(none.initial, QColor(Qt::white));
    }
    // takeFirst() below empties the spy again, so the next count of 1 covers new signals alone.
    ASSERT_EQ(activated.count(), 1);
    EXPECT_FALSE(activated.takeFirst().at(0).value<QColor>().isValid()) << "nothing activated before";
    EXPECT_EQ(c.currentIndex(), 16) << "stays on More...";

    const QColor picks[] = {QColor(10, 20, 30), QColor(40, 50, 60)};
    for (int i = 0; i < 2; i++) {
        ColorDialogAnswer pick{picks[i]};
        // Read anew on each pass: the picked colour takes the entry's index and "More..." moves
        // down one, from 16 to 17 and then 18.
        const int more = c.count() - 1;
        c.emitActivatedColor(more);
        EXPECT_EQ(c.itemText(more), QString("User color %1").arg(i + 1));
        EXPECT_EQ(c.currentIndex(), more);
        EXPECT_EQ(c.itemText(c.count() - 1), "More...");
        ASSERT_EQ(activated.count(), 1);
        EXPECT_EQ(activated.takeFirst().at(0).value<QColor>(), picks[i]);
    }
    EXPECT_EQ(c.colorCount(), 18);

    // Dark red becomes the last activated colour, the one a cancelled dialog must return to. Its
    // own signal is cleared so that the single signal counted below comes from the cancel.
    c.emitActivatedColor(2);
    activated.clear();
    {
        ColorDialogAnswer none{QColor()};
        c.setCurrentIndex(c.count() - 1);
        c.emitActivatedColor(c.count() - 1);
    }
    EXPECT_EQ(c.currentIndex(), 2) << "back to the last activated colour";
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.takeFirst().at(0).value<QColor>(), QColor(Qt::darkRed));
    EXPECT_EQ(c.colorCount(), 18);
}

TEST(ColorComboBox, HighlightAndPopupWidth)
{
    testApplication();
    QColorComboBox c;
    c.setStandardColors();
    c.setColorDialogEnabled(true);
    QSignalSpy highlighted(&c, qOverload<QColor>(&QColorComboBox::highlighted));
    c.emitHighlightedColor(16);
    EXPECT_EQ(highlighted.count(), 0) << "More... emits nothing";
    c.emitHighlightedColor(7);
    ASSERT_EQ(highlighted.count(), 1);
    EXPECT_EQ(highlighted.takeFirst().at(0).value<QColor>(), QColor(Qt::cyan));

    ASSERT_NE(qobject_cast<QListView*>(c.view()), nullptr);
    // The popup is a third wider than the box: 300 * 4 / 3 = 400, and 100 * 4 / 3 = 133.3, which
    // becomes 133.
    for (auto [w, want] : {std::pair<int, int>{300, 400}, {100, 133}}) {
        c.resize(w, 24);
        c.show();
        QApplication::processEvents();
        EXPECT_EQ(c.view()->window()->width(), want) << w;
        EXPECT_EQ(c.view()->window()->minimumWidth(), want);
    }
    // The box must leave room for a user colour's text although it holds no such item yet.
    EXPECT_GT(c.sizeHint().width(), c.fontMetrics().horizontalAdvance("User Color 99"));
}

}  // namespace
