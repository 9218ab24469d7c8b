#pragma once

#include <cstddef>
#include <cstdint>

namespace hashes {

// Whirlpool with a 512-bit digest in three versions sharing one context:
// the final version (whirlpool*), the first version Whirlpool-0 (whirlpool0*)
// and the revision Whirlpool-1, also called Whirlpool-T (whirlpool1*).
// whirlpoolInit serves all three; a context keeps one version from init to
// close. Close leaves the final chaining value; only init starts a new message.
struct WhirlpoolContext
{
    uint8_t buffer[64];   // block being filled; position is count % 64
    uint64_t state[8];    // chaining value in digest byte order
    uint64_t count;       // message bytes absorbed
};

void whirlpoolInit(WhirlpoolContext *ctx);

void whirlpoolUpdate(WhirlpoolContext *ctx, const void *data, size_t len);
void whirlpool0Update(WhirlpoolContext *ctx, const void *data, size_t len);
void whirlpool1Update(WhirlpoolContext *ctx, const void *data, size_t len);

void whirlpoolClose(WhirlpoolContext *ctx, void *out);    // 64 bytes
void whirlpool0Close(WhirlpoolContext *ctx, void *out);
void whirlpool1Close(WhirlpoolContext *ctx, void *out);

// Compress buffer into state; used by Update and Close of the same version.
void whirlpoolCompress(WhirlpoolContext *ctx);
void whirlpool0Compress(WhirlpoolContext *ctx);
void whirlpool1Compress(WhirlpoolContext *ctx);

} // namespace hashes
