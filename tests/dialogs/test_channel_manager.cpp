// The media profile managers (Media and Media2) against the canned device with a profile
// store seeded from real cameras: the requests each page sends, read from the device's
// request log, and what the next GetProfiles shows. Run through scripts/netns.sh.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>

#include "../app/app_instance.h"
#include "../app/client_test_support.h"
#include "../onvif/canned_fixture.h"
#include "../onvif/canned_profiles.h"
#include "ChannelManager.h"
#include "ChannelManager2.h"
#include "DeviceData.h"
#include "box_watcher.h"
#include "device_job_harness.h"
#include "onvif_api.h"
#include "onvif_api_ops.h"
#include "onvif_tr2_types.h"
#include "onvif_trt_types.h"
#include "text_buf.h"

namespace {

// Runs the two channel manager dialogs against a canned camera and checks what goes over the wire
// as well as what the form shows. A test builds a Rig, which is the camera with its seeded profile
// store and a device record, then a Dlg, which opens the dialog for the chosen Api and drives it
// by widget object name. Dialog requests run as jobs, so Dlg waits for idle after opening and
// after each click; the log and widgets can then be read at once. Tests usually clear the request
// log just before the click they examine. Reading profiles back through the Rig goes to the same
// camera and is logged too, so checks on the last request come before it.
enum class Api { Media, Media2 };

const char* apiName(Api a)
{
    return a == Api::Media ? "Media" : "Media2";
}

// The reason is pasted in without escaping, so it must hold no markup characters. The dialogs show
// this text in their boxes and status label, which is how the tests recognise their own fault.
std::string soapFault(const std::string& reason)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:ter=\"http://www.onvif.org/ver10/error\"><env:Body><env:Fault><env:Code><env:Value>env:Receiver"
           "</env:Value><env:Subcode><env:Value>ter:Action</env:Value></env:Subcode></env:Code><env:Reason>"
           "<env:Text xml:lang=\"en\">" + reason + "</env:Text></env:Reason></env:Fault></env:Body></env:Envelope>";
}

// "media.CreateProfile", "media2.AddConfiguration", "ptz.GetConfigurations", ...
std::string serviceOp(const CannedRequest& r)
{
    // The service is taken from the namespace path in the action because the operation name alone
    // is ambiguous: Media and Media2 both have GetProfiles, CreateProfile and DeleteProfile. An
    // action matching none of the three paths becomes "other".
    std::string s = r.action.find("/ver20/media/") != std::string::npos   ? "media2"
                    : r.action.find("/ver10/media/") != std::string::npos ? "media"
                    : r.action.find("/ptz/") != std::string::npos         ? "ptz"
                                                                          : "other";
    return s + "." + r.op;
}

// The Configuration references of a media2 request body, as "Type" or "Type=Token".
std::vector<std::string> refsOf(const std::string& body)
{
    // Each Configuration element gives one entry, in body order, so callers can compare order as
    // well as content. Type VideoSource with Token VideoSource_token_1 becomes
    // "VideoSource=VideoSource_token_1", the same without a Token becomes "VideoSource", and a
    // missing Type shows as "?".
    std::vector<std::string> out;
    // The inner match is lazy so that two neighbouring Configuration elements stay two matches,
    // and it uses [\s\S] because a dot does not match line breaks here. The namespace prefix is
    // optional, since the tests must not depend on which one the client writes.
    static const std::regex conf(R"(<([A-Za-z0-9]+:)?Configuration>([\s\S]*?)</([A-Za-z0-9]+:)?Configuration>)");
    static const std::regex type(R"(<([A-Za-z0-9]+:)?Type>([^<]*)<)");
    static const std::regex token(R"(<([A-Za-z0-9]+:)?Token>([^<]*)<)");
    for (std::sregex_iterator it(body.begin(), body.end(), conf), end; it != end; ++it) {
        // Group 1 is the optional prefix, so the content is group 2; the same holds for the Type
        // and Token patterns.
        const std::string inner = (*it)[2];
        std::smatch t, k;
        std::string ref = std::regex_search(inner, t, type) ? t[2].str() : "?";
        if (std::regex_search(inner, k, token))
            ref += "=" + k[2].str();
        out.push_back(ref);
    }
    return out;
}

// Gives the raw text of the first element with this local name, whatever its prefix. Entities are
// not decoded, so a name sent as "Lobby &amp; ..." is returned in that form. An element that is
// present but empty gives "", which differs from "(none)" for an absent one. Elements with
// attributes do not match.
std::string elementText(const std::string& body, const std::string& local)
{
    std::regex re("<([A-Za-z0-9]+:)?" + local + ">([^<]*)<");
    std::smatch m;
    return std::regex_search(body, m, re) ? m[2].str() : "(none)";
}

struct Prof
{
    std::string token, name;
    // A kind the profile lacks has no key at all, so comparing whole maps also proves that nothing
    // extra was attached. Media results are stored under the same key names.
    std::map<std::string, std::string> cfg;     // media2 type -> configuration token
};

// A camera with a profile store, and a device record pointed at it.
struct Rig
{
    CannedDevice cam;
    CannedProfileStore store;
    // The dialogs get this as a raw pointer, so the Rig has to outlive any dialog built on it. The
    // tests ensure that by declaring the Rig before the Dlg.
    std::unique_ptr<ONVIF_DEVICE_EX> rec;
    Api api;

    // Without a seed the Api decides which camera is imitated, and the tokens expected by the
    // tests belong to these two defaults. A test that needs another camera passes its own seed
    // function.
    explicit Rig(Api a, bool (*seed)(CannedProfileStore*) = nullptr) : api(a)
    {
        if (!seed)
            seed = a == Api::Media ? canned_profiles_family_b : canned_profiles_device2;
        // The store is filled and attached before the camera starts, so no request can be answered
        // without it. The port is asked for only after start().
        EXPECT_TRUE(seed(&store));
        store.attach(cam);
        EXPECT_TRUE(cam.start());
        rec.reset(new ONVIF_DEVICE_EX());
        onvif_SetDevAddr(rec.get(), "127.0.0.1", cam.port(), 0);
        onvif_SetAuthInfo(rec.get(), "admin", "secret");
        onvif_SetTimeout(rec.get(), 3000);
        rec->online.store(1);
    }

