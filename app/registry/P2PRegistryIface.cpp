#include "P2PRegistryIface.h"

#include <atomic>

// Installed once at start-up (or by a test) before any worker reads them.
static std::atomic<P2PRegistryIface*> s_registry{nullptr};
static std::atomic<P2PTileProvider*> s_tiles{nullptr};

P2PRegistryIface* p2pRegistry()
{
    return s_registry.load();
}

void setP2PRegistry(P2PRegistryIface* reg)
{
    s_registry.store(reg);
}

P2PTileProvider* p2pTileProvider()
{
    return s_tiles.load();
}

void setP2PTileProvider(P2PTileProvider* provider)
{
    s_tiles.store(provider);
}
