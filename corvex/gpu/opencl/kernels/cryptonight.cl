// The CryptoNight kernels of every CryptoNight algorithm. Per hash: the
// 25-word Keccak state in `states`, MEMORY bytes of scratchpad in
// `Scratchpad` (laid out by STRIDED_INDEX), and the hash's index in one of
// four branch lists. A hash's index is its global id less the global
// offset; its nonce is the global id.

#include "cn_common.cl"
#include "keccak.cl"
#include "cn_loop.cl"
#include "blake256.cl"
#include "groestl256.cl"
#include "jh256.cl"
#include "skein256.cl"

#if ALGO_FAMILY == FAMILY_CN_HEAVY
// Ten rounds on each of a hash's eight blocks, then every block XORed with
// the next one (the last with the first), through the blocks in local memory.
inline uint4 heavy_mix(const __local uint *A0, const __local uint *A1, const __local uint *A2,
                       const __local uint *A3, __local uint4 *blocks, uint ly, uint4 text, const uint *key)
{
    text       = ten_rounds(A0, A1, A2, A3, text, key);
    blocks[ly] = text;
    barrier(CLK_LOCAL_MEM_FENCE);
    text ^= blocks[(ly + 1) & 7];
    barrier(CLK_LOCAL_MEM_FENCE);
    return text;
}
#endif

// Keccak of the padded blob with the hash's nonce at byte 39, and the
// scratchpad fill with the AES key of state words 0..3. Eight work-items per
// hash (dimension 1), each owning one 16-byte block of the 128-byte text.
__attribute__((reqd_work_group_size(8, 8, 1)))
__kernel void cn0(__global ulong *input, uint inputLen, __global uint4 *Scratchpad, __global ulong *states, uint Threads)
{
    const uint gIdx = (uint)(get_global_id(0) - get_global_offset(0));
    const uint lx   = get_local_id(0);
    const uint ly   = get_local_id(1);

    AES_TABLES_DECLARE;
    __local ulong State_buf[8 * 25];
    __local uint4 Blocks[8 * 8];

    aes_tables_init(AES0, AES1, AES2, AES3, ly * 8 + lx, 64);

    __local ulong *State = State_buf + lx * 25;

    if (ly == 0) {
        const uint nonce = (uint)get_global_id(0);
        ulong s[25];
        for (int i = 0; i < 25; ++i) {
            s[i] = 0;
        }
        for (uint offset = 0; offset < inputLen; offset += 136) {
            for (uint i = 0; i < 17; ++i) {
                ulong w = input[(offset >> 3) + i];
                if (offset == 0 && i == 4) {
                    w = (w & 0x00FFFFFFFFFFFFFFUL) | ((ulong)(nonce & 0xFF) << 56);
                }
                else if (offset == 0 && i == 5) {
                    w = (w & 0xFFFFFFFFFF000000UL) | (ulong)(nonce >> 8);
                }
                s[i] ^= w;
            }
            keccakf1600(s);
        }
        for (int i = 0; i < 25; ++i) {
            State[i] = s[i];
        }
        if (gIdx < Threads) {
            for (int i = 0; i < 25; ++i) {
                states[(size_t)gIdx * 25 + i] = s[i];
            }
        }
    }
    barrier(CLK_LOCAL_MEM_FENCE);

    uint key[40];
    for (int i = 0; i < 4; ++i) {
        key[2 * i]     = (uint)State[i];
        key[2 * i + 1] = (uint)(State[i] >> 32);
    }
    aes_expand_key(key);

    uint4 text = AS_UNIT(State[8 + 2 * ly], State[9 + 2 * ly]);

#if ALGO_FAMILY == FAMILY_CN_HEAVY
    __local uint4 *blocks = Blocks + lx * 8;
    for (int i = 0; i < 16; ++i) {
        text = heavy_mix(AES0, AES1, AES2, AES3, blocks, ly, text, key);
    }
#endif

    if (gIdx < Threads) {
        __global uint4 *pad = SCRATCHPAD_BASE(Scratchpad, gIdx);
        for (uint i = 0; i < (MEMORY >> 7); ++i) {
            text = ten_rounds(AES0, AES1, AES2, AES3, text, key);
            pad[IDX((i << 3) + ly)] = text;
        }
    }
}


