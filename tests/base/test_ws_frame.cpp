/*
 * Tests WebSocket framing first against fixed header bytes and then against a separate server
 * process. The encoder writes the header into the bytes in front of the payload, so encode leaves
 * room there and cuts the finished frame out, and decode_prefix hands the decoder the first n
 * bytes of it. The decoder returns 1 for a whole frame, 0 when it needs more bytes and -1 for a
 * length over the limit. The WsPeer fixture starts the server, connects and upgrades; after that
 * SendFrame and ReadFrame exchange frames, with received bytes collected in rx_.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base64.h"
#include "log_capture.h"
#include "sha1.h"
#include "sys_os.h"
#include "word_analyse.h"
#include "ws_frame.h"

namespace {

// A frame built by ws_encode_data in a buffer with the header room in front.
struct Encoded {
    // Holds header and payload without the unused part of the room in front.
    std::vector<uint8_t> frame;
    // The payload starts at this offset, and in a masked frame the four key bytes lie right before
    // it.
    int header_len;
};

// Byte i is i * 7 + 3 cut to 8 bits: 3, 10, 17 and so on. As 7 is odd, the values repeat only
// after 256 bytes, so a payload shifted by a few bytes does not compare equal.
std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (uint8_t)(i * 7 + 3);
    return v;
}

Encoded encode(const std::vector<uint8_t>& payload, int opcode, int mask)
{
    std::vector<uint8_t> room(WS_MAX_HEADER_LEN + payload.size());
    std::copy(payload.begin(), payload.end(), room.begin() + WS_MAX_HEADER_LEN);
    Encoded e;
    // The pointer given is the start of the payload, not of the buffer. The header goes into the
    // bytes right before it, and masking changes the payload in place.
    e.header_len = ws_encode_data(room.data() + WS_MAX_HEADER_LEN, (int)payload.size(), opcode, mask);
    // The header ends at the payload whatever its size, so the frame begins header_len bytes
    // before it and the rest of the room is dropped.
    e.frame.assign(room.begin() + WS_MAX_HEADER_LEN - e.header_len, room.end());
    return e;
}

// Decodes the first n bytes of frame from a heap copy of exactly n bytes (ASan sees any read
// past rcv_len). The decoded copy is left in out.
int decode_prefix(const std::vector<uint8_t>& frame, size_t n, WS_FRAME* f,
                  std::vector<uint8_t>* out)
{
    out->assign(frame.begin(), frame.begin() + n);
    memset(f, 0, sizeof(*f));
    // With n = 0 the buffer is null, so the decoder has to look at rcv_len before it reads.
    // Otherwise f points into out, which must outlive it and keep its size.
    f->buf = out->empty() ? nullptr : out->data();
    f->rcv_len = (uint32_t)n;
    f->buf_size = (uint32_t)n;
    return ws_decode_data(f);
}

// 0x82 is FIN with the binary opcode, and 127 announces an eight-byte length without a mask. The
// length follows with its highest byte first: 65536 gives 0, 0, 0, 0, 0, 1, 0, 0.
std::vector<uint8_t> header_64(uint64_t len)
{
    std::vector<uint8_t> h = {0x82, 127};
    for (int i = 7; i >= 0; i--)
        h.push_back((uint8_t)(len >> (8 * i)));
    return h;
}

}  // namespace

// The lengths sit on both sides of each change of form: up to 125 in the second byte, up to 65535
// as 126 and two bytes, above that as 127 and eight bytes. A mask adds 0x80 to the second byte and
// four key bytes, so 126 masked starts its length with 0xFE and has a header of 2 + 2 + 4 = 8.
TEST(WsFrame, EncodeDecodeEveryLengthClass)
{
    struct Row {
        size_t len;
        int mask;
        int want_header;
        std::vector<uint8_t> want_len_bytes;   // the length bytes after the first byte
    } rows[] = {
        {0, 0, 2, {0x00}},
        {5, 0, 2, {0x05}},
        {5, 1, 6, {0x85}},
        {125, 0, 2, {0x7D}},
        {125, 1, 6, {0xFD}},
        {126, 0, 4, {0x7E, 0x00, 0x7E}},
        {126, 1, 8, {0xFE, 0x00, 0x7E}},
        {65535, 0, 4, {0x7E, 0xFF, 0xFF}},
        {65535, 1, 8, {0xFE, 0xFF, 0xFF}},
        {65536, 0, 10, {0x7F, 0, 0, 0, 0, 0, 1, 0, 0}},
        {65536, 1, 14, {0xFF, 0, 0, 0, 0, 0, 1, 0, 0}},
        {WS_MAXMESSAGE, 1, 14, {0xFF, 0, 0, 0, 0, 0, 0x0F, 0xFF, 0xFF}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE("payload " + std::to_string(r.len) + (r.mask ? " masked" : " unmasked"));
        std::vector<uint8_t> payload = pattern(r.len);
        Encoded e = encode(payload, WS_OPCODE_TEXT, r.mask);
        ASSERT_EQ(r.want_header, e.header_len);
        ASSERT_EQ(r.want_header + r.len, e.frame.size());
        EXPECT_EQ(0x81, e.frame[0]);
        EXPECT_EQ(r.want_len_bytes,
                  std::vector<uint8_t>(e.frame.begin() + 1, e.frame.begin() + 1 + r.want_len_bytes.size()));

        const uint8_t* key = e.frame.data() + e.header_len - 4;
        const uint8_t* wire = e.frame.data() + e.header_len;
        // Differences are counted so that a wrong payload gives one failure instead of one for
        // each byte.
        size_t diff = 0;
        for (size_t i = 0; i < r.len; i++) {
            uint8_t want = r.mask ? (uint8_t)(payload[i] ^ key[i & 3]) : payload[i];
            diff += wire[i] != want;
        }
        EXPECT_EQ(0u, diff) << "payload on the wire";

        WS_FRAME f;
        std::vector<uint8_t> got;
        ASSERT_EQ(1, decode_prefix(e.frame, e.frame.size(), &f, &got));
        EXPECT_EQ(1u, f.fin);
        EXPECT_EQ((unsigned)WS_OPCODE_TEXT, f.opcode);
        EXPECT_EQ((uint32_t)e.header_len, f.header_len);
        EXPECT_EQ(r.len, f.payload_len);
        if (r.mask) {
            // Compared as bytes, because mask_key holds them in the order received, whatever the
            // byte order of the host.
            EXPECT_EQ(0, memcmp(&f.mask_key, key, 4)) << "key in wire order";
        }
        // The decoder has unmasked in place, so the plain payload stands in got behind the header.
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), got.begin() + e.header_len));
    }
}

TEST(WsFrame, DecodeWaitsForTheWholeFrame)
{
    struct Row {
        size_t len;
        int mask;
    } rows[] = {{0, 0}, {1, 0}, {3, 1}, {125, 0}, {126, 1}, {300, 0}, {65536, 0}, {65536, 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE("payload " + std::to_string(r.len) + (r.mask ? " masked" : " unmasked"));
        Encoded e = encode(pattern(r.len), WS_OPCODE_BIN, r.mask);
        WS_FRAME f;
        std::vector<uint8_t> got;
        // Every partial header, the first payload bytes, and one byte short.
        std::vector<size_t> cuts;
        // For short frames the frame size ends the loop first: a 1-byte payload makes a 3-byte
        // frame, which gives the cuts 0, 1 and 2.
        for (size_t n = 0; n < e.frame.size() && n <= (size_t)e.header_len + 3; n++)
            cuts.push_back(n);
        // The loop does not get this far in long frames. A decoder that compared rcv_len with the
        // payload length alone, forgetting the header, would accept this cut.
        cuts.push_back(e.frame.size() - 1);
        for (size_t n : cuts)
            EXPECT_EQ(0, decode_prefix(e.frame, n, &f, &got)) << n << " bytes";
        EXPECT_EQ(1, decode_prefix(e.frame, e.frame.size(), &f, &got));
    }
}

// A bare close or pong from a server is 2 bytes; it is complete and must not wait for key
// bytes that an unmasked frame does not have.
TEST(WsFrame, ShortUnmaskedFramesDecodeAtOnce)
{
    // 0x88 and 0x8A are FIN with the opcodes 8 and 10, and 0x03 0xE8 is close code 1000. The
    // frames are shorter than the 6 bytes of the smallest masked header.
    struct Row {
        const char* name;
        std::vector<uint8_t> frame;
        unsigned opcode;
        uint32_t payload_len;
    } rows[] = {
        {"bare close", {0x88, 0x00}, WS_OPCODE_CLOSE, 0},
        {"bare pong", {0x8A, 0x00}, WS_OPCODE_PONG, 0},
        {"one-byte text", {0x81, 0x01, 'x'}, WS_OPCODE_TEXT, 1},
        {"close with code", {0x88, 0x02, 0x03, 0xE8}, WS_OPCODE_CLOSE, 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        WS_FRAME f;
        std::vector<uint8_t> got;
        ASSERT_EQ(1, decode_prefix(r.frame, r.frame.size(), &f, &got));
        EXPECT_EQ(r.opcode, f.opcode);
        EXPECT_EQ(2u, f.header_len);
        EXPECT_EQ(r.payload_len, f.payload_len);
    }
}

// The header alone separates the results: an allowed length returns 0 because the payload is
// missing, a larger one returns -1 before any payload has come. The row with (1 << 32) + 5 needs a
// check of all 64 bits, since its low 32 bits are just 5.
TEST(WsFrame, SixtyFourBitLengthLimit)
{
    struct Row {
        const char* name;
        uint64_t len;
        int want;
    } rows[] = {
        {"largest accepted", WS_MAXMESSAGE, 0},   // header alone: waits for the payload
        {"one over", WS_MAXMESSAGE + 1, -1},
        {"high word set, low word small", (1ull << 32) + 5, -1},
        {"top bit set", 0x8000000000000000ull, -1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        LogCapture cap;
        WS_FRAME f;
        std::vector<uint8_t> got;
        EXPECT_EQ(r.want, decode_prefix(header_64(r.len), 10, &f, &got));
        EXPECT_EQ(r.want < 0,
                  cap.contains("ws_decode_data, Message received was bigger than WS_MAXMESSAGE\r\n"));
    }

    // 9 of the 10 header bytes: wait; the whole 0xFFFFF payload in: decoded.
    std::vector<uint8_t> frame = header_64(WS_MAXMESSAGE);
    WS_FRAME f;
    std::vector<uint8_t> got;
    EXPECT_EQ(0, decode_prefix(frame, 9, &f, &got));
    // The header stays and the buffer grows to 10 + 0xFFFFF bytes, so the length that had to wait
    // in the table is now complete.
    frame.resize(10 + WS_MAXMESSAGE, 0x5A);
    EXPECT_EQ(1, decode_prefix(frame, frame.size(), &f, &got));
    EXPECT_EQ((uint32_t)WS_MAXMESSAGE, f.payload_len);
    EXPECT_EQ(10u, f.header_len);
}

TEST(WsFrame, MaskKeysAreFresh)
{
    std::vector<uint8_t> payload(8, 0);
    // A zero payload shows the key itself; three equal keys in a row would mean no randomness.
    Encoded a = encode(payload, WS_OPCODE_BIN, 1);
    Encoded b = encode(payload, WS_OPCODE_BIN, 1);
    Encoded c = encode(payload, WS_OPCODE_BIN, 1);
    // Two equal keys can come by chance, so the test fails only if three in a row agree.
    EXPECT_FALSE(a.frame == b.frame && b.frame == c.frame);
    // Bytes 2 to 5 are the key and bytes 6 to 9 the first payload bytes. Zero XOR key is the key,
    // so both ranges must be equal.
    EXPECT_TRUE(std::equal(a.frame.begin() + 2, a.frame.begin() + 6, a.frame.begin() + 6));

    uint8_t room[16] = {0};
    // A negative length gives 0, which cannot be mistaken for a header size because the shortest
    // header has 2 bytes.
    EXPECT_EQ(0, ws_encode_data(room + WS_MAX_HEADER_LEN, -1, WS_OPCODE_BIN, 1));
}

// Against a real WebSocket server (python3-websockets), over a raw TCP socket after the HTTP
// upgrade: our masked frames must be accepted, its unmasked ones decoded.
class WsPeer : public ::testing::Test {
protected:
    // The port has to be read from the peer's first output line before connecting. A failed ASSERT
    // leaves SetUp early, but TearDown still runs, which is why the descriptors and the pid start
    // at -1.
    void SetUp() override
    {
        int out[2], in[2];
        ASSERT_EQ(0, pipe(out));
        ASSERT_EQ(0, pipe(in));
        std::string script = std::string(MARLUNE_SOURCE_DIR) + "/tests/base/ws_peer.py";
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // If the child kept this write end, it would never see the end of its own stdin and
            // would not stop when the parent closes its side.
            close(in[1]);
            close(out[0]);
            execl("/usr/bin/python3", "python3", script.c_str(), (char*)nullptr);
            // Reached only if execl failed. _exit ends the child without running the exit handlers
            // copied from the test program.
            _exit(127);
        }
        close(in[0]);
        // While the parent held this write end open, the read loop below would block for good if
        // the peer ended without printing a line.
        close(out[1]);
        peer_stdin_ = in[1];

        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(out[0]);
        ASSERT_FALSE(line.empty()) << "ws_peer.py did not start (python3-websockets missing?)";
        port_ = std::stoi(line);

        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd_, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons((uint16_t)port_);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(0, connect(fd_, (sockaddr*)&sa, sizeof(sa)));
        Upgrade();
    }

    void TearDown() override
    {
        if (fd_ >= 0)
            close(fd_);
        if (peer_stdin_ >= 0)
            close(peer_stdin_);   // the peer ends when its stdin closes
        if (pid_ > 0) {
            int st;
            // Waits up to 50 times 100 ms for the peer to end by itself; poll without entries is
            // just a sleep.
            for (int i = 0; i < 50 && waitpid(pid_, &st, WNOHANG) == 0; i++) {
                pollfd none = {-1, 0, 0};
                poll(&none, 0, 100);
            }
            // If the loop has already collected the child, waitpid returns -1 here and not 0, so
            // the kill reaches only a process that is still running.
            if (waitpid(pid_, &st, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &st, 0);
            }
        }
    }

    void SendAll(const uint8_t* p, size_t n)
    {
        while (n > 0) {
            // send may take fewer bytes than asked, hence the loop. MSG_NOSIGNAL turns a closed
            // connection into an error return instead of a SIGPIPE that would end the test
            // program.
            ssize_t k = send(fd_, p, n, MSG_NOSIGNAL);
            ASSERT_GT(k, 0);
            p += k;
            n -= (size_t)k;
        }
    }

    // Reads more bytes into rx_; false on time-out or close.
    bool Receive()
    {
        pollfd pfd = {fd_, POLLIN, 0};
        if (poll(&pfd, 1, 5000) <= 0)
            return false;
        uint8_t tmp[65536];
        ssize_t k = recv(fd_, tmp, sizeof(tmp), 0);
        if (k <= 0)
            return false;
        rx_.insert(rx_.end(), tmp, tmp + k);
        return true;
    }

    void Upgrade()
    {
        uint8_t nonce[16];
        ASSERT_EQ(1, sys_os_random_bytes(nonce, sizeof(nonce)));
        char key[32];
        // 16 bytes make six base64 groups of four characters, the last one padded, so 24.
        ASSERT_EQ(24, base64_encode(nonce, sizeof(nonce), key, sizeof(key)));
        std::string req = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: " + key + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
        SendAll((const uint8_t*)req.data(), req.size());

        std::string head;
        size_t end;
        // The whole buffer is searched again after each read, because the empty line may be split
        // between two reads.
        while ((end = std::string(rx_.begin(), rx_.end()).find("\r\n\r\n")) == std::string::npos)
            ASSERT_TRUE(Receive()) << "no upgrade reply";
        head.assign(rx_.begin(), rx_.begin() + end + 4);
        // Only the head is removed; frame bytes that arrived with it stay in rx_ for ReadFrame.
        rx_.erase(rx_.begin(), rx_.begin() + end + 4);
        ASSERT_EQ(0u, head.find("HTTP/1.1 101")) << head;

        // RFC 6455 section 4.2.2: base64(SHA-1(key + GUID)).
        std::string k = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
        sha1_context sc;
        uint8_t digest[SHA1_DIGEST_LEN];
        sha1_starts(&sc);
        sha1_update(&sc, (const uint8_t*)k.data(), (uint32_t)k.size());
        sha1_finish(&sc, digest);
        char want[32];
        base64_encode(digest, sizeof(digest), want, sizeof(want));

        std::string accept;
        char* p = &head[0];
        int left = (int)head.size(), line_len = 0, more = 1;
        // Each line end becomes NUL, so p can be used as a C string for the comparison and the
        // assignment below.
        while (more && GetSipLine(p, left, &line_len, &more)) {
            const char* name = "Sec-WebSocket-Accept:";
            if (strncasecmp(p, name, strlen(name)) == 0) {
                accept = p + strlen(name);
                accept.erase(0, accept.find_first_not_of(' '));
            }
            p += line_len;
            left -= line_len;
        }
        EXPECT_EQ(want, accept);
    }

    // Sends payload as one masked frame.
    void SendFrame(const std::vector<uint8_t>& payload, int opcode)
    {
        // The mask is fixed to 1 because RFC 6455 requires clients to mask their frames.
        Encoded e = encode(payload, opcode, 1);
        SendAll(e.frame.data(), e.frame.size());
    }

    // Waits for one whole frame; returns its opcode and payload.
    bool ReadFrame(int* opcode, std::vector<uint8_t>* payload)
    {
        for (;;) {
            WS_FRAME f = {};
            // Receive may move the storage of rx_, so the frame is set up anew in each round.
            // Buffered bytes are tried first, as one read can bring several frames.
            f.buf = rx_.data();
            f.rcv_len = (uint32_t)rx_.size();
            f.buf_size = (uint32_t)rx_.size();
            int r = rx_.empty() ? 0 : ws_decode_data(&f);
            if (r < 0)
                return false;
            if (r == 1) {
                *opcode = f.opcode;
                payload->assign(rx_.begin() + f.header_len,
                                rx_.begin() + f.header_len + f.payload_len);
                rx_.erase(rx_.begin(), rx_.begin() + f.header_len + f.payload_len);
                return true;
            }
            if (!Receive())
                return false;
        }
    }

    pid_t pid_ = -1;
    int peer_stdin_ = -1;
    int port_ = 0;
    int fd_ = -1;
    // Received bytes not used yet. After Upgrade the front is the start of the next frame, which
    // ReadFrame keeps true by erasing exactly one frame.
    std::vector<uint8_t> rx_;
};

TEST_F(WsPeer, EchoesEveryLengthClass)
{
    // 300000 bytes exceed the 65536-byte read buffer, so that echo needs several reads before it
    // decodes.
    const size_t lens[] = {0, 1, 125, 126, 65535, 65536, 300000};
    for (size_t n : lens) {
        for (int opcode : {WS_OPCODE_BIN, WS_OPCODE_TEXT}) {
            SCOPED_TRACE(std::to_string(n) + (opcode == WS_OPCODE_BIN ? " binary" : " text"));
            std::vector<uint8_t> payload = pattern(n);
            if (opcode == WS_OPCODE_TEXT) {
                // Text frames must hold valid UTF-8, which the raw pattern is not, so the bytes
                // are mapped to the letters a to z.
                for (auto& b : payload)
                    b = (uint8_t)('a' + b % 26);
            }
            SendFrame(payload, opcode);
            int got_op = -1;
            std::vector<uint8_t> got;
            ASSERT_TRUE(ReadFrame(&got_op, &got));
            EXPECT_EQ(opcode, got_op);
            EXPECT_TRUE(payload == got);
        }
    }
}

TEST_F(WsPeer, PingGetsBarePongAtOnce)
{
    SendFrame({}, WS_OPCODE_PING);
    int op = -1;
    std::vector<uint8_t> got;
    ASSERT_TRUE(ReadFrame(&op, &got)) << "the 2-byte pong was not decoded";
    EXPECT_EQ(WS_OPCODE_PONG, op);
    EXPECT_TRUE(got.empty());
}

TEST_F(WsPeer, CloseHandshake)
{
    SendFrame({0x03, 0xE8}, WS_OPCODE_CLOSE);   // 1000, normal closure
    int op = -1;
    std::vector<uint8_t> got;
    ASSERT_TRUE(ReadFrame(&op, &got));
    EXPECT_EQ(WS_OPCODE_CLOSE, op);
    EXPECT_EQ(std::vector<uint8_t>({0x03, 0xE8}), got);
}
