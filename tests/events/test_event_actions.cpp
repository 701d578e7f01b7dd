// The event-action executor: which rules a message runs, one worker per action type per
// notifying device, the preset hold against the canned PTZ camera, and external programs
// started from a real /bin/sh script. Run through scripts/netns.sh.
#include "EventActions.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "../app/client_test_support.h"
#include "DeviceData.h"
#include "canned_device.h"
#include "onvif_api.h"
#include "onvif_probe.h"
#include "onvif_types.h"
#include "plat_socket.h"
#include "rtsp_transport.h"

namespace {

// Holds "Motion" in its text, so a motion rule takes it. kDarkTopic holds no such word and stands
// for the events a motion rule must refuse.
const char* const kMotionTopic = "tns1:RuleEngine/CellMotionDetector/Motion";
const char* const kDarkTopic = "tns1:VideoSource/ImageTooDark/ImagingService";
// Upper bound for the waits, not a delay: each wait returns as soon as its condition holds, so a
// large value costs time only when a test fails.
const int kWaitMs = 10000;

// The struct is zeroed first and strncpy copies at most one byte less than the field, so Topic
// stays terminated even when the topic is too long and gets cut.
ONVIF_NotificationMessage message(const char* topic)
{
    ONVIF_NotificationMessage m;
    memset(&m, 0, sizeof(m));
    strncpy(m.Topic, topic, sizeof(m.Topic) - 1);
    return m;
}

// host and port name the camera to move, which need not be the device that sent the event. The
// preset token goes into data; name is just a label here. eventType 0 takes any event and 1 takes
// motion only.
EVENT_ACTION presetRule(int eventType, const char* host, int port, const char* token)
{
    EVENT_ACTION a = {};
    a.used = 1;
    a.eventType = eventType;
    a.actionType = EVENT_ACTION_GOTO_PRESET;
    strncpy(a.device, host, sizeof(a.device) - 1);
    a.port = port;
    strncpy(a.name, "preset", sizeof(a.name) - 1);
    strncpy(a.data, token, sizeof(a.data) - 1);
    return a;
}

// A program rule carries its path in name, the field that a preset rule uses for a label, and
// leaves device, port and data zero. A path longer than the field would be cut.
EVENT_ACTION programRule(int eventType, const QString& path)
{
    EVENT_ACTION a = {};
    a.used = 1;
    a.eventType = eventType;
    a.actionType = EVENT_ACTION_RUN_PROGRAM;
    const QByteArray p = path.toUtf8();
    strncpy(a.name, p.constData(), sizeof(a.name) - 1);
    return a;
}

TEST(EventActionMatch, TopicsAgainstEventTypes)
{
    // As many x's as the executor searches, so in beyond the word "Motion" starts at the first
    // byte past the search and has to go unseen.
    std::string longTopic(EVENT_ACTION_TOPIC_MAX, 'x');
    const std::string beyond = longTopic + "Motion";
    struct Row
    {
        const char* name;
        int eventType;
        const char* topic;
        bool want;
    } rows[] = {
        {"all events take motion", 0, kMotionTopic, true},
        {"all events take any topic", 0, kDarkTopic, true},
        {"all events take no topic", 0, nullptr, true},
        {"motion takes the cell motion topic", 1, kMotionTopic, true},
        {"motion refuses image too dark", 1, kDarkTopic, false},
        {"motion ignores case", 1, "tns1:VideoAnalytics/MOTIONAlarm", true},
        {"motion in the middle", 1, "tns1:Device/Trigger/MotionSensor/State", true},
        {"motion only past the searched bytes", 1, beyond.c_str(), false},
        {"motion refuses no topic", 1, nullptr, false},
        {"unknown event type", 2, kMotionTopic, false},
        {"negative event type", -1, kMotionTopic, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(eventActionMatches(r.eventType, r.topic), r.want) << r.name;
}

// Fixture for the executor tests: one notifying device in the device list, a temporary folder for
// scripts and their marks, and a clock that the tests move by hand. A test puts rules into the
// notifier's slots, calls run() to feed in a message, then waits with idle() for the workers and
// reads marks() or the started counter.
class EventActionTest : public ::testing::Test, public ClientWindowFixture
{
protected:
    QTemporaryDir tmp;
    ONVIF_DEVICE_EX* notifier = nullptr;
    QString markFile;
    // Stands still unless a test adds to it. The gap between two starts of a program is measured
    // on this clock, so a test can step over the gap without waiting for it.
    int64_t clockMs = 1000000;

    void SetUp() override
    {
        ASSERT_TRUE(enterClientSandbox());
        ASSERT_TRUE(tmp.isValid());
        ONVIF_DEVICE_EX rec = makeRecord("127.0.0.9", 8000);
        notifier = g_pDevData->addDevice(&rec);
        ASSERT_NE(notifier, nullptr);
        markFile = tmp.filePath("marks");
        // The lambda holds a pointer to this fixture, so TearDown has to take the clock out again
        // before the fixture is destroyed.
        eventActionsSetClock([this] { return clockMs; });
    }
    void TearDown() override
    {
        // The order matters: first tell all workers to stop, then wait until they have ended, and
        // only then remove the clock, forget the notifier and leave the sandbox. Done earlier,
        // those steps would pull things away from workers that still run.
        eventActionsStop(nullptr);
        EXPECT_TRUE(eventActionsWait(nullptr, kWaitMs)) << "a worker did not end";
        eventActionsSetClock(nullptr);
        // Stays null when SetUp gave up early, because googletest calls TearDown even after a
        // fatal failure in SetUp.
        if (notifier)
            eventActionsForget(notifier);
        leaveClientSandbox();
    }

    // Fills in only the address of a record. Tests go on with the pointer that addDevice returns,
    // not with this local record.
    static ONVIF_DEVICE_EX makeRecord(const char* host, int port)
    {
        ONVIF_DEVICE_EX rec;
        strncpy(rec.probe.xaddr.host, host, sizeof(rec.probe.xaddr.host) - 1);
        rec.probe.xaddr.port = (uint32_t)port;
        return rec;
    }

    // A /bin/sh script under a folder whose name holds a space; each run appends its argument
    // count to the marks file.
    QString markerScript()
    {
        const QString dir = tmp.filePath("event programs");
        EXPECT_TRUE(QDir().mkpath(dir));
        const QString path = dir + "/mark run.sh";
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // "$#" is the shell's own argument count. Appending gives one line per run, so the number
        // of lines is the number of runs. The single quotes keep a marks path with blanks in one
        // piece.
        f.write("#!/bin/sh\necho \"$#\" >> '" + markFile.toUtf8() + "'\n");
        f.close();
        EXPECT_EQ(0, chmod(QFile::encodeName(path).constData(), 0755));
        return path;
    }
    QStringList marks()
    {
        // The file does not exist until the script first runs, so failing to open it means no runs
        // yet. Two runs leave "0\n0\n", which splits into two entries once the empty piece after
        // the last newline is skipped.
        QFile f(markFile);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    // Waits until both worker marks of the device are back to 0. That says the workers are done,
    // not that the started script has written its line, so tests that count runs also wait for
    // marks().
    static bool idle(ONVIF_DEVICE_EX* d)
    {
        return QTest::qWaitFor([d] { return d->eventPresetThread.load() == 0 && d->eventProgramThread.load() == 0; },
                               kWaitMs);
    }
    // Gives back how many workers the message started: 0 when no rule matched, or when a rule's
    // worker was refused by a hold or a gap. The message lives only for the length of the call.
    int run(ONVIF_DEVICE_EX* d, const char* topic)
    {
        const ONVIF_NotificationMessage m = message(topic);
        return eventActionsProcess(window(), d, &m);
    }
};

TEST_F(EventActionTest, AFreeSlotEndsTheRules)
{
    const QString script = markerScript();
    // Slot 0: a preset on a camera that is not in the list (ends at once); slot 2: a program.
    notifier->eventActions[0] = presetRule(1, "127.0.0.77", 1, "1");
    // Slot 1 is left unused, and an unused slot ends the scan. The call below therefore returns 1,
    // for the preset worker alone.
    notifier->eventActions[2] = programRule(1, script);
    // The counter runs on over the whole process, so tests compare with its value at their start
    // and not with zero.
    const int before = eventActionsProgramsStarted();
    EXPECT_EQ(run(notifier, kMotionTopic), 1);
    ASSERT_TRUE(idle(notifier));
    EXPECT_EQ(eventActionsProgramsStarted(), before) << "the rule after the free slot ran";

    // A disabled rule fills its slot but does not run; the rule after it does.
    notifier->eventActions[1] = programRule(1, script);
    notifier->eventActions[1].disabled = 1;
    // Two workers: the preset from slot 0 and the program from slot 2. The disabled rule in slot 1
    // is stepped over and not counted.
    EXPECT_EQ(run(notifier, kMotionTopic), 2);
    ASSERT_TRUE(idle(notifier));
    EXPECT_EQ(eventActionsProgramsStarted(), before + 1);
    ASSERT_TRUE(QTest::qWaitFor([this] { return marks().size() == 1; }, kWaitMs));
}

TEST_F(EventActionTest, MotionRulesRunOnMotionOnly)
{
    const QString script = markerScript();
    notifier->eventActions[0] = programRule(1, script);
    const int before = eventActionsProgramsStarted();
    EXPECT_EQ(run(notifier, kDarkTopic), 0);
    // Read at once, without waiting: a topic that matches no rule must not set the mark even for a
    // moment.
    EXPECT_EQ(notifier->eventProgramThread.load(), 0u);
    EXPECT_EQ(run(notifier, kMotionTopic), 1);
    ASSERT_TRUE(idle(notifier));
    EXPECT_EQ(eventActionsProgramsStarted(), before + 1);
}

TEST_F(EventActionTest, TheProgramRunsOnceWithNoArgumentsFromAPathWithSpaces)
{
    notifier->eventActions[0] = programRule(0, markerScript());
    EXPECT_EQ(run(notifier, kMotionTopic), 1);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !marks().isEmpty(); }, kWaitMs)) << "the script never ran";
    ASSERT_TRUE(idle(notifier));
    // One entry says the script ran once, and its text "0" says it got no arguments. A path split
    // at its blanks would not have reached the script.
    EXPECT_EQ(marks(), QStringList{"0"});
}

TEST_F(EventActionTest, ABurstStartsTheProgramOncePerGap)
{
    notifier->eventActions[0] = programRule(0, markerScript());
    const int before = eventActionsProgramsStarted();
    int workers = 0;
    // Twenty messages on the test clock at 0, 100, up to 1900 ms after the first. Each pass waits
    // for the worker to end, so the later messages are refused because of the gap and not because
    // a worker is still busy.
    for (int i = 0; i < 20; i++) {
        workers += run(notifier, kMotionTopic);
        ASSERT_TRUE(idle(notifier));
        clockMs += 100;
    }
    EXPECT_EQ(workers, 1);
    EXPECT_EQ(eventActionsProgramsStarted(), before + 1);
    ASSERT_TRUE(QTest::qWaitFor([this] { return marks().size() == 1; }, kWaitMs));

    // Just short of the gap since the first start: still refused; at the gap: runs again.
    clockMs += EVENT_ACTION_PROGRAM_GAP_MS - 20 * 100 - 1;
    // The loop moved the clock by 2000 ms, and the line above adds the gap less 2000 less 1, which
    // puts this message one millisecond before the gap is over.
    EXPECT_EQ(run(notifier, kMotionTopic), 0);
    clockMs += 1;
    // Exactly one gap after the first start. The refused messages in between did not push the time
    // back, or this one would be refused as well.
    EXPECT_EQ(run(notifier, kMotionTopic), 1);
    ASSERT_TRUE(idle(notifier));
    EXPECT_EQ(eventActionsProgramsStarted(), before + 2);
    ASSERT_TRUE(QTest::qWaitFor([this] { return marks().size() == 2; }, kWaitMs));
}

TEST_F(EventActionTest, ProgramsThatAreNoExecutableByFullPathAreRefused)
{
    const QString script = markerScript();
    const QString plain = tmp.filePath("plain.sh");
    QFile::copy(script, plain);
    // The copy has the same content as the script and loses only its execute permission, so a
    // refusal can come from nothing else.
    ASSERT_EQ(0, chmod(QFile::encodeName(plain).constData(), 0644));
    // A relative path would resolve against this folder, where it does exist.
    // The folder goes with the fixture: a failed row must not leave the process in it.
    const QString oldCwd = QDir::currentPath();
    QDir::setCurrent(tmp.path());
    const auto back = qScopeGuard([&] { QDir::setCurrent(oldCwd); });
    // want stands for three results at once: whether the check accepts the path, whether the
    // reason text stays empty, and whether a run raises the started counter.
    struct Row
    {
        const char* name;
        QString path;
        bool want;
    } rows[] = {
        {"absolute executable", script, true},
        {"relative", QStringLiteral("event programs/mark run.sh"), false},
        {"bare name found on PATH", QStringLiteral("sh"), false},
        {"missing", tmp.filePath("none.sh"), false},
        {"not executable", plain, false},
        {"a folder", tmp.filePath("event programs"), false},
        {"empty", QString(), false},
    };
    for (const Row& r : rows) {
        QString why;
        EXPECT_EQ(eventActionProgramUsable(r.path, &why), r.want) << r.name;
        EXPECT_EQ(why.isEmpty(), r.want) << r.name;
        if (r.path.isEmpty())
            continue;
        // The executor refuses them too, at the start of each run.
        notifier->eventActions[0] = programRule(0, r.path);
        const int before = eventActionsProgramsStarted();
        // Moves a full gap ahead for each row, so that a start that does not happen is down to the
        // path and not to the previous row's run.
        clockMs += EVENT_ACTION_PROGRAM_GAP_MS;
        // A bad path still gives 1, because the worker does start. It finds the path unusable on
        // its own and ends without raising the started counter.
        EXPECT_EQ(run(notifier, kMotionTopic), 1) << r.name;
        ASSERT_TRUE(idle(notifier)) << r.name;
        EXPECT_EQ(eventActionsProgramsStarted(), before + (r.want ? 1 : 0)) << r.name;
    }
    // Only the first row may have run the script, so one line is expected. The relative row names
    // the same script and would have added a second.
    ASSERT_TRUE(QTest::qWaitFor([this] { return marks().size() == 1; }, kWaitMs));
}

// The sockets this process holds, as /proc names them ("socket:[inode]").
std::set<std::string> ownSockets()
{
    std::set<std::string> out;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr)
        return out;
    while (struct dirent* e = readdir(d)) {
        char link[64];
        const std::string path = std::string("/proc/self/fd/") + e->d_name;
        // readlink does not terminate what it writes, so the text is built from its length.
        // Entries that are no links, such as "." and "..", give -1 and drop out.
        const ssize_t n = readlink(path.c_str(), link, sizeof(link) - 1);
        if (n > 0 && std::string(link, (size_t)n).rfind("socket:[", 0) == 0)
            out.insert(std::string(link, (size_t)n));
    }
    closedir(d);
    return out;
}

