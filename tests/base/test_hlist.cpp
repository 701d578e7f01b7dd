#include "hlist.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <functional>
#include <future>
#include <vector>

namespace {

std::vector<void*> forward(H_LIST* l)
{
    std::vector<void*> v;
    for (H_LIST_NODE* n = h_list_lookup_start(l); n; n = h_list_lookup_next(l, n))
        v.push_back(n->data);
    h_list_lookup_end(l);
    return v;
}

std::vector<void*> backward(H_LIST* l)
{
    std::vector<void*> v;
    for (H_LIST_NODE* n = h_list_lookback_start(l); n; n = h_list_lookback_next(l, n))
        v.push_back(n->data);
    h_list_lookback_end(l);
    return v;
}

// Walking both ways and the count must agree after every change.
void expect_list(H_LIST* l, const std::vector<void*>& want)
{
    EXPECT_EQ(forward(l), want);
    std::vector<void*> rev(want.rbegin(), want.rend());
    EXPECT_EQ(backward(l), rev);
    EXPECT_EQ(h_list_get_number_of_nodes(l), (uint32_t)want.size());
    EXPECT_EQ(h_list_is_empty(l), want.empty() ? 1 : 0);
    if (!want.empty()) {
        EXPECT_EQ(h_list_get_head(l)->prev, nullptr);
        EXPECT_EQ(h_list_get_tail(l)->next, nullptr);
    }
}

class HList : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        list = h_list_create(GetParam());
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->list_mutex != nullptr, GetParam() != 0);
    }
    // The data here is not from malloc: take the nodes off before destroying.
    void TearDown() override
    {
        while (!h_list_is_empty(list))
            h_list_remove_from_front(list);
        h_list_destroy(list);
    }
    H_LIST* list = nullptr;
    int d[6] = {0, 1, 2, 3, 4, 5};
};

TEST_P(HList, AddAtBothEnds)
{
    expect_list(list, {});
    EXPECT_EQ(h_list_add_at_back(list, &d[1]), 1);
    EXPECT_EQ(h_list_add_at_front(list, &d[0]), 1);
    EXPECT_EQ(h_list_add_at_back(list, &d[2]), 1);
    expect_list(list, {&d[0], &d[1], &d[2]});
    EXPECT_EQ(h_list_add_at_back(list, nullptr), 0);
    EXPECT_EQ(h_list_add_at_front(list, nullptr), 0);
    EXPECT_EQ(h_list_insert(list, nullptr, nullptr), 0);
    expect_list(list, {&d[0], &d[1], &d[2]});
    h_list_lock(list);
    h_list_remove_from_front_no_lock(list);
    h_list_unlock(list);
    h_list_remove_from_back(list);
    expect_list(list, {&d[1]});
    h_list_remove_from_front(list);
    expect_list(list, {});
    h_list_remove_from_front(list);   // nothing to do on an empty list
    h_list_remove_from_back(list);
    expect_list(list, {});
}

