/*
 * Checks a registry that ties device uuids to the peer that announced them, the fixed-size device
 * table filled from the same announcements, and the interface seams through which other code
 * reaches both. Tests build records, publish them as one peer's complete list, then read back
 * peers, record copies and table entries. Registry and table are process-wide, so the fixture
 * empties both around its tests. The two have different lifetimes: a uuid dropped from a list
 * loses its key and record, while its table entry stays. Peers are held weakly, so a test controls
 * a peer's life through its own shared_ptr.
 */
#include "P2PRegistry.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DeviceData.h"
#include "P2PRegistryIface.h"
#include "P2PRtcPeer.h"
#include "onvif_p2p_seam.h"

namespace {

P2PDeviceRecord rec(const char* uuid, const char* name = "", const char* model = "", int online = 1, int port = 80)
{
    P2PDeviceRecord r;
    // Zeroing leaves routeState at 0, so the 1 that tests read back later can only have been set
    // by the registry.
    memset(&r, 0, sizeof(r));
    snprintf(r.uuid, sizeof(r.uuid), "%s", uuid);
    snprintf(r.name, sizeof(r.name), "%s", name);
    snprintf(r.model, sizeof(r.model), "%s", model);
    snprintf(r.xaddr, sizeof(r.xaddr), "p2p://10.0.0.%d:80/onvif/device_service", (int)strlen(uuid));
    snprintf(r.user, sizeof(r.user), "op-%s", uuid);
    snprintf(r.pass, sizeof(r.pass), "pw-%s", uuid);
    snprintf(r.profiles, sizeof(r.profiles), "rtsp://p2p://10.0.0.1:554/%s/stream1", uuid);
    r.online = online;
    r.flag = 1;
    r.port = port;
    return r;
}

// The returned pointer is the only strong reference; resetting it ends the peer even while the
// registry still has its keys.
std::shared_ptr<P2PRtcPeer> makePeer(const char* id)
{
    return std::make_shared<P2PRtcPeer>(id, "");
}

// The vector stands for the peer's whole list, so uuids left out are withdrawn. An empty vector
// gives a count of 0, which is a valid withdrawal of everything, unlike a null array with a
// non-zero count, which is ignored.
void publish(const std::shared_ptr<P2PRtcPeer>& peer, const std::vector<P2PDeviceRecord>& recs)
{
    P2PRegistry::registerDevices(peer, recs.data(), (int)recs.size());
}

// Returns uuids in the order the registry keeps its records, so comparisons check order as well as
// content.
std::vector<std::string> heldUuids()
{
    // Five slots beyond the cap, so a registry that held too many records would show up here
    // instead of being cut off.
    std::vector<P2PDeviceRecord> out(P2P_MAX_DEVICE_RECORDS + 5);
    int n = P2PRegistry::copyDeviceRecords(out.data(), (int)out.size());
    std::vector<std::string> u;
    for (int i = 0; i < n; i++)
        u.push_back(out[(size_t)i].uuid);
    return u;
}

// Takes the table mutex itself, and std::mutex cannot be locked twice by one thread. Code that
// already holds the lock must call findDeviceEntry directly.
ONVIF_DEVICE_EX* entry(const char* uuid)
{
    std::lock_guard<std::mutex> lock(p2pDeviceTableMutex());
    return P2PUtil::findDeviceEntry(uuid);
}

// Both stores need clearing: entries outlive the lists that made them, so emptying the registry
// alone would carry used table slots and counts into the next test.
class P2PRegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        P2PRegistry::clearForTest();
        P2PUtil::clearDeviceTableForTest();
    }
    void TearDown() override
    {
        P2PRegistry::clearForTest();
        P2PUtil::clearDeviceTableForTest();
    }
};

} // namespace

