#pragma once

#include <cstddef>
#include <cstdint>

namespace hashes {

// SHA-224 and SHA-256 (FIPS 180-4) in streaming form, a one-shot SHA-256 and
// the double hash SHA-256(SHA-256(data)). Digest words are big-endian.
// Close finishes the context without re-initialising it.
struct ShaSmallContext
{
    uint8_t buf[64];   // pending part of the current block
    uint32_t val[8];   // chaining value H0..H7
    uint64_t count;    // message bytes absorbed; count % 64 is the fill of buf
};

void sha224Init(ShaSmallContext *ctx);
void sha256Init(ShaSmallContext *ctx);
// Serves SHA-224 and SHA-256 alike; any length, in any number of calls.
void sha256Update(ShaSmallContext *ctx, const void *data, size_t len);
void sha224Close(ShaSmallContext *ctx, void *out);   // 28 bytes
void sha256Close(ShaSmallContext *ctx, void *out);   // 32 bytes
// Appends the n (0..7) most significant bits of ub before closing.
void sha224CloseBits(ShaSmallContext *ctx, unsigned ub, unsigned n, void *out);
void sha256CloseBits(ShaSmallContext *ctx, unsigned ub, unsigned n, void *out);

void sha256(void *out, const void *data, size_t len);
// out (32 bytes) may be the same memory as data. A negative len hashes
// the empty message.
void sha256d(void *out, const void *data, int32_t len);

} // namespace hashes
