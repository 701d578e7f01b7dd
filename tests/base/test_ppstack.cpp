/*
 * Exercises a pool of fixed-size units and the used lists laid over it. A pop turns a free unit
 * into a taken one, joining a list turns a taken unit into a used one, and the way back goes
 * through the same states; steps out of that order must be refused with counts and list order
 * unchanged. Nodes refer to each other by offsets from the pool's base, so many checks ask whether
 * a pointer or an index maps to exactly one unit. Walks lock the list in their start call and
 * release it in their end call. The fixture gives each of its tests a fresh pool and list, while
 * the later suites build their own for size limits, caller memory and threads.
 */
#include "ppstack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"

namespace {

// With 8-byte pointers this is 40 bytes. The 12-byte node header makes 52, and rounding for
// alignment gives the 64-byte unit that NodeByIndex and the dump test spell out as numbers, so a
// change of size here can break both.
struct Rec {
    char name[24];
    void* ptr;               // needs pointer alignment inside a unit
    uint64_t seq;
};

// A small locked pool of four units and a locked used list over it.
class PpsPool : public ::testing::Test {
protected:
    // Declared in the class with no definition outside it. EXPECT_EQ binds its arguments by
    // reference, so the tests pass this through a cast, which yields a temporary and also matches
    // the unsigned counters.
    static const int kUnits = 4;
    void SetUp() override
    {
        pool = pps_ctx_fl_init(kUnits, sizeof(Rec), 1);
        ASSERT_NE(pool, nullptr);
        // The list works on units inside the pool's memory and shares its base address, so the
        // pool has to exist first and must outlive the list.
        ul = pps_ctx_ul_init_new(pool, 1);
        ASSERT_NE(ul, nullptr);
    }
    void TearDown() override
    {
        // The list goes before the pool, because its links run through node headers that live in
        // the pool's memory.
        pps_ul_free(ul);
        pps_fl_free(pool);
    }
    // Finds a unit by its position without popping it, so a test can name a unit whatever state it
    // is in, including one that is still free.
    char* unit(uint32_t i) { return (char*)pps_get_node_by_index(pool, i); }
    // Collects the members from head to tail. The end call is made after an empty walk too, since
    // the start call has locked the list even when it returns null; without it the next list call
    // from another thread would wait forever.
    std::vector<void*> walk_forward()
    {
        std::vector<void*> v;
        for (void* p = pps_lookup_start(ul); p; p = pps_lookup_next(ul, p))
            v.push_back(p);
        pps_lookup_end(ul);
        return v;
    }
    // Follows the links from the tail, so comparing it with walk_forward shows whether a removal
    // or insertion repaired both directions and not just one.
    std::vector<void*> walk_backward()
    {
        std::vector<void*> v;
        for (void* p = pps_lookback_start(ul); p; p = pps_lookback_next(ul, p))
            v.push_back(p);
        pps_lookback_end(ul);
        return v;
    }
    // Pops n units in a row. On a fresh pool the result is units 0 to n-1 in that order, which the
    // tests use when they treat a position in the vector as a unit index. It does not check for
    // null, so n must not exceed the number of free units.
    std::vector<void*> take(int n)
    {
        std::vector<void*> v;
        for (int i = 0; i < n; i++)
            v.push_back(pps_fl_pop(pool));
        return v;
    }