    // The next GetProfiles, through the client's own entry function.
    std::vector<Prof> profiles()
    {
        // Both branches reduce their service's own result type to the same Prof, so that the tests
        // can compare Media and Media2 in one way.
        std::vector<Prof> out;
        // The fields are fixed-size arrays; bounding the length by the array size keeps the copy
        // inside the field even if no terminator is found.
        auto txt = [](const char* s, size_t n) { return std::string(s, strnlen(s, n)); };
        if (api == Api::Media) {
            trt_GetProfiles_RES res = {};
            // EXPECT is used because ASSERT cannot be used in a function that returns a value. The
            // result starts out zeroed, so a call that fills in nothing leaves a null list and the
            // loop does not run.
            EXPECT_EQ(1, onvif_trt_GetProfiles(rec.get(), nullptr, &res));
            for (ONVIF_Profile* p = res.Profiles; p; p = p->next) {
                Prof q{txt(p->token, sizeof(p->token)), txt(p->Name, sizeof(p->Name)), {}};
                // In the Media result a configuration is a pointer that is null when the profile
                // does not have it, so each one is tested before its token is read.
                if (p->VideoSourceConfiguration)
                    q.cfg["VideoSource"] = p->VideoSourceConfiguration->token;
                if (p->AudioSourceConfiguration)
                    q.cfg["AudioSource"] = p->AudioSourceConfiguration->token;
                if (p->VideoEncoderConfiguration)
                    q.cfg["VideoEncoder"] = p->VideoEncoderConfiguration->token;
                if (p->AudioEncoderConfiguration)
                    q.cfg["AudioEncoder"] = p->AudioEncoderConfiguration->token;
                // Stored as "Analytics", not "VideoAnalytics", to match the key used in the Media2
                // branch.
                if (p->VideoAnalyticsConfiguration)
                    q.cfg["Analytics"] = p->VideoAnalyticsConfiguration->token;
                if (p->PTZConfiguration)
                    q.cfg["PTZ"] = p->PTZConfiguration->token;
                if (p->MetadataConfiguration)
                    q.cfg["Metadata"] = p->MetadataConfiguration->token;
                out.push_back(q);
            }
            // The result is a linked list that the client has its own function to free. The Prof
            // entries hold copies of the strings and stay valid afterwards.
            onvif_free_Profiles(&res.Profiles);
        } else {
            tr2_GetProfiles_REQ req = {};
            // Media2 returns profiles without their configurations unless types are asked for.
            // Without "All" each cfg map would come back empty.
            req.Type_count = 1;
            text_copy(req.Type[0], (int)sizeof(req.Type[0]), "All");
            tr2_GetProfiles_RES res = {};
            EXPECT_EQ(1, onvif_tr2_GetProfiles(rec.get(), &req, &res));
            for (ONVIF_MediaProfile* p = res.Profiles; p; p = p->next) {
                Prof q{txt(p->token, sizeof(p->token)), txt(p->Name, sizeof(p->Name)), {}};
                const ONVIF_ConfigurationSet& c = p->Configurations;
                // Here the configurations are embedded structs, so presence is told by the flag
                // beside each one; the token means nothing while the flag is 0.
                if (c.VideoSourceFlag)
                    q.cfg["VideoSource"] = c.VideoSource.token;
                if (c.AudioSourceFlag)
                    q.cfg["AudioSource"] = c.AudioSource.token;
                if (c.VideoEncoderFlag)
                    q.cfg["VideoEncoder"] = c.VideoEncoder.token;
                if (c.AudioEncoderFlag)
                    q.cfg["AudioEncoder"] = c.AudioEncoder.token;
                if (c.AnalyticsFlag)
                    q.cfg["Analytics"] = c.Analytics.token;
                if (c.PTZFlag)
                    q.cfg["PTZ"] = c.PTZ.token;
                if (c.MetadataFlag)
                    q.cfg["Metadata"] = c.Metadata.token;
                out.push_back(q);
            }
            onvif_free_MediaProfiles(&res.Profiles);
        }
        return out;
    }

    // Reads the whole list anew on each call, so it shows the camera's present state and adds a
    // request to the log. An unknown token gives a Prof named "(missing)" with an empty cfg:
    // comparisons against it fail plainly, and the delete test uses it to prove that a profile is
    // gone.
    Prof profile(const std::string& token)
    {
        for (const Prof& p : profiles())
            if (p.token == token)
                return p;
        return Prof{"(missing)", "", {}};
    }

    // Operations received, in order, as "service.Operation".
    std::vector<std::string> ops()
    {
        // Covers everything logged since the last clear_requests(), including requests sent by
        // profiles() and profile() of this Rig.
        std::vector<std::string> out;
        for (const CannedRequest& r : cam.requests())
            out.push_back(serviceOp(r));
        return out;
    }

    // Only the operations that change a profile.
    std::vector<std::string> changes()
    {
        std::vector<std::string> out;
        // The verb must follow the dot directly, so "media.AddVideoSourceConfiguration" counts
        // while "media.GetCompatibleVideoEncoderConfigurations" does not. Set operations are not
        // in the pattern and would not be listed.
        static const std::regex change(R"(\.(Add|Remove|Create|Delete)\w*)");
        for (const std::string& o : ops())
            if (std::regex_search(o, change))
                out.push_back(o);
        return out;
    }

    // Returns the first logged request of that operation, not the latest, so the log has to be
    // cleared before the step of interest. With no such request the result is empty, and
    // elementText() then answers "(none)".
    std::string body(const std::string& op)
    {
        for (const CannedRequest& r : cam.requests())
            if (serviceOp(r) == op)
                return r.body;
        return "";
    }
};

// Either dialog, seen through its form.
struct Dlg
{
    // Exactly one of the two is set, according to rig.api, and the methods below tell which by
    // testing m1. The dialogs have no parent, so these pointers are their only owners.
    std::unique_ptr<ChannelManager> m1;
    std::unique_ptr<ChannelManager2> m2;

