// The video and audio encoder dialogs, media and media2, against the canned device: what each
// offers and preselects from real answers, that an untouched Apply sends nothing, the exact
// Set body of one change, and what a failed load or a refused Set shows. Run through
// scripts/netns.sh.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <memory>
#include <string>
#include <vector>

#include "../app/app_instance.h"
#include "../onvif/canned_fixture.h"
#include "AudioEncodingSetting.h"
#include "AudioEncodingSetting2.h"
#include "DeviceData.h"
#include "EncodingSetting.h"
#include "EncodingSetting2.h"
#include "box_watcher.h"
#include "device_job_harness.h"
#include "dialog_test_support.h"
#include "onvif_api.h"
#include "onvif_device.h"

namespace {

// Reads a fixture from the shared fixture tree, under its onvif directory. A missing or empty file
// fails the test here with its path, so a wrong name is not mistaken for a dialog that handles an
// empty answer badly. The check is an EXPECT because gtest's ASSERT macros cannot be used in a
// function that returns a value.
std::string shared(const std::string& rel)
{
    const std::string text = canned_read_file(std::string(MARLUNE_FIXTURES_DIR) + "/onvif/" + rel);
    EXPECT_FALSE(text.empty()) << rel;
    return text;
}

// Like shared(), but for the encoder fixtures kept in this source tree: the H265 profile list and
// the media2 audio answers. The two roots are separate build definitions, so a file moved from one
// tree to the other needs its callers changed too.
std::string ours(const std::string& rel)
{
    const std::string text = canned_read_file(std::string(MARLUNE_SOURCE_DIR) + "/tests/fixtures/onvif/encoder/" + rel);
    EXPECT_FALSE(text.empty()) << rel;
    return text;
}

// Takes its text by value and returns the changed copy, so one fixture can give several variants.
// Only the first match is replaced. In a profile answer that holds both a video and an audio
// encoder, the search text therefore has to be specific enough to hit the right one.
std::string replaceFirst(std::string s, const std::string& from, const std::string& to)
{
    const size_t at = s.find(from);
    // A search text that is not found fails the test, because the fixture would otherwise go out
    // unchanged and the test would check the ordinary case under another name.
    EXPECT_NE(at, std::string::npos) << from;
    // Kept besides the EXPECT, which does not stop the function: std::string::replace throws
    // std::out_of_range for a position of npos.
    if (at != std::string::npos)
        s.replace(at, from.size(), to);
    return s;
}

// A GetProfile answer made of the first profile of a real GetProfiles answer.
std::string profileAnswer(const std::string& profiles)
{
    // The search is on plain text, not parsed XML. It needs the trt prefix, and a response element
    // without attributes.
    const std::string open = "<trt:GetProfilesResponse>", close = "</trt:GetProfilesResponse>";
    // The trailing space matters: it matches an opening tag that carries attributes and cannot
    // match a longer element name. Both finds take the first hit, so a and b enclose the first
    // profile of the list.
    const size_t a = profiles.find("<trt:Profiles ");
    const size_t b = profiles.find("</trt:Profiles>");
    const size_t head = profiles.find(open);
    const size_t tail = profiles.find(close);
    // All four positions are checked before any substr, since one with npos as its start throws.
    // The caller then gets an empty answer and a test already marked as failed.
    if (a == std::string::npos || b == std::string::npos || head == std::string::npos || tail == std::string::npos) {
        ADD_FAILURE() << "no profile";
        return "";
    }
    // The copy stops just before the plural closing tag and gets the singular one instead. The
    // opening tag is changed on the next line, which leaves the token and other attributes as they
    // were.
    std::string one = profiles.substr(a, b - a) + "</trt:Profile>";
    one.replace(0, strlen("<trt:Profiles "), "<trt:Profile ");
    // The envelope around the response is reused from the recording, so the namespaces it declares
    // still cover the profile. The later profiles lie between b and tail and are dropped.
    return profiles.substr(0, head) + "<trt:GetProfileResponse>" + one + "</trt:GetProfileResponse>" +
           profiles.substr(tail + close.size());
}

// The reason text expected from device.UnknownActionFault.xml. The failure tests append it to the
// dialog's own words after "reason : ", so it has to match that fixture letter for letter.
const char* const k_fault = "Optional Action Not Implemented";

// An empty Set answer (hand-made: no camera's audio Set answer was recorded).
std::string setAnswer(const char* prefix, const char* ns, const char* op)
{
    // The prefix is used twice, in the namespace declaration and in the element, so the two agree.
    // With "trt" and "SetAudioEncoderConfiguration" the body is one empty
    // trt:SetAudioEncoderConfigurationResponse element.
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                       "xmlns:") + prefix + "=\"" + ns + "\"><s:Body><" + prefix + ":" + op + "Response/></s:Body></s:Envelope>";
}
// Namespaces of the two ONVIF media services, passed to setAnswer() with the matching prefix:
// k_trt for the media dialogs, k_tr2 for the media2 ones.
const char* const k_trt = "http://www.onvif.org/ver10/media/wsdl";
const char* const k_tr2 = "http://www.onvif.org/ver20/media/wsdl";

// Gives the item texts in the order shown, so a comparison also checks the order, twin entries and
// where a kept value was added.
QStringList items(QComboBox* c)
{
    QStringList out;
    for (int i = 0; i < c->count(); i++)
        out << c->itemText(i);
    return out;
}

// The multicast block expected in each complete Set body, video and audio alike. No dialog step
// here touches it, so a difference means that a Set has lost or altered settings the operator
// never saw.
const std::string k_multicast =
    "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address></tt:Address>"
    "<tt:Port>8600</tt:Port><tt:TTL>128</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast>";

// Common ground of the encoder tests. The device record and the canned camera come from the base
// class; a test first fills the record with readProfiles(), then sets the answers its dialog will
// ask for, then opens the dialog. The answers have to be in place by then, because the dialog
// loads as soon as it is made.
class EncoderDialogTest : public CannedDialogTest
{
protected:
    void TearDown() override
    {
        // The profile lists hang from the record and are released through the library's own calls,
        // one for each of the two lists readProfiles() loads. The check covers a test that ends
        // before a record exists.
        if (rec) {
            onvif_free_device_Profiles(rec.get());
            onvif_free_MediaProfiles(&rec->media_profiles);
        }
    }
    // The device's profile lists as the information thread reads them; the first is current.
    void readProfiles(const std::string& mediaProfiles = std::string())
    {
        // An empty argument keeps the answer the canned device already has. The
        // MediaVideoKeepsH265 test passes its own list, so that the record and the later
        // GetProfile answer agree on the encoder.
        if (!mediaProfiles.empty())
            cam.set_answer("media.GetProfiles", 200, mediaProfiles);
        // Both services are read, since the media2 dialogs work from the same record. The ASSERTs
        // require this helper to return void, and a failed one leaves only the helper: the test is
        // marked as failed but its next line still runs.
        ASSERT_EQ(1, onvif_api_GetProfiles(rec.get())) << onvif_GetErrString(rec.get());
        ASSERT_EQ(1, onvif_api_tr2_GetProfiles(rec.get())) << onvif_GetErrString(rec.get());
        ASSERT_NE(nullptr, onvif_get_current_Profile(rec.get()));
        // Forgets the requests made while reading the lists, so the tests see only what the dialog
        // itself sends.
        cam.clear_requests();
    }
    // Collects one element from each recorded request of an operation, in the order the requests
    // arrived. The operation is given without its service, so "SetVideoEncoderConfiguration"
    // matches media and media2 alike, and the prefix in elem names the service. An empty result
    // means no such request was made, which is how the tests show that an untouched Apply sends
    // nothing.
    std::vector<std::string> bodies(const std::string& op, const std::string& elem)
    {
        std::vector<std::string> out;
        for (const CannedRequest& r : cam.requests())
            if (r.op == op)
                out.push_back(part(r.body, elem));
        return out;
    }
};

// ---- media video encoder ----

struct VideoRow
{
    // Shown by SCOPED_TRACE with each failure, since the rows all run through the same checks.
    const char* name;
    const char* options;          // shared fixture of GetVideoEncoderConfigurationOptions
    std::string profile;          // GetProfile answer
    // The whole encoder list in order: the offered sizes grouped by encoding, then the running one
    // at the end if the options lack it.
    QStringList encoders;
    const char* selected;
    QStringList profiles;
    const char* profile1;
    // Values the spin boxes must show after loading. They are the camera's running settings, even
    // where the options would not allow them.
    int framerate, interval, bitrate, quality, gov;
    // The bitrate limits follow from the running bitrate: a tenth of it, rounded down, up to ten
    // times it. For 2048 that gives 204 to 20480, for 4096 it gives 409 to 40960. The quality
    // limits come from the options but stretch to hold the running value: the second and third
    // rows share one options file, yet a running quality of 70 raises the maximum from 6 to 70.
    int bitrateMin, bitrateMax, qualityMin, qualityMax;
};

