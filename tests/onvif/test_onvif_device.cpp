// The device record and the list family: append, find, nested frees, the current profile
// and the kept notifications. Leaks of the nested frees show under the sanitizer build.
#include "onvif_device.h"
#include "onvif_answers.h"
#include "onvif_op_table.h"
#include "onvif_trans.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

namespace {

void* failing_calloc(size_t, size_t)
{
    return nullptr;
}

// Restores the real allocator even when an assertion returns early.
struct FailingAlloc
{
    FailingAlloc() { onvif_set_list_calloc(failing_calloc); }
    ~FailingAlloc() { onvif_set_list_calloc(nullptr); }
};

template <class T>
std::vector<T*> nodes(T* head)
{
    std::vector<T*> v;
    for (T* p = head; p; p = p->next)
        v.push_back(p);
    return v;
}

ONVIF_Profile* add_profile(ONVIF_Profile** head, const char* token)
{
    ONVIF_Profile* p = onvif_add_Profile(head);
    snprintf(p->token, sizeof(p->token), "%s", token);
    return p;
}

void add_items(ONVIF_ItemList* items, int simple, int element)
{
    for (int i = 0; i < simple; i++)
    {
        ONVIF_SimpleItem* s = onvif_add_SimpleItem(&items->SimpleItem);
        snprintf(s->Name, sizeof(s->Name), "n%d", i);
    }
    for (int i = 0; i < element; i++)
    {
        ONVIF_ElementItem* e = onvif_add_ElementItem(&items->ElementItem);
        e->AnyFlag = 1;
        e->Any = strdup("<tt:Rect x=\"1\"/>");
    }
}

void add_configs(ONVIF_Config** head, int n)
{
    for (int i = 0; i < n; i++)
        add_items(&onvif_add_Config(head)->Parameters, 2, 1);
}

ONVIF_NotificationMessage* make_notifications(int n, int first_id)
{
    ONVIF_NotificationMessage* head = nullptr;
    for (int i = 0; i < n; i++)
    {
        ONVIF_NotificationMessage* m = onvif_add_NotificationMessage(&head);
        snprintf(m->Topic, sizeof(m->Topic), "t%d", first_id + i);
        add_items(&m->Message.Source, 1, 1);
        add_items(&m->Message.Key, 1, 0);
        add_items(&m->Message.Data, 2, 1);
    }
    return head;
}

} // namespace

// ---- append and find ----

TEST(OnvifList, AppendKeepsOrderAndLinksAtTheTail)
{
    ONVIF_Profile* head = nullptr;
    ONVIF_Profile* first = add_profile(&head, "p0");
    EXPECT_EQ(head, first) << "append to an empty list makes the head";
    add_profile(&head, "p1");
    add_profile(&head, "p2");
    ONVIF_Profile* fourth = onvif_add_Profile(&head);
    ASSERT_NE(fourth, nullptr);
    auto v = nodes(head);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[3], fourth);
    EXPECT_STREQ(v[0]->token, "p0");
    EXPECT_STREQ(v[2]->token, "p2");
    EXPECT_EQ(fourth->token[0], '\0') << "new elements are zeroed";
    EXPECT_EQ(fourth->VideoSourceConfiguration, nullptr);
    onvif_free_Profiles(&head);
    EXPECT_EQ(head, nullptr);
}

TEST(OnvifList, FailedAllocationLeavesTheListUnchanged)
{
    ONVIF_PTZPreset* head = nullptr;
    {
        FailingAlloc fail;
        EXPECT_EQ(onvif_add_PTZPreset(&head), nullptr);
        EXPECT_EQ(head, nullptr) << "empty list stays empty";
    }
    ONVIF_PTZPreset* a = onvif_add_PTZPreset(&head);
    ONVIF_PTZPreset* b = onvif_add_PTZPreset(&head);
    {
        FailingAlloc fail;
        EXPECT_EQ(onvif_add_PTZPreset(&head), nullptr);
    }
    EXPECT_EQ(head, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next, nullptr);
    onvif_free_PTZPresets(&head);
}