// The second list names u3 before u1, yet the result is u1, u3. Held records are therefore updated
// in place, not removed and appended again.
TEST_F(P2PRegistryTest, KeysFollowTheLatestListOfTheirPeer)
{
    auto a = makePeer("site-a");
    publish(a, {rec("u1"), rec("u2"), rec("u3")});
    EXPECT_EQ(a, P2PRegistry::findPeer("u2"));
    EXPECT_EQ((std::vector<std::string>{"u1", "u2", "u3"}), heldUuids());

    // u2 is no longer named: its key and record go, the others keep their order.
    publish(a, {rec("u3"), rec("u1")});
    EXPECT_EQ(nullptr, P2PRegistry::findPeer("u2"));
    EXPECT_EQ((std::vector<std::string>{"u1", "u3"}), heldUuids());
    // ... but its table entry stays, still online.
    ONVIF_DEVICE_EX* e = entry("u2");
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(1, e->online.load());
    EXPECT_EQ(1, e->is_p2p);

    // An empty list withdraws every key of the peer, never the table entries.
    publish(a, {});
    EXPECT_TRUE(heldUuids().empty());
    EXPECT_EQ(nullptr, P2PRegistry::findPeer("u1"));
    EXPECT_NE(nullptr, entry("u1"));
}

// Ownership of a uuid goes to whichever peer announced it last, and a peer can withdraw only what
// it still owns.
TEST_F(P2PRegistryTest, TheLaterPeerTakesASharedUuid)
{
    auto a = makePeer("site-a");
    auto b = makePeer("site-b");
    publish(a, {rec("shared"), rec("only-a")});
    publish(b, {rec("shared", "from b")});
    EXPECT_EQ(b, P2PRegistry::findPeer("shared"));
    // This list omits "shared", but that key already belongs to b, so only keys still owned by a
    // may be dropped.
    publish(a, {rec("only-a")});
    EXPECT_EQ(b, P2PRegistry::findPeer("shared"));
    P2PDeviceRecord r;
    ASSERT_EQ(1, P2PRegistry::findDeviceRecordByUuid("shared", &r));
    // The record moved along with the key: a's version had an empty name.
    EXPECT_STREQ("from b", r.name);
    P2PRegistry::unregisterPeer(a.get());
    EXPECT_EQ(b, P2PRegistry::findPeer("shared"));
    EXPECT_EQ(nullptr, P2PRegistry::findPeer("only-a"));
}

TEST_F(P2PRegistryTest, APeerThatIsGoneServesNothing)
{
    auto a = makePeer("site-a");
    auto b = makePeer("site-b");
    publish(a, {rec("a1")});
    publish(b, {rec("b1")});
    std::weak_ptr<P2PRtcPeer> gone = a;
    a.reset();
    // Proves that the registry kept no strong reference; otherwise the peer would still be alive
    // and the checks below would mean nothing.
    ASSERT_TRUE(gone.expired());
    // This lookup has to come before the heldUuids check, because it is the lookup that removes
    // the stale record.
    EXPECT_EQ(nullptr, P2PRegistry::findPeer("a1"));
    // The lookup that met the gone peer took its record along.
    EXPECT_EQ((std::vector<std::string>{"b1"}), heldUuids());
    // A list from a peer already gone changes nothing.
    P2PDeviceRecord late = rec("late");
    P2PRegistry::registerDevices(gone, &late, 1);
    EXPECT_EQ(0, P2PRegistry::findDeviceRecordByUuid("late", nullptr));
    // Unregistering another peer also sweeps keys whose peer is gone, with their records.
    auto d = makePeer("site-d");
    publish(d, {rec("d1")});
    d.reset();
    auto c = makePeer("site-c");
    // c never published anything, so whatever disappears here was swept because its peer is gone:
    // d1 goes, b1 stays.
    P2PRegistry::unregisterPeer(c.get());
    EXPECT_EQ((std::vector<std::string>{"b1"}), heldUuids());
    EXPECT_EQ(b, P2PRegistry::findPeer("b1"));
    // Null names no peer, so keys with a living peer must survive the call.
    P2PRegistry::unregisterPeer(nullptr);
    EXPECT_EQ(b, P2PRegistry::findPeer("b1"));
}