// Discovery on loopback, and a stream's unicast and multicast UDP sockets, while an event action
// starts a program: the program holds none of them (each would keep a port of ours bound, and
// read what it receives, for as long as the program lives). The program lists its own open
// files.
TEST_F(EventActionTest, AProgramHoldsNoSocketOfDiscoveryOrOfAStream)
{
    onvif_stop_probe();   // whatever an earlier case left running
    const std::set<std::string> before = ownSockets();
    // The sockets opened since before was taken. They are compared by inode and not by descriptor
    // number, so a number that is used again cannot hide a new socket. set_difference needs sorted
    // input, which std::set gives.
    auto opened = [&before] {
        std::set<std::string> now = ownSockets(), mine;
        std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::inserter(mine, mine.end()));
        return mine;
    };
    ASSERT_EQ(onvif_start_probe("127.0.0.1", 30), 0);
    // A guard rather than a call at the end, since a failed ASSERT returns from the test at once
    // and discovery would go on into the next one.
    const auto stop = qScopeGuard([] { onvif_stop_probe(); });
    // The listening socket and the one that sends on 127.0.0.1.
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened().size() >= 2; }, kWaitMs)) << "discovery opened no sockets";
    const SOCKET udp = rcua_init_udp_connection(0, AF_INET);
    const SOCKET mc = rcua_init_mc_connection(0, "239.255.12.34");
    const auto closeBoth = qScopeGuard([udp, mc] {
        plat_socket_close(udp);
        plat_socket_close(mc);
    });
    ASSERT_NE(udp, INVALID_SOCKET_FD);
    ASSERT_NE(mc, INVALID_SOCKET_FD);
    const std::set<std::string> ours = opened();
    // Two from discovery plus the unicast and the multicast one. With fewer, the comparison below
    // would check less than the test claims.
    ASSERT_GE(ours.size(), 4u);

    const QString listing = tmp.filePath("fds");
    const QString path = tmp.filePath("list fds.sh");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // "$$" is the shell's own process id, so the loop lists the files of the started program and
    // not those of readlink. The output goes to a ".part" file that is renamed when complete, so
    // once the listing exists it can be read whole.
    f.write("#!/bin/sh\nfor f in /proc/$$/fd/*; do readlink \"$f\"; done > '" + listing.toUtf8() + ".part'\n"
            "mv '" + listing.toUtf8() + ".part' '" + listing.toUtf8() + "'\n");
    f.close();
    ASSERT_EQ(0, chmod(QFile::encodeName(path).constData(), 0755));
    notifier->eventActions[0] = programRule(0, path);
    EXPECT_EQ(run(notifier, kMotionTopic), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(listing); }, kWaitMs)) << "the program never ran";
    ASSERT_TRUE(idle(notifier));

    QFile l(listing);
    ASSERT_TRUE(l.open(QIODevice::ReadOnly));
    const QStringList held = QString::fromUtf8(l.readAll()).split('\n', Qt::SkipEmptyParts);
    // An empty listing would pass the check below without having looked at anything.
    ASSERT_FALSE(held.isEmpty());
    std::string inherited;
    // An inherited descriptor leads to the same socket and so to the same "socket:[inode]" text in
    // both processes, which makes comparing the texts enough.
    for (const QString& h : held)
        if (ours.count(h.toStdString()))
            inherited += " " + h.toStdString();
    EXPECT_EQ(inherited, "") << "of " << ours.size() << " sockets, the program holds:" << inherited;
}

