// The preset manager against the canned camera (a real PTZ camera's answers): the list it
// loads, the preset it adds, the selection the buttons need, the refusals it shows, and that a
// silent camera never holds the window. Run through scripts/netns.sh.
#include "PresetManager.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <string>
#include <vector>

#include "../app/client_test_support.h"
#include "../dialogs/box_watcher.h"
#include "../dialogs/device_job_harness.h"
#include "DeviceData.h"
#include "canned_device.h"
#include "onvif_api.h"

namespace {

// Each test gets its own sandbox, canned camera and device record. SetUp makes the ONVIF calls
// directly, so the dialog starts with capabilities and profiles already read and its own traffic
// can be counted exactly.
class PresetManagerTest : public ::testing::Test, public ClientWindowFixture
{
protected:
    CannedDevice cam;
    // The pointer addDevice returned, not the address of SetUp's local record, which is gone by
    // the time a test body runs.
    ONVIF_DEVICE_EX* dev = nullptr;

    void SetUp() override
    {
        // A failed ASSERT here skips the test body, but googletest still runs TearDown, so the
        // sandbox is left either way.
        ASSERT_TRUE(enterClientSandbox());
        ASSERT_TRUE(cam.start());
        ONVIF_DEVICE_EX rec = cannedCameraRecord(cam.port());
        dev = g_pDevData->addDevice(&rec);
        ASSERT_NE(dev, nullptr);
        ASSERT_EQ(1, onvif_api_GetCapabilities(dev)) << onvif_GetErrString(dev);
        ASSERT_EQ(1, onvif_api_GetProfiles(dev)) << onvif_GetErrString(dev);
        // This answer holds one preset, named onviftest with token 1. The tests that select row 0
        // or count entries after a load rely on it.
        cam.set_answer("ptz.GetPresets", 200, answer("ptz.GetPresetsWithPreset.xml"));
        cam.clear_requests();
    }
    void TearDown() override { leaveClientSandbox(); }