TEST_F(P2PRegistryTest, BadArgumentsChangeNothing)
{
    auto a = makePeer("site-a");
    publish(a, {rec("a1")});
    P2PRegistry::registerDevices(a, nullptr, 2);
    P2PRegistry::registerDevices(a, nullptr, -1);
    P2PDeviceRecord one = rec("x");
    P2PRegistry::registerDevices(a, &one, -3);
    // Had a bad call been taken as an empty list, a1 would have been withdrawn. Its presence shows
    // the calls were rejected outright.
    EXPECT_EQ((std::vector<std::string>{"a1"}), heldUuids());
    // Records without a uuid are ignored.
    publish(a, {rec(""), rec("a2")});
    // Only the blank record is skipped. The rest of the list still counts, so a2 comes in and a1,
    // no longer named, goes out.
    EXPECT_EQ((std::vector<std::string>{"a2"}), heldUuids());
    EXPECT_EQ(nullptr, P2PRegistry::findPeer(""));
}

TEST_F(P2PRegistryTest, CopiesAreBoundedAndZeroFilled)
{
    auto a = makePeer("site-a");
    publish(a, {rec("r1"), rec("r2"), rec("r3"), rec("r4"), rec("r5")});
    P2PDeviceRecord out[3];
    // The 0x5a pattern makes bytes the copy leaves untouched visible, which a zeroed buffer would
    // hide.
    memset(out, 0x5a, sizeof(out));
    EXPECT_EQ(3, P2PRegistry::copyDeviceRecords(out, 3));
    EXPECT_STREQ("r3", out[2].uuid);
    EXPECT_STREQ("", out[2].user) << "the login only where it is asked for";
    EXPECT_STREQ("", out[2].pass);
    EXPECT_EQ(3, P2PRegistry::copyDeviceRecords(out, 3, true));
    EXPECT_STREQ("op-r3", out[2].user);
    EXPECT_STREQ("pw-r3", out[2].pass);
    // With a capacity of 0 the result is the number of records held, not the number copied, so a
    // caller can ask for the size without a buffer.
    EXPECT_EQ(5, P2PRegistry::copyDeviceRecords(nullptr, 0));
    EXPECT_EQ(5, P2PRegistry::copyDeviceRecords(out, 0));

    publish(a, {rec("r1"), rec("r2")});
    memset(out, 0x5a, sizeof(out));
    EXPECT_EQ(2, P2PRegistry::copyDeviceRecords(out, 3));
    P2PDeviceRecord zero;
    memset(&zero, 0, sizeof(zero));
    // Two records into three slots leave the last one unused. Comparing the raw bytes requires the
    // whole struct to be zeroed, not just its strings.
    EXPECT_EQ(0, memcmp(&zero, &out[2], sizeof(zero)));

    P2PDeviceRecord first;
    ASSERT_EQ(1, P2PRegistry::copyFirstDeviceRecord(&first));
    EXPECT_STREQ("r1", first.uuid);
    publish(a, {});
    EXPECT_EQ(0, P2PRegistry::copyFirstDeviceRecord(&first));
}