TEST_F(EncoderDialogTest, MediaVideoOffersAndPreselectsRealAnswers)
{
    const std::string d4 = shared("2bad/device-4/media.GetProfiles.xml");
    const VideoRow rows[] = {
        {"device-4", "2bad/device-4/media.GetVideoEncoderConfigurationOptions.xml", profileAnswer(d4),
         {"H264 2560 x 1440", "H264 1920 x 1080", "H264 1280 x 720", "H264 768 x 432"}, "H264 2560 x 1440",
         {"Baseline", "Main", "High"}, "Main", 25, 1, 2048, 3, 100, 204, 20480, 0, 5},
        // A size the options do not list, and values beyond their ranges, stay as they are.
        {"options without the running size", "ex_onvif/get_video_encoder_configuration_options.xml",
         shared("onvif-nvt/family-d/media/GetProfile.Response.xml"),
         {"H264 704 x 576", "H264 640 x 480", "H264 352 x 288", "JPEG 704 x 576", "JPEG 640 x 480", "JPEG 352 x 288",
          "H264 1920 x 1080"},
         "H264 1920 x 1080", {"Baseline", "Main", "High"}, "High", 30, 1, 6000, 70, 30, 600, 60000, 1, 70},
        {"GOV length below the range", "ex_onvif/get_video_encoder_configuration_options.xml",
         shared("onvif-nvt/family-b/media/GetProfile.Response.xml"),
         {"H264 704 x 576", "H264 640 x 480", "H264 352 x 288", "JPEG 704 x 576", "JPEG 640 x 480", "JPEG 352 x 288",
          "H264 1280 x 720"},
         "H264 1280 x 720", {"Baseline", "Main", "High"}, "Baseline", 10, 1, 4096, 4, 5, 409, 40960, 1, 6},
    };
    // Once is enough for all rows: the rows change only the answers the dialog asks for itself,
    // not the profile list in the record.
    readProfiles();
    for (const VideoRow& r : rows) {
        SCOPED_TRACE(r.name);
        // An answer stays set until it is replaced, so each row sets both and nothing is left over
        // from the row before.
        cam.set_answer("media.GetVideoEncoderConfigurationOptions", 200, shared(r.options));
        cam.set_answer("media.GetProfile", 200, r.profile);
        cam.clear_requests();
        // Made before the dialog, so that a message box raised while loading is counted too.
        BoxWatcher boxes;
        EncodingSetting dlg(rec.get());
        // The widgets are filled from the camera's answers, so nothing can be read from them until
        // the load has finished. An ASSERT, because the checks below would only repeat the
        // failure.
        ASSERT_TRUE(waitIdle(&dlg));
        EXPECT_EQ(boxes.seen.count, 0) << boxes.seen.all.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Video Encoding settings - 127.0.0.1"));
        auto* enc = child<QComboBox>(&dlg, "cmbEncoder");
        EXPECT_EQ(items(enc), r.encoders);
        EXPECT_EQ(enc->currentText(), QString::fromLatin1(r.selected));
        // The dialog has not been shown, so isVisible() would be false for every child. isHidden()
        // tells a widget hidden on purpose from one that only waits for its window. The media
        // service offers its frame rate in the spin box, so the combo and its label are put away.
        EXPECT_TRUE(child<QComboBox>(&dlg, "cmbFramerate")->isHidden());
        EXPECT_TRUE(child<QLabel>(&dlg, "labFramerate2")->isHidden());
        EXPECT_FALSE(child<QSpinBox>(&dlg, "spinGovLength")->isHidden());
        auto* prof = child<QComboBox>(&dlg, "cmbEncoderProfile");
        EXPECT_EQ(items(prof), r.profiles);
        EXPECT_EQ(prof->currentText(), QString::fromLatin1(r.profile1));
        EXPECT_EQ(child<QSpinBox>(&dlg, "spinFramerate")->value(), r.framerate);
        EXPECT_EQ(child<QSpinBox>(&dlg, "spinEncodingInterval")->value(), r.interval);
        auto* bitrate = child<QSpinBox>(&dlg, "spinBitrate");
        EXPECT_EQ(bitrate->value(), r.bitrate);
        EXPECT_EQ(bitrate->minimum(), r.bitrateMin);
        EXPECT_EQ(bitrate->maximum(), r.bitrateMax);
        auto* quality = child<QSpinBox>(&dlg, "spinQuality");
        EXPECT_EQ(quality->value(), r.quality);
        EXPECT_EQ(quality->minimum(), r.qualityMin);
        EXPECT_EQ(quality->maximum(), r.qualityMax);
        EXPECT_EQ(child<QSpinBox>(&dlg, "spinGovLength")->value(), r.gov);

        // The options request names the profile and its encoder.
        const std::vector<std::string> opt =
            bodies("GetVideoEncoderConfigurationOptions", "trt:GetVideoEncoderConfigurationOptions");
        // Exactly one request: the list was cleared just before the dialog was made, so a second
        // load would show up here. The ASSERT also guards the index on the next line.
        ASSERT_EQ(opt.size(), 1u);
        EXPECT_EQ(opt[0], "<trt:GetVideoEncoderConfigurationOptions><trt:ConfigurationToken>VideoEncoderToken_1"
                          "</trt:ConfigurationToken><trt:ProfileToken>Profile_1</trt:ProfileToken>"
                          "</trt:GetVideoEncoderConfigurationOptions>");

        // Nothing was changed, so Apply has to find every widget equal to what was read. This is
        // the hard case for the rows whose running size, quality or GOV length lies outside the
        // options: a value clamped on loading would look like a change and be sent.
        child<QPushButton>(&dlg, "btnApply")->click();
        ASSERT_TRUE(waitIdle(&dlg));
        EXPECT_TRUE(bodies("SetVideoEncoderConfiguration", "trt:SetVideoEncoderConfiguration").empty());
        // The flag stays 0 when nothing was sent; the tests below see it become 1 after an
        // accepted Set.
        EXPECT_EQ(dlg.m_changed, 0);
        EXPECT_EQ(boxes.seen.count, 0);
    }
}

TEST_F(EncoderDialogTest, MediaVideoOneChangeGivesTheExactSet)
{
    readProfiles();
    BoxWatcher boxes;
    // The options are not set here, so the canned device's own answer serves. The profile is the
    // one from device-4, which makes its 2048 kbit H264 stream the starting point.
    cam.set_answer("media.GetProfile", 200, profileAnswer(shared("2bad/device-4/media.GetProfiles.xml")));
    // The Set answer is a recording of another camera, which is fine because the checks look at
    // the request and at the dialog, not at what the answer holds.
    cam.set_answer("media.SetVideoEncoderConfiguration", 200, shared("2bad/device-2/media.SetVideoEncoderConfiguration.xml"));
    EncodingSetting dlg(rec.get());
    ASSERT_TRUE(waitIdle(&dlg));
    dlg.show();
    shoot(&dlg, "encoding_setting");
    child<QSpinBox>(&dlg, "spinBitrate")->setValue(1024);
    child<QPushButton>(&dlg, "btnApply")->click();
    ASSERT_TRUE(waitIdle(&dlg));
    const std::vector<std::string> sent = bodies("SetVideoEncoderConfiguration", "trt:SetVideoEncoderConfiguration");
    ASSERT_EQ(sent.size(), 1u);
    // Compared as a whole, not piece by piece, so that an element that is added, lost or moved
    // fails as well. Only BitrateLimit differs from what was read, 1024 in place of 2048; the
    // name, use count, multicast block and session timeout go back as they came.
    EXPECT_EQ(sent[0], "<trt:SetVideoEncoderConfiguration><trt:Configuration token=\"VideoEncoderToken_1\">"
                       "<tt:Name>VideoEncoder_1</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding>"
                       "<tt:Resolution><tt:Width>2560</tt:Width><tt:Height>1440</tt:Height></tt:Resolution>"
                       "<tt:Quality>3</tt:Quality><tt:RateControl><tt:FrameRateLimit>25</tt:FrameRateLimit>"
                       "<tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>1024</tt:BitrateLimit>"
                       "</tt:RateControl><tt:H264><tt:GovLength>100</tt:GovLength><tt:H264Profile>Main</tt:H264Profile>"
                       "</tt:H264>" + k_multicast + "<tt:SessionTimeout>PT5S</tt:SessionTimeout></trt:Configuration>"
                       "<trt:ForcePersistence>true</trt:ForcePersistence></trt:SetVideoEncoderConfiguration>");
    EXPECT_EQ(dlg.m_changed, 1);

    // Another encoder and profile: both go out, the rest as received.
    cam.clear_requests();
    // The encoder is changed before the profile because choosing an encoder can refill the profile
    // list and would undo a profile picked earlier. findText() gives -1 for a missing text and
    // setCurrentIndex(-1) clears the choice, so a renamed item shows up as a wrong Set.
    auto* enc = child<QComboBox>(&dlg, "cmbEncoder");
    enc->setCurrentIndex(enc->findText("H264 1280 x 720"));
    auto* prof = child<QComboBox>(&dlg, "cmbEncoderProfile");
    prof->setCurrentIndex(prof->findText("High"));
    child<QPushButton>(&dlg, "btnApply")->click();
    ASSERT_TRUE(waitIdle(&dlg));
    const std::vector<std::string> second = bodies("SetVideoEncoderConfiguration", "trt:SetVideoEncoderConfiguration");
    // Just one, although it is the second Apply of this dialog: the request list was cleared after
    // the first.
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0].find("<tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>1280</tt:Width><tt:Height>720"
                             "</tt:Height></tt:Resolution>"), std::string::npos) << second[0];
    // The GOV length stays at 100 across the change of size, so only the profile differs inside
    // the codec block.
    EXPECT_NE(second[0].find("<tt:H264><tt:GovLength>100</tt:GovLength><tt:H264Profile>High</tt:H264Profile></tt:H264>"),
              std::string::npos) << second[0];
}

