// The KawPow runner's program: the Ethash DAG of an epoch from its light
// cache, 64-byte items with 512 parents each. The period's search kernel is
// a program of its own (progpow.cl with the period's random math).

#include "platform.cl"

#define ETHASH_DAG_PARENTS 512
#define FNV_PRIME          0x01000193U

#include "keccak.cl"

// index mod d.w with the fast-modulo constants d.x (reciprocal), d.y
// (increment) and d.z (shift): a 64-bit product, no division.
inline uint fast_mod(uint index, uint4 d)
{
    const ulong quotient = ((ulong)d.x * ((ulong)index + d.y)) >> d.z;
    return index - (uint)quotient * d.w;
}

// Keccak-512 of one 64-byte item, in place on its 16 words.
inline void keccak512_item(uint *item)
{
    ulong s[25];
    for (int i = 0; i < 8; ++i) {
        s[i] = (ulong)item[2 * i] | ((ulong)item[2 * i + 1] << 32);
    }
    s[8] = 0x8000000000000001UL;
    for (int i = 9; i < 25; ++i) {
        s[i] = 0;
    }
    keccakf1600(s);
    for (int i = 0; i < 8; ++i) {
        item[2 * i]     = (uint)s[i];
        item[2 * i + 1] = (uint)(s[i] >> 32);
    }
}

// DAG item start + global id, below dag_words items; light_words gives the
// fast modulo of the light cache's item count (its w).
__kernel void ethash_calculate_dag_item(uint start, __global const uint16 *cache, __global uint16 *dag, uint isolate,
                                        uint dag_words, uint4 light_words)
{
    const uint node = start + (uint)get_global_id(0);
    if (node >= dag_words) {
        return;
    }

    uint mix[16];
    vstore16(cache[fast_mod(node, light_words)], 0, mix);
    mix[0] ^= node;
    keccak512_item(mix);

    for (uint i = 0; i < ETHASH_DAG_PARENTS; ++i) {
        const uint parent = fast_mod(((node ^ i) * FNV_PRIME) ^ mix[i % 16], light_words);
        uint item[16];
        vstore16(cache[parent], 0, item);
        for (int w = 0; w < 16; ++w) {
            mix[w] = (mix[w] * FNV_PRIME) ^ item[w];
        }
    }

    keccak512_item(mix);
    dag[node] = vload16(0, mix);
}
