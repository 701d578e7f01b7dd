// The video poll settings dialog over a settings store of the test's own: what it shows for the
// stored values, what Confirm stores, and that Cancel stores nothing.
#include "VideoPollSetting.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>

#include "../app/client_test_support.h"
#include "SettingsStore.h"
#include "liveview_test_support.h"

namespace {

class VideoPollSettingTest : public ::testing::Test, public LiveviewFixture
{
protected:
    static QComboBox* windows(VideoPollSetting& d) { return d.findChild<QComboBox*>("cmbPollWindows"); }
    static QSpinBox* interval(VideoPollSetting& d) { return d.findChild<QSpinBox*>("spinPollInterval"); }
    static QCheckBox* autoStart(VideoPollSetting& d) { return d.findChild<QCheckBox*>("chkAutoStartPolling"); }
    static QPushButton* button(VideoPollSetting& d, const char* name) { return d.findChild<QPushButton*>(name); }
};

TEST_F(VideoPollSettingTest, ShowsAndStoresTheValues)
{
    const struct
    {
        const char* name;
        VideoPollConfig in;
        const char* shownWindows;
        int shownInterval;
        bool shownAuto;
        VideoPollConfig stored;
    } rows[] = {
        {"defaults", {4, 60, 0}, "4", 60, false, {4, 60, 0}},
        {"32 is not offered: shows and saves 8", {32, 60, 0}, "8", 60, false, {8, 60, 0}},
        {"25 likewise", {25, 30, 1}, "8", 30, true, {8, 30, 1}},
        {"zero windows", {0, 10, 0}, "8", 10, false, {8, 10, 0}},
        {"one window", {1, 10000, 7}, "1", 10000, true, {1, 10000, 1}},
        {"sixteen", {16, 600, 0}, "16", 600, false, {16, 600, 0}},
        {"interval below the range is clamped", {9, 5, 0}, "9", 10, false, {9, 10, 0}},
        {"interval above the range is clamped", {6, 20000, 0}, "6", 10000, false, {6, 10000, 0}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        setNumOfPollWindows(-1);
        setPollInterval(-1);
        setAutoStartPoll(-1);
        VideoPollSetting dlg(r.in, nullptr, Qt::WindowCloseButtonHint);
        ASSERT_EQ(windows(dlg)->count(), 6);
        EXPECT_EQ(windows(dlg)->currentText(), r.shownWindows);
        EXPECT_EQ(interval(dlg)->value(), r.shownInterval);
        EXPECT_EQ(autoStart(dlg)->isChecked(), r.shownAuto);
        button(dlg, "btnConfirm")->click();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(getNumOfPollWindows(), r.stored.numOfPollWindows);
        EXPECT_EQ(getPollInterval(), r.stored.pollInterval);
        EXPECT_EQ(getAutoStartPoll(), r.stored.autoStartPoll);
        EXPECT_EQ(dlg.config().numOfPollWindows, r.stored.numOfPollWindows);
        EXPECT_EQ(dlg.config().pollInterval, r.stored.pollInterval);
        EXPECT_EQ(dlg.config().autoStartPoll, r.stored.autoStartPoll);
    }
}

TEST_F(VideoPollSettingTest, ChangedAndConfirmedIsStored)
{
    VideoPollSetting dlg({4, 60, 0}, nullptr, Qt::WindowCloseButtonHint);
    EXPECT_EQ(dlg.windowTitle(), "Video poll setting");
    QStringList items;
    for (int i = 0; i < windows(dlg)->count(); i++)
        items << windows(dlg)->itemText(i) + "=" + windows(dlg)->itemData(i).toString();
    EXPECT_EQ(items, QStringList({"1=1", "4=4", "6=6", "8=8", "9=9", "16=16"}));
    windows(dlg)->setCurrentIndex(3);
    interval(dlg)->setValue(45);
    autoStart(dlg)->setChecked(true);
    dlg.show();
    EXPECT_TRUE(saveShot(&dlg, "VideoPollSetting.png"));
    button(dlg, "btnConfirm")->click();
    EXPECT_EQ(getNumOfPollWindows(), 8);
    EXPECT_EQ(getPollInterval(), 45);
    EXPECT_EQ(getAutoStartPoll(), 1);
}

TEST_F(VideoPollSettingTest, CancelStoresNothing)
{
    setNumOfPollWindows(9);
    setPollInterval(120);
    setAutoStartPoll(0);
    VideoPollSetting dlg({9, 120, 0}, nullptr, Qt::WindowCloseButtonHint);
    dlg.show();
    windows(dlg)->setCurrentIndex(0);
    interval(dlg)->setValue(15);
    autoStart(dlg)->setChecked(true);
    button(dlg, "btnCancel")->click();
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(getNumOfPollWindows(), 9);
    EXPECT_EQ(getPollInterval(), 120);
    EXPECT_EQ(getAutoStartPoll(), 0);
    EXPECT_EQ(dlg.config().numOfPollWindows, 9);
    EXPECT_EQ(dlg.config().pollInterval, 120);
    EXPECT_EQ(dlg.config().autoStartPoll, 0);
}

} // namespace
