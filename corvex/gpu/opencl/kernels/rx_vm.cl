// The RandomX program interpreter. "init_vm" decodes one program per hash from
// its entropy into the hash's VM area (one uint2 per instruction) and sets the
// VM state beside it; "execute_vm" runs a number of the program's iterations
// and keeps the state for the next launch. One work-item of each hash's group
// interprets; the others of the group have nothing to do.
//
// vm_states: batch x PROGRAM_BYTES of programs (register files after a
// program's last launch), then batch x VM_STATE_SIZE of VM states:
// r[8], f[8], e[8], a[8] (64-bit words, f e and a as lo/hi pairs), eMask[2],
// then the words mx, ma, spAddr0, spAddr1, the dataset offset and the four
// read registers (one byte each).

#define PROGRAM_BYTES (RANDOMX_PROGRAM_SIZE * 8)
#define VM_STATE_SIZE 320
#define DATASET_EXTRA_ITEMS 524287
#define CACHE_LINE_ALIGN_MASK 0x7FFFFFC0U

#if WORKERS_PER_HASH == 16
#   define IDS_PER_HASH 16
#else
#   define IDS_PER_HASH 8
#endif

// Instruction types, in the order of the frequencies.
#define RX_IADD_RS   0
#define RX_IADD_M    1
#define RX_ISUB_R    2
#define RX_ISUB_M    3
#define RX_IMUL_R    4
#define RX_IMUL_M    5
#define RX_IMULH_R   6
#define RX_IMULH_M   7
#define RX_ISMULH_R  8
#define RX_ISMULH_M  9
#define RX_IMUL_RCP  10
#define RX_INEG_R    11
#define RX_IXOR_R    12
#define RX_IXOR_M    13
#define RX_IROR_R    14
#define RX_IROL_R    15
#define RX_ISWAP_R   16
#define RX_FSWAP_R   17
#define RX_FADD_R    18
#define RX_FADD_M    19
#define RX_FSUB_R    20
#define RX_FSUB_M    21
#define RX_FSCAL_R   22
#define RX_FMUL_R    23
#define RX_FDIV_M    24
#define RX_FSQRT_R   25
#define RX_CBRANCH   26
#define RX_CFROUND   27
#define RX_ISTORE    28
#define RX_NOP       29

__constant uchar RX_FREQUENCY[30] = { RANDOMX_FREQUENCIES };

// Decoded instruction: x holds the fields below, y the 32-bit immediate.
#define INS_TYPE(x)    ((x) & 31)
#define INS_DST(x)     (((x) >> 5) & 7)
#define INS_SRC(x)     (((x) >> 8) & 7)
#define INS_MEM(x)     (((x) >> 11) & 3)   // scratchpad mask: 0 L1, 1 L2, 2 L3
#define INS_IMM_SRC(x) (((x) >> 13) & 1)   // the immediate stands for the source (or a zero base)
#define INS_SHIFT(x)   (((x) >> 14) & 3)
#define INS_TARGET(x)  (((x) >> 16) & 511) // CBRANCH: where execution resumes
#define INS_COND(x)    (((x) >> 25) & 15)
#define INS_ADD_IMM(x) (((x) >> 29) & 1)   // IADD_RS on r5 adds the immediate

#define MEM_L1 0U
#define MEM_L2 1U
#define MEM_L3 2U


inline ulong rx_small_positive_float_bits(ulong entropy)
{
    const ulong exponent = ((entropy >> 59) + 1023) & 2047;
    return (exponent << 52) | (entropy & ((1UL << 52) - 1));
}


inline ulong rx_float_mask(ulong entropy)
{
    const ulong exponent = (0x300UL | ((entropy >> 60) << 4)) << 52;
    return (entropy & ((1UL << 22) - 1)) | exponent;
}


inline uint rx_mem_of(uint mod)
{
    return (mod & 3) == 0 ? MEM_L2 : MEM_L1;
}