    explicit Dlg(Rig& rig)
    {
        if (rig.api == Api::Media)
            m1 = std::make_unique<ChannelManager>(rig.rec.get(), nullptr, Qt::WindowCloseButtonHint);
        else
            m2 = std::make_unique<ChannelManager2>(rig.rec.get(), nullptr, Qt::WindowCloseButtonHint);
        // The first read is a job of its own; every check starts from its result.
        EXPECT_TRUE(waitIdle(w()));
    }
    // Both pointers are cast to the shared base because the two arms of the conditional need one
    // type.
    QWidget* w() const { return m1 ? (QWidget*)m1.get() : (QWidget*)m2.get(); }
    // Expected to stay 0 until the camera has accepted a change and to be 1 afterwards. A refused
    // create, delete or edit leaves it 0, and so does cancelling a page.
    int changed() const { return m1 ? m1->m_changed : m2->m_changed; }
    // Finds a widget by its object name and type, so the two forms must use the same names for the
    // tests to share their code. A name that is not found is reported together with that name.
    template <typename T> T* get(const char* name) const
    {
        T* c = w()->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    QTreeWidget* tree() const { return get<QTreeWidget>("treeWidget"); }
    // Page 0 is the profile tree, 1 the create page and 2 the edit page.
    int page() const { return get<QStackedWidget>("stackedWidget")->currentIndex(); }
    // Clicks as the operator does, and waits for what the click sent to come back.
    void click(const char* button) const
    {
        get<QPushButton>(button)->click();
        EXPECT_TRUE(waitIdle(w()));
    }
    // The profile's token is kept in the user data of column 0, apart from the displayed text,
    // which is the profile name. Null means that the tree does not list the profile.
    QTreeWidgetItem* top(const std::string& token) const
    {
        for (int i = 0; i < tree()->topLevelItemCount(); i++)
            if (tree()->topLevelItem(i)->data(0, Qt::UserRole).toString().toStdString() == token)
                return tree()->topLevelItem(i);
        return nullptr;
    }
    // Selects a row under the profile's item (a configuration's detail row where there is one).
    bool selectChildOf(const std::string& token) const
    {
        QTreeWidgetItem* item = top(token);
        if (!item || item->childCount() == 0)
            return false;
        // Goes to the last child and, if that has children, to its first one. The current item
        // then lies one or two levels below the profile, so the dialog has to climb to the
        // profile's own item to learn which one is meant.
        QTreeWidgetItem* row = item->child(item->childCount() - 1);
        if (row->childCount())
            row = row->child(0);
        tree()->setCurrentItem(row);
        return true;
    }
    // The assertion ends only this function, not the calling test, so a profile without a
    // selectable row is reported here and the caller carries on with the page unchanged.
    void edit(const std::string& token) const
    {
        ASSERT_TRUE(selectChildOf(token));
        click("btnEdit");
    }
    // Makes the item carrying token current in a combo; false when there is none.
    bool pick(const char* combo, const std::string& token) const
    {
        QComboBox* c = get<QComboBox>(combo);
        // The combo items carry the token as user data, so the lookup does not depend on the
        // label. findData() gives -1 when no item has it, and the selection is then left as it
        // was.
        const int i = c->findData(QString::fromStdString(token), Qt::UserRole);
        if (i < 0)
            return false;
        c->setCurrentIndex(i);
        return true;
    }
};

class ChannelManagerTest : public CannedPoolsTest
{
protected:
    // Qt widgets cannot exist without an application object, so this comes before any dialog is
    // built.
    void SetUp() override { testApplication(); }
};

// The camera chooses the token of a new profile, so it is found by comparing the lists: with A and
// B before and A, B and C after, the answer is C. The first unknown token wins, so at most one
// profile should have been added in between. If there is none, "(none)" passed on to profile()
// ends up as "(missing)".
std::string newToken(const std::vector<Prof>& before, const std::vector<Prof>& after)
{
    for (const Prof& a : after) {
        bool old = false;
        for (const Prof& b : before)
            old = old || a.token == b.token;
        if (!old)
            return a.token;
    }
    return "(none)";
}

// ---- create ----

TEST_F(ChannelManagerTest, CreateWithBothOneOrNoSource)
{
    // The two services create differently. Media makes an empty profile first and then adds each
    // source with a request of its own, video before audio, while Media2 names the sources inside
    // the single CreateProfile. The order in changes is therefore part of what is checked.
    struct Row
    {
        Api api;
        bool video, audio;
        std::vector<std::string> changes;
        std::vector<std::string> refs;      // media2 CreateProfile references
        std::map<std::string, std::string> cfg;
    };
    const Row rows[] = {
        {Api::Media, true, true,
         {"media.CreateProfile", "media.AddVideoSourceConfiguration", "media.AddAudioSourceConfiguration"}, {},
         {{"VideoSource", "VideoSourceToken"}, {"AudioSource", "AudioSourceConfigToken"}}},
        {Api::Media, true, false, {"media.CreateProfile", "media.AddVideoSourceConfiguration"}, {},
         {{"VideoSource", "VideoSourceToken"}}},
        {Api::Media, false, true, {"media.CreateProfile", "media.AddAudioSourceConfiguration"}, {},
         {{"AudioSource", "AudioSourceConfigToken"}}},
        {Api::Media, false, false, {"media.CreateProfile"}, {}, {}},
        {Api::Media2, true, true, {"media2.CreateProfile"},
         {"VideoSource=VideoSource_token_1", "AudioSource=AudioSource_token_1"},
         {{"VideoSource", "VideoSource_token_1"}, {"AudioSource", "AudioSource_token_1"}}},
        {Api::Media2, true, false, {"media2.CreateProfile"}, {"VideoSource=VideoSource_token_1"},
         {{"VideoSource", "VideoSource_token_1"}}},
        {Api::Media2, false, false, {"media2.CreateProfile"}, {}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(apiName(r.api)) + (r.video ? " video" : "") + (r.audio ? " audio" : ""));
        Rig rig(r.api);
        // Taken before the dialog exists, as the baseline for both the item count and newToken().
        const std::vector<Prof> before = rig.profiles();
        Dlg d(rig);
        const int items = d.tree()->topLevelItemCount();
        EXPECT_EQ(items, (int)before.size());
        d.click("btnCreate");
        EXPECT_EQ(d.page(), 1);
        EXPECT_EQ(d.get<QLineEdit>("editChannelName")->text(), "new channel");
        d.get<QGroupBox>("grpVideo")->setChecked(r.video);
        d.get<QGroupBox>("grpAudio")->setChecked(r.audio);
        // Cleared only after the page is filled in, so that what is logged from here on comes from
        // Apply alone.
        rig.cam.clear_requests();
        d.click("btnCreateApply");
        EXPECT_EQ(rig.changes(), r.changes);
        // The dialog must finish by reading the list again. This is checked before rig.profiles()
        // below, which would put a GetProfiles of its own at the end of the log.
        EXPECT_EQ(rig.ops().back(), r.api == Api::Media ? "media.GetProfiles" : "media2.GetProfiles");
        if (r.api == Api::Media2) {
            EXPECT_EQ(refsOf(rig.body("media2.CreateProfile")), r.refs);
            EXPECT_EQ(elementText(rig.body("media2.GetProfiles"), "Type"), "All");
        }
        EXPECT_EQ(d.page(), 0);
        EXPECT_EQ(d.changed(), 1);
        EXPECT_EQ(d.tree()->topLevelItemCount(), items + 1);
        const std::vector<Prof> after = rig.profiles();
        const Prof p = rig.profile(newToken(before, after));
        EXPECT_EQ(p.name, "new channel");
        EXPECT_EQ(p.cfg, r.cfg);
    }
}

TEST_F(ChannelManagerTest, NamesAreCutAtACharacterAndSentEscaped)
{
    // The limit is 99 bytes, not characters. Of 150 letters 'a', 99 stay. With this two-byte
    // character 49 of them take 98 bytes, and a fiftieth would need bytes 99 and 100, so it is
    // dropped whole; cutting at byte 99 would leave half a character and invalid UTF-8.
    const std::string e = "\xc3\xa9";     // é, two bytes
    std::string e150, e49;
    for (int i = 0; i < 150; i++)
        e150 += e;
    for (int i = 0; i < 49; i++)
        e49 += e;
    const struct
    {
        const char* what;
        // wire is the raw text in the request, with entities, and stored is what a later
        // GetProfiles returns after decoding. They differ only in the markup row, which shows that
        // the name is escaped exactly once.
        std::string typed, wire, stored;
    } rows[] = {
        {"150 ASCII characters keep 99", std::string(150, 'a'), std::string(99, 'a'), std::string(99, 'a')},
        {"150 two-byte characters keep 49 whole ones", e150, e49, e49},
        {"markup characters", "Lobby & <Gate>", "Lobby &amp; &lt;Gate&gt;", "Lobby & <Gate>"},
    };
    for (Api api : {Api::Media, Api::Media2}) {
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(apiName(api)) + ": " + r.what);
            Rig rig(api);
            const std::vector<Prof> before = rig.profiles();
            Dlg d(rig);
            d.click("btnCreate");
            d.get<QLineEdit>("editChannelName")->setText(QString::fromStdString(r.typed));
            rig.cam.clear_requests();
            d.click("btnCreateApply");
            EXPECT_EQ(elementText(rig.body(api == Api::Media ? "media.CreateProfile" : "media2.CreateProfile"), "Name"),
                      r.wire);
            EXPECT_EQ(rig.profile(newToken(before, rig.profiles())).name, r.stored);
            // The new profile is expected as the last top-level item, following the order in which
            // the store lists them.
            QTreeWidgetItem* item = d.tree()->topLevelItem(d.tree()->topLevelItemCount() - 1);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->text(0).toStdString(), r.stored);
        }
    }
}

