// The tile's control panel against the canned camera: the PTZ node of real cameras (and a few
// hand-made ones) turned into modes, ranges and validity, the exact body every button sends in
// each mode, the one Stop every continuous move gets however it ends, the presets column and
// the Focus tab. Run through scripts/netns.sh.
#include "FloatWidget.h"
#include "ui_FloatWidget.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

#include "../app/client_test_support.h"
#include "../dialogs/box_watcher.h"
#include "../dialogs/device_job_harness.h"
#include "DeviceData.h"
#include "SettingsStore.h"
#include "VideoSubWidget.h"
#include "VideoWidget.h"
#include "canned_device.h"
#include "liveview_test_support.h"
#include "onvif_api.h"
#include "onvif_device.h"

namespace {

// Reads a recorded camera answer below the onvif fixture folder. setFile and NodeTable assert that
// the text is not empty before it is used, so a missing recording fails there by name and not
// later as an odd panel state.
std::string fixture(const std::string& rel)
{
    return canned_read_file(std::string(MARLUNE_FIXTURES_DIR) + "/onvif/" + rel);
}

// Declares the four prefixes s, tt, tptz and timg that the hand-written bodies in these tests use.
// A body with another prefix needs its namespace added here, or the XML is not well formed for a
// namespace-aware reader.
std::string soap(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
           " xmlns:tt=\"http://www.onvif.org/ver10/schema\""
           " xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\""
           " xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\"><s:Body>" +
           body + "</s:Body></s:Envelope>";
}

// A GetNode answer with the given spaces (inner XML of SupportedPTZSpaces).
std::string nodeAnswer(const std::string& spaces)
{
    // An empty string still gives a complete node with a token, home support and room for 8
    // presets. That is how the tests describe a camera that has PTZ but offers no move space.
    return soap("<tptz:GetNodeResponse><tptz:PTZNode token=\"n1\"><tt:SupportedPTZSpaces>" + spaces +
                "</tt:SupportedPTZSpaces><tt:MaximumNumberOfPresets>8</tt:MaximumNumberOfPresets>"
                "<tt:HomeSupported>true</tt:HomeSupported></tptz:PTZNode></tptz:GetNodeResponse>");
}

// The bounds are text so that a case controls the digits on the wire, such as 0.005, which a
// formatted number might round.
std::string range(const char* tag, const char* lo, const char* hi)
{
    return std::string("<tt:") + tag + "><tt:Min>" + lo + "</tt:Min><tt:Max>" + hi + "</tt:Max></tt:" + tag + ">";
}

// Two ranges make a pan-tilt space, X for pan and Y for tilt. The URI is the same for whatever
// name is given, so the element name alone tells the spaces apart in these answers.
std::string space2(const char* name, const char* x0, const char* x1, const char* y0, const char* y1)
{
    return std::string("<tt:") + name + "><tt:URI>http://www.onvif.org/ver10/tptz/x</tt:URI>" +
           range("XRange", x0, x1) + range("YRange", y0, y1) + "</tt:" + name + ">";
}

// One range is used where both axes share a bound, as in PanTiltSpeedSpace: its single XRange sets
// the limits of the pan speed and the tilt speed sliders.
std::string space1(const char* name, const char* x0, const char* x1)
{
    return std::string("<tt:") + name + "><tt:URI>http://www.onvif.org/ver10/tptz/x</tt:URI>" +
           range("XRange", x0, x1) + "</tt:" + name + ">";
}

// The inner XML decides which focus modes are offered: an Absolute, Relative or Continuous element
// brings its radio button, and an empty string is a valid answer that offers none.
std::string moveOptions(const std::string& inner)
{
    return soap("<timg:GetMoveOptionsResponse><timg:MoveOptions>" + inner +
                "</timg:MoveOptions></timg:GetMoveOptionsResponse>");
}

// The order is a contract: the SliderWant lists are matched to it by index, and NodeTable changes
// single entries by number. 0 to 5 are the absolute sliders, 6 to 11 the relative ones and 12 to
// 14 the continuous speeds. A slider added in the middle shifts those numbers.
const char* const kSliders[] = {
    "sliderPTZAbsPan", "sliderPTZAbsTilt", "sliderPTZAbsPanSpeed", "sliderPTZAbsTiltSpeed", "sliderPTZAbsZoom",
    "sliderPTZAbsZoomSpeed", "sliderPTZRelPan", "sliderPTZRelTilt", "sliderPTZRelPanSpeed", "sliderPTZRelTiltSpeed",
    "sliderPTZRelZoom", "sliderPTZRelZoomSpeed", "sliderPTZConPanSpeed", "sliderPTZConTiltSpeed",
    "sliderPTZConZoomSpeed",
};
// NodeTable reads this many entries from a row's want list, so both lists below must have one
// entry for each name.
const int kSliderCount = sizeof(kSliders) / sizeof(kSliders[0]);

// min, max, value, "isvalid" (-1: the slider has none).
struct SliderWant
{
    // Sliders hold hundredths of the camera's unit, so hi 100 stands for 1.0. valid mirrors the
    // "isvalid" property, which decides whether the slider's value goes into a request.
    int lo, hi, value, valid;
};

// What the usual generic spaces give (pan, tilt, velocities -1..1, zoom and speeds 0..1).
std::vector<SliderWant> genericWant()
{
    // The start value is the middle of the range: -1..1 becomes -100..100 at 0, and 0..1 becomes
    // 0..100 at 50. The relative distances (6, 7 and 10) begin at 0 because the pad button
    // supplies the sign.
    return {
        {-100, 100, 0, -1}, {-100, 100, 0, -1}, {0, 100, 50, 1}, {0, 100, 50, -1}, {0, 100, 50, 1},
        {0, 100, 50, 1},    {0, 100, 50, -1},   {0, 100, 50, -1}, {0, 100, 50, 1}, {0, 100, 50, 1},
        {0, 100, 50, -1},   {0, 100, 50, 1},    {0, 100, 50, -1}, {0, 100, 50, -1}, {0, 100, 50, -1},
    };
}

// What a node that offers nothing for a mode leaves: the panel's own starting ranges.
std::vector<SliderWant> defaultWant()
{
    // Differs from genericWant in the relative distances alone: entries 6, 7 and 10 stand at 10
    // instead of 50. A test that sees 10 there knows that the node's answer did not touch the
    // slider.
    return {
        {-100, 100, 0, -1}, {-100, 100, 0, -1}, {0, 100, 50, 1}, {0, 100, 50, -1}, {0, 100, 50, 1},
        {0, 100, 50, 1},    {0, 100, 10, -1},   {0, 100, 10, -1}, {0, 100, 50, 1}, {0, 100, 50, 1},
        {0, 100, 10, -1},   {0, 100, 50, 1},    {0, 100, 50, -1}, {0, 100, 50, -1}, {0, 100, 50, -1},
    };
}

// The token of the profile that is current after SetUp. The expected PTZ bodies carry it, so a
// recording whose first profile has another token would break them all at once.
const std::string kProfile = "<tptz:ProfileToken>Profile_1</tptz:ProfileToken>";
// Both axes are named whichever one moved, so the same Stop is expected after a pan, a tilt and a
// zoom.
const std::string kStop = "<tptz:Stop>" + kProfile +
                          "<tptz:PanTilt>true</tptz:PanTilt><tptz:Zoom>true</tptz:Zoom></tptz:Stop>";

// A pad move names both axes, the unmoved one as zero, and leaves zoom out of the request. The
// speeds are text with six decimals because the bodies are compared as whole strings.
std::string continuousPanTilt(const char* x, const char* y)
{
    return "<tptz:ContinuousMove>" + kProfile + "<tptz:Velocity><tt:PanTilt x=\"" + x + "\" y=\"" + y +
           "\"></tt:PanTilt></tptz:Velocity></tptz:ContinuousMove>";
}

// The zoom buttons send the zoom axis alone, without a PanTilt element, and the sign gives the
// direction.
std::string continuousZoom(const char* x)
{
    return "<tptz:ContinuousMove>" + kProfile + "<tptz:Velocity><tt:Zoom x=\"" + x +
           "\"></tt:Zoom></tptz:Velocity></tptz:ContinuousMove>";
}

// Each test runs in a client sandbox of its own, with a canned camera on the loopback address and
// one device record for it. A panel finds that record by address and port, so the pair passed to
// FloatWidget must match what SetUp stored. Tests change the camera's answers first, then open a
// panel, act on it and compare what the camera received.
class FloatWidgetTest : public ::testing::Test, public ClientWindowFixture
{
protected:
    CannedDevice cam;
    // Points at the record held by g_pDevData, not at a copy made here. Its profile list is shared
    // with the workers, so tests read or change it under onvif_device_lock.
    ONVIF_DEVICE_EX* dev = nullptr;
    const QString ip = "127.0.0.1";

    void SetUp() override
    {
        ASSERT_TRUE(enterClientSandbox());
        ASSERT_TRUE(cam.start());
        // The camera must be running by now, since the record is built with the port it listens
        // on.
        ONVIF_DEVICE_EX rec = cannedCameraRecord(cam.port());
        dev = g_pDevData->addDevice(&rec);
        ASSERT_NE(dev, nullptr);
        // Capabilities come first because in ONVIF they carry the addresses of the media, PTZ and
        // imaging services. Both reads happen here, so a panel opens with a known device and a
        // current profile.
        ASSERT_EQ(1, onvif_api_GetCapabilities(dev)) << onvif_GetErrString(dev);
        ASSERT_EQ(1, onvif_api_GetProfiles(dev)) << onvif_GetErrString(dev);
        // Real cameras' answers for what this camera's recording lacks.
        setFile("ptz.ContinuousMove", "onvif-nvt/family-a/ptz/ContinuousMove.Response.xml");
        setFile("ptz.RelativeMove", "onvif-nvt/family-a/ptz/RelativeMove.Response.xml");
        setFile("ptz.RemovePreset", "onvif-nvt/family-a/ptz/RemovePreset.Response.xml");
        setFile("ptz.Stop", "2bad/device-4/ptz.StopWithoutAxes.xml");
        setFile("ptz.GetPresets", "2bad/device-4/ptz.GetPresetsWithPreset.xml");
        cam.set_answer("imaging.Move", 200, soap("<timg:MoveResponse/>"));
        cam.set_answer("imaging.Stop", 200, soap("<timg:StopResponse/>"));
        // The default camera offers continuous focus alone, which is enough for the Focus tab to
        // show. Tests that need other modes replace this answer before they open a panel.
        cam.set_answer("imaging.GetMoveOptions", 200,
                       moveOptions("<tt:Continuous>" + range("Speed", "0", "1") + "</tt:Continuous>"));
        // The requests made during setup are dropped, so a test's counts begin at zero.
        cam.clear_requests();
    }
    void TearDown() override { leaveClientSandbox(); }