// The largest 2^x / divisor that fits 64 bits, for a divisor that is neither
// 0 nor a power of two.
inline ulong rx_reciprocal(uint divisor)
{
    const ulong d = divisor;
    ulong quotient  = (1UL << 63) / d;
    ulong remainder = (1UL << 63) % d;
    const uint bits = 32 - clz(divisor);
    for (uint shift = 0; shift < bits; ++shift) {
        if (remainder >= d - remainder) {
            quotient  = quotient * 2 + 1;
            remainder = remainder * 2 - d;
        }
        else {
            quotient  = quotient * 2;
            remainder = remainder * 2;
        }
    }
    return quotient;
}


__attribute__((reqd_work_group_size(32, 1, 1)))
__kernel void init_vm(__global const void *entropy_data, __global void *vm_states, __global uint *rounding,
                      uint iteration)
{
    const uint global_index = get_global_id(0);
    if (global_index % 8) {
        return;
    }
    const uint hash  = global_index / 8;
    const uint batch = get_global_size(0) / 8;

    __global const ulong *entropy =
        (__global const ulong *)((__global const uchar *)entropy_data + (size_t)hash * ENTROPY_SIZE);
    __global uint2 *program = (__global uint2 *)((__global uchar *)vm_states + (size_t)hash * PROGRAM_BYTES);
    __global ulong *state   = (__global ulong *)((__global uchar *)vm_states + (size_t)batch * PROGRAM_BYTES +
                                                 (size_t)hash * VM_STATE_SIZE);

    if (iteration == 0) {
        rounding[hash] = 0;
    }

    for (int i = 0; i < 24; ++i) {
        state[i] = 0;
    }
    for (int i = 0; i < 8; ++i) {
        state[24 + i] = rx_small_positive_float_bits(entropy[i]);
    }
    state[32] = rx_float_mask(entropy[14]);
    state[33] = rx_float_mask(entropy[15]);

    __global uint *fields = (__global uint *)(state + 34);
    const ulong readRegs  = entropy[12];
    fields[0] = (uint)entropy[10];
    fields[1] = (uint)entropy[8] & CACHE_LINE_ALIGN_MASK;
    fields[2] = 0;
    fields[3] = 0;
    fields[4] = (uint)(entropy[13] % (DATASET_EXTRA_ITEMS + 1)) * 64;
    fields[5] = (uint)(readRegs & 1) | ((2 + (uint)((readRegs >> 1) & 1)) << 8) |
                ((4 + (uint)((readRegs >> 2) & 1)) << 16) | ((6 + (uint)((readRegs >> 3) & 1)) << 24);

    int usage[8];
    for (int i = 0; i < 8; ++i) {
        usage[i] = -1;
    }

    for (int i = 0; i < RANDOMX_PROGRAM_SIZE; ++i) {
        const ulong raw  = entropy[16 + i];
        uint opcode      = raw & 0xFF;
        const uint dst   = (raw >> 8) & 7;
        const uint src   = (raw >> 16) & 7;
        const uint mod   = (raw >> 24) & 0xFF;
        const uint imm32 = (uint)(raw >> 32);

        uint type = 0;
        while (type < RX_NOP && opcode >= RX_FREQUENCY[type]) {
            opcode -= RX_FREQUENCY[type];
            ++type;
        }

        uint x = 0;
        switch (type) {
        case RX_IADD_RS:
            x = type | (dst << 5) | (src << 8) | (((mod >> 2) & 3) << 14) | ((dst == 5 ? 1U : 0U) << 29);
            usage[dst] = i;
            break;

        case RX_IADD_M:
        case RX_ISUB_M:
        case RX_IMUL_M:
        case RX_IMULH_M:
        case RX_ISMULH_M:
        case RX_IXOR_M:
            x = type | (dst << 5) | (src << 8) | (src != dst ? rx_mem_of(mod) << 11 : (MEM_L3 << 11) | (1U << 13));
            usage[dst] = i;
            break;

        case RX_ISUB_R:
        case RX_IMUL_R:
        case RX_IXOR_R:
        case RX_IROR_R:
        case RX_IROL_R:
            x = type | (dst << 5) | (src << 8) | (src == dst ? 1U << 13 : 0U);
            usage[dst] = i;
            break;

        case RX_IMULH_R:
        case RX_ISMULH_R:
        case RX_INEG_R:
            x = type | (dst << 5) | (src << 8);
            usage[dst] = i;
            break;

        case RX_IMUL_RCP:
            if (imm32 != 0 && (imm32 & (imm32 - 1)) != 0) {
                x = type | (dst << 5);
                usage[dst] = i;
            }
            else {
                x = RX_NOP;
            }
            break;

        case RX_ISWAP_R:
            if (src != dst) {
                x = type | (dst << 5) | (src << 8);
                usage[dst] = i;
                usage[src] = i;
            }
            else {
                x = RX_NOP;
            }
            break;

        case RX_FSWAP_R:
            x = type | (dst << 5);
            break;

        case RX_FADD_R:
        case RX_FSUB_R:
        case RX_FMUL_R:
            x = type | ((dst & 3) << 5) | ((src & 3) << 8);
            break;

        case RX_FADD_M:
        case RX_FSUB_M:
        case RX_FDIV_M:
            x = type | ((dst & 3) << 5) | (src << 8) | (rx_mem_of(mod) << 11);
            break;

        case RX_FSCAL_R:
        case RX_FSQRT_R:
            x = type | ((dst & 3) << 5);
            break;

        case RX_CBRANCH:
            x = type | (dst << 5) | ((uint)(usage[dst] + 1) << 16) | ((mod >> 4) << 25);
            for (int j = 0; j < 8; ++j) {
                usage[j] = i;
            }
            break;

        case RX_CFROUND:
            x = type | (src << 8);
            break;

        case RX_ISTORE:
            x = type | (dst << 5) | (src << 8) | (((mod >> 4) < 14 ? rx_mem_of(mod) : MEM_L3) << 11);
            break;

        default:
            x = RX_NOP;
            break;
        }

        program[i] = (uint2)(x, imm32);
    }
}


