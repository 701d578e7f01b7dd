/*
 * Keeps caller pointers in a doubly linked chain whose ends are tracked by head and tail.
 * Insertions go through link_after and single removals through unlink_free, so both ends and the
 * neighbour links change together. Removing a node leaves its data with the caller, while clearing
 * or destroying the list frees the data too. A walk holds the list mutex from its start call to
 * its end call, so the step functions take no lock themselves.
 */
#include "hlist.h"

#include <stdlib.h>

H_LIST* h_list_create(int need_mutex)
{
    H_LIST* list = (H_LIST*)calloc(1, sizeof(H_LIST));
    if (!list)
        return NULL;
    // The mutex is made before the list is handed out; if that fails, the list is freed, so a
    // caller never gets an unlocked list after asking for a locked one.
    if (need_mutex) {
        list->list_mutex = sys_os_create_mutex();
        if (!list->list_mutex) {
            free(list);
            return NULL;
        }
    }
    return list;
}

static void free_all(H_LIST* list)
{
    H_LIST_NODE* node = list->head;
    while (node) {
        // The successor is read first because node is gone after the free.
        H_LIST_NODE* next = node->next;
        free(node->data);
        free(node);
        node = next;
    }
    // Resetting both ends leaves an empty list that can be filled again after h_list_clear.
    list->head = NULL;
    list->tail = NULL;
}

// No other thread may still use the list: the mutex is released before it is destroyed, and the
// list itself is then freed.
void h_list_destroy(H_LIST* list)
{
    if (!list)
        return;
    sys_os_mutex_enter(list->list_mutex);
    free_all(list);
    sys_os_mutex_leave(list->list_mutex);
    sys_os_destroy_sig_mutex(list->list_mutex);
    free(list);
}

void h_list_clear(H_LIST* list)
{
    if (!list)
        return;
    sys_os_mutex_enter(list->list_mutex);
    free_all(list);
    sys_os_mutex_leave(list->list_mutex);
}

// NULL data is refused, so an add reports 0 both for a NULL pointer and for failed allocation. The
// caller still owns data in either case.
static H_LIST_NODE* new_node(void* data)
{
    if (!data)
        return NULL;
    H_LIST_NODE* node = (H_LIST_NODE*)calloc(1, sizeof(H_LIST_NODE));
    if (node)
        node->data = data;
    return node;
}

// Links node after `after` (NULL: at the head). The caller holds the list.
static void link_after(H_LIST* list, H_LIST_NODE* after, H_LIST_NODE* node)
{
    // With A and C linked, inserting B after A reads C as next, then sets four links. Without a
    // next node, B becomes the tail instead.
    H_LIST_NODE* next = after ? after->next : list->head;
    node->prev = after;
    node->next = next;
    if (after)
        after->next = node;
    else
        list->head = node;
    if (next)
        next->prev = node;
    else
        list->tail = node;
}

// Frees the node but not node->data. A missing neighbour means the node was at that end, so head
// or tail moves; removing the sole node sets both to NULL.
static void unlink_free(H_LIST* list, H_LIST_NODE* node)
{
    if (node->prev)
        node->prev->next = node->next;
    else
        list->head = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        list->tail = node->prev;
    free(node);
}

int h_list_add_at_front(H_LIST* list, void* data)
{
    return h_list_insert(list, NULL, data);
}

int h_list_add_at_back(H_LIST* list, void* data)
{
    if (!list)
        return 0;
    H_LIST_NODE* node = new_node(data);
    if (!node)
        return 0;
    sys_os_mutex_enter(list->list_mutex);
    link_after(list, list->tail, node);
    sys_os_mutex_leave(list->list_mutex);
    return 1;
}

int h_list_insert(H_LIST* list, H_LIST_NODE* after, void* data)
{
    if (!list)
        return 0;
    // Allocating before taking the mutex keeps the lock short and leaves nothing to unlock on
    // failure. A non-NULL `after` must still be linked in this list when the mutex is obtained.
    H_LIST_NODE* node = new_node(data);
    if (!node)
        return 0;
    sys_os_mutex_enter(list->list_mutex);
    link_after(list, after, node);
    sys_os_mutex_leave(list->list_mutex);
    return 1;
}

void h_list_remove_from_front(H_LIST* list)
{
    if (!list)
        return;
    sys_os_mutex_enter(list->list_mutex);
    h_list_remove_from_front_no_lock(list);
    sys_os_mutex_leave(list->list_mutex);
}

// For callers that already hold the list; an empty list is left as it is.
void h_list_remove_from_front_no_lock(H_LIST* list)
{
    if (list && list->head)
        unlink_free(list, list->head);
}

void h_list_remove_from_back(H_LIST* list)
{
    if (!list)
        return;
    sys_os_mutex_enter(list->list_mutex);
    if (list->tail)
        unlink_free(list, list->tail);
    sys_os_mutex_leave(list->list_mutex);
}

// Takes no lock, since a walk already holds it. Membership is not checked: node must belong to
// this list.
int h_list_remove(H_LIST* list, H_LIST_NODE* node)
{
    if (!list || !node)
        return 0;
    unlink_free(list, node);
    return 1;
}

int h_list_remove_data(H_LIST* list, void* data)
{
    if (!list)
        return 0;
    int found = 0;
    sys_os_mutex_enter(list->list_mutex);
    for (H_LIST_NODE* node = list->head; node; node = node->next) {
        if (node->data == data) {
            unlink_free(list, node);
            found = 1;
            // Only the first match goes, so duplicates of the pointer stay. Stopping here also
            // keeps the loop from reading the freed node.
            break;
        }
    }
    sys_os_mutex_leave(list->list_mutex);
    return found;
}

uint32_t h_list_get_number_of_nodes(H_LIST* list)
{
    if (!list)
        return 0;
    uint32_t n = 0;
    sys_os_mutex_enter(list->list_mutex);
    for (H_LIST_NODE* node = list->head; node; node = node->next)
        n++;
    sys_os_mutex_leave(list->list_mutex);
    return n;
}

H_LIST_NODE* h_list_lookup_start(H_LIST* list)
{
    if (!list)
        return NULL;
    sys_os_mutex_enter(list->list_mutex);
    return list->head;
}

H_LIST_NODE* h_list_lookup_next(H_LIST*, H_LIST_NODE* node)
{
    return node ? node->next : NULL;
}

void h_list_lookup_end(H_LIST* list)
{
    h_list_unlock(list);
}

H_LIST_NODE* h_list_lookback_start(H_LIST* list)
{
    if (!list)
        return NULL;
    sys_os_mutex_enter(list->list_mutex);
    return list->tail;
}

H_LIST_NODE* h_list_lookback_next(H_LIST*, H_LIST_NODE* node)
{
    return node ? node->prev : NULL;
}

void h_list_lookback_end(H_LIST* list)
{
    h_list_unlock(list);
}

// The node is returned without locking; on a shared list, hold h_list_lock while using it, or
// another thread may free it.
H_LIST_NODE* h_list_get_head(H_LIST* list)
{
    return list ? list->head : NULL;
}

H_LIST_NODE* h_list_get_tail(H_LIST* list)
{
    return list ? list->tail : NULL;
}

int h_list_is_empty(H_LIST* list)
{
    return (!list || !list->head) ? 1 : 0;
}

void h_list_lock(H_LIST* list)
{
    if (list)
        sys_os_mutex_enter(list->list_mutex);
}

void h_list_unlock(H_LIST* list)
{
    if (list)
        sys_os_mutex_leave(list->list_mutex);
}