// Adds a second device, the canned camera that preset rules move, so a test can tell the device
// that notifies from the device that moves. TearDown comes from the base and ends the workers
// before the members are destroyed, so no worker is still talking to cam when it goes.
class EventPresetTest : public EventActionTest
{
protected:
    CannedDevice cam;
    ONVIF_DEVICE_EX* camera = nullptr;

    void SetUp() override
    {
        EventActionTest::SetUp();
        ASSERT_TRUE(cam.start());
        ONVIF_DEVICE_EX rec = cannedCameraRecord(cam.port());
        camera = g_pDevData->addDevice(&rec);
        ASSERT_NE(camera, nullptr);
        // A preset move needs the camera's current profile, and these two calls fetch it. A device
        // without one ends its worker at once, as the last test here shows.
        ASSERT_EQ(1, onvif_api_GetCapabilities(camera)) << onvif_GetErrString(camera);
        ASSERT_EQ(1, onvif_api_GetProfiles(camera)) << onvif_GetErrString(camera);
        // Drops the set-up requests, so that what is recorded from here on was caused by the test.
        cam.clear_requests();
    }
    std::vector<CannedRequest> gotos()
    {
        std::vector<CannedRequest> out;
        for (const CannedRequest& r : cam.requests())
            if (r.op == "GotoPreset")
                out.push_back(r);
        return out;
    }
    // Returns once n moves have arrived, which does not rule out more. Tests that need an exact
    // count check the size later, after the workers have ended.
    bool waitGotos(size_t n)
    {
        return QTest::qWaitFor([&] { return gotos().size() >= n; }, kWaitMs);
    }
};