TEST_F(ChannelManagerTest, FailedCreateStaysWithWhatWasTyped)
{
    for (Api api : {Api::Media, Api::Media2}) {
        SCOPED_TRACE(apiName(api));
        Rig rig(api);
        // The fault can be set before the dialog opens, since opening it creates nothing.
        rig.store.fail(api == Api::Media ? "media.CreateProfile" : "media2.CreateProfile", 500,
                           soapFault("Maximum number of profiles reached"));
        Dlg d(rig);
        d.click("btnCreate");
        d.get<QLineEdit>("editChannelName")->setText("Yard");
        // Video stays checked, so a dialog that went on after the failed create would send an
        // AddVideoSourceConfiguration and be caught by the count of changes.
        d.get<QGroupBox>("grpAudio")->setChecked(false);
        rig.cam.clear_requests();
        // Built just before the click, so only boxes raised by this step are counted.
        BoxWatcher boxes;
        d.click("btnCreateApply");
        EXPECT_EQ(boxes.seen.count, 1);
        // An entry is the box's title and text joined by a bar. value(0) gives an empty string
        // when no box appeared, so a missing box fails the comparison instead of reading past the
        // list.
        EXPECT_EQ(boxes.seen.all.value(0), "Create|Create profile failed! reason : Maximum number of profiles reached");
        EXPECT_EQ(rig.changes().size(), 1u);    // the create only: nothing added to no profile
        EXPECT_EQ(d.page(), 1);
        EXPECT_EQ(d.changed(), 0);
        d.click("btnCreateCancel");
        // Opening the page a second time must bring back the typed name and the unchecked audio
        // group, not the default "new channel" the page first shows.
        d.click("btnCreate");
        EXPECT_EQ(d.get<QLineEdit>("editChannelName")->text(), "Yard");
        EXPECT_FALSE(d.get<QGroupBox>("grpAudio")->isChecked());
    }
}

TEST_F(ChannelManagerTest, AddFaultAfterCreateShowsItsBox)
{
    // Only Media can fail halfway, because Media2 sends its sources within the create itself.
    // Video is added before audio, so a fault on the audio step leaves a profile that has its
    // video source.
    Rig rig(Api::Media);
    rig.store.fail("media.AddAudioSourceConfiguration", 500, soapFault("No audio here"));
    const std::vector<Prof> before = rig.profiles();
    Dlg d(rig);
    d.click("btnCreate");
    BoxWatcher boxes;
    d.click("btnCreateApply");
    EXPECT_EQ(boxes.seen.count, 1);
    EXPECT_EQ(boxes.seen.all.value(0), "Create|Add audio source configuration failed! reason : No audio here");
    // The profile exists with its video source, and the tree shows it.
    const Prof p = rig.profile(newToken(before, rig.profiles()));
    EXPECT_EQ(p.cfg, (std::map<std::string, std::string>{{"VideoSource", "VideoSourceToken"}}));
    EXPECT_EQ(d.tree()->topLevelItemCount(), (int)before.size() + 1);
    // The create was accepted, so the change counts even though a later step failed.
    EXPECT_EQ(d.changed(), 1);
}

// ---- delete ----

TEST_F(ChannelManagerTest, DeleteActsOnTheProfileOfAChildRow)
{
    for (Api api : {Api::Media, Api::Media2}) {
        SCOPED_TRACE(apiName(api));
        Rig rig(api);
        // The profile to delete is made through the client and not through the dialog, so the test
        // does not rest on the create page. A seeded one would not do, as the camera refuses to
        // delete fixed profiles.
        std::string doomed;
        if (api == Api::Media) {
            trt_CreateProfile_REQ req = {};
            text_copy(req.Name, (int)sizeof(req.Name), "doomed");
            trt_CreateProfile_RES res = {};
            ASSERT_EQ(1, onvif_trt_CreateProfile(rig.rec.get(), &req, &res));
            doomed = res.Profile.token;
            // The response carries allocated configurations that have to be freed. The token is
            // copied into doomed first.
            onvif_free_profile_cfgs(&res.Profile);
        } else {
            tr2_CreateProfile_REQ req = {};
            text_copy(req.Name, (int)sizeof(req.Name), "doomed");
            req.Configuration_count = 1;
            text_copy(req.Configuration[0].Type, (int)sizeof(req.Configuration[0].Type), "VideoSource");
            req.Configuration[0].TokenFlag = 1;
            text_copy(req.Configuration[0].Token, (int)sizeof(req.Configuration[0].Token), "VideoSource_token_1");
            tr2_CreateProfile_RES res = {};
            ASSERT_EQ(1, onvif_tr2_CreateProfile(rig.rec.get(), &req, &res));
            doomed = res.Token;
        }
        // Counted with the new profile included, which is why the list and the tree are expected
        // to hold one less afterwards.
        const size_t count = rig.profiles().size();
        Dlg d(rig);
        ASSERT_NE(d.top(doomed), nullptr);
        // Nothing selected: nothing sent.
        d.tree()->setCurrentItem(nullptr);
        rig.cam.clear_requests();
        d.click("btnDelete");
        d.click("btnEdit");
        EXPECT_TRUE(rig.ops().empty());
        EXPECT_EQ(d.page(), 0);

        ASSERT_TRUE(d.selectChildOf(doomed));
        d.click("btnDelete");
        // The whole list is compared, so exactly one delete may be sent, and it must not be
        // preceded by removing configurations.
        EXPECT_EQ(rig.changes(), std::vector<std::string>{api == Api::Media ? "media.DeleteProfile" : "media2.DeleteProfile"});
        EXPECT_EQ(d.changed(), 1);
        EXPECT_EQ(rig.profiles().size(), count - 1);
        EXPECT_EQ(rig.profile(doomed).token, "(missing)");
        EXPECT_EQ(d.top(doomed), nullptr);
        EXPECT_EQ(d.tree()->topLevelItemCount(), (int)count - 1);
    }
}