TEST_F(EncoderDialogTest, MediaVideoKeepsH265)
{
    const std::string h265 = ours("media.GetProfiles.H265.xml");
    // The same H265 list serves as the device's profiles and, cut down to its first entry, as the
    // GetProfile answer, so that the two do not disagree about the running encoder.
    readProfiles(h265);
    cam.set_answer("media.GetProfile", 200, profileAnswer(h265));
    cam.set_answer("media.SetVideoEncoderConfiguration", 200, shared("2bad/device-2/media.SetVideoEncoderConfiguration.xml"));
    BoxWatcher boxes;
    EncodingSetting dlg(rec.get());
    ASSERT_TRUE(waitIdle(&dlg));
    auto* enc = child<QComboBox>(&dlg, "cmbEncoder");
    // The options of this service list H264 sizes only. The running H265 entry is added after them
    // and preselected, so that opening the dialog and pressing Apply does not move the camera to
    // another codec.
    EXPECT_EQ(items(enc), QStringList({"H264 2560 x 1440", "H264 1920 x 1080", "H264 1280 x 720", "H264 768 x 432",
                                       "H265 2560 x 1440"}));
    EXPECT_EQ(enc->currentText(), QStringLiteral("H265 2560 x 1440"));
    // This service carries no GOV length or profile for H265.
    EXPECT_TRUE(child<QSpinBox>(&dlg, "spinGovLength")->isHidden());
    EXPECT_TRUE(child<QComboBox>(&dlg, "cmbEncoderProfile")->isHidden());
    dlg.show();
    shoot(&dlg, "encoding_setting_h265");

    child<QPushButton>(&dlg, "btnApply")->click();
    ASSERT_TRUE(waitIdle(&dlg));
    EXPECT_TRUE(bodies("SetVideoEncoderConfiguration", "trt:SetVideoEncoderConfiguration").empty());

    // A change of bitrate alone must not need a codec the options know: the Set has to go out with
    // H265 still in it.
    child<QSpinBox>(&dlg, "spinBitrate")->setValue(1536);
    child<QPushButton>(&dlg, "btnApply")->click();
    ASSERT_TRUE(waitIdle(&dlg));
    const std::vector<std::string> sent = bodies("SetVideoEncoderConfiguration", "trt:SetVideoEncoderConfiguration");
    ASSERT_EQ(sent.size(), 1u);
    // The multicast block follows directly on RateControl. No H264 element stands between them, as
    // the running codec is not H264 and the two widgets that would fill it are hidden.
    EXPECT_EQ(sent[0], "<trt:SetVideoEncoderConfiguration><trt:Configuration token=\"VideoEncoderToken_1\">"
                       "<tt:Name>VideoEncoder_1</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>H265</tt:Encoding>"
                       "<tt:Resolution><tt:Width>2560</tt:Width><tt:Height>1440</tt:Height></tt:Resolution>"
                       "<tt:Quality>3</tt:Quality><tt:RateControl><tt:FrameRateLimit>25</tt:FrameRateLimit>"
                       "<tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>1536</tt:BitrateLimit>"
                       "</tt:RateControl>" + k_multicast + "<tt:SessionTimeout>PT5S</tt:SessionTimeout>"
                       "</trt:Configuration><trt:ForcePersistence>true</trt:ForcePersistence>"
                       "</trt:SetVideoEncoderConfiguration>");
    EXPECT_EQ(dlg.m_changed, 1);
    EXPECT_EQ(boxes.seen.count, 0);
}

// ---- media2 video encoder ----

TEST_F(EncoderDialogTest, Media2VideoOffersAndPreselectsRealAnswers)
{
    struct Row
    {
        // The row's name for the failure trace; the other fields are what the dialog must show for
        // the options file named next.
        const char* name;
        const char* options;
        QStringList encoders;
        const char* selected;
        // Frame rates in list order. Unlike the media dialog, which takes any rate in a range,
        // this one offers the rates as separate items.
        QStringList rates;
        const char* rate;
        QStringList profiles;
    };
    // Device-4 lists its rates from high to low and the combo keeps that order. The running 25 is
    // the first of them, so no extra item is added.
    const QStringList d4Rates = {"25", "22", "20", "18", "16", "15", "12", "10", "8", "6", "4", "2", "1"};
    const Row rows[] = {
        {"device-4", "2bad/device-4/media2.GetVideoEncoderConfigurationOptions.xml",
         {"H264 2560 x 1440", "H264 1920 x 1080", "H264 1280 x 720", "H264 768 x 432", "H265 2560 x 1440",
          "H265 1920 x 1080", "H265 1280 x 720", "H265 768 x 432"},
         "H265 2560 x 1440", d4Rates, "25", {"Main", "Main10"}},
        // The running rate is not among the offered ones: it is kept as its own item.
        {"other camera's options", "ex_onvif/get_media2_video_encoder_configuration_options.xml",
         {"H264 1280 x 720", "H264 3840 x 2160", "H265 1920 x 1080", "H265 2560 x 1440", "H265 3072 x 1728"},
         "H265 2560 x 1440",
         {"12.5", "12", "10", "8", "6", "4", "2", "1", "0.5", "0.25", "0.125", "0.0625", "25"}, "25", {"Main"}},
    };
    // Each row replaces only the options. The running configuration stays the canned device's own:
    // H265 2560 x 1440, 25 frames, Main.
    readProfiles();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        cam.set_answer("media2.GetVideoEncoderConfigurationOptions", 200, shared(r.options));
        cam.clear_requests();
        BoxWatcher boxes;
        EncodingSetting2 dlg(rec.get());
        ASSERT_TRUE(waitIdle(&dlg));
        EXPECT_EQ(boxes.seen.count, 0) << boxes.seen.all.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Video Encoding settings - 127.0.0.1"));
        auto* enc = child<QComboBox>(&dlg, "cmbEncoder");
        EXPECT_EQ(items(enc), r.encoders);
        EXPECT_EQ(enc->currentText(), QString::fromLatin1(r.selected));
        // In the media2 dialog the item data is the encoding's name as text. The media audio
        // dialog keeps a number instead, so the two cannot be compared in the same way.
        EXPECT_EQ(enc->currentData(ENC_ROLE_ENCODING).toString(), QStringLiteral("H265"));
        // The counterpart of the media dialog: here the spin box with its label gives way to the
        // combo, and the encoding interval is hidden, since a media2 Set carries none.
        for (const char* hidden : {"labFramerate", "spinFramerate", "labEncodingInterval", "spinEncodingInterval"})
            EXPECT_TRUE(child<QWidget>(&dlg, hidden)->isHidden()) << hidden;
        auto* rates = child<QComboBox>(&dlg, "cmbFramerate");
        EXPECT_FALSE(rates->isHidden());
        EXPECT_EQ(items(rates), r.rates);
        EXPECT_EQ(rates->currentText(), QString::fromLatin1(r.rate));
        auto* prof = child<QComboBox>(&dlg, "cmbEncoderProfile");
        EXPECT_EQ(items(prof), r.profiles);
        EXPECT_EQ(prof->currentText(), QStringLiteral("Main"));
        EXPECT_EQ(child<QSpinBox>(&dlg, "spinGovLength")->value(), 100);
        EXPECT_EQ(child<QSpinBox>(&dlg, "spinBitrate")->value(), 2048);
        EXPECT_EQ(child<QSpinBox>(&dlg, "spinQuality")->value(), 3);

        const std::string want = "<tr2:ConfigurationToken>VideoEncoderToken_1</tr2:ConfigurationToken>"
                                 "<tr2:ProfileToken>Profile_1</tr2:ProfileToken>";
        // The load makes two requests, and both name the configuration and the profile. The loop
        // builds each expected body from the operation's name around the same pair of tokens.
        for (const char* op : {"GetVideoEncoderConfigurationOptions", "GetVideoEncoderConfigurations"}) {
            const std::vector<std::string> sent = bodies(op, std::string("tr2:") + op);
            ASSERT_EQ(sent.size(), 1u) << op;
            EXPECT_EQ(sent[0], std::string("<tr2:") + op + ">" + want + "</tr2:" + op + ">");
        }
        child<QPushButton>(&dlg, "btnApply")->click();
        ASSERT_TRUE(waitIdle(&dlg));
        // Also covers the second row, where 25 is not an offered rate: because it was added as an
        // item and selected, it compares equal to what was read.
        EXPECT_TRUE(bodies("SetVideoEncoderConfiguration", "tr2:SetVideoEncoderConfiguration").empty());
        EXPECT_EQ(dlg.m_changed, 0);
        EXPECT_EQ(boxes.seen.count, 0);
    }
}

