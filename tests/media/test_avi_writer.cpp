// The AVI writer and the recorder on top of it: the byte layout of a small MJPEG file worked out
// by hand, exclusive creation and safe names, roll-over, a full disk (a 2 MiB tmpfs in a mount
// namespace of a child) and the repair of a recording killed with SIGKILL.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "child_exec.h"
#include "shell_out.h"
#include "avi_recorder.h"
#include "avi_writer.h"
#include "video_test_stream.h"

namespace {

#define FRAME_MS 67     // 15 fps, the clip's rate

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return (uint32_t)b[at] | ((uint32_t)b[at + 1] << 8) | ((uint32_t)b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24);
}

std::string fcc(const std::vector<uint8_t>& b, size_t at)
{
    return std::string((const char*)&b[at], 4);
}

bool exists(const std::string& p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

struct TempDir {
    std::string path;
    TempDir()
    {
        char t[] = "/tmp/marlune-avi-XXXXXX";
        path = mkdtemp(t) ? t : "";
    }
    ~TempDir() { system(("rm -rf '" + path + "'").c_str()); }
};

// A case's child side runs in a fresh run of this program on that case alone, told its role,
// the write end of the case's pipe and its folder by the environment. Code run straight after
// fork() in a process whose other threads may hold a lock (the allocator's, a library's) can
// wait on it for ever, and earlier cases of a whole run can leave such threads behind.
const char kChildEnv[] = "MARLUNE_AVI_CHILD";

// Runs this program again on the running case as role, handing it fd and dir; its errors go
// beside ours. The child's pid, -1 when it could not start.
pid_t startChild(const char* role, int fd, const std::string& dir)
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return -1;
    self[n] = 0;
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::vector<std::string> args = {self, std::string("--gtest_filter=") + t->test_suite_name() + "." + t->name()};
    const std::vector<std::string> env = {std::string(kChildEnv) + "=" + role + ":" + std::to_string(fd) + ":" + dir};
    ChildExec ex(args, env);
    const pid_t pid = fork();
    if (pid == 0) {
        // Only exec from here. The child goes with the test, even one that crashed: left
        // behind it would hold the runner's output open. gtest's report of its run is not ours.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            _exit(127);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, STDOUT_FILENO);
        execve(ex.argv[0], ex.argv.data(), ex.envp.data());
        _exit(127);
    }
    return pid;
}

// Kills and reaps the child when the case ends, however it ends.
struct ChildGuard {
    pid_t pid;
    ~ChildGuard() { end(); }
    void end()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
};

// In a child started by startChild as role: its pipe's write end and the case's folder.
bool childRole(const char* role, int* fd, std::string* dir)
{
    const char* v = getenv(kChildEnv);
    const size_t len = strlen(role);
    if (v == nullptr || strncmp(v, role, len) != 0 || v[len] != ':')
        return false;
    char* rest = nullptr;
    *fd = (int)strtol(v + len + 1, &rest, 10);
    if (*rest != ':')
        _exit(4);
    *dir = rest + 1;
    return true;
}

// Five seconds of 15 fps H.264 with a key frame each second, as access units.
const TestStream& h264Units()
{
    static TestStream s = split_access_units(
        make_ffmpeg_stream("testsrc=size=320x240:rate=15:duration=5",
                           "-c:v libx264 -g 15 -bf 0 -x264-params aud=1 -f h264", "h264"),
        AV_CODEC_ID_H264);
    return s;
}

// The same five seconds as MJPEG: pictures that state no rate of their own.
const TestStream& mjpegUnits()
{
    static TestStream s = split_access_units(
        make_ffmpeg_stream("testsrc=size=160x120:rate=15:duration=5", "-c:v mjpeg -q:v 8 -f mjpeg", "mjpeg"),
        AV_CODEC_ID_MJPEG);
    return s;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

}  // namespace

