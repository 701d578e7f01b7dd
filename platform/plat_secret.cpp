/*
 * Seals short secrets into printable text and opens them again, with one key shared by the whole
 * process. Both directions check sizes first, take their own copy of the key and run the same
 * cipher routine with a direction flag. The key is loaded at the first call that needs it, from
 * its file or newly made, and then stays cached under one mutex. The folder has to be set before
 * that first call, or it fails.
 */
#include "plat_secret.h"
#include "plat_random.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <stdio.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#define RAW_MAX (PLAT_SECRET_NONCE_LEN + PLAT_SECRET_MAX_PLAIN + PLAT_SECRET_TAG_LEN)

// Guards the folder, the key and the flag together. Functions ending in _locked expect the caller
// to hold it; the mutex is not recursive, so they must not take it themselves.
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static char g_dir[PLAT_SECRET_DIR_LEN];
static unsigned char g_key[PLAT_SECRET_KEY_LEN];
static int g_have_key;

static void forget_locked()
{
    plat_secret_wipe(g_key, sizeof(g_key));
    g_have_key = 0;
}

int plat_secret_set_dir(const char* dir)
{
    if (!dir || !dir[0])
        return 0;
    size_t n = strlen(dir);
    if (n >= sizeof(g_dir))
        return 0;
    pthread_mutex_lock(&g_lock);
    // Naming the same folder again keeps the loaded key. A different folder drops it, so that the
    // next use reads the key that belongs there.
    if (strcmp(g_dir, dir) != 0) {
        memcpy(g_dir, dir, n + 1);
        forget_locked();
    }
    pthread_mutex_unlock(&g_lock);
    return 1;
}

void plat_secret_forget_key()
{
    pthread_mutex_lock(&g_lock);
    forget_locked();
    pthread_mutex_unlock(&g_lock);
}

/* mkdir -p; folders we create are private to the user. */
static int make_dirs(const char* dir)
{
    char path[PLAT_SECRET_DIR_LEN];
    size_t n = strlen(dir);
    if (n >= sizeof(path))
        return 0;
    memcpy(path, dir, n + 1);
    // Cuts the path at each slash and at its end, making one level at a time: "/a/b" makes "/a" at
    // i = 2 and "/a/b" at i = 4. Starting at 1 skips the root's slash.
    for (size_t i = 1; i <= n; i++) {
        if (path[i] != '/' && path[i] != '\0')
            continue;
        char c = path[i];
        path[i] = '\0';
        if (mkdir(path, 0700) != 0 && errno != EEXIST)
            return 0;
        path[i] = c;
    }
    struct stat st;
    return stat(dir, &st) == 0 && S_ISDIR(st.st_mode);
}

// Returns 1 with the whole key, 0 when the file opened but did not yield one, and -1 when it could
// not be opened, with errno telling why.
static int read_key_file(const char* path, unsigned char* key)
{
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int ok = 0;
    struct stat st;
    /* A key file of any other size is damaged; using part of it would lose every secret. */
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == PLAT_SECRET_KEY_LEN) {
        size_t got = 0;
        while (got < PLAT_SECRET_KEY_LEN) {
            ssize_t r = read(fd, key + got, PLAT_SECRET_KEY_LEN - got);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            got += (size_t)r;
        }
        ok = got == PLAT_SECRET_KEY_LEN;
    }
    close(fd);
    return ok;
}

/* Writes a new key beside the final name and links it in, so two processes starting at once
   end up with the same key: the loser of the link reads the winner's file. */