TEST_F(EventPresetTest, ASecondMotionInsideTheHoldIsDroppedAndTheHoldLiesOnTheNotifier)
{
    struct Row
    {
        const char* name;
        const char* answer;     // GotoPreset's answer file; its failure changes nothing here
        int status;
    } rows[] = {
        {"the camera moves", "ptz.GotoPreset.xml", 200},
        {"the camera refuses the token", "ptz.GotoPresetMissing.xml", 500},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        cam.set_answer("ptz.GotoPreset", r.status, canned_read_file(canned_default_answers() + "/" + r.answer));
        cam.clear_requests();
        // The two rules ask for different presets, so the token in a request tells which device's
        // rule sent it: 1 for the notifier's, 2 for the camera's own.
        notifier->eventActions[0] = presetRule(1, "127.0.0.1", cam.port(), "1");
        camera->eventActions[0] = presetRule(0, "127.0.0.1", cam.port(), "2");
        EXPECT_EQ(run(notifier, kMotionTopic), 1);
        ASSERT_TRUE(waitGotos(1));
        const std::vector<CannedRequest> first = gotos();
        EXPECT_NE(first[0].body.find("<tptz:ProfileToken>Profile_1</tptz:ProfileToken>"), std::string::npos);
        EXPECT_NE(first[0].body.find("<tptz:PresetToken>1</tptz:PresetToken>"), std::string::npos);
        // The request leaves out any speed, not just a particular value.
        EXPECT_EQ(first[0].body.find("Speed"), std::string::npos);

        // The second motion comes inside the hold: dropped, not queued.
        EXPECT_NE(notifier->eventPresetThread.load(), 0u);
        EXPECT_EQ(run(notifier, kMotionTopic), 0);
        // The moved camera is not held: its own rules run.
        EXPECT_EQ(camera->eventPresetThread.load(), 0u);
        EXPECT_EQ(run(camera, kDarkTopic), 1);
        ASSERT_TRUE(waitGotos(2));

        // Closing cuts the holds short instead of waiting them out.
        eventActionsStop(nullptr);
        // Half the hold is the limit, so this can only succeed if the holds were cut short.
        EXPECT_TRUE(eventActionsWait(nullptr, EVENT_ACTION_PRESET_HOLD_MS / 2));
        EXPECT_EQ(notifier->eventPresetThread.load(), 0u);
        EXPECT_EQ(camera->eventPresetThread.load(), 0u);
        const std::vector<CannedRequest> all = gotos();
        // Still two after all workers have ended, so the dropped motion was not sent late.
        ASSERT_EQ(all.size(), 2u);
        EXPECT_NE(all[1].body.find("<tptz:PresetToken>2</tptz:PresetToken>"), std::string::npos);
    }
}