TEST_F(EncoderDialogTest, Media2VideoChangesGiveTheExactSet)
{
    readProfiles();
    BoxWatcher boxes;
    EncodingSetting2 dlg(rec.get());
    ASSERT_TRUE(waitIdle(&dlg));
    dlg.show();
    shoot(&dlg, "encoding_setting2");
    // The media2 options and configuration come from the canned device, so no answers were set.
    // The bitrate goes from 2048 to 1024.
    child<QSpinBox>(&dlg, "spinBitrate")->setValue(1024);
    child<QPushButton>(&dlg, "btnApply")->click();
    ASSERT_TRUE(waitIdle(&dlg));
    std::vector<std::string> sent = bodies("SetVideoEncoderConfiguration", "tr2:SetVideoEncoderConfiguration");
    ASSERT_EQ(sent.size(), 1u);
    // A media2 Set has another shape than a media one: GOV length and profile are attributes,
    // quality comes last, frame rate and quality carry two decimals, and there is no session
    // timeout or ForcePersistence. The rate was read as 25.000000, shown as 25 and goes out as
    // 25.00.
    EXPECT_EQ(sent[0], "<tr2:SetVideoEncoderConfiguration><tr2:Configuration token=\"VideoEncoderToken_1\""
                       " GovLength=\"100\" Profile=\"Main\" GuaranteedFrameRate=\"false\" Signed=\"false\">"
                       "<tt:Name>VideoEncoder_1</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>H265</tt:Encoding>"
                       "<tt:Resolution><tt:Width>2560</tt:Width><tt:Height>1440</tt:Height></tt:Resolution>"
                       "<tt:RateControl ConstantBitRate=\"false\"><tt:FrameRateLimit>25.00</tt:FrameRateLimit>"
                       "<tt:BitrateLimit>1024</tt:BitrateLimit></tt:RateControl>" + k_multicast +
                       "<tt:Quality>3.00</tt:Quality></tr2:Configuration></tr2:SetVideoEncoderConfiguration>");
    EXPECT_EQ(dlg.m_changed, 1);

    // Another encoding: the lists are refilled from its options and their first items go out;
    // the bitrate keeps what the operator set.
    cam.clear_requests();
    auto* enc = child<QComboBox>(&dlg, "cmbEncoder");
    // Changing the encoder refills the profile list at once, without asking the camera again: the
    // check on the next line runs with no wait in between.
    enc->setCurrentIndex(enc->findText("H264 1920 x 1080"));
    EXPECT_EQ(items(child<QComboBox>(&dlg, "cmbEncoderProfile")), QStringList({"Baseline", "Main", "High"}));
    // Picked after the encoder, whose change refills this list. The third item is 20, which the
    // Set carries as 20.00.
    child<QComboBox>(&dlg, "cmbFramerate")->setCurrentIndex(2);
    child<QPushButton>(&dlg, "btnApply")->click();
    ASSERT_TRUE(waitIdle(&dlg));
    sent = bodies("SetVideoEncoderConfiguration", "tr2:SetVideoEncoderConfiguration");
    ASSERT_EQ(sent.size(), 1u);
    // The profile was Main and is now Baseline, the first of the refilled list. GOV length 100 and
    // quality 3 stay, as does the bitrate of 1024 from the first Apply.
    EXPECT_EQ(sent[0], "<tr2:SetVideoEncoderConfiguration><tr2:Configuration token=\"VideoEncoderToken_1\""
                       " GovLength=\"100\" Profile=\"Baseline\" GuaranteedFrameRate=\"false\" Signed=\"false\">"
                       "<tt:Name>VideoEncoder_1</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding>"
                       "<tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:Resolution>"
                       "<tt:RateControl ConstantBitRate=\"false\"><tt:FrameRateLimit>20.00</tt:FrameRateLimit>"
                       "<tt:BitrateLimit>1024</tt:BitrateLimit></tt:RateControl>" + k_multicast +
                       "<tt:Quality>3.00</tt:Quality></tr2:Configuration></tr2:SetVideoEncoderConfiguration>");
}

TEST_F(EncoderDialogTest, Media2VideoKeepsACodecItDoesNotKnow)
{
    readProfiles();
    BoxWatcher boxes;
    // The camera's own name for its codec, and a name that needs escaping.
    std::string configs = replaceFirst(shared("2bad/device-4/media2.GetVideoEncoderConfigurations.xml"),
                                       "<tt:Encoding>H265</tt:Encoding>", "<tt:Encoding>SmartH265+</tt:Encoding>");
    // The name arrives with its markup characters escaped but its quotes plain, which XML allows
    // inside text. It is never shown for editing, so it tests only the way from reading to
    // writing.
    configs = replaceFirst(configs, "<tt:Name>VideoEncoder_1</tt:Name>", "<tt:Name>Gate &lt;1&gt; &amp; \"A\"</tt:Name>");
    cam.set_answer("media2.GetVideoEncoderConfigurations", 200, configs);
    EncodingSetting2 dlg(rec.get());
    ASSERT_TRUE(waitIdle(&dlg));
    auto* enc = child<QComboBox>(&dlg, "cmbEncoder");
    // The eight offered encoders of device-4 plus the running one, whose name is in none of the
    // options.
    EXPECT_EQ(enc->count(), 9);
    EXPECT_EQ(enc->currentText(), QStringLiteral("SmartH265+ 2560 x 1440"));
    // Rate and profile cannot come from the options, which have no entry for this codec, so the
    // running values fill the two lists.
    EXPECT_EQ(child<QComboBox>(&dlg, "cmbFramerate")->currentText(), QStringLiteral("25"));
    EXPECT_EQ(child<QComboBox>(&dlg, "cmbEncoderProfile")->currentText(), QStringLiteral("Main"));

    child<QPushButton>(&dlg, "btnApply")->click();
    ASSERT_TRUE(waitIdle(&dlg));
    EXPECT_TRUE(bodies("SetVideoEncoderConfiguration", "tr2:SetVideoEncoderConfiguration").empty());

    // Any single change will do; what matters is that the unknown codec survives a Set that is
    // really sent.
    child<QSpinBox>(&dlg, "spinQuality")->setValue(4);
    child<QPushButton>(&dlg, "btnApply")->click();
    ASSERT_TRUE(waitIdle(&dlg));
    const std::vector<std::string> sent = bodies("SetVideoEncoderConfiguration", "tr2:SetVideoEncoderConfiguration");
    ASSERT_EQ(sent.size(), 1u);
    // The name has to be unescaped on reading and escaped once on writing. Escaping what was never
    // unescaped would turn &lt; into &amp;lt; on the camera. The quotes come out as &quot;, which
    // means the same in XML as the plain ones that were received.
    EXPECT_EQ(sent[0], "<tr2:SetVideoEncoderConfiguration><tr2:Configuration token=\"VideoEncoderToken_1\""
                       " GovLength=\"100\" Profile=\"Main\" GuaranteedFrameRate=\"false\" Signed=\"false\">"
                       "<tt:Name>Gate &lt;1&gt; &amp; &quot;A&quot;</tt:Name><tt:UseCount>1</tt:UseCount>"
                       "<tt:Encoding>SmartH265+</tt:Encoding>"
                       "<tt:Resolution><tt:Width>2560</tt:Width><tt:Height>1440</tt:Height></tt:Resolution>"
                       "<tt:RateControl ConstantBitRate=\"false\"><tt:FrameRateLimit>25.00</tt:FrameRateLimit>"
                       "<tt:BitrateLimit>2048</tt:BitrateLimit></tt:RateControl>" + k_multicast +
                       "<tt:Quality>4.00</tt:Quality></tr2:Configuration></tr2:SetVideoEncoderConfiguration>");
}

// Hand-made answers for the cases no recorded camera shows.
std::string trtOptions(const std::string& inner)
{
    // The inner text follows a fixed quality range of 0 to 5, so a test writes only the codec
    // blocks it is about.
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\"><s:Body>"
           "<trt:GetVideoEncoderConfigurationOptionsResponse><trt:Options><tt:QualityRange><tt:Min>0</tt:Min>"
           "<tt:Max>5</tt:Max></tt:QualityRange>" + inner +
           "</trt:Options></trt:GetVideoEncoderConfigurationOptionsResponse></s:Body></s:Envelope>";
}

// Options for one encoding, H265 at 2560 x 1440, which is the running one, so no item is added for
// it. The attributes are pasted right behind the element's name, so attrs must start with a space.
std::string tr2Options(const std::string& attrs)
{
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tr2=\"http://www.onvif.org/ver20/media/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\"><s:Body>"
           "<tr2:GetVideoEncoderConfigurationOptionsResponse><tr2:Options" + attrs + "><tt:Encoding>H265</tt:Encoding>"
           "<tt:QualityRange><tt:Min>0</tt:Min><tt:Max>5</tt:Max></tt:QualityRange><tt:ResolutionsAvailable>"
           "<tt:Width>2560</tt:Width><tt:Height>1440</tt:Height></tt:ResolutionsAvailable><tt:BitrateRange>"
           "<tt:Min>32</tt:Min><tt:Max>4096</tt:Max></tt:BitrateRange></tr2:Options>"
           "</tr2:GetVideoEncoderConfigurationOptionsResponse></s:Body></s:Envelope>";
}

TEST_F(EncoderDialogTest, MediaVideoKeepsAProfileTheOptionsLeaveOut)
{
    readProfiles();
    // Changed in the GetProfile answer, since that is where this dialog reads the running values.
    // The options still offer only three profiles.
    cam.set_answer("media.GetProfile", 200,
                   replaceFirst(profileAnswer(shared("2bad/device-4/media.GetProfiles.xml")),
                                "<tt:H264Profile>Main</tt:H264Profile>", "<tt:H264Profile>Extended</tt:H264Profile>"));
    BoxWatcher boxes;
    EncodingSetting dlg(rec.get());
    ASSERT_TRUE(waitIdle(&dlg));
    auto* prof = child<QComboBox>(&dlg, "cmbEncoderProfile");
    // The running profile comes after the offered ones and is the one selected, in the same way as
    // a running size that the options leave out.
    EXPECT_EQ(items(prof), QStringList({"Baseline", "Main", "High", "Externed"}));
    EXPECT_EQ(prof->currentText(), QStringLiteral("Externed"));
    child<QPushButton>(&dlg, "btnApply")->click();
    ASSERT_TRUE(waitIdle(&dlg));
    // Had the dialog fallen back to the first offered profile, Apply would see a change and send
    // Baseline.
    EXPECT_TRUE(bodies("SetVideoEncoderConfiguration", "trt:SetVideoEncoderConfiguration").empty());
    EXPECT_EQ(boxes.seen.count, 0);
}