#if ALGO == ALGO_CN_CCX
// The floating-point change of cn/ccx to the AES input, lane by lane.
inline uint4 ccx_tweak(uint4 line, float4 *conc)
{
    uint m[4] = { line.s0, line.s1, line.s2, line.s3 };
    float c[4] = { conc->s0, conc->s1, conc->s2, conc->s3 };
    for (int i = 0; i < 4; ++i) {
        float r = (float)(int)m[i] + c[i];
        r = (r * r) * r;
        r = as_float((as_uint(r) & 0x807FFFFFU) | 0x40000000U);
        const float old = as_float((as_uint(c[i]) & 0x807FFFFFU) | 0x40000000U);
        c[i] = c[i] + r;
        m[i] ^= (uint)(int)(old * as_float(0x4DFFFFFFU));
    }
    *conc = (float4)(c[0], c[1], c[2], c[3]);
    return (uint4)(m[0], m[1], m[2], m[3]);
}
#endif


#if ALGO == ALGO_CN_HEAVY_TUBE
// The round of the tube variant: the table lookups chained through the key.
inline uint4 aes_round_tube(const __local uint *A0, const __local uint *A1, const __local uint *A2,
                            const __local uint *A3, uint4 line, uint4 a)
{
    uint x[4] = { ~line.s0, ~line.s1, ~line.s2, ~line.s3 };
    uint k[4] = { a.s0, a.s1, a.s2, a.s3 };
    for (int c = 0; c < 4; ++c) {
        k[c] ^= A0[x[c] & 0xff] ^ A1[(x[(c + 1) & 3] >> 8) & 0xff] ^ A2[(x[(c + 2) & 3] >> 16) & 0xff] ^
                A3[x[(c + 3) & 3] >> 24];
        if (c < 3) {
            x[c] ^= k[c];
        }
    }
    return (uint4)(k[0], k[1], k[2], k[3]);
}
#endif