TEST_F(P2PRegistryTest, LookupsCompareExactly)
{
    auto a = makePeer("site-a");
    P2PDeviceRecord r = rec("cam-1");
    snprintf(r.xaddr, sizeof(r.xaddr), "p2p://10.1.1.1:80/onvif/device_service");
    // The record carries its own address because the xaddr rows below need one that is known
    // exactly.
    publish(a, {r});
    struct Row {
        const char* text;
        bool uuid;
        bool xaddr;
    } rows[] = {
        {"cam-1", true, false},
        {"urn:uuid:cam-1", false, false},
        {"CAM-1", false, false},
        {"cam-", false, false},
        {"cam-12", false, false},
        {"p2p://10.1.1.1:80/onvif/device_service", false, true},
        {"p2p://10.1.1.1:80/onvif/device_servic", false, false},
        {"", false, false},
    };
    // A key must match in full: "cam-" is too short, "cam-12" too long, and case or a urn prefix
    // also breaks the match. Uuid and xaddr are separate lookups, so an address finds no uuid and
    // the reverse.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const P2PDeviceRecord* found = P2PRegistry::findDeviceRecord(row.text);
        EXPECT_EQ(row.uuid, found != nullptr);
        EXPECT_EQ(row.uuid, P2PRegistry::findPeer(row.text) != nullptr);
        P2PDeviceRecord out;
        EXPECT_EQ(row.xaddr ? 1 : 0, P2PRegistry::findDeviceRecordByXaddr(row.text, &out));
    }
    EXPECT_EQ(nullptr, P2PRegistry::findDeviceRecord(nullptr));
    // The per-thread copy is the caller's: changing it does not reach the registry.
    P2PDeviceRecord* copy = const_cast<P2PDeviceRecord*>(P2PRegistry::findDeviceRecord("cam-1"));
    ASSERT_NE(nullptr, copy);
    copy->online = 7;
    // A fresh lookup must show the 1 set by rec(), not the 7 written into the caller's copy.
    EXPECT_EQ(1, P2PRegistry::findDeviceRecord("cam-1")->online);
    EXPECT_STREQ("", copy->user) << "the per-thread copy keeps no login";
    EXPECT_STREQ("", copy->pass);
}

// The display name falls back in steps: the announced name, then the model, then "P2P Camera "
// followed by the uuid. The three records stop at one step each.
TEST_F(P2PRegistryTest, TheTableGivesEachDeviceItsIdentity)
{
    auto a = makePeer("site-a");
    publish(a, {rec("named", "Front door", "M1", 0, 8080), rec("modelled", "", "M2"), rec("bare", "", "")});
    struct Row {
        const char* uuid;
        const char* display;
    } rows[] = {
        {"named", "Front door"},
        {"modelled", "M2"},
        {"bare", "P2P Camera bare"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.uuid);
        ONVIF_DEVICE_EX e;
        ASSERT_TRUE(P2PUtil::copyDeviceEntry(row.uuid, &e));
        EXPECT_STREQ(row.display, e.p2pName);
        EXPECT_EQ(std::string("urn:uuid:") + row.uuid, e.probe.EndpointReference);
        EXPECT_EQ(std::string("p2p://") + row.uuid, e.probe.xaddr.host);
        EXPECT_STREQ((std::string("op-") + row.uuid).c_str(), e.username);
        EXPECT_EQ(1, e.is_p2p);
        EXPECT_EQ(1, e.p2pSeen);
        EXPECT_EQ(1u, e.probe.type);
        EXPECT_EQ((std::string("rtsp://p2p://10.0.0.1:554/") + row.uuid + "/stream1"), e.rtsp);
        // Filled from the record: the transport's route state says so.
        const P2PDeviceRecord* r = P2PRegistry::findDeviceRecord(row.uuid);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(1, r->routeState);
    }
    ONVIF_DEVICE_EX named;
    ASSERT_TRUE(P2PUtil::copyDeviceEntry("named", &named));
    EXPECT_EQ(0, named.online.load());
    EXPECT_EQ(8080u, named.probe.xaddr.port);
    // Scopes come in a fixed order and empty values add none. This record has a name and a model
    // but no manufacturer, which makes four with type and profile.
    ASSERT_EQ(4u, named.probe.scope_count);
    EXPECT_STREQ("onvif://www.onvif.org/type/video_encoder", named.probe.scopes[0].ScopeItem);
    EXPECT_STREQ("onvif://www.onvif.org/name/Front door", named.probe.scopes[1].ScopeItem);
    EXPECT_STREQ("onvif://www.onvif.org/model/M1", named.probe.scopes[2].ScopeItem);
    EXPECT_STREQ("onvif://www.onvif.org/Profile/S", named.probe.scopes[3].ScopeItem);
}

