/*
 * Runs translated RandomX bytecode in two ways: a direct-threaded interpreter (engine) and a plain
 * loop over executeBytecodeInstruction (runBytecodeLoop). threadBytecode first turns each
 * BytecodeInstruction into a ThreadedInstruction holding the address of a handler specialised for
 * its operand registers, so handlers work on local variables instead of following operand
 * pointers. Translation and handlers share one function because label addresses exist only inside
 * it. runThreadedLoop runs loop.iterations iterations, each of which: mixes two scratchpad
 * addresses, loads registers from the scratchpad, dispatches from the first record to the end
 * sentinel, calls datasetStep, then stores registers back.
 */
#include "corvex/randomx/bytecode_threaded.h"

#include "corvex/randomx/bytecode_ops.h"

#include <cfenv>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace randomx {

namespace {

using namespace bytecode_ops;

// Clears the low six bits and bit 31, so mx becomes a 64-byte-aligned offset below 2^31.
constexpr uint32_t CacheLineAlignMask = 0x7FFFFFC0;
// Sign bit plus bits 52 to 55, the low four exponent bits.
constexpr uint64_t ScaleMask          = 0x80F0000000000000ULL;

// The rounding mode, changed only when a CFROUND asks for another one. On x86-64 the SSE and
// x87 control words are written directly, as fesetround does, without the call.
class RoundingMode
{
public:
    // Reads the mode from the hardware so that set's comparison starts from the real state; engine
    // builds a new object per run, so a mode left by an earlier run is picked up.
    RoundingMode()
    {
#if defined(__x86_64__)
        const uint32_t csr = _mm_getcsr();
        // Keeps every MXCSR bit except the rounding field (bits 13 and 14), so exception masks and
        // other control bits are written back as they were read here.
        base_              = csr & ~0x6000u;
        mode_              = (csr >> 13) & 3;   // same order as setRoundingMode's modes
#else
        const int r = fegetround();
        mode_       = r == FE_DOWNWARD ? 1 : r == FE_UPWARD ? 2 : r == FE_TOWARDZERO ? 3 : 0;
#endif
    }