TEST(AviWriter, MjpegLayoutOfThreeFramesMatchesTheHandWorkedBytes)
{
    TempDir dir;
    const std::string path = dir.path + "/m.avi";
    avi_ctx* ctx = avi_write_open(path.c_str());
    ASSERT_NE(ctx, nullptr);
    avi_set_video_info(ctx, 0, 0, 0, AVI_FOURCC_JPEG);
    ASSERT_EQ(avi_update_header(ctx), 0);
    EXPECT_TRUE(exists(path + ".idx"));
    for (int len : {1001, 2000, 3000}) {
        std::vector<uint8_t> f((size_t)len, (uint8_t)(len & 0xFF));
        ASSERT_EQ(avi_write_video(ctx, f.data(), len, 0, 1, 1000), 0);
    }
    ASSERT_EQ(avi_write_close(ctx), 0);
    EXPECT_FALSE(exists(path + ".idx")) << "a clean close leaves no side file";

    std::vector<uint8_t> b = readFile(path);
    // 12 RIFF + 8 + 192 hdrl + 12 movi = 224; chunks of 8+1001+1, 8+2000, 8+3000; idx1 8+48.
    ASSERT_EQ(b.size(), 6306u);
    const struct {
        size_t at;
        uint32_t value;
        const char* what;
    } words[] = {
        {4, 6298, "RIFF size"},       {16, 192, "hdrl size"},        {28, 56, "avih size"},
        {32, 40000, "us per frame"},  {44, 0x910, "avih flags"},     {48, 3, "total frames"},
        {56, 1, "streams"},           {60, 0x100000, "suggested"},   {92, 116, "strl size"},
        {104, 56, "strh size"},       {128, 1, "scale"},             {132, 25, "rate"},
        {140, 3, "length"},           {168, 40, "strf size"},        {172, 40, "bitmap size"},
        {216, 6030, "movi size"},     {228, 1001, "first size"},     {1238, 2000, "second size"},
        {3246, 3000, "third size"},   {6254, 48, "idx1 size"},       {6258 + 4, 0x10, "key flag"},
        {6258 + 8, 224, "first offset"}, {6258 + 12, 1001, "first len"}, {6274 + 8, 1234, "second offset"},
        {6290 + 8, 3242, "third offset"}, {6290 + 12, 3000, "third len"},
    };
    for (auto& w : words)
        EXPECT_EQ(le32(b, w.at), w.value) << w.what;
    const struct {
        size_t at;
        const char* fourcc;
    } tags[] = {{0, "RIFF"}, {8, "AVI "}, {12, "LIST"}, {20, "hdrl"}, {24, "avih"}, {88, "LIST"},
                {96, "strl"}, {100, "strh"}, {108, "vids"}, {112, "JPEG"}, {164, "strf"}, {188, "JPEG"},
                {212, "LIST"}, {220, "movi"}, {224, "00dc"}, {1234, "00dc"}, {3242, "00dc"}, {6250, "idx1"},
                {6258, "00dc"}};
    for (auto& t : tags)
        EXPECT_EQ(fcc(b, t.at), t.fourcc) << t.at;
    EXPECT_EQ(b[224 + 8 + 1001], 0) << "odd frame padded";
}

TEST(AviWriter, NamesStayInTheFolderAndNothingIsOverwritten)
{
    const struct {
        const char* in;
        const char* want;
    } rows[] = {
        {"[fe80::1]:554/../x", "[fe80__1]_554_.._x"},
        {"../../etc/passwd", "_._.._etc_passwd"},
        {"cam 1*?\"<>|\\", "cam_1_______"},
        {"192.168.1.10", "192.168.1.10"},
        {"", ""},
    };
    for (auto& r : rows) {
        char out[64];
        avi_safe_file_name(r.in, out, sizeof(out));
        EXPECT_STREQ(out, r.want) << r.in;
    }

    TempDir dir;
    const std::string taken = dir.path + "/keep.avi";
    { std::ofstream(taken) << "user data"; }
    EXPECT_EQ(avi_write_open(taken.c_str()), nullptr);
    EXPECT_EQ(readFile(taken).size(), 9u) << "an existing file is left as it was";

    // Many files for one base in the same millisecond: every one new, all in the folder.
    std::vector<std::string> paths;
    for (int i = 0; i < 5; i++) {
        char out[AVI_NAME_MAX];
        avi_ctx* c = avi_write_open_unique(dir.path.c_str(), "[fe80::1]:554/../x", out, sizeof(out));
        ASSERT_NE(c, nullptr);
        paths.push_back(out);
        avi_write_close(c);
    }
    for (size_t i = 0; i < paths.size(); i++) {
        EXPECT_EQ(paths[i].rfind(dir.path + "/[fe80__1]_554_.._x_", 0), 0u) << paths[i];
        EXPECT_EQ(paths[i].find('/', dir.path.size() + 1), std::string::npos) << paths[i];
        for (size_t j = 0; j < i; j++)
            EXPECT_NE(paths[i], paths[j]);
    }
}

