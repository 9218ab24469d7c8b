#include "corvex/cryptonight/CnFinal.h"

#include "corvex/hashes/blake.h"
#include "corvex/hashes/groestl.h"
#include "corvex/hashes/jh.h"
#include "corvex/hashes/skein.h"

namespace corvex {

void blake256_hash(uint8_t *out, const uint8_t *in, size_t length)
{
    ghostrider::BlakeSmallContext ctx;
    ghostrider::blake256Init(&ctx);
    ghostrider::blake256Update(&ctx, in, length);
    ghostrider::blake256Close(&ctx, out);
}

void groestl256_hash(const uint8_t *data, uint64_t bitLength, uint8_t *out)
{
    ghostrider::GroestlSmallContext ctx;
    ghostrider::groestl256Init(&ctx);
    const size_t bytes = size_t(bitLength >> 3);
    const unsigned extra = unsigned(bitLength & 7);
    ghostrider::groestl256Update(&ctx, data, bytes);
    if (extra != 0) {
        ghostrider::groestl256CloseBits(&ctx, data[bytes], extra, out);
    }
    else {
        ghostrider::groestl256Close(&ctx, out);
    }
}

int jh_hash(int bits, const uint8_t *data, uint64_t bitLength, uint8_t *out)
{
    using Init = void (*)(ghostrider::JhContext *);
    using Update = void (*)(ghostrider::JhContext *, const void *, size_t);
    using CloseBits = void (*)(ghostrider::JhContext *, unsigned, unsigned, void *);
    Init init;
    Update update;
    CloseBits closeBits;
    switch (bits) {
    case 224: init = ghostrider::jh224Init; update = ghostrider::jh224Update; closeBits = ghostrider::jh224CloseBits; break;
    case 256: init = ghostrider::jh256Init; update = ghostrider::jh256Update; closeBits = ghostrider::jh256CloseBits; break;
    case 384: init = ghostrider::jh384Init; update = ghostrider::jh384Update; closeBits = ghostrider::jh384CloseBits; break;
    case 512: init = ghostrider::jh512Init; update = ghostrider::jh512Update; closeBits = ghostrider::jh512CloseBits; break;
    default: return 2;
    }
    ghostrider::JhContext ctx;
    init(&ctx);
    const size_t bytes = size_t(bitLength >> 3);
    const unsigned extra = unsigned(bitLength & 7);
    update(&ctx, data, bytes);
    closeBits(&ctx, extra != 0 ? data[bytes] : 0u, extra, out);
    return 0;
}

void skein512_256_hash(const uint8_t *data, uint8_t *out)
{
    ghostrider::SkeinBigContext ctx;
    ghostrider::skein256Init(&ctx);
    ghostrider::skein256Update(&ctx, data, 200);
    ghostrider::skein256Close(&ctx, out);
}

void finalHashBlake(const uint8_t *data, size_t size, uint8_t *out) { blake256_hash(out, data, size); }

void finalHashGroestl(const uint8_t *data, size_t size, uint8_t *out) { groestl256_hash(data, uint64_t(size) * 8, out); }

void finalHashJh(const uint8_t *data, size_t size, uint8_t *out) { (void)jh_hash(256, data, uint64_t(size) * 8, out); }

void finalHashSkein(const uint8_t *data, size_t, uint8_t *out) { skein512_256_hash(data, out); }

const FinalHashFn finalHashes[4] = {finalHashBlake, finalHashGroestl, finalHashJh, finalHashSkein};

} // namespace corvex
