#pragma once
// Doubly linked list of caller pointers, nodes from the heap, optionally locked.
#include <stdint.h>

#include "sys_os.h"

typedef struct H_LIST_NODE {
    struct H_LIST_NODE* next;
    struct H_LIST_NODE* prev;
    void* data;
} H_LIST_NODE;

typedef struct H_LIST {
    H_LIST_NODE* head;
    H_LIST_NODE* tail;
    SYS_MUTEX list_mutex;           // NULL for an unlocked list
} H_LIST;

H_LIST* h_list_create(int need_mutex);
// Both free every node's data with free(): data of such lists must come from malloc.
void h_list_destroy(H_LIST* list);
void h_list_clear(H_LIST* list);

int h_list_add_at_front(H_LIST* list, void* data);
int h_list_add_at_back(H_LIST* list, void* data);
int h_list_insert(H_LIST* list, H_LIST_NODE* after, void* data);

void h_list_remove_from_front(H_LIST* list);
void h_list_remove_from_front_no_lock(H_LIST* list);
void h_list_remove_from_back(H_LIST* list);
// Inside a walk: read the successor first.
int h_list_remove(H_LIST* list, H_LIST_NODE* node);
int h_list_remove_data(H_LIST* list, void* data);

uint32_t h_list_get_number_of_nodes(H_LIST* list);

// Walks: _start takes the list mutex and keeps it even when it returns NULL; _end must follow.
H_LIST_NODE* h_list_lookup_start(H_LIST* list);
H_LIST_NODE* h_list_lookup_next(H_LIST* list, H_LIST_NODE* node);
void h_list_lookup_end(H_LIST* list);
H_LIST_NODE* h_list_lookback_start(H_LIST* list);
H_LIST_NODE* h_list_lookback_next(H_LIST* list, H_LIST_NODE* node);
void h_list_lookback_end(H_LIST* list);

H_LIST_NODE* h_list_get_head(H_LIST* list);
H_LIST_NODE* h_list_get_tail(H_LIST* list);
int h_list_is_empty(H_LIST* list);
void h_list_lock(H_LIST* list);
void h_list_unlock(H_LIST* list);
