// Pieces of the CryptoNight main loop shared by "cn1" and the cn/r kernels.

#pragma OPENCL EXTENSION cl_khr_fp64 : enable

// floor(sqrt(2^66 + 4 * input)) - 2^33: one double square root and an
// integer correction.
inline ulong cn_isqrt(ulong input)
{
    double f = (double)input + 18446744073709551616.0;
    f        = sqrt(f);
    f        = f + f;
    f        = f + -8589934592.0;
    ulong r       = (ulong)f;
    const ulong s = r >> 1;
    const ulong b = r & 1;
    const ulong r2 = s * (s + b) + (r << 32);
    r += (r2 + b > input) ? (ulong)-1 : 0;
    r += (r2 + (1UL << 32) < input - s) ? 1 : 0;
    return r;
}

// The low 32 bits of the quotient and the remainder of dividend / divisor.
inline ulong cn_division(ulong dividend, uint divisor)
{
    return (ulong)(uint)(dividend / divisor) | ((dividend % divisor) << 32);
}

// The scratchpad unit that holds byte offset idx of the loop's address space.
#define SCRATCH(idx) pad[IDX((idx) >> 4)]

// The shuffle of base variant 2: the three other units of a 64-byte line.
#if ALGO == ALGO_CN_RWZ || ALGO == ALGO_CN_UPX2
#   define SHUFFLE_FIRST  0x30
#   define SHUFFLE_THIRD  0x10
#else
#   define SHUFFLE_FIRST  0x10
#   define SHUFFLE_THIRD  0x30
#endif

// The variant 1 change of byte 11 of a written unit.
inline ulong cn_variant1_byte11(ulong w1)
{
    const uint x = (uint)(w1 >> 24) & 0xff;
    const uint k = ((x >> 3) & 6) | (x & 1);
    return w1 ^ ((ulong)((0x75310U >> (k << 1)) & 0x30) << 24);
}

// The start of a main-loop kernel (arguments input, Scratchpad, states and
// Threads): the work-group's AES tables, then for a hash of the round its
// state, its scratchpad and the loop values a0, a1, bx0 and bx1.
#define CN_LOOP_BEGIN                                                            \
    AES_TABLES_DECLARE;                                                          \
    aes_tables_init(AES0, AES1, AES2, AES3, get_local_id(0), WORKSIZE);          \
    const uint gIdx = (uint)(get_global_id(0) - get_global_offset(0));           \
    if (gIdx >= Threads) {                                                       \
        return;                                                                  \
    }                                                                            \
    __global const ulong *state = states + (size_t)gIdx * 25;                    \
    __global uint4 *pad         = SCRATCHPAD_BASE(Scratchpad, gIdx);             \
    ulong a0                    = state[0] ^ state[4];                           \
    ulong a1                    = state[1] ^ state[5];                           \
    ulong2 bx0                  = (ulong2)(state[2] ^ state[6], state[3] ^ state[7]); \
    ulong2 bx1                  = (ulong2)(state[8] ^ state[10], state[9] ^ state[11])