    static std::string answer(const char* file)
    {
        return canned_read_file(canned_default_answers() + "/" + file);
    }
    // Keeps the requests whose SOAP action names the PTZ service, in the order the camera lists
    // them, so device or media requests never upset the counts.
    std::vector<CannedRequest> ptz()
    {
        std::vector<CannedRequest> out;
        for (const CannedRequest& r : cam.requests())
            if (r.action.find("ptz/wsdl") != std::string::npos)
                out.push_back(r);
        return out;
    }
    // Widgets are found by object name. Renaming one in the form makes findChild return null, and
    // the tests dereference the result unchecked, so they would crash instead of failing an
    // expectation.
    static QListWidget* list(PresetManager& d) { return d.findChild<QListWidget*>("listPreset"); }
    static QPushButton* button(PresetManager& d, const char* name) { return d.findChild<QPushButton*>(name); }
};

TEST_F(PresetManagerTest, LoadsTheCurrentProfilesPresets)
{
    PresetManager dlg(dev, nullptr, Qt::WindowCloseButtonHint);
    EXPECT_EQ(dlg.windowTitle(), "Preset manager - 127.0.0.1");
    // Constructing the dialog is enough to start the load, without show(); the list is checked
    // only once the dialog is idle again.
    ASSERT_TRUE(waitIdle(&dlg));
    ASSERT_EQ(list(dlg)->count(), 1);
    EXPECT_EQ(list(dlg)->item(0)->text(), "onviftest");
    // The item's text is the preset's name; its token travels in Qt::UserRole.
    EXPECT_EQ(list(dlg)->item(0)->data(Qt::UserRole).toString(), "1");
    std::vector<CannedRequest> reqs = ptz();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_NE(reqs[0].body.find("<tptz:ProfileToken>Profile_1</tptz:ProfileToken>"), std::string::npos);
    EXPECT_FALSE(dlg.isChanged());

    dlg.resize(320, 300);
    dlg.show();
    // The directory must already exist, because saving a pixmap does not create it and the
    // expectation would fail.
    const QString dir = qEnvironmentVariable("MARLUNE_SCREENSHOT_DIR", "/tmp");
    EXPECT_TRUE(dlg.grab().save(dir + "/PresetManager.png"));
}

// The list that could not be read is said in the form, not in a box; Add still stores the
// camera's current position.
TEST_F(PresetManagerTest, AFailedLoadOpensEmptyWithoutAMessage)
{
    BoxWatcher boxes;
    // Set before the dialog is constructed, since the load begins there, and lifted only once idle
    // so that the later Add gets a real answer.
    cam.fail(CannedFault::SoapFault);
    PresetManager dlg(dev);
    ASSERT_TRUE(waitIdle(&dlg));
    cam.fail(CannedFault::None);
    // Gives a box that was merely queued the chance to open, so the zero count below means
    // something.
    QCoreApplication::processEvents();
    EXPECT_EQ(list(dlg)->count(), 0);
    EXPECT_EQ(boxes.seen.count, 0);
    const QString status = dlg.findChild<QLabel*>("labStatus")->text();
    EXPECT_TRUE(status.startsWith("Get presets failed! reason : ")) << status.toStdString();
    dlg.resize(320, 300);
    dlg.show();
    const QString dir = qEnvironmentVariable("MARLUNE_SCREENSHOT_DIR", "/tmp");
    EXPECT_TRUE(dlg.grab().save(dir + "/PresetManager_failed.png"));

    ASSERT_TRUE(button(dlg, "btnSetPreset")->isEnabled());
    // Drops the failed load's request. The single SetPreset expected afterwards also shows that
    // Add puts its entry in the list without loading it again.
    cam.clear_requests();
    QTest::mouseClick(button(dlg, "btnSetPreset"), Qt::LeftButton);
    ASSERT_TRUE(waitIdle(&dlg));
    std::vector<CannedRequest> reqs = ptz();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].op, "SetPreset");
    EXPECT_EQ(list(dlg)->count(), 1);
    EXPECT_TRUE(dlg.isChanged());
    EXPECT_EQ(boxes.seen.count, 0);
}

TEST_F(PresetManagerTest, AddNamesThePresetByTheTickAndKeepsTheReturnedToken)
{
    PresetManager dlg(dev);
    ASSERT_TRUE(waitIdle(&dlg));
    cam.clear_requests();
    QTest::mouseClick(button(dlg, "btnSetPreset"), Qt::LeftButton);
    ASSERT_TRUE(waitIdle(&dlg));
    ASSERT_EQ(list(dlg)->count(), 2);
    const QString name = list(dlg)->item(1)->text();
    // The pattern lets spaces or a minus sign stand before the digits. Preset is 6 characters and
    // the number at least 8, hence the minimum of 14: a six-digit number would need two characters
    // of padding.
    EXPECT_TRUE(QRegularExpression("^Preset[ -]*\\d+$").match(name).hasMatch()) << name.toStdString();
    EXPECT_GE(name.size(), 14) << "the number takes at least 8 characters";
    // The canned SetPreset answer returns the same token as the loaded preset, so two rows now
    // carry token 1: entries are not merged by token.
    EXPECT_EQ(list(dlg)->item(1)->data(Qt::UserRole).toString(), "1");
    EXPECT_TRUE(dlg.isChanged());
    std::vector<CannedRequest> reqs = ptz();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].op, "SetPreset");
    EXPECT_NE(reqs[0].body.find("<tptz:PresetName>" + name.toStdString() + "</tptz:PresetName>"),
              std::string::npos);
    // In ONVIF a SetPreset that carries a token overwrites that preset; leaving it out asks the
    // camera for a new one.
    EXPECT_EQ(reqs[0].body.find("<tptz:PresetToken>"), std::string::npos);
}