TEST_F(P2PRegistryTest, AUrnPrefixMakesNoSecondEntry)
{
    // The table functions are called directly here, so the test holds the mutex itself for as long
    // as it uses the entry pointers.
    std::lock_guard<std::mutex> lock(p2pDeviceTableMutex());
    ONVIF_DEVICE_EX* first = P2PUtil::addDeviceRecord("URN:UUID:abc-1", "n", "maker", "");
    ASSERT_NE(nullptr, first);
    // The prefix is stored in lower case whatever its spelling on input, so both forms of the uuid
    // lead to the same entry.
    EXPECT_STREQ("urn:uuid:abc-1", first->probe.EndpointReference);
    EXPECT_EQ(first, P2PUtil::findDeviceEntry("abc-1"));
    EXPECT_EQ(first, P2PUtil::findDeviceEntry("urn:uuid:abc-1"));
    EXPECT_EQ(nullptr, P2PUtil::findDeviceEntry("abc-2"));
    EXPECT_EQ(nullptr, P2PUtil::addDeviceRecord("", "n", "", ""));
    EXPECT_EQ(nullptr, P2PUtil::addDeviceRecord(nullptr, "n", "", ""));
    // Once the prefix is taken off nothing remains, so this is refused just like an empty uuid.
    EXPECT_EQ(nullptr, P2PUtil::addDeviceRecord("urn:uuid:", "n", "", ""));
    ASSERT_EQ(4u, first->probe.scope_count);
    EXPECT_STREQ("onvif://www.onvif.org/manufacturer/maker", first->probe.scopes[2].ScopeItem);
    EXPECT_STREQ("onvif://www.onvif.org/Profile/S", first->probe.scopes[3].ScopeItem);
}

// The 60 and 45 uuids overrun both limits. The table's 64 slots take all of a's and b-00 to b-03,
// so b-04 is the first without an entry. The 100 records take all of a's and b-00 to b-39, so b-40
// is the first refused.
TEST_F(P2PRegistryTest, SixtyFourTableEntriesAndAHundredRecords)
{
    auto a = makePeer("site-a");
    auto b = makePeer("site-b");
    std::vector<P2PDeviceRecord> first, second;
    char id[32];
    for (int i = 0; i < 60; i++) {
        snprintf(id, sizeof(id), "a-%02d", i);
        first.push_back(rec(id));
    }
    for (int i = 0; i < 45; i++) {
        snprintf(id, sizeof(id), "b-%02d", i);
        second.push_back(rec(id));
    }
    publish(a, first);
    publish(b, second);
    EXPECT_EQ(P2P_DEVICE_TABLE_SIZE, g_p2pDeviceCount);
    // The 65th uuid has no table entry, but its record and key are there.
    EXPECT_NE(nullptr, entry("b-03"));
    EXPECT_EQ(nullptr, entry("b-04"));
    EXPECT_EQ(b, P2PRegistry::findPeer("b-04"));
    EXPECT_EQ(1, P2PRegistry::findDeviceRecordByUuid("b-04", nullptr));
    // Records stop at 100: the 101st and later are refused, keys and all.
    EXPECT_EQ(P2P_MAX_DEVICE_RECORDS, P2PRegistry::copyDeviceRecords(nullptr, 0));
    EXPECT_EQ(b, P2PRegistry::findPeer("b-39"));
    EXPECT_EQ(nullptr, P2PRegistry::findPeer("b-40"));
    EXPECT_EQ(0, P2PRegistry::findDeviceRecordByUuid("b-40", nullptr));
    // An update of a held record is no new record.
    second[0] = rec("b-00", "renamed");
    // The registry is full at this point, so the new name can only arrive if a known uuid is
    // matched before the limit is applied.
    publish(b, second);
    P2PDeviceRecord r;
    ASSERT_EQ(1, P2PRegistry::findDeviceRecordByUuid("b-00", &r));
    EXPECT_STREQ("renamed", r.name);
}

