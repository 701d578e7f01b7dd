#include "hlist.h"

// Placeholder bodies until the implementation lands.

H_LIST* h_list_create(int)
{
    return NULL;
}

void h_list_destroy(H_LIST*)
{
}

void h_list_clear(H_LIST*)
{
}

int h_list_add_at_front(H_LIST*, void*)
{
    return 0;
}

int h_list_add_at_back(H_LIST*, void*)
{
    return 0;
}

int h_list_insert(H_LIST*, H_LIST_NODE*, void*)
{
    return 0;
}

void h_list_remove_from_front(H_LIST*)
{
}

void h_list_remove_from_front_no_lock(H_LIST*)
{
}

void h_list_remove_from_back(H_LIST*)
{
}

int h_list_remove(H_LIST*, H_LIST_NODE*)
{
    return 0;
}

int h_list_remove_data(H_LIST*, void*)
{
    return 0;
}

uint32_t h_list_get_number_of_nodes(H_LIST*)
{
    return 0;
}

H_LIST_NODE* h_list_lookup_start(H_LIST*)
{
    return NULL;
}

H_LIST_NODE* h_list_lookup_next(H_LIST*, H_LIST_NODE*)
{
    return NULL;
}

void h_list_lookup_end(H_LIST*)
{
}

H_LIST_NODE* h_list_lookback_start(H_LIST*)
{
    return NULL;
}

H_LIST_NODE* h_list_lookback_next(H_LIST*, H_LIST_NODE*)
{
    return NULL;
}

void h_list_lookback_end(H_LIST*)
{
}

H_LIST_NODE* h_list_get_head(H_LIST*)
{
    return NULL;
}

H_LIST_NODE* h_list_get_tail(H_LIST*)
{
    return NULL;
}

int h_list_is_empty(H_LIST*)
{
    return 0;
}

void h_list_lock(H_LIST*)
{
}

void h_list_unlock(H_LIST*)
{
}
