#pragma once
// What the request-body writer tests share: a row that writes one body and the text it must
// give, the checks every such row gets, and xmllint's verdict on a document of bodies.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <ctype.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "onvif_test_util.h"

// A body writer of the build_<svc>_<Op>_xml shape: (buf, len, device, record) -> result.
template <class R> using BodyFn = int (*)(char*, int, ONVIF_DEVICE*, R*);

// fn bound to a copy of req, taken by value so that rows outlive the caller's record.
template <class REQ, class F> Writer writer(REQ req, F fn)
{
    return [req, fn](char* b, int n) mutable { return fn(b, n, nullptr, &req); };
}

// fn with no record at all.
template <class R> Writer bare(BodyFn<R> w)
{
    return [w](char* b, int n) { return w(b, n, nullptr, nullptr); };
}

// A paged list request: Limit with its bit, StartReference when start is given.
template <class R> Writer paged(BodyFn<R> w, int limit_flag, int limit, const char* start)
{
    return [=](char* b, int n) {
        R r{};
        r.LimitFlag = (uint32_t)limit_flag;
        r.Limit = limit;
        if (start) {
            r.StartReferenceFlag = 1;
            strcpy(r.StartReference, start);
        }
        return w(b, n, nullptr, &r);
    };
}

// A body is never cut: every room short of the writer's whole text is refused (-1) and the
// whole text plus its NUL fits. A writer that fails with the default room is left alone.
inline void expect_never_cut(const Writer& w)
{
    std::string whole = run(w);
    if (whole.rfind("rc=", 0) == 0)
        return;
    for (int room = 1; room <= (int)whole.size(); room++)
        ASSERT_EQ("rc=-1", run(w, room)) << "room " << room;
    EXPECT_EQ(whole, run(w, (int)whole.size() + 1));
}

struct GoldenRow
{
    const char* what;
    Writer write;
    std::string want;
};

// The row's exact text, and never a cut body.
inline void expect_golden_never_cut(const GoldenRow& r)
{
    EXPECT_EQ(r.want, run(r.write));
    expect_never_cut(r.write);
}

// Every row's exact text (run again under another locale, say).
inline void expect_rows_text(const std::vector<GoldenRow>& rows)
{
    for (const GoldenRow& r : rows)
        EXPECT_EQ(r.want, run(r.write)) << r.what;
}

// The row's text as a test name: letters and digits, the rest '_'.
inline std::string golden_name(const ::testing::TestParamInfo<GoldenRow>& info)
{
    std::string n;
    for (const char* c = info.param.what; *c; c++)
        n += isalnum((unsigned char)*c) ? *c : '_';
    return n;
}

// A row over a set of records Q made fresh for it: what the row changes in them, then the
// writer it runs over them, and the text it must give.
template <class Q> struct RecordRow
{
    const char* name;
    std::function<void(Q&)> change;
    std::function<int(Q&, char*, int)> write;
    std::string want;
};

// check(writer) with the row's writer over fresh records that carry its change.
template <class Q> void with_row_writer(const RecordRow<Q>& row, const std::function<void(const Writer&)>& check)
{
    Q q;
    if (row.change)
        row.change(q);
    auto w = row.write;
    check([&q, w](char* b, int n) { return w(q, b, n); });
}

// The body the row writes over fresh records, or "rc=<n>".
template <class Q> std::string row_body(const RecordRow<Q>& row)
{
    std::string body;
    with_row_writer<Q>(row, [&body](const Writer& w) { body = run(w); });
    return body;
}

// The bodies of the rows that wrote one, one after the other; refused rows are left out.
template <class Q> std::string written_row_bodies(const std::vector<RecordRow<Q>>& rows)
{
    std::string all;
    for (const RecordRow<Q>& r : rows) {
        std::string body = row_body(r);
        if (body.rfind("rc=", 0) != 0)
            all += body;
    }
    return all;
}

// With room for everything but the NUL, or less, the writer fails (-1) and writes nothing
// past the room; an empty body is 0 with any room.
inline void expect_whole_or_nothing(const GoldenRow& r)
{
    int need = (int)r.want.size() + 1;
    EXPECT_EQ(r.want, run(r.write, need));
    for (int room : {0, 1, need / 2, need - 1}) {
        if (room >= need)
            continue;
        std::vector<char> buf((size_t)room + 16, '#');
        int n = r.write(buf.data(), room);
        if (r.want.empty() && room > 0) {
            EXPECT_EQ(0, n) << room;
            continue;
        }
        EXPECT_EQ(-1, n) << "room " << room;
        for (size_t i = (size_t)room; i < buf.size(); i++)
            ASSERT_EQ('#', buf[i]) << "room " << room << " byte " << i;
    }
}

// Every row's body, one after the other.
inline std::string all_bodies(const std::vector<GoldenRow>& rows)
{
    std::string all;
    for (const GoldenRow& r : rows)
        all += run(r.write);
    return all;
}

// The bodies of the rows that wrote one, one after the other; refused rows are left out.
inline std::string written_bodies(const std::vector<GoldenRow>& rows)
{
    std::string all;
    for (const GoldenRow& r : rows) {
        std::string body = run(r.write);
        if (body.rfind("rc=", 0) != 0)
            all += body;
    }
    return all;
}

// Bodies under a root that declares the prefixes they use, as the envelope does.
inline std::string as_document(const std::string& body)
{
    return "<r xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
           "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
           "xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
           "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\">" +
           body + "</r>";
}

// xmllint's complaints about the document, empty when it is well-formed.
inline std::string xmllint(const std::string& doc)
{
    char path[] = "/tmp/marlune-body-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "mkstemp failed";
    (void)!write(fd, doc.data(), doc.size());
    close(fd);
    std::string out = std::string(path) + ".out";
    std::string cmd = "xmllint --noout " + std::string(path) + " >" + out + " 2>&1";
    int rc = system(cmd.c_str());
    std::ifstream f(out);
    std::string msg((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    unlink(path);
    unlink(out.c_str());
    if (rc != 0 && msg.empty())
        msg = "xmllint exit " + std::to_string(rc);
    return msg;
}