// The main loop: one work-item per hash.
__attribute__((reqd_work_group_size(WORKSIZE, 1, 1)))
__kernel void cn1(__global ulong *input, __global uint4 *Scratchpad, __global ulong *states, uint Threads)
{
    CN_LOOP_BEGIN;

#if ALGO_BASE == ALGO_CN_2
    ulong division_result  = state[12];
    ulong sqrt_result      = state[13];
#elif ALGO_BASE == ALGO_CN_1
    // Blob bytes 35..42, the last four being the nonce.
    const ulong tweak = (((input[4] >> 24) & 0xFFFFFFFFUL) | ((ulong)(uint)get_global_id(0) << 32)) ^ state[24];
#endif

#if ALGO == ALGO_CN_CCX
    float4 conc = (float4)(0.0f);
#endif
#if ALGO_FAMILY == FAMILY_CN_HEAVY
    ulong nextIdx0 = a0;
#endif

    #pragma unroll CN_UNROLL
    for (uint i = 0; i < ITERATIONS; ++i) {
#if ALGO_FAMILY == FAMILY_CN_HEAVY
        const uint idx0 = (uint)nextIdx0 & MASK;
#else
        const uint idx0 = (uint)a0 & MASK;
#endif
        uint4 line = SCRATCH(idx0);
#if ALGO == ALGO_CN_CCX
        line = ccx_tweak(line, &conc);
#endif
        const ulong2 key = (ulong2)(a0, a1);
#if ALGO == ALGO_CN_HEAVY_TUBE
        const ulong2 c = as_ulong2(aes_round_tube(AES0, AES1, AES2, AES3, line, as_uint4(key)));
#else
        const ulong2 c = as_ulong2(AES_ROUND(line, as_uint4(key)));
#endif

#if ALGO_BASE == ALGO_CN_2
        {
            const ulong2 c1 = as_ulong2(SCRATCH(idx0 ^ SHUFFLE_FIRST));
            const ulong2 c2 = as_ulong2(SCRATCH(idx0 ^ 0x20));
            const ulong2 c3 = as_ulong2(SCRATCH(idx0 ^ SHUFFLE_THIRD));
            SCRATCH(idx0 ^ 0x10) = as_uint4(c3 + bx1);
            SCRATCH(idx0 ^ 0x20) = as_uint4(c1 + bx0);
            SCRATCH(idx0 ^ 0x30) = as_uint4(c2 + key);
        }
#endif

        ulong2 v = c ^ bx0;
#if ALGO_BASE == ALGO_CN_1
        v.s1 = cn_variant1_byte11(v.s1);
#endif
        SCRATCH(idx0) = as_uint4(v);

        const uint idx1    = (uint)c.s0 & MASK;
        ulong2 tmp         = as_ulong2(SCRATCH(idx1));
        const ulong2 start = (ulong2)(a0, a1);

#if ALGO_BASE == ALGO_CN_2
        tmp.s0 ^= division_result ^ (sqrt_result << 32);
        const uint divisor = ((uint)c.s0 + (uint)(sqrt_result << 1)) | 0x80000001U;
        division_result    = cn_division(c.s1, divisor);
        sqrt_result        = cn_isqrt(c.s0 + division_result);
#endif

        ulong hi = mul_hi(c.s0, tmp.s0);
        ulong lo = c.s0 * tmp.s0;

#if ALGO_BASE == ALGO_CN_2
        {
            const ulong2 c1 = as_ulong2(SCRATCH(idx1 ^ 0x10)) ^ (ulong2)(hi, lo);
            const ulong2 c2 = as_ulong2(SCRATCH(idx1 ^ 0x20));
            hi ^= c2.s0;
            lo ^= c2.s1;
            const ulong2 c3 = as_ulong2(SCRATCH(idx1 ^ 0x30));
#   if ALGO == ALGO_CN_RWZ || ALGO == ALGO_CN_UPX2
            SCRATCH(idx1 ^ 0x10) = as_uint4(c1 + bx1);
            SCRATCH(idx1 ^ 0x20) = as_uint4(c3 + bx0);
#   else
            SCRATCH(idx1 ^ 0x10) = as_uint4(c3 + bx1);
            SCRATCH(idx1 ^ 0x20) = as_uint4(c1 + bx0);
#   endif
            SCRATCH(idx1 ^ 0x30) = as_uint4(c2 + start);
        }
#endif

        a0 += hi;
        a1 += lo;
        ulong2 written = (ulong2)(a0, a1);
#if ALGO_BASE == ALGO_CN_1
        written.s1 ^= tweak;
#   if ALGO == ALGO_CN_RTO || ALGO == ALGO_CN_HEAVY_TUBE
        written.s1 ^= a0;
#   endif
#endif
        SCRATCH(idx1) = as_uint4(written);
        a0 ^= tmp.s0;
        a1 ^= tmp.s1;

#if ALGO_BASE == ALGO_CN_2
        bx1 = bx0;
#endif
        bx0 = c;

#if ALGO_FAMILY == FAMILY_CN_HEAVY
        {
            const uint j          = (uint)a0 & MASK;
            const uint4 unit      = SCRATCH(j);
            const long n          = as_long((uint2)(unit.s0, unit.s1));
            const int d           = (int)unit.s2;
            const long divisor    = (long)(d | 5);
            const long q          = (n == LONG_MIN && divisor == -1) ? LONG_MIN : n / divisor;
            const ulong nq        = (ulong)(n ^ q);
            SCRATCH(j)            = (uint4)((uint)nq, (uint)(nq >> 32), unit.s2, unit.s3);
#   if ALGO == ALGO_CN_HEAVY_XHV
            nextIdx0 = (ulong)(q ^ (long)(~d));
#   else
            nextIdx0 = (ulong)(q ^ (long)d);
#   endif
        }
#endif
    }
}