TEST_F(EventPresetTest, DeletingTheNotifierEndsItsHoldOnly)
{
    notifier->eventActions[0] = presetRule(1, "127.0.0.1", cam.port(), "1");
    camera->eventActions[0] = presetRule(1, "127.0.0.1", cam.port(), "1");
    EXPECT_EQ(run(notifier, kMotionTopic), 1);
    ASSERT_TRUE(waitGotos(1));
    // A second worker on another notifier moving nothing stays untouched by the first's cancel.
    ONVIF_DEVICE_EX rec = makeRecord("127.0.0.10", 8000);
    ONVIF_DEVICE_EX* other = g_pDevData->addDevice(&rec);
    ASSERT_NE(other, nullptr);
    other->eventActions[0] = presetRule(0, "127.0.0.1", cam.port(), "3");
    EXPECT_EQ(run(other, kMotionTopic), 1);
    ASSERT_TRUE(waitGotos(2));

    // Stops this device's workers and waits for them in one call. As the limit is half the hold,
    // returning true means the hold was cut.
    EXPECT_TRUE(eventActionsCancel(notifier, EVENT_ACTION_PRESET_HOLD_MS / 2));
    EXPECT_EQ(notifier->eventPresetThread.load(), 0u);
    EXPECT_FALSE(eventActionsInUse(notifier));
    EXPECT_NE(other->eventPresetThread.load(), 0u) << "another device's hold was cut";
    EXPECT_TRUE(eventActionsInUse(other));
    // The other notifier's hold still does its work: its next event starts nothing.
    EXPECT_EQ(run(other, kMotionTopic), 0);

    // The camera other moves is in use too: its record must outlive the move. Stopping for it
    // ends the hold of the worker that moves it.
    EXPECT_TRUE(eventActionsInUse(camera));
    eventActionsStop(camera);
    EXPECT_TRUE(eventActionsWait(camera, EVENT_ACTION_PRESET_HOLD_MS / 2));
    EXPECT_EQ(other->eventPresetThread.load(), 0u);
    EXPECT_FALSE(eventActionsInUse(camera));
}