    void setFile(const char* op, const char* file)
    {
        const std::string text = fixture(file);
        // In a helper, a failed ASSERT leaves just the helper: the failure is recorded and the
        // answer stays as it was, but the calling test goes on.
        ASSERT_FALSE(text.empty()) << file;
        cam.set_answer(op, 200, text);
    }
    // Every panel's device jobs and the devices' PTZ lanes have ended, their results shown.
    static void settle()
    {
        // qWaitFor runs the event loop while it polls, which lets results queued for the window
        // thread arrive. A plain sleep would leave them undelivered. After 20 seconds the wait
        // counts as a failure.
        ASSERT_TRUE(QTest::qWaitFor(
            [] {
                // The lanes are asked separately because their jobs belong to the device and can
                // outlive the panel that started them, so a search through the widgets would not
                // find them.
                if (PtzControl::lanesBusy())
                    return false;
                // Searching the application's widgets also reaches a panel made by a tile, which
                // the test does not hold itself.
                for (QWidget* w : QApplication::allWidgets())
                    if (auto* f = qobject_cast<FloatWidget*>(w); f && f->isBusy())
                        return false;
                return true;
            },
            20000));
    }
    // The requests to one service ("ptz/wsdl", "imaging/wsdl", ...), once the panels' jobs ended.
    std::vector<CannedRequest> requests(const char* service = "ptz/wsdl")
    {
        // Requests leave on worker threads, so the camera's list is complete only after the jobs
        // have ended. Reading it earlier could miss the Stop that follows a move.
        settle();
        std::vector<CannedRequest> out;
        for (const CannedRequest& r : cam.requests())
            if (r.action.find(service) != std::string::npos)
                out.push_back(r);
        // The camera's order is kept, and the tests rely on it when they expect the move at index
        // 0 and its Stop at index 1.
        return out;
    }
    // The text between the Body tags.
    static std::string body(const CannedRequest& r)
    {
        // Cutting the envelope away lets a test compare the operation alone. If either tag is
        // missing, the whole text is returned, so the failed comparison shows what was really
        // sent.
        size_t a = r.body.find("<s:Body>");
        size_t b = r.body.find("</s:Body>");
        if (a == std::string::npos || b == std::string::npos)
            return r.body;
        // 8 is the length of the opening tag. With the tag at 100 and the closing tag at 150, the
        // text starts at 108 and is 42 characters long.
        return r.body.substr(a + 8, b - a - 8);
    }
    // One string per request, so the size of the result also proves that nothing extra was sent to
    // that service.
    std::vector<std::string> bodies(const char* service = "ptz/wsdl")
    {
        std::vector<std::string> out;
        for (const CannedRequest& r : requests(service))
            out.push_back(body(r));
        return out;
    }
    // Opens a panel and returns it when its opening requests have been answered and shown.
    // GetNode, GetPresets and GetMoveOptions are read while it opens, so their answers must be set
    // before this call. Destroying the returned pointer closes the panel.
    std::unique_ptr<FloatWidget> panel()
    {
        auto p = std::make_unique<FloatWidget>(ip, cam.port());
        p->resize(658, 479);
        p->show();
        QCoreApplication::processEvents();
        settle();
        // The opening reads are forgotten, so what a test finds later comes from its own actions.
        // A test that wants to count the opening reads has to build the panel itself.
        cam.clear_requests();
        return p;
    }
    // Press and release are separate helpers because a continuous move lives between them: the
    // press starts it and the release owes the Stop.
    static void press(QPushButton* b) { QTest::mousePress(b, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5)); }
    static void release(QPushButton* b) { QTest::mouseRelease(b, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5)); }
    // For a pad button in continuous mode, a click is a complete move with its Stop. In the other
    // modes it gives one request.
    static void click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5)); }
};

// ---- node -> modes, ranges, validity ----

struct NodeRow
{
    const char* name;
    std::string answer;   // GetNode answer
    bool abs, rel, con;   // radios offered
    // In the order of kSliders, one entry for each.
    std::vector<SliderWant> want;
};

// Each row gives the camera another GetNode answer, opens a fresh panel and reads the result from
// the widgets: which mode radios are offered, and the range, start value, validity and label of
// the fifteen sliders. Nothing is moved here; how validity shapes a request is checked by the body
// tests.
TEST_F(FloatWidgetTest, NodeTable)
{
    std::vector<NodeRow> rows;
    rows.push_back({"family_a_every_space", fixture("onvif-nvt/family-a/ptz/GetNode.Response.xml"), true, true, true,
                    genericWant()});
    rows.push_back({"family_b_every_space", fixture("onvif-nvt/family-b/ptz/GetNode.Response.xml"), true, true, true,
                    genericWant()});
    {
        std::vector<SliderWant> w = genericWant();
        w[5].valid = 0;    // AbsZoomSpeed keeps 0..100 at 50 but is not sent
        w[11].valid = 0;   // RelZoomSpeed too
        // Its first relative pan-tilt space is in degrees (-180..180, -96..96), lower bounds clamped.
        w[6] = {0, 18000, 9000, -1};
        // 96 degrees are 9600 hundredths. With the lower bound raised from -9600 to 0, the middle
        // is 4800.
        w[7] = {0, 9600, 4800, -1};
        rows.push_back({"family_d_no_zoom_speed_space", fixture("onvif-nvt/family-d/ptz/GetNode.Response.xml"), true,
                        true, true, w});
    }
    // Sliders of a mode that the node does not offer keep their starting "isvalid" of 1 as well as
    // their range. The flag is expected to be 0 just where the mode is offered but the space for
    // that slider is missing, as in the rows around this one.
    rows.push_back({"device4_continuous_pan_tilt_only", fixture("2bad/device-4/ptz.GetNode.xml"), false, false, true,
                    defaultWant()});
    {
        std::vector<SliderWant> w = defaultWant();
        w[0] = {0, 0, 0, -1};    // 0..0.005 truncates to 0..0
        // -0.5..0.5 becomes -50..50. An absolute position keeps its negative half, unlike the
        // relative distances below.
        w[1] = {-50, 50, 0, -1};
        w[2] = {0, 100, 50, 1};  // a negative speed bound becomes 0
        w[3] = {0, 100, 50, -1};
        w[4].valid = 0;          // no absolute zoom space
        w[5].valid = 0;          // no zoom speed space
        w[6] = {0, 100, 50, -1}; // relative lower bounds clamped
        // -0.3..0.25 is clamped to 0..0.25, which is 0..25, and half of 25 is cut to 12.
        w[7] = {0, 25, 12, -1};
        w[8] = {0, 100, 50, 1};
        w[9] = {0, 100, 50, 1};
        w[11].valid = 0;
        w[12] = {0, 100, 50, -1};
        // The speed bounds -0.2..0.8 become 0..80 with the start at 40. The pan axis beside it
        // keeps 0..100, so the two axes must be read separately.
        w[13] = {0, 80, 40, -1};
        rows.push_back({"hand_tiny_range_and_negative_speed",
                        nodeAnswer(space2("AbsolutePanTiltPositionSpace", "0", "0.005", "-0.5", "0.5") +
                                   space2("RelativePanTiltTranslationSpace", "-1", "1", "-0.3", "0.25") +
                                   space2("ContinuousPanTiltVelocitySpace", "-1", "1", "-0.2", "0.8") +
                                   space1("PanTiltSpeedSpace", "-0.5", "1")),
                        true, true, true, w});
    }
    {
        std::vector<SliderWant> w = defaultWant();
        w[0] = {-100, 100, 0, -1};
        w[1] = {-100, 100, 0, -1};
        w[2].valid = 0;   // no PanTiltSpeedSpace: the speeds are not sent
        w[4].valid = 0;
        w[5].valid = 0;
        // 50 and not the default 10: the node does offer a relative pan-tilt space, so the range
        // and its middle are set from the answer. The zoom distance at index 10 has no space here
        // and stays at 10.
        w[6] = {0, 100, 50, -1};
        w[7] = {0, 100, 50, -1};
        w[8].valid = 0;
        w[9].valid = 0;
        w[11].valid = 0;
        rows.push_back({"hand_absolute_and_relative_without_speed_space",
                        nodeAnswer(space2("AbsolutePanTiltPositionSpace", "-1", "1", "-1", "1") +
                                   space2("RelativePanTiltTranslationSpace", "-1", "1", "-1", "1")),
                        true, true, false, w});
    }
    // With no space in the node, no radio is offered, and the sliders are left as the panel made
    // them.
    rows.push_back({"hand_no_space_at_all", nodeAnswer(""), false, false, false, defaultWant()});

    for (const NodeRow& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_FALSE(row.answer.empty());
        // The answer has to be in place before panel() opens the window, because the node is read
        // then.
        cam.set_answer("ptz.GetNode", 200, row.answer);
        cam.clear_requests();
        auto p = panel();
        Ui::FloatWidget* ui = p->ui;
        // isVisibleTo asks whether the radio would show if the panel did, so the result does not
        // depend on the state of the window itself.
        EXPECT_EQ(ui->rdoPTZAbsoluteMove->isVisibleTo(p.get()), row.abs);
        EXPECT_EQ(ui->rdoPTZRelativeMove->isVisibleTo(p.get()), row.rel);
        EXPECT_EQ(ui->rdoPTZContinuousMove->isVisibleTo(p.get()), row.con);
        // Continuous is the starting mode even in the rows where its radio is hidden, so the pad
        // has a defined behaviour for a node that offers nothing. Page 2 is the continuous page; 0
        // is absolute and 1 is relative.
        EXPECT_TRUE(ui->rdoPTZContinuousMove->isChecked());
        EXPECT_EQ(ui->stackedPTZWidget->currentIndex(), 2);
        for (int i = 0; i < kSliderCount; i++) {
            SCOPED_TRACE(kSliders[i]);
            QSlider* s = p->findChild<QSlider*>(kSliders[i]);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->minimum(), row.want[i].lo);
            EXPECT_EQ(s->maximum(), row.want[i].hi);
            EXPECT_EQ(s->value(), row.want[i].value);
            // Reading a property that was never set gives an invalid QVariant, which differs from
            // a stored 0. The table writes -1 for the first case.
            const QVariant valid = s->property("isvalid");
            if (row.want[i].valid < 0)
                EXPECT_FALSE(valid.isValid());
            else
                EXPECT_EQ(valid.toUInt(), (unsigned)row.want[i].valid);
            // The label's name is derived from the slider's: sliderPTZAbsPan has
            // labPTZAbsPanValue. Renaming one in the form without the other makes findChild return
            // null here.
            QString label = kSliders[i];
            label.replace("slider", "lab");
            EXPECT_EQ(p->findChild<QLabel*>(label + "Value")->text(), FloatWidget::valueText(s->value()));
        }
    }
}