TEST_F(EncoderDialogTest, MediaVideoEmptySlotsAndTheMpeg4Profiles)
{
    readProfiles();
    cam.set_answer("media.GetProfile", 200, profileAnswer(shared("2bad/device-4/media.GetProfiles.xml")));
    cam.set_answer("media.SetVideoEncoderConfiguration", 200, shared("2bad/device-2/media.SetVideoEncoderConfiguration.xml"));
    // Shared by the three codec blocks, so that they differ only in sizes, GOV range and profiles.
    const std::string range = "<tt:FrameRateRange><tt:Min>1</tt:Min><tt:Max>30</tt:Max></tt:FrameRateRange>"
                              "<tt:EncodingIntervalRange><tt:Min>1</tt:Min><tt:Max>4</tt:Max></tt:EncodingIntervalRange>";
    // JPEG lists only empty sizes; MPEG-4 offers both its profiles.
    cam.set_answer("media.GetVideoEncoderConfigurationOptions", 200, trtOptions(
        "<tt:JPEG><tt:ResolutionsAvailable><tt:Width>0</tt:Width><tt:Height>0</tt:Height></tt:ResolutionsAvailable>" +
        range + "</tt:JPEG><tt:MPEG4><tt:ResolutionsAvailable><tt:Width>640</tt:Width><tt:Height>480</tt:Height>"
        "</tt:ResolutionsAvailable><tt:GovLengthRange><tt:Min>1</tt:Min><tt:Max>60</tt:Max></tt:GovLengthRange>" + range +
        "<tt:Mpeg4ProfilesSupported>SP</tt:Mpeg4ProfilesSupported><tt:Mpeg4ProfilesSupported>ASP"
        "</tt:Mpeg4ProfilesSupported></tt:MPEG4><tt:H264><tt:ResolutionsAvailable><tt:Width>2560</tt:Width>"
        "<tt:Height>1440</tt:Height></tt:ResolutionsAvailable><tt:GovLengthRange><tt:Min>1</tt:Min><tt:Max>400"
        "</tt:Max></tt:GovLengthRange>" + range + "<tt:H264ProfilesSupported>Main</tt:H264ProfilesSupported></tt:H264>"));
    BoxWatcher boxes;
    EncodingSetting dlg(rec.get());
    ASSERT_TRUE(waitIdle(&dlg));
    auto* enc = child<QComboBox>(&dlg, "cmbEncoder");
    // A size of 0 x 0 gives no item, so JPEG disappears altogether. The answer names JPEG, MPEG4
    // and H264 in that order, but the list puts H264 first: the order is the dialog's own and not
    // the camera's.
    EXPECT_EQ(items(enc), QStringList({"H264 2560 x 1440", "MPEG4 640 x 480"}));
    auto* prof = child<QComboBox>(&dlg, "cmbEncoderProfile");
    EXPECT_EQ(items(prof), QStringList({"Main"}));

    // The index is that of MPEG4 in the list just checked. The change has to swap the H264
    // profiles for those of MPEG-4 and take over its GOV range.
    enc->setCurrentIndex(1);
    EXPECT_EQ(items(prof), QStringList({"SP", "ASP"}));
    EXPECT_EQ(prof->currentText(), QStringLiteral("SP"));
    EXPECT_FALSE(child<QSpinBox>(&dlg, "spinGovLength")->isHidden());
    // The running GOV length is 100 and H264 allows up to 400, but MPEG-4 stops at 60. The spin
    // box is pulled down to 60, and that is the GovLength expected in the Set below.
    EXPECT_EQ(child<QSpinBox>(&dlg, "spinGovLength")->maximum(), 60);
    child<QPushButton>(&dlg, "btnApply")->click();
    ASSERT_TRUE(waitIdle(&dlg));
    const std::vector<std::string> sent = bodies("SetVideoEncoderConfiguration", "trt:SetVideoEncoderConfiguration");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("<tt:Encoding>MPEG4</tt:Encoding><tt:Resolution><tt:Width>640</tt:Width><tt:Height>480"
                           "</tt:Height></tt:Resolution>"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("<tt:RateControl><tt:FrameRateLimit>25</tt:FrameRateLimit><tt:EncodingInterval>1"
                           "</tt:EncodingInterval><tt:BitrateLimit>2048</tt:BitrateLimit></tt:RateControl>"
                           "<tt:MPEG4><tt:GovLength>60</tt:GovLength><tt:Mpeg4Profile>SP</tt:Mpeg4Profile></tt:MPEG4>"),
              std::string::npos) << sent[0];
    // The codec block has to match the encoding. A leftover H264 block beside the MPEG4 one would
    // describe two codecs in a single Set.
    EXPECT_EQ(sent[0].find("<tt:H264>"), std::string::npos) << sent[0];
    EXPECT_EQ(boxes.seen.count, 0);
}

TEST_F(EncoderDialogTest, Media2VideoRowsFollowTheOptions)
{
    const std::string configs = shared("2bad/device-4/media2.GetVideoEncoderConfigurations.xml");
    // Only the start of the element is replaced, up to the last digit, so the closing tag of the
    // recording stays. The bitrate, profile and GOV length are the same in all three variants.
    const std::string at30 = replaceFirst(configs, "<tt:FrameRateLimit>25.000000", "<tt:FrameRateLimit>30.000000");
    const std::string at2997 = replaceFirst(configs, "<tt:FrameRateLimit>25.000000", "<tt:FrameRateLimit>29.970000");
    struct Row
    {
        const char* name;
        // Attributes for tr2Options(), each string starting with the space it needs.
        std::string attrs;
        std::string configs;
        // False when the options name no frame rates: the combo and its label are then hidden.
        bool ratesShown;
        QStringList rates;
        const char* rate;
        // A GovLengthRange of two numbers sets the limits, so "1 400" gives 1 to 400. With one
        // number, or with no such attribute, the form keeps its own 0 to 100.
        int govMin, govMax;
        const char* wantRate;     // FrameRateLimit of the Set after a bitrate change
    };
    // The rows go from no rates at all to a rate that is not listed. 30.000000 finds the item "30"
    // and adds nothing, while 29.970000 matches neither 25 nor 30 and is added as "29.97". In the
    // first row the rate has no widget and still has to go out as read, 25.00.
    const Row rows[] = {
        {"no frame rates", " GovLengthRange=\"1 400\" ProfilesSupported=\"Main\"", configs, false, {}, "", 1, 400,
         "25.00"},
        {"a single GOV number keeps the form's range", " GovLengthRange=\"50\" FrameRatesSupported=\"25 30\"", configs,
         true, {"25", "30"}, "25", 0, 100, "25.00"},
        {"30 among 25 and 30", " FrameRatesSupported=\"25 30\"", at30, true, {"25", "30"}, "30", 0, 100, "30.00"},
        {"29.97 is kept as its own item", " FrameRatesSupported=\"25 30\"", at2997, true, {"25", "30", "29.97"},
         "29.97", 0, 100, "29.97"},
    };
    readProfiles();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        cam.set_answer("media2.GetVideoEncoderConfigurationOptions", 200, tr2Options(r.attrs));
        cam.set_answer("media2.GetVideoEncoderConfigurations", 200, r.configs);
        BoxWatcher boxes;
        EncodingSetting2 dlg(rec.get());
        ASSERT_TRUE(waitIdle(&dlg));
        auto* rates = child<QComboBox>(&dlg, "cmbFramerate");
        // Both sides are compared as "shown", hence the negation. The label is checked as well,
        // since it must not stay behind without its combo.
        EXPECT_EQ(!rates->isHidden(), r.ratesShown);
        EXPECT_EQ(!child<QLabel>(&dlg, "labFramerate2")->isHidden(), r.ratesShown);
        if (r.ratesShown) {
            EXPECT_EQ(items(rates), r.rates);
            EXPECT_EQ(rates->currentText(), QString::fromLatin1(r.rate));
        }
        auto* gov = child<QSpinBox>(&dlg, "spinGovLength");
        EXPECT_EQ(gov->minimum(), r.govMin);
        EXPECT_EQ(gov->maximum(), r.govMax);
        // The running 100 lies within the limits of each row, so it must appear unchanged.
        EXPECT_EQ(gov->value(), 100);
        // Cleared before the untouched Apply and not again before the second one, so the single
        // Set found below is known to come from the bitrate change.
        cam.clear_requests();
        child<QPushButton>(&dlg, "btnApply")->click();
        ASSERT_TRUE(waitIdle(&dlg));
        EXPECT_TRUE(bodies("SetVideoEncoderConfiguration", "tr2:SetVideoEncoderConfiguration").empty());
        // 1000 lies inside the 32 to 4096 that tr2Options() gives and differs from the running
        // 2048, so it counts as exactly one change.
        child<QSpinBox>(&dlg, "spinBitrate")->setValue(1000);
        child<QPushButton>(&dlg, "btnApply")->click();
        ASSERT_TRUE(waitIdle(&dlg));
        const std::vector<std::string> sent = bodies("SetVideoEncoderConfiguration", "tr2:SetVideoEncoderConfiguration");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_NE(sent[0].find(std::string("<tt:FrameRateLimit>") + r.wantRate +
                               "</tt:FrameRateLimit><tt:BitrateLimit>1000</tt:BitrateLimit>"),
                  std::string::npos) << sent[0];
        // The profile the options do not list (no ProfilesSupported) goes back as read.
        EXPECT_NE(sent[0].find(" GovLength=\"100\" Profile=\"Main\" "), std::string::npos) << sent[0];
        EXPECT_EQ(boxes.seen.count, 0);
    }
}

// ---- audio encoders ----