static int create_key_file(const char* path, unsigned char* key)
{
    char tmp[PLAT_SECRET_DIR_LEN + 64];
    int n = snprintf(tmp, sizeof(tmp), "%s.%ld.tmp", path, (long)getpid());
    if (n < 0 || (size_t)n >= sizeof(tmp))
        return 0;
    unsigned char fresh[PLAT_SECRET_KEY_LEN];
    if (!plat_random_bytes(fresh, sizeof(fresh)))
        return 0;
    // A file left by an earlier process with the same id would make the O_EXCL open fail.
    unlink(tmp);
    int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        plat_secret_wipe(fresh, sizeof(fresh));
        return 0;
    }
    size_t put = 0;
    while (put < sizeof(fresh)) {
        ssize_t w = write(fd, fresh + put, sizeof(fresh) - put);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        put += (size_t)w;
    }
    // The key must be on disk before it gets its final name, or a crash could leave a key file
    // without its contents.
    int ok = put == sizeof(fresh) && fsync(fd) == 0;
    close(fd);
    // link refuses a name that exists, where rename would replace a key another process may
    // already be using.
    if (ok && link(tmp, path) == 0) {
        memcpy(key, fresh, sizeof(fresh));
    } else if (ok && errno == EEXIST) {
        ok = read_key_file(path, key) == 1;
    } else {
        ok = 0;
    }
    unlink(tmp);
    plat_secret_wipe(fresh, sizeof(fresh));
    return ok;
}

static int load_key_locked()
{
    if (g_have_key)
        return 1;
    if (!g_dir[0] || !make_dirs(g_dir))
        return 0;
    char path[PLAT_SECRET_DIR_LEN + sizeof(PLAT_SECRET_KEY_FILE) + 1];
    int n = snprintf(path, sizeof(path), "%s/%s", g_dir, PLAT_SECRET_KEY_FILE);
    if (n < 0 || (size_t)n >= sizeof(path))
        return 0;
    int r = read_key_file(path, g_key);
    // Only a missing file gets a new key. A damaged or unreadable one is a failure, because
    // replacing it would make everything protected under the old key unrecoverable.
    if (r < 0 && errno == ENOENT)
        r = create_key_file(path, g_key);
    g_have_key = r == 1;
    return g_have_key;
}

// Hands out a copy so the cipher runs without the lock and another thread forgetting the key
// cannot zero it midway. The caller wipes the copy.
static int copy_key(unsigned char* key)
{
    pthread_mutex_lock(&g_lock);
    int ok = load_key_locked();
    if (ok)
        memcpy(key, g_key, PLAT_SECRET_KEY_LEN);
    pthread_mutex_unlock(&g_lock);
    return ok;
}

/* The prefix is bound into the tag, so a future format cannot be fed to this one. */
static int gcm(int enc, const unsigned char* key, const unsigned char* nonce,
               const unsigned char* in, int in_len, unsigned char* out, unsigned char* tag)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return 0;
    int ok = 0, len = 0, fin = 0;
    if (EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), NULL, NULL, NULL, enc) != 1)
        goto done;
    // The nonce length has to be set before the nonce is loaded, hence the two init calls.
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, PLAT_SECRET_NONCE_LEN, NULL) != 1)
        goto done;
    if (EVP_CipherInit_ex(ctx, NULL, NULL, key, nonce, enc) != 1)
        goto done;
    if (EVP_CipherUpdate(ctx, NULL, &len, (const unsigned char*)PLAT_SECRET_PREFIX,
                         PLAT_SECRET_PREFIX_LEN) != 1)
        goto done;
    if (in_len > 0 && EVP_CipherUpdate(ctx, out, &len, in, in_len) != 1)
        goto done;
    // Decrypting needs the expected tag before the final step, which checks it; encrypting can
    // fetch the tag only after that step.
    if (!enc && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, PLAT_SECRET_TAG_LEN, tag) != 1)
        goto done;
    // With no input, len still holds the prefix's count from the call above, so it must not move
    // the output pointer.
    if (EVP_CipherFinal_ex(ctx, out + (in_len > 0 ? len : 0), &fin) != 1)
        goto done;
    if (enc && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, PLAT_SECRET_TAG_LEN, tag) != 1)
        goto done;
    ok = 1;
done:
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

int plat_secret_is_protected(const char* text)
{
    return text && strncmp(text, PLAT_SECRET_PREFIX, PLAT_SECRET_PREFIX_LEN) == 0;
}