    PPSN_CTX* pool = nullptr;
    PPSN_CTX* ul = nullptr;
};

TEST_F(PpsPool, NewPoolHandsOutUnitsInAddressOrderThenRunsDry)
{
    EXPECT_EQ(pps_node_count(pool), (uint32_t)kUnits);
    for (uint32_t i = 0; i < (uint32_t)kUnits; i++) {
        void* p = pps_fl_pop(pool);
        EXPECT_EQ(p, unit(i)) << "unit " << i;
        EXPECT_EQ(pps_get_index(pool, p), (int)i);
        // The node header sits directly before the data, so the data start is aligned only if the
        // pool pads for it; Rec holds a pointer and a 64-bit field that depend on this.
        EXPECT_EQ((uintptr_t)p % PPSN_UNIT_ALIGN, 0u) << "unit data must suit any record";
        EXPECT_TRUE(pps_node_is_taken(pool, p));
        EXPECT_EQ(pps_data_to_node(p)->node_flag, (uint32_t)PPSN_FLAG_TAKEN);
    }
    EXPECT_EQ(pps_fl_pop(pool), nullptr);
    EXPECT_EQ(pps_node_count(pool), 0u);
    // Zero can stand for "no node" because offset 0 is the pool context itself, which lies at the
    // base, so no unit header can have that offset.
    EXPECT_EQ(pool->head_node, 0u);
    EXPECT_EQ(pool->tail_node, 0u);
    // The fifth pop, which found nothing, must not be counted: four successes leave the counter at
    // 4.
    EXPECT_EQ(pool->pop_cnt, (uint32_t)kUnits);
}

TEST_F(PpsPool, SecondPushOfAUnitIsRefusedAndCountsStay)
{
    struct Row {
        const char* name;
        int (*push)(PPSN_CTX*, void*);
    } rows[] = {{"pps_fl_push", pps_fl_push}, {"pps_fl_push_tail", pps_fl_push_tail}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        LogCapture cap;
        // The unit is popped anew for each row. The first row puts unit 0 back at the head, so the
        // second row gets unit 0 again and leaves it at the tail.
        void* p = pps_fl_pop(pool);
        int idx = pps_get_index(pool, p);
        ASSERT_EQ(r.push(pool, p), 1);
        // Both counters are read after the accepted push, so a refused one that still altered the
        // list or the statistics would show up as a difference of one.
        uint32_t free_before = pps_node_count(pool);
        uint32_t pushes_before = pool->push_cnt;
        EXPECT_EQ(r.push(pool, p), 0);
        EXPECT_EQ(pps_node_count(pool), free_before);
        EXPECT_EQ(pool->push_cnt, pushes_before);
        EXPECT_TRUE(cap.contains(std::string(r.name) + ", unit node " + std::to_string(idx) +
                                 " already in freelist !!!"));
        EXPECT_TRUE(pps_node_is_free(pool, p));
    }
}

TEST_F(PpsPool, PushOfAUnitStillOnAUsedListIsRefused)
{
    LogCapture cap;
    void* a = pps_fl_pop(pool);
    void* b = pps_fl_pop(pool);
    ASSERT_EQ(pps_ctx_ul_add(ul, a), 1);
    ASSERT_EQ(pps_ctx_ul_add(ul, b), 1);
    uint32_t free_before = pps_node_count(pool);
    // If this push were accepted, the pool could hand the unit to a new owner while the list still
    // reached it. Removal from the list has to come first, as the end of the test does it.
    EXPECT_EQ(pps_fl_push(pool, a), 0);
    EXPECT_EQ(pps_fl_push_tail(pool, b), 0);
    EXPECT_TRUE(cap.contains("pps_fl_push, unit node 0 still in used list !!!"));
    EXPECT_TRUE(cap.contains("pps_fl_push_tail, unit node 1 still in used list !!!"));
    EXPECT_EQ(pps_node_count(pool), free_before);
    EXPECT_EQ(walk_forward(), (std::vector<void*>{a, b}));
    // Taken off the list, it goes back.
    EXPECT_EQ(pps_used_node(ul, a), 1);
    EXPECT_EQ(pps_fl_push(pool, a), 1);
}

TEST_F(PpsPool, PointerOneBytePastUnitStartIsRefusedByEveryBoundaryCheck)
{
    // With the pool drained, a push accepted by mistake would raise the free count from 0 to 1.
    // Units 0 and 3 go on the list and unit 2 stays merely taken, so a check that rounded the bad
    // pointer down to unit 2 would let the push or the add succeed.
    std::vector<void*> taken = take(kUnits);
    pps_ctx_ul_add(ul, taken[0]);
    pps_ctx_ul_add(ul, taken[3]);
    char* bad = (char*)taken[2] + 1;
    struct Row {
        const char* call;
        std::function<bool()> refused;
    } rows[] = {
        {"pps_safe_node", [&] { return pps_safe_node(pool, bad) == 0; }},
        {"pps_fl_push", [&] { return pps_fl_push(pool, bad) == 0; }},
        {"pps_fl_push_tail", [&] { return pps_fl_push_tail(pool, bad) == 0; }},
        {"pps_ctx_ul_add", [&] { return pps_ctx_ul_add(ul, bad) == 0; }},
        {"pps_ctx_ul_add_head", [&] { return pps_ctx_ul_add_head(ul, bad) == 0; }},
        {"pps_used_node", [&] { return pps_used_node(ul, bad) == 0; }},
        {"pps_ctx_ul_del", [&] {
             // Removal through pps_ctx_ul_del is done with the list lock already held by the
             // caller, unlike pps_used_node, which the tests call without taking it.
             pps_wait_mutex(ul);
             void* r = pps_ctx_ul_del(ul, bad);
             pps_post_mutex(ul);
             return r == nullptr;
         }},
        {"pps_get_index", [&] { return pps_get_index(pool, bad) == -1; }},
        {"pps_node_is_free", [&] { return pps_node_is_free(pool, bad) == 0; }},
        {"pps_node_is_taken", [&] { return pps_node_is_taken(pool, bad) == 0; }},
        {"pps_node_is_used", [&] { return pps_node_is_used(ul, bad) == 0; }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.call);
        LogCapture cap;
        EXPECT_TRUE(r.refused());
        // The refusal must come from the boundary check and not from some later state check, since
        // pps_used_node would turn down unit 2 anyway for not being a member. The message gives
        // the distance past the unit start, 1, and the unit it falls in, 2.
        EXPECT_TRUE(cap.contains("offset[0x00000001],like entry[2]")) << cap.text();
        EXPECT_EQ(pps_node_count(pool), 0u);
        EXPECT_EQ(walk_forward(), (std::vector<void*>{taken[0], taken[3]}));
    }
}

TEST_F(PpsPool, PointersOutsideThePoolAreRefused)
{
    PPSN_CTX* other = pps_ctx_fl_init(2, sizeof(Rec), 0);
    ASSERT_NE(other, nullptr);
    char* last = unit(kUnits - 1);
    // The header row lies just below the first valid data address. The row past the last unit is a
    // whole number of units from the start, so an alignment check alone would accept it and only
    // the upper bound can refuse it.
    struct Row {
        const char* what;
        void* p;
    } rows[] = {
        {"NULL", nullptr},
        {"the context itself", pool},
        {"node header of unit 0", unit(0) - PPSN_NODE_SIZE},
        {"one unit past the last", last + pool->unit_size},
        {"a unit of another pool", pps_get_node_by_index(other, 0)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        LogCapture cap;
        EXPECT_EQ(pps_safe_node(pool, r.p), 0);
        // This has to stand before the calls below, which write to the same capture.
        EXPECT_EQ(cap.text(), "") << "out of range is refused without a word";
        EXPECT_EQ(pps_ctx_ul_add(ul, r.p), 0);
        EXPECT_EQ(pps_get_index(pool, r.p), -1);
        if (r.p) {
            EXPECT_TRUE(cap.contains("pps_get_index, unit ptr error!!!"));
        }
        EXPECT_EQ(pps_fl_push(pool, r.p), 0);
        EXPECT_TRUE(cap.contains("pps_fl_push, unit ptr error!!!"));
        EXPECT_EQ(pps_node_count(pool), (uint32_t)kUnits);
    }
    pps_fl_free(other);
}

TEST_F(PpsPool, NodeByIndex)
{
    struct Row {
        // The wrapping index is 2^32 / 64 + 1 = 67108865. Times 64 that is 2^32 + 64, which
        // becomes 64 in 32 bits; adding the low offset of 64 gives 128, exactly where unit 1
        // starts. The index must therefore be compared with the unit count before any
        // multiplication.
        const char* what;
        uint32_t index;
        bool found;
        const char* log;   // expected line, or "" for silence
    } rows[] = {
        {"first", 0, true, ""},
        {"last", kUnits - 1, true, ""},
        {"one past the last", kUnits, false, "pps_get_node_by_index, index [4]error!!!"},
        {"all ones is silent", 0xFFFFFFFFu, false, ""},
        // low + i * unit_size wraps in 32 bits onto unit 1: must not be taken for it.
        {"index that wraps onto unit 1", (uint32_t)((1ull << 32) / 64 + 1), false,
         "pps_get_node_by_index, index [67108865]error!!!"},
    };
    // The wrap row and its expected log line are worked out for these two values. If the layout
    // changes, the test stops here instead of passing with an index that no longer wraps onto a
    // unit.
    ASSERT_EQ(pool->unit_size, 64u);
    ASSERT_EQ(pool->low_offset, 64u);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        LogCapture cap;
        char* p = (char*)pps_get_node_by_index(pool, r.index);
        if (r.found) {
            // The index is widened to size_t before multiplying, so the expected address cannot
            // wrap the way the tested one might.
            EXPECT_EQ(p, pool->fl_base + pool->low_offset + (size_t)r.index * pool->unit_size);
        }
        else
            EXPECT_EQ(p, nullptr);
        if (*r.log) {
            EXPECT_TRUE(cap.contains(r.log)) << cap.text();
        }
        else
            EXPECT_EQ(cap.text(), "");
    }
}

TEST_F(PpsPool, UsedListKeepsOrderBothWays)
{
    std::vector<void*> u = take(3);
    // Units 1 and 2 are appended and unit 0 is then put in front, so the order 0, 1, 2 comes out
    // only if both ends are handled correctly.
    EXPECT_EQ(pps_ctx_ul_add(ul, u[1]), 1);
    EXPECT_EQ(pps_ctx_ul_add(ul, u[2]), 1);
    EXPECT_EQ(pps_ctx_ul_add_head(ul, u[0]), 1);
    EXPECT_EQ(pps_node_count(ul), 3u);
    EXPECT_EQ(walk_forward(), u);
    EXPECT_EQ(walk_backward(), (std::vector<void*>{u[2], u[1], u[0]}));

    std::vector<void*> by_node;
    // The same walk at the level of node headers: it yields headers that pps_node_to_data turns
    // into unit pointers, and it needs its own end call to release the lock.
    for (PPSN* n = pps_node_head_start(ul); n; n = _pps_node_next(ul, n))
        by_node.push_back(pps_node_to_data(n));
    pps_node_end(ul);
    EXPECT_EQ(by_node, u);
    PPSN* t = pps_node_tail_start(ul);
    EXPECT_EQ(pps_node_to_data(t), u[2]);
    EXPECT_EQ(pps_node_to_data(_pps_node_prev(ul, t)), u[1]);
    pps_node_end(ul);

    EXPECT_EQ(pps_data_next(ul, u[0]), u[1]);
    EXPECT_EQ(pps_data_prev(ul, u[0]), nullptr);
    EXPECT_EQ(pps_data_prev(ul, u[2]), u[1]);
    // These are offsets of the data, not of the header: 64 for unit 0 and 192 for unit 2, where
    // the headers lie 12 bytes lower, at 52 and 180.
    EXPECT_EQ(pps_head_data_offset(ul), (uint32_t)((char*)u[0] - pool->fl_base));
    EXPECT_EQ(pps_tail_data_offset(ul), (uint32_t)((char*)u[2] - pool->fl_base));
    EXPECT_TRUE(pps_node_is_used(ul, u[1]));
    EXPECT_FALSE(pps_node_is_free(pool, u[1]));
}

TEST_F(PpsPool, UsedListRefusesUnitsNotTaken)
{
    void* a = pps_fl_pop(pool);
    void* still_free = unit(1);
    ASSERT_TRUE(pps_node_is_free(pool, still_free));
    EXPECT_EQ(pps_ctx_ul_add(ul, still_free), 0) << "a free unit cannot join a used list";
    EXPECT_EQ(pps_ctx_ul_add(ul, a), 1);
    EXPECT_EQ(pps_ctx_ul_add(ul, a), 0) << "already on the list";
    EXPECT_EQ(pps_ctx_ul_add_head(ul, a), 0);
    EXPECT_EQ(pps_node_count(ul), 1u);
    EXPECT_EQ(pps_node_count(pool), (uint32_t)kUnits - 1);
}

TEST_F(PpsPool, RemovingMembers)
{
    std::vector<void*> u = take(3);
    for (void* p : u)
        pps_ctx_ul_add(ul, p);
    // The middle member goes first, then the head, then the only one left, so each kind of
    // relinking is met once before the list is checked for being empty.
    EXPECT_EQ(pps_used_node(ul, u[1]), 1);
    EXPECT_EQ(walk_forward(), (std::vector<void*>{u[0], u[2]}));
    EXPECT_EQ(walk_backward(), (std::vector<void*>{u[2], u[0]}));
    EXPECT_EQ(pps_used_node(ul, u[1]), 0) << "no longer a member";
    EXPECT_EQ(pps_used_node(ul, u[0]), 1);
    EXPECT_EQ(pps_used_node(ul, u[2]), 1);
    EXPECT_EQ(ul->head_node, 0u);
    EXPECT_EQ(ul->tail_node, 0u);
    EXPECT_EQ(pps_node_count(ul), 0u);
    // An empty list must report 0 here and not the header size, which would come out if the step
    // from header to data were applied to a head of 0.
    EXPECT_EQ(pps_head_data_offset(ul), 0u);

    LogCapture cap;
    EXPECT_EQ(pps_used_node(ul, u[0]), 0);
    EXPECT_TRUE(cap.contains("pps_used_node, used list is empty!!!"));
    // Leaving the list only makes the units taken again; they count as free once they have been
    // pushed.
    for (void* p : u)
        EXPECT_EQ(pps_fl_push(pool, p), 1);
    EXPECT_EQ(pps_node_count(pool), (uint32_t)kUnits);
}

// Shows the pattern for deleting while walking: pps_ctx_ul_del returns the successor, and that
// value replaces the call to pps_lookup_next. Asking for the next member after the removal would
// start from a unit that is no longer on the list.
TEST_F(PpsPool, RemovalDuringAWalkContinuesFromTheSuccessor)
{
    std::vector<void*> u = take(kUnits);
    for (void* p : u)
        pps_ctx_ul_add(ul, p);
    std::vector<void*> seen;
    void* p = pps_lookup_start(ul);
    while (p) {
        seen.push_back(p);
        int idx = pps_get_index(pool, p);
        if (idx % 2 == 0) {
            p = pps_ctx_ul_del(ul, p);
            // Allowed while the list is still locked, because p already holds the successor and
            // nothing reads the removed unit's links any more. Here the list lock is taken before
            // the pool is used.
            EXPECT_EQ(pps_fl_push(pool, u[idx]), 1) << "a removed unit goes straight back";
        } else {
            p = pps_lookup_next(ul, p);
        }
    }
    pps_lookup_end(ul);
    EXPECT_EQ(seen, u);
    EXPECT_EQ(walk_forward(), (std::vector<void*>{u[1], u[3]}));
    EXPECT_EQ(walk_backward(), (std::vector<void*>{u[3], u[1]}));
    EXPECT_EQ(pps_node_count(pool), 2u);

    // The removed unit is back on the free list: a second removal must not touch the used list.
    pps_wait_mutex(ul);
    EXPECT_EQ(pps_ctx_ul_del(ul, u[0]), nullptr);
    pps_post_mutex(ul);
    // A null result means either a refusal or that nothing follows, so the return value alone
    // can't tell whether the list was touched; the walk settles it.
    EXPECT_EQ(walk_forward(), (std::vector<void*>{u[1], u[3]}));

    // The last member: nothing follows.
    pps_wait_mutex(ul);
    EXPECT_EQ(pps_ctx_ul_del(ul, u[3]), nullptr);
    EXPECT_EQ(pps_ctx_ul_del(ul, u[1]), nullptr);
    pps_post_mutex(ul);
    EXPECT_EQ(pps_node_count(ul), 0u);
    EXPECT_EQ(ul->head_node, 0u);
    EXPECT_EQ(ul->tail_node, 0u);
}

TEST_F(PpsPool, NodeLevelRemovalRefusesNodesNotOnTheList)
{
    LogCapture cap;
    void* a = pps_fl_pop(pool);
    EXPECT_EQ(pps_ctx_ul_del_node_unlock(ul, pps_data_to_node(a)), nullptr);
    EXPECT_TRUE(cap.contains("pps_ctx_ul_del_node_unlock, unit not in used list!!!"));
    void* b = pps_fl_pop(pool);
    pps_ctx_ul_add(ul, a);
    pps_ctx_ul_add(ul, b);
    // Works on headers on both sides: it takes the node of a and returns the node of b, its
    // successor.
    EXPECT_EQ(pps_ctx_ul_del_node_unlock(ul, pps_data_to_node(a)), pps_data_to_node(b));
    EXPECT_EQ(walk_forward(), (std::vector<void*>{b}));
}

// A walk's _start keeps the list locked even when it finds nothing; a second thread that
// wants the list waits until _end.
TEST_F(PpsPool, WalkOverEmptyListHoldsTheMutex)
{
    struct Row {
        const char* walk;
        std::function<void*()> start;
        std::function<void()> end;
    } rows[] = {
        {"lookup", [&] { return pps_lookup_start(ul); }, [&] { pps_lookup_end(ul); }},
        {"lookback", [&] { return pps_lookback_start(ul); }, [&] { pps_lookback_end(ul); }},
        {"node head", [&] { return (void*)pps_node_head_start(ul); }, [&] { pps_node_end(ul); }},
        {"node tail", [&] { return (void*)pps_node_tail_start(ul); }, [&] { pps_node_end(ul); }},
    };
    void* a = pps_fl_pop(pool);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.walk);
        ASSERT_EQ(r.start(), nullptr);
        // The add runs on another thread because the walk's lock is held by this one. After 50 ms
        // it must still be waiting, and once the end call has run it must succeed.
        auto other = std::async(std::launch::async, [&] { return pps_ctx_ul_add(ul, a); });
        EXPECT_EQ(other.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
            << "the add got in while the walk held the list";
        r.end();
        EXPECT_EQ(other.get(), 1);
        // Empties the list again, so that the next row's start also finds nothing and unit a is
        // free to be added once more.
        EXPECT_EQ(pps_used_node(ul, a), 1);
    }
}