TEST_F(EncoderDialogTest, MediaAudioOffersPreselectsAndSends)
{
    readProfiles();
    // Real options from another camera joined with the running audio encoder of device-4: AAC, 16
    // kHz, 32 kbit.
    cam.set_answer("media.GetAudioEncoderConfigurationOptions", 200,
                   shared("ex_onvif/get_audio_encoder_configuration_options.xml"));
    cam.set_answer("media.GetProfile", 200, profileAnswer(shared("2bad/device-4/media.GetProfiles.xml")));
    cam.set_answer("media.SetAudioEncoderConfiguration", 200, setAnswer("trt", k_trt, "SetAudioEncoderConfiguration"));
    BoxWatcher boxes;
    AudioEncodingSetting dlg(rec.get());
    ASSERT_TRUE(waitIdle(&dlg));
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Audio Encoding settings - 127.0.0.1"));
    auto* enc = child<QComboBox>(&dlg, "cmbEncoder");
    auto* rate = child<QComboBox>(&dlg, "cmbSamplerate");
    auto* bitrate = child<QComboBox>(&dlg, "cmbBitrate");
    EXPECT_EQ(items(enc), QStringList({"G711", "G726", "AAC"}));
    EXPECT_EQ(enc->currentText(), QStringLiteral("AAC"));
    // The media service's encoding is kept as a number in the item data, here the one of AAC. The
    // media2 dialog keeps the name as text.
    EXPECT_EQ(enc->currentData(AENC_ROLE_ENCODING).toInt(), 2);
    // The rates and bitrates are those of the selected encoding. The running 16 and 32 are both
    // offered, so neither list gets an extra item.
    EXPECT_EQ(items(rate), QStringList({"8", "16"}));
    EXPECT_EQ(rate->currentData(AENC_ROLE_VALUE).toInt(), 16);
    EXPECT_EQ(items(bitrate), QStringList({"32", "64"}));
    EXPECT_EQ(bitrate->currentText(), QStringLiteral("32"));
    const std::vector<std::string> opt =
        bodies("GetAudioEncoderConfigurationOptions", "trt:GetAudioEncoderConfigurationOptions");
    ASSERT_EQ(opt.size(), 1u);
    EXPECT_EQ(opt[0], "<trt:GetAudioEncoderConfigurationOptions><trt:ConfigurationToken>MainAudioEncoderToken"
                      "</trt:ConfigurationToken><trt:ProfileToken>Profile_1</trt:ProfileToken>"
                      "</trt:GetAudioEncoderConfigurationOptions>");
    dlg.show();
    shoot(&dlg, "audio_encoding_setting");

    child<QPushButton>(&dlg, "btnApply")->click();
    ASSERT_TRUE(waitIdle(&dlg));
    EXPECT_TRUE(bodies("SetAudioEncoderConfiguration", "trt:SetAudioEncoderConfiguration").empty());
    EXPECT_EQ(dlg.m_changed, 0);

    // From 32 to the second bitrate, 64, with encoding and sample rate left alone.
    bitrate->setCurrentIndex(1);
    child<QPushButton>(&dlg, "btnApply")->click();
    ASSERT_TRUE(waitIdle(&dlg));
    const std::vector<std::string> sent = bodies("SetAudioEncoderConfiguration", "trt:SetAudioEncoderConfiguration");
    ASSERT_EQ(sent.size(), 1u);
    // As with media video, the Set holds the complete configuration and not just the change: the
    // use count, multicast block and timeout are returned as read.
    EXPECT_EQ(sent[0], "<trt:SetAudioEncoderConfiguration><trt:Configuration token=\"MainAudioEncoderToken\">"
                       "<tt:Name>AudioEncoderConfig</tt:Name><tt:UseCount>2</tt:UseCount><tt:Encoding>AAC</tt:Encoding>"
                       "<tt:Bitrate>64</tt:Bitrate><tt:SampleRate>16</tt:SampleRate>" + k_multicast +
                       "<tt:SessionTimeout>PT5S</tt:SessionTimeout></trt:Configuration>"
                       "<trt:ForcePersistence>true</trt:ForcePersistence></trt:SetAudioEncoderConfiguration>");
    EXPECT_EQ(dlg.m_changed, 1);

    // G711 offers one bitrate and one rate: the lists follow the encoding.
    enc->setCurrentIndex(0);
    EXPECT_EQ(items(rate), QStringList({"8"}));
    EXPECT_EQ(items(bitrate), QStringList({"32"}));
    EXPECT_EQ(boxes.seen.count, 0);
}

TEST_F(EncoderDialogTest, MediaAudioKeepsACodecBeyondOurs)
{
    readProfiles();
    cam.set_answer("media.GetAudioEncoderConfigurationOptions", 200,
                   shared("ex_onvif/get_audio_encoder_configuration_options.xml"));
    // The search text names AAC, so it passes over the video encoder's Encoding element and
    // changes the audio one.
    cam.set_answer("media.GetProfile", 200,
                   replaceFirst(profileAnswer(shared("2bad/device-4/media.GetProfiles.xml")),
                                "<tt:Encoding>AAC</tt:Encoding>", "<tt:Encoding>MP4A-LATM</tt:Encoding>"));
    cam.set_answer("media.SetAudioEncoderConfiguration", 200, setAnswer("trt", k_trt, "SetAudioEncoderConfiguration"));
    BoxWatcher boxes;
    AudioEncodingSetting dlg(rec.get());
    ASSERT_TRUE(waitIdle(&dlg));
    auto* enc = child<QComboBox>(&dlg, "cmbEncoder");
    // The codec is added after the offered ones under the camera's own name. There are no options
    // for it, so its two lists hold nothing but the running sample rate and bitrate.
    EXPECT_EQ(items(enc), QStringList({"G711", "G726", "AAC", "MP4A-LATM"}));
    EXPECT_EQ(enc->currentText(), QStringLiteral("MP4A-LATM"));
    EXPECT_EQ(items(child<QComboBox>(&dlg, "cmbSamplerate")), QStringList({"16"}));
    EXPECT_EQ(items(child<QComboBox>(&dlg, "cmbBitrate")), QStringList({"32"}));
    child<QPushButton>(&dlg, "btnApply")->click();
    ASSERT_TRUE(waitIdle(&dlg));
    EXPECT_TRUE(bodies("SetAudioEncoderConfiguration", "trt:SetAudioEncoderConfiguration").empty());

    // Moving from the kept codec to an offered one must send values that belong to the new one:
    // sample rate 8 from its list, not the 16 that was running.
    enc->setCurrentIndex(0);
    child<QPushButton>(&dlg, "btnApply")->click();
    ASSERT_TRUE(waitIdle(&dlg));
    const std::vector<std::string> sent = bodies("SetAudioEncoderConfiguration", "trt:SetAudioEncoderConfiguration");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("<tt:Encoding>G711</tt:Encoding><tt:Bitrate>32</tt:Bitrate><tt:SampleRate>8</tt:SampleRate>"),
              std::string::npos) << sent[0];
    EXPECT_EQ(boxes.seen.count, 0) << boxes.seen.all.join(QLatin1Char('\n')).toStdString();
}

TEST_F(EncoderDialogTest, MediaAudioFirstOfTwinEntriesAndAnEmptyRateList)
{
    readProfiles();
    // Builds one options entry. The bitrates come before the sample rates, and an empty string
    // leaves an empty list element rather than none.
    auto entry = [](const char* enc, const std::string& bitrates, const std::string& rates) {
        return std::string("<tt:Options><tt:Encoding>") + enc + "</tt:Encoding><tt:BitrateList>" + bitrates +
               "</tt:BitrateList><tt:SampleRateList>" + rates + "</tt:SampleRateList></tt:Options>";
    };
    cam.set_answer("media.GetAudioEncoderConfigurationOptions", 200,
                   "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                   "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
                   "<s:Body><trt:GetAudioEncoderConfigurationOptionsResponse><trt:Options>" +
                       entry("AAC", "<tt:Items>32</tt:Items><tt:Items>64</tt:Items>",
                             "<tt:Items>8</tt:Items><tt:Items>16</tt:Items>") +
                       entry("AAC", "<tt:Items>128</tt:Items>", "<tt:Items>48</tt:Items>") +
                       entry("G711", "<tt:Items>64</tt:Items>", "") +
                       "</trt:Options></trt:GetAudioEncoderConfigurationOptionsResponse></s:Body></s:Envelope>");
    cam.set_answer("media.GetProfile", 200, profileAnswer(shared("2bad/device-4/media.GetProfiles.xml")));
    cam.set_answer("media.SetAudioEncoderConfiguration", 200, setAnswer("trt", k_trt, "SetAudioEncoderConfiguration"));
    BoxWatcher boxes;
    AudioEncodingSetting dlg(rec.get());
    ASSERT_TRUE(waitIdle(&dlg));
    auto* enc = child<QComboBox>(&dlg, "cmbEncoder");
    auto* rate = child<QComboBox>(&dlg, "cmbSamplerate");
    auto* bitrate = child<QComboBox>(&dlg, "cmbBitrate");
    // Both AAC entries are listed, as the camera sent them, and the running encoding selects the
    // first.
    EXPECT_EQ(items(enc), QStringList({"AAC", "AAC", "G711"}));
    EXPECT_EQ(enc->currentIndex(), 0);
    EXPECT_EQ(items(rate), QStringList({"8", "16"}));
    EXPECT_EQ(items(bitrate), QStringList({"32", "64"}));
    // The second AAC entry is never used: its encoding finds the first.
    enc->setCurrentIndex(1);
    EXPECT_EQ(items(bitrate), QStringList({"32", "64"}));

    // G711 comes with a bitrate of 64 and an empty list of sample rates, so the sample rate combo
    // ends up with no item and no current value.
    enc->setCurrentIndex(2);
    EXPECT_EQ(rate->count(), 0);
    child<QPushButton>(&dlg, "btnApply")->click();
    ASSERT_TRUE(waitIdle(&dlg));
    const std::vector<std::string> sent = bodies("SetAudioEncoderConfiguration", "trt:SetAudioEncoderConfiguration");
    ASSERT_EQ(sent.size(), 1u);
    // With nothing to choose, the sample rate goes out as 0, while the bitrate still comes from
    // the entry's list.
    EXPECT_NE(sent[0].find("<tt:Encoding>G711</tt:Encoding><tt:Bitrate>64</tt:Bitrate><tt:SampleRate>0</tt:SampleRate>"),
              std::string::npos) << sent[0];
    EXPECT_EQ(boxes.seen.count, 0);
}