TEST_F(FloatWidgetTest, ValueAndTimeLabels)
{
    // The text is the value divided by 100, with three significant digits, padded on the left to
    // four places. 1234 is 12.34 and reads 12.3, while -0.05 needs five places and is not cut.
    const struct
    {
        int value;
        const char* text;
    } values[] = {{50, " 0.5"}, {-100, "  -1"}, {1234, "12.3"}, {0, "   0"}, {100, "   1"}, {-5, "-0.05"}};
    for (const auto& v : values)
        EXPECT_EQ(FloatWidget::valueText(v.value), v.text) << v.value;
    // Hours appear from 3600000 ms on, and part seconds are dropped, so 3599999 still reads 59:59.
    // 3725000 ms is 3725 s, which is 1 h 2 min 5 s. The hour field grows past two digits.
    const struct
    {
        qint64 ms;
        const char* text;
    } times[] = {{0, "00:00"},          {65000, "01:05"},        {3599999, "59:59"},
                 {3600000, "01:00:00"}, {3725000, "01:02:05"},   {360000000, "100:00:00"}};
    for (const auto& t : times)
        EXPECT_EQ(FloatWidget::timeText(t.ms), t.text) << t.ms;

    // Every PTZ and focus slider drives its own value label.
    auto p = panel();
    int seen = 0;
    for (QSlider* sl : p->findChildren<QSlider*>()) {
        const QString name = sl->objectName();
        // The panel holds other sliders too, such as the volume slider, which have no label of
        // this kind.
        if (!name.startsWith("sliderPTZ") && !name.startsWith("sliderFocus"))
            continue;
        seen++;
        // The range is widened first because a slider clamps setValue to its range: on 0..100,
        // -150 would become 0 and the label would prove nothing.
        sl->setRange(-200, 200);
        sl->setValue(-150);
        QString label = name;
        label.replace("slider", "lab");
        EXPECT_EQ(p->findChild<QLabel*>(label + "Value")->text(), "-1.5") << name.toStdString();
    }
    // Fifteen PTZ sliders and five focus sliders. Without the count, a renamed slider would drop
    // out of the loop unnoticed.
    EXPECT_EQ(seen, 20);
}

// ---- what each button sends in each mode ----

TEST_F(FloatWidgetTest, ContinuousBodiesAndTheirStops)
{
    setFile("ptz.GetNode", "onvif-nvt/family-a/ptz/GetNode.Response.xml");
    auto p = panel();
    Ui::FloatWidget* ui = p->ui;
    // Zoom gets 0.3 while pan and tilt stay at their starting 0.5, so a body built from the wrong
    // speed slider is caught.
    p->findChild<QSlider*>("sliderPTZConZoomSpeed")->setValue(30);
    const struct
    {
        QPushButton* button;
        // The expected signs are left and down negative, right and up positive, zoom in positive
        // and zoom out negative.
        std::string move;
    } rows[] = {
        {ui->btnLeft, continuousPanTilt("-0.500000", "0.000000")},
        {ui->btnRight, continuousPanTilt("0.500000", "0.000000")},
        {ui->btnUp, continuousPanTilt("0.000000", "0.500000")},
        {ui->btnDown, continuousPanTilt("0.000000", "-0.500000")},
        {ui->btnZoomIn, continuousZoom("0.300000")},
        {ui->btnZoomOut, continuousZoom("-0.300000")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.button->objectName().toStdString());
        cam.clear_requests();
        press(row.button);
        EXPECT_TRUE(p->isMoving());
        release(row.button);
        // No event loop runs between release and this check, so the panel must forget the move by
        // itself, without waiting for the camera to answer the Stop.
        EXPECT_FALSE(p->isMoving());
        const std::vector<std::string> b = bodies();
        // Exactly two requests: a repeated move or a second Stop would also fail here, not just a
        // missing one.
        ASSERT_EQ(b.size(), 2u);
        EXPECT_EQ(b[0], row.move);
        EXPECT_EQ(b[1], kStop);
    }
}

TEST_F(FloatWidgetTest, RelativeBodiesSendNoStop)
{
    // A speed has no direction, so it is positive even for a move to the left. Both axes are given
    // although the translation moves one of them.
    const std::string speedPT = "<tptz:Speed><tt:PanTilt x=\"0.500000\" y=\"0.500000\"></tt:PanTilt></tptz:Speed>";
    const std::string speedZ = "<tptz:Speed><tt:Zoom x=\"0.500000\"></tt:Zoom></tptz:Speed>";
    // Builds the expected request around a translation. An empty speed leaves the Speed element
    // out altogether, which is what a node without a matching speed space should lead to.
    auto rel = [&](const char* vector, const std::string& speed) {
        return "<tptz:RelativeMove>" + kProfile + "<tptz:Translation>" + vector + "</tptz:Translation>" + speed +
               "</tptz:RelativeMove>";
    };
    // The distance comes from the slider, which starts at 50 and so gives 0.5, and the button adds
    // the sign.
    const char* left = "<tt:PanTilt x=\"-0.500000\" y=\"0.000000\"></tt:PanTilt>";
    const char* up = "<tt:PanTilt x=\"0.000000\" y=\"0.500000\"></tt:PanTilt>";
    const char* zin = "<tt:Zoom x=\"0.500000\"></tt:Zoom>";
    const char* zout = "<tt:Zoom x=\"-0.500000\"></tt:Zoom>";
    const struct
    {
        const char* name;
        // The node decides whether the body carries a Speed element: the family-a node has the
        // speed spaces, the family-d node lacks the one for zoom, and the hand-made node has none
        // for pan and tilt.
        std::string node;
        const char* button;
        std::string want;
    } rows[] = {
        {"left_with_speed", fixture("onvif-nvt/family-a/ptz/GetNode.Response.xml"), "btnLeft", rel(left, speedPT)},
        {"up_with_speed", fixture("onvif-nvt/family-a/ptz/GetNode.Response.xml"), "btnUp", rel(up, speedPT)},
        {"zoom_in_with_speed", fixture("onvif-nvt/family-a/ptz/GetNode.Response.xml"), "btnZoomIn", rel(zin, speedZ)},
        {"zoom_out_without_zoom_speed_space", fixture("onvif-nvt/family-d/ptz/GetNode.Response.xml"), "btnZoomOut",
         rel(zout, "")},
        {"left_without_pan_tilt_speed_space",
         nodeAnswer(space2("AbsolutePanTiltPositionSpace", "-1", "1", "-1", "1") +
                    space2("RelativePanTiltTranslationSpace", "-1", "1", "-1", "1")),
         "btnLeft", rel(left, "")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        cam.set_answer("ptz.GetNode", 200, row.node);
        auto p = panel();
        p->ui->rdoPTZRelativeMove->setChecked(true);
        EXPECT_EQ(p->ui->stackedPTZWidget->currentIndex(), 1);
        // The Move button belongs to absolute mode; in relative mode a pad button sends the
        // request directly.
        EXPECT_FALSE(p->ui->btnPTZMove->isVisibleTo(p.get()));
        cam.clear_requests();
        QPushButton* b = p->findChild<QPushButton*>(row.button);
        press(b);
        // A relative move ends by itself at its distance, so the panel does not count it as
        // moving, and neither the release nor anything later sends a Stop.
        EXPECT_FALSE(p->isMoving());
        release(b);
        const std::vector<std::string> got = bodies();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], row.want);
    }
}

