// The OSD list and editor dialogs, Media and Media2, against the canned device with its OSD
// store: what each shows from real answers, which options switch which parts of the editor,
// the exact requests they send, and that a silent camera never holds the window. Their calls
// are device jobs: each step waits for the dialog's job to end. Run through scripts/netns.sh.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>

#include "../app/app_instance.h"
#include "../onvif/canned_fixture.h"
#include "../onvif/canned_osd_store.h"
#include "AddOSD.h"
#include "AddOSD2.h"
#include "DeviceData.h"
#include "OSDSetting.h"
#include "OSDSetting2.h"
#include "box_watcher.h"
#include "device_job_harness.h"
#include "dialog_test_support.h"
#include "onvif_api.h"

namespace {

// Some OSD request elements carry attributes: find them by the start of their tag.
std::string part(const std::string& doc, const std::string& elem)
{
    // The leading :: is needed: inside this namespace the two-argument part hides the global one,
    // so an unqualified call with three arguments would not find it. Calls below with two
    // arguments land here.
    return ::part(doc, elem, true);
}

// Reads an answer from the fixtures directory the build names, under onvif/. Recorded camera
// answers come from here, while own() reads the ones kept beside these tests under
// tests/fixtures/onvif/osd.
std::string shared(const std::string& rel)
{
    return canned_read_file(std::string(MARLUNE_FIXTURES_DIR) + "/onvif/" + rel);
}

std::string own(const std::string& name)
{
    return canned_read_file(std::string(MARLUNE_SOURCE_DIR) + "/tests/fixtures/onvif/osd/" + name);
}

// The texts are taken in index order, so comparing with a list checks the order of the choices as
// well as their presence. An empty combo gives an empty list.
QStringList items(QComboBox* c)
{
    QStringList out;
    for (int i = 0; i < c->count(); i++)
        out << c->itemText(i);
    return out;
}

// One string per table row, its first four cells joined by '|': type, position, content, token. A
// cell without an item reads "(none)", which keeps it apart from an item with empty text.
// "Text|LowerRight||OSD" thus means that the content cell exists and is blank.
QStringList rows(QTableWidget* t)
{
    QStringList out;
    for (int r = 0; r < t->rowCount(); r++) {
        QStringList cells;
        for (int c = 0; c < 4; c++)
            cells << (t->item(r, c) ? t->item(r, c)->text() : QString("(none)"));
        out << cells.join('|');
    }
    return out;
}

// Runs fn once on the first visible top-level T (a modal sub-dialog in its exec()).
template <typename T> class WhenShown
{
public:
    // Build this before the call that blocks in exec(): the zero-interval timer then fires from
    // the dialog's own nested event loop, on each pass, until a visible T turns up. The timer is a
    // member, so destroying the object also ends the polling.
    explicit WhenShown(std::function<void(T*)> fn) : m_fn(std::move(fn))
    {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<T*>(w); d && d->isVisible() && !m_done) {
                    // The flag and the stopped timer come before the callback because the callback
                    // waits for jobs, which runs the event loop again; a live timer would enter it
                    // a second time on the same dialog.
                    m_done = true;
                    m_timer.stop();
                    m_fn(d);
                    // Leave at once: the callback may have closed the dialog, and the list being
                    // walked was taken before that.
                    return;
                }
        });
        m_timer.start();
    }
    // Tests check this after the blocking call. If the dialog had not appeared, the expectations
    // inside the callback would not have run and the test could pass without them.
    bool done() const { return m_done; }

private:
    std::function<void(T*)> m_fn;
    QTimer m_timer;
    bool m_done = false;
};

// Joins the canned camera and device record of the base class with an OSD store that answers for
// both services. Adds, changes and deletes alter the store, so a list that is read again shows
// their effect. A test gets a fresh fixture, hence a fresh store.
class OsdDialogTest : public CannedDialogTest
{
protected:
    // The base goes first because reset() already talks to the camera through the device record.
    void SetUp() override
    {
        CannedDialogTest::SetUp();
        reset();
    }
    // The real camera's profiles (their video source configuration is "VideoSourceToken"),
    // its OSDs in the store and the OSD options of both services.
    void reset()
    {
        // The editor takes the video source configuration token from the current profile, so the
        // profiles must be loaded before a dialog opens. It also restores them after a case that
        // freed them. A failed assertion here leaves reset() but not the test that called it.
        ASSERT_EQ(1, onvif_api_GetProfiles(rec.get())) << onvif_GetErrString(rec.get());
        ASSERT_TRUE(store.seed(shared("ex_onvif/get_media_osds.xml")));
        store.attach(cam);
        cam.set_answer("media.GetOSDOptions", 200, shared("ex_onvif/get_osd_options.xml"));
        cam.set_answer("media2.GetOSDOptions", 200, own("media2.GetOSDOptions.xml"));
        // Comes last so that the requests made while preparing are not counted among those of the
        // dialog under test.
        cam.clear_requests();
    }
    // Runs after the test body has ended, when the dialogs local to it, which hold a pointer to
    // this record, are already destroyed.
    void TearDown() override { onvif_free_device(rec.get()); }

    // The bodies of the requests with this operation name, in the order they are held. The name
    // carries no service prefix, so Media and Media2 calls both match; tests that use both clear
    // the requests in between or look at the prefix inside the body. The result is a copy: ask
    // again after new requests.
    std::vector<std::string> bodies(const std::string& op)
    {
        std::vector<std::string> out;
        for (const CannedRequest& r : cam.requests())
            if (r.op == op)
                out.push_back(r.body);
        return out;
    }
    CannedOsdStore store;
};

// ---- the list ----

