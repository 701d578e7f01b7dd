#pragma once
// Protection of stored secrets (passwords in the settings file): AES-256-GCM under a random
// per-user key kept in a file of its own, readable by the user alone.
//
// Protected text is PLAT_SECRET_PREFIX followed by base64 of nonce | ciphertext | tag, so a
// reader can tell it from a plain value written by an older version.
#include <stddef.h>

#define PLAT_SECRET_PREFIX "enc1:"
#define PLAT_SECRET_PREFIX_LEN 5
#define PLAT_SECRET_KEY_LEN 32          // bytes of the AES-256 key
#define PLAT_SECRET_NONCE_LEN 12        // bytes; fresh for every protect call
#define PLAT_SECRET_TAG_LEN 16          // bytes of the GCM tag
#define PLAT_SECRET_MAX_PLAIN 4096      // bytes; longer secrets are refused
#define PLAT_SECRET_DIR_LEN 1024        // bytes of the key folder path, with its zero
#define PLAT_SECRET_KEY_FILE "secret.key"

// Room for the protected text of a plain text of n bytes, with its terminating zero.
#define PLAT_SECRET_TEXT_LEN(n) \
    (PLAT_SECRET_PREFIX_LEN + 4 * ((PLAT_SECRET_NONCE_LEN + (n) + PLAT_SECRET_TAG_LEN + 2) / 3) + 1)

// Names the folder that holds the key file (the application's data folder). It is created
// (mode 0700) when the key is first needed. 1, or 0 when the path is empty or too long.
int plat_secret_set_dir(const char* dir);

// Protects len bytes of plain into out as zero-terminated text. The key file is created
// (mode 0600) with a random key on first use. 1, or 0 when out is too small, len is over
// PLAT_SECRET_MAX_PLAIN, no folder is set or the key cannot be read or made.
int plat_secret_protect(const char* plain, size_t len, char* out, size_t out_size);

// Recovers the plain bytes of protected text into out, zero-terminated; *out_len (may be
// null) gets their count. 0 when text is not protected text, was altered, was made under
// another key, or out is too small; out then holds an empty string.
int plat_secret_unprotect(const char* text, char* out, size_t out_size, size_t* out_len);

// 1 when text carries the protected-text prefix (it may still fail to unprotect).
int plat_secret_is_protected(const char* text);

// Forgets the key held in memory, so the next call reads the key file again.
void plat_secret_forget_key();

// Zeroes n bytes at p in a way the optimiser keeps: a memset of a buffer that is never read
// again is a dead store and is dropped. Every password, key or hash of one goes through this.
void plat_secret_wipe(void* p, size_t n);
