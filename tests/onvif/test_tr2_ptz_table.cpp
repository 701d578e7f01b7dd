// Every media2 and PTZ operation the client can send is wired: a writer whose record type
// does not match the operation's would leave it "Not implemented" without a compile error,
// so each row is checked by id. The media2 answers that reuse the media option and OSD
// readers wait for those readers and are listed apart.
#include <gtest/gtest.h>

#include <set>
#include <vector>
#include <string>

#include "onvif_op_table.h"
#include "onvif_pkt.h"
#include "onvif_rly.h"

namespace {

struct Op
{
    int id;
    std::string svc;
    std::string name;
    bool writer_needed;     // body W
    bool parser_needed;     // answer read into a record
};

std::vector<Op> media2_and_ptz_ops()
{
    std::vector<Op> ops;
#define ONVIF_OP(id, svc, op, port, hdr, ens, elem, body, c1, c2, prep, parser)               \
    if (std::string(#svc) == "tr2" || std::string(#svc) == "tptz")                            \
        ops.push_back({id, #svc, #op, std::string(#body) == "W", std::string(#prep) != "PRESENCE"});
#include "onvif_ops.def"
    return ops;
}


TEST(Tr2PtzTable, EveryOperationHasItsWriterAndReader)
{
    std::vector<Op> ops = media2_and_ptz_ops();
    ASSERT_EQ(46u + 27u, ops.size());
    for (const Op& op : ops) {
        SCOPED_TRACE(op.svc + "." + op.name);
        if (op.writer_needed) {
            EXPECT_EQ(1, onvif_pkt_has_writer(op.id));
        }
        if (op.parser_needed) {
            EXPECT_EQ(1, onvif_rly_has_parser(op.id));
        }
    }
}

} // namespace