TEST_F(ChannelManagerTest, RefusedDeleteShowsTheReason)
{
    const struct
    {
        Api api;
        // The store refuses to delete these by itself; no fault is set up in this test.
        const char* fixedProfile;
        // Compared to the letter, and the dialogs word it differently: the Media text has no colon
        // after "reason".
        const char* box;
    } rows[] = {
        {Api::Media, "Profile_2", "Delete|Delete profile failed! reason Fixed profile cannot be deleted"},
        {Api::Media2, "profile2", "Delete|Delete profile failed! reason : Fixed profile cannot be deleted"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(apiName(r.api));
        Rig rig(r.api);
        const size_t count = rig.profiles().size();
        Dlg d(rig);
        ASSERT_TRUE(d.selectChildOf(r.fixedProfile));
        BoxWatcher boxes;
        d.click("btnDelete");
        EXPECT_EQ(boxes.seen.count, 1);
        EXPECT_EQ(boxes.seen.all.value(0), r.box);
        EXPECT_EQ(d.changed(), 0);
        EXPECT_EQ(rig.profiles().size(), count);
        EXPECT_EQ(d.tree()->topLevelItemCount(), (int)count);
    }
}

// ---- edit ----

struct EditRow
{
    const char* what;
    Api api;
    // Runs on the open edit page in place of the operator. An empty function leaves the page
    // exactly as it was loaded.
    std::function<void(const Dlg&)> act;
    std::vector<std::string> changes;
    std::string detail;     // Media: the ConfigurationToken sent; Media2: the references, joined
    std::map<std::string, std::string> cfgAfter;    // expected kinds of the edited profile afterwards
    int changed;
};

// Turns the references into one string, so that PTZ and Metadata become "PTZ,Metadata" and an
// empty list becomes "". Order is kept and therefore compared.
std::string joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& x : v)
        s += (s.empty() ? "" : ",") + x;
    return s;
}

// Opens the profile's edit page, lets the row act on it, applies, and checks three things in turn:
// the requests sent, the state of the form, and the profile as the camera now reports it.
void runEditRow(const EditRow& r, const char* profile)
{
    SCOPED_TRACE(std::string(apiName(r.api)) + ": " + r.what);
    Rig rig(r.api);
    Dlg d(rig);
    d.edit(profile);
    EXPECT_EQ(d.page(), 2);
    EXPECT_TRUE(d.get<QPushButton>("btnEditApply")->isEnabled());
    // Calling an empty std::function throws, so the untouched rows have to skip this.
    if (r.act)
        r.act(d);
    rig.cam.clear_requests();
    d.click("btnEditApply");
    EXPECT_EQ(rig.changes(), r.changes);
    if (!r.changes.empty()) {
        // Only the first expected change has its body examined, which is enough because each row
        // expects at most one.
        const std::string body = rig.body(r.changes.front());
        if (r.api == Api::Media2) {
            EXPECT_EQ(joined(refsOf(body)), r.detail);
            EXPECT_EQ(elementText(body, "ProfileToken"), profile);
        } else {
            // Media's Remove requests name only the profile, so the rows that remove something
            // expect "(none)" here.
            EXPECT_EQ(elementText(body, "ConfigurationToken"), r.detail);
            EXPECT_EQ(elementText(body, "ProfileToken"), profile);
        }
    }
    EXPECT_EQ(d.page(), 0);
    EXPECT_EQ(d.changed(), r.changed);
    // The complete map is compared, which also shows that the kinds the operator left alone were
    // not disturbed.
    EXPECT_EQ(rig.profile(profile).cfg, r.cfgAfter);
}

// The configurations of Profile_2 in the Media seed, used as the starting point for the expected
// results. It has no Metadata, which is why the row that checks that box expects an Add.
const std::map<std::string, std::string> kFamilyB2 = {
    {"VideoSource", "VideoSourceToken"}, {"AudioSource", "AudioSourceConfigToken"},
    {"VideoEncoder", "VideoEncoderToken_2"}, {"AudioEncoder", "MainAudioEncoderToken"},
    {"Analytics", "VideoAnalyticsToken"}, {"PTZ", "PTZToken"}};

// The same for profile2 of the Media2 seed, which has all seven kinds, so its rows can remove
// Metadata but have none to add.
const std::map<std::string, std::string> kDevice2Profile2 = {
    {"VideoSource", "VideoSource_token_1"}, {"AudioSource", "AudioSource_token_1"},
    {"VideoEncoder", "VideoEncode_token_2"}, {"AudioEncoder", "AudioEncode_token_1"},
    {"Analytics", "VideoAnalytics0"}, {"PTZ", "PTZToken"}, {"Metadata", "Metadata_token_1"}};

// The map is taken by value, so the shared constants stay unchanged. An empty v removes the key:
// with(kFamilyB2, "PTZ", "") is Profile_2 without PTZ, while a token replaces or adds the entry.
std::map<std::string, std::string> with(std::map<std::string, std::string> m, const std::string& k, const std::string& v)
{
    if (v.empty())
        m.erase(k);
    else
        m[k] = v;
    return m;
}