// Directed rounding from the round-to-nearest result r: above is positive
// when the exact value lies above r, negative below, zero when r is exact.
inline double rx_nudge(double r, double above, uint mode)
{
    if (above == 0.0) {
        return r;
    }
    if (mode == 1) {
        return above < 0.0 ? nextafter(r, -(double)INFINITY) : r;
    }
    if (mode == 2) {
        return above > 0.0 ? nextafter(r, (double)INFINITY) : r;
    }
    if ((r > 0.0 && above < 0.0) || (r < 0.0 && above > 0.0)) {
        return nextafter(r, 0.0);
    }
    return r;
}


// A result that overflowed to infinity from finite operands.
inline double rx_overflow(double r, uint mode)
{
    if (mode == 3 || (mode == 1 && r > 0.0) || (mode == 2 && r < 0.0)) {
        return copysign(DBL_MAX, r);
    }
    return r;
}


// Rounding modes: 0 to nearest, 1 toward minus infinity, 2 toward plus
// infinity, 3 toward zero.
inline double rx_add(double a, double b, uint mode)
{
    const double s = a + b;
    if (mode == 0) {
        return s;
    }
    if (isinf(s)) {
        return isinf(a) || isinf(b) ? s : rx_overflow(s, mode);
    }
    if (s == 0.0) {
        // An exact zero sum is -0 toward minus infinity, unless both terms are +0.
        if (mode == 1 && (a != 0.0 || signbit(a) || signbit(b))) {
            return -0.0;
        }
        return s;
    }
    const double bb = s - a;
    return rx_nudge(s, (a - (s - bb)) + (b - bb), mode);
}


inline double rx_mul(double a, double b, uint mode)
{
    const double p = a * b;
    if (mode == 0 || p == 0.0) {
        return p;
    }
    if (isinf(p)) {
        return isinf(a) || isinf(b) ? p : rx_overflow(p, mode);
    }
    return rx_nudge(p, fma(a, b, -p), mode);
}


