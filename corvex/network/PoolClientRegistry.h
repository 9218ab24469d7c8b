#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace corvex {

class IPoolClient;

// Process-wide map from a key to a live client. Event-loop handles carry the
// key, never the client's address; each callback looks the key up and does
// nothing when the client is gone. A client is removed right before it is
// destroyed. Event-loop thread only.
class PoolClientRegistry
{
public:
    // Enters the client under the next key (the first key is 1) and returns the key.
    static int64_t add(IPoolClient *client);
    // The client, or null when the key is absent or maps to null.
    static IPoolClient *find(int64_t key);
    // Erases the entry and returns its client; null and nothing erased when
    // the key is absent or maps to null.
    static IPoolClient *remove(int64_t key);
    static size_t size();
};

} // namespace corvex