// Both streams with the most codec configuration kept: the header is built whole or not at
// all, and its length is the one its own hdrl list states.
TEST(AviWriter, AHeaderThatDoesNotFitIsRefusedNotCut)
{
    TempDir dir;
    avi_ctx* c = avi_write_open((dir.path + "/h.avi").c_str());
    ASSERT_NE(c, nullptr);
    avi_set_video_info(c, 25, 640, 480, AVI_FOURCC_H264);
    const std::vector<uint8_t> vextra(AVI_EXTRA_MAX - 1, 0x42);    // odd: a pad byte follows
    avi_set_video_extra_info(c, vextra.data(), (int)vextra.size());
    avi_set_audio_info(c, 1, 8000, AVI_FMT_AAC);
    const std::vector<uint8_t> aextra(AVI_EXTRA_MAX, 0x24);
    avi_set_audio_extra_info(c, aextra.data(), (int)aextra.size());

    std::vector<uint8_t> b(4 * AVI_EXTRA_MAX);
    const int whole = avi_build_header(c, b.data(), (int)b.size());
    ASSERT_GT(whole, 0);
    b.resize((size_t)whole);
    EXPECT_EQ(fcc(b, 0), "RIFF");
    EXPECT_EQ(fcc(b, 20), "hdrl");
    EXPECT_EQ((size_t)le32(b, 16) + 20 + 12, (size_t)whole) << "hdrl, then the movi list head";
    EXPECT_EQ(fcc(b, (size_t)whole - 12), "LIST");
    EXPECT_EQ(fcc(b, (size_t)whole - 4), "movi");

    std::vector<uint8_t> out((size_t)whole);
    for (int size : {0, 4, 11, whole / 2, whole - 12, whole - 4, whole - 1}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(avi_build_header(c, out.data(), size), -1);
    }
    EXPECT_EQ(avi_build_header(c, out.data(), whole), whole);
    EXPECT_EQ(out, b);
    EXPECT_EQ(avi_write_close(c), 0);
}

TEST(AviRecorder, RollsOverBySizeAndEveryFileStartsWithParameterSetsAndAKeyFrame)
{
    const TestStream& s = h264Units();
    ASSERT_GT(s.units.size(), 60u);
    TempDir dir;
    CAviRecorder rec;
    AviRecordStream st;
    st.fourcc = AVI_FOURCC_H264;
    AviRecordLimits lim;
    lim.maxBytes = 16 * 1024;
    ASSERT_TRUE(rec.start(dir.path, "10.0.0.1:554", st, lim, nullptr));
    uint32_t tick = 1000;
    for (int loop = 0; loop < 2; loop++)
        for (auto& u : s.units)
            ASSERT_TRUE(rec.pushVideo(u.data(), (int)u.size(), 1, tick += FRAME_MS));
    rec.stop();
    std::vector<std::string> files = rec.files();
    ASSERT_GE(files.size(), 3u);
    for (auto& f : files) {
        if (!exists(f)) {
            EXPECT_EQ(f, files.back()) << "only a last file that never saw a key frame is dropped";
            continue;
        }
        EXPECT_FALSE(exists(f + ".idx")) << f;
        EXPECT_EQ(shell_out("ffmpeg -nostdin -v error -i '" + f + "' -f null - 2>&1"), "") << f;
        std::string first = shell_out("ffprobe -v error -select_streams v -show_entries frame=key_frame "
                                "-of default=nw=1:nk=1 '" + f + "' | head -n 1");
        EXPECT_EQ(first, "1\n") << f;
        std::vector<uint8_t> b = readFile(f);
        EXPECT_LE((int64_t)b.size(), lim.maxBytes + 64 * 1024) << f;
    }
}

