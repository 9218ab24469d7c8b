/*
 * Wraps four hash libraries as one-shot functions for the end of CryptoNight. Each wrapper builds
 * its context on the stack, feeds the input and closes it into out, so no state survives a call.
 * The Groestl and JH forms take a length in bits and hand a trailing partial byte to a bit-level
 * close. The finalHash adapters give the common (data, size, out) signature that the finalHashes
 * table needs; they convert bytes to bits, so their bit remainder is always zero.
 */
#include "corvex/cryptonight/CnFinal.h"

#include "corvex/hashes/blake.h"
#include "corvex/hashes/groestl.h"
#include "corvex/hashes/jh.h"
#include "corvex/hashes/skein.h"

namespace corvex {

void blake256_hash(uint8_t *out, const uint8_t *in, size_t length)
{
    hashes::BlakeSmallContext ctx;
    hashes::blake256Init(&ctx);
    hashes::blake256Update(&ctx, in, length);
    hashes::blake256Close(&ctx, out);
}

void groestl256_hash(const uint8_t *data, uint64_t bitLength, uint8_t *out)
{
    hashes::GroestlSmallContext ctx;
    hashes::groestl256Init(&ctx);
    // Splits the bit length into whole bytes and leftover bits: 1603 bits gives 200 bytes plus 3
    // bits taken from data[200].
    const size_t bytes = size_t(bitLength >> 3);
    const unsigned extra = unsigned(bitLength & 7);
    hashes::groestl256Update(&ctx, data, bytes);
    if (extra != 0) {
        hashes::groestl256CloseBits(&ctx, data[bytes], extra, out);
    }
    else {
        hashes::groestl256Close(&ctx, out);
    }
}

int jh_hash(int bits, const uint8_t *data, uint64_t bitLength, uint8_t *out)
{
    using Init = void (*)(hashes::JhContext *);
    using Update = void (*)(hashes::JhContext *, const void *, size_t);
    using CloseBits = void (*)(hashes::JhContext *, unsigned, unsigned, void *);
    Init init;
    Update update;
    CloseBits closeBits;
    // Picks init, update and close for one digest size together, because all three work on the
    // same ctx.
    switch (bits) {
    case 224: init = hashes::jh224Init; update = hashes::jh224Update; closeBits = hashes::jh224CloseBits; break;
    case 256: init = hashes::jh256Init; update = hashes::jh256Update; closeBits = hashes::jh256CloseBits; break;
    case 384: init = hashes::jh384Init; update = hashes::jh384Update; closeBits = hashes::jh384CloseBits; break;
    case 512: init = hashes::jh512Init; update = hashes::jh512Update; closeBits = hashes::jh512CloseBits; break;
    default: return 2;
    }
    hashes::JhContext ctx;
    init(&ctx);
    const size_t bytes = size_t(bitLength >> 3);
    const unsigned extra = unsigned(bitLength & 7);
    update(&ctx, data, bytes);
    // With no leftover bits, 0 is passed instead of data[bytes], so a whole-byte input is never
    // read one byte past its end.
    closeBits(&ctx, extra != 0 ? data[bytes] : 0u, extra, out);
    return 0;
}

void skein512_256_hash(const uint8_t *data, uint8_t *out)
{
    hashes::SkeinBigContext ctx;
    hashes::skein256Init(&ctx);
    hashes::skein256Update(&ctx, data, 200);
    hashes::skein256Close(&ctx, out);
}

void finalHashBlake(const uint8_t *data, size_t size, uint8_t *out) { blake256_hash(out, data, size); }

void finalHashGroestl(const uint8_t *data, size_t size, uint8_t *out) { groestl256_hash(data, uint64_t(size) * 8, out); }

void finalHashJh(const uint8_t *data, size_t size, uint8_t *out) { (void)jh_hash(256, data, uint64_t(size) * 8, out); }

void finalHashSkein(const uint8_t *data, size_t, uint8_t *out) { skein512_256_hash(data, out); }

const FinalHashFn finalHashes[4] = {finalHashBlake, finalHashGroestl, finalHashJh, finalHashSkein};

} // namespace corvex