TEST(P2PUtilMd5, KnownDigests)
{
    // RFC 1321, appendix A.5.
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", P2PUtil::md5Hex(""));
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", P2PUtil::md5Hex("abc"));
    EXPECT_EQ("f96b697d7cb7938d525a2f31aaf161d0", P2PUtil::md5Hex("message digest"));
    // The explicit length keeps the embedded NUL. A digest that stopped at the NUL would hash just
    // "a" and give equal results.
    EXPECT_NE(P2PUtil::md5Hex(std::string("a\0b", 3)), P2PUtil::md5Hex("a"));
}

TEST(P2PActive, SetReturnsThePreviousValue)
{
    // The flag is process-wide and this test has no fixture, so it sets a known starting value
    // before checking any return value. The last call leaves the flag off again.
    P2PRegistry::setP2PActive(false);
    EXPECT_FALSE(P2PRegistry::setP2PActive(true));
    EXPECT_TRUE(P2PRegistry::isP2PActive());
    EXPECT_TRUE(P2PRegistry::setP2PActive(true));
    EXPECT_TRUE(P2PRegistry::setP2PActive(false));
    EXPECT_FALSE(P2PRegistry::isP2PActive());
}

TEST_F(P2PRegistryTest, TheSeamsReachTheRegistry)
{
    // Connects the transport's route lookup and the registry interface to the real registry; the
    // last two lines of the test disconnect them again.
    installP2PRegistry();
    auto a = makePeer("site-a");
    P2PDeviceRecord r = rec("seam-1", "Gate");
    publish(a, {r});
    // The transport's lookup: exact uuid, route state as the registry keeps it.
    const P2PRouteRecord* route = p2p_route_find("seam-1");
    ASSERT_NE(nullptr, route);
    EXPECT_STREQ("seam-1", route->uuid);
    EXPECT_EQ(1u, route->flag);
    EXPECT_EQ(1, route->route_state);
    // The transport gets the registry's exact match, whereas findPeer on the interface accepts a
    // urn prefix and any letter case.
    EXPECT_EQ(nullptr, p2p_route_find("urn:uuid:seam-1"));

    P2PRegistryIface* reg = p2pRegistry();
    ASSERT_NE(nullptr, reg);
    // The login goes only into the copy that asks for it; the addresses into every one.
    const struct {
        P2PCopy what;
        const char* user;
        const char* pass;
    } copies[] = {{P2PCopy::WithLogin, "op-seam-1", "pw-seam-1"}, {P2PCopy::Addresses, "", ""}};
    for (const auto& c : copies) {
        SCOPED_TRACE(c.pass);
        P2PDeviceInfo infos[2];
        memset(infos, 0x5a, sizeof(infos));
        ASSERT_EQ(1, reg->copyDeviceRecords(infos, 2, c.what));
        EXPECT_STREQ("Gate", infos[0].name);
        EXPECT_STREQ(r.xaddr, infos[0].xaddr);
        EXPECT_STREQ(r.profiles, infos[0].profiles);
        EXPECT_STREQ(c.user, infos[0].username);
        EXPECT_STREQ(c.pass, infos[0].password);
        // One record into two slots: the interface also clears the unused slot, otherwise 0x5a
        // would still be there.
        EXPECT_EQ(0, infos[1].uuid[0]);
    }
    // The device information dialog takes the announced addresses, never the password.
    P2PDeviceInfo announced;
    memset(&announced, 0x5a, sizeof(announced));
    ASSERT_TRUE(p2pAnnouncedDevice("urn:uuid:seam-1", &announced));
    EXPECT_STREQ("seam-1", announced.uuid);
    EXPECT_STREQ(r.xaddr, announced.xaddr);
    EXPECT_STREQ("", announced.password);
    EXPECT_STREQ("", announced.username);
    // The tree asks with the endpoint reference, the device list with the uuid.
    for (const char* key : {"seam-1", "urn:uuid:seam-1"}) {
        std::shared_ptr<P2PPeerIface> p = reg->findPeer(QString::fromUtf8(key));
        ASSERT_NE(nullptr, p) << key;
        // A peer that was only constructed has no open control channel, so it can be found by uuid
        // before it is usable.
        EXPECT_FALSE(p->isControlChannelOpen());
    }
    EXPECT_EQ(nullptr, reg->findPeer(QStringLiteral("seam-2")));
    // The tree lower-cases its key; a site may announce capitals.
    publish(a, {r, rec("AB12-CD", "Door")});
    for (const char* key : {"ab12-cd", "urn:uuid:ab12-cd", "AB12-CD"})
        EXPECT_NE(nullptr, reg->findPeer(QString::fromUtf8(key))) << key;
    // Ignoring case does not loosen the length: a key one character short still finds nothing.
    EXPECT_EQ(nullptr, reg->findPeer(QStringLiteral("ab12-c")));
    EXPECT_EQ(nullptr, P2PRegistry::findPeer("ab12-cd")) << "the registry itself stays exact";
    // A site that keeps a prefix in any case on its uuids: the uuid parts decide, so the tree's
    // bare lower-case key and every other spelling find its peer, and only its peer.
    publish(a, {r, rec("URN:UUID:EF34-GH", "Yard"), rec("Urn:Uuid:ij56-kl", "Hall")});
    // Both sides are compared after dropping the prefix and ignoring case. The false rows guard
    // the limits: a shortened uuid, a prefix with nothing behind it, and a uuid with extra
    // characters at the end.
    const struct {
        const char* key;
        bool found;
    } keys[] = {{"ef34-gh", true},          {"urn:uuid:ef34-gh", true}, {"URN:UUID:EF34-GH", true},
                {"uRn:uUiD:Ef34-gH", true}, {"ij56-kl", true},          {"urn:uuid:IJ56-KL", true},
                {"Urn:Uuid:ij56-kl", true}, {"ef34-g", false},          {"urn:uuid:", false},
                {"urn:uuid:ij56-kl-x", false}};
    for (const auto& k : keys)
        EXPECT_EQ(k.found, reg->findPeer(QString::fromUtf8(k.key)) != nullptr) << k.key;
    // The view holds the peer weakly.
    std::shared_ptr<P2PPeerIface> view = reg->findPeer(QStringLiteral("seam-1"));
    std::weak_ptr<P2PRtcPeer> weak = a;
    a.reset();
    // The view is still alive here, so expiry shows that it does not keep the peer alive.
    EXPECT_TRUE(weak.expired());
    // A view that outlives its peer can still be called and reports a closed channel.
    EXPECT_FALSE(view->isControlChannelOpen());

    // The table entry the device list gets is a copy; the same uuid never makes a second one.
    ONVIF_DEVICE_EX* copy = reg->addDeviceRecord("seam-1", "x", "", "");
    ASSERT_NE(nullptr, copy);
    // Publishing already created this entry, so the count is a baseline that the prefixed spelling
    // below must not raise.
    const int count = g_p2pDeviceCount;
    copy->online.store(42);
    EXPECT_NE(nullptr, reg->addDeviceRecord("urn:uuid:seam-1", "x", "", ""));
    EXPECT_EQ(count, g_p2pDeviceCount);
    ONVIF_DEVICE_EX e;
    ASSERT_TRUE(P2PUtil::copyDeviceEntry("seam-1", &e));
    // 42 went only into the returned copy; finding it in the table would mean the caller had been
    // given the live entry.
    EXPECT_NE(42, e.online.load());
    setP2PRegistry(nullptr);
    p2p_seam_set_hooks(nullptr, nullptr);
}