TEST(OnvifList, FindByToken)
{
    ONVIF_VideoSource* head = nullptr;
    EXPECT_EQ(onvif_find_VideoSource(head, "vs"), nullptr) << "empty list";

    const char* tokens[] = {"vs0", "dup", "dup", "Vs1"};
    std::vector<ONVIF_VideoSource*> made;
    for (const char* t : tokens)
    {
        ONVIF_VideoSource* s = onvif_add_VideoSource(&head);
        snprintf(s->token, sizeof(s->token), "%s", t);
        made.push_back(s);
    }
    struct
    {
        const char* what;
        const char* token;
        ONVIF_VideoSource* want;
    } rows[] = {
        {"first of two equal tokens", "dup", made[1]},
        {"last element", "Vs1", made[3]},
        {"comparison keeps case", "vs1", nullptr},
        {"no such token", "vs9", nullptr},
        {"prefix is not a match", "vs", nullptr},
        {"NULL token", nullptr, nullptr},
    };
    for (auto& r : rows)
        EXPECT_EQ(onvif_find_VideoSource(head, r.token), r.want) << r.what;
    onvif_free_VideoSources(&head);
}

TEST(OnvifList, FreeOfAnEmptyListIsHarmless)
{
    ONVIF_Mask* head = nullptr;
    onvif_free_Masks(&head);
    onvif_free_Masks(nullptr);
    EXPECT_EQ(head, nullptr);
}

// ---- nested frees (leaks show under ASan) ----

TEST(OnvifList, NestedFreesReleaseEverythingOwned)
{
    // Profiles with every configuration kind, analytics and metadata Config lists included.
    ONVIF_Profile* profiles = nullptr;
    for (int i = 0; i < 2; i++)
    {
        ONVIF_Profile* p = onvif_add_Profile(&profiles);
        onvif_add_VideoSourceConfiguration(&p->VideoSourceConfiguration);
        onvif_add_VideoEncoderConfiguration(&p->VideoEncoderConfiguration);
        onvif_add_AudioSourceConfiguration(&p->AudioSourceConfiguration);
        onvif_add_AudioEncoderConfiguration(&p->AudioEncoderConfiguration);
        onvif_add_PTZConfiguration(&p->PTZConfiguration);
        ONVIF_VideoAnalyticsConfiguration* va = onvif_add_VideoAnalyticsConfiguration(&p->VideoAnalyticsConfiguration);
        add_configs(&va->AnalyticsEngineConfiguration, 2);
        add_configs(&va->RuleEngineConfiguration, 1);
        ONVIF_MetadataConfiguration* md = onvif_add_MetadataConfiguration(&p->MetadataConfiguration);
        add_configs(&md->AnalyticsEngineConfiguration, 2);
    }
    onvif_free_Profiles(&profiles);
    EXPECT_EQ(profiles, nullptr);

    // Media2 profiles: the analytics lists, and the metadata list that a configuration set
    // also carries, whatever the presence bits say.
    ONVIF_MediaProfile* media2 = nullptr;
    ONVIF_MediaProfile* mp = onvif_add_MediaProfile(&media2);
    mp->Configurations.AnalyticsFlag = 1;
    add_configs(&mp->Configurations.Analytics.AnalyticsEngineConfiguration, 1);
    add_configs(&mp->Configurations.Analytics.RuleEngineConfiguration, 1);
    add_configs(&mp->Configurations.Metadata.AnalyticsEngineConfiguration, 1);
    ONVIF_MediaProfile* mp2 = onvif_add_MediaProfile(&media2);
    add_configs(&mp2->Configurations.Analytics.RuleEngineConfiguration, 1);
    onvif_free_MediaProfiles(&media2);
    EXPECT_EQ(media2, nullptr);

    // Preset tours own their spots.
    ONVIF_PresetTour* tours = nullptr;
    ONVIF_PresetTour* t = onvif_add_PresetTour(&tours);
    onvif_add_PresetTourItem(&t->TourSpot);
    onvif_add_PresetTourItem(&t->TourSpot);
    onvif_free_PresetTours(&tours);
    EXPECT_EQ(tours, nullptr);

    // Notifications own three item lists each, element items their XML texts.
    ONVIF_NotificationMessage* msgs = make_notifications(3, 0);
    onvif_free_NotificationMessages(&msgs);
    EXPECT_EQ(msgs, nullptr);

    // An element item without text.
    ONVIF_ElementItem* items = nullptr;
    onvif_add_ElementItem(&items);
    onvif_free_ElementItems(&items);
    EXPECT_EQ(items, nullptr);
}