TEST_P(HList, InsertAfter)
{
    struct Row {
        const char* what;
        std::function<H_LIST_NODE*(H_LIST*)> after;
        std::vector<int> want;   // indexes into d
    } rows[] = {
        {"NULL prepends", [](H_LIST*) { return (H_LIST_NODE*)nullptr; }, {5, 1, 2, 3}},
        {"the tail appends", [](H_LIST* l) { return h_list_get_tail(l); }, {1, 2, 3, 5}},
        {"the head goes second", [](H_LIST* l) { return h_list_get_head(l); }, {1, 5, 2, 3}},
        {"a middle node goes between", [](H_LIST* l) { return h_list_get_head(l)->next; },
         {1, 2, 5, 3}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        for (int i : {1, 2, 3})
            h_list_add_at_back(list, &d[i]);
        EXPECT_EQ(h_list_insert(list, r.after(list), &d[5]), 1);
        std::vector<void*> want;
        for (int i : r.want)
            want.push_back(&d[i]);
        expect_list(list, want);
        while (!h_list_is_empty(list))
            h_list_remove_from_front(list);
    }
    // Into an empty list, after NULL.
    EXPECT_EQ(h_list_insert(list, nullptr, &d[0]), 1);
    expect_list(list, {&d[0]});
    h_list_remove_from_back(list);
}

TEST_P(HList, RemoveDataTakesTheNodeNearestTheHead)
{
    for (int i : {1, 2, 1, 3})
        h_list_add_at_back(list, &d[i]);
    H_LIST_NODE* second_one = h_list_get_tail(list)->prev;
    EXPECT_EQ(h_list_remove_data(list, &d[1]), 1);
    expect_list(list, {&d[2], &d[1], &d[3]});
    EXPECT_EQ(h_list_get_head(list)->next, second_one);
    EXPECT_EQ(h_list_remove_data(list, &d[4]), 0);
    EXPECT_EQ(h_list_remove_data(list, &d[3]), 1);
    EXPECT_EQ(h_list_remove_data(list, &d[2]), 1);
    EXPECT_EQ(h_list_remove_data(list, &d[1]), 1);
    expect_list(list, {});
    EXPECT_EQ(h_list_remove_data(list, &d[1]), 0);
}

TEST_P(HList, RemovalDuringAWalk)
{
    for (int i = 0; i < 6; i++)
        h_list_add_at_back(list, &d[i]);
    std::vector<void*> seen;
    H_LIST_NODE* n = h_list_lookup_start(list);
    while (n) {
        H_LIST_NODE* next = h_list_lookup_next(list, n);
        seen.push_back(n->data);
        if (*(int*)n->data % 2 == 0 || n->data == &d[5]) {
            EXPECT_EQ(h_list_remove(list, n), 1);
        }
        n = next;
    }
    h_list_lookup_end(list);
    EXPECT_EQ(seen.size(), 6u);
    expect_list(list, {&d[1], &d[3]});
    EXPECT_EQ(h_list_remove(list, nullptr), 0);
}

TEST_P(HList, ClearAndDestroyFreeTheData)
{
    // The leak check of the sanitizer build sees any block left behind.
    for (int i = 0; i < 3; i++)
        h_list_add_at_back(list, malloc(16));
    h_list_clear(list);
    expect_list(list, {});
    EXPECT_EQ(h_list_add_at_back(list, malloc(16)), 1);
    EXPECT_EQ(h_list_add_at_front(list, malloc(16)), 1);
    h_list_destroy(list);
    list = h_list_create(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Locking, HList, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return i.param ? "Locked" : "Unlocked";
                         });

TEST(HListNull, EveryCallTakesANullList)
{
    int x = 0;
    EXPECT_EQ(h_list_add_at_front(nullptr, &x), 0);
    EXPECT_EQ(h_list_add_at_back(nullptr, &x), 0);
    EXPECT_EQ(h_list_insert(nullptr, nullptr, &x), 0);
    EXPECT_EQ(h_list_remove(nullptr, nullptr), 0);
    EXPECT_EQ(h_list_remove_data(nullptr, &x), 0);
    EXPECT_EQ(h_list_get_number_of_nodes(nullptr), 0u);
    EXPECT_EQ(h_list_lookup_start(nullptr), nullptr);
    EXPECT_EQ(h_list_lookback_start(nullptr), nullptr);
    EXPECT_EQ(h_list_lookup_next(nullptr, nullptr), nullptr);
    EXPECT_EQ(h_list_lookback_next(nullptr, nullptr), nullptr);
    EXPECT_EQ(h_list_get_head(nullptr), nullptr);
    EXPECT_EQ(h_list_get_tail(nullptr), nullptr);
    EXPECT_EQ(h_list_is_empty(nullptr), 1);
    h_list_lookup_end(nullptr);
    h_list_lookback_end(nullptr);
    h_list_remove_from_front(nullptr);
    h_list_remove_from_front_no_lock(nullptr);
    h_list_remove_from_back(nullptr);
    h_list_clear(nullptr);
    h_list_destroy(nullptr);
}

// The walk's _start keeps the lock even on an empty list: an add from another thread waits
// until _end.
TEST(HListLock, WalkOverEmptyListHoldsTheMutex)
{
    H_LIST* list = h_list_create(1);
    struct Row {
        const char* walk;
        H_LIST_NODE* (*start)(H_LIST*);
        void (*end)(H_LIST*);
    } rows[] = {
        {"lookup", h_list_lookup_start, h_list_lookup_end},
        {"lookback", h_list_lookback_start, h_list_lookback_end},
    };
    int x = 7;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.walk);
        ASSERT_EQ(r.start(list), nullptr);
        auto other = std::async(std::launch::async, [&] { return h_list_add_at_back(list, &x); });
        EXPECT_EQ(other.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
            << "the add got in while the walk held the list";
        r.end(list);
        EXPECT_EQ(other.get(), 1);
        EXPECT_EQ(h_list_remove_data(list, &x), 1);
    }
    h_list_destroy(list);
}

}  // namespace
