#pragma once

#include <cstdint>

namespace corvex {

// Event-loop handles and requests carry a registry key in their user data,
// never their owner's address: a callback looks the key up and does nothing
// once the owner is gone.
inline void *keyToData(uint64_t key)
{
    return reinterpret_cast<void *>(static_cast<uintptr_t>(key));
}


inline uint64_t dataToKey(const void *data)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data));
}

} // namespace corvex