// ---- kept notifications ----

TEST(OnvifNotifications, FreeOldestN)
{
    struct
    {
        const char* what;
        int kept;
        int n;
        int want_freed;
        const char* want_first;     // topic of the new head, nullptr for an empty list
    } rows[] = {
        {"n larger than the list frees all", 3, 5, 3, nullptr},
        {"n equal to the list frees all", 3, 3, 3, nullptr},
        {"the oldest go first", 3, 2, 2, "t2"},
        {"n of 0 frees nothing", 3, 0, 0, "t0"},
        {"negative n frees nothing", 3, -1, 0, "t0"},
        {"empty list", 0, 1, 0, nullptr},
    };
    for (auto& r : rows)
    {
        ONVIF_DEVICE dev;
        memset(&dev, 0, sizeof(dev));
        dev.notify_msgs = make_notifications(r.kept, 0);
        EXPECT_EQ(onvif_free_NotificationMessages_n(&dev, r.n), r.want_freed) << r.what;
        if (r.want_first)
        {
            ASSERT_NE(dev.notify_msgs, nullptr) << r.what;
            EXPECT_STREQ(dev.notify_msgs->Topic, r.want_first) << r.what;
        }
        else
            EXPECT_EQ(dev.notify_msgs, nullptr) << r.what;
        EXPECT_EQ(onvif_get_NotificationMessage_nums(dev.notify_msgs), (uint32_t)(r.kept - r.want_freed)) << r.what;
        onvif_free_device(&dev);
    }
    EXPECT_EQ(onvif_free_NotificationMessages_n(nullptr, 1), 0);
}

TEST(OnvifNotifications, AddLinksBehindTheKeptOnes)
{
    ONVIF_DEVICE dev;
    memset(&dev, 0, sizeof(dev));
    onvif_add_NotificationMessages(&dev, make_notifications(2, 0));
    onvif_add_NotificationMessages(&dev, nullptr);
    onvif_add_NotificationMessages(&dev, make_notifications(2, 2));
    auto v = nodes(dev.notify_msgs);
    ASSERT_EQ(v.size(), 4u);
    for (size_t i = 0; i < v.size(); i++)
        EXPECT_EQ(std::string(v[i]->Topic), "t" + std::to_string(i));
    EXPECT_EQ(onvif_get_NotificationMessage_nums(nullptr), 0u);
    onvif_free_device(&dev);
}

TEST(OnvifNotifications, FormatSimpleItems)
{
    ONVIF_SimpleItem* items = nullptr;
    EXPECT_STREQ(onvif_format_SimpleItems(nullptr), "");
    ONVIF_SimpleItem* a = onvif_add_SimpleItem(&items);
    strcpy(a->Name, "IsMotion");
    strcpy(a->Value, "true");
    ONVIF_SimpleItem* b = onvif_add_SimpleItem(&items);
    strcpy(b->Name, "Source");
    strcpy(b->Value, "vs0");
    EXPECT_STREQ(onvif_format_SimpleItems(items), "IsMotion:true\r\nSource:vs0\r\n");

    // Another thread's call leaves this thread's text alone.
    const char* mine = onvif_format_SimpleItems(items);
    std::string other;
    std::thread([&] { other = onvif_format_SimpleItems(a->next); }).join();
    EXPECT_EQ(other, "Source:vs0\r\n");
    EXPECT_STREQ(mine, "IsMotion:true\r\nSource:vs0\r\n");
    onvif_free_SimpleItems(&items);

    // More than the buffer holds: only whole lines.
    for (int i = 0; i < 20; i++)
    {
        ONVIF_SimpleItem* s = onvif_add_SimpleItem(&items);
        memset(s->Name, 'n', sizeof(s->Name) - 1);
        snprintf(s->Value, sizeof(s->Value), "%d", i);
    }
    std::string text = onvif_format_SimpleItems(items);
    EXPECT_LT(text.size(), (size_t)ONVIF_SIMPLE_ITEMS_BUF_LEN);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    EXPECT_EQ(text.size() % (99 + 1 + 1 + 2), 0u) << "lines of 99 + ':' + one digit + CRLF";
    onvif_free_SimpleItems(&items);
}

// ---- the current profile ----

