#pragma once
// How the C library's allocator hands memory back to the system.
//
// A picture buffer (a decoder's frame pool, a tile's converted pictures) is large and lives as
// long as its stream. glibc serves the first such buffer with mmap, but once one is freed it
// raises its mmap threshold above that size, and from then on such buffers come from the
// allocating thread's arena: freed with their stream, they stay there, where another thread's
// stream may never use them. A wall whose players restart (a camera reconnecting, a tile played
// again) kept growing by its pictures' size while what it held stayed the same.

// Pins the threshold, so every buffer of 128 KB or more is a mapping of its own, returned when
// freed. Once, first thing in main, before any other thread starts.
#define PLAT_MEMORY_MMAP_THRESHOLD (128 * 1024)
void plat_memory_init();

// Gives the whole free pages of every arena back (what a stream that ended left in the middle
// of them). After a stream ended and its buffers were freed; any thread.
void plat_memory_trim();