// The child's side: records into a 2 MiB tmpfs over dir until the disk is full; writes the
// reason it was told and whether the recorder stopped to out.
[[noreturn]] void fullDiskChild(int out, const std::string& dir)
{
    const TestStream& s = h264Units();
    // A mount namespace of our own: the tmpfs is gone when the child is.
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 ||
        mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=2m") != 0)
        _exit(2);
    std::mutex m;
    std::condition_variable cv;
    std::string reason;
    CAviRecorder rec;
    AviRecordStream st;
    st.fourcc = AVI_FOURCC_H264;
    if (!rec.start(dir, "cam", st, AviRecordLimits(), [&](const std::string& r) {
            std::lock_guard<std::mutex> lk(m);
            reason = r;
            cv.notify_all();
        }))
        _exit(3);
    // 2 MiB holds a few loops of the clip.
    for (int loop = 0; loop < 200 && rec.isRunning(); loop++)
        for (auto& u : s.units)
            rec.pushVideo(u.data(), (int)u.size(), 1);
    {
        std::unique_lock<std::mutex> lk(m);
        cv.wait_for(lk, std::chrono::seconds(20), [&] { return !reason.empty(); });
    }
    bool stopped = !rec.isRunning();
    bool pushRefused = !rec.pushVideo(s.units[0].data(), (int)s.units[0].size(), 1);
    rec.stop();
    std::string msg = reason + (stopped && pushRefused ? "|stopped" : "|running");
    (void)!write(out, msg.data(), msg.size());
    _exit(0);
}

TEST(AviRecorder, AFullDiskEndsTheRecordingWithTheReason)
{
    int out;
    std::string childDir;
    if (childRole("full_disk", &out, &childDir))
        fullDiskChild(out, childDir);
    TempDir dir;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = startChild("full_disk", fds[1], dir.path);
    ASSERT_GT(pid, 0);
    close(fds[1]);
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0)
        got.append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "2: no tmpfs could be mounted, 3: no file, 127: the child did not start";
    EXPECT_EQ(got, std::string(strerror(ENOSPC)) + "|stopped");
}

// The child's side: records four loops of the clip into dir, writes the file's path to out
// and waits to be killed.
[[noreturn]] void killedChild(int out, const std::string& dir)
{
    const TestStream& s = h264Units();
    CAviRecorder rec;
    AviRecordStream st;
    st.fourcc = AVI_FOURCC_H264;
    if (!rec.start(dir, "cam", st, AviRecordLimits(), nullptr))
        _exit(3);
    uint32_t tick = 1000;
    for (int loop = 0; loop < 4; loop++)
        for (auto& u : s.units)
            rec.pushVideo(u.data(), (int)u.size(), 1, tick += FRAME_MS);
    std::string path = rec.currentPath();
    (void)!write(out, path.data(), path.size());
    close(out);
    for (;;)
        pause();
}

TEST(AviRecorder, AKilledRecordingKeepsItsFilesAndTheRepairFinishesThem)
{
    int out;
    std::string childDir;
    if (childRole("killed", &out, &childDir))
        killedChild(out, childDir);
    const TestStream& s = h264Units();
    TempDir dir;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ChildGuard child{startChild("killed", fds[1], dir.path)};
    ASSERT_GT(child.pid, 0);
    close(fds[1]);
    std::string path;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0)
        path.append(buf, (size_t)n);
    close(fds[0]);
    ASSERT_FALSE(path.empty());
    // Wait until the writer has put most of it on disk: 4 loops of the clip.
    size_t total = 0;
    for (auto& u : s.units)
        total += u.size();
    for (int i = 0; i < 2000 && readFile(path).size() < total * 3; i++)
        usleep(5000);
    child.end();

    ASSERT_TRUE(exists(path));
    ASSERT_TRUE(exists(path + ".idx"));
    std::vector<uint8_t> before = readFile(path);
    EXPECT_EQ(le32(before, 4), 0xFFFFFFFFu) << "no final header yet";
    std::string decoded = shell_out("ffprobe -v error -count_frames -select_streams v -show_entries "
                              "stream=nb_read_frames -of csv=p=0 '" + path + "'");
    EXPECT_GT(atol(decoded.c_str()), 0) << "the interrupted file decodes";

    EXPECT_EQ(avi_repair_folder(dir.path.c_str()), 1);
    EXPECT_FALSE(exists(path + ".idx"));
    EXPECT_EQ(shell_out("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1"), "");
    std::vector<uint8_t> after = readFile(path);
    EXPECT_EQ(le32(after, 4), (uint32_t)after.size() - 8);
    std::string frames = shell_out("ffprobe -v error -count_frames -select_streams v -show_entries "
                             "stream=nb_read_frames,nb_frames -of csv=p=0 '" + path + "'");
    char* rest = nullptr;
    long header_frames = strtol(frames.c_str(), &rest, 10);
    ASSERT_EQ(*rest, ',') << frames;
    long read_frames = strtol(rest + 1, nullptr, 10);
    EXPECT_GE(read_frames, (long)s.units.size() * 3);
    EXPECT_EQ(header_frames, read_frames) << "the header counts every picture";
    std::string dur = shell_out("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'");
    EXPECT_NEAR(atof(dur.c_str()), read_frames / 15.0, 0.5) << "the rate measured while recording";
    EXPECT_EQ(avi_repair_folder(dir.path.c_str()), 0) << "a finished file is left alone";
}