    // mode must be 0 to 3; CFROUND masks it with & 3. Repeated CFROUNDs to the same mode cost one
    // compare.
    void set(uint32_t mode)
    {
        if (mode != mode_) {
            mode_ = mode;
#if defined(__x86_64__)
            // The SSE field rounds the handlers' double arithmetic; the x87 rounding field (bits
            // 10 and 11) uses the same encoding and is updated too, so both units agree.
            _mm_setcsr(base_ | (mode << 13));
            uint16_t cw;
            __asm__ volatile("fnstcw %0" : "=m"(cw));
            cw = uint16_t((cw & ~0xC00u) | (mode << 10));
            __asm__ volatile("fldcw %0" : : "m"(cw));
#else
            setRoundingMode(mode);
#endif
        }
    }

private:
    // MXCSR with the rounding field cleared; used only on x86-64.
    uint32_t base_ = 0;
    // Last mode written or read, in setRoundingMode's encoding.
    uint32_t mode_ = 0;
};

// Offset of p in an array of n slots of size bytes at base, or -1 when it points elsewhere.
int slotOf(const void *p, const void *base, size_t size, int n)
{
    // Unsigned difference: a p below base wraps to a huge value and fails the range test, so one
    // comparison covers both sides.
    const uintptr_t d = uintptr_t(p) - uintptr_t(base);
    // Example: p = nreg->r + 3 with size 8 and n 8 gives d = 24, inside 64 and a multiple of 8, so
    // slot 3.
    return d < size * size_t(n) && d % size == 0 ? int(d / size) : -1;
}

// Lists of handlers by operand registers: M(X, d, s) for each form of instruction X.
#define QS_ROW8(M, X, d) M(X, d, 0) M(X, d, 1) M(X, d, 2) M(X, d, 3) M(X, d, 4) M(X, d, 5) M(X, d, 6) M(X, d, 7)
#define QS_ROW4(M, X, d) M(X, d, 0) M(X, d, 1) M(X, d, 2) M(X, d, 3)
// QS_D8S8 yields 64 entries ordered by d then s (index d*8+s), matching the lookups in the
// translation; QS_D4S8 yields 32, QS_D4S4 16, and QS_D8 and QS_D4 8 and 4 with s fixed at 0.
#define QS_D8S8(M, X)                                                                              \
    QS_ROW8(M, X, 0) QS_ROW8(M, X, 1) QS_ROW8(M, X, 2) QS_ROW8(M, X, 3) QS_ROW8(M, X, 4)           \
        QS_ROW8(M, X, 5) QS_ROW8(M, X, 6) QS_ROW8(M, X, 7)
#define QS_D4S8(M, X) QS_ROW8(M, X, 0) QS_ROW8(M, X, 1) QS_ROW8(M, X, 2) QS_ROW8(M, X, 3)
#define QS_D4S4(M, X) QS_ROW4(M, X, 0) QS_ROW4(M, X, 1) QS_ROW4(M, X, 2) QS_ROW4(M, X, 3)
#define QS_D8(M, X) M(X, 0, 0) M(X, 1, 0) M(X, 2, 0) M(X, 3, 0) M(X, 4, 0) M(X, 5, 0) M(X, 6, 0) M(X, 7, 0)
#define QS_D4(M, X) M(X, 0, 0) M(X, 1, 0) M(X, 2, 0) M(X, 3, 0)

// Label address of one handler (the GCC labels-as-values extension); tables and handler bodies
// expand from the same lists, so their order always matches.
#define QS_ADDR(X, d, s) &&X##_##d##_##s,
// Each handler is a label, its body and a jump to the next record's handler; there is no central
// dispatch loop.
#define QS_CODE(X, d, s)                                                                           \
    X##_##d##_##s : {QS_BODY_##X(d, s)}                                                            \
    QS_NEXT;

// Operand forms. For the register forms whose source equals the destination the translation
// points the source at the record's immediate, so the diagonal handler uses the immediate.
#define QS_SRC_OR_IMM(d, s) ((d) == (s) ? pc->immediate : r##s)
// 32-bit wraparound add, then the record's mask: r = 0xFFFFFFF8, imm = 16, mask 0x3FF8 gives 8.
#define QS_ADDRESS(s) ((uint32_t(r##s) + uint32_t(pc->immediate)) & pc->mask)
// Memory forms: a source equal to the destination reads the fixed address held in immediate.
#define QS_MEM(d, s) load64(scratchpad + ((d) == (s) ? pc->immediate : QS_ADDRESS(s)))

// Whether the immediate is added is decided at expansion (only destination r5 adds it), so other
// handlers carry no test; the shift picks which of the four bodies runs.
#define QS_BODY_iadd_rs0(d, s) r##d += r##s + ((d) == 5 ? pc->immediate : 0);
#define QS_BODY_iadd_rs1(d, s) r##d += (r##s << 1) + ((d) == 5 ? pc->immediate : 0);
#define QS_BODY_iadd_rs2(d, s) r##d += (r##s << 2) + ((d) == 5 ? pc->immediate : 0);
#define QS_BODY_iadd_rs3(d, s) r##d += (r##s << 3) + ((d) == 5 ? pc->immediate : 0);
#define QS_BODY_iadd_m(d, s) r##d += QS_MEM(d, s);
#define QS_BODY_isub_r(d, s) r##d -= QS_SRC_OR_IMM(d, s);
#define QS_BODY_isub_m(d, s) r##d -= QS_MEM(d, s);
#define QS_BODY_imul_r(d, s) r##d *= QS_SRC_OR_IMM(d, s);
#define QS_BODY_imul_m(d, s) r##d *= QS_MEM(d, s);
#define QS_BODY_imulh_r(d, s) r##d = mulh(r##d, r##s);
#define QS_BODY_imulh_m(d, s) r##d = mulh(r##d, QS_MEM(d, s));
#define QS_BODY_ismulh_r(d, s) r##d = uint64_t(smulh(int64_t(r##d), int64_t(r##s)));
#define QS_BODY_ismulh_m(d, s) r##d = uint64_t(smulh(int64_t(r##d), int64_t(QS_MEM(d, s))));
#define QS_BODY_ineg_r(d, s) r##d = ~r##d + 1;
#define QS_BODY_ixor_r(d, s) r##d ^= QS_SRC_OR_IMM(d, s);
#define QS_BODY_ixor_m(d, s) r##d ^= QS_MEM(d, s);
#define QS_BODY_iror_r(d, s) r##d = rotr(r##d, QS_SRC_OR_IMM(d, s));
#define QS_BODY_irol_r(d, s) r##d = rotl(r##d, QS_SRC_OR_IMM(d, s));
// On the diagonal this leaves the register unchanged.
#define QS_BODY_iswap_r(d, s)                                                                      \
    const uint64_t t = r##d;                                                                       \
    r##d             = r##s;                                                                       \
    r##s             = t;
// FSWAP_R exchanges the two lanes of one f or e group.
#define QS_BODY_fswap_f(d, s) f##d = Vec2d{f##d[1], f##d[0]};
#define QS_BODY_fswap_e(d, s) e##d = Vec2d{e##d[1], e##d[0]};
#define QS_BODY_fadd_r(d, s) f##d += a##s;
#define QS_BODY_fadd_m(d, s) f##d += loadPackedInt(scratchpad + QS_ADDRESS(s));
#define QS_BODY_fsub_r(d, s) f##d -= a##s;
#define QS_BODY_fsub_m(d, s) f##d -= loadPackedInt(scratchpad + QS_ADDRESS(s));
#define QS_BODY_fscal_r(d, s) f##d = (Vec2d)((Vec2u)f##d ^ scaleMask);
#define QS_BODY_fmul_r(d, s) e##d *= a##s;
// The divisor gets the same masking as the e registers at iteration start: low 56 bits kept,
// program E mask ORed in.
#define QS_BODY_fdiv_m(d, s)                                                                       \
    e##d /= (Vec2d)(((Vec2u)loadPackedInt(scratchpad + QS_ADDRESS(s)) & keepMask) | eMask);
#define QS_BODY_fsqrt_r(d, s) e##d = sqrt2(e##d);
// A taken branch moves pc by targetOffset bytes and dispatches there directly; a not-taken one
// falls through to the QS_NEXT that QS_CODE appends. r_d keeps the added immediate either way.
#define QS_BODY_cbranch(d, s)                                                                      \
    r##d += pc->immediate;                                                                         \
    if ((r##d & pc->mask) == 0) {                                                                  \
        pc = reinterpret_cast<const ThreadedInstruction *>(reinterpret_cast<const char *>(pc) + pc->targetOffset); \
        goto *pc->handler;                                                                         \
    }
// The register named d here is CFROUND's source: its table is built with QS_D8, which puts the
// register in the d slot, and the translation indexes it by s.
#define QS_BODY_cfround(d, s) rounding.set(uint32_t(rotr(r##d, pc->immediate) & 3));
// Address register is the record's destination d, stored value is s.
#define QS_BODY_istore(d, s) store64(scratchpad + ((uint32_t(r##d) + uint32_t(pc->immediate)) & pc->mask), r##s);

// The translation sets next to the following record, so this walks the array in order until the
// sentinel.
#define QS_NEXT                                                                                    \
    pc = pc->next;                                                                                 \
    goto *pc->handler

// The threaded interpreter. With out set it builds the threaded form of bc[0..count) into out
// (the handler addresses exist only inside this function); otherwise it runs the loop.
void engine(const ThreadedInstruction *code, NativeRegisterFile *nreg, ProgramLoop *loop,
            const BytecodeInstruction *bc, int count, ThreadedInstruction *out)
{
    // Function-local static tables, one per instruction form, with one IADD_RS table per shift
    // value.
    static const void *const iaddRs[4][64] = {{QS_D8S8(QS_ADDR, iadd_rs0)}, {QS_D8S8(QS_ADDR, iadd_rs1)},
                                              {QS_D8S8(QS_ADDR, iadd_rs2)}, {QS_D8S8(QS_ADDR, iadd_rs3)}};
    static const void *const iaddM[]   = {QS_D8S8(QS_ADDR, iadd_m)};
    static const void *const isubR[]   = {QS_D8S8(QS_ADDR, isub_r)};
    static const void *const isubM[]   = {QS_D8S8(QS_ADDR, isub_m)};
    static const void *const imulR[]   = {QS_D8S8(QS_ADDR, imul_r)};
    static const void *const imulM[]   = {QS_D8S8(QS_ADDR, imul_m)};
    static const void *const imulhR[]  = {QS_D8S8(QS_ADDR, imulh_r)};
    static const void *const imulhM[]  = {QS_D8S8(QS_ADDR, imulh_m)};
    static const void *const ismulhR[] = {QS_D8S8(QS_ADDR, ismulh_r)};
    static const void *const ismulhM[] = {QS_D8S8(QS_ADDR, ismulh_m)};
    static const void *const inegR[]   = {QS_D8(QS_ADDR, ineg_r)};
    static const void *const ixorR[]   = {QS_D8S8(QS_ADDR, ixor_r)};
    static const void *const ixorM[]   = {QS_D8S8(QS_ADDR, ixor_m)};
    static const void *const irorR[]   = {QS_D8S8(QS_ADDR, iror_r)};
    static const void *const irolR[]   = {QS_D8S8(QS_ADDR, irol_r)};
    static const void *const iswapR[]  = {QS_D8S8(QS_ADDR, iswap_r)};
    static const void *const fswapR[]  = {QS_D4(QS_ADDR, fswap_f) QS_D4(QS_ADDR, fswap_e)};
    static const void *const faddR[]   = {QS_D4S4(QS_ADDR, fadd_r)};
    static const void *const faddM[]   = {QS_D4S8(QS_ADDR, fadd_m)};
    static const void *const fsubR[]   = {QS_D4S4(QS_ADDR, fsub_r)};
    static const void *const fsubM[]   = {QS_D4S8(QS_ADDR, fsub_m)};
    static const void *const fscalR[]  = {QS_D4(QS_ADDR, fscal_r)};
    static const void *const fmulR[]   = {QS_D4S4(QS_ADDR, fmul_r)};
    static const void *const fdivM[]   = {QS_D4S8(QS_ADDR, fdiv_m)};
    static const void *const fsqrtR[]  = {QS_D4(QS_ADDR, fsqrt_r)};
    static const void *const cbranch[] = {QS_D8(QS_ADDR, cbranch)};
    static const void *const cfround[] = {QS_D8(QS_ADDR, cfround)};
    static const void *const istore[]  = {QS_D8S8(QS_ADDR, istore)};

    // Translation mode: no handler runs; only the label addresses are read.
    if (out != nullptr) {
        for (int i = 0; i < count; ++i) {
            const BytecodeInstruction &b = bc[i];
            ThreadedInstruction &o       = out[i];
            // Integer operand slots, -1 when a pointer is not into nreg->r; slots come from
            // pointer comparison, so the bytecode must have been translated against this same
            // register file.
            const int d  = slotOf(b.destination, nreg->r, 8, 8);
            const int s  = slotOf(b.source, nreg->r, 8, 8);
            // A source pointing at the record's own immediate selects the diagonal handler, which
            // uses pc->immediate; ISUB_R on r2 with an immediate gives 2*8+2 = 18.
            const int ds = d * 8 + (b.source == &b.immediate ? d : s);   // immediate forms on the diagonal
            const int fd = slotOf(b.destination, nreg->f, 16, 4);
            const int ed = slotOf(b.destination, nreg->e, 16, 4);
            const int sa = slotOf(b.source, nreg->a, 16, 4);
            // Memory forms without a source register read the fixed address (0 + imm) & mask.
            const int dm = d * 8 + (s < 0 ? d : s);
            // Copied unchanged for most types; memory forms without a source register replace it
            // below.
            o.immediate  = b.immediate;
            o.mask       = b.memoryMask;
            // Nonzero only for CBRANCH.
            o.targetOffset = 0;
            // out needs count + 1 records: the last holds the end sentinel.
            o.next         = &o + 1;
            const auto memoryForm = [&](const void *const *table) {
                if (s < 0) {
                    // Masks the fixed address once, so the diagonal memory handler adds no
                    // register and applies no mask at run time: imm 0x12345 with mask 0x3FF8 gives
                    // 0x2340.
                    o.immediate = uint32_t(b.immediate) & b.memoryMask;
                }
                return table[dm];
            };
            switch (b.type) {
            case BC_IADD_RS: o.handler = iaddRs[b.shiftOrTarget.shift & 3][d * 8 + s]; break;
            case BC_IADD_M: o.handler = memoryForm(iaddM); break;
            case BC_ISUB_R: o.handler = isubR[ds]; break;
            case BC_ISUB_M: o.handler = memoryForm(isubM); break;
            case BC_IMUL_R: o.handler = imulR[ds]; break;
            case BC_IMUL_M: o.handler = memoryForm(imulM); break;
            case BC_IMULH_R: o.handler = imulhR[d * 8 + s]; break;
            case BC_IMULH_M: o.handler = memoryForm(imulhM); break;
            case BC_ISMULH_R: o.handler = ismulhR[d * 8 + s]; break;
            case BC_ISMULH_M: o.handler = memoryForm(ismulhM); break;
            case BC_INEG_R: o.handler = inegR[d]; break;
            case BC_IXOR_R: o.handler = ixorR[ds]; break;
            case BC_IXOR_M: o.handler = memoryForm(ixorM); break;
            case BC_IROR_R: o.handler = irorR[ds]; break;
            case BC_IROL_R: o.handler = irolR[ds]; break;
            case BC_ISWAP_R: o.handler = iswapR[d * 8 + s]; break;
            // f destinations use slots 0 to 3, e destinations slots 4 to 7.
            case BC_FSWAP_R: o.handler = fswapR[fd >= 0 ? fd : 4 + ed]; break;
            case BC_FADD_R: o.handler = faddR[fd * 4 + sa]; break;
            case BC_FADD_M: o.handler = faddM[fd * 8 + s]; break;
            case BC_FSUB_R: o.handler = fsubR[fd * 4 + sa]; break;
            case BC_FSUB_M: o.handler = fsubM[fd * 8 + s]; break;
            case BC_FSCAL_R: o.handler = fscalR[fd]; break;
            case BC_FMUL_R: o.handler = fmulR[ed * 4 + sa]; break;
            case BC_FDIV_M: o.handler = fdivM[ed * 8 + s]; break;
            case BC_FSQRT_R: o.handler = fsqrtR[ed]; break;
            case BC_CBRANCH:
                o.handler      = cbranch[d];
                // Byte offset to the record after the target, matching the increment after a taken
                // branch in executeBytecodeInstruction: i = 10, target 3 gives -6 records, landing
                // on record 4.
                o.targetOffset = int32_t(sizeof(ThreadedInstruction)) * (b.shiftOrTarget.target + 1 - i);
                break;
            case BC_CFROUND: o.handler = cfround[s]; break;
            case BC_ISTORE: o.handler = istore[d * 8 + s]; break;
            // BC_NOP and any unlisted type get the nop handler, which only advances.
            default: o.handler = &&nop; break;
            }
        }
        // Sentinel whose handler is the end label; the last record's QS_NEXT reaches it.
        out[count] = ThreadedInstruction{&&end, 0, 0, 0, nullptr};
        return;
    }

    // Execution mode: registers live in locals so handlers touch named variables instead of
    // pointers.
    uint8_t *const scratchpad = loop->scratchpad;
    const Vec2u eMask         = {loop->eMask[0], loop->eMask[1]};
    const Vec2u keepMask      = {0x00FFFFFFFFFFFFFFULL, 0x00FFFFFFFFFFFFFFULL};
    const Vec2u scaleMask     = {ScaleMask, ScaleMask};
    // Starts from the mode in force at entry; CFROUNDs change it during the run and nothing here
    // restores it on return.
    RoundingMode rounding;

    // r holds the integer registers between iterations and is what datasetStep receives; r0 to r7
    // hold them while the program runs.
    uint64_t r[8];
    memcpy(r, nreg->r, sizeof(r));
    // These values survive only when iterations is zero; otherwise top overwrites them before any
    // handler runs.
    Vec2d f0 = nreg->f[0], f1 = nreg->f[1], f2 = nreg->f[2], f3 = nreg->f[3];
    Vec2d e0 = nreg->e[0], e1 = nreg->e[1], e2 = nreg->e[2], e3 = nreg->e[3];
    Vec2d a0, a1, a2, a3;
    uint64_t r0, r1, r2, r3, r4, r5, r6, r7;
    // The first iteration mixes into mx and ma; later ones start from zero.
    uint32_t spAddr0 = loop->mx;
    uint32_t spAddr1 = loop->ma;
    uint32_t ic      = 0;
    const ThreadedInstruction *pc;

top:
    // Zero iterations go straight to done, writing the registers back unchanged.
    if (ic == loop->iterations) {
        goto done;
    }
    {
        // Low 32 bits of the mix move the integer-load address, high 32 bits the float-load
        // address; l3Mask64 bounds both.
        const uint64_t spMix = r[loop->readReg[0]] ^ r[loop->readReg[1]];
        spAddr0              = (spAddr0 ^ uint32_t(spMix)) & loop->l3Mask64;
        spAddr1              = (spAddr1 ^ uint32_t(spMix >> 32)) & loop->l3Mask64;
    }
    // Each integer register is XORed with its 8 bytes of the 64 at spAddr0.
    r0 = r[0] ^ load64(scratchpad + spAddr0);
    r1 = r[1] ^ load64(scratchpad + spAddr0 + 8);
    r2 = r[2] ^ load64(scratchpad + spAddr0 + 16);
    r3 = r[3] ^ load64(scratchpad + spAddr0 + 24);
    r4 = r[4] ^ load64(scratchpad + spAddr0 + 32);
    r5 = r[5] ^ load64(scratchpad + spAddr0 + 40);
    r6 = r[6] ^ load64(scratchpad + spAddr0 + 48);
    r7 = r[7] ^ load64(scratchpad + spAddr0 + 56);
    // f takes the first four 8-byte pairs at spAddr1 as packed int32s, e the next four, masked as
    // in maskExponentMantissa.
    f0 = loadPackedInt(scratchpad + spAddr1);
    f1 = loadPackedInt(scratchpad + spAddr1 + 8);
    f2 = loadPackedInt(scratchpad + spAddr1 + 16);
    f3 = loadPackedInt(scratchpad + spAddr1 + 24);
    e0 = (Vec2d)(((Vec2u)loadPackedInt(scratchpad + spAddr1 + 32) & keepMask) | eMask);
    e1 = (Vec2d)(((Vec2u)loadPackedInt(scratchpad + spAddr1 + 40) & keepMask) | eMask);
    e2 = (Vec2d)(((Vec2u)loadPackedInt(scratchpad + spAddr1 + 48) & keepMask) | eMask);
    e3 = (Vec2d)(((Vec2u)loadPackedInt(scratchpad + spAddr1 + 56) & keepMask) | eMask);
    // Reloaded every iteration so that they are not live across the dataset call.
    a0 = nreg->a[0];
    a1 = nreg->a[1];
    a2 = nreg->a[2];
    a3 = nreg->a[3];
    // Each program run starts at the first record and ends when dispatch reaches the sentinel.
    pc = code;
    goto *pc->handler;

    QS_D8S8(QS_CODE, iadd_rs0)
    QS_D8S8(QS_CODE, iadd_rs1)
    QS_D8S8(QS_CODE, iadd_rs2)
    QS_D8S8(QS_CODE, iadd_rs3)
    QS_D8S8(QS_CODE, iadd_m)
    QS_D8S8(QS_CODE, isub_r)
    QS_D8S8(QS_CODE, isub_m)
    QS_D8S8(QS_CODE, imul_r)
    QS_D8S8(QS_CODE, imul_m)
    QS_D8S8(QS_CODE, imulh_r)
    QS_D8S8(QS_CODE, imulh_m)
    QS_D8S8(QS_CODE, ismulh_r)
    QS_D8S8(QS_CODE, ismulh_m)
    QS_D8(QS_CODE, ineg_r)
    QS_D8S8(QS_CODE, ixor_r)
    QS_D8S8(QS_CODE, ixor_m)
    QS_D8S8(QS_CODE, iror_r)
    QS_D8S8(QS_CODE, irol_r)
    QS_D8S8(QS_CODE, iswap_r)
    QS_D4(QS_CODE, fswap_f)
    QS_D4(QS_CODE, fswap_e)
    QS_D4S4(QS_CODE, fadd_r)
    QS_D4S8(QS_CODE, fadd_m)
    QS_D4S4(QS_CODE, fsub_r)
    QS_D4S8(QS_CODE, fsub_m)
    QS_D4(QS_CODE, fscal_r)
    QS_D4S4(QS_CODE, fmul_r)
    QS_D4S8(QS_CODE, fdiv_m)
    QS_D4(QS_CODE, fsqrt_r)
    QS_D8(QS_CODE, cbranch)
    QS_D8(QS_CODE, cfround)
    QS_D8S8(QS_CODE, istore)
nop:
    QS_NEXT;

end:
    // Back into the array so that the readReg lookups and datasetStep see the program's results.
    r[0] = r0, r[1] = r1, r[2] = r2, r[3] = r3, r[4] = r4, r[5] = r5, r[6] = r6, r[7] = r7;
    // Only the low 32 bits enter mx, then the mask: 0x800012FF becomes 0x000012C0.
    loop->mx ^= uint32_t(r[loop->readReg[2]] ^ r[loop->readReg[3]]);
    loop->mx &= CacheLineAlignMask;
    // Receives r and may change it before the store below; both offsets use mx and ma as they were
    // before the swap.
    loop->datasetStep(loop->context, loop->datasetOffset + loop->mx, loop->datasetOffset + loop->ma, r);
    {
        // This iteration's ma becomes the next one's mx.
        const uint32_t t = loop->mx;
        loop->mx         = loop->ma;
        loop->ma         = t;
    }
    // Integer registers go to the float-load address and f XOR e to the integer-load address, 64
    // bytes each.
    memcpy(scratchpad + spAddr1, r, sizeof(r));
    f0 = (Vec2d)((Vec2u)f0 ^ (Vec2u)e0);
    f1 = (Vec2d)((Vec2u)f1 ^ (Vec2u)e1);
    f2 = (Vec2d)((Vec2u)f2 ^ (Vec2u)e2);
    f3 = (Vec2d)((Vec2u)f3 ^ (Vec2u)e3);
    memcpy(scratchpad + spAddr0, &f0, 16);
    memcpy(scratchpad + spAddr0 + 16, &f1, 16);
    memcpy(scratchpad + spAddr0 + 32, &f2, 16);
    memcpy(scratchpad + spAddr0 + 48, &f3, 16);
    // From here on the addresses come from spMix alone.
    spAddr0 = 0;
    spAddr1 = 0;
    ++ic;
    goto top;

done:
    // Only r, f and e are written back; the a registers are only read.
    memcpy(nreg->r, r, sizeof(r));
    nreg->f[0] = f0, nreg->f[1] = f1, nreg->f[2] = f2, nreg->f[3] = f3;
    nreg->e[0] = e0, nreg->e[1] = e1, nreg->e[2] = e2, nreg->e[3] = e3;
}

#undef QS_ROW8
#undef QS_ROW4
#undef QS_D8S8
#undef QS_D4S8
#undef QS_D4S4
#undef QS_D8
#undef QS_D4
#undef QS_ADDR
#undef QS_CODE
#undef QS_NEXT

} // namespace

void threadBytecode(const BytecodeInstruction *code, int count, const NativeRegisterFile *nreg,
                    ThreadedInstruction *out)
{
    // A negative count is treated as zero, giving a sentinel alone; nreg only supplies base
    // addresses for slot lookup and is not written.
    engine(nullptr, const_cast<NativeRegisterFile *>(nreg), nullptr, code, count < 0 ? 0 : count, out);
}

void runThreadedLoop(const ThreadedInstruction *code, NativeRegisterFile &nreg, ProgramLoop &loop)
{
    // code must be records made by threadBytecode, ending in its sentinel.
    engine(code, &nreg, &loop, nullptr, 0, nullptr);
}

void runBytecodeLoop(const BytecodeInstruction *code, int count, NativeRegisterFile &nreg, ProgramLoop &loop)
{
    // Same iteration steps as engine, but each record runs through executeBytecodeInstruction via
    // its operand pointers, so code must have been translated against this nreg, and registers
    // stay in it throughout.
    uint8_t *const scratchpad = loop.scratchpad;
    uint32_t spAddr0          = loop.mx;
    uint32_t spAddr1          = loop.ma;

    for (uint32_t ic = 0; ic < loop.iterations; ++ic) {
        const uint64_t spMix = nreg.r[loop.readReg[0]] ^ nreg.r[loop.readReg[1]];
        spAddr0 ^= uint32_t(spMix);
        spAddr0 &= loop.l3Mask64;
        spAddr1 ^= uint32_t(spMix >> 32);
        spAddr1 &= loop.l3Mask64;

        for (int i = 0; i < 8; ++i) {
            nreg.r[i] ^= load64(scratchpad + spAddr0 + 8 * i);
        }
        for (int i = 0; i < 4; ++i) {
            int32_t v[2];
            memcpy(v, scratchpad + spAddr1 + 8 * i, sizeof(v));
            nreg.f[i] = Vec2d{double(v[0]), double(v[1])};
            memcpy(v, scratchpad + spAddr1 + 8 * (4 + i), sizeof(v));
            nreg.e[i] = maskExponentMantissa(Vec2d{double(v[0]), double(v[1])}, loop.eMask);
        }

        for (int pc = 0; pc < count; ++pc) {
            // A taken branch sets pc to its target; the loop's ++pc then moves one past it.
            executeBytecodeInstruction(code[pc], pc, scratchpad, loop.eMask);
        }

        loop.mx ^= uint32_t(nreg.r[loop.readReg[2]] ^ nreg.r[loop.readReg[3]]);
        loop.mx &= CacheLineAlignMask;
        loop.datasetStep(loop.context, loop.datasetOffset + loop.mx, loop.datasetOffset + loop.ma, nreg.r);
        const uint32_t t = loop.mx;
        loop.mx          = loop.ma;
        loop.ma          = t;

        for (int i = 0; i < 8; ++i) {
            store64(scratchpad + spAddr1 + 8 * i, nreg.r[i]);
        }
        for (int i = 0; i < 4; ++i) {
            nreg.f[i] = (Vec2d)((Vec2u)nreg.f[i] ^ (Vec2u)nreg.e[i]);
            memcpy(scratchpad + spAddr0 + 16 * i, &nreg.f[i], 16);
        }
        spAddr0 = 0;
        spAddr1 = 0;
    }
}

} // namespace randomx