TEST_F(EncoderDialogTest, Media2AudioOffersPreselectsAndSends)
{
    readProfiles();
    // The canned device-4 has no audio answers for media2, so options and configuration both have
    // to be set before the dialog is made.
    cam.set_answer("media2.GetAudioEncoderConfigurationOptions", 200, ours("media2.GetAudioEncoderConfigurationOptions.xml"));
    cam.set_answer("media2.GetAudioEncoderConfigurations", 200, ours("media2.GetAudioEncoderConfigurations.xml"));
    cam.set_answer("media2.SetAudioEncoderConfiguration", 200, setAnswer("tr2", k_tr2, "SetAudioEncoderConfiguration"));
    BoxWatcher boxes;
    AudioEncodingSetting2 dlg(rec.get());
    ASSERT_TRUE(waitIdle(&dlg));
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Audio Encoding settings - 127.0.0.1"));
    auto* enc = child<QComboBox>(&dlg, "cmbEncoder");
    auto* rate = child<QComboBox>(&dlg, "cmbSamplerate");
    auto* bitrate = child<QComboBox>(&dlg, "cmbBitrate");
    EXPECT_EQ(items(enc), QStringList({"PCMU", "MP4A-LATM", "G726"}));
    EXPECT_EQ(enc->currentText(), QStringLiteral("MP4A-LATM"));
    // The encoding is the media type name, such as MP4A-LATM, and serves both as the item's text
    // and as its data.
    EXPECT_EQ(enc->currentData(AENC_ROLE_ENCODING).toString(), QStringLiteral("MP4A-LATM"));
    EXPECT_EQ(items(rate), QStringList({"8", "16", "48"}));
    EXPECT_EQ(rate->currentText(), QStringLiteral("16"));
    EXPECT_EQ(items(bitrate), QStringList({"16", "32", "64"}));
    EXPECT_EQ(bitrate->currentText(), QStringLiteral("32"));
    const std::string want = "<tr2:ConfigurationToken>MainAudioEncoderToken</tr2:ConfigurationToken>"
                             "<tr2:ProfileToken>Profile_1</tr2:ProfileToken>";
    // As in the media2 video test, one request each for options and configuration, both with the
    // same two tokens.
    for (const char* op : {"GetAudioEncoderConfigurationOptions", "GetAudioEncoderConfigurations"}) {
        const std::vector<std::string> sent = bodies(op, std::string("tr2:") + op);
        ASSERT_EQ(sent.size(), 1u) << op;
        EXPECT_EQ(sent[0], std::string("<tr2:") + op + ">" + want + "</tr2:" + op + ">");
    }
    dlg.show();
    shoot(&dlg, "audio_encoding_setting2");

    child<QPushButton>(&dlg, "btnApply")->click();
    ASSERT_TRUE(waitIdle(&dlg));
    EXPECT_TRUE(bodies("SetAudioEncoderConfiguration", "tr2:SetAudioEncoderConfiguration").empty());

    // Chosen by its text, so the step still means 48 if the fixture's list is reordered.
    rate->setCurrentIndex(rate->findText("48"));
    child<QPushButton>(&dlg, "btnApply")->click();
    ASSERT_TRUE(waitIdle(&dlg));
    const std::vector<std::string> sent = bodies("SetAudioEncoderConfiguration", "tr2:SetAudioEncoderConfiguration");
    ASSERT_EQ(sent.size(), 1u);
    // Unlike the media Set, the multicast block comes before bitrate and sample rate, and neither
    // a session timeout nor ForcePersistence follows. Only SampleRate differs from what was read,
    // 48 in place of 16.
    EXPECT_EQ(sent[0], "<tr2:SetAudioEncoderConfiguration><tr2:Configuration token=\"MainAudioEncoderToken\">"
                       "<tt:Name>AudioEncoderConfig</tt:Name><tt:UseCount>2</tt:UseCount>"
                       "<tt:Encoding>MP4A-LATM</tt:Encoding>" + k_multicast +
                       "<tt:Bitrate>32</tt:Bitrate><tt:SampleRate>48</tt:SampleRate>"
                       "</tr2:Configuration></tr2:SetAudioEncoderConfiguration>");
    EXPECT_EQ(dlg.m_changed, 1);
    EXPECT_EQ(boxes.seen.count, 0);
}

// ---- failures ----

enum class Dlg { Video, Video2, Audio, Audio2 };

// Makes the dialog of the given kind and hands it to the caller, who owns it. The load starts with
// the dialog, so the camera's answers have to be set before this call.
std::unique_ptr<QDialog> makeDialog(Dlg kind, ONVIF_DEVICE_EX* dev)
{
    switch (kind) {
    case Dlg::Video: return std::unique_ptr<QDialog>(new EncodingSetting(dev));
    case Dlg::Video2: return std::unique_ptr<QDialog>(new EncodingSetting2(dev));
    case Dlg::Audio: return std::unique_ptr<QDialog>(new AudioEncodingSetting(dev));
    case Dlg::Audio2: return std::unique_ptr<QDialog>(new AudioEncodingSetting2(dev));
    }
    // Reached only by a value that has no case above.
    return nullptr;
}

// The cast is unchecked: it is right for the four dialogs of makeDialog(), which share this base,
// and for no other QDialog.
bool isBusyOf(QDialog* d)
{
    return static_cast<EncoderSettingBase*>(d)->isBusy();
}

// Reads the flag through the dialog's real class. The kind must be the one given to makeDialog()
// for this dialog, because static_cast does not check it.
int changedOf(Dlg kind, QDialog* d)
{
    switch (kind) {
    case Dlg::Video: return static_cast<EncodingSetting*>(d)->m_changed;
    case Dlg::Video2: return static_cast<EncodingSetting2*>(d)->m_changed;
    case Dlg::Audio: return static_cast<AudioEncodingSetting*>(d)->m_changed;
    case Dlg::Audio2: return static_cast<AudioEncodingSetting2*>(d)->m_changed;
    }
    // Neither 0 nor 1, so a kind without a case fails the comparison instead of passing as
    // unchanged.
    return -1;
}

// The audio answers device-4 lacks, and a GetProfile answer for the media dialogs.
void serveAudioAndProfile(CannedDevice& cam)
{
    cam.set_answer("media.GetAudioEncoderConfigurationOptions", 200,
                   shared("ex_onvif/get_audio_encoder_configuration_options.xml"));
    cam.set_answer("media2.GetAudioEncoderConfigurationOptions", 200, ours("media2.GetAudioEncoderConfigurationOptions.xml"));
    cam.set_answer("media2.GetAudioEncoderConfigurations", 200, ours("media2.GetAudioEncoderConfigurations.xml"));
    cam.set_answer("media.GetProfile", 200, profileAnswer(shared("2bad/device-4/media.GetProfiles.xml")));
}