// Guards both vectors below, which the hook fills and the test reads while workers may still be
// ending.
std::mutex g_endMu;
std::vector<std::pair<ONVIF_DEVICE_EX*, ONVIF_DEVICE_EX*>> g_ends;
std::vector<uint32_t> g_marksAtEnd;
// target is the camera a preset worker moves, and null for a program worker. That is how the hook
// knows which of the device's two marks to read.
void recordEnd(ONVIF_DEVICE_EX* device, ONVIF_DEVICE_EX* target)
{
    std::lock_guard<std::mutex> lock(g_endMu);
    g_ends.emplace_back(device, target);
    // The worker's own kind: a program ends while the preset worker still holds.
    g_marksAtEnd.push_back(target ? device->eventPresetThread.load() : device->eventProgramThread.load());
}

TEST_F(EventPresetTest, EachWorkerReportsItsEndAfterClearingItsMark)
{
    {
        // The lock has its own scope, so it is released before any worker starts. Held longer, it
        // would block recordEnd.
        std::lock_guard<std::mutex> lock(g_endMu);
        g_ends.clear();
        g_marksAtEnd.clear();
    }
    eventActionsSetEndHook(recordEnd);
    notifier->eventActions[0] = presetRule(1, "127.0.0.1", cam.port(), "1");
    notifier->eventActions[1] = programRule(1, markerScript());
    EXPECT_EQ(run(notifier, kMotionTopic), 2);
    ASSERT_TRUE(waitGotos(1));
    eventActionsStop(notifier);
    EXPECT_TRUE(eventActionsWait(nullptr, kWaitMs));
    // A worker reports after it left the executor's list.
    EXPECT_TRUE(QTest::qWaitFor([] {
        std::lock_guard<std::mutex> lock(g_endMu);
        return g_ends.size() >= 2;
    }, kWaitMs));
    // Taken out only after both reports have arrived, or a late one would be missed.
    eventActionsSetEndHook(nullptr);
    std::lock_guard<std::mutex> lock(g_endMu);
    ASSERT_EQ(g_ends.size(), 2u);
    // The two workers may end in either order. Sorting by target puts the null of the program
    // worker first and the camera second.
    std::sort(g_ends.begin(), g_ends.end(), [](auto& a, auto& b) { return a.second < b.second; });
    EXPECT_EQ(g_ends[0], std::make_pair(notifier, (ONVIF_DEVICE_EX*)nullptr)) << "the program worker";
    EXPECT_EQ(g_ends[1], std::make_pair(notifier, camera)) << "the preset worker";
    // Both are 0, so each worker had cleared its own mark before it reported, and a hook may start
    // from there.
    EXPECT_EQ(g_marksAtEnd, (std::vector<uint32_t>{0u, 0u}));
}

TEST_F(EventPresetTest, NoCameraOrNoProfileEndsAtOnce)
{
    // Three ways for a move to have no target: no device has that address and port, the address is
    // of a kind that is not matched, or the device is found (it is the notifier itself) but its
    // profiles were never fetched.
    struct Row
    {
        const char* name;
        const char* host;
        int port;
    } rows[] = {
        {"camera not in the list", "127.0.0.1", 1},
        {"a P2P address never matches", "p2p://127.0.0.1", 0},
        {"no current profile", "127.0.0.9", 8000},
    };
    for (const Row& r : rows) {
        notifier->eventActions[0] = presetRule(0, r.host, r.port, "1");
        // The worker is started in each case and counted. The missing camera or profile shows only
        // once it looks for its target.
        EXPECT_EQ(run(notifier, kMotionTopic), 1) << r.name;
        ASSERT_TRUE(idle(notifier)) << r.name << ": held without a move";
    }
    EXPECT_TRUE(gotos().empty());
}

} // namespace