TEST_F(FloatWidgetTest, AbsoluteMoveBodies)
{
    // Leaves the Position element open, so that a row can add a Zoom before closing it. The zeros
    // are the middle of the -100..100 pan and tilt sliders.
    const std::string pos = "<tptz:Position><tt:PanTilt x=\"0.000000\" y=\"0.000000\"></tt:PanTilt>";
    const struct
    {
        const char* name;
        std::string node;
        // An axis without a space is left out of Position, and one without a speed space is left
        // out of Speed. When neither speed remains, as in pan_tilt_only, the Speed element goes
        // too.
        std::string want;
    } rows[] = {
        {"every_space", fixture("onvif-nvt/family-a/ptz/GetNode.Response.xml"),
         "<tptz:AbsoluteMove>" + kProfile + pos + "<tt:Zoom x=\"0.500000\"></tt:Zoom></tptz:Position>" +
             "<tptz:Speed><tt:PanTilt x=\"0.500000\" y=\"0.500000\"></tt:PanTilt><tt:Zoom x=\"0.500000\"></tt:Zoom>"
             "</tptz:Speed></tptz:AbsoluteMove>"},
        {"no_zoom_speed_space", fixture("onvif-nvt/family-d/ptz/GetNode.Response.xml"),
         "<tptz:AbsoluteMove>" + kProfile + pos + "<tt:Zoom x=\"0.500000\"></tt:Zoom></tptz:Position>" +
             "<tptz:Speed><tt:PanTilt x=\"0.500000\" y=\"0.500000\"></tt:PanTilt></tptz:Speed></tptz:AbsoluteMove>"},
        {"pan_tilt_only", nodeAnswer(space2("AbsolutePanTiltPositionSpace", "-1", "1", "-1", "1")),
         "<tptz:AbsoluteMove>" + kProfile + pos + "</tptz:Position></tptz:AbsoluteMove>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        cam.set_answer("ptz.GetNode", 200, row.node);
        auto p = panel();
        Ui::FloatWidget* ui = p->ui;
        ui->rdoPTZAbsoluteMove->setChecked(true);
        EXPECT_EQ(ui->stackedPTZWidget->currentIndex(), 0);
        EXPECT_TRUE(ui->btnPTZMove->isVisibleTo(p.get()));
        // In absolute mode the pad is hidden and the Move button takes its place.
        EXPECT_FALSE(ui->btnLeft->isVisibleTo(p.get()));
        cam.clear_requests();
        // The pad sends nothing in this mode, even when reached.
        p->slotPTZLeft();
        // The slots are called directly because the hidden pad cannot be clicked. A Stop with no
        // held move behind it must also send nothing.
        p->slotPTZStop();
        EXPECT_TRUE(bodies().empty());
        click(ui->btnPTZMove);
        const std::vector<std::string> got = bodies();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], row.want);
    }
}

TEST_F(FloatWidgetTest, WithoutAnyPanTiltSpaceThePadStillMovesContinuously)
{
    // This node hides all three radios, but the continuous one stays checked, so the pad works at
    // its starting speed of 50, which is 0.5 on the wire.
    cam.set_answer("ptz.GetNode", 200, nodeAnswer(""));
    auto p = panel();
    press(p->ui->btnLeft);
    release(p->ui->btnLeft);
    const std::vector<std::string> got = bodies();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], continuousPanTilt("-0.500000", "0.000000"));
    EXPECT_EQ(got[1], kStop);
}

TEST_F(FloatWidgetTest, HomeButtons)
{
    // The two clicks follow without a wait between them, and the requests must still arrive in the
    // order of the clicks. Both bodies carry the profile token and nothing else.
    auto p = panel();
    click(p->ui->btnGotoHome);
    click(p->ui->btnSetHome);
    const std::vector<std::string> got = bodies();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "<tptz:GotoHomePosition>" + kProfile + "</tptz:GotoHomePosition>");
    EXPECT_EQ(got[1], "<tptz:SetHomePosition>" + kProfile + "</tptz:SetHomePosition>");
}

// ---- one Stop per continuous move ----

TEST_F(FloatWidgetTest, EveryWayAHeldButtonEndsSendsOneStop)
{
    const struct
    {
        const char* name;
        // Ends the hold. Except in the first row, this happens without a mouse release, as when
        // the operator's pointer or window is taken away while the button is down.
        std::function<void(FloatWidget*, QPushButton*)> end;
    } rows[] = {
        {"release", [](FloatWidget*, QPushButton* b) { release(b); }},
        {"focus_out",
         [](FloatWidget* p, QPushButton*) {
             // Giving the focus to the name field takes it from the held button, which is the
             // event this row is about.
             p->ui->txtPresetName->setFocus(Qt::MouseFocusReason);
             QCoreApplication::processEvents();
         }},
        {"deactivation",
         [](FloatWidget*, QPushButton*) {
             // The second window is destroyed when the lambda returns, so it has to become active
             // before that for the panel to lose its activation.
             QWidget other;
             other.resize(100, 100);
             other.show();
             other.activateWindow();
             EXPECT_TRUE(QTest::qWaitForWindowActive(&other));
         }},
        {"panel_hidden", [](FloatWidget* p, QPushButton*) { p->hide(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto p = panel();
        p->activateWindow();
        // A button can lose focus, or a window its activation, only if it had them. Without this
        // wait and the setFocus below, two rows would pass or fail by chance.
        ASSERT_TRUE(QTest::qWaitForWindowActive(p.get()));
        QPushButton* b = p->ui->btnRight;
        b->setFocus(Qt::MouseFocusReason);
        cam.clear_requests();
        press(b);
        row.end(p.get(), b);
        // A release after the Stop went out owes nothing more.
        release(b);
        // The panel is destroyed before the requests are counted, so a second Stop sent while it
        // closes would show up as a third request.
        p.reset();
        const std::vector<std::string> got = bodies();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], continuousPanTilt("0.500000", "0.000000"));
        EXPECT_EQ(got[1], kStop);
    }
}

// Holding the space key on a focused button makes the system send further key presses marked as
// auto-repeat. They belong to the same hold, so one move and one Stop are expected for the four
// presses and the final release.
TEST_F(FloatWidgetTest, AutoRepeatedSpaceOnAHeldButtonMovesOnce)
{
    auto p = panel();
    p->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(p.get()));
    QPushButton* b = p->ui->btnUp;
    b->setFocus(Qt::TabFocusReason);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", false);
    QApplication::sendEvent(b, &down);
    for (int i = 0; i < 3; i++) {
        // The last argument marks the event as auto-repeat; in the first press it is false.
        QKeyEvent again(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", true);
        QApplication::sendEvent(b, &again);
    }
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ", false);
    QApplication::sendEvent(b, &up);
    const std::vector<std::string> got = bodies();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], continuousPanTilt("0.000000", "0.500000"));
    EXPECT_EQ(got[1], kStop);
}

// The profile of a move is fixed when the button goes down. If the Stop took the device's current
// profile instead, it would go to another profile and the first one would keep moving.
TEST_F(FloatWidgetTest, TheStopGoesToTheProfileThatMoved)
{
    auto p = panel();
    press(p->ui->btnLeft);
    // The operator picks another profile while the button is held.
    onvif_device_lock(dev);
    ASSERT_NE(dev->profiles, nullptr);
    ASSERT_NE(dev->profiles->next, nullptr);
    onvif_set_current_Profile(dev, dev->profiles->next);
    // The token is copied while the lock is held, because the profile list may be read or replaced
    // by others after the unlock.
    const std::string other = dev->profiles->next->token;
    onvif_device_unlock(dev);
    // Guards the test itself: with equal tokens, the last comparison could not tell the two
    // profiles apart.
    ASSERT_NE(other, "Profile_1");
    release(p->ui->btnLeft);
    const std::vector<std::string> got = bodies();
    ASSERT_EQ(got.size(), 2u);
    // kStop names Profile_1, the profile at the time of the press, although the device has changed
    // to the other one since.
    EXPECT_EQ(got[1], kStop);
}

TEST_F(FloatWidgetTest, AFailedStopIsReported)
{
    auto p = panel();
    QSignalSpy failed(p.get(), &FloatWidget::moveStopFailed);
    press(p->ui->btnDown);
    // Set after the press, so the move is accepted as usual and the refusal concerns the Stop.
    cam.set_answer("ptz.Stop", 500, fixture("2bad/device-4/ptz.GotoPresetMissing.xml"));
    release(p->ui->btnDown);
    EXPECT_FALSE(p->isMoving()) << "forgotten at once: the Stop is on its way";
    settle();
    // The signal comes once the camera's refusal has been delivered, hence the settle before it.
    EXPECT_EQ(failed.count(), 1);
    EXPECT_FALSE(p->isMoving());
    // The move and one Stop: a refused Stop is reported and not sent again.
    EXPECT_EQ(requests().size(), 2u);
}

// ---- presets ----

TEST_F(FloatWidgetTest, PresetNameFromTheTick)
{
    // The number is right-aligned in eight places after "Preset", so 4567 gets four spaces. Nine
    // digits are kept whole and make the name longer. The tick is signed, and a minus sign takes
    // one of the places.
    const struct
    {
        int32_t tick;
        const char* name;
    } rows[] = {{4567, "Preset    4567"}, {8, "Preset       8"}, {12345678, "Preset12345678"},
                {123456789, "Preset123456789"}, {-42, "Preset     -42"}};
    for (const auto& r : rows)
        EXPECT_EQ(FloatWidget::presetName(r.tick), r.name) << r.tick;
}