TEST_F(PresetManagerTest, NoSelectionSendsNothing)
{
    BoxWatcher boxes;
    PresetManager dlg(dev);
    ASSERT_TRUE(waitIdle(&dlg));
    // Clears any current row the load may have left, so both buttons really act without a
    // selection.
    list(dlg)->setCurrentRow(-1);
    cam.clear_requests();
    QTest::mouseClick(button(dlg, "btnRemovePreset"), Qt::LeftButton);
    QTest::mouseClick(button(dlg, "btnGotoPreset"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_FALSE(dlg.isBusy());
    EXPECT_TRUE(ptz().empty());
    EXPECT_EQ(boxes.seen.count, 0);
    EXPECT_FALSE(dlg.isChanged());
}

TEST_F(PresetManagerTest, TheCamerasRefusalOfAMissingPresetIsShown)
{
    // Only the GotoPreset answer changes; the load still succeeds and supplies the row to select.
    cam.set_answer("ptz.GotoPreset", 500, answer("ptz.GotoPresetMissing.xml"));
    BoxWatcher boxes;
    PresetManager dlg(dev);
    ASSERT_TRUE(waitIdle(&dlg));
    list(dlg)->setCurrentRow(0);
    QTest::mouseClick(button(dlg, "btnGotoPreset"), Qt::LeftButton);
    ASSERT_TRUE(waitIdle(&dlg));
    EXPECT_EQ(boxes.seen.count, 1);
    EXPECT_EQ(boxes.seen.title, "Preset error");
    EXPECT_TRUE(boxes.seen.text.startsWith("Could not move to the preset. Reason: ")) << boxes.seen.text.toStdString();
    EXPECT_EQ(list(dlg)->count(), 1);
}

TEST_F(PresetManagerTest, RemoveTakesTheEntryOutOnlyWhenTheCameraAgrees)
{
    // The camera's own refusal of a bad preset token.
    cam.set_answer("ptz.RemovePreset", 500, answer("ptz.GotoPresetMissing.xml"));
    BoxWatcher boxes;
    PresetManager dlg(dev);
    ASSERT_TRUE(waitIdle(&dlg));
    list(dlg)->setCurrentRow(0);
    QTest::mouseClick(button(dlg, "btnRemovePreset"), Qt::LeftButton);
    ASSERT_TRUE(waitIdle(&dlg));
    EXPECT_EQ(boxes.seen.count, 1);
    EXPECT_EQ(boxes.seen.title, "Tips");
    EXPECT_TRUE(boxes.seen.text.startsWith("Remove preset failed! reason : "));
    EXPECT_EQ(list(dlg)->count(), 1);
    EXPECT_FALSE(dlg.isChanged());

    // Despite the file's name, the reply goes out with status 200 and the dialog takes it as
    // agreement. The row needs no new selection, because the refusal left the entry and the
    // current row in place.
    cam.set_answer("ptz.RemovePreset", 200, answer("ptz.RemovePresetMissing.xml"));
    QTest::mouseClick(button(dlg, "btnRemovePreset"), Qt::LeftButton);
    ASSERT_TRUE(waitIdle(&dlg));
    EXPECT_EQ(list(dlg)->count(), 0);
    EXPECT_TRUE(dlg.isChanged());
}

// Opening, Go to and closing against a camera that says nothing never hold the window.
TEST_F(PresetManagerTest, ASilentCameraNeverHoldsTheWindow)
{
    // Set before any dialog exists, so that requests the camera leaves unanswered give up by
    // themselves.
    onvif_SetTimeout(dev, 2000);
    BoxWatcher boxes;
    expectSilentCameraNeverHoldsTheWindow(
        cam, [&] { return new PresetManager(dev); },
        [](QDialog* d) {
            // Without a current row Go to sends nothing, and the click would not test waiting on
            // the camera at all.
            d->findChild<QListWidget*>("listPreset")->setCurrentRow(0);
            QTest::mouseClick(d->findChild<QPushButton*>("btnGotoPreset"), Qt::LeftButton);
        });
}

} // namespace
