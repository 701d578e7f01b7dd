// The "Video encoding settings" and "Audio encoding settings" launchers of the main window
// against the canned camera: which dialog opens for the "media2" setting and the device's
// services, and that only a changed encoder has the device fetched again. Run through
// scripts/netns.sh.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <functional>

#include "../dialogs/device_job_harness.h"
#include "DeviceData.h"
#include "DeviceModel.h"
#include "launcher_test_support.h"
#include "onvif_device.h"
#include "onvif_trans.h"
#include "ui_OnvifClient.h"

namespace {

class EncoderLaunchTest : public LauncherTest
{
};

// Reads the atomic that marks the background information fetch. The test treats 0 as no fetch
// running and waits for it before counting requests or removing the device.
int infoThreadOf(ONVIF_DEVICE_EX* d)
{
    return d->infoThread.load();
}

// Compares the operation name alone, without the service, so a Set sent to either media service is
// counted under the same name.
size_t countOp(const std::vector<CannedRequest>& log, const std::string& op)
{
    size_t n = 0;
    for (const CannedRequest& r : log)
        n += r.op == op;
    return n;
}

// The Media2 dialog opens only if the setting is on and the device has the service; either one
// missing gives the older dialog. Each row opens the launcher twice, first without touching
// anything and then with a change, and compares the requests the camera received.
TEST_F(EncoderLaunchTest, TheServiceInUsePicksTheDialogAndOnlyAChangeFetches)
{
    const struct
    {
        const char* what;
        void (OnvifClient::*slot)();
        int media2Setting;
        bool deviceMedia2;
        const char* dialogClass;
        // Name of a spin box or a combo box; the change step below looks for one and then the
        // other.
        const char* widget;       // changed when the row applies
        const char* setOp;
    } rows[] = {
        {"video, media2 on", &OnvifClient::slotVideoEncodingSetting, 1, true, "EncodingSetting2", "spinBitrate",
         "SetVideoEncoderConfiguration"},
        {"video, media2 off", &OnvifClient::slotVideoEncodingSetting, 0, true, "EncodingSetting", "spinBitrate",
         "SetVideoEncoderConfiguration"},
        {"video, no media2 service", &OnvifClient::slotVideoEncodingSetting, 1, false, "EncodingSetting",
         "spinBitrate", "SetVideoEncoderConfiguration"},
        {"audio, media2 on", &OnvifClient::slotAudioEncodingSetting, 1, true, "AudioEncodingSetting2", "cmbBitrate",
         "SetAudioEncoderConfiguration"},
        {"audio, media2 off", &OnvifClient::slotAudioEncodingSetting, 0, true, "AudioEncodingSetting", "cmbBitrate",
         "SetAudioEncoderConfiguration"},
    };
    const std::string d4 = canned_default_answers();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // A camera per row, so answers and logged requests do not carry over.
        CannedDevice cam;
        // What device-4 lacks for the dialogs; the Set answers are empty ones.
        const std::string ns1 = "http://www.onvif.org/ver10/media/wsdl", ns2 = "http://www.onvif.org/ver20/media/wsdl";
        // Builds a SOAP answer with an empty body element: prefix trt and operation
        // SetVideoEncoderConfiguration give <trt:SetVideoEncoderConfigurationResponse/>, with trt
        // bound to the given namespace.
        auto empty = [](const std::string& p, const std::string& ns, const std::string& op) {
            return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:" + p +
                   "=\"" + ns + "\"><s:Body><" + p + ":" + op + "Response/></s:Body></s:Envelope>";
        };
        cam.set_answer("media.SetVideoEncoderConfiguration", 200, empty("trt", ns1, "SetVideoEncoderConfiguration"));
        cam.set_answer("media.SetAudioEncoderConfiguration", 200, empty("trt", ns1, "SetAudioEncoderConfiguration"));
        cam.set_answer("media2.SetAudioEncoderConfiguration", 200, empty("tr2", ns2, "SetAudioEncoderConfiguration"));
        cam.set_answer("media.GetAudioEncoderConfigurationOptions", 200,
                       canned_read_file(std::string(MARLUNE_FIXTURES_DIR) +
                                        "/onvif/ex_onvif/get_audio_encoder_configuration_options.xml"));
        const std::string ours = std::string(MARLUNE_SOURCE_DIR) + "/tests/fixtures/onvif/encoder/";
        cam.set_answer("media2.GetAudioEncoderConfigurationOptions", 200,
                       canned_read_file(ours + "media2.GetAudioEncoderConfigurationOptions.xml"));
        cam.set_answer("media2.GetAudioEncoderConfigurations", 200,
                       canned_read_file(ours + "media2.GetAudioEncoderConfigurations.xml"));
        // GetProfile: the first profile of the camera's GetProfiles answer.
        std::string profiles = canned_read_file(d4 + "/media.GetProfiles.xml");
        const size_t a = profiles.find("<trt:Profiles "), b = profiles.find("</trt:Profiles>");
        ASSERT_NE(a, std::string::npos);
        ASSERT_NE(b, std::string::npos);
        // The searched opening tag is 14 characters long with its blank, so a + 14 is where the
        // attributes start. The text from there to the first closing tag is the first profile with
        // its attributes, and it is wrapped in the singular element name.
        std::string one = "<trt:Profile " + profiles.substr(a + 14, b - a - 14) + "</trt:Profile>";
        const size_t h = profiles.find("<trt:GetProfilesResponse>"), t = profiles.find("</trt:GetProfilesResponse>");
        // Keeps the envelope before and after the old response element, so the namespace prefixes
        // used inside the profile stay declared.
        cam.set_answer("media.GetProfile", 200,
                       profiles.substr(0, h) + "<trt:GetProfileResponse>" + one + "</trt:GetProfileResponse>" +
                           profiles.substr(t + strlen("</trt:GetProfilesResponse>")));
        // All answers are set by now, so the first request already finds them.
        ASSERT_TRUE(cam.start());

        config().media2 = r.media2Setting;
        ONVIF_DEVICE_EX* d = addCurrent(cam.port(), r.deviceMedia2);
        // The launchers work on the current device's profiles, so these are loaded before a dialog
        // is opened; the Media2 list only where the row's device has that service.
        ASSERT_TRUE(window()->getMediaProfiles(d, 0));
        if (r.deviceMedia2) {
            ASSERT_TRUE(window()->getMedia2Profiles(d, 0));
        }
        QCoreApplication::processEvents();
        // A fetch still under way would add its requests to the log after it is cleared and be
        // taken for one caused by the dialog.
        ASSERT_TRUE(QTest::qWaitFor([&] { return infoThreadOf(d) == 0; }, 20000));

        // Looking only: no Set, no fetch.
        cam.clear_requests();
        // No callback means that nothing is changed in the dialog. The class name returned shows
        // which dialog was opened.
        EXPECT_EQ(runLauncher(r.slot, nullptr), r.dialogClass);
        EXPECT_EQ(countOp(cam.requests(), r.setOp), 0u);
        // Neither a forced fetch may be noted for later nor one be running, besides none having
        // reached the camera.
        EXPECT_EQ(d->infoForce, 0);
        EXPECT_EQ(infoThreadOf(d), 0);
        EXPECT_EQ(countOp(cam.requests(), "GetDeviceInformation"), 0u);

        // A change: the device is fetched again.
        cam.clear_requests();
        runLauncher(r.slot, [&](QWidget* dlg) {
            // The dialog loads its values in the background, and a change made before that ends
            // could be overwritten. A failed assertion here leaves only the callback, not the
            // test.
            ASSERT_TRUE(waitIdle(dlg));
            // The value must differ from the loaded one to count as a change: the spin box goes
            // down by 1, the combo box from index 0 to 1 or from another index to 0.
            if (auto* spin = dlg->findChild<QSpinBox*>(r.widget))
                spin->setValue(spin->value() - 1);
            else if (auto* combo = dlg->findChild<QComboBox*>(r.widget))
                combo->setCurrentIndex(combo->currentIndex() == 0 ? 1 : 0);
            dlg->findChild<QPushButton*>("btnApply")->click();
            // Waits for the Set to be answered before the callback returns, so that the dialog is
            // not closed with the job still running.
            ASSERT_TRUE(waitIdle(dlg));
        });
        // Exactly one, so applying neither repeats the request nor sends it to both media
        // services.
        EXPECT_EQ(countOp(cam.requests(), r.setOp), 1u);
        // The fetch runs on its own thread after the dialog has ended, so its request is waited
        // for instead of being expected at once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return countOp(cam.requests(), "GetDeviceInformation") > 0; }, 20000))
            << "no information fetch after the change";
        // The thread works on d, so it must have ended before the record is removed below. Events
        // it left behind are handled first, while the row and the record still exist.
        ASSERT_TRUE(QTest::qWaitFor([&] { return infoThreadOf(d) == 0; }, 20000));
        QCoreApplication::processEvents();
        g_pDevData->model->removeRow(g_pDevData->model->rowCount() - 1);
        g_pDevData->removeDevice(d);
    }
}

} // namespace