TEST_F(FloatWidgetTest, PresetsListedSetAndRemoved)
{
    BoxWatcher boxes;
    auto p = panel();
    QListWidget* list = p->ui->listPreset;
    // The one preset comes from the recording that SetUp gives as the GetPresets answer.
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), "onviftest");
    // The token is stored beside the visible name. Go to and Delete send the token, so two presets
    // with the same name remain distinct.
    EXPECT_EQ(list->item(0)->data(Qt::UserRole).toString(), "1");

    // No typed name: named by the tick, the number right-aligned in 8 places.
    click(p->ui->btnSetPreset);
    // The entry is added when the camera has accepted the preset, not at the click, so the count
    // is read after the job has ended.
    settle();
    ASSERT_EQ(list->count(), 2);
    const QString name = list->item(1)->text();
    // The tick is not known in advance, so the pattern allows for padding and for a minus sign.
    EXPECT_TRUE(QRegularExpression("^Preset[ -]*\\d+$").match(name).hasMatch()) << name.toStdString();
    // 14 is the six letters of "Preset" plus the eight places of the number; a larger number makes
    // it longer.
    EXPECT_GE(name.size(), 14);
    // A typed name is sent as typed; the same name twice gives two entries.
    p->ui->txtPresetName->setText(QString::fromUtf8("Tor & Einfahrt"));
    click(p->ui->btnSetPreset);
    click(p->ui->btnSetPreset);
    settle();
    // Two entries from before and two from the clicks. The panel neither merges equal names nor
    // refuses the second one.
    ASSERT_EQ(list->count(), 4);
    EXPECT_EQ(list->item(3)->text(), QString::fromUtf8("Tor & Einfahrt"));
    // The typed name stays in its field after the preset is set, which is why the second click
    // could send it again.
    EXPECT_EQ(p->ui->txtPresetName->text(), QString::fromUtf8("Tor & Einfahrt"));
    std::vector<std::string> got = bodies();
    ASSERT_EQ(got.size(), 3u);
    // The name sent must be the very one the list shows. Taking the tick twice, once for the
    // request and once for the list, could give two different names.
    EXPECT_EQ(got[0], "<tptz:SetPreset>" + kProfile + "<tptz:PresetName>" + name.toStdString() +
                          "</tptz:PresetName></tptz:SetPreset>");
    // The ampersand is escaped on the wire, while the list above shows it as typed.
    EXPECT_EQ(got[1], "<tptz:SetPreset>" + kProfile +
                          "<tptz:PresetName>Tor &amp; Einfahrt</tptz:PresetName></tptz:SetPreset>");

    // A name longer than the request holds is cut whole characters short of 100 bytes.
    p->ui->txtPresetName->setText(QString(60, QChar(0xE9)));
    cam.clear_requests();
    click(p->ui->btnSetPreset);
    settle();
    ASSERT_EQ(list->count(), 5);
    // The character takes two bytes in UTF-8, so the 60 typed ones need 120. 49 of them take 98
    // bytes and a 50th would reach 100. The list shows the shortened name because that is what the
    // camera stored.
    EXPECT_EQ(list->item(4)->text(), QString(49, QChar(0xE9)));

    cam.clear_requests();
    // Both clicks below act on the current row, so going to the preset has to come before deleting
    // it.
    list->setCurrentRow(0);
    click(p->ui->btnGotoPreset);
    click(p->ui->btnDeletePreset);
    got = bodies();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "<tptz:GotoPreset>" + kProfile + "<tptz:PresetToken>1</tptz:PresetToken></tptz:GotoPreset>");
    EXPECT_EQ(got[1], "<tptz:RemovePreset>" + kProfile +
                          "<tptz:PresetToken>1</tptz:PresetToken></tptz:RemovePreset>");
    // Five entries less the removed one. The list must drop the row whose token was sent, so the
    // preset named by the tick moves up to the first place.
    ASSERT_EQ(list->count(), 4);
    EXPECT_EQ(list->item(0)->text(), name);
    EXPECT_EQ(boxes.seen.count, 0) << boxes.seen.all.join("\n").toStdString();
}

TEST_F(FloatWidgetTest, NoSelectionSendsNothing)
{
    BoxWatcher boxes;
    auto p = panel();
    // The list still holds a preset; just the selection is gone, so a button that fell back to the
    // first row would be caught.
    p->ui->listPreset->setCurrentRow(-1);
    click(p->ui->btnGotoPreset);
    click(p->ui->btnDeletePreset);
    QCoreApplication::processEvents();
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(boxes.seen.count, 0);
    EXPECT_EQ(p->ui->listPreset->count(), 1);
}