TEST_F(EncoderDialogTest, FailedLoadShowsWhyAndKeepsApplyOff)
{
    // A valid answer with a profile that holds a name and no encoders. The call itself succeeds,
    // so the dialog has no reason to quote, and the expected text ends after "failed".
    const std::string bare = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                             "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
                             "<s:Body><trt:GetProfileResponse><trt:Profile token=\"Profile_1\"><tt:Name>bare</tt:Name>"
                             "</trt:Profile></trt:GetProfileResponse></s:Body></s:Envelope>";
    const std::string fault = shared("2bad/device-4/device.UnknownActionFault.xml");
    const QString why = QString::fromLatin1(k_fault);
    // A fault with this subcode and reason (none when empty), as devices without audio answer.
    auto noAudio = [](const std::string& subcode, const std::string& reason) {
        // The subcode is nested under env:Sender. An empty reason leaves out the whole Reason
        // element, so those rows offer nothing but the code to go by.
        return "<?xml version=\"1.0\"?><env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
               "xmlns:ter=\"http://www.onvif.org/ver10/error\"><env:Body><env:Fault><env:Code><env:Value>env:Sender"
               "</env:Value><env:Subcode><env:Value>" + subcode + "</env:Value></env:Subcode></env:Code>" +
               (reason.empty() ? std::string() : "<env:Reason><env:Text xml:lang=\"en\">" + reason + "</env:Text></env:Reason>") +
               "</env:Fault></env:Body></env:Envelope>";
    };
    const QString noAudioWords = QStringLiteral("This device has no audio: it offers no audio encoder to set.");
    struct Row
    {
        const char* name;
        Dlg kind;
        // The operation with its service, as set_answer() wants it. setOp below goes without the
        // service, because it is compared with the op of a recorded request.
        const char* op;
        std::string answer;
        QString want;             // what the form says
        const char* setOp;
    };
    // Each kind of dialog fails once at each request its load makes, and each request has words of
    // its own. The two media dialogs have a further row for a profile without an encoder. The last
    // three rows give the missing audio as a prefixed subcode, as a bare one, and as a reason
    // under another subcode; all must lead to the same sentence.
    const Row rows[] = {
        {"video options", Dlg::Video, "media.GetVideoEncoderConfigurationOptions", fault,
         "Get video encoder configuration options failed! reason : " + why, "SetVideoEncoderConfiguration"},
        {"video profile", Dlg::Video, "media.GetProfile", fault, "Get profile failed! reason : " + why,
         "SetVideoEncoderConfiguration"},
        {"video profile without encoder", Dlg::Video, "media.GetProfile", bare,
         "Get video encoder configuration failed", "SetVideoEncoderConfiguration"},
        {"media2 video options", Dlg::Video2, "media2.GetVideoEncoderConfigurationOptions", fault,
         "Get video encoder configuration options failed! reason : " + why, "SetVideoEncoderConfiguration"},
        {"media2 video configurations", Dlg::Video2, "media2.GetVideoEncoderConfigurations", fault,
         "Get video encoder configuration failed! reason : " + why, "SetVideoEncoderConfiguration"},
        {"audio options", Dlg::Audio, "media.GetAudioEncoderConfigurationOptions", fault,
         "Get audio encoder configuration options failed! reason : " + why, "SetAudioEncoderConfiguration"},
        {"audio profile", Dlg::Audio, "media.GetProfile", fault, "Get profile failed! reason : " + why,
         "SetAudioEncoderConfiguration"},
        {"audio profile without encoder", Dlg::Audio, "media.GetProfile", bare,
         "Get audio encoder configuration failed", "SetAudioEncoderConfiguration"},
        {"media2 audio options", Dlg::Audio2, "media2.GetAudioEncoderConfigurationOptions", fault,
         "Get audio encoder configuration options failed! reason : " + why, "SetAudioEncoderConfiguration"},
        {"media2 audio configurations", Dlg::Audio2, "media2.GetAudioEncoderConfigurations", fault,
         "Get audio encoder configuration failed! reason : " + why, "SetAudioEncoderConfiguration"},
        // A device without audio names it only by the fault's code: said in words.
        {"media audio, no audio", Dlg::Audio, "media.GetAudioEncoderConfigurationOptions", noAudio("ter:AudioNotSupported", ""),
         noAudioWords, "SetAudioEncoderConfiguration"},
        {"media2 audio, no audio", Dlg::Audio2, "media2.GetAudioEncoderConfigurationOptions", noAudio("AudioNotSupported", ""),
         noAudioWords, "SetAudioEncoderConfiguration"},
        {"media2 audio configurations, no audio", Dlg::Audio2, "media2.GetAudioEncoderConfigurations",
         noAudio("ter:ActionNotSupported", "AudioNotSupported"), noAudioWords, "SetAudioEncoderConfiguration"},
    };
    // The profiles are read from the fixture's own camera. The rows then point the record at other
    // devices but go on using the tokens read here.
    readProfiles();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A device of its own per row, so one row's refusal does not reach the next.
        CannedDevice row;
        ASSERT_TRUE(row.start());
        // From here on the record talks to this row's device. The device is declared before the
        // dialog, so the dialog is destroyed first and never outlives the server it asks.
        onvif_SetDevAddr(rec.get(), "127.0.0.1", row.port(), 0);
        serveAudioAndProfile(row);
        // Replaces one of the answers just set, so exactly one request of the load goes wrong. A
        // fault is sent with HTTP status 500, as SOAP does it; the bare profile is a proper answer
        // and goes with 200.
        row.set_answer(r.op, r.answer == bare ? 200 : 500, r.answer);
        BoxWatcher boxes;
        std::unique_ptr<QDialog> dlg = makeDialog(r.kind, rec.get());
        ASSERT_TRUE(waitIdle(dlg.get()));
        // Said in the form, not in a box that hides it once closed.
        EXPECT_EQ(child<QLabel>(dlg.get(), "labStatus")->text(), r.want);
        EXPECT_TRUE(boxes.seen.all.isEmpty()) << boxes.seen.all.join(QLatin1Char('\n')).toStdString();
        auto* apply = child<QPushButton>(dlg.get(), "btnApply");
        EXPECT_FALSE(apply->isEnabled());
        // click() on a disabled button does nothing, so no job may start. isBusyOf() is asked at
        // once, with no wait in which a job could have ended unseen.
        apply->click();
        EXPECT_FALSE(isBusyOf(dlg.get()));
        // After a failed load the widgets hold no values from the camera, and a Set built from
        // them would overwrite its settings.
        for (const CannedRequest& q : row.requests())
            EXPECT_NE(q.op, r.setOp);
        EXPECT_EQ(changedOf(r.kind, dlg.get()), 0);
        // Two rows are of this kind; the test for "Options" in the operation picks one of them, so
        // the picture is taken once.
        if (r.kind == Dlg::Video2 && std::string(r.op).find("Options") != std::string::npos) {
            dlg->show();
            shoot(dlg.get(), "encoding_setting2_failed_load");
        }
        // Again one picture, though three rows expect these words: only one of them is for the
        // media dialog.
        if (r.want == noAudioWords && r.kind == Dlg::Audio) {
            dlg->show();
            shoot(dlg.get(), "audio_encoding_setting_no_audio");
        }
    }
}

TEST_F(EncoderDialogTest, RefusedSetShowsWhyAndLeavesTheFlag)
{
    const std::string fault = shared("2bad/device-4/device.UnknownActionFault.xml");
    const QString why = QString::fromLatin1(k_fault);
    struct Row
    {
        const char* name;
        Dlg kind;
        const char* setOp;
        const char* widget;       // the combo or spin box changed
        // Title and text of the message box joined by a bar, the form in which the box watcher
        // records them.
        QString want;
    };
    const Row rows[] = {
        {"media video", Dlg::Video, "media.SetVideoEncoderConfiguration", "spinBitrate",
         "Video Encoding setting|Set video encoder configuration failed! reason : " + why},
        {"media2 video", Dlg::Video2, "media2.SetVideoEncoderConfiguration", "spinBitrate",
         "Video Encoding setting|Set video encoder configuration failed! reason : " + why},
        {"media audio", Dlg::Audio, "media.SetAudioEncoderConfiguration", "cmbBitrate",
         "Audio Encoding setting|Set audio encoder configuration failed! reason : " + why},
        {"media2 audio", Dlg::Audio2, "media2.SetAudioEncoderConfiguration", "cmbBitrate",
         "Audio Encoding setting|Set audio encoder configuration failed! reason : " + why},
    };
    readProfiles();
    // One camera serves all rows here: each row refuses a different Set operation, so a fault left
    // from an earlier row is not met by a later one.
    serveAudioAndProfile(cam);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        cam.set_answer(r.setOp, 500, fault);
        BoxWatcher boxes;
        std::unique_ptr<QDialog> dlg = makeDialog(r.kind, rec.get());
        ASSERT_TRUE(waitIdle(dlg.get()));
        // The load has to succeed without a box, since the list of boxes is compared as a whole
        // further down.
        ASSERT_EQ(boxes.seen.count, 0) << boxes.seen.all.join(QLatin1Char('\n')).toStdString();
        // The lookup goes by type and name: "cmbBitrate" finds no spin box and falls through to
        // the combo. One step down from 2048 gives 2047, well above the minimum. The combo moves
        // to the other of its first two items, which the audio fixtures provide.
        if (auto* spin = dlg->findChild<QSpinBox*>(QString::fromLatin1(r.widget)))
            spin->setValue(spin->value() - 1);
        else if (auto* combo = dlg->findChild<QComboBox*>(QString::fromLatin1(r.widget)))
            combo->setCurrentIndex(combo->currentIndex() == 0 ? 1 : 0);
        // Cleared after the load, so only the requests that Apply causes are counted.
        cam.clear_requests();
        child<QPushButton>(dlg.get(), "btnApply")->click();
        ASSERT_TRUE(waitIdle(dlg.get()));
        // A refused Set is told in a box, unlike a failed load, which is told in the form.
        // Comparing the whole list also shows that there is just one box.
        EXPECT_EQ(boxes.seen.all, QStringList({r.want}));
        // The flag marks a change the camera has accepted, so a refusal must leave it at 0.
        EXPECT_EQ(changedOf(r.kind, dlg.get()), 0);
        int sets = 0;
        // Cuts the service off: "media2.SetVideoEncoderConfiguration" becomes the part behind the
        // dot, which is how a request records its op. Each comparison adds 0 or 1.
        for (const CannedRequest& q : cam.requests())
            sets += q.op == std::string(r.setOp).substr(std::string(r.setOp).find('.') + 1);
        // One attempt was made: the refusal did come from the Set, and the dialog did not send it
        // again.
        EXPECT_EQ(sets, 1);
    }
}

// Against a camera that says nothing: opening and applying never hold the window, the dialog
// shows it is busy, and it closes at once with its worker.
TEST_F(EncoderDialogTest, ASilentCameraNeverHoldsTheWindow)
{
    const struct
    {
        const char* name;
        Dlg kind;
        // As in the refused Set test, this names a spin box or a combo, and the type lookup below
        // sorts out which.
        const char* widget;       // changed before Apply
    } rows[] = {
        {"media video", Dlg::Video, "spinBitrate"},
        {"media2 video", Dlg::Video2, "spinBitrate"},
        {"media audio", Dlg::Audio, "cmbBitrate"},
        {"media2 audio", Dlg::Audio2, "cmbBitrate"},
    };
    readProfiles();
    // The load needs proper answers, above all the audio lists: without a second bitrate the combo
    // would have nothing to change to.
    serveAudioAndProfile(cam);
    // Set on the record before any dialog is made, so that the calls which get no answer are bound
    // by this time limit.
    onvif_SetTimeout(rec.get(), 2000);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The helper gets two callbacks, one that makes the dialog and one that changes a value
        // and presses Apply. release() gives up the ownership, so whoever calls the first callback
        // has to destroy the dialog.
        expectSilentCameraNeverHoldsTheWindow(
            cam, [&] { return makeDialog(r.kind, rec.get()).release(); },
            [&](QDialog* d) {
                // The change comes before the click because an untouched Apply sends nothing:
                // there would be no request to leave unanswered and no busy state to see.
                if (auto* spin = d->findChild<QSpinBox*>(QString::fromLatin1(r.widget)))
                    spin->setValue(spin->value() - 1);
                else if (auto* combo = d->findChild<QComboBox*>(QString::fromLatin1(r.widget)))
                    combo->setCurrentIndex(combo->currentIndex() == 0 ? 1 : 0);
                // There is no wait after the click: the callback returns while the Set is still
                // open, and the picture taken next shows the dialog in that state.
                child<QPushButton>(d, "btnApply")->click();
                if (r.kind == Dlg::Video)
                    shoot(d, "encoding_setting_busy");
            });
    }
}

} // namespace