// The scratchpad folded back into the state with the AES key of state words
// 4..7, Keccak, and the hash's index appended to the list of its final
// function (state word 0 & 3). Eight work-items per hash, as in cn0.
__attribute__((reqd_work_group_size(8, 8, 1)))
__kernel void cn2(__global uint4 *Scratchpad, __global ulong *states, __global uint *Branch0, __global uint *Branch1,
                  __global uint *Branch2, __global uint *Branch3, uint Threads)
{
    const uint gIdx = (uint)(get_global_id(0) - get_global_offset(0));
    const uint lx   = get_local_id(0);
    const uint ly   = get_local_id(1);
    const bool live = gIdx < Threads;

    AES_TABLES_DECLARE;
    __local ulong State_buf[8 * 25];
    __local uint4 Blocks[8 * 8];

    aes_tables_init(AES0, AES1, AES2, AES3, ly * 8 + lx, 64);

    __local ulong *State  = State_buf + lx * 25;
    __local uint4 *blocks = Blocks + lx * 8;

    if (ly == 0) {
        for (int i = 0; i < 25; ++i) {
            State[i] = live ? states[(size_t)gIdx * 25 + i] : 0;
        }
    }
    barrier(CLK_LOCAL_MEM_FENCE);

    uint key[40];
    for (int i = 0; i < 4; ++i) {
        key[2 * i]     = (uint)State[4 + i];
        key[2 * i + 1] = (uint)(State[4 + i] >> 32);
    }
    aes_expand_key(key);

    uint4 text                = AS_UNIT(State[8 + 2 * ly], State[9 + 2 * ly]);
    __global const uint4 *pad = SCRATCHPAD_BASE(Scratchpad, gIdx);

#if ALGO_FAMILY == FAMILY_CN_HEAVY
    for (int pass = 0; pass < 2; ++pass) {
        for (uint i = 0; i < (MEMORY >> 7); ++i) {
            if (live) {
                text ^= pad[IDX((i << 3) + ly)];
            }
            text = heavy_mix(AES0, AES1, AES2, AES3, blocks, ly, text, key);
        }
    }
    for (int i = 0; i < 16; ++i) {
        text = heavy_mix(AES0, AES1, AES2, AES3, blocks, ly, text, key);
    }
#else
    if (live) {
        for (uint i = 0; i < (MEMORY >> 7); ++i) {
            text ^= pad[IDX((i << 3) + ly)];
            text = ten_rounds(AES0, AES1, AES2, AES3, text, key);
        }
    }
#endif

    blocks[ly] = text;
    barrier(CLK_LOCAL_MEM_FENCE);

    if (ly == 0 && live) {
        ulong s[25];
        for (int i = 0; i < 25; ++i) {
            s[i] = State[i];
        }
        for (int j = 0; j < 8; ++j) {
            const ulong2 w = as_ulong2(blocks[j]);
            s[8 + 2 * j]   = w.s0;
            s[9 + 2 * j]   = w.s1;
        }
        keccakf1600(s);
        for (int i = 0; i < 25; ++i) {
            states[(size_t)gIdx * 25 + i] = s[i];
        }

        __global uint *branch = Branch0;
        switch (s[0] & 3) {
        case 1: branch = Branch1; break;
        case 2: branch = Branch2; break;
        case 3: branch = Branch3; break;
        default: break;
        }
        const uint k = atomic_inc(branch + Threads);
        branch[k]    = gIdx;
    }
}


// The final hash of every listed state; a hash whose last 64-bit word is at
// most the target is counted in output word 255 and, among the first 255,
// its nonce stored.
#define CN_FINAL_KERNEL(name, fn)                                                                           \
    __kernel void name(__global const ulong *states, __global const uint *branch, __global uint *output,   \
                       ulong Target, uint Threads)                                                         \
    {                                                                                                       \
        const uint idx = (uint)(get_global_id(0) - get_global_offset(0));                                 \
        if (idx >= branch[Threads]) {                                                                       \
            return;                                                                                         \
        }                                                                                                   \
        const uint h = branch[idx];                                                                         \
        ulong s[25];                                                                                        \
        for (int i = 0; i < 25; ++i) {                                                                      \
            s[i] = states[(size_t)h * 25 + i];                                                              \
        }                                                                                                   \
        uint out[8];                                                                                        \
        fn(s, out);                                                                                         \
        if ((out[6] | ((ulong)out[7] << 32)) <= Target) {                                                   \
            const uint k = atomic_inc(output + 0xFF);                                                       \
            if (k < 0xFF) {                                                                                 \
                output[k] = h + (uint)get_global_offset(0);                                                 \
            }                                                                                               \
        }                                                                                                   \
    }

CN_FINAL_KERNEL(Blake, blake256_state)
CN_FINAL_KERNEL(Groestl, groestl256_state)
CN_FINAL_KERNEL(JH, jh256_state)
CN_FINAL_KERNEL(Skein, skein256_state)
