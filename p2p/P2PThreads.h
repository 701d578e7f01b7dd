#pragma once
// The peer's threads end with a join, except the one that ends itself: the last reference to
// a peer may be dropped on one of its own threads, and a thread cannot join itself.
#include <thread>

inline void p2pJoinOrDetach(std::thread& t)
{
    if (!t.joinable())
        return;
    if (t.get_id() == std::this_thread::get_id())
        t.detach();
    else
        t.join();
}