TEST_F(OsdDialogTest, ListShowsRealAnswers)
{
    // Each case pairs an answer with the rows it must give, in order. The content column holds the
    // format strings for a date and time and the plain text for a label: "MM/dd/yyyy HH:mm:ss" is
    // the date format, a blank and the time format.
    const struct
    {
        const char* file;
        QStringList want;
    } cases[] = {
        {"ex_onvif/get_media_osds.xml",
         {"Text|Custom|MM/dd/yyyy HH:mm:ss|OsdToken_101", "Text|Custom|Camera 01|OsdToken_100"}},
        {"onvif-nvt/family-b/media/GetOSDs.Response.xml",
         {"Text|Custom|MM/dd/yyyy HH:mm:ss|osd_token_1", "Text|Custom|IPdome|osd_token_0"}},
        {"onvif-nvt/family-c/media/GetOSDs.Response.xml", {"Text|Custom|Camera 01|osd_token_0"}},
        // Text types beyond the four have no content of ours.
        {"onvif-nvt/family-d/media/GetOSDs.Response.xml",
         {"Text|LowerRight||OSD", "Text|LowerLeft||OSD_1", "Text|UpperLeft||OSD_1_1"}},
        {"onvif-nvt/family-e/media/GetOSDs.Response.xml",
         {"Text|Custom|MM/dd/yyyy HH:mm:ss|OsdToken_101", "Text|Custom|TV-IP320PI|OsdToken_100"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Seeding replaces what the store held, so the next dialog lists this file's OSDs and not
        // those of the previous case.
        ASSERT_TRUE(store.seed(shared(c.file)));
        BoxWatcher boxes;
        OSDSetting dlg(rec.get());
        ASSERT_TRUE(waitIdle(&dlg));
        EXPECT_EQ(boxes.seen.count, 0);
        auto* t = child<QTableWidget>(&dlg, "tableOSDs");
        EXPECT_EQ(rows(t), c.want);
        // The token column is hidden from the operator but keeps its items, and rows() reads them
        // all the same.
        EXPECT_TRUE(t->isColumnHidden(3));
        EXPECT_EQ(t->horizontalHeaderItem(1)->text(), "Postion");
        if (std::string(c.file).find("family-d") != std::string::npos)
            shoot(&dlg, "osd_list_media");
    }
    // Five files, five dialogs, one request from each: opening a list asks once.
    EXPECT_EQ(bodies("GetOSDs").size(), 5u);
    EXPECT_EQ(part(bodies("GetOSDs")[0], "trt:GetOSDs"), "<trt:GetOSDs></trt:GetOSDs>")
        << "no ConfigurationToken: every OSD of the device";
}

// A list that cannot be read is said in the form, not in a box; with nothing read there is
// nothing to add to or change. A reload that fails keeps the rows read before.
TEST_F(OsdDialogTest, ListFaultIsSaidInTheFormAndKeepsRows)
{
    // Both services get the same fault body, and the two dialogs must word it the same way. The
    // rounds start from reset() so that rows, handlers and requests of the first do not reach the
    // second.
    for (bool media2 : {false, true}) {
        SCOPED_TRACE(media2 ? "media2" : "media");
        reset();
        cam.set_handler(media2 ? "media2.GetOSDs" : "media.GetOSDs", [](const CannedRequest&) {
            return std::make_pair(500, shared("onvif-nvt/family-a/media/GetOSDs.Error.xml"));
        });
        BoxWatcher boxes;
        // The cast gives the two branches of the conditional a common type, since pointers to the
        // two dialog classes do not convert to each other. Deleting through QDialog is fine as its
        // destructor is virtual.
        std::unique_ptr<QDialog> dlg(media2 ? (QDialog*)new OSDSetting2(rec.get()) : new OSDSetting(rec.get()));
        ASSERT_TRUE(waitIdle(dlg.get()));
        EXPECT_EQ(boxes.seen.count, 0) << boxes.seen.all.join('\n').toStdString();
        const QString status = child<QLabel>(dlg.get(), "labStatus")->text();
        EXPECT_TRUE(status.startsWith("Get OSD configurations failed! reason : ")) << status.toStdString();
        // The prefix alone would satisfy startsWith, so the length is compared too: something must
        // follow "reason : ".
        EXPECT_GT(status.size(), QString("Get OSD configurations failed! reason : ").size()) << "the reason is given";
        EXPECT_EQ(child<QTableWidget>(dlg.get(), "tableOSDs")->rowCount(), 0);
        for (const char* b : {"btnAdd", "btnModify", "btnDelete"})
            EXPECT_FALSE(child<QPushButton>(dlg.get(), b)->isEnabled()) << b;
        EXPECT_TRUE(child<QPushButton>(dlg.get(), "btnClose")->isEnabled());
        if (!media2)
            shoot(dlg.get(), "osd_list_failed");
    }

    // Read once, then the reload after a delete fails: the rows stay, and so do the buttons.
    reset();
    // Counts the list requests: the first gets the two OSDs, later ones the fault. It also tells
    // the test when the reload has reached the camera.
    int gets = 0;
    cam.set_handler("media.GetOSDs", [&gets](const CannedRequest&) {
        if (gets++ == 0)
            return std::make_pair(200, shared("ex_onvif/get_media_osds.xml"));
        return std::make_pair(500, shared("onvif-nvt/family-a/media/GetOSDs.Error.xml"));
    });
    BoxWatcher boxes;
    OSDSetting dlg(rec.get());
    ASSERT_TRUE(waitIdle(&dlg));
    auto* t = child<QTableWidget>(&dlg, "tableOSDs");
    ASSERT_EQ(t->rowCount(), 2);
    // A current row is what Delete works on; without one the click would send nothing and the wait
    // below would run out.
    t->setCurrentCell(1, 0);
    child<QPushButton>(&dlg, "btnDelete")->click();
    // The delete is followed by a reload of its own. Waiting for the second GetOSDs first ties the
    // next wait to that reload and not to the end of the delete; the idle wait then lets the
    // dialog take in the failed answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gets == 2; }, kJobWaitMs));
    ASSERT_TRUE(waitIdle(&dlg));
    EXPECT_EQ(boxes.seen.count, 0);
    EXPECT_TRUE(child<QLabel>(&dlg, "labStatus")->text().startsWith("Get OSD configurations failed! reason : "));
    EXPECT_EQ(t->rowCount(), 2) << "the deleted row stays visible until a list comes";
    EXPECT_TRUE(child<QPushButton>(&dlg, "btnAdd")->isEnabled());
}

TEST_F(OsdDialogTest, Media2ListFromHandMadeAnswer)
{
    // Holds what the recorded Media list does not show: a corner position with plain text, a time
    // without a date and an image, whose content cell is its path.
    ASSERT_TRUE(store.seed(own("media2.GetOSDs.xml")));
    BoxWatcher boxes;
    OSDSetting2 dlg(rec.get());
    ASSERT_TRUE(waitIdle(&dlg));
    EXPECT_EQ(boxes.seen.count, 0);
    EXPECT_EQ(rows(child<QTableWidget>(&dlg, "tableOSDs")),
              QStringList({"Text|UpperRight|Gate 2|OSD_2_0", "Text|Custom|HH:mm:ss|OSD_2_1",
                           "Image|LowerRight|/osd/logo.bmp|OSD_2_2"}));
    ASSERT_EQ(bodies("GetOSDs").size(), 1u);
    // Without an OSDToken the request asks for the whole list. The editor uses the same operation
    // with a token to read a single OSD.
    EXPECT_NE(bodies("GetOSDs")[0].find("<tr2:GetOSDs></tr2:GetOSDs>"), std::string::npos) << bodies("GetOSDs")[0];
    EXPECT_TRUE(dlg.windowTitle().startsWith("OSD Setting - 127.0.0.1"));
    shoot(&dlg, "osd_list_media2");
}

// Three steps on one dialog, for each service: Delete with no row chosen, a refused delete, then
// one that succeeds. The order matters, as the last step removes the row the first two need.
TEST_F(OsdDialogTest, DeleteRemovesRowOrSaysWhyNot)
{
    for (bool media2 : {false, true}) {
        SCOPED_TRACE(media2 ? "media2" : "media");
        ASSERT_TRUE(store.seed(shared("ex_onvif/get_media_osds.xml")));
        // Makes the count of DeleteOSD requests start at zero for the second service too, as
        // bodies() does not tell the services apart.
        cam.clear_requests();
        BoxWatcher boxes;
        std::unique_ptr<QDialog> dlg(media2 ? (QDialog*)new OSDSetting2(rec.get()) : new OSDSetting(rec.get()));
        ASSERT_TRUE(waitIdle(dlg.get()));
        auto* t = child<QTableWidget>(dlg.get(), "tableOSDs");
        auto* del = child<QPushButton>(dlg.get(), "btnDelete");
        // Cell (-1, -1) leaves the table with no current row.
        t->setCurrentCell(-1, -1);
        del->click();
        // Checked without a wait: a click that had started a job would show as busy right here.
        EXPECT_FALSE(jobsOf(dlg.get())->isBusy());
        EXPECT_TRUE(bodies("DeleteOSD").empty()) << "no row, no request";

        t->setCurrentCell(1, 0);
        // The 1 limits the fault to a single request, so the second click below meets a camera
        // that answers again.
        cam.fail(CannedFault::SoapFault, 1);
        del->click();
        ASSERT_TRUE(waitIdle(dlg.get()));
        ASSERT_EQ(boxes.seen.count, 1);
        EXPECT_EQ(boxes.seen.title, "Error");
        EXPECT_TRUE(boxes.seen.text.startsWith("Delete OSD configuration failed! reason : "))
            << boxes.seen.text.toStdString();
        EXPECT_EQ(t->rowCount(), 2) << "the row stays";

        t->setCurrentCell(1, 0);
        del->click();
        // Success is a delete and then a reload, so the test waits for its visible result, one row
        // left, and then for the dialog to become idle.
        ASSERT_TRUE(QTest::qWaitFor([&] { return t->rowCount() == 1; }, kJobWaitMs)) << "deleted, then listed again";
        ASSERT_TRUE(waitIdle(dlg.get()));
        // Still the one box of the refusal: a delete that succeeds says nothing.
        EXPECT_EQ(boxes.seen.count, 1);
        EXPECT_EQ(rows(t), QStringList({"Text|Custom|MM/dd/yyyy HH:mm:ss|OsdToken_101"}));
        EXPECT_EQ(store.tokens(), std::vector<std::string>({"OsdToken_101"}));
        const std::string want = media2 ? "<tr2:DeleteOSD><tr2:OSDToken>OsdToken_100</tr2:OSDToken></tr2:DeleteOSD>"
                                        : "<trt:DeleteOSD><trt:OSDToken>OsdToken_100</trt:OSDToken></trt:DeleteOSD>";
        ASSERT_EQ(bodies("DeleteOSD").size(), 2u) << "the refused one and the one that went through";
        // Index 1 is the delete that went through; index 0 is the refused one, which is recorded
        // as well.
        EXPECT_NE(bodies("DeleteOSD")[1].find(want), std::string::npos) << bodies("DeleteOSD")[1];
    }
}

// ---- the editor: what the options switch ----

struct Gate
{
    QStringList types, positions, textTypes;
    int dateFormats, timeFormats;
    // hidden: groupText groupImage widgetPosition plain date time fontSize
    const char* hidden;
    // enabled: widgetPosition cmbDateFormat cmbTimeFormat
    const char* enabled;
};

// Gives one character per name, '1' or '0', and '?' for a widget that does not exist, so a renamed
// widget fails the comparison instead of crashing. isHidden() is a widget's own state and works on
// a dialog not yet shown, where isVisible() would be false throughout. isEnabled() is also false
// when a parent is disabled.
std::string flags(QWidget* dlg, const std::vector<const char*>& names, bool hidden)
{
    std::string out;
    for (const char* n : names) {
        QWidget* w = dlg->findChild<QWidget*>(n);
        out += w ? ((hidden ? w->isHidden() : w->isEnabled()) ? '1' : '0') : '?';
    }
    return out;
}

TEST_F(OsdDialogTest, OptionsGateTheForm)
{
    const std::string real = shared("ex_onvif/get_osd_options.xml");
    // Makes a variant of the real answer by cutting the first occurrence of each string. A string
    // that is not found fails the test; otherwise the case would quietly run on the uncut answer.
    auto without = [&](std::vector<std::string> cut) {
        std::string s = real;
        for (const std::string& c : cut) {
            size_t a = s.find(c);
            EXPECT_NE(a, std::string::npos) << c;
            if (a != std::string::npos)
                s.erase(a, c.size());
        }
        return s;
    };
    // Inserts text just before the first match of before. The image case uses it to put a second
    // type in front of the position options.
    auto with = [&](const std::string& before, const std::string& add) {
        std::string s = real;
        s.insert(s.find(before), add);
        return s;
    };
    // The line breaks and indentation are part of the match, so they have to equal those in the
    // fixture file exactly.
    const std::string fontRange = "<tt:FontSizeRange>\n            <tt:Min>16</tt:Min>\n            <tt:Max>64</tt:Max>\n          </tt:FontSizeRange>";
    // The first item of each combo decides what is enabled. The real answer begins with UpperLeft
    // and Plain, giving "000"; with Custom first the coordinates open, "100"; with DateAndTime
    // first both formats open, "011". Hidden follows what is offered at all: no Custom position
    // hides the coordinates, "0110000", and Plain alone hides both format combos, "0100110".
    const struct
    {
        const char* name;
        std::string answer;
        Gate want;
    } cases[] = {
        {"real answer", real,
         {{"Text"}, {"UpperLeft", "LowerLeft", "Custom"}, {"Plain", "DateAndTime", "Date", "Time"}, 4, 2,
          "0100000", "000"}},
        {"no Custom position", without({"<tt:PositionOption>Custom</tt:PositionOption>"}),
         {{"Text"}, {"UpperLeft", "LowerLeft"}, {"Plain", "DateAndTime", "Date", "Time"}, 4, 2, "0110000", "000"}},
        {"Custom first", without({"<tt:PositionOption>UpperLeft</tt:PositionOption>",
                                  "<tt:PositionOption>LowerLeft</tt:PositionOption>"}),
         {{"Text"}, {"Custom"}, {"Plain", "DateAndTime", "Date", "Time"}, 4, 2, "0100000", "100"}},
        {"DateAndTime alone gives Date and Time",
         without({"<tt:Type>Plain</tt:Type>", "<tt:Type>Date</tt:Type>", "<tt:Type>Time</tt:Type>"}),
         {{"Text"}, {"UpperLeft", "LowerLeft", "Custom"}, {"DateAndTime", "Date", "Time"}, 4, 2, "0101000", "011"}},
        {"Plain alone", without({"<tt:Type>Date</tt:Type>", "<tt:Type>Time</tt:Type>", "<tt:Type>DateAndTime</tt:Type>"}),
         {{"Text"}, {"UpperLeft", "LowerLeft", "Custom"}, {"Plain"}, 0, 0, "0100110", "000"}},
        {"no font size range", without({fontRange}),
         {{"Text"}, {"UpperLeft", "LowerLeft", "Custom"}, {"Plain", "DateAndTime", "Date", "Time"}, 4, 2,
          "0100001", "000"}},
        {"text and image", with("<tt:PositionOption>UpperLeft", "<tt:Type>Image</tt:Type>"),
         {{"Text", "Image"}, {"UpperLeft", "LowerLeft", "Custom"}, {"Plain", "DateAndTime", "Date", "Time"}, 4, 2,
          "0000000", "000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cam.set_answer("media.GetOSDOptions", 200, c.answer);
        BoxWatcher boxes;
        // An empty token opens the editor for a new OSD; a token opens it to modify that one.
        AddOSD dlg(rec.get(), QString());
        ASSERT_TRUE(waitIdle(&dlg));
        EXPECT_EQ(boxes.seen.count, 0);
        EXPECT_EQ(items(child<QComboBox>(&dlg, "cmbType")), c.want.types);
        EXPECT_EQ(items(child<QComboBox>(&dlg, "cmbPosition")), c.want.positions);
        EXPECT_EQ(items(child<QComboBox>(&dlg, "cmbTextType")), c.want.textTypes);
        EXPECT_EQ(child<QComboBox>(&dlg, "cmbDateFormat")->count(), c.want.dateFormats);
        EXPECT_EQ(child<QComboBox>(&dlg, "cmbTimeFormat")->count(), c.want.timeFormats);
        EXPECT_EQ(flags(&dlg, {"groupText", "groupImage", "widgetPosition", "editPlainText", "cmbDateFormat",
                               "cmbTimeFormat", "spinFontSize"}, true),
                  c.want.hidden);
        EXPECT_EQ(flags(&dlg, {"widgetPosition", "cmbDateFormat", "cmbTimeFormat"}, false), c.want.enabled);
        // Colours are never offered.
        EXPECT_EQ(flags(&dlg, {"chkFontColor", "cmbFontColor", "chkBackgroundColor", "cmbBackgroundColor"}, true),
                  "1111");
        EXPECT_TRUE(child<QPushButton>(&dlg, "btnConfirm")->isEnabled());
    }
    // The last case left its own variant as the answer, so the real one is put back before the
    // range and the request are checked.
    cam.set_answer("media.GetOSDOptions", 200, real);
    AddOSD dlg(rec.get(), QString());
    ASSERT_TRUE(waitIdle(&dlg));
    // Both limits come from the FontSizeRange of the answer, 16 to 64.
    EXPECT_EQ(child<QSpinBox>(&dlg, "spinFontSize")->minimum(), 16);
    EXPECT_EQ(child<QSpinBox>(&dlg, "spinFontSize")->maximum(), 64);
    EXPECT_EQ(dlg.windowTitle(), "Add OSD");
    const auto opt = bodies("GetOSDOptions");
    ASSERT_FALSE(opt.empty());
    // The token is that of the profile's video source configuration, loaded in reset().
    EXPECT_NE(opt[0].find("<trt:GetOSDOptions><trt:ConfigurationToken>VideoSourceToken</trt:ConfigurationToken>"
                          "</trt:GetOSDOptions>"),
              std::string::npos)
        << opt[0];
    shoot(&dlg, "osd_add_text");
}

TEST_F(OsdDialogTest, SlotsSwitchParts)
{
    // The Media2 editor, whose options offer both text and image, so the type can be switched in
    // both directions.
    AddOSD2 dlg(rec.get(), QString());
    ASSERT_TRUE(waitIdle(&dlg));
    auto* type = child<QComboBox>(&dlg, "cmbType");
    auto* pos = child<QComboBox>(&dlg, "cmbPosition");
    auto* text = child<QComboBox>(&dlg, "cmbTextType");
    EXPECT_EQ(flags(&dlg, {"groupText", "groupImage"}, true), "00") << "both until the type changes";
    shoot(&dlg, "osd_add_media2");
    type->setCurrentIndex(1);
    // "10" reads as text group hidden, image group shown; going back to the first type gives the
    // reverse.
    EXPECT_EQ(flags(&dlg, {"groupText", "groupImage"}, true), "10");
    shoot(&dlg, "osd_add_image_media2");
    type->setCurrentIndex(0);
    EXPECT_EQ(flags(&dlg, {"groupText", "groupImage"}, true), "01");
    // Items are looked up by text because their index depends on what the options list and in
    // which order.
    pos->setCurrentIndex(pos->findText("Custom"));
    EXPECT_TRUE(child<QWidget>(&dlg, "widgetPosition")->isEnabled());
    pos->setCurrentIndex(pos->findText("LowerLeft"));
    // Here Custom is among the choices, so leaving it disables the coordinates but does not hide
    // them.
    EXPECT_FALSE(child<QWidget>(&dlg, "widgetPosition")->isEnabled());
    const struct
    {
        const char* type;
        const char* enabled;    // editPlainText cmbDateFormat cmbTimeFormat
    } tt[] = {{"Date", "010"}, {"Time", "001"}, {"DateAndTime", "011"}, {"Plain", "100"}};
    // A combo signals a change only when its index really changes. The rows differ from one
    // another, so from the second on each step is sure to reach the slot.
    for (const auto& r : tt) {
        text->setCurrentIndex(text->findText(r.type));
        EXPECT_EQ(flags(&dlg, {"editPlainText", "cmbDateFormat", "cmbTimeFormat"}, false), r.enabled) << r.type;
    }
}

// ---- the editor: what it sends ----

TEST_F(OsdDialogTest, TwoAddsGetTwoTokensAndTextTravelsEscaped)
{
    BoxWatcher boxes;
    OSDSetting list(rec.get());
    const QString texts[] = {"Gate <1> & \"A\"", "Hall 'B'"};
    for (const QString& s : texts) {
        // The list reloads after an add. That job must end before the editor is opened again.
        ASSERT_TRUE(waitIdle(&list));
        // Must exist before slotAdd(), which does not return until the editor is closed. The
        // callback fills in the form and confirms; the write that follows closes the editor and
        // lets slotAdd() return.
        WhenShown<AddOSD> fill([&](AddOSD* d) {
            ASSERT_TRUE(waitIdle(d));
            d->findChild<QComboBox*>("cmbPosition")->setCurrentIndex(0);
            d->findChild<QLineEdit*>("editPlainText")->setText(s);
            d->findChild<QPushButton*>("btnConfirm")->click();
        });
        list.slotAdd();
        EXPECT_TRUE(fill.done());
    }
    ASSERT_TRUE(waitIdle(&list));
    EXPECT_EQ(boxes.seen.count, 0) << boxes.seen.all.join('\n').toStdString();
    const auto created = bodies("CreateOSD");
    ASSERT_EQ(created.size(), 2u);
    // The prefix and then groups of 8, 4, 4, 4 and 12 lower-case hex digits. The inner parentheses
    // capture the token, which is new for each add and so cannot be written into the expected
    // text.
    std::regex token("<trt:OSD token=\"(osdtoken_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})\">");
    std::smatch m0, m1;
    ASSERT_TRUE(std::regex_search(created[0], m0, token)) << created[0];
    ASSERT_TRUE(std::regex_search(created[1], m1, token)) << created[1];
    EXPECT_NE(m0[1].str(), m1[1].str());
    // The captured token is put back into the expected element, so the rest can be compared
    // exactly. No FontSize is sent, as the box for it was not ticked in this new OSD.
    EXPECT_EQ(part(created[0], "trt:CreateOSD"),
              "<trt:CreateOSD><trt:OSD token=\"" + m0[1].str() +
                  "\"><tt:VideoSourceConfigurationToken>VideoSourceToken</tt:VideoSourceConfigurationToken>"
                  "<tt:Type>Text</tt:Type><tt:Position><tt:Type>UpperLeft</tt:Type></tt:Position><tt:TextString>"
                  "<tt:Type>Plain</tt:Type><tt:PlainText>Gate &lt;1&gt; &amp; &quot;A&quot;</tt:PlainText>"
                  "</tt:TextString></trt:OSD></trt:CreateOSD>");
    EXPECT_NE(created[1].find("<tt:PlainText>Hall &apos;B&apos;</tt:PlainText>"), std::string::npos) << created[1];
    auto* t = list.findChild<QTableWidget*>("tableOSDs");
    // Two seeded and two added make four, the new ones at rows 2 and 3. Comparing with the
    // original texts shows that the escaping done for the request is undone on reading.
    ASSERT_EQ(t->rowCount(), 4) << "the list reloads after each add";
    EXPECT_EQ(t->item(2, 2)->text(), texts[0]) << "reads back equal";
    EXPECT_EQ(t->item(3, 2)->text(), texts[1]);
}

// Opens an existing OSD and confirms without a change. What goes out must be what came in,
// including precision and fields the form cannot show.
TEST_F(OsdDialogTest, ModifyUntouchedSendsTheOsdAsRead)
{
    BoxWatcher boxes;
    AddOSD dlg(rec.get(), "OsdToken_100");
    EXPECT_EQ(dlg.windowTitle(), "Modify OSD");
    ASSERT_TRUE(waitIdle(&dlg));
    EXPECT_EQ(boxes.seen.count, 0);
    EXPECT_EQ(child<QComboBox>(&dlg, "cmbPosition")->currentText(), "Custom");
    // The form shows hundredths of the camera's range: 0.454545 appears as 45 and -0.733333 as
    // -73. The request below still carries the full values and not 0.450000 and -0.730000, so an
    // untouched coordinate is not rebuilt from its spin box.
    EXPECT_EQ(child<QSpinBox>(&dlg, "spinXPosition")->value(), 45);
    EXPECT_EQ(child<QSpinBox>(&dlg, "spinYPosition")->value(), -73);
    EXPECT_EQ(child<QLineEdit>(&dlg, "editPlainText")->text(), "Camera 01");
    EXPECT_TRUE(child<QCheckBox>(&dlg, "chkFontSize")->isChecked());
    EXPECT_EQ(child<QSpinBox>(&dlg, "spinFontSize")->value(), 32);
    shoot(&dlg, "osd_modify_text");
    child<QPushButton>(&dlg, "btnConfirm")->click();
    ASSERT_TRUE(waitIdle(&dlg));
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    const auto set = bodies("SetOSD");
    ASSERT_EQ(set.size(), 1u);
    // The YCbCr font colour the form does not show goes back as read.
    EXPECT_EQ(part(set[0], "trt:SetOSD"),
              "<trt:SetOSD><trt:OSD token=\"OsdToken_100\"><tt:VideoSourceConfigurationToken>VideoSourceToken"
              "</tt:VideoSourceConfigurationToken><tt:Type>Text</tt:Type><tt:Position><tt:Type>Custom</tt:Type>"
              "<tt:Pos x=\"0.454545\" y=\"-0.733333\" /></tt:Position><tt:TextString><tt:Type>Plain</tt:Type>"
              "<tt:FontSize>32</tt:FontSize><tt:FontColor><tt:Color X=\"0.000000\" Y=\"0.000000\" Z=\"0.000000\" "
              "Colorspace=\"http://www.onvif.org/ver10/colorspace/YCbCr\"></tt:Color></tt:FontColor>"
              "<tt:PlainText>Camera 01</tt:PlainText></tt:TextString></trt:OSD></trt:SetOSD>");
}

// The OSD read here has a text type and a position that the options do not offer. The editor must
// add them as items; falling back to the first choice would change the OSD on a plain Confirm.
TEST_F(OsdDialogTest, ModifyKeepsTheCamerasOwnTextType)
{
    ASSERT_TRUE(store.seed(shared("onvif-nvt/family-d/media/GetOSDs.Response.xml")));
    cam.clear_requests();
    // The untouched round comes first and writes back the same OSD, so the second round starts
    // from the same state.
    for (bool change : {false, true}) {
        SCOPED_TRACE(change ? "changed to Plain" : "untouched");
        BoxWatcher boxes;
        AddOSD dlg(rec.get(), "OSD");
        ASSERT_TRUE(waitIdle(&dlg));
        auto* tt = child<QComboBox>(&dlg, "cmbTextType");
        EXPECT_EQ(tt->currentText(), "DeviceNameDateTime");
        // Not offered by these options either: the position is its own item.
        EXPECT_EQ(child<QComboBox>(&dlg, "cmbPosition")->currentText(), "LowerRight");
        if (change) {
            tt->setCurrentIndex(tt->findText("Plain"));
            child<QLineEdit>(&dlg, "editPlainText")->setText("Gate");
        }
        child<QPushButton>(&dlg, "btnConfirm")->click();
        ASSERT_TRUE(waitIdle(&dlg));
        EXPECT_EQ(boxes.seen.count, 0);
    }
    const auto set = bodies("SetOSD");
    ASSERT_EQ(set.size(), 2u);
    // Untouched, the type goes back together with its date format, time format and font size.
    EXPECT_EQ(part(set[0], "tt:TextString"),
              "<tt:TextString><tt:Type>DeviceNameDateTime</tt:Type><tt:DateFormat>yyyy-mm-dd</tt:DateFormat>"
              "<tt:TimeFormat>HH:mm:ss TZ</tt:TimeFormat><tt:FontSize>52</tt:FontSize></tt:TextString>");
    EXPECT_NE(set[0].find("<tt:Position><tt:Type>LowerRight</tt:Type></tt:Position>"), std::string::npos) << set[0];
    // Changed to Plain, the two formats are dropped, since they belong to the old type, while the
    // font size of 52 is kept.
    EXPECT_EQ(part(set[1], "tt:TextString"),
              "<tt:TextString><tt:Type>Plain</tt:Type><tt:FontSize>52</tt:FontSize><tt:PlainText>Gate</tt:PlainText>"
              "</tt:TextString>");
}

TEST_F(OsdDialogTest, CustomPositionAndIncompleteForm)
{
    // The seeded store has no OsdToken_105, so a handler answers GetOSD with the fixture whatever
    // token is asked for.
    cam.set_handler("media.GetOSD", [](const CannedRequest&) { return std::make_pair(200, own("media.GetOSD.xml")); });
    BoxWatcher boxes;
    AddOSD dlg(rec.get(), "OsdToken_105");
    ASSERT_TRUE(waitIdle(&dlg));
    // Coordinates of 0.25 and -0.5, shown times one hundred.
    EXPECT_EQ(child<QSpinBox>(&dlg, "spinXPosition")->value(), 25);
    EXPECT_EQ(child<QSpinBox>(&dlg, "spinYPosition")->value(), -50);
    EXPECT_TRUE(child<QWidget>(&dlg, "widgetPosition")->isEnabled());
    auto* date = child<QComboBox>(&dlg, "cmbDateFormat");
    EXPECT_EQ(date->currentText(), "yyyy/MM/dd");
    EXPECT_TRUE(date->isEnabled());
    EXPECT_FALSE(child<QLineEdit>(&dlg, "editPlainText")->isEnabled());
    // The combo is editable and can be left blank. Confirm must find this before it starts a job,
    // so the checks that follow need no wait.
    date->setEditText(QString());
    child<QPushButton>(&dlg, "btnConfirm")->click();
    EXPECT_FALSE(jobsOf(&dlg)->isBusy());
    EXPECT_TRUE(bodies("SetOSD").empty()) << "an empty date format sends nothing";
    // A dialog's focusWidget() is the child that last asked for focus, which holds even while the
    // window is not active.
    EXPECT_EQ(dlg.focusWidget(), date);
    EXPECT_EQ(boxes.seen.count, 0);
    date->setEditText("dd/MM/yyyy");
    child<QPushButton>(&dlg, "btnConfirm")->click();
    ASSERT_TRUE(waitIdle(&dlg));
    const auto set = bodies("SetOSD");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(part(set[0], "tt:Position"), "<tt:Position><tt:Type>Custom</tt:Type><tt:Pos x=\"0.250000\" y=\"-0.500000\" />"
                                           "</tt:Position>");
    // A Date carries its own format and no TimeFormat.
    EXPECT_EQ(part(set[0], "tt:TextString"),
              "<tt:TextString><tt:Type>Date</tt:Type><tt:DateFormat>dd/MM/yyyy</tt:DateFormat></tt:TextString>");
}

TEST_F(OsdDialogTest, CustomPositionOutsideTheOptionsIsShownAndKept)
{
    std::string opts = shared("ex_onvif/get_osd_options.xml");
    const std::string custom = "<tt:PositionOption>Custom</tt:PositionOption>";
    // Must be an assertion that stops the test: erase() with npos as its position would throw.
    ASSERT_NE(opts.find(custom), std::string::npos);
    opts.erase(opts.find(custom), custom.size());
    cam.set_answer("media.GetOSDOptions", 200, opts);
    BoxWatcher boxes;
    AddOSD dlg(rec.get(), "OsdToken_101");
    ASSERT_TRUE(waitIdle(&dlg));
    // Custom is missing from the options and is appended after the two that are offered, because
    // the OSD being modified uses it.
    EXPECT_EQ(items(child<QComboBox>(&dlg, "cmbPosition")), QStringList({"UpperLeft", "LowerLeft", "Custom"}));
    EXPECT_EQ(child<QComboBox>(&dlg, "cmbPosition")->currentText(), "Custom");
    // With the same options a new OSD has the coordinates hidden, as OptionsGateTheForm checks; an
    // OSD that already sits at a custom position brings them back.
    EXPECT_FALSE(child<QWidget>(&dlg, "widgetPosition")->isHidden());
    // 0.866667 shows as 86: the value is cut, not rounded to 87. The request below keeps 0.866667.
    EXPECT_EQ(child<QSpinBox>(&dlg, "spinYPosition")->value(), 86);
    child<QPushButton>(&dlg, "btnConfirm")->click();
    ASSERT_TRUE(waitIdle(&dlg));
    const auto set = bodies("SetOSD");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(part(set[0], "tt:Position"),
              "<tt:Position><tt:Type>Custom</tt:Type><tt:Pos x=\"-1.000000\" y=\"0.866667\" /></tt:Position>");
    EXPECT_EQ(part(set[0], "tt:TextString"),
              "<tt:TextString><tt:Type>DateAndTime</tt:Type><tt:DateFormat>MM/dd/yyyy</tt:DateFormat>"
              "<tt:TimeFormat>HH:mm:ss</tt:TimeFormat><tt:FontSize>32</tt:FontSize><tt:FontColor><tt:Color "
              "X=\"0.000000\" Y=\"0.000000\" Z=\"0.000000\" Colorspace=\"http://www.onvif.org/ver10/colorspace/YCbCr\">"
              "</tt:Color></tt:FontColor></tt:TextString>");
}

// What could not be read is said in the form (no box) and leaves Confirm off.
TEST_F(OsdDialogTest, FailedLoadLeavesConfirmOff)
{
    // One way for the load to fail. setup runs after reset() and before the dialog is built,
    // because the editor starts loading when it is constructed.
    struct Case
    {
        const char* name;
        bool media2;
        QString token;
        std::function<void()> setup;
        QString status;    // the status line's start
    };
    // The cases follow the order of loading: the profile's configuration token, then the options,
    // then the OSD to modify. That is why the silent camera is reported as a failure of the
    // options although a token was given.
    const Case cases[] = {
        {"no current profile", false, QString(), [this] { onvif_free_device_Profiles(rec.get()); },
         "Get video source configuration failed"},
        {"options refused", false, QString(),
         [this] { cam.set_answer("media.GetOSDOptions", 500, shared("onvif-nvt/family-a/media/GetOSDs.Error.xml")); },
         "Get OSD configuration options failed. reason : "},
        {"media2 options refused", true, QString(),
         [this] { cam.set_answer("media2.GetOSDOptions", 500, shared("onvif-nvt/family-a/media/GetOSDs.Error.xml")); },
         "Get OSD configuration options failed. reason : "},
        {"OSD to modify unreadable", false, "OsdToken_999", [] {},
         "Get OSD configuration failed. reason : "},
        {"media2 OSD to modify unreadable", true, "OsdToken_999", [] {},
         "Get OSD configuration failed. reason : "},
        {"media2 answer without the OSD", true, "OsdToken_100",
         [this] {
             // A successful answer that lists another OSD, osd_token_0. The editor has to compare
             // tokens and must not take the first one it gets.
             cam.set_handler("media2.GetOSDs", [](const CannedRequest&) {
                 return std::make_pair(200, shared("onvif-nvt/family-c/media/GetOSDs.Response.xml"));
             });
         },
         "The device did not return the OSD OsdToken_100"},
        {"silent camera at opening", false, "OsdToken_100",
         [this] {
             // A short timeout, so that the unanswered request gives up after one second.
             onvif_SetTimeout(rec.get(), 1000);
             cam.fail(CannedFault::Silence);
         },
         "Get OSD configuration options failed. reason : "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        c.setup();
        BoxWatcher boxes;
        std::unique_ptr<QDialog> dlg(c.media2 ? (QDialog*)new AddOSD2(rec.get(), c.token) : new AddOSD(rec.get(), c.token));
        ASSERT_TRUE(waitIdle(dlg.get()));
        EXPECT_EQ(boxes.seen.count, 0) << boxes.seen.all.join('\n').toStdString();
        const QString status = child<QLabel>(dlg.get(), "labStatus")->text();
        EXPECT_TRUE(status.startsWith(c.status)) << status.toStdString();
        auto* confirm = child<QPushButton>(dlg.get(), "btnConfirm");
        EXPECT_FALSE(confirm->isEnabled());
        // Qt ignores click() on a disabled button, so no job may start.
        confirm->click();
        EXPECT_FALSE(jobsOf(dlg.get())->isBusy()) << "a disabled Confirm sends nothing";
        if (std::string(c.name) == "no current profile")
            shoot(dlg.get(), "osd_add_failed_load");
        if (std::string(c.name) == "options refused")
            shoot(dlg.get(), "osd_add_options_refused");
        // Put back before the next round, since reset() itself sends a request that needs an
        // answer.
        cam.fail(CannedFault::None);
        onvif_SetTimeout(rec.get(), 3000);
    }
    EXPECT_TRUE(bodies("SetOSD").empty());
}

// Goes through the whole Media2 path: list, editor opened on a row, changed image, write and
// reload.
TEST_F(OsdDialogTest, Media2EditorReadsFromTheListAndSends)
{
    ASSERT_TRUE(store.seed(own("media2.GetOSDs.xml")));
    cam.clear_requests();
    BoxWatcher boxes;
    OSDSetting2 list(rec.get());
    ASSERT_TRUE(waitIdle(&list));
    auto* t = list.findChild<QTableWidget*>("tableOSDs");
    // Row 2 is the image OSD, OSD_2_2; the modify below works on the current row.
    t->setCurrentCell(2, 0);
    // Built before slotModify() for the same reason as with slotAdd(): the call blocks until the
    // editor closes.
    WhenShown<AddOSD2> modify([&](AddOSD2* d) {
        ASSERT_TRUE(waitIdle(d));
        shoot(d, "osd_modify_image_media2");
        EXPECT_EQ(d->findChild<QComboBox*>("cmbType")->currentText(), "Image");
        EXPECT_TRUE(d->findChild<QGroupBox*>("groupText")->isHidden());
        EXPECT_EQ(items(d->findChild<QComboBox*>("cmbImagePath")), QStringList({"/osd/logo.bmp", "/osd/warning.bmp"}));
        d->findChild<QComboBox*>("cmbImagePath")->setCurrentIndex(1);
        d->findChild<QPushButton*>("btnConfirm")->click();
    });
    list.slotModify();
    EXPECT_TRUE(modify.done());
    ASSERT_TRUE(waitIdle(&list));
    EXPECT_EQ(boxes.seen.count, 0) << boxes.seen.all.join('\n').toStdString();
    const auto gets = bodies("GetOSDs");
    // The first request is the list's own, the second the editor's, which reads its OSD through
    // GetOSDs with a token.
    ASSERT_GE(gets.size(), 2u);
    EXPECT_NE(gets[1].find("<tr2:GetOSDs><tr2:OSDToken>OSD_2_2</tr2:OSDToken></tr2:GetOSDs>"), std::string::npos)
        << gets[1];
    const auto set = bodies("SetOSD");
    ASSERT_EQ(set.size(), 1u);
    // The new path is the one difference from what was read; token, source and corner are sent
    // back unchanged.
    EXPECT_EQ(part(set[0], "tr2:SetOSD"),
              "<tr2:SetOSD><tr2:OSD token=\"OSD_2_2\"><tt:VideoSourceConfigurationToken>VideoSourceToken"
              "</tt:VideoSourceConfigurationToken><tt:Type>Image</tt:Type><tt:Position><tt:Type>LowerRight</tt:Type>"
              "</tt:Position><tt:Image><tt:ImgPath>/osd/warning.bmp</tt:ImgPath></tt:Image></tr2:OSD></tr2:SetOSD>");
    EXPECT_EQ(t->item(2, 2)->text(), "/osd/warning.bmp") << "the list reloads";
}

TEST_F(OsdDialogTest, RefusedWritesKeepTheEditorOpen)
{
    const struct
    {
        bool media2;
        QString token;
        const char* text;
    } cases[] = {
        {false, QString(), "Add OSD configuration failed. reason : "},
        {false, "OsdToken_100", "Modify OSD configuration failed. reason : "},
        {true, QString(), "Add OSD configuration failed. reason : "},
        {true, "OsdToken_100", "Modify OSD configuration failed. reason : "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        BoxWatcher boxes;
        std::unique_ptr<QDialog> dlg(c.media2 ? (QDialog*)new AddOSD2(rec.get(), c.token) : new AddOSD(rec.get(), c.token));
        ASSERT_TRUE(waitIdle(dlg.get()));
        // Gives a new OSD a text to send, so that the click leads to a request in the add cases as
        // well as in the modify ones.
        child<QLineEdit>(dlg.get(), "editPlainText")->setText("Gate");
        // Set after the load has ended. Earlier, the single fault would be spent on reading the
        // options and Confirm would stay off.
        cam.fail(CannedFault::SoapFault, 1);
        child<QPushButton>(dlg.get(), "btnConfirm")->click();
        ASSERT_TRUE(waitIdle(dlg.get()));
        ASSERT_EQ(boxes.seen.count, 1);
        EXPECT_EQ(boxes.seen.title, "Error");
        EXPECT_TRUE(boxes.seen.text.startsWith(c.text)) << boxes.seen.text.toStdString();
        EXPECT_NE(dlg->result(), QDialog::Accepted);
        EXPECT_TRUE(child<QPushButton>(dlg.get(), "btnConfirm")->isEnabled()) << "the operator can try again";
    }
    // The refused adds left no OSD behind, which is also why the cases can share one store without
    // a reset.
    EXPECT_EQ(store.tokens(), std::vector<std::string>({"OsdToken_101", "OsdToken_100"}));
}


// ---- a camera that says nothing ----

// Opening, the list's Delete, the editor's Confirm and closing never hold the window; each
// dialog shows it is busy and closes at once with its worker.
TEST_F(OsdDialogTest, ASilentCameraNeverHoldsTheWindow)
{
    // Bounds how long a worker can wait on the silent camera.
    onvif_SetTimeout(rec.get(), 2000);
    // A refusal box of a dialog that still waited on the camera must not hold the test.
    BoxWatcher boxes;
    // The list's sending action: choose the first row, then Delete. The row has to be chosen or no
    // request would go out.
    auto deleteFirst = [](QDialog* d) {
        child<QTableWidget>(d, "tableOSDs")->setCurrentCell(0, 0);
        child<QPushButton>(d, "btnDelete")->click();
    };
    // The editor's sending action, used for new and existing OSDs alike, with the text filled in
    // first.
    auto confirm = [](QDialog* d) {
        child<QLineEdit>(d, "editPlainText")->setText("Gate");
        child<QPushButton>(d, "btnConfirm")->click();
    };
    // Each row gives the helper a way to build the dialog and the action that makes it send. The
    // build is a function because the helper decides when the dialog opens. For the two lists the
    // field named confirm holds the delete.
    const struct
    {
        const char* name;
        std::function<QDialog*()> open;
        std::function<void(QDialog*)> confirm;
    } rows[] = {
        {"media list", [this] { return new OSDSetting(rec.get()); }, deleteFirst},
        {"media2 list", [this] { return new OSDSetting2(rec.get()); }, deleteFirst},
        {"media add", [this] { return new AddOSD(rec.get(), QString()); }, confirm},
        {"media modify", [this] { return new AddOSD(rec.get(), "OsdToken_100"); }, confirm},
        {"media2 add", [this] { return new AddOSD2(rec.get(), QString()); }, confirm},
        {"media2 modify", [this] { return new AddOSD2(rec.get(), "OsdToken_100"); }, confirm},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Loads the profiles, store and answers anew for each dialog, so one dialog's round does
        // not depend on the round before.
        reset();
        expectSilentCameraNeverHoldsTheWindow(cam, r.open, r.confirm);
    }
    EXPECT_EQ(store.tokens(), std::vector<std::string>({"OsdToken_101", "OsdToken_100"})) << "nothing went through";
}

}  // namespace