// However the frames arrive (a busy machine hands a backlog over at once, a bridge gives no
// timestamps), every picture is in the file once, in order, one frame interval apart at the
// stream's own rate, and ffmpeg reads it without a timestamp complaint.
TEST(AviRecorder, FramesPushedAtOnceKeepTheirOrderAndTheStreamsRate)
{
    const uint32_t kStep = 90000 / 15;
    const struct {
        const char* what;
        bool h264;
        uint32_t firstTs;       // 0: no timestamps
        uint32_t tickStep;      // ms between arrivals; 0: all in one burst
        const char* rate;
    } rows[] = {
        {"h264 timestamps, one burst", true, 123456, 0, "15/1"},
        {"h264 timestamps wrapping 32 bits, one burst", true, 0xFFFFFFFFu - 10 * kStep + 500, 0, "15/1"},
        {"h264 without timestamps, one burst: the SPS's rate", true, 0, 0, "15/1"},
        {"mjpeg timestamps, one burst", false, 7, 0, "15/1"},
        {"mjpeg without timestamps, paced arrivals", false, 0, 50, "20/1"},
        {"mjpeg without timestamps, one burst: no rate is known", false, 0, 0, "25/1"},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.what);
        const TestStream& s = r.h264 ? h264Units() : mjpegUnits();
        ASSERT_GT(s.units.size(), 60u);
        TempDir dir;
        CAviRecorder rec;
        AviRecordStream st;
        st.fourcc = r.h264 ? AVI_FOURCC_H264 : AVI_FOURCC_JPEG;
        ASSERT_TRUE(rec.start(dir.path, "cam", st, AviRecordLimits(), nullptr));
        uint32_t ts = r.firstTs, tick = 5000;
        int pictures = 0;
        for (int loop = 0; loop < 2; loop++) {
            for (auto& u : s.units) {
                ASSERT_TRUE(rec.pushVideo(u.data(), (int)u.size(), ts, tick));
                pictures++;
                if (r.firstTs != 0)
                    ts += kStep;
                tick += r.tickStep;
            }
        }
        rec.stop();
        ASSERT_EQ(rec.files().size(), 1u);
        const std::string f = rec.files()[0];
        EXPECT_EQ(shell_out("ffmpeg -nostdin -v error -i '" + f + "' -f null - 2>&1"), "");
        EXPECT_EQ(shell_out("ffprobe -v error -select_streams v -show_entries stream=avg_frame_rate -of csv=p=0 '" + f + "'"),
                  std::string(r.rate) + "\n");
        EXPECT_EQ(shell_out("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames "
                      "-of csv=p=0 '" + f + "'"),
                  std::to_string(pictures) + "\n");
        // AVI times a chunk by its place: one per picture, none doubled or missing.
        std::vector<std::string> dts =
            lines(shell_out("ffprobe -v error -select_streams v -show_entries packet=dts -of csv=p=0 '" + f + "'"));
        ASSERT_EQ((int)dts.size(), pictures);
        for (int i = 0; i < pictures; i++)
            ASSERT_EQ(dts[(size_t)i], std::to_string(i)) << "chunk " << i;
    }
}
