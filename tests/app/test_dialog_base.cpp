/*
 * Checks how DialogTitleBar treats the keyboard and its constructor arguments, using a small form
 * built on top of it. Escape must leave the dialog open with its input intact, while Return, Enter
 * and closing still end it with the usual result codes. The tests show real windows and send real
 * key events, so the application object has to exist first, which the fixture sees to.
 */
#include "DialogTitleBar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "app_instance.h"

namespace {

// A settings-like dialog: one field the operator typed into, OK as the default button.
class FormDialog : public DialogTitleBar
{
public:
    // Edit field, layout and buttons have the dialog as parent and are deleted with it, so edit
    // and ok are valid only as long as the dialog lives.
    explicit FormDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowCloseButtonHint)
        : DialogTitleBar(parent, flags)
    {
        setWindowTitle("System settings");
        auto* form = new QFormLayout(this);
        edit = new QLineEdit(this);
        form->addRow("Probe interval", edit);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        ok = buttons->button(QDialogButtonBox::Ok);
        // Return typed in the edit field reaches the dialog, which then clicks this button;
        // accepted then ends exec().
        ok->setDefault(true);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        form->addRow(buttons);
    }
    QLineEdit* edit;
    QPushButton* ok;
};

class DialogBase : public ::testing::Test
{
protected:
    // Widgets cannot be created without an application object.
    void SetUp() override { testApplication(); }
};

// The key goes first to the edit field, as when typing, and then straight to the dialog. Modifiers
// are tried because a check for plain Escape alone could let Shift+Escape through.
TEST_F(DialogBase, EscapeWithAnyModifierIsSwallowed)
{
    const Qt::KeyboardModifiers mods[] = {Qt::NoModifier, Qt::ShiftModifier, Qt::ControlModifier,
                                          Qt::AltModifier};
    for (Qt::KeyboardModifiers m : mods) {
        SCOPED_TRACE((int)m);
        FormDialog dlg;
        QSignalSpy rejected(&dlg, &QDialog::rejected);
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        dlg.edit->setText("45");
        dlg.edit->setFocus();
        QTest::keyClick(dlg.edit, Qt::Key_Escape, m);
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(rejected.count(), 0);
        EXPECT_EQ(dlg.edit->text(), "45") << "typed value kept";

        // Left accepted, so it does not travel on to a parent either.
        QKeyEvent ev(QEvent::KeyPress, Qt::Key_Escape, m);
        // The direct send returns after delivery, so the flag can be read at once. A key event
        // starts out accepted, hence a false here would mean the dialog had passed it on.
        QApplication::sendEvent(&dlg, &ev);
        EXPECT_TRUE(ev.isAccepted());
        EXPECT_TRUE(dlg.isVisible());
    }
}

TEST_F(DialogBase, ExecReturnsOnlyThroughButtonsOrClose)
{
    struct Row { const char* name; int key; bool closeAfter; int want; };
    const Row rows[] = {
        {"Escape, then frame close", Qt::Key_Escape, true, QDialog::Rejected},
        {"Return presses the default button", Qt::Key_Return, false, QDialog::Accepted},
        {"Enter presses the default button", Qt::Key_Enter, false, QDialog::Accepted},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        FormDialog dlg;
        bool openAfterKey = false;
        // Must be queued before exec(), which blocks. The timer fires once the dialog's own event
        // loop runs, so the key arrives while exec() is waiting.
        QTimer::singleShot(0, &dlg, [&] {
            QTest::keyClick(dlg.edit, (Qt::Key)r.key);
            openAfterKey = dlg.isVisible();
            if (r.closeAfter)
                dlg.close();    // what the frame's close button does
        });
        int result = dlg.exec();
        EXPECT_EQ(result, r.want);
        // closeAfter is set only for the Escape row, so it doubles as the expected value.
        EXPECT_EQ(openAfterKey, r.closeAfter) << "only Escape leaves exec() running";
    }
}

TEST_F(DialogBase, ParentAndFlagsGoToQDialogUnchanged)
{
    QWidget parent;
    const Qt::WindowFlags rows[] = {
        Qt::WindowCloseButtonHint,
        Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint,
        Qt::Window | Qt::FramelessWindowHint,
        Qt::WindowFlags(),
    };
    for (Qt::WindowFlags f : rows) {
        SCOPED_TRACE((int)f);
        DialogTitleBar ours(&parent, f);
        // QDialog itself adds the dialog type when the flags name no window type, so the expected
        // flags are read from a plain QDialog instead of being written out.
        QDialog plain(&parent, f);
        EXPECT_EQ(ours.windowFlags(), plain.windowFlags());
        EXPECT_EQ(ours.parentWidget(), &parent);
    }
    DialogTitleBar d;
    EXPECT_EQ(qobject_cast<DialogTitleBar*>(static_cast<QObject*>(&d)), &d);
    // The class needs its own meta-object for this; without one the name would be that of the base
    // class.
    EXPECT_STREQ(d.metaObject()->className(), "DialogTitleBar");
}

// Saves a picture of the dialog when MARLUNE_SCREENSHOT_DIR names a folder (run under Xvfb).
TEST_F(DialogBase, Screenshot)
{
    FormDialog dlg;
    dlg.edit->setText("30");
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_GT(dlg.edit->width(), 0);
    EXPECT_TRUE(dlg.ok->isVisible());
    EXPECT_EQ(dlg.windowTitle(), "System settings");
    QByteArray dir = qgetenv("MARLUNE_SCREENSHOT_DIR");
    // The checks above run either way; only the picture depends on the variable. The folder must
    // exist already, since saving does not create it.
    if (!dir.isEmpty()) {
        EXPECT_TRUE(dlg.grab().save(QString::fromLocal8Bit(dir) + "/dialog_title_bar.png"));
    }
}

}  // namespace
