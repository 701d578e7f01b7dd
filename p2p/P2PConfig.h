#pragma once
// The operator's list of remote camera sites reached over P2P: device id, verification code and
// whether a peer runs for it. Kept in "p2p_clients.json" in the user's data folder; the codes are
// stored protected under the per-user key of plat_secret, never in the clear.
#include <map>
#include <memory>

#include <QString>

class P2PRtcPeer;

#define P2P_CONFIG_FILE_NAME "p2p_clients.json"
#define P2P_CONFIG_SCHEMA 2
#define P2P_CONFIG_FALLBACK_DIR "/.marluneclient"

struct P2PPeerEntry
{
    QString id;
    QString verify;                     // in clear, in memory only
    bool enabled = true;
    std::shared_ptr<P2PRtcPeer> peer;   // the store neither reads nor writes it

    // A code that could not be unprotected at load (another key, a key file unreadable for a
    // moment): its protected text and stored flag are written back unchanged, so the code is
    // not lost, until the operator enters a new one (a new entry carries none).
    QString keptProtected;
    bool keptEnabled = true;
};

// Keyed by device id (the key always equals the entry's id), in QString's case-sensitive order:
// the order of the file's array and of the dialog's rows.
typedef std::map<QString, P2PPeerEntry> P2PPeerMap;

class P2PConfig
{
public:
    // The folder (created with its parents on every call) followed by "/p2p_clients.json".
    static QString filePath();
    // Never fails: whatever could be read, possibly nothing. A file in the older layout (codes
    // in clear) is saved again protected at once.
    static P2PPeerMap load();
    // True once the new file has replaced the old one; the old file stays as it was otherwise.
    static bool save(const P2PPeerMap& map);

    // Runs between writing the new file and committing it; lets a test end the process there.
    static void setBeforeCommitHook(void (*hook)());
};