TEST(OnvifDevice, CurrentProfileSurvivesAFreedList)
{
    ONVIF_DEVICE dev;
    memset(&dev, 0, sizeof(dev));
    EXPECT_EQ(onvif_get_current_Profile(&dev), nullptr) << "no profiles";

    add_profile(&dev.profiles, "main");
    ONVIF_Profile* sub = add_profile(&dev.profiles, "sub");
    EXPECT_EQ(onvif_get_current_Profile(&dev), dev.profiles) << "none set: the first";
    onvif_set_current_Profile(&dev, sub);
    EXPECT_EQ(onvif_get_current_Profile(&dev), sub);

    onvif_free_device_Profiles(&dev);
    EXPECT_EQ(dev.profiles, nullptr);
    EXPECT_EQ(dev.curProfile, nullptr) << "no pointer into the freed list";
    EXPECT_EQ(onvif_get_current_Profile(&dev), nullptr);

    // A refresh brings the same profiles back in another order: the same one is current.
    ONVIF_Profile* sub2 = add_profile(&dev.profiles, "sub");
    add_profile(&dev.profiles, "main");
    EXPECT_EQ(onvif_get_current_Profile(&dev), sub2);
    EXPECT_EQ(dev.curProfile, sub2);

    // The current profile gone after a refresh: the first one.
    onvif_free_device_Profiles(&dev);
    ONVIF_Profile* other = add_profile(&dev.profiles, "other");
    EXPECT_EQ(onvif_get_current_Profile(&dev), other);

    onvif_free_device(&dev);
    EXPECT_EQ(dev.curProfile, nullptr);
}

TEST(OnvifDevice, CurrentVideoSource)
{
    struct
    {
        const char* what;
        bool profile;
        bool vsc;
        const char* source_token;
        int want;                   // index of the source, -1 for NULL
    } rows[] = {
        {"no profile", false, false, nullptr, -1},
        {"profile without video source configuration", true, false, nullptr, -1},
        {"configuration names the second source", true, true, "vs1", 1},
        {"configuration names an unknown source", true, true, "vs9", -1},
        {"configuration with an empty source token", true, true, "", -1},
    };
    for (auto& r : rows)
    {
        ONVIF_DEVICE dev;
        memset(&dev, 0, sizeof(dev));
        ONVIF_VideoSource* src[2];
        for (int i = 0; i < 2; i++)
        {
            src[i] = onvif_add_VideoSource(&dev.video_src);
            snprintf(src[i]->token, sizeof(src[i]->token), "vs%d", i);
        }
        if (r.profile)
        {
            ONVIF_Profile* p = add_profile(&dev.profiles, "p");
            if (r.vsc)
                snprintf(onvif_add_VideoSourceConfiguration(&p->VideoSourceConfiguration)->SourceToken,
                         ONVIF_TOKEN_LEN, "%s", r.source_token);
        }
        EXPECT_EQ(onvif_get_current_VideoSource(&dev), r.want < 0 ? nullptr : src[r.want]) << r.what;
        onvif_free_device(&dev);
    }
    EXPECT_EQ(onvif_get_current_VideoSource(nullptr), nullptr);
}

TEST(OnvifDevice, FreeDeviceReleasesListsAndKeepsTheRest)
{
    ONVIF_DEVICE dev;
    memset(&dev, 0, sizeof(dev));
    strcpy(dev.username, "admin");
    strcpy(dev.probe.xaddr.host, "127.0.0.1");
    dev.caps.media.Supported = 1;
    onvif_add_VideoSource(&dev.video_src);
    onvif_add_AudioSource(&dev.audio_src);
    add_profile(&dev.profiles, "p");
    onvif_set_current_Profile(&dev, dev.profiles);
    add_configs(&onvif_add_MediaProfile(&dev.media_profiles)->Configurations.Analytics.RuleEngineConfiguration, 1);
    onvif_add_VideoSourceConfiguration(&dev.v_src_cfg);
    onvif_add_AudioSourceConfiguration(&dev.a_src_cfg);
    onvif_add_VideoEncoderConfiguration(&dev.v_enc_cfg);
    onvif_add_AudioEncoderConfiguration(&dev.a_enc_cfg);
    onvif_add_VideoEncoder2Configuration(&dev.v_enc2_cfg);
    onvif_add_AudioEncoder2Configuration(&dev.a_enc2_cfg);
    onvif_add_PTZNode(&dev.ptz_nodes);
    onvif_add_PTZConfiguration(&dev.ptz_cfg);
    dev.notify_msgs = make_notifications(2, 0);

    onvif_free_device(&dev);
    void* heads[] = {dev.video_src, dev.audio_src, dev.profiles, dev.media_profiles, dev.v_src_cfg,
                     dev.a_src_cfg, dev.v_enc_cfg, dev.a_enc_cfg, dev.v_enc2_cfg, dev.a_enc2_cfg,
                     dev.ptz_nodes, dev.ptz_cfg, dev.notify_msgs, dev.curProfile};
    for (size_t i = 0; i < sizeof(heads) / sizeof(heads[0]); i++)
        EXPECT_EQ(heads[i], nullptr) << "list " << i;
    EXPECT_STREQ(dev.username, "admin");
    EXPECT_STREQ(dev.probe.xaddr.host, "127.0.0.1");
    EXPECT_EQ(dev.caps.media.Supported, 1u);

    onvif_free_device(&dev);        // twice is harmless
    onvif_free_device(nullptr);
}