inline double rx_div(double a, double b, uint mode)
{
    const double q = a / b;
    if (mode == 0 || q == 0.0) {
        return q;
    }
    if (isinf(q)) {
        return isinf(a) || b == 0.0 ? q : rx_overflow(q, mode);
    }
    const double rem = fma(-q, b, a);
    return rx_nudge(q, b > 0.0 ? rem : -rem, mode);
}


inline double rx_sqrt(double a, uint mode)
{
    const double s = sqrt(a);
    if (mode == 0 || s == 0.0 || isinf(s) || isnan(s)) {
        return s;
    }
    return rx_nudge(s, fma(-s, s, a), mode);
}


inline double rx_mask_e(double x, ulong mask)
{
    return as_double((as_ulong(x) & 0x00FFFFFFFFFFFFFFUL) | mask);
}


__attribute__((reqd_work_group_size(IDS_PER_HASH * 2, 1, 1)))
__kernel void execute_vm(__global void *vm_states, __global uint *rounding, __global void *scratchpads,
                         __global const void *dataset_ptr, uint batch_size, uint num_iterations, uint first, uint last)
{
    const uint global_index = get_global_id(0);
    if (global_index % IDS_PER_HASH) {
        return;
    }
    const uint hash = global_index / IDS_PER_HASH;
    if (hash >= batch_size) {
        return;
    }

    __global uint2 *program_area = (__global uint2 *)((__global uchar *)vm_states + (size_t)hash * PROGRAM_BYTES);
    __global ulong *state        = (__global ulong *)((__global uchar *)vm_states + (size_t)batch_size * PROGRAM_BYTES +
                                                      (size_t)hash * VM_STATE_SIZE);
    __global uchar *sp           = (__global uchar *)scratchpads + (size_t)hash * SCRATCHPAD_STRIDE;
    __global const ulong *dataset = (__global const ulong *)dataset_ptr;

    uint2 program[RANDOMX_PROGRAM_SIZE];
    ulong rcp[RANDOMX_PROGRAM_SIZE];
    for (int i = 0; i < RANDOMX_PROGRAM_SIZE; ++i) {
        program[i] = program_area[i];
        rcp[i]     = INS_TYPE(program[i].x) == RX_IMUL_RCP ? rx_reciprocal(program[i].y) : 0;
    }

    ulong r[8];
    double f[8];
    double e[8];
    double a[8];
    for (int i = 0; i < 8; ++i) {
        r[i] = state[i];
        f[i] = as_double(state[8 + i]);
        e[i] = as_double(state[16 + i]);
        a[i] = as_double(state[24 + i]);
    }
    const ulong eMask[2] = { state[32], state[33] };

    __global uint *fields = (__global uint *)(state + 34);
    uint mx               = fields[0];
    uint ma               = fields[1];
    uint spAddr0          = first ? mx : fields[2];
    uint spAddr1          = first ? ma : fields[3];
    const uint datasetOffset = fields[4];
    const uint readRegs   = fields[5];
    const uint rr0        = readRegs & 0xFF;
    const uint rr1        = (readRegs >> 8) & 0xFF;
    const uint rr2        = (readRegs >> 16) & 0xFF;
    const uint rr3        = readRegs >> 24;

    const uint memMask[3] = { SCRATCHPAD_L1 - 8, SCRATCHPAD_L2 - 8, SCRATCHPAD_L3 - 8 };
    uint fprc             = rounding[hash];

    for (uint ic = 0; ic < num_iterations; ++ic) {
        const ulong spMix = r[rr0] ^ r[rr1];
        spAddr0 = (spAddr0 ^ (uint)spMix) & (SCRATCHPAD_L3 - 64);
        spAddr1 = (spAddr1 ^ (uint)(spMix >> 32)) & (SCRATCHPAD_L3 - 64);

        __global const ulong *line0 = (__global const ulong *)(sp + spAddr0);
        __global const int2 *line1  = (__global const int2 *)(sp + spAddr1);
        for (int i = 0; i < 8; ++i) {
            r[i] ^= line0[i];
        }
        for (int i = 0; i < 4; ++i) {
            const int2 fv = line1[i];
            const int2 ev = line1[4 + i];
            f[2 * i]      = (double)fv.x;
            f[2 * i + 1]  = (double)fv.y;
            e[2 * i]      = rx_mask_e((double)ev.x, eMask[0]);
            e[2 * i + 1]  = rx_mask_e((double)ev.y, eMask[1]);
        }

        for (int pc = 0; pc < RANDOMX_PROGRAM_SIZE; ++pc) {
            const uint x    = program[pc].x;
            const ulong imm = (ulong)(long)(int)program[pc].y;
            const uint dst  = INS_DST(x);
            const uint src  = INS_SRC(x);

            switch (INS_TYPE(x)) {
            case RX_IADD_RS:
                r[dst] += (r[src] << INS_SHIFT(x)) + (INS_ADD_IMM(x) ? imm : 0);
                break;

            case RX_IADD_M:
            case RX_ISUB_M:
            case RX_IMUL_M:
            case RX_IMULH_M:
            case RX_ISMULH_M:
            case RX_IXOR_M: {
                const ulong base = INS_IMM_SRC(x) ? 0 : r[src];
                const ulong v    = *(__global const ulong *)(sp + ((uint)(base + imm) & memMask[INS_MEM(x)]));
                switch (INS_TYPE(x)) {
                case RX_IADD_M:   r[dst] += v; break;
                case RX_ISUB_M:   r[dst] -= v; break;
                case RX_IMUL_M:   r[dst] *= v; break;
                case RX_IMULH_M:  r[dst] = mul_hi(r[dst], v); break;
                case RX_ISMULH_M: r[dst] = (ulong)mul_hi((long)r[dst], (long)v); break;
                default:          r[dst] ^= v; break;
                }
                break;
            }

            case RX_ISUB_R:
                r[dst] -= INS_IMM_SRC(x) ? imm : r[src];
                break;

            case RX_IMUL_R:
                r[dst] *= INS_IMM_SRC(x) ? imm : r[src];
                break;

            case RX_IXOR_R:
                r[dst] ^= INS_IMM_SRC(x) ? imm : r[src];
                break;

            case RX_IMULH_R:
                r[dst] = mul_hi(r[dst], r[src]);
                break;

            case RX_ISMULH_R:
                r[dst] = (ulong)mul_hi((long)r[dst], (long)r[src]);
                break;

            case RX_IMUL_RCP:
                r[dst] *= rcp[pc];
                break;

            case RX_INEG_R:
                r[dst] = ~r[dst] + 1;
                break;

            case RX_IROR_R:
                r[dst] = rotate(r[dst], (ulong)(64 - ((INS_IMM_SRC(x) ? program[pc].y : (uint)r[src]) & 63)));
                break;

            case RX_IROL_R:
                r[dst] = rotate(r[dst], (ulong)((INS_IMM_SRC(x) ? program[pc].y : (uint)r[src]) & 63));
                break;

            case RX_ISWAP_R: {
                const ulong t = r[dst];
                r[dst]        = r[src];
                r[src]        = t;
                break;
            }

            case RX_FSWAP_R: {
                double *g      = dst < 4 ? f : e;
                const uint i   = (dst & 3) * 2;
                const double t = g[i];
                g[i]           = g[i + 1];
                g[i + 1]       = t;
                break;
            }

            case RX_FADD_R:
                f[dst * 2]     = rx_add(f[dst * 2], a[src * 2], fprc);
                f[dst * 2 + 1] = rx_add(f[dst * 2 + 1], a[src * 2 + 1], fprc);
                break;

            case RX_FSUB_R:
                f[dst * 2]     = rx_add(f[dst * 2], -a[src * 2], fprc);
                f[dst * 2 + 1] = rx_add(f[dst * 2 + 1], -a[src * 2 + 1], fprc);
                break;

            case RX_FADD_M:
            case RX_FSUB_M: {
                const int2 v   = *(__global const int2 *)(sp + ((uint)(r[src] + imm) & memMask[INS_MEM(x)]));
                const double s = INS_TYPE(x) == RX_FADD_M ? 1.0 : -1.0;
                f[dst * 2]     = rx_add(f[dst * 2], s * (double)v.x, fprc);
                f[dst * 2 + 1] = rx_add(f[dst * 2 + 1], s * (double)v.y, fprc);
                break;
            }

            case RX_FSCAL_R:
                f[dst * 2]     = as_double(as_ulong(f[dst * 2]) ^ 0x80F0000000000000UL);
                f[dst * 2 + 1] = as_double(as_ulong(f[dst * 2 + 1]) ^ 0x80F0000000000000UL);
                break;

            case RX_FMUL_R:
                e[dst * 2]     = rx_mul(e[dst * 2], a[src * 2], fprc);
                e[dst * 2 + 1] = rx_mul(e[dst * 2 + 1], a[src * 2 + 1], fprc);
                break;

            case RX_FDIV_M: {
                const int2 v   = *(__global const int2 *)(sp + ((uint)(r[src] + imm) & memMask[INS_MEM(x)]));
                e[dst * 2]     = rx_div(e[dst * 2], rx_mask_e((double)v.x, eMask[0]), fprc);
                e[dst * 2 + 1] = rx_div(e[dst * 2 + 1], rx_mask_e((double)v.y, eMask[1]), fprc);
                break;
            }

            case RX_FSQRT_R:
                e[dst * 2]     = rx_sqrt(e[dst * 2], fprc);
                e[dst * 2 + 1] = rx_sqrt(e[dst * 2 + 1], fprc);
                break;

            case RX_CBRANCH: {
                const uint shift = INS_COND(x) + 8;
                r[dst] += (imm | (1UL << shift)) & ~(1UL << (shift - 1));
                if ((r[dst] & (0xFFUL << shift)) == 0) {
                    pc = (int)INS_TARGET(x) - 1;
                }
                break;
            }

            case RX_CFROUND:
                fprc = (uint)rotate(r[src], (ulong)(64 - (program[pc].y & 63))) & 3;
                break;

            case RX_ISTORE:
                *(__global ulong *)(sp + ((uint)(r[dst] + imm) & memMask[INS_MEM(x)])) = r[src];
                break;

            default:
                break;
            }
        }

        mx ^= (uint)(r[rr2] ^ r[rr3]);
        mx &= CACHE_LINE_ALIGN_MASK;
        __global const ulong *item = dataset + (datasetOffset + ma) / 8;
        for (int i = 0; i < 8; ++i) {
            r[i] ^= item[i];
        }
        const uint t = mx;
        mx           = ma;
        ma           = t;

        __global ulong *out1 = (__global ulong *)(sp + spAddr1);
        __global ulong *out0 = (__global ulong *)(sp + spAddr0);
        for (int i = 0; i < 8; ++i) {
            out1[i] = r[i];
        }
        for (int i = 0; i < 8; ++i) {
            const ulong v = as_ulong(f[i]) ^ as_ulong(e[i]);
            out0[i]       = v;
            f[i]          = as_double(v);
        }
        spAddr0 = 0;
        spAddr1 = 0;
    }

    for (int i = 0; i < 8; ++i) {
        state[i]      = r[i];
        state[8 + i]  = as_ulong(f[i]);
        state[16 + i] = as_ulong(e[i]);
    }
    fields[0] = mx;
    fields[1] = ma;
    fields[2] = spAddr0;
    fields[3] = spAddr1;
    rounding[hash] = fprc;

    if (last) {
        __global ulong *regs = (__global ulong *)program_area;
        for (int i = 0; i < 8; ++i) {
            regs[i]      = r[i];
            regs[8 + i]  = as_ulong(f[i]);
            regs[16 + i] = as_ulong(e[i]);
            regs[24 + i] = as_ulong(a[i]);
        }
    }
}