TEST_F(ChannelManagerTest, EditSendsOnlyWhatTheOperatorChanged)
{
    // The lambda keeps only the pointer to the box name. That is enough because the callers pass
    // string literals, which live as long as the program.
    auto uncheck = [](const char* box) { return [box](const Dlg& d) { d.get<QCheckBox>(box)->setChecked(false); }; };
    auto check = [](const char* box) { return [box](const Dlg& d) { d.get<QCheckBox>(box)->setChecked(true); }; };
    // Unchecking a box sends a Remove. Choosing another item sends a single Add with no Remove
    // before it, because the new configuration takes the place of the old one of the same kind:
    // VideoEncoderToken_2 simply becomes VideoEncoderToken_3. An untouched page sends nothing and
    // leaves the changed flag at 0.
    const EditRow rows[] = {
        {"untouched", Api::Media, nullptr, {}, "", kFamilyB2, 0},
        {"video encoder unchecked", Api::Media, uncheck("chkVideoEncoder"), {"media.RemoveVideoEncoderConfiguration"},
         "(none)", with(kFamilyB2, "VideoEncoder", ""), 1},
        {"another video encoder", Api::Media,
         [](const Dlg& d) { ASSERT_TRUE(d.pick("cmbVideoEncoder", "VideoEncoderToken_3")); },
         {"media.AddVideoEncoderConfiguration"}, "VideoEncoderToken_3",
         with(kFamilyB2, "VideoEncoder", "VideoEncoderToken_3"), 1},
        {"PTZ unchecked", Api::Media, uncheck("chkPTZ"), {"media.RemovePTZConfiguration"}, "(none)",
         with(kFamilyB2, "PTZ", ""), 1},
        {"metadata checked", Api::Media, check("chkMetadata"), {"media.AddMetadataConfiguration"}, "MetaDataToken",
         with(kFamilyB2, "Metadata", "MetaDataToken"), 1},
        {"box unchecked and checked again", Api::Media,
         [](const Dlg& d) {
             // The box ends where it started, so nothing may be sent: what counts is the final
             // state against the loaded one, not the clicks in between.
             d.get<QCheckBox>("chkAudioEncoder")->setChecked(false);
             d.get<QCheckBox>("chkAudioEncoder")->setChecked(true);
         },
         {}, "", kFamilyB2, 0},
        {"untouched", Api::Media2, nullptr, {}, "", kDevice2Profile2, 0},
        {"video encoder unchecked", Api::Media2, uncheck("chkVideoEncoder"), {"media2.RemoveConfiguration"},
         "VideoEncoder", with(kDevice2Profile2, "VideoEncoder", ""), 1},
        {"another video encoder", Api::Media2,
         [](const Dlg& d) { ASSERT_TRUE(d.pick("cmbVideoEncoder", "VideoEncode_token_3")); },
         {"media2.AddConfiguration"}, "VideoEncoder=VideoEncode_token_3",
         with(kDevice2Profile2, "VideoEncoder", "VideoEncode_token_3"), 1},
        {"PTZ and metadata unchecked", Api::Media2,
         [](const Dlg& d) {
             // Two removals go out in one Media2 request with two references, PTZ first. On Media
             // each kind has its own Remove operation.
             d.get<QCheckBox>("chkPTZ")->setChecked(false);
             d.get<QCheckBox>("chkMetadata")->setChecked(false);
         },
         {"media2.RemoveConfiguration"}, "PTZ,Metadata", with(with(kDevice2Profile2, "PTZ", ""), "Metadata", ""), 1},
    };
    for (const EditRow& r : rows)
        runEditRow(r, r.api == Api::Media ? "Profile_2" : "profile2");
}