TEST_F(FloatWidgetTest, RefusalsAreShown)
{
    // The same fault serves for all three operations: what matters is that the camera refuses, and
    // the text of the box is told apart by its fixed beginning.
    const std::string missing = fixture("2bad/device-4/ptz.GotoPresetMissing.xml");
    ASSERT_FALSE(missing.empty());
    const struct
    {
        const char* name;
        const char* op;
        const char* button;
        const char* title;
        const char* text;
    } rows[] = {
        {"goto_missing_preset", "ptz.GotoPreset", "btnGotoPreset", "Preset error",
         "Could not move to the preset. Reason: "},
        {"remove_refused", "ptz.RemovePreset", "btnDeletePreset", "Tips", "Remove preset failed! reason : "},
        {"set_refused", "ptz.SetPreset", "btnSetPreset", "Tips", "Set preset failed! reason : "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        cam.set_answer(row.op, 500, missing);
        // Made anew for each row, so the count and the recorded text belong to this row alone.
        BoxWatcher boxes;
        auto p = panel();
        // Go to and Delete send nothing without a selected preset, and then there would be no
        // refusal to show. Set does not need the row.
        p->ui->listPreset->setCurrentRow(0);
        click(p->findChild<QPushButton*>(row.button));
        settle();
        EXPECT_EQ(boxes.seen.count, 1);
        EXPECT_EQ(boxes.seen.title, row.title);
        EXPECT_TRUE(boxes.seen.text.startsWith(row.text)) << boxes.seen.text.toStdString();
        // Something must follow the fixed beginning, so the operator gets a reason and not an
        // empty one.
        EXPECT_GT(boxes.seen.text.size(), (int)strlen(row.text));
        // A refused Set adds no entry and a refused Delete removes none: the list changes after
        // the camera has agreed.
        EXPECT_EQ(p->ui->listPreset->count(), 1);
    }
}

TEST_F(FloatWidgetTest, SetPresetOnAnUnreachableCamera)
{
    BoxWatcher boxes;
    auto p = panel();
    // The panel opens while the camera still answers, so the device is known and its preset is
    // listed. Stopping the camera afterwards makes the connection itself fail, which gives a
    // different reason from a refusal.
    cam.stop();
    click(p->ui->btnSetPreset);
    settle();
    EXPECT_EQ(boxes.seen.count, 1);
    EXPECT_EQ(boxes.seen.text, "Set preset failed! reason : Connect failure");
    EXPECT_EQ(p->ui->listPreset->count(), 1);
}

// ---- areas shown ----

TEST_F(FloatWidgetTest, PtzAreasFollowTheCapabilityAndTheTab)
{
    auto p = panel();
    Ui::FloatWidget* ui = p->ui;
    EXPECT_EQ(p->ptzEnabled(), 1);
    // Tab 0 holds PTZ and tab 1 holds Focus. The Focus tab must be there, since the steps below
    // depend on having a second tab to fall back to.
    ASSERT_TRUE(ui->tabWidget->isTabVisible(1));
    // Hiding the PTZ tab brings the Focus tab up, and the pad goes with the PTZ tab.
    p->setPTZVisible(false);
    EXPECT_FALSE(ui->listPreset->isVisibleTo(p.get()));
    EXPECT_FALSE(ui->tabWidget->isTabVisible(0));
    EXPECT_TRUE(ui->tabWidget->isVisibleTo(p.get()));
    EXPECT_FALSE(ui->btnLeft->isVisibleTo(p.get()));
    // The panel has to remember that hiding moved the operator off the PTZ tab, and undo just
    // that. In the next block the operator had already chosen Focus, so showing PTZ again changes
    // nothing.
    p->setPTZVisible(true);
    EXPECT_TRUE(ui->listPreset->isVisibleTo(p.get()));
    EXPECT_TRUE(ui->tabWidget->isTabVisible(0));
    EXPECT_EQ(ui->tabWidget->currentIndex(), 0) << "the PTZ tab comes back current";
    EXPECT_TRUE(ui->btnLeft->isVisibleTo(p.get()));
    // The operator's own choice of the Focus tab stays.
    ui->tabWidget->setCurrentIndex(1);
    p->setPTZVisible(false);
    p->setPTZVisible(true);
    EXPECT_EQ(ui->tabWidget->currentIndex(), 1);
    EXPECT_FALSE(ui->btnLeft->isVisibleTo(p.get()));
    ui->tabWidget->setCurrentIndex(0);
    EXPECT_TRUE(ui->btnLeft->isVisibleTo(p.get()));
    ui->rdoPTZAbsoluteMove->setChecked(true);
    // Asking for PTZ again must not bring the pad back by itself: the tab and the mode also have a
    // say in whether it shows.
    p->setPTZVisible(true);
    EXPECT_FALSE(ui->btnLeft->isVisibleTo(p.get())) << "not in absolute mode";
    ui->rdoPTZContinuousMove->setChecked(true);

    // Without the Focus tab the tab widget goes with the PTZ tab; the pad keeps its state.
    cam.set_answer("imaging.GetMoveOptions", 500, fixture("2bad/device-4/device.UnknownActionFault.xml"));
    auto q = panel();
    // The refused GetMoveOptions has left the panel without a Focus tab, so the PTZ tab is the
    // single one.
    ASSERT_FALSE(q->ui->tabWidget->isTabVisible(1));
    q->setPTZVisible(false);
    EXPECT_FALSE(q->ui->tabWidget->isVisibleTo(q.get()));
    // No tab change takes place in this panel, so the pad's own visibility is not touched by
    // setPTZVisible(false).
    EXPECT_TRUE(q->ui->btnLeft->isVisibleTo(q.get()));
    q->setPTZVisible(true);
    EXPECT_TRUE(q->ui->tabWidget->isVisibleTo(q.get()));

    // An address that matches no device: nothing of PTZ or focus, and no tab widget.
    FloatWidget none("127.0.0.9", 1);
    // A panel without a device reports no PTZ, and the loop below shows that even an explicit
    // request to show it has no effect.
    EXPECT_EQ(none.ptzEnabled(), 0);
    for (bool on : {true, false}) {
        none.setPTZVisible(on);
        EXPECT_FALSE(none.ui->btnLeft->isVisibleTo(&none));
        EXPECT_FALSE(none.ui->listPreset->isVisibleTo(&none));
        EXPECT_FALSE(none.ui->tabWidget->isVisibleTo(&none));
    }
}

// The events go to the panel itself and not to one of its controls. The signals tell the owner
// that the panel was selected, that a menu was asked for and that it was double-clicked.
TEST_F(FloatWidgetTest, MouseOnThePanelSurface)
{
    auto p = panel();
    QSignalSpy selecting(p.get(), &FloatWidget::widgetSelecting);
    QSignalSpy menu(p.get(), &FloatWidget::contextMenu);
    QSignalSpy dbl(p.get(), &FloatWidget::doubleClicked);
    // Every press is released: QTest keeps the buttons it pressed for the rest of the process,
    // and a later case's click would carry a right button still held.
    QTest::mousePress(p.get(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    QTest::mouseRelease(p.get(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    // Counts are compared after the release as well, so selecting must come from the press and not
    // from both events.
    EXPECT_EQ(selecting.count(), 1);
    EXPECT_EQ(menu.count(), 0);
    QTest::mousePress(p.get(), Qt::RightButton, Qt::NoModifier, QPoint(2, 2));
    QTest::mouseRelease(p.get(), Qt::RightButton, Qt::NoModifier, QPoint(2, 2));
    // The right button selects too, and in addition asks for the menu.
    EXPECT_EQ(selecting.count(), 2);
    ASSERT_EQ(menu.count(), 1);
    // The menu position is in screen coordinates, so a receiver can open a menu there without
    // knowing the panel.
    EXPECT_EQ(menu.at(0).at(0).toPoint(), p->mapToGlobal(QPoint(2, 2)));
    QTest::mouseDClick(p.get(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    EXPECT_EQ(dbl.count(), 1);
}

// ---- focus ----

struct FocusRow
{
    const char* name;
    std::string options;   // inner XML of MoveOptions; "" with fault: GetMoveOptions fails
    bool fault;
    bool tab;
    bool abs, rel, con;
    // The wanted state of the five focus sliders, in the order in which the test pairs them with
    // the widgets.
    SliderWant position, absSpeed, distance, relSpeed, conSpeed;
};

TEST_F(FloatWidgetTest, FocusOptionsTable)
{
    // Expected wherever the camera's options do not touch a slider. A distance, unlike the PTZ
    // one, keeps its negative half: the focus page has a single Move button, so the slider has to
    // give the direction. In the clamped row, a speed of -1..3 becomes 0..300 and starts at the
    // middle, 150.
    const SliderWant form = {0, 99, 0, -1};   // a QSlider's own range, untouched
    const FocusRow rows[] = {
        {"continuous_only", "<tt:Continuous>" + range("Speed", "0", "1") + "</tt:Continuous>", false, true, false,
         false, true, form, form, form, form, {0, 100, 50, -1}},
        {"absolute_with_speed",
         "<tt:Absolute>" + range("Position", "0", "1") + range("Speed", "0", "1") + "</tt:Absolute>", false, true, true,
         false, false, {0, 100, 50, -1}, {0, 100, 50, 1}, form, form, form},
        {"relative_without_speed", "<tt:Relative>" + range("Distance", "-1", "1") + "</tt:Relative>", false, true,
         false, true, false, form, {0, 99, 0, 0}, {-100, 100, 0, -1}, {0, 99, 0, 0}, form},
        {"negative_speed_bound_clamped",
         "<tt:Absolute>" + range("Position", "-2", "2") + range("Speed", "-1", "3") + "</tt:Absolute>", false, true,
         true, false, false, {-200, 200, 0, -1}, {0, 300, 150, 1}, form, form, form},
        {"none", "", false, false, false, false, false, form, form, form, form, form},
        {"options_refused", "", true, false, true, true, true, form, form, form, form, form},
    };
    // An empty but valid answer and a refusal both hide the Focus tab, but they differ in the
    // radios: the empty answer hides them, while a refusal leaves them as the form has them.
    for (const FocusRow& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.fault)
            cam.set_answer("imaging.GetMoveOptions", 500, fixture("2bad/device-4/device.UnknownActionFault.xml"));
        else
            cam.set_answer("imaging.GetMoveOptions", 200, moveOptions(row.options));
        auto p = panel();
        Ui::FloatWidget* ui = p->ui;
        EXPECT_EQ(ui->tabWidget->isTabVisible(1), row.tab);
        EXPECT_TRUE(ui->tabWidget->isVisibleTo(p.get())) << "the PTZ tab stays";
        // With the tab hidden, the operator cannot see the radios, so their state is not compared.
        if (row.tab) {
            // isHidden reports the radio's own state. The Focus page is not the current tab at
            // this point, so isVisibleTo would be false for an offered radio as well.
            EXPECT_EQ(!ui->rdoFocusAbsoluteMove->isHidden(), row.abs);
            EXPECT_EQ(!ui->rdoFocusRelativeMove->isHidden(), row.rel);
            EXPECT_EQ(!ui->rdoFocusContinuousMove->isHidden(), row.con);
        }
        // As on the PTZ page, continuous is the starting mode even if the camera does not offer
        // it.
        EXPECT_TRUE(ui->rdoFocusContinuousMove->isChecked());
        EXPECT_EQ(ui->stackedFocusWidget->currentIndex(), 2);
        const struct
        {
            QSlider* s;
            SliderWant w;
        } sliders[] = {{ui->sliderFocusPosition, row.position}, {ui->sliderFocusAbsSpeed, row.absSpeed},
                       {ui->sliderFocusDistance, row.distance}, {ui->sliderFocusRelSpeed, row.relSpeed},
                       {ui->sliderFocusConSpeed, row.conSpeed}};
        for (const auto& s : sliders) {
            SCOPED_TRACE(s.s->objectName().toStdString());
            EXPECT_EQ(s.s->minimum(), s.w.lo);
            EXPECT_EQ(s.s->maximum(), s.w.hi);
            EXPECT_EQ(s.s->value(), s.w.value);
            const QVariant valid = s.s->property("isvalid");
            if (s.w.valid < 0)
                EXPECT_FALSE(valid.isValid());
            else
                EXPECT_EQ(valid.toUInt(), (unsigned)s.w.valid);
        }
    }
}

TEST_F(FloatWidgetTest, FocusMoveBodies)
{
    // Focus requests go to the imaging service and name a video source, where PTZ requests name a
    // profile.
    const std::string head = "<timg:Move><timg:VideoSourceToken>VideoSource_1</timg:VideoSourceToken><timg:Focus>";
    const std::string tail = "</timg:Focus></timg:Move>";
    const std::string stop = "<timg:Stop><timg:VideoSourceToken>VideoSource_1</timg:VideoSourceToken></timg:Stop>";
    // Absolute is offered with a speed and Relative without one, so the bodies below show both
    // forms. Focus values have two decimals, where the PTZ requests have six.
    cam.set_answer("imaging.GetMoveOptions", 200,
                   moveOptions("<tt:Absolute>" + range("Position", "0", "1") + range("Speed", "0", "1") +
                               "</tt:Absolute><tt:Relative>" + range("Distance", "-1", "1") +
                               "</tt:Relative><tt:Continuous>" + range("Speed", "0", "1") + "</tt:Continuous>"));
    auto p = panel();
    Ui::FloatWidget* ui = p->ui;

    // One button serves the three focus modes. In continuous mode it works like the pad: the press
    // starts the move and the release stops it.
    press(ui->btnFocusMove);
    EXPECT_TRUE(p->isMoving());
    release(ui->btnFocusMove);
    std::vector<std::string> got = bodies("imaging/wsdl");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], head + "<tt:Continuous><tt:Speed>0.50</tt:Speed></tt:Continuous>" + tail);
    EXPECT_EQ(got[1], stop);

    cam.clear_requests();
    ui->rdoFocusAbsoluteMove->setChecked(true);
    EXPECT_EQ(ui->stackedFocusWidget->currentIndex(), 0);
    ui->sliderFocusPosition->setValue(30);
    click(ui->btnFocusMove);
    ui->rdoFocusRelativeMove->setChecked(true);
    EXPECT_EQ(ui->stackedFocusWidget->currentIndex(), 1);
    // Sent as -0.25: the sign is the slider's own.
    ui->sliderFocusDistance->setValue(-25);
    click(ui->btnFocusMove);
    got = bodies("imaging/wsdl");
    ASSERT_EQ(got.size(), 2u) << "no Stop after an absolute or relative move";
    EXPECT_EQ(got[0], head + "<tt:Absolute><tt:Position>0.30</tt:Position><tt:Speed>0.50</tt:Speed></tt:Absolute>" +
                          tail);
    EXPECT_EQ(got[1], head + "<tt:Relative><tt:Distance>-0.25</tt:Distance></tt:Relative>" + tail);

    // A held focus move stops when the panel goes away.
    cam.clear_requests();
    ui->rdoFocusContinuousMove->setChecked(true);
    press(ui->btnFocusMove);
    // Hiding sends the Stop, and the release after it must not add another, which the count of two
    // below confirms.
    p->hide();
    release(ui->btnFocusMove);
    got = bodies("imaging/wsdl");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], stop);
}

TEST_F(FloatWidgetTest, FocusTokenWithoutAVideoSourceConfiguration)
{
    // The camera's profiles with their video source configurations taken out.
    QString profiles = QString::fromStdString(fixture("2bad/device-4/media.GetProfiles.xml"));
    // The match is non-greedy, so it ends at the first closing tag and not at the last one in the
    // file. The option lets the dot cross line breaks, since an element spans several lines.
    profiles.remove(QRegularExpression("<tt:VideoSourceConfiguration\\b.*?</tt:VideoSourceConfiguration>",
                                       QRegularExpression::DotMatchesEverythingOption));
    ASSERT_FALSE(profiles.contains("VideoSourceConfiguration"));
    cam.set_answer("media.GetProfiles", 200, profiles.toStdString());
    // Reads the profiles again, replacing those that SetUp had fetched with their configurations.
    ASSERT_EQ(1, onvif_api_GetProfiles(dev)) << onvif_GetErrString(dev);
    onvif_device_lock(dev);
    ASSERT_NE(onvif_get_current_Profile(dev), nullptr);
    EXPECT_EQ(onvif_get_current_Profile(dev)->VideoSourceConfiguration, nullptr);
    // Neither the profile nor the device record names a video source now, so the panel has to ask
    // the camera for one.
    ASSERT_EQ(dev->video_src, nullptr);
    onvif_device_unlock(dev);

    const struct
    {
        const char* name;
        int media2;
        const char* lookup;   // the one request that found the token
    } rows[] = {{"media2_on", 1, "GetVideoSourceConfigurations"}, {"media2_off", 0, "GetVideoSources"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        setMedia2(row.media2);
        cam.clear_requests();
        // panel() is not used because it clears the request list, and the lookup made while
        // opening is what this test counts.
        auto p = std::make_unique<FloatWidget>(ip, cam.port());
        settle();
        EXPECT_TRUE(p->ui->tabWidget->isTabVisible(1));
        std::vector<std::string> ops;
        for (const CannedRequest& r : cam.requests())
            if (r.action.find("media") != std::string::npos)
                ops.push_back(r.op);
        // One media request is allowed: the panel must not try both services or repeat the lookup.
        ASSERT_EQ(ops.size(), 1u);
        EXPECT_EQ(ops[0], row.lookup);
        std::vector<CannedRequest> img = requests("imaging/wsdl");
        // The single imaging request is the one for the move options. It must carry the token just
        // found, so the lookup has to finish before it is sent.
        ASSERT_EQ(img.size(), 1u);
        EXPECT_NE(img[0].body.find("<timg:VideoSourceToken>VideoSource_1</timg:VideoSourceToken>"),
                  std::string::npos);
    }
}

// ---- a camera that says nothing ----

// Opening the panel (as a hover over the tile does), its preset, home, move and focus actions
// and closing it never hold the window against a camera that says nothing: the window goes on
// while the call is held before it goes out, and the panel goes at once with its workers, a
// held move's lane going on without it.
TEST_F(FloatWidgetTest, ASilentCameraNeverHoldsTheWindow)
{
    setFile("ptz.GetNode", "onvif-nvt/family-a/ptz/GetNode.Response.xml");
    cam.set_answer("imaging.GetMoveOptions", 200,
                   moveOptions("<tt:Absolute>" + range("Position", "0", "1") + "</tt:Absolute><tt:Continuous>" +
                               range("Speed", "0", "1") + "</tt:Continuous>"));
    onvif_SetTimeout(dev, 2000);
    // Unlike panel(), this returns without settling, since with a silent camera the opening would
    // still be in progress.
    auto open = [&] {
        auto p = std::make_unique<FloatWidget>(ip, cam.port());
        p->resize(658, 479);
        p->show();
        QCoreApplication::processEvents();
        return p;
    };
    BoxWatcher boxes;
    const struct
    {
        const char* name;
        std::function<void(FloatWidget*)> act;      // null: silent from the opening
        // The name of the Stop operation as the camera records it; PTZ and focus have different
        // ones. Null marks an action without a lane.
        const char* stop = nullptr;                 // a held move: the Stop it is owed
    } rows[] = {
        {"opening", nullptr},
        {"goto preset", [](FloatWidget* p) { p->ui->listPreset->setCurrentRow(0); click(p->ui->btnGotoPreset); }},
        {"set preset", [](FloatWidget* p) { click(p->ui->btnSetPreset); }},
        {"remove preset", [](FloatWidget* p) { p->ui->listPreset->setCurrentRow(0); click(p->ui->btnDeletePreset); }},
        {"presets read again", [](FloatWidget* p) { p->refreshPresets(); }},
        {"goto home", [](FloatWidget* p) { click(p->ui->btnGotoHome); }},
        {"set home", [](FloatWidget* p) { click(p->ui->btnSetHome); }},
        {"absolute move",
         [](FloatWidget* p) {
             p->ui->rdoPTZAbsoluteMove->setChecked(true);
             click(p->ui->btnPTZMove);
         }},
        {"relative move",
         [](FloatWidget* p) {
             p->ui->rdoPTZRelativeMove->setChecked(true);
             click(p->ui->btnLeft);
         }},
        {"absolute focus",
         [](FloatWidget* p) {
             p->ui->rdoFocusAbsoluteMove->setChecked(true);
             click(p->ui->btnFocusMove);
         }},
        // The move and its Stop go out on the device's lane, after the panel has gone too.
        {"continuous move", [](FloatWidget* p) { click(p->ui->btnLeft); }, "Stop"},
        {"continuous focus", [](FloatWidget* p) { click(p->ui->btnFocusMove); }, "FocusStop"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // For the opening row the camera is silent from the start. The other rows need an answered
        // opening first, so that there is a preset to select and a mode to choose.
        cam.fail(row.act ? CannedFault::None : CannedFault::Silence);
        cam.clear_requests();
        DeviceCallGate gate(!row.act);
        ASSERT_TRUE(gate.ready());
        auto p = open();
        if (row.act) {
            // The order matters: the opening must be finished before the camera goes silent and
            // the gate closes. Otherwise the held call could be one of the opening reads and not
            // the one made by the action.
            settle();
            ASSERT_EQ(p->ui->listPreset->count(), 1);
            cam.fail(CannedFault::Silence);
            cam.clear_requests();
            gate.close();
            row.act(p.get());
            ASSERT_TRUE(goesOnWhileHeld(gate)) << "the action held the window";
        } else {
            ASSERT_TRUE(goesOnWhileHeld(gate)) << "opening held the window";
        }
        // Work must still be pending here. If it had already ended, the checks that follow would
        // pass without having tested anything.
        EXPECT_TRUE(p->isBusy() || PtzControl::lanesBusy());
        if (!row.stop) {
            // Let through, the request reaches the camera, which keeps quiet; the window goes on.
            gate.open();
            // Seeing the request at the camera proves that the call is now waiting for an answer,
            // so closing the panel really interrupts it.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !cam.requests().empty(); }, kJobWaitMs));
            EXPECT_TRUE(windowRuns());
            p.reset();
            // Cancelled means that closing broke the call off. A call that had run into its
            // timeout would have ended with another code.
            EXPECT_EQ(gate.lastCode(), ONVIF_ERR_CANCELLED) << "closing waited for the camera";
            EXPECT_FALSE(gate.gaveUp());
        } else {
            // The lane's move outlives the panel: closing leaves it held, then it goes out.
            p.reset();
            ASSERT_TRUE(goesOnWhileHeld(gate)) << "closing waited for the lane's call";
            gate.open();
            EXPECT_FALSE(p) << "the panel has gone";
            // The camera stays silent, so the lane has to get past the unanswered move before it
            // can send the Stop. The wait covers both calls.
            ASSERT_TRUE(QTest::qWaitFor([] { return !PtzControl::lanesBusy(); }, kJobWaitMs));
            bool stopped = false;
            std::string ops;
            for (const CannedRequest& r : cam.requests()) {
                // The list is searched and not compared by position, because what counts is that
                // the Stop reached the camera; the collected names go into the failure message.
                stopped |= r.op == row.stop;
                ops += r.op + " ";
            }
            EXPECT_TRUE(stopped) << "the Stop owed went out after the panel had gone; sent: " << ops;
        }
        // No panel is left at this point, so a remaining worker would be one that nobody waits
        // for.
        EXPECT_EQ(DeviceJobRunner::liveWorkers(), 0);
        cam.fail(CannedFault::None);
    }
    EXPECT_EQ(boxes.seen.count, 0) << "nothing failed while the panel was there";

    // Shutdown calls a lane's job off at once, and frees the lane.
    DeviceCallGate gate;
    ASSERT_TRUE(gate.ready());
    auto p = open();
    settle();
    cam.clear_requests();
    cam.fail(CannedFault::Silence);
    click(p->ui->btnLeft);
    // cancelAll has to meet a call already under way. Calling it right after the click could
    // cancel the job before it had sent anything.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cam.requests().empty(); }, kJobWaitMs));
    DeviceJobRunner::cancelAll();
    EXPECT_EQ(DeviceJobRunner::liveWorkers(), 0);
    EXPECT_EQ(gate.lastCode(), ONVIF_ERR_CANCELLED) << "the lane's call was waited out";
    EXPECT_TRUE(QTest::qWaitFor([] { return !PtzControl::lanesBusy(); }, kJobWaitMs));
    cam.fail(CannedFault::None);
    cam.clear_requests();
    click(p->ui->btnLeft);
    // The move and its Stop both arrive, so the cancelled job has left neither the panel nor the
    // lane in a state that blocks the next move.
    EXPECT_EQ(bodies().size(), 2u) << "the lane moves again";
}

// ---- the tile and its panel ----

class TilePanelTest : public FloatWidgetTest
{
protected:
    // Restores the pointer when the fixture is destroyed, after the hovering tests have moved it.
    PointerKept pointer;
    FakePlayer::Log log;
    // Declared after the log on purpose: members are destroyed in reverse order, and a FakePlayer
    // writes to the log in its destructor.
    std::unique_ptr<VideoWidget> tile;

    void SetUp() override
    {
        // The camera and the device record must exist first, because the tile is given their
        // address and port.
        FloatWidgetTest::SetUp();
        VideoWidget::setPtzHooks(PtzControl::hooks());
        // Has to come before playUrl, which creates the player through the factory. The casts to
        // FakePlayer in these tests rely on it.
        FakePlayer::install(&log);
        tile = std::make_unique<VideoWidget>();
        tile->resize(640, 400);
        tile->show();
        tile->playUrl("rtsp://127.0.0.1:8554/live", "admin", "secret", ip, cam.port());
        ASSERT_NE(tile->player(), nullptr);
        static_cast<FakePlayer*>(tile->player())->sendState(PLAYER_PLAYING);
        // The state code is queued as from a worker thread, so the tile counts as playing only
        // after the queue has been delivered.
        deliverQueued();
        ASSERT_TRUE(tile->isPlaying());
    }
    void TearDown() override
    {
        // The tile goes first, while its hooks, the camera and the sandbox are still there for
        // whatever closing sends.
        tile.reset();
        // The hooks are shared by all tiles of the process; empty ones keep later tests from
        // building panels through them.
        VideoWidget::setPtzHooks(VideoPtzHooks());
        FloatWidgetTest::TearDown();
    }
    static void deliverQueued()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    // The panel over a dark picture, as it lies over video; saved as saveShot does.
    static bool shot(QWidget* w, const QString& name)
    {
        QCoreApplication::processEvents();
        QImage img(w->size(), QImage::Format_ARGB32);
        img.fill(QColor(40, 60, 80));
        // DrawChildren alone leaves out the window's own background, so the dark fill shows
        // through where the panel has nothing to draw.
        w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        // Without a screenshot folder the picture is still rendered and the result is true; a
        // failed save counts only when a folder was asked for.
        return qEnvironmentVariableIsEmpty("MARLUNE_SCREENSHOT_DIR") || !saveShot(img, name).isEmpty();
    }
    // The panel, as the mouse resting on the tile brings it.
    FloatWidget* hover()
    {
        hoverTile(tile.get());
        // A new panel starts its device jobs when it opens, so its lists and ranges can be read
        // after this. The result is null if the tile did not build a panel.
        settle();
        return tile->floatWidget();
    }
};

TEST_F(TilePanelTest, HoverBuildsThePanelOverTheVideo)
{
    VideoWidget idle;
    idle.resize(400, 300);
    idle.show();
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&idle, &enter);
    EXPECT_EQ(idle.floatWidget(), nullptr) << "no panel over a tile that does not play";

    FloatWidget* p = hover();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->isVisible());
    // Compared in screen coordinates, because the panel lies over the video surface as a window
    // and not inside the tile's layout.
    EXPECT_EQ(p->geometry(), QRect(tile->surface()->mapToGlobal(QPoint(0, 0)), tile->surface()->size()));
    EXPECT_EQ(p->ui->labInfo->text(), ip);
    EXPECT_EQ(p->ui->btnStream->toolTip(), "Switch to MAIN stream (higher quality)");
    // Not selected yet: no PTZ controls.
    EXPECT_FALSE(p->ui->listPreset->isVisibleTo(p));
    // Stands for a click on the tile. The PTZ controls belong to the selected tile, so hovering
    // alone does not bring them.
    tile->slotWidgetSelecting();
    EXPECT_TRUE(p->ui->listPreset->isVisibleTo(p));
    EXPECT_TRUE(p->ui->tabWidget->isTabVisible(0));
    EXPECT_EQ(p->ui->tabWidget->currentIndex(), 0);
    EXPECT_TRUE(p->ui->btnLeft->isVisibleTo(p));
    // The same pointer comes back, so a second hover shows the existing panel and does not read
    // the camera's data again into a new one.
    EXPECT_EQ(hover(), p) << "built once";
    EXPECT_TRUE(shot(p, "FloatWidget_PTZ.png"));
    p->ui->tabWidget->setCurrentIndex(1);
    EXPECT_TRUE(shot(p, "FloatWidget_Focus.png"));
    p->ui->tabWidget->setCurrentIndex(0);

    // Too narrow for the controls.
    tile->resize(299 + 2, 400);
    tile->slotWidgetSelecting();
    EXPECT_FALSE(p->ui->listPreset->isVisibleTo(p));
    // The size is two pixels above the limit under test in both directions: with 299 for the width
    // the controls were hidden, with 300 by 200 they show.
    tile->resize(300 + 2, 200 + 2);
    tile->slotWidgetSelecting();
    EXPECT_TRUE(p->ui->listPreset->isVisibleTo(p));
    // The panel follows the surface (never below the size its own controls need).
    EXPECT_EQ(p->geometry().topLeft(), tile->surface()->mapToGlobal(QPoint(0, 0)));
    tile->resize(800, 600);
    // The new geometry is checked without another hover or selection, so resizing the tile must
    // move the panel by itself.
    EXPECT_EQ(p->geometry(), QRect(tile->surface()->mapToGlobal(QPoint(0, 0)), tile->surface()->size()));
}

TEST_F(TilePanelTest, PresetManagerChangesReloadThePanel)
{
    FloatWidget* p = hover();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->ui->listPreset->count(), 1);
    // Changes the camera's list behind the panel's back, as a preset manager would; the panel
    // learns of it from refreshPresets alone.
    setFile("ptz.GetPresets", "onvif-nvt/family-a/ptz/GetPresets.Response.xml");
    tile->refreshPresets();
    EXPECT_EQ(p->ui->listPreset->count(), 1) << "the list stays until the new one comes";
    settle();
    // 21 and not 22: the new list replaces the old entry and is not added to it.
    ASSERT_EQ(p->ui->listPreset->count(), 21);
    EXPECT_EQ(p->ui->listPreset->item(0)->data(Qt::UserRole).toString(), "22");
}

TEST_F(TilePanelTest, TheTileStopsAHeldPanelMove)
{
    const struct
    {
        const char* name;
        bool fullScreen;   // the panel shown over the tile in full screen
        std::function<void(VideoWidget*)> end;
    } rows[] = {
        {"tile_closed", false, [](VideoWidget* t) { t->slotCloseVideo(); }},
        {"full_screen_left", true, [](VideoWidget* t) { t->slotResumeNormal(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The first row closes the stream, so the next one has to start it again before a hover
        // can bring a panel.
        if (!tile->isPlaying()) {
            tile->playUrl("rtsp://127.0.0.1:8554/live", "admin", "secret", ip, cam.port());
            static_cast<FakePlayer*>(tile->player())->sendState(PLAYER_PLAYING);
            deliverQueued();
        }
        if (row.fullScreen) {
            tile->enterFullscreen();
            ASSERT_TRUE(tile->isFullscreen());
        }
        // Fetched again in each round, since closing the tile or changing to full screen may leave
        // another panel than before.
        FloatWidget* p = hover();
        ASSERT_NE(p, nullptr);
        tile->slotWidgetSelecting();
        cam.clear_requests();
        press(p->ui->btnLeft);
        row.end(tile.get());
        deliverQueued();
        // The button was never released by the mouse, so the Stop here comes from the tile's own
        // action.
        const std::vector<std::string> got = bodies();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], continuousPanTilt("-0.500000", "0.000000"));
        EXPECT_EQ(got[1], kStop);
    }
}

TEST_F(TilePanelTest, AFailedPanelStopShowsOnTheTile)
{
    FloatWidget* p = hover();
    ASSERT_NE(p, nullptr);
    press(p->ui->btnZoomIn);
    // As in AFailedStopIsReported, the refusal is set after the press, so it meets the Stop and
    // not the move.
    cam.set_answer("ptz.Stop", 500, fixture("2bad/device-4/ptz.GotoPresetMissing.xml"));
    release(p->ui->btnZoomIn);
    settle();
    // The warning appears on the tile's surface, where the operator sees it even when the panel
    // has gone.
    EXPECT_EQ(tile->surface()->text(), "PTZ stop failed: the camera may still be moving");
}

} // namespace

TEST_F(TilePanelTest, VolumeSliderAndMuteButtonDriveThePlayersVolume)
{
    FakePlayer* player = static_cast<FakePlayer*>(tile->player());
    // 255 is the panel's starting volume; the player itself began at -1, so the tile must have set
    // it.
    EXPECT_EQ(player->volume, 255) << "a starting stream plays at the panel's volume";
    FloatWidget* p = hover();
    ASSERT_NE(p, nullptr);
    QPushButton* btn = p->ui->btnVolume;
    QSlider* slider = p->ui->sliderVolume;
    EXPECT_FALSE(btn->property("mute").toBool());

    // Each step: what the operator does, then the volume the player has and the button's state.
    struct Step {
        const char* what;
        std::function<void()> act;
        int volume;
        bool mute;
    };
    // The steps build on each other and cannot be reordered. The slider moved to 200 during the
    // mute is not heard at once, but it is the volume that the later unmute brings back. Mute all
    // sets the state and does not toggle it, so a second call keeps the tile muted.
    const Step steps[] = {
        // The slider's signal carries the action (page step down is 4), not the value.
        {"page down", [&] { slider->triggerAction(QAbstractSlider::SliderPageStepSub); }, 255 - slider->pageStep(),
         false},
        {"to 128", [&] { slider->setSliderPosition(128); slider->triggerAction(QAbstractSlider::SliderMove); }, 128,
         false},
        {"mute", [&] { btn->click(); }, 0, true},
        {"slider while muted", [&] { slider->setSliderPosition(200); slider->triggerAction(QAbstractSlider::SliderMove); },
         0, true},
        {"unmute takes the slider", [&] { btn->click(); }, 200, false},
        {"mute all", [&] { tile->slotMute(); }, 0, true},
        {"mute all again stays muted", [&] { tile->slotMute(); }, 0, true},
        {"unmute", [&] { btn->click(); }, 200, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        deliverQueued();
        EXPECT_EQ(player->volume, s.volume);
        EXPECT_EQ(btn->property("mute").toBool(), s.mute);
        const QIcon want(s.mute ? ":/res/Resources/mute.png" : ":/res/Resources/volume.png");
        // Icons cannot be compared directly, so both are drawn at 16 pixels and the images are
        // compared.
        EXPECT_EQ(btn->icon().pixmap(16).toImage(), want.pixmap(16).toImage());
    }
    // A new stream on the same tile starts at the operator's volume.
    player->sendState(PLAYER_PLAYING);
    deliverQueued();
    // 200 is the volume left by the last step, so the tile applies the slider's value at each
    // start and not the initial 255.
    EXPECT_EQ(player->volume, 200);
    EXPECT_TRUE(shot(p, "FloatWidget_Volume.png"));
}

TEST(TileVolume, MuteWithoutAPlayerChangesNothing)
{
    // This tile was never given a stream, so it has no player. Both slots must leave the mute
    // state alone; otherwise the next stream could start silent without the operator having muted
    // anything.
    VideoWidget idle;
    idle.slotMute();
    EXPECT_FALSE(idle.isMuted());
    idle.slotVolume();
    EXPECT_FALSE(idle.isMuted());
}