TEST_F(PpsPool, NullContextAndStrayPointersInWalks)
{
    struct Row {
        const char* what;
        std::function<void*()> call;
        const char* log;
    };
    std::vector<void*> u = take(1);
    pps_ctx_ul_add(ul, u[0]);
    // The base address is a real, readable address inside the pool's memory, but it lies below the
    // first unit, so the walk functions must refuse it by range.
    char* outside = pool->fl_base;   // the context, never a unit
    Row rows[] = {
        {"lookup_end NULL", [] { pps_lookup_end(nullptr); return nullptr; },
         "pps_post_mutex, pps_ctx == NULL!!!"},
        {"lookback_end NULL", [] { pps_lookback_end(nullptr); return nullptr; },
         "pps_post_mutex, pps_ctx == NULL!!!"},
        {"node_end NULL", [] { pps_node_end(nullptr); return nullptr; },
         "pps_post_mutex, pps_ctx == NULL!!!"},
        {"wait NULL", [] { pps_wait_mutex(nullptr); return nullptr; },
         "pps_wait_mutex, pps_ctx == NULL!!!"},
        {"lookup_next outside", [&] { return pps_lookup_next(ul, outside); },
         "pps_lookup_next, unit ptr error!!!"},
        {"lookback_next outside", [&] { return pps_lookback_next(ul, outside); },
         "pps_lookback_next, unit ptr error!!!"},
        {"node_next outside", [&] { return (void*)_pps_node_next(ul, (PPSN*)outside); },
         "_pps_node_next, unit ptr error!!!!!!"},
        {"node_prev outside", [&] { return (void*)_pps_node_prev(ul, (PPSN*)outside); },
         "_pps_node_prev, unit ptr error!!!!!!"},
        {"data_next outside", [&] { return pps_data_next(ul, outside); },
         "_pps_node_next, unit ptr error!!!!!!"},
        {"data_prev outside", [&] { return pps_data_prev(ul, outside); },
         "_pps_node_prev, unit ptr error!!!!!!"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        LogCapture cap;
        EXPECT_EQ(r.call(), nullptr);
        EXPECT_TRUE(cap.contains(r.log)) << cap.text();
    }
    EXPECT_EQ(pps_lookup_next(ul, nullptr), nullptr);
    EXPECT_EQ(pps_node_count(nullptr), 0u);
    EXPECT_EQ(pps_fl_pop(nullptr), nullptr);
}

TEST_F(PpsPool, ReinitFreesEveryUnitAndKeepsCounters)
{
    // The three units are dropped on purpose without being returned; reinit has to recover them
    // and restore address order, while the pop counter stays at 3.
    take(3);
    uint32_t pops = pool->pop_cnt;
    pps_fl_reinit(pool);
    EXPECT_EQ(pps_node_count(pool), (uint32_t)kUnits);
    EXPECT_EQ(pool->pop_cnt, pops);
    for (uint32_t i = 0; i < (uint32_t)kUnits; i++)
        EXPECT_EQ(pps_fl_pop(pool), unit(i));
}

TEST_F(PpsPool, DumpCountsTheFreeListAndStopsOnACycle)
{
    {
        LogCapture cap;
        pps_fl_dump(pool);
        // Head and tail are header offsets: unit 0 has its data at 64 and its header at 52, and
        // unit 3 has its data at 64 + 3 * 64 = 256 and its header at 244.
        EXPECT_TRUE(cap.contains("::unit size = 64,unit num = 4,head = 52,tail = 244"))
            << cap.text();
        EXPECT_TRUE(cap.contains("FreeList Linked item count[4]"));
    }
    // Corrupt the free list into a ring: the dump must notice and stop.
    pps_data_to_node(unit(kUnits - 1))->next_node = pool->head_node;
    LogCapture cap;
    pps_fl_dump(pool);
    EXPECT_TRUE(cap.contains("!!!FreeList Error,Linked item count[5] > real item count[4]"));
    // Puts the end mark back so that the pool is a proper list again when the fixture frees it.
    pps_data_to_node(unit(kUnits - 1))->next_node = 0;
}

TEST(PpsCreate, SizesThatCannotBeAddressedAreRefused)
{
    // 70000 units of 65536 bytes come to 4587520000, above 2^32 = 4294967296, though each unit is
    // small. In the last row SIZE_MAX - 4 plus the 12-byte header wraps to 7, so a test made only
    // on the sum would see a tiny unit.
    struct Row {
        const char* what;
        size_t num;
        size_t size;
    } rows[] = {
        {"content beyond 4 GB", 1, (size_t)1 << 33},
        {"units past 4 GB in all", 70000, 65536},
        {"product overflows size_t", SIZE_MAX / 2, 1024},
        {"content size overflows with the header", 1, SIZE_MAX - 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        LogCapture cap;
        EXPECT_EQ(pps_pool_mem_len(r.num, r.size), 0u);
        EXPECT_EQ(pps_ctx_fl_init(r.num, r.size, 1), nullptr);
        EXPECT_TRUE(cap.contains("pps_ctx_fl_init, pool too large"));
    }
    EXPECT_GT(pps_pool_mem_len(400, 2048), 400u * 2048u);
}

TEST(PpsCreate, PoolInCallerMemory)
{
    const size_t num = 3, size = 100;
    size_t len = pps_pool_mem_len(num, size);
    ASSERT_GT(len, 0u);
    // An array of max_align_t gives the pool a start address fit for any type, and the extra
    // element covers the remainder lost in the division.
    std::vector<max_align_t> mem(len / sizeof(max_align_t) + 1);
    {
        LogCapture cap;
        // One byte less than pps_pool_mem_len reports must be refused, which makes that length the
        // exact minimum and not a rough estimate.
        EXPECT_EQ(pps_ctx_fl_init_assign((char*)mem.data(), len - 1, num, size, 0), nullptr);
        EXPECT_TRUE(cap.contains("pps_ctx_fl_init_assign, assign mem len too short!!!"));
    }
    PPSN_CTX* pool = pps_ctx_fl_init_assign((char*)mem.data(), len, num, size, 1);
    ASSERT_EQ((void*)pool, (void*)mem.data());
    EXPECT_EQ(pool->fl_base, (char*)mem.data());
    EXPECT_EQ(pps_node_count(pool), num);
    std::vector<char*> got;
    while (char* p = (char*)pps_fl_pop(pool)) {
        // Filling all 100 bytes would overwrite the next unit's header if the units were spaced
        // too closely, and the later pops and pushes would then go wrong.
        memset(p, 0xAB, size);   // the whole content is the caller's
        got.push_back(p);
    }
    EXPECT_EQ(got.size(), num);
    EXPECT_LE(got.back() + size, (char*)mem.data() + len);
    for (char* p : got)
        EXPECT_EQ(pps_fl_push(pool, p), 1);
    // The vector owns the memory, so the pool is not handed to pps_fl_free; only the mutex, which
    // was created separately, has to be destroyed here.
    sys_os_destroy_sig_mutex(pool->ctx_mutex);
}

TEST(PpsCreate, PoolOfNoUnitsHasNoValidPointer)
{
    PPSN_CTX* pool = pps_ctx_fl_init(0, 16, 0);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pps_fl_pop(pool), nullptr);
    // With no units, the address where the first would start is also the end of the range, so the
    // bounds check must treat it as outside.
    EXPECT_EQ(pps_safe_node(pool, pool->fl_base + pool->low_offset), 0);
    pps_fl_free(pool);
}

TEST(PpsUsedListInit, CallerMemoryListsAndDeinit)
{
    PPSN_CTX* pool = pps_ctx_fl_init(2, 8, 1);
    PPSN_CTX ul;
    EXPECT_EQ(pps_ctx_ul_init_nm(nullptr, &ul), 0);
    EXPECT_EQ(pps_ctx_ul_init_nm(pool, nullptr), 0);
    EXPECT_EQ(pps_ctx_ul_init_new(nullptr, 1), nullptr);
    ASSERT_EQ(pps_ctx_ul_init(&ul, pool, 1), 1);
    EXPECT_NE(ul.ctx_mutex, nullptr);
    EXPECT_EQ(ul.fl_base, pool->fl_base);
    void* a = pps_fl_pop(pool);
    EXPECT_EQ(pps_ctx_ul_add(&ul, a), 1);
    // Deinit empties the list but does not push its members back, so unit a stays taken until the
    // pool itself is freed.
    pps_ul_deinit(&ul);
    EXPECT_EQ(pps_node_count(&ul), 0u);
    EXPECT_EQ(ul.head_node, 0u);
    pps_ul_deinit(&ul);   // a second deinit must not close the lock again
    EXPECT_EQ(pps_lookup_start(&ul), nullptr);
    pps_lookup_end(&ul);
    pps_fl_free(pool);
}

// Threads share one locked pool and one locked used list; every unit handed out is owned by
// one thread at a time and every unit comes back.
TEST(PpsThreads, ManyThreadsPopPushAndListWithoutLosingUnits)
{
    // Each thread holds at most one unit, so no more than 8 of the 32 are out at a time and pops
    // should not run dry.
    const int kThreads = 8, kUnits = 32, kRounds = 5000;
    PPSN_CTX* pool = pps_ctx_fl_init(kUnits, sizeof(Rec), 1);
    PPSN_CTX* ul = pps_ctx_ul_init_new(pool, 1);
    std::atomic<int> errors{0};
    std::vector<std::thread> th;
    for (int t = 0; t < kThreads; t++) {
        th.emplace_back([&, t] {
            for (int i = 0; i < kRounds; i++) {
                Rec* r = (Rec*)pps_fl_pop(pool);
                if (!r)
                    continue;
                // Thread number in the upper half and round in the lower half make the mark
                // unique: thread 3 in round 7 writes 0x300000007. If two threads held one unit,
                // the later write would change the mark the other one checks before pushing.
                uint64_t mark = ((uint64_t)t << 32) | (uint64_t)i;
                r->seq = mark;
                if (i % 3 == 0) {
                    if (!pps_ctx_ul_add(ul, r))
                        errors++;
                    // Walk under the list lock while others add and remove.
                    for (void* p = pps_lookup_start(ul); p; p = pps_lookup_next(ul, p))
                        (void)pps_get_index(pool, p);
                    pps_lookup_end(ul);
                    if (!pps_used_node(ul, r))
                        errors++;
                }
                if (r->seq != mark)
                    errors++;   // someone else was handed the same unit
                // Odd rounds push at the head and even rounds at the tail, so both ends of the
                // free list are contended.
                if (!(i % 2 ? pps_fl_push(pool, r) : pps_fl_push_tail(pool, r)))
                    errors++;
            }
        });
    }
    for (auto& x : th)
        x.join();
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(pps_node_count(pool), (uint32_t)kUnits);
    EXPECT_EQ(pps_node_count(ul), 0u);
    // Equal counters show that each successful pop was matched by one accepted push, which the
    // free count alone would not prove.
    EXPECT_EQ(pool->pop_cnt, pool->push_cnt);
    pps_ul_free(ul);
    pps_fl_free(pool);
}

}  // namespace