TEST_F(ChannelManagerTest, EditPageShowsTheProfilesConfigurations)
{
    const struct
    {
        Api api;
        const char* profile;
        // The first string is the ending of the widget names, so "PTZ" stands for chkPTZ and
        // cmbPTZ. Analytics is "VideoAnalytics" here, unlike the "Analytics" key in Prof::cfg.
        std::vector<std::pair<const char*, const char*>> checked;    // box, current token
        std::vector<const char*> unchecked;
    } rows[] = {
        {Api::Media, "Profile_3",
         {{"VideoEncoder", "VideoEncoderToken_3"}, {"AudioEncoder", "MainAudioEncoderToken"},
          {"VideoAnalytics", "VideoAnalyticsToken"}, {"PTZ", "PTZToken"}},
         {"Metadata"}},
        {Api::Media2, "profile3",
         {{"VideoEncoder", "VideoEncode_token_3"}, {"AudioEncoder", "AudioEncode_token_1"},
          {"VideoAnalytics", "VideoAnalytics0"}, {"PTZ", "PTZToken"}, {"Metadata", "Metadata_token_1"}},
         {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(apiName(r.api));
        Rig rig(r.api);
        Dlg d(rig);
        // Opening the dialog already sent a GetProfiles, and body() returns the first match, so
        // the log must be empty before the edit page asks for its one profile.
        rig.cam.clear_requests();
        d.edit(r.profile);
        if (r.api == Api::Media2) {
            EXPECT_EQ(elementText(rig.body("media2.GetProfiles"), "Token"), r.profile);
        }
        for (const auto& c : r.checked) {
            SCOPED_TRACE(c.first);
            const std::string kind = c.first;
            EXPECT_TRUE(d.get<QCheckBox>(("chk" + kind).c_str())->isChecked());
            EXPECT_EQ(d.get<QComboBox>(("cmb" + kind).c_str())->currentData(Qt::UserRole).toString().toStdString(),
                      c.second);
        }
        for (const char* u : r.unchecked) {
            SCOPED_TRACE(u);
            EXPECT_FALSE(d.get<QCheckBox>(("chk" + std::string(u)).c_str())->isChecked());
            // Index 0 and not -1: the list was loaded and rests on its first item although the
            // profile has no such configuration.
            EXPECT_EQ(d.get<QComboBox>(("cmb" + std::string(u)).c_str())->currentIndex(), 0);
        }
    }
}

TEST_F(ChannelManagerTest, UnreadProfileDisablesApply)
{
    for (Api api : {Api::Media, Api::Media2}) {
        SCOPED_TRACE(apiName(api));
        Rig rig(api);
        Dlg d(rig);
        // The faults are set after the dialog has opened. On Media2 the edit page uses the same
        // GetProfiles as the tree, so setting it earlier would leave profile2 out of the tree and
        // edit() would have nothing to select.
        if (api == Api::Media) {
            rig.store.fail("media.GetProfile", 500, soapFault("Busy"));
        } else {
            // An answer without the profile asked for.
            rig.store.fail("media2.GetProfiles", 200,
                               "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                               "xmlns:tr2=\"http://www.onvif.org/ver20/media/wsdl\"><s:Body><tr2:GetProfilesResponse>"
                               "<tr2:Profiles token=\"profile1\" fixed=\"true\"><tr2:Name>one</tr2:Name></tr2:Profiles>"
                               "</tr2:GetProfilesResponse></s:Body></s:Envelope>");
        }
        BoxWatcher boxes;
        d.edit(api == Api::Media ? "Profile_2" : "profile2");
        EXPECT_EQ(d.page(), 2);
        EXPECT_FALSE(d.get<QPushButton>("btnEditApply")->isEnabled());
        // Without the profile its real configurations are unknown, so no box may look usable.
        // Applying from such a page could otherwise remove or replace something the operator never
        // saw.
        for (const char* box : {"chkVideoEncoder", "chkAudioEncoder", "chkVideoAnalytics", "chkPTZ", "chkMetadata"}) {
            EXPECT_FALSE(d.get<QCheckBox>(box)->isChecked()) << box;
            EXPECT_FALSE(d.get<QCheckBox>(box)->isEnabled()) << box;
        }
        // The failure shows only in the disabled page; no box interrupts the operator.
        EXPECT_EQ(boxes.seen.count, 0);
        rig.cam.clear_requests();
        d.click("btnEditCancel");
        EXPECT_EQ(d.page(), 0);
        EXPECT_TRUE(rig.changes().empty());
    }
}

TEST_F(ChannelManagerTest, UnreadListLeavesItsRowAloneAndTheOthersWorking)
{
    const struct
    {
        Api api;
        const char* failing;
        const char* unread;     // kind of the row whose list failed
        const char* edited;     // kind of the row the operator unchecks
        const char* change;
        // Compared for Media2 only. On Media the operation name already tells which kind was
        // removed.
        const char* refs;
    } rows[] = {
        {Api::Media, "ptz.GetConfigurations", "PTZ", "VideoEncoder", "media.RemoveVideoEncoderConfiguration", ""},
        {Api::Media, "media.GetCompatibleVideoEncoderConfigurations", "VideoEncoder", "PTZ",
         "media.RemovePTZConfiguration", ""},
        {Api::Media2, "ptz.GetConfigurations", "PTZ", "VideoEncoder", "media2.RemoveConfiguration", "VideoEncoder"},
        {Api::Media2, "media2.GetVideoEncoderConfigurations", "VideoEncoder", "PTZ", "media2.RemoveConfiguration",
         "PTZ"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.failing);
        const char* profile = r.api == Api::Media ? "Profile_2" : "profile2";
        const std::string unread = r.unread, edited = r.edited;
        Rig rig(r.api);
        // Read before the fault is set. at() throws if the seeded profile lacks this kind, so the
        // test cannot pass with nothing to protect.
        const std::string kept = rig.profile(profile).cfg.at(unread);
        // In place before the dialog opens, so it applies whether the list is read on opening or
        // on editing.
        rig.store.fail(r.failing, 500, soapFault("Not now"));
        Dlg d(rig);
        d.edit(profile);
        // One missing list blocks only its own row, whereas an unread profile disables Apply for
        // the whole page.
        EXPECT_TRUE(d.get<QPushButton>("btnEditApply")->isEnabled());
        EXPECT_FALSE(d.get<QCheckBox>(("chk" + unread).c_str())->isEnabled());
        EXPECT_FALSE(d.get<QComboBox>(("cmb" + unread).c_str())->isEnabled());
        EXPECT_TRUE(d.get<QCheckBox>(("chk" + edited).c_str())->isEnabled());
        EXPECT_TRUE(d.get<QCheckBox>(("chk" + edited).c_str())->isChecked());
        d.get<QCheckBox>(("chk" + edited).c_str())->setChecked(false);
        rig.cam.clear_requests();
        d.click("btnEditApply");
        EXPECT_EQ(rig.changes(), std::vector<std::string>{r.change});
        if (r.api == Api::Media2) {
            EXPECT_EQ(joined(refsOf(rig.body(r.change))), r.refs);
        }
        const Prof p = rig.profile(profile);
        EXPECT_EQ(p.cfg.count(edited), 0u);
        EXPECT_EQ(p.cfg.at(unread), kept);      // never read, never touched
        EXPECT_EQ(d.changed(), 1);
    }
}

TEST_F(ChannelManagerTest, DeviceIgnoringTheTokenFilterStillEditsTheRightProfile)
{
    // Only Media2 is tried, because Media fetches the profile with GetProfile and not with a
    // filtered list.
    Rig rig(Api::Media2);
    rig.store.set_ignore_token_filter(true);
    Dlg d(rig);
    d.edit("profile2");
    // The answer lists profile1 first; the page shows profile2.
    EXPECT_EQ(d.get<QComboBox>("cmbVideoEncoder")->currentData(Qt::UserRole).toString(), "VideoEncode_token_2");
    ASSERT_TRUE(d.pick("cmbVideoEncoder", "VideoEncode_token_1"));
    rig.cam.clear_requests();
    d.click("btnEditApply");
    EXPECT_EQ(rig.changes(), std::vector<std::string>{"media2.AddConfiguration"});
    EXPECT_EQ(elementText(rig.body("media2.AddConfiguration"), "ProfileToken"), "profile2");
    EXPECT_EQ(rig.profile("profile2").cfg.at("VideoEncoder"), "VideoEncode_token_1");
    // profile1 and profile2 now refer to the same encoder configuration, which is allowed, and
    // profile3 keeps its own. An edit that had reached the wrong profile would show in one of
    // these three.
    EXPECT_EQ(rig.profile("profile1").cfg.at("VideoEncoder"), "VideoEncode_token_1");
    EXPECT_EQ(rig.profile("profile3").cfg.at("VideoEncoder"), "VideoEncode_token_3");
}

TEST_F(ChannelManagerTest, ManyProfilesAreListedInOrder)
{
    Rig rig(Api::Media2, canned_profiles_device3);
    rig.store.set_ignore_token_filter(true);
    const std::vector<Prof> all = rig.profiles();
    // The loop below indexes both lists up to 27, so a wrong size has to stop the test here.
    ASSERT_EQ(all.size(), 28u);
    Dlg d(rig);
    ASSERT_EQ(d.tree()->topLevelItemCount(), 28);
    for (int i = 0; i < 28; i++)
        EXPECT_EQ(d.tree()->topLevelItem(i)->data(0, Qt::UserRole).toString().toStdString(), all[i].token);
    // The last one, from an answer that lists all 28.
    d.edit(all.back().token);
    EXPECT_EQ(d.get<QComboBox>("cmbVideoEncoder")->currentData(Qt::UserRole).toString().toStdString(),
              all.back().cfg.at("VideoEncoder"));
}

TEST_F(ChannelManagerTest, EditFaultsShowTheirBoxes)
{
    const struct
    {
        Api api;
        const char* op;
        std::function<void(const Dlg&)> act;
        const char* box;
    } rows[] = {
        {Api::Media, "media.AddVideoEncoderConfiguration",
         [](const Dlg& d) { ASSERT_TRUE(d.pick("cmbVideoEncoder", "VideoEncoderToken_1")); },
         "Edit|Add video encoder configuration failed! reason : Encoder busy"},
        {Api::Media, "media.RemovePTZConfiguration", [](const Dlg& d) { d.get<QCheckBox>("chkPTZ")->setChecked(false); },
         "Edit|Remove PTZ configuration failed! reason : Encoder busy"},
        {Api::Media2, "media2.AddConfiguration",
         [](const Dlg& d) { ASSERT_TRUE(d.pick("cmbVideoEncoder", "VideoEncode_token_1")); },
         "Edit|Add configuration failed! reason : Encoder busy"},
        {Api::Media2, "media2.RemoveConfiguration",
         [](const Dlg& d) { d.get<QCheckBox>("chkMetadata")->setChecked(false); },
         "Edit|Remove configuration failed! reason : Encoder busy"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.op);
        Rig rig(r.api);
        // Only the changing operation fails, so the dialog and its edit page still load normally.
        rig.store.fail(r.op, 500, soapFault("Encoder busy"));
        Dlg d(rig);
        d.edit(r.api == Api::Media ? "Profile_2" : "profile2");
        r.act(d);
        rig.cam.clear_requests();
        BoxWatcher boxes;
        d.click("btnEditApply");
        EXPECT_EQ(boxes.seen.count, 1);
        EXPECT_EQ(boxes.seen.all.value(0), r.box);
        // Unlike a failed create, which stays on its page, a failed edit returns to the tree.
        EXPECT_EQ(d.page(), 0);
        EXPECT_EQ(d.changed(), 0);
        // The tree was read again all the same.
        EXPECT_EQ(rig.ops().back(), r.api == Api::Media ? "media.GetProfiles" : "media2.GetProfiles");
    }
}

TEST_F(ChannelManagerTest, ProfileWithoutVideoSourceHasNoVideoEncoderRow)
{
    for (Api api : {Api::Media, Api::Media2}) {
        SCOPED_TRACE(apiName(api));
        Rig rig(api);
        const std::vector<Prof> before = rig.profiles();
        Dlg d(rig);
        d.click("btnCreate");
        // The audio group stays checked, as it is by default, so the new profile has an audio
        // source and no video source.
        d.get<QGroupBox>("grpVideo")->setChecked(false);
        d.click("btnCreateApply");
        const std::string token = newToken(before, rig.profiles());
        d.edit(token);
        EXPECT_FALSE(d.get<QCheckBox>("chkVideoEncoder")->isEnabled());
        EXPECT_FALSE(d.get<QCheckBox>("chkVideoEncoder")->isChecked());
        EXPECT_FALSE(d.get<QComboBox>("cmbVideoEncoder")->isEnabled());
        rig.cam.clear_requests();
        // A disabled, unchecked row must count as unchanged and not as a configuration to remove,
        // so Apply sends nothing.
        d.click("btnEditApply");
        EXPECT_TRUE(rig.changes().empty());
    }
}

// ---- the form ----

TEST_F(ChannelManagerTest, PagesAndTitles)
{
    for (Api api : {Api::Media, Api::Media2}) {
        SCOPED_TRACE(apiName(api));
        Rig rig(api);
        Dlg d(rig);
        EXPECT_EQ(d.w()->windowTitle(), "Channel Manager - 127.0.0.1");
        EXPECT_EQ(d.page(), 0);
        EXPECT_EQ(d.tree()->headerItem()->text(0), "Key");
        EXPECT_EQ(d.tree()->headerItem()->text(1), "Details");
        EXPECT_EQ(d.changed(), 0);
        const std::string base = std::string("channel_manager_") + (api == Api::Media ? "media" : "media2");
        // A fixed size keeps the pictures comparable from run to run.
        d.w()->resize(652, 501);
        // The first profile is opened so that the picture shows its configuration rows as well.
        d.tree()->expandItem(d.tree()->topLevelItem(0));
        EXPECT_TRUE(saveShot(d.w(), QString::fromStdString(base + "_tree.png")));
        d.click("btnCreate");
        EXPECT_TRUE(saveShot(d.w(), QString::fromStdString(base + "_create.png")));
        d.click("btnCreateCancel");
        d.edit(api == Api::Media ? "Profile_2" : "profile2");
        EXPECT_TRUE(saveShot(d.w(), QString::fromStdString(base + "_edit.png")));
        d.click("btnEditCancel");
        EXPECT_EQ(d.page(), 0);
        // Opening both pages and cancelling them must not count as a change.
        EXPECT_EQ(d.changed(), 0);
    }
}

// ---- a camera that fails or says nothing ----

// A profile list that could not be read is said in the form, with nothing to act on; the
// source lists and the create page still work.
TEST_F(ChannelManagerTest, AFailedFirstReadIsSaidAndLeavesNothingToActOn)
{
    for (Api api : {Api::Media, Api::Media2}) {
        SCOPED_TRACE(apiName(api));
        Rig rig(api);
        // The list is read as soon as the dialog is built, so the fault has to be set before that,
        // and the box watcher started as well.
        rig.store.fail(api == Api::Media ? "media.GetProfiles" : "media2.GetProfiles", 500, soapFault("Busy"));
        BoxWatcher boxes;
        Dlg d(rig);
        // A failure on opening is written into the form itself. The later check that no box
        // appeared belongs to the same rule.
        EXPECT_EQ(d.get<QLabel>("labStatus")->text(), "Get profiles failed! reason : Busy");
        EXPECT_EQ(d.tree()->topLevelItemCount(), 0);
        EXPECT_FALSE(d.get<QPushButton>("btnEdit")->isEnabled());
        EXPECT_FALSE(d.get<QPushButton>("btnDelete")->isEnabled());
        EXPECT_TRUE(d.get<QPushButton>("btnCreate")->isEnabled());
        EXPECT_GT(d.get<QComboBox>("cmbVideoSourceConfig")->count(), 0);
        EXPECT_EQ(boxes.seen.count, 0) << boxes.seen.all.join(QLatin1Char('\n')).toStdString();
        d.w()->resize(652, 501);
        EXPECT_TRUE(saveShot(d.w(), QString::fromLatin1(api == Api::Media ? "channel_manager_media_unread.png"
                                                                           : "channel_manager_media2_unread.png")));
    }
}

// Against a camera that says nothing: opening, creating and editing never hold the window, the
// dialog shows it is busy, and it closes at once with its worker.
TEST_F(ChannelManagerTest, ASilentCameraNeverHoldsTheWindow)
{
    const struct
    {
        Api api;
        bool edit;      // else create
    } rows[] = {{Api::Media, false}, {Api::Media2, false}, {Api::Media, true}, {Api::Media2, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(apiName(r.api)) + (r.edit ? " edit" : " create"));
        Rig rig(r.api);
        // Lower than the Rig's usual 3000, so a request left without an answer gives up sooner.
        onvif_SetTimeout(rig.rec.get(), 2000);
        // The helper is given the camera, a function that makes the dialog and one that acts on
        // it. The dialog is made without a parent and not kept here, so its lifetime is up to the
        // helper.
        expectSilentCameraNeverHoldsTheWindow(
            rig.cam,
            [&]() -> QDialog* {
                if (r.api == Api::Media)
                    return new ChannelManager(rig.rec.get(), nullptr, Qt::WindowCloseButtonHint);
                return new ChannelManager2(rig.rec.get(), nullptr, Qt::WindowCloseButtonHint);
            },
            [&](QDialog* dlg) {
                // Widgets are looked up directly and not through Dlg, whose click() waits until
                // the dialog is idle; here the state while a request is pending is the point.
                auto* tree = dlg->findChild<QTreeWidget*>("treeWidget");
                if (r.edit) {
                    // Relies on the profile list having been read before this runs, since an empty
                    // tree would have no first item to select.
                    tree->setCurrentItem(tree->topLevelItem(0));
                    dlg->findChild<QPushButton*>("btnEdit")->click();
                } else {
                    dlg->findChild<QPushButton*>("btnCreate")->click();
                    dlg->findChild<QPushButton*>("btnCreateApply")->click();
                    // Taken straight after the click, with no wait for the request to end, so the
                    // picture can show the busy state.
                    if (r.api == Api::Media)
                        saveShot(dlg, QStringLiteral("channel_manager_busy.png"));
                }
            });
    }
}

} // namespace