namespace {

// Access, device IO and receiver tokens are found whatever their case; a NULL token finds none.
template <class T> void expect_found_ignoring_case(T* (*add)(T**), T* (*find)(T*, const char*), void (*free_all)(T**),
                                                   char* (*token)(T*))
{
    T* head = nullptr;
    T* a = add(&head);
    T* b = add(&head);
    ASSERT_TRUE(a && b);
    strcpy(token(a), "Door_Front");
    strcpy(token(b), "door_back");
    EXPECT_EQ(b, find(head, "DOOR_BACK"));
    EXPECT_EQ(a, find(head, "door_front"));
    EXPECT_EQ(nullptr, find(head, "door_side"));
    EXPECT_EQ(nullptr, find(head, nullptr));
    free_all(&head);
}

TEST(OnvifListFind, AccessIoAndReceiverTokensIgnoreCase)
{
    expect_found_ignoring_case<ONVIF_DoorInfo>(onvif_add_DoorInfo, onvif_find_DoorInfo, onvif_free_DoorInfos,
                                               [](ONVIF_DoorInfo* p) { return p->token; });
    expect_found_ignoring_case<ONVIF_AreaInfo>(onvif_add_AreaInfo, onvif_find_AreaInfo, onvif_free_AreaInfos,
                                               [](ONVIF_AreaInfo* p) { return p->token; });
    expect_found_ignoring_case<ONVIF_DigitalInput>(onvif_add_DigitalInput, onvif_find_DigitalInput,
                                                   onvif_free_DigitalInputs, [](ONVIF_DigitalInput* p) { return p->token; });
    expect_found_ignoring_case<ONVIF_SerialPort>(onvif_add_SerialPort, onvif_find_SerialPort, onvif_free_SerialPorts,
                                                 [](ONVIF_SerialPort* p) { return p->token; });
    expect_found_ignoring_case<ONVIF_Receiver>(onvif_add_Receiver, onvif_find_Receiver, onvif_free_Receivers,
                                               [](ONVIF_Receiver* p) { return p->Token; });
}

} // namespace

