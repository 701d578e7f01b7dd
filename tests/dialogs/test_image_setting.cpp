// The imaging settings dialog against the canned device: which rows real cameras' settings
// show under full and sparse option answers, the exact SetImagingSettings body after each
// change (the device's request log is the oracle), values the form can only show truncated or
// clamped going back as read, and the refusals on a failed load. Run through scripts/netns.sh.
#include "ImageSetting.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <math.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include <set>
#include <string>
#include <vector>

#include "../app/app_instance.h"
#include "../onvif/canned_fixture.h"
#include "../onvif/timg_answers.h"
#include "box_watcher.h"
#include "device_job_harness.h"
#include "onvif_api.h"
#include "onvif_device.h"

namespace {

// These paths go to timg_settings_answer through answerSettings. The tests lean on particular
// traits: device-1 reports neither exposure nor backlight, device-2 has Sharpness 148 and no wide
// dynamic range, family-b reports every part and family-c no focus.
const char* kDevice1 = "2bad/device-1/media.GetVideoSources.xml";
const char* kDevice2 = "2bad/device-2/media.GetVideoSources.xml";
const char* kDevice4 = "2bad/device-4/media.GetVideoSources.xml";
const char* kFamilyB = "onvif-nvt/family-b/media/GetVideoSources.Response.xml";
const char* kFamilyC = "onvif-nvt/family-c/media/GetVideoSources.Response.xml";
const char* kFamilyE = "onvif-nvt/family-e/media/GetVideoSources.Response.xml";

// Bounds are pasted in as text, so negative ones such as "-22" need no formatting. The result is a
// std::string, which is what lets the option constants below join it to plain literals with +.
std::string range(const char* elem, const char* min, const char* max)
{
    return std::string("<tt:") + elem + "><tt:Min>" + min + "</tt:Min><tt:Max>" + max + "</tt:Max></tt:" + elem + ">";
}

// Every part, every mode, a range for every value; wide enough for the six cameras' values
// except device-2's Sharpness 148.
const std::string kFullOptions =
    "<tt:BacklightCompensation><tt:Mode>OFF</tt:Mode><tt:Mode>ON</tt:Mode>" + range("Level", "0", "100") +
    "</tt:BacklightCompensation>" + range("Brightness", "0", "100") + range("ColorSaturation", "0", "100") +
    range("Contrast", "0", "100") +
    "<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:Mode>MANUAL</tt:Mode>"
    "<tt:Priority>LowNoise</tt:Priority><tt:Priority>FrameRate</tt:Priority>" +
    range("MinExposureTime", "10", "40000") + range("MaxExposureTime", "10", "40000") + range("MinGain", "0", "100") +
    range("MaxGain", "0", "100") + range("MinIris", "-22", "0") + range("MaxIris", "-22", "0") +
    range("ExposureTime", "10", "40000") + range("Gain", "0", "100") + range("Iris", "-22", "0") +
    "</tt:Exposure>"
    "<tt:Focus><tt:AutoFocusModes>AUTO</tt:AutoFocusModes><tt:AutoFocusModes>MANUAL</tt:AutoFocusModes>" +
    range("DefaultSpeed", "0", "7") + range("NearLimit", "0", "3000") + range("FarLimit", "0", "3000") +
    "</tt:Focus>"
    "<tt:IrCutFilterModes>ON</tt:IrCutFilterModes><tt:IrCutFilterModes>OFF</tt:IrCutFilterModes>"
    "<tt:IrCutFilterModes>AUTO</tt:IrCutFilterModes>" +
    range("Sharpness", "0", "100") + "<tt:WideDynamicRange><tt:Mode>OFF</tt:Mode><tt:Mode>ON</tt:Mode>" +
    range("Level", "0", "255") + "</tt:WideDynamicRange><tt:WhiteBalance><tt:Mode>AUTO</tt:Mode><tt:Mode>MANUAL</tt:Mode>" +
    range("YrGain", "0", "255") + range("YbGain", "0", "255") + "</tt:WhiteBalance>";

// A camera that gives a range for brightness only and one infrared cut filter mode.
const std::string kFewOptions = range("Brightness", "0", "100") + "<tt:IrCutFilterModes>Auto</tt:IrCutFilterModes>";

// An empty response element is enough for the dialog to count the Set as accepted. SetUp wraps it
// in the envelope.
const char* kSetAnswer = "<timg:SetImagingSettingsResponse/>";

// Every named widget of the rows, in form order.
const char* const kRowWidgets[] = {
    "labelFocusMode", "cmbFocusMode",
    "labelFocusDefaultSpeed", "labFocusDefaultSpeed", "sliderFocusDefaultSpeed",
    "labelFocusNearLimit", "labFocusNearLimit", "sliderFocusNearLimit",
    "labelFocusFarLimit", "labFocusFarLimit", "sliderFocusFarLimit",
    "labelBrightness", "labBrightness", "sliderBrightness",
    "labelSaturation", "labSaturation", "sliderSaturation",
    "labelContrast", "labContrast", "sliderContrast",
    "labelSharpness", "labSharpness", "sliderSharpness",
    "labelWhiteBalanceMode", "cmbWhiteBalanceMode",
    "labelWhiteBalanceCb", "labWhiteBalanceCb", "sliderWhiteBalanceCb",
    "labelWhiteBalanceCr", "labWhiteBalanceCr", "sliderWhiteBalanceCr",
    "labelBacklightMode", "cmbBacklightMode",
    "labelBacklightLevel", "labBacklightLevel", "sliderBacklightLevel",
    "labelWideDynamicRangeMode", "cmbWideDynamicRangeMode",
    "labelWideDynamicRangeLevel", "labWideDynamicRangeLevel", "sliderWideDynamicRangeLevel",
    "labelExposureMode", "cmbExposureMode",
    "labelExposurePriority", "cmbExposurePriority",
    "labelExposurePriority_2", "widgetExposureWindow",
    "labelExposureGain", "labExposureGain", "sliderExposureGain",
    "labelExposureMinGain", "labExposureMinGain", "sliderExposureMinGain",
    "labelExposureMaxGain", "labExposureMaxGain", "sliderExposureMaxGain",
    "labelExposureTime", "labExposureTime", "sliderExposureTime",
    "labelMinExposureTime", "labMinExposureTime", "sliderMinExposureTime",
    "labelMaxExposureTime", "labMaxExposureTime", "sliderMaxExposureTime",
    "labelExposureIris", "labExposureIris", "sliderExposureIris",
    "labelExposureMinIris", "labExposureMinIris", "sliderExposureMinIris",
    "labelExposureMaxIris", "labExposureMaxIris", "sliderExposureMaxIris",
    "labelIrCutFilterMode", "cmbIrCutFilterMode",
};

// Looks a widget up by object name at any depth below the dialog. T has to match the widget's
// class or a base of it, so QWidget finds every kind. A missing name is recorded with EXPECT,
// because ASSERT cannot be used in a function that returns a value, and null comes back.
template <typename T> T* child(QWidget* dlg, const char* name)
{
    T* w = dlg->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Flattens a combo to "text=data" strings in item order, so one comparison checks the texts, the
// mode numbers stored behind them and the order. An item without data would come out as "on=".
QStringList items(QComboBox* c)
{
    QStringList out;
    for (int i = 0; i < c->count(); i++)
        out << c->itemText(i) + QLatin1Char('=') + c->itemData(i).toString();
    return out;
}

// The dialog starts loading when it is constructed, so a test sets the canned answers first, then
// builds the dialog, waits for it to go idle and only then reads widgets or the request log. An
// answer stays in force until it is set again.
class ImageSettingTest : public CannedDeviceTest
{
protected:
    void SetUp() override
    {
        // Widgets cannot be created before the application object exists, so this comes first.
        testApplication();
        CannedDeviceTest::SetUp();
        // The dialog works from what these calls leave in dev, such as the video source. A fatal
        // failure in SetUp makes gtest skip the test body, so no test runs on a half-filled
        // device.
        ASSERT_EQ(1, onvif_api_GetCapabilities(dev.get())) << onvif_GetErrString(dev.get());
        ASSERT_EQ(1, onvif_api_GetProfiles(dev.get())) << onvif_GetErrString(dev.get());
        ASSERT_EQ(1, onvif_api_GetVideoSources(dev.get())) << onvif_GetErrString(dev.get());
        // Defaults for every test: Set is accepted and the options are full. There is no default
        // for the settings, so each test calls answerSettings itself.
        cam.set_answer("imaging.SetImagingSettings", 200, timg_envelope(kSetAnswer));
        answerOptions(kFullOptions);
    }

    // Serves the block found in the given file, optionally with one piece of text swapped to get a
    // value no camera reported. The ASSERTs leave only this helper, not the calling test, which
    // then runs on with the failure already recorded.
    void answerSettings(const std::string& file, const std::string& from = "", const std::string& to = "")
    {
        std::string xml = timg_settings_answer(file);
        ASSERT_FALSE(xml.empty()) << file;
        if (!from.empty()) {
            // Only the first match is replaced. Where the text occurs more than once, as a Mode
            // element does, the order of parts in the block decides which one changes. The ASSERT
            // catches a text that is no longer there, which would otherwise leave the test running
            // on unchanged settings.
            const size_t at = xml.find(from);
            ASSERT_NE(std::string::npos, at) << from;
            xml.replace(at, from.size(), to);
        }
        cam.set_answer("imaging.GetImagingSettings", 200, xml);
    }
    // The argument goes inside ImagingOptions, so even an empty one still yields that element. The
    // case where the element itself is absent has to be built by hand, as the failed load test
    // does.
    void answerOptions(const std::string& inner)
    {
        cam.set_answer("imaging.GetOptions", 200,
                       timg_envelope("<timg:GetOptionsResponse><timg:ImagingOptions>" + inner +
                                     "</timg:ImagingOptions></timg:GetOptionsResponse>"));
    }
    // Bodies of the SetImagingSettings requests the device received.
    std::vector<std::string> sets()
    {
        // Rebuilt from the whole request log on each call, so the result covers everything since
        // the last clear_requests, oldest first.
        std::vector<std::string> out;
        const std::string open = "<timg:SetImagingSettings>", close = "</timg:SetImagingSettings>";
        for (const CannedRequest& r : cam.requests()) {
            if (r.op != "SetImagingSettings")
                continue;
            // The opening tag must match exactly, without attributes. A request where either tag
            // is not found still adds an entry, so the number of Sets stays right and the text
            // comparison fails visibly.
            const size_t a = r.body.find(open), b = r.body.find(close);
            // The length takes in the closing tag. With the opening tag at 100 and the
            // 26-character closing tag at 400, 400 + 26 - 100 = 326 characters are copied.
            out.push_back(a == std::string::npos || b == std::string::npos ? "(no body)"
                                                                           : r.body.substr(a, b + close.size() - a));
        }
        return out;
    }
    // Goes through the button as a user would, then waits, so the request log can be read as soon
    // as this returns. Clicking a disabled button does nothing in Qt, so this cannot show what the
    // slot does while Apply is off.
    static void apply(ImageSetting& dlg)
    {
        child<QPushButton>(&dlg, "btnApply")->click();
        EXPECT_TRUE(waitIdle(&dlg));
    }
    // The fallback applies only when the variable is not set. Callers add the slash and the file
    // name.
    static std::string shotDir() { return qEnvironmentVariable("MARLUNE_SCREENSHOT_DIR", "/tmp").toStdString(); }
};

// Shared by every expected body: the token names the source being set, and the tail asks the
// camera to keep the change. Whole bodies are compared as text, so spacing and element order
// count.
const std::string kHead = "<timg:SetImagingSettings><timg:VideoSourceToken>VideoSource_1</timg:VideoSourceToken>"
                          "<timg:ImagingSettings>";
const std::string kTail = "</timg:ImagingSettings><timg:ForcePersistence>true</timg:ForcePersistence>"
                          "</timg:SetImagingSettings>";

// device-1's block as the writer spells it, with the brightness, contrast and sharpness given.
std::string device1Body(const char* brightness, const char* contrast, const char* sharpness = "50.000000",
                        const char* wdrMode = "OFF")
{
    // Only the four values the tests change are parameters. The rest is fixed at what device-1
    // reports, so comparing the whole string also proves that no untouched field was dropped or
    // altered. Floats carry six decimals, and exposure and backlight are absent because this
    // camera does not report them.
    return kHead + "<tt:Brightness>" + brightness + "</tt:Brightness><tt:ColorSaturation>50.000000</tt:ColorSaturation>"
           "<tt:Contrast>" + contrast + "</tt:Contrast>"
           "<tt:Focus><tt:AutoFocusMode>MANUAL</tt:AutoFocusMode><tt:DefaultSpeed>4.000000</tt:DefaultSpeed>"
           "<tt:NearLimit>0.000000</tt:NearLimit><tt:FarLimit>0.000000</tt:FarLimit></tt:Focus>"
           "<tt:IrCutFilter>AUTO</tt:IrCutFilter><tt:Sharpness>" + sharpness + "</tt:Sharpness>"
           "<tt:WideDynamicRange><tt:Mode>" + wdrMode + "</tt:Mode><tt:Level>128.000000</tt:Level></tt:WideDynamicRange>"
           "<tt:WhiteBalance><tt:Mode>AUTO</tt:Mode><tt:CrGain>50.000000</tt:CrGain><tt:CbGain>50.000000</tt:CbGain>"
           "</tt:WhiteBalance>" + kTail;
}

TEST(ImageSettingText, ValuesAndSliderSteps)
{
    // The text is the float widened to double and written with as many digits as that needs: 0.5
    // is exact in binary and stays short, while 0.1f shows its rounding tail. The steps are
    // hundredths, the unit of every slider that has a range.
    const struct
    {
        float v;
        const char* text;
        int steps;
    } rows[] = {
        {0.5f, "0.5", 50},
        {0.1f, "0.10000000149011612", 10},
        {12.345f, "12.345000267028809", 1234},       // truncated toward zero
        {-0.255f, "-0.2549999952316284", -25},
        {148, "148", 14800},
        {40000, "40000", 4000000},
        {1e30f, "1.0000000150474662e+30", INT_MAX},  // held inside the int range
        {-1e30f, "-1.0000000150474662e+30", INT_MIN},
        {NAN, "nan", 0},
    };
    // -0.255 gives -25.49 hundredths and must become -25, where rounding down would give -26. The
    // huge values and NaN have no int counterpart, and a plain cast of them is undefined in C++,
    // so the results expected for them are fixed here.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(QString::fromLatin1(r.text), ImageSetting::valueText(r.v));
        EXPECT_EQ(r.steps, ImageSetting::sliderSteps(r.v));
    }
}

// Which rows show, from the settings a camera reported and the options it listed. The
// dialog is not on screen: isVisibleTo says what showing it would show.
TEST_F(ImageSettingTest, RowsFollowSettingsAndOptions)
{
    // With focus on MANUAL these sliders are hidden even when the options give their ranges. Their
    // captions and numbers stay, so only the sliders are listed.
    const std::set<std::string> focusSliders = {"sliderFocusDefaultSpeed", "sliderFocusNearLimit",
                                                "sliderFocusFarLimit"};
    // Exposure on AUTO hides the fixed gain, time and iris sliders and leaves the minimum and
    // maximum ones.
    const std::set<std::string> exposureFixed = {"sliderExposureGain", "sliderExposureTime", "sliderExposureIris"};
    const std::set<std::string> modeHidden = {"sliderWhiteBalanceCb", "sliderWhiteBalanceCr", "sliderBacklightLevel",
                                              "sliderWideDynamicRangeLevel"};
    // Starts from every row widget and takes away the given sets. Erasing a name that is already
    // gone does nothing, so the sets may overlap.
    auto allBut = [](std::initializer_list<std::set<std::string>> hidden) {
        std::set<std::string> out(std::begin(kRowWidgets), std::end(kRowWidgets));
        for (const auto& h : hidden)
            for (const auto& n : h)
                out.erase(n);
        return out;
    };
    // The focus part without its sliders. A camera that reports no focus needs this set and
    // focusSliders hidden together.
    const std::set<std::string> focusRows = {"labelFocusMode", "cmbFocusMode", "labelFocusDefaultSpeed",
                                             "labFocusDefaultSpeed", "labelFocusNearLimit", "labFocusNearLimit",
                                             "labelFocusFarLimit", "labFocusFarLimit"};
    std::set<std::string> exposureRows, backlightRows;
    // Picked by substring, so widgets such as labelMinExposureTime and widgetExposureWindow are
    // caught too, and a row added to kRowWidgets joins its group by name.
    for (const char* n : kRowWidgets) {
        const std::string s(n);
        if (s.find("Exposure") != std::string::npos)
            exposureRows.insert(s);
        if (s.find("Backlight") != std::string::npos)
            backlightRows.insert(s);
    }
    // device-1 under the sparse options: values without a range show their number, no slider.
    const std::set<std::string> device1Sparse = {
        "labelFocusMode", "cmbFocusMode", "labelFocusDefaultSpeed", "labFocusDefaultSpeed", "labelFocusNearLimit",
        "labFocusNearLimit", "labelFocusFarLimit", "labFocusFarLimit", "labelBrightness", "labBrightness",
        "sliderBrightness", "labelSaturation", "labSaturation", "labelContrast", "labContrast", "labelSharpness",
        "labSharpness", "labelWhiteBalanceMode", "cmbWhiteBalanceMode", "labelWhiteBalanceCb", "labWhiteBalanceCb",
        "labelWhiteBalanceCr", "labWhiteBalanceCr", "labelWideDynamicRangeMode", "cmbWideDynamicRangeMode",
        "labelWideDynamicRangeLevel", "labWideDynamicRangeLevel", "labelIrCutFilterMode", "cmbIrCutFilterMode"};

    // The options are held by pointer to the constants above, and the visible set is complete, not
    // just a list of differences.
    const struct
    {
        const char* name;
        const char* file;
        const std::string* options;
        std::set<std::string> visible;
    } rows[] = {
        // Every part: focus MANUAL, white balance AUTO, backlight and WDR OFF, exposure AUTO.
        {"family_b_full", kFamilyB, &kFullOptions, allBut({focusSliders, exposureFixed, modeHidden})},
        {"family_c_no_focus_reported", kFamilyC, &kFullOptions,
         allBut({focusRows, focusSliders, exposureFixed, modeHidden})},
        {"device1_no_exposure_no_backlight", kDevice1, &kFullOptions,
         allBut({focusSliders, exposureRows, backlightRows, modeHidden})},
        {"device1_sparse_options", kDevice1, &kFewOptions, device1Sparse},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        answerSettings(r.file);
        answerOptions(*r.options);
        // Declared before the dialog so that a message box raised during the load is counted as
        // well.
        BoxWatcher boxes;
        ImageSetting dlg(dev.get());
        ASSERT_TRUE(waitIdle(&dlg));
        EXPECT_EQ(0, boxes.seen.count) << boxes.seen.text.toStdString();
        std::set<std::string> visible;
        for (const char* n : kRowWidgets) {
            QWidget* w = child<QWidget>(&dlg, n);
            if (w && w->isVisibleTo(&dlg))
                visible.insert(n);
        }
        // Comparing whole sets fails on a row shown by mistake just as on one missing.
        EXPECT_EQ(r.visible, visible);
        EXPECT_TRUE(child<QPushButton>(&dlg, "btnApply")->isEnabled());
    }
}

TEST_F(ImageSettingTest, CombosListTheOptionsModesAndTheDevicesOwn)
{
    answerSettings(kFamilyB);
    ImageSetting full(dev.get());
    ASSERT_TRUE(waitIdle(&full));
    // The number after the sign is the item's data, not its index.
    EXPECT_EQ(QStringList({"auto=0", "manual=1"}), items(child<QComboBox>(&full, "cmbFocusMode")));
    EXPECT_EQ("manual", child<QComboBox>(&full, "cmbFocusMode")->currentText());
    // The options list OFF before ON, yet on comes first here. It sits at index 0 with data 1,
    // while in the infrared combo on has data 0. That is why tests pick modes with findData and
    // not by index.
    EXPECT_EQ(QStringList({"on=1", "off=0"}), items(child<QComboBox>(&full, "cmbBacklightMode")));
    EXPECT_EQ("off", child<QComboBox>(&full, "cmbBacklightMode")->currentText());
    EXPECT_EQ(QStringList({"lownoise=0", "framerate=1"}), items(child<QComboBox>(&full, "cmbExposurePriority")));
    // The device listed ON, OFF, AUTO; the combo keeps auto, on, off.
    EXPECT_EQ(QStringList({"auto=2", "on=0", "off=1"}), items(child<QComboBox>(&full, "cmbIrCutFilterMode")));
    EXPECT_EQ("on", child<QComboBox>(&full, "cmbIrCutFilterMode")->currentText());
    // Values, and the window's edges in hundredths.
    EXPECT_EQ("16666", child<QLabel>(&full, "labMaxExposureTime")->text());
    // 16666 times 100. The iris minimum of -22 becomes -2200 in the same way.
    EXPECT_EQ(1666600, child<QSlider>(&full, "sliderMaxExposureTime")->value());
    EXPECT_EQ(-2200, child<QSlider>(&full, "sliderExposureMinIris")->minimum());
    EXPECT_EQ(0, child<QSpinBox>(&full, "spinRight")->value());

    // Modes the options do not list: appended in lower case; where the options listed other
    // modes the first listed stays current.
    // The first AUTO mode of family-b's block is its exposure's.
    answerSettings(kFamilyB, "<tt:Mode>AUTO</tt:Mode>", "<tt:Mode>MANUAL</tt:Mode>");
    // Exposure lists only Auto, in mixed case, while the camera itself is on MANUAL. Focus gets no
    // options at all, and the infrared filter lists Auto while the camera reports ON.
    answerOptions("<tt:Exposure><tt:Mode>Auto</tt:Mode></tt:Exposure>" + kFewOptions);
    ImageSetting sparse(dev.get());
    ASSERT_TRUE(waitIdle(&sparse));
    // "Auto" is recognised whatever its case and keeps data 0. The camera's manual is appended
    // after it but is not selected.
    EXPECT_EQ(QStringList({"auto=0", "manual=1"}), items(child<QComboBox>(&sparse, "cmbExposureMode")));
    EXPECT_EQ("auto", child<QComboBox>(&sparse, "cmbExposureMode")->currentText());
    // With no listed modes the camera's own is the only item, so it is also the current one.
    EXPECT_EQ(QStringList({"manual=1"}), items(child<QComboBox>(&sparse, "cmbFocusMode")));
    EXPECT_EQ("manual", child<QComboBox>(&sparse, "cmbFocusMode")->currentText());
    EXPECT_EQ(QStringList({"auto=2", "on=0"}), items(child<QComboBox>(&sparse, "cmbIrCutFilterMode")));
    EXPECT_EQ("auto", child<QComboBox>(&sparse, "cmbIrCutFilterMode")->currentText());
}

// Opening and applying without touching anything sends nothing, whatever the camera: values
// the form truncates or clamps are not changes.
TEST_F(ImageSettingTest, NoChangeSendsNothing)
{
    const char* files[] = {kDevice1, kDevice2, kDevice4, kFamilyB, kFamilyC, kFamilyE};
    // Two option sets times six cameras, each pair with a fresh dialog.
    for (const std::string* options : {&kFullOptions, &kFewOptions}) {
        for (const char* f : files) {
            SCOPED_TRACE(f);
            answerSettings(f);
            answerOptions(*options);
            // Drops what earlier passes and SetUp logged, so the check below covers this dialog
            // alone.
            cam.clear_requests();
            BoxWatcher boxes;
            ImageSetting dlg(dev.get());
            ASSERT_TRUE(waitIdle(&dlg));
            apply(dlg);
            // The second Apply shows that the first one, which found nothing to send, did not
            // disturb what the form is compared with.
            apply(dlg);
            // family-b under the sparse options is the hard case: the infrared combo opens on auto
            // although the camera reports ON. Judging changes by the combo's mode against the
            // reported one would send a Set here.
            EXPECT_TRUE(sets().empty());
            EXPECT_EQ(0, boxes.seen.count) << boxes.seen.text.toStdString();
        }
    }
}

TEST_F(ImageSettingTest, OneMovedSliderSendsOnlyThatField)
{
    answerSettings(kDevice1);
    cam.clear_requests();
    ImageSetting dlg(dev.get());
    ASSERT_TRUE(waitIdle(&dlg));
    auto* brightness = child<QSlider>(&dlg, "sliderBrightness");
    // 50 in hundredths. Pinning the start value matters because the test later moves the slider
    // back to exactly this position to mean "unchanged".
    ASSERT_EQ(5000, brightness->value());
    brightness->setValue(6000);
    EXPECT_EQ("60", child<QLabel>(&dlg, "labBrightness")->text());
    apply(dlg);
    std::vector<std::string> bodies = sets();
    ASSERT_EQ(1u, bodies.size());
    EXPECT_EQ(device1Body("60.000000", "50.000000"), bodies[0]);
    EXPECT_NE(std::string::npos, cam.requests().back().body.find("<timg:VideoSourceToken>VideoSource_1<"));

    // The kept settings stay the base: the next Apply sends the same again.
    apply(dlg);
    // The log was not cleared in between, so the first body is still at index 0 and the repeat is
    // at index 1.
    bodies = sets();
    ASSERT_EQ(2u, bodies.size());
    EXPECT_EQ(bodies[0], bodies[1]);

    // Moved back to where it was: nothing differs, nothing goes out.
    brightness->setValue(5000);
    apply(dlg);
    // Still the two earlier requests, so the third Apply added none.
    EXPECT_EQ(2u, sets().size());
}

TEST_F(ImageSettingTest, AModeChangeSendsTheModeAndKeepsTheLevel)
{
    answerSettings(kDevice1);
    cam.clear_requests();
    ImageSetting dlg(dev.get());
    ASSERT_TRUE(waitIdle(&dlg));
    // isVisible is false for every child until the window itself is shown, so without this the
    // check after the mode change could not pass.
    dlg.show();
    auto* wdr = child<QComboBox>(&dlg, "cmbWideDynamicRangeMode");
    auto* level = child<QSlider>(&dlg, "sliderWideDynamicRangeLevel");
    EXPECT_FALSE(level->isVisible());
    // Data 1 is on. Changing the index fires the combo's signal, which brings the level slider
    // back without a new load.
    wdr->setCurrentIndex(wdr->findData(1));
    EXPECT_TRUE(level->isVisible());
    apply(dlg);
    std::vector<std::string> bodies = sets();
    ASSERT_EQ(1u, bodies.size());
    // Only the mode differs from the loaded block. The level stays 128 although its slider was
    // hidden until now.
    EXPECT_EQ(device1Body("50.000000", "50.000000", "50.000000", "ON"), bodies[0]);
}

// What the form could only show approximately goes back exactly as the device reported it.
TEST_F(ImageSettingTest, TruncatedClampedAndRangelessValuesGoBackAsRead)
{
    {
        SCOPED_TRACE("12.345 shown as 12.34");
        answerSettings(kDevice1, "<tt:Brightness>50</tt:Brightness>", "<tt:Brightness>12.345</tt:Brightness>");
        cam.clear_requests();
        ImageSetting dlg(dev.get());
        ASSERT_TRUE(waitIdle(&dlg));
        // 12.345 is 1234.5 hundredths and is cut to 1234, which read back would be 12.34.
        EXPECT_EQ(1234, child<QSlider>(&dlg, "sliderBrightness")->value());
        apply(dlg);
        EXPECT_TRUE(sets().empty());
        child<QSlider>(&dlg, "sliderContrast")->setValue(4000);
        apply(dlg);
        std::vector<std::string> bodies = sets();
        ASSERT_EQ(1u, bodies.size());
        // Contrast was moved to 4000, or 40, and a Set carries the whole block. Brightness must
        // therefore go out as 12.345000 and not as the slider's 12.340000.
        EXPECT_EQ(device1Body("12.345000", "40.000000"), bodies[0]);
    }
    {
        SCOPED_TRACE("Sharpness 148 over a range of 0 to 100");
        answerSettings(kDevice2);
        cam.clear_requests();
        ImageSetting dlg(dev.get());
        ASSERT_TRUE(waitIdle(&dlg));
        EXPECT_EQ("148", child<QLabel>(&dlg, "labSharpness")->text());
        // 148 would be 14800 steps, but the range ends at 100, so the slider stops at 10000. The
        // label is not clamped and keeps the real number.
        EXPECT_EQ(10000, child<QSlider>(&dlg, "sliderSharpness")->value());
        child<QSlider>(&dlg, "sliderBrightness")->setValue(2500);
        apply(dlg);
        std::vector<std::string> bodies = sets();
        ASSERT_EQ(1u, bodies.size());
        // Sharpness goes back as 148 because its slider was not moved from where the load left it.
        // There is no WideDynamicRange element, so a part this camera does not report must not be
        // made up.
        EXPECT_EQ(kHead + "<tt:Brightness>25.000000</tt:Brightness><tt:ColorSaturation>0.000000</tt:ColorSaturation>"
                          "<tt:Contrast>0.000000</tt:Contrast>"
                          "<tt:Focus><tt:AutoFocusMode>MANUAL</tt:AutoFocusMode><tt:DefaultSpeed>4.000000</tt:DefaultSpeed>"
                          "<tt:NearLimit>0.000000</tt:NearLimit><tt:FarLimit>0.000000</tt:FarLimit></tt:Focus>"
                          "<tt:IrCutFilter>AUTO</tt:IrCutFilter><tt:Sharpness>148.000000</tt:Sharpness>"
                          "<tt:WhiteBalance><tt:Mode>AUTO</tt:Mode><tt:CrGain>50.000000</tt:CrGain>"
                          "<tt:CbGain>50.000000</tt:CbGain></tt:WhiteBalance>" + kTail,
                  bodies[0]);
    }
    {
        SCOPED_TRACE("no range: the slider sits clamped at 99 of its default 0 to 99");
        answerSettings(kDevice1);
        answerOptions(kFewOptions);
        cam.clear_requests();
        ImageSetting dlg(dev.get());
        ASSERT_TRUE(waitIdle(&dlg));
        // 50 would be 5000 steps, far beyond a QSlider's default maximum. Read back as hundredths,
        // 99 would mean 0.99, so the body below must take its contrast of 50 from the loaded
        // settings.
        EXPECT_EQ(99, child<QSlider>(&dlg, "sliderContrast")->value());
        EXPECT_EQ("50", child<QLabel>(&dlg, "labContrast")->text());
        child<QSlider>(&dlg, "sliderBrightness")->setValue(7000);
        apply(dlg);
        std::vector<std::string> bodies = sets();
        ASSERT_EQ(1u, bodies.size());
        EXPECT_EQ(device1Body("70.000000", "50.000000"), bodies[0]);
    }
}

TEST_F(ImageSettingTest, ManualExposureBringsBackItsSlidersOnScreen)
{
    answerSettings(kFamilyB);
    ImageSetting dlg(dev.get());
    ASSERT_TRUE(waitIdle(&dlg));
    dlg.show();
    // The two groups swap with the exposure mode: manual shows the fixed values, auto shows the
    // limits the camera may move within.
    const char* fixed[] = {"sliderExposureGain", "sliderExposureTime", "sliderExposureIris"};
    const char* limits[] = {"sliderExposureMinGain", "sliderExposureMaxGain", "sliderMinExposureTime",
                            "sliderMaxExposureTime", "sliderExposureMinIris", "sliderExposureMaxIris"};
    for (const char* n : fixed)
        EXPECT_FALSE(child<QSlider>(&dlg, n)->isVisible()) << n;
    auto* mode = child<QComboBox>(&dlg, "cmbExposureMode");
    mode->setCurrentIndex(mode->findData(1));
    for (const char* n : fixed)
        EXPECT_TRUE(child<QSlider>(&dlg, n)->isVisible()) << n;
    for (const char* n : limits)
        EXPECT_FALSE(child<QSlider>(&dlg, n)->isVisible()) << n;
    // Taken while the mode is manual, so the picture shows the fixed sliders. A failed save is not
    // reported here.
    dlg.grab().save(QString::fromStdString(shotDir() + "/ImageSetting_full.png"));
    // Back to auto, to show that the limits return and are not hidden for good.
    mode->setCurrentIndex(mode->findData(0));
    for (const char* n : limits)
        EXPECT_TRUE(child<QSlider>(&dlg, n)->isVisible()) << n;
}

// A failed load leaves Apply off: the form would otherwise send zeros for what it never got.
TEST_F(ImageSettingTest, AFailedLoadShowsWhyAndKeepsApplyOff)
{
    enum Fault { kSettings, kOptions, kOptionsMissing, kNoSource };
    // The last field counts the requests up to the failure. Settings are asked for first, so their
    // refusal stops the load at 1, a bad options answer at 2, and a missing source before anything
    // is sent.
    const struct
    {
        const char* name;
        Fault fault;
        const char* text;
        size_t requests;
    } rows[] = {
        {"settings_refused", kSettings, "Get imaging settings failed! reason : ", 1},
        {"options_refused", kOptions, "Get imaging configuration options failed! reason : ", 2},
        // A 200 without ImagingOptions has nothing to fill the form from.
        {"options_missing", kOptionsMissing, "Get imaging configuration options failed! reason : ", 2},
        {"no_video_source", kNoSource, "Get video source failed", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        answerSettings(kDevice1);
        // This fault is set on the device and not on one answer, so it hits the first request,
        // which is the one for the settings.
        if (r.fault == kSettings) {
            cam.fail(CannedFault::SoapFault, 1);
        } else if (r.fault == kOptions) {
            cam.set_answer("imaging.GetOptions", 500, "");
        } else if (r.fault == kOptionsMissing) {
            cam.set_answer("imaging.GetOptions", 200, timg_envelope("<timg:GetOptionsResponse/>"));
        } else {
            // Empties the profiles and sources that SetUp fetched. Nothing fetches them again
            // between rows, so this case has to stay last in the table.
            onvif_free_device_Profiles(dev.get());
            onvif_free_VideoSources(&dev->video_src);
        }
        cam.clear_requests();
        BoxWatcher boxes;
        ImageSetting dlg(dev.get());
        ASSERT_TRUE(waitIdle(&dlg));
        // Ends the device fault so that it cannot reach the next row.
        cam.fail(CannedFault::None);
        EXPECT_EQ(1, boxes.seen.count);
        EXPECT_EQ("Image settings", boxes.seen.title);
        // Only the start is compared, because the reason after the colon depends on the error.
        EXPECT_TRUE(boxes.seen.text.startsWith(QString::fromLatin1(r.text))) << boxes.seen.text.toStdString();
        EXPECT_EQ(r.requests, cam.requests().size());
        auto* btn = child<QPushButton>(&dlg, "btnApply");
        EXPECT_FALSE(btn->isEnabled());
        // Calls the slot directly, since a click on the disabled button would never reach it. The
        // slot itself has to refuse to send.
        dlg.slotApply();
        EXPECT_TRUE(waitIdle(&dlg));
        EXPECT_TRUE(sets().empty());
        if (r.fault == kOptions) {
            dlg.show();
            dlg.grab().save(QString::fromStdString(shotDir() + "/ImageSetting_failed.png"));
        }
    }
}

TEST_F(ImageSettingTest, ARefusedSetIsShown)
{
    answerSettings(kDevice1);
    cam.set_answer("imaging.SetImagingSettings", 500, "");
    BoxWatcher boxes;
    ImageSetting dlg(dev.get());
    ASSERT_TRUE(waitIdle(&dlg));
    EXPECT_EQ("Image settings - 127.0.0.1", dlg.windowTitle());
    // 100 steps is a sharpness of 1, which differs from the reported 50, so Apply has something to
    // send.
    child<QSlider>(&dlg, "sliderSharpness")->setValue(100);
    apply(dlg);
    // The device logs the request even though it answers 500, and the single entry shows that the
    // dialog does not try again.
    EXPECT_EQ(1u, sets().size());
    EXPECT_EQ(1, boxes.seen.count);
    EXPECT_TRUE(boxes.seen.text.startsWith("Set imaging settings failed! reason : ")) << boxes.seen.text.toStdString();
}

TEST_F(ImageSettingTest, Screenshots)
{
    answerSettings(kFamilyB);
    ImageSetting full(dev.get());
    ASSERT_TRUE(waitIdle(&full));
    full.show();
    EXPECT_TRUE(full.grab().save(QString::fromStdString(shotDir() + "/ImageSetting_auto.png")));

    // The first dialog is still open but has finished loading, so changing the answers affects
    // only the next one.
    answerSettings(kDevice1);
    answerOptions(kFewOptions);
    ImageSetting few(dev.get());
    ASSERT_TRUE(waitIdle(&few));
    few.show();
    EXPECT_TRUE(few.grab().save(QString::fromStdString(shotDir() + "/ImageSetting_few.png")));
}

// A camera that says nothing holds neither the opening nor Apply, and the dialog can be left
// at once.
TEST_F(ImageSettingTest, ASilentCameraNeverHoldsTheWindow)
{
    answerSettings(kFamilyB);
    onvif_SetTimeout(dev.get(), 2000);
    // The first callback opens the dialog. The second makes a change and presses Apply, so both
    // the load and the Set are tried against the silent camera.
    expectSilentCameraNeverHoldsTheWindow(cam, [&] { return new ImageSetting(dev.get()); },
                                          [](QDialog* d) {
                                              auto* s = child<QSlider>(d, "sliderBrightness");
                                              // Apply sends nothing without a change, so the
                                              // slider has to move by one step. At the maximum it
                                              // steps down, because a larger value would be
                                              // clamped back to the same position: 5000 becomes
                                              // 5001, but 10000 of 10000 becomes 9999.
                                              s->setValue(s->value() == s->maximum() ? s->value() - 1 : s->value() + 1);
                                              // Clicks without the fixture's apply, which would
                                              // wait for the job to end.
                                              child<QPushButton>(d, "btnApply")->click();
                                          });
}

} // namespace