int plat_secret_protect(const char* plain, size_t len, char* out, size_t out_size)
{
    if (!out || out_size == 0)
        return 0;
    out[0] = '\0';
    // The length limit is tested before the size macro, whose sum could wrap for a huge len. For 5
    // plain bytes the macro gives 5 + 4 * 11 + 1 = 50.
    if ((!plain && len > 0) || len > PLAT_SECRET_MAX_PLAIN || out_size < PLAT_SECRET_TEXT_LEN(len))
        return 0;

    unsigned char key[PLAT_SECRET_KEY_LEN];
    unsigned char raw[RAW_MAX];
    int ok = 0;
    if (!copy_key(key))
        return 0;
    unsigned char* nonce = raw;
    unsigned char* ct = raw + PLAT_SECRET_NONCE_LEN;
    unsigned char* tag = ct + len;
    // Each call draws a new nonce, since repeating one under the same key breaks GCM.
    if (plat_random_bytes(nonce, PLAT_SECRET_NONCE_LEN)
        && gcm(1, key, nonce, (const unsigned char*)plain, (int)len, ct, tag)) {
        memcpy(out, PLAT_SECRET_PREFIX, PLAT_SECRET_PREFIX_LEN);
        // EVP_EncodeBlock adds the terminating zero itself, which the size macro has counted.
        int b = EVP_EncodeBlock((unsigned char*)out + PLAT_SECRET_PREFIX_LEN, raw,
                                (int)(PLAT_SECRET_NONCE_LEN + len + PLAT_SECRET_TAG_LEN));
        ok = b > 0;
    }
    if (!ok)
        out[0] = '\0';
    plat_secret_wipe(key, sizeof(key));
    plat_secret_wipe(raw, sizeof(raw));
    return ok;
}

int plat_secret_unprotect(const char* text, char* out, size_t out_size, size_t* out_len)
{
    if (out_len)
        *out_len = 0;
    if (!out || out_size == 0)
        return 0;
    out[0] = '\0';
    if (!plat_secret_is_protected(text))
        return 0;
    const char* b64 = text + PLAT_SECRET_PREFIX_LEN;
    size_t b64_len = strlen(b64);
    // RAW_MAX is 12 + 4096 + 16 = 4124, so at most 5500 characters pass, which bounds what is
    // decoded into raw.
    if (b64_len == 0 || b64_len % 4 != 0 || b64_len > 4 * ((RAW_MAX + 2) / 3))
        return 0;
    /* EVP_DecodeBlock counts the padding as zero bytes; take them off again. */
    size_t pad = (b64[b64_len - 1] == '=') + (b64[b64_len - 2] == '=');

    unsigned char raw[4 * ((RAW_MAX + 2) / 3)];
    int n = EVP_DecodeBlock(raw, (const unsigned char*)b64, (int)b64_len);
    if (n < 0 || (size_t)n < pad + PLAT_SECRET_NONCE_LEN + PLAT_SECRET_TAG_LEN)
        return 0;
    // For 6 plain bytes, 48 characters with two '=' decode to 36; less the padding that is 34, and
    // less nonce and tag 6.
    size_t raw_len = (size_t)n - pad;
    size_t len = raw_len - PLAT_SECRET_NONCE_LEN - PLAT_SECRET_TAG_LEN;
    if (len > PLAT_SECRET_MAX_PLAIN || len + 1 > out_size)
        return 0;

    unsigned char key[PLAT_SECRET_KEY_LEN];
    // Decryption writes bytes before the tag is checked, so they stay here and reach out only once
    // it matched.
    unsigned char plain[PLAT_SECRET_MAX_PLAIN + 1];
    int ok = 0;
    if (copy_key(key)) {
        unsigned char* nonce = raw;
        unsigned char* ct = raw + PLAT_SECRET_NONCE_LEN;
        unsigned char* tag = ct + len;
        ok = gcm(0, key, nonce, ct, (int)len, plain, tag);
    }
    if (ok) {
        memcpy(out, plain, len);
        out[len] = '\0';
        if (out_len)
            *out_len = len;
    }
    plat_secret_wipe(key, sizeof(key));
    plat_secret_wipe(plain, sizeof(plain));
    return ok;
}

void plat_secret_wipe(void* p, size_t n)
{
    if (p && n)
        OPENSSL_cleanse(p, n);
}
