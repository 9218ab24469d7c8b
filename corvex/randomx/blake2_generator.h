#pragma once
// Byte source for the superscalar program generator: a 64-byte block rehashed with BLAKE2b-512
// whenever a draw would run past its end. The first draw already sees a hash of the seed block.
// Owned by one thread.

#include <cstddef>
#include <cstdint>

namespace randomx {

class Blake2ByteGenerator
{
public:
    // Copies the first min(seedSize, 60) seed bytes, zero-fills the rest and puts the nonce
    // little-endian in bytes 60..63.
    Blake2ByteGenerator(const void *seed, size_t seedSize, uint32_t nonce = 0);

    uint8_t nextByte();
    uint32_t nextUInt32();   // little-endian; never split across two blocks

private:
    void reserve(size_t bytes);

    uint8_t data[64];
    size_t position;
};

} // namespace randomx