namespace {

// What one call's outcome says of the device: only no connection, a request not sent whole and
// no answer in time are silence; any answer counts, however bad; a call called off or never
// sent says nothing.
TEST(OnvifAnswers, EachOutcomeCountsAsAnswerSilenceOrNothing)
{
    const struct Row {
        const char* name;
        int code;
        uint32_t nonOnvif;
        int want;
    } rows[] = {
        {"ok", ONVIF_ERR_OK, 0, ONVIF_ANSWER_HEARD},
        {"fault", ONVIF_ERR_FAULT, 0, ONVIF_ANSWER_HEARD},
        {"login refused", ONVIF_ERR_AUTH, 0, ONVIF_ANSWER_HEARD},
        {"web page", ONVIF_ERR_PARSE, 1, ONVIF_ANSWER_HEARD},
        {"server error", ONVIF_ERR_SERVER, 0, ONVIF_ANSWER_HEARD},
        {"no body", ONVIF_ERR_NULL_CONTENT, 0, ONVIF_ANSWER_HEARD},
        {"certificate refused", ONVIF_ERR_TLS_REFUSED, 0, ONVIF_ANSWER_HEARD},
        {"no connection", ONVIF_ERR_CONNECT, 0, ONVIF_ANSWER_SILENT},
        {"not sent whole", ONVIF_ERR_SEND, 0, ONVIF_ANSWER_SILENT},
        {"no answer in time", ONVIF_ERR_RECV_TIMEOUT, 0, ONVIF_ANSWER_SILENT},
        {"called off", ONVIF_ERR_CANCELLED, 0, ONVIF_ANSWER_NONE},
        {"P2P list stands in", ONVIF_ERR_P2P_SKIPPED, 0, ONVIF_ANSWER_NONE},
        {"body not built", ONVIF_ERR_NOT_IMPLEMENTED, 0, ONVIF_ANSWER_NONE},
        {"request too large", ONVIF_ERR_REQ_TOO_LARGE, 0, ONVIF_ANSWER_NONE},
        {"no memory", ONVIF_ERR_MALLOC, 0, ONVIF_ANSWER_NONE},
        {"answer too large for the P2P link", ONVIF_ERR_TOO_LARGE, 0, ONVIF_ANSWER_HEARD},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.want, onvif_answer_of(r.code, r.nonOnvif)) << r.name;
}

// A clock call that went out and ended with code at once.
void noteCode(ONVIF_DEVICE* dev, int code)
{
    const uint64_t sent = onvif_answer_mark();
    dev->err.code = code;
    dev->err.non_onvif = 0;
    onvif_note_answer(dev, ONVIF_OP_tds_GetSystemDateAndTime, sent);
}

// The outcome that ended last wins, wherever it was noted: on the record, or on a copy made for
// a call and merged back later. A merge never brings back an older outcome.
TEST(OnvifAnswers, TheLastOutcomeWinsWhateverTheOrderOfMerging)
{
    ONVIF_DEVICE rec, copy;
    memset(&rec, 0, sizeof(rec));
    memset(&copy, 0, sizeof(copy));
    EXPECT_EQ(ONVIF_ANSWER_NONE, onvif_answering(&rec));

    // A status pass's copy goes unanswered; the fetch on the record is answered after it; the
    // copy is merged last: the answer stands.
    noteCode(&copy, ONVIF_ERR_RECV_TIMEOUT);
    noteCode(&rec, ONVIF_ERR_OK);
    onvif_merge_answers(&rec, &copy);
    EXPECT_EQ(ONVIF_ANSWER_HEARD, onvif_answering(&rec));

    // The copy's next call goes unanswered after that answer: merged, it wins.
    noteCode(&copy, ONVIF_ERR_CONNECT);
    onvif_merge_answers(&rec, &copy);
    EXPECT_EQ(ONVIF_ANSWER_SILENT, onvif_answering(&rec));

    // A call called off changes nothing; a later fault is an answer.
    noteCode(&rec, ONVIF_ERR_CANCELLED);
    EXPECT_EQ(ONVIF_ANSWER_SILENT, onvif_answering(&rec));
    noteCode(&rec, ONVIF_ERR_FAULT);
    EXPECT_EQ(ONVIF_ANSWER_HEARD, onvif_answering(&rec));
    // Merging the older copy again brings nothing back.
    onvif_merge_answers(&rec, &copy);
    EXPECT_EQ(ONVIF_ANSWER_HEARD, onvif_answering(&rec));

    // A device that says it leaves is silent until a call that went out after it is answered:
    // a fetch's call sent before the Bye and answered after it brings nothing back.
    const uint64_t beforeBye = onvif_answer_mark();
    onvif_note_leaving(&rec);
    EXPECT_EQ(ONVIF_ANSWER_SILENT, onvif_answering(&rec));
    rec.err.code = ONVIF_ERR_OK;
    onvif_note_answer(&rec, ONVIF_OP_trt_GetStreamUri, beforeBye);
    EXPECT_EQ(ONVIF_ANSWER_SILENT, onvif_answering(&rec));
    noteCode(&rec, ONVIF_ERR_AUTH);
    EXPECT_EQ(ONVIF_ANSWER_HEARD, onvif_answering(&rec));

    onvif_reset_answers(&rec);
    EXPECT_EQ(ONVIF_ANSWER_NONE, onvif_answering(&rec));
}

// Calls that overlap: each goes out in the order of the row, and ends later in the order ends
// gives (the row's when empty), on the record or on a copy merged back at the end. Silence
// counts only for the clock, the call that asks whether the camera is there; an answer counts
// only when its call went out after that silence: a call held on a connection the camera took
// before says nothing of whether it takes calls now, however late its answer comes. One
// service that hangs while the camera answers the rest is no silent camera. The row's verdict
// is read after every call has ended.
TEST(OnvifAnswers, OnlyAClockNothingContradictsMakesTheDeviceSilent)
{
    const int kClock = ONVIF_OP_tds_GetSystemDateAndTime;
    const int kUri = ONVIF_OP_trt_GetStreamUri;
    const int kPull = ONVIF_OP_tev_PullMessages;
    const int kSubscribe = ONVIF_OP_tev_Subscribe;
    const int kDownload = ONVIF_ANSWER_OP_DOWNLOAD;
    struct Call {
        int op;
        int code;
        bool onCopy;        // a status pass's or a job's copy, merged after every call ended
    };
    const struct Row {
        const char* name;
        std::vector<Call> calls;    // all go out in this order
        std::vector<size_t> ends;   // the order they end in; empty: as they went out
        int want;
    } rows[] = {
        {"snapshot held while the clock answers", {{kDownload, ONVIF_ERR_RECV_TIMEOUT, false}, {kClock, ONVIF_ERR_OK, true}},
         {}, ONVIF_ANSWER_HEARD},
        {"clock answers, then the held snapshot ends", {{kClock, ONVIF_ERR_OK, true}, {kDownload, ONVIF_ERR_RECV_TIMEOUT, false}},
         {}, ONVIF_ANSWER_HEARD},
        {"one profile's GetStreamUri held", {{kClock, ONVIF_ERR_OK, false}, {kUri, ONVIF_ERR_RECV_TIMEOUT, false}},
         {}, ONVIF_ANSWER_HEARD},
        {"held pull ends after the pass", {{kPull, ONVIF_ERR_RECV_TIMEOUT, false}, {kClock, ONVIF_ERR_OK, true}},
         {}, ONVIF_ANSWER_HEARD},
        {"held Subscribe ends last", {{kClock, ONVIF_ERR_OK, true}, {kSubscribe, ONVIF_ERR_CONNECT, false}},
         {}, ONVIF_ANSWER_HEARD},
        {"a pull held from before the clock went unanswered is answered while it waits",
         {{kPull, ONVIF_ERR_OK, false}, {kClock, ONVIF_ERR_RECV_TIMEOUT, true}}, {}, ONVIF_ANSWER_SILENT},
        {"a snapshot held from before is answered after the pass's clock was refused",
         {{kDownload, ONVIF_ERR_OK, false}, {kClock, ONVIF_ERR_CONNECT, true}}, {1, 0}, ONVIF_ANSWER_SILENT},
        {"... and after the fetch's own clock was refused",
         {{kDownload, ONVIF_ERR_OK, false}, {kClock, ONVIF_ERR_CONNECT, false}}, {1, 0}, ONVIF_ANSWER_SILENT},
        {"back within a pass: its clock answers before an older one ends unanswered",
         {{kClock, ONVIF_ERR_RECV_TIMEOUT, false}, {kClock, ONVIF_ERR_OK, true}}, {1, 0}, ONVIF_ANSWER_HEARD},
        {"clock unanswered, nothing else", {{kClock, ONVIF_ERR_RECV_TIMEOUT, true}}, {}, ONVIF_ANSWER_SILENT},
        {"clock refused", {{kClock, ONVIF_ERR_CONNECT, false}}, {}, ONVIF_ANSWER_SILENT},
        {"the fetch's clock and the pass's both unanswered",
         {{kUri, ONVIF_ERR_RECV_TIMEOUT, false}, {kClock, ONVIF_ERR_RECV_TIMEOUT, true},
          {kClock, ONVIF_ERR_RECV_TIMEOUT, false}},
         {}, ONVIF_ANSWER_SILENT},
        {"a fault is an answer", {{kClock, ONVIF_ERR_RECV_TIMEOUT, true}, {kUri, ONVIF_ERR_FAULT, false}},
         {}, ONVIF_ANSWER_HEARD},
        {"called off says nothing", {{kClock, ONVIF_ERR_RECV_TIMEOUT, true}, {kUri, ONVIF_ERR_CANCELLED, false}},
         {}, ONVIF_ANSWER_SILENT},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ONVIF_DEVICE rec, copy;
        memset(&rec, 0, sizeof(rec));
        memset(&copy, 0, sizeof(copy));
        // An answer long before: the record starts answering.
        noteCode(&rec, ONVIF_ERR_OK);
        std::vector<uint64_t> sent;
        for (size_t i = 0; i < r.calls.size(); i++)
            sent.push_back(onvif_answer_mark());
        std::vector<size_t> ends = r.ends;
        if (ends.empty()) {
            for (size_t i = 0; i < r.calls.size(); i++)
                ends.push_back(i);
        }
        ASSERT_EQ(r.calls.size(), ends.size());
        for (size_t i : ends) {
            ONVIF_DEVICE* on = r.calls[i].onCopy ? &copy : &rec;
            on->err.code = r.calls[i].code;
            on->err.non_onvif = 0;
            onvif_note_answer(on, r.calls[i].op, sent[i]);
        }
        onvif_merge_answers(&rec, &copy);
        EXPECT_EQ(r.want, onvif_answering(&rec));
    }
}

// A call of a camera that answers hangs (noted with onvif_note_hung) until a call of the same
// operation that went out after the note is answered, on the record or on a copy given the
// note; an answer to an older call, another operation's or one for an older note ends nothing.
TEST(OnvifAnswers, AHungCallEndsWhenItsOperationIsAnsweredAgain)
{
    const int kUri = ONVIF_OP_trt_GetStreamUri;
    const int kSubscribe = ONVIF_OP_tev_Subscribe;
    const int kDownload = ONVIF_ANSWER_OP_DOWNLOAD;
    enum class When { AfterNote, BeforeNote, OnCopy, OnCopyOfOlderNote };
    const struct Row {
        const char* name;
        int hung;
        int op;
        int code;
        When when;
        int want;           // onvif_hung afterwards
    } rows[] = {
        {"answered again", kUri, kUri, ONVIF_ERR_OK, When::AfterNote, 0},
        {"a fault is an answer", kSubscribe, kSubscribe, ONVIF_ERR_FAULT, When::AfterNote, 0},
        {"unanswered again", kUri, kUri, ONVIF_ERR_RECV_TIMEOUT, When::AfterNote, 1},
        {"another operation answered", kUri, kSubscribe, ONVIF_ERR_OK, When::AfterNote, 1},
        {"answered, but went out before the note", kUri, kUri, ONVIF_ERR_OK, When::BeforeNote, 1},
        {"the download answered from elsewhere", kDownload, ONVIF_ANSWER_OP_DOWNLOAD_ELSEWHERE, ONVIF_ERR_OK,
         When::AfterNote, 0},
        {"a snapshot's address answered, not its download", kDownload, ONVIF_OP_trt_GetSnapshotUri, ONVIF_ERR_OK,
         When::AfterNote, 1},
        {"answered on a job's copy", kDownload, kDownload, ONVIF_ERR_OK, When::OnCopy, 0},
        {"answered on a copy given an older note", kUri, kUri, ONVIF_ERR_OK, When::OnCopyOfOlderNote, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ONVIF_DEVICE rec, copy;
        memset(&rec, 0, sizeof(rec));
        memset(&copy, 0, sizeof(copy));
        EXPECT_EQ(0, onvif_hung(&rec));
        const uint64_t early = onvif_answer_mark();
        onvif_note_hung(&rec, r.hung);
        if (r.when == When::OnCopyOfOlderNote) {
            onvif_copy_hung(&copy, &rec);
            onvif_note_hung(&rec, r.hung);
        } else if (r.when == When::OnCopy) {
            onvif_copy_hung(&copy, &rec);
        }
        EXPECT_EQ(1, onvif_hung(&rec));
        ONVIF_DEVICE* on = r.when == When::OnCopy || r.when == When::OnCopyOfOlderNote ? &copy : &rec;
        on->err.code = r.code;
        onvif_note_answer(on, r.op, r.when == When::BeforeNote ? early : onvif_answer_mark());
        onvif_merge_answers(&rec, &copy);
        EXPECT_EQ(r.want, onvif_hung(&rec));
        onvif_clear_hung(&rec);
        EXPECT_EQ(0, onvif_hung(&rec));
    }
}

} // namespace
