/*
 * Generates a SuperscalarHash program by simulating decode and execution on a modelled CPU, and
 * also runs such programs directly. generateSuperscalar walks decode cycles: nextDecoderBuffer
 * picks a group of slot sizes, Candidate fills each slot with an instruction and draws operands
 * only from registers already ready, and scheduleMop books each macro-op's micro-ops into a
 * cycle-by-port map. Per-register ready cycles and last-op groups in RegisterInfo steer later
 * operand choices. The order in which generator bytes are drawn is part of the result, so moving
 * or adding any draw changes every program that follows.
 */
#include "corvex/randomx/superscalar.h"

#include "corvex/randomx/blake2_generator.h"
#include "corvex/randomx/reciprocal.h"

#include <algorithm>
#include <cstring>

namespace randomx {

namespace {

// ---------------------------------------------------------------------------------------------
// Reference CPU model: three execution ports, a 16-byte decoder, macro-ops of 0-2 micro-ops.

enum Port : uint8_t
{
    // Bit flags, so one micro-op can name several acceptable ports; P015 means any of the three.
    PortNull = 0,
    P0       = 1,
    P1       = 2,
    P5       = 4,
    P01      = P0 | P1,
    P05      = P0 | P5,
    P015     = P0 | P1 | P5
};

// size is the encoded byte length that must fit a decoder slot, latency the cycles until the
// result is ready, and uop1/uop2 are port masks with PortNull meaning no micro-op.
struct MacroOp
{
    const char *name;
    int size;
    int latency;
    uint8_t uop1;
    uint8_t uop2;
    bool dependent;   // must wait for the result of the previous macro-op of the instruction

    bool isSimple() const { return uop2 == PortNull; }
    bool isEliminated() const { return uop1 == PortNull; }
};

constexpr MacroOp AddRR{"add r,r", 3, 1, P015, PortNull, false};
constexpr MacroOp AddRI{"add r,i", 7, 1, P015, PortNull, false};
constexpr MacroOp LeaSib{"lea r,r+r*s", 4, 1, P01, PortNull, false};
constexpr MacroOp SubRR{"sub r,r", 3, 1, P015, PortNull, false};
constexpr MacroOp XorRR{"xor r,r", 3, 1, P015, PortNull, false};
constexpr MacroOp XorRI{"xor r,i", 7, 1, P015, PortNull, false};
constexpr MacroOp ImulR{"imul r", 3, 4, P1, P5, false};
constexpr MacroOp MulR{"mul r", 3, 4, P1, P5, false};
// No ports and zero latency: the move is eliminated and occupies no execution port.
constexpr MacroOp MovRR{"mov r,r", 3, 0, PortNull, PortNull, false};
constexpr MacroOp ImulRR{"imul r,r", 4, 3, P1, PortNull, false};
constexpr MacroOp ImulRRDependent{"imul r,r", 4, 3, P1, PortNull, true};
constexpr MacroOp RorRI{"ror r,i", 4, 1, P05, PortNull, false};
constexpr MacroOp MovRI64{"mov rax,i64", 10, 1, P015, PortNull, false};
// Present in the model's table but used by no superscalar instruction.
[[maybe_unused]] constexpr MacroOp RorRCl{"ror r,cl", 3, 1, P0, P5, false};
[[maybe_unused]] constexpr MacroOp XorSelf{"xor rcx,rcx", 3, 1, P015, PortNull, false};
[[maybe_unused]] constexpr MacroOp CmpRI{"cmp r,i", 7, 1, P015, PortNull, false};
[[maybe_unused]] constexpr MacroOp SetccR{"setcc cl", 3, 1, P05, PortNull, false};
[[maybe_unused]] constexpr MacroOp TestJz{"testjz r,i", 13, 0, P5, PortNull, false};

// resultOp, dstOp and srcOp are macro-op indices: where the destination's ready cycle is recorded,
// where the destination is chosen and where the source is chosen.
struct InstructionInfo
{
    const char *name;
    int type;
    int opCount;
    MacroOp ops[3];
    int resultOp;
    int dstOp;
    int srcOp;   // -1: no source register
};

// Indexed by SuperscalarType, so entries must stay in enum order. Example: IMULH_R chooses its
// destination at macro-op 0, then its source and its result both at the mul in macro-op 1.
const InstructionInfo infoTable[SS_COUNT] = {
    {"ISUB_R", SS_ISUB_R, 1, {SubRR}, 0, 0, 0},
    {"IXOR_R", SS_IXOR_R, 1, {XorRR}, 0, 0, 0},
    {"IADD_RS", SS_IADD_RS, 1, {LeaSib}, 0, 0, 0},
    {"IMUL_R", SS_IMUL_R, 1, {ImulRR}, 0, 0, 0},
    {"IROR_C", SS_IROR_C, 1, {RorRI}, 0, 0, -1},
    {"IADD_C7", SS_IADD_C7, 1, {AddRI}, 0, 0, -1},
    {"IXOR_C7", SS_IXOR_C7, 1, {XorRI}, 0, 0, -1},
    {"IADD_C8", SS_IADD_C8, 1, {AddRI}, 0, 0, -1},
    {"IXOR_C8", SS_IXOR_C8, 1, {XorRI}, 0, 0, -1},
    {"IADD_C9", SS_IADD_C9, 1, {AddRI}, 0, 0, -1},
    {"IXOR_C9", SS_IXOR_C9, 1, {XorRI}, 0, 0, -1},
    {"IMULH_R", SS_IMULH_R, 3, {MovRR, MulR, MovRR}, 1, 0, 1},
    {"ISMULH_R", SS_ISMULH_R, 3, {MovRR, ImulR, MovRR}, 1, 0, 1},
    {"IMUL_RCP", SS_IMUL_RCP, 2, {MovRI64, ImulRRDependent}, 1, 1, -1},
};

// opCount 0 makes the generator start a new instruction at once; current begins as this entry and
// falls back to it after too many throw-aways.
const InstructionInfo nopInfo = {"NOP", SS_INVALID, 0, {}, 0, 0, -1};

// sizes[i] is the byte size of slot i and decides which instruction types may start there.
struct DecoderBuffer
{
    const char *name;
    int index;
    int count;
    int sizes[4];
};

const DecoderBuffer decoderBuffers[6] = {
    {"4,8,4", 0, 3, {4, 8, 4}},
    {"7,3,3,3", 1, 4, {7, 3, 3, 3}},
    {"3,7,3,3", 2, 4, {3, 7, 3, 3}},
    {"4,9,3", 3, 3, {4, 9, 3}},
    {"4,4,4,4", 4, 4, {4, 4, 4, 4}},
    {"3,3,10", 5, 3, {3, 3, 10}},
};

// Counted into mulCount, which nextDecoderBuffer compares with the decode cycle.
bool isMultiplication(int type)
{
    return type == SS_IMUL_R || type == SS_IMULH_R || type == SS_ISMULH_R || type == SS_IMUL_RCP;
}

// Example: in decode cycle 0 the last type is SS_INVALID and mulCount 0 < 1, so the first group is
// always "4,4,4,4".
const DecoderBuffer *nextDecoderBuffer(int lastType, int cycle, int mulCount, Blake2ByteGenerator &gen)
{
    // A 128-bit multiplication ends a group with its 3-byte first macro-op; the other two need
    // the two leading 3-byte slots of "3,3,10".
    if (lastType == SS_IMULH_R || lastType == SS_ISMULH_R) {
        return &decoderBuffers[5];
    }
    // Keep the multiplication port busy.
    if (mulCount < cycle + 1) {
        return &decoderBuffers[4];
    }
    // IMUL_RCP's second macro-op needs a leading 4-byte slot.
    if (lastType == SS_IMUL_RCP) {
        return (gen.nextByte() & 1) ? &decoderBuffers[0] : &decoderBuffers[3];
    }
    // byte & 3 reaches only the first four groups; "3,3,10" is chosen only after a 128-bit
    // multiplication.
    return &decoderBuffers[gen.nextByte() & 3];
}

// latency is the cycle at which the register's value is ready; lastOpGroup and lastOpPar describe
// the last instruction that wrote it and block repeating that same operation.
struct RegisterInfo
{
    int latency     = 0;
    int lastOpGroup = SS_INVALID;
    int lastOpPar   = -1;
};

constexpr int RegisterNeedsDisplacement = 5;   // r5 cannot be the destination of IADD_RS
// Cycles operand selection may slip before the candidate is thrown away.
constexpr int LookForwardCycles         = 4;

// Draws from the generator only when there are two or more choices; with one register the draw is
// skipped, which shifts every later draw.
bool selectRegister(const int *available, int count, Blake2ByteGenerator &gen, int &reg)
{
    if (count == 0) {
        return false;
    }
    // Example: count 3 and a drawn word of 10 give 10 % 3 = 1, so available[1] is chosen.
    const int index = count > 1 ? int(gen.nextUInt32() % uint32_t(count)) : 0;
    reg             = available[index];
    return true;
}

// The instruction being placed, with the operand-selection rules of the generator.
class Candidate
{
public:
    const InstructionInfo *info = &nopInfo;
    int src                     = -1;
    int dst                     = -1;
    int mod                     = 0;
    uint32_t imm32              = 0;
    // opGroup and opGroupPar identify the operation for the repeat rule in selectDestination;
    // ISUB_R deliberately shares IADD_RS's group.
    int opGroup                 = SS_INVALID;
    int opGroupPar              = -1;
    // Lets the destination be the same register as the source.
    bool canReuse               = false;
    bool groupParIsSource       = false;

    // Picks the instruction type from the slot's byte size. isLast admits IMULH_R and ISMULH_R,
    // whose later macro-ops spill into the next group. Size 10 appears only in "3,3,10" and always
    // starts IMUL_RCP.
    void createForSlot(Blake2ByteGenerator &gen, int slotSize, int bufferIndex, bool isLast)
    {
        switch (slotSize) {
        case 3:
            if (isLast) {
                static const int last3[4] = {SS_ISUB_R, SS_IXOR_R, SS_IMULH_R, SS_ISMULH_R};
                create(last3[gen.nextByte() & 3], gen);
            }
            else {
                static const int slot3[2] = {SS_ISUB_R, SS_IXOR_R};
                create(slot3[gen.nextByte() & 1], gen);
            }
            break;
        case 4:
            // The "4,4,4,4" group issues multiplications in its first three slots.
            if (bufferIndex == 4 && !isLast) {
                create(SS_IMUL_R, gen);
            }
            else {
                static const int slot4[2] = {SS_IROR_C, SS_IADD_RS};
                create(slot4[gen.nextByte() & 1], gen);
            }
            break;
        case 7:
            create((gen.nextByte() & 1) ? SS_IADD_C7 : SS_IXOR_C7, gen);
            break;
        case 8:
            create((gen.nextByte() & 1) ? SS_IADD_C8 : SS_IXOR_C8, gen);
            break;
        case 9:
            create((gen.nextByte() & 1) ? SS_IADD_C9 : SS_IXOR_C9, gen);
            break;
        default:   // 10
            create(SS_IMUL_RCP, gen);
            break;
        }
    }

    // Only registers ready by cycle qualify; returning false makes the caller retry one cycle
    // later.
    bool selectSource(int cycle, const RegisterInfo (&registers)[8], Blake2ByteGenerator &gen)
    {
        int available[8];
        int count = 0;
        for (int i = 0; i < 8; ++i) {
            if (registers[i].latency <= cycle) {
                available[count++] = i;
            }
        }
        // With two candidates for IADD_RS, one being r5, r5 must be the source.
        if (count == 2 && info->type == SS_IADD_RS) {
            if (available[0] == RegisterNeedsDisplacement || available[1] == RegisterNeedsDisplacement) {
                // This path draws nothing from the generator, unlike selectRegister with two
                // choices.
                opGroupPar = src = RegisterNeedsDisplacement;
                return true;
            }
        }
        if (selectRegister(available, count, gen, src)) {
            if (groupParIsSource) {
                opGroupPar = src;
            }
            return true;
        }
        return false;
    }

    // allowChainedMul is true only after a throw-away, relaxing the rule against consecutive
    // IMUL_R on one register.
    bool selectDestination(int cycle, bool allowChainedMul, const RegisterInfo (&registers)[8],
                           Blake2ByteGenerator &gen)
    {
        int available[8];
        int count = 0;
        for (int i = 0; i < 8; ++i) {
            const RegisterInfo &ri = registers[i];
            // Excluded: registers not yet ready, the source unless canReuse, IMUL_R onto a
            // register last written by IMUL_R unless chained multiplies are allowed, a repeat of
            // the register's last group and parameter, and r5 as IADD_RS destination.
            if (ri.latency <= cycle && (canReuse || i != src) &&
                (allowChainedMul || opGroup != SS_IMUL_R || ri.lastOpGroup != SS_IMUL_R) &&
                (ri.lastOpGroup != opGroup || ri.lastOpPar != opGroupPar) &&
                (info->type != SS_IADD_RS || i != RegisterNeedsDisplacement)) {
                available[count++] = i;
            }
        }
        return selectRegister(available, count, gen, dst);
    }

    // An instruction without a source (src -1) stores dst as its source byte, so executors read a
    // valid register.
    void store(ProgramInstruction &out) const
    {
        out.opcode = uint8_t(info->type);
        out.dst    = uint8_t(dst);
        out.src    = uint8_t(src >= 0 ? src : dst);
        out.mod    = uint8_t(mod);
        out.imm32  = imm32;
    }

private:
    // Resets the per-instruction fields; when groupParIsSource is set, opGroupPar is left for
    // selectSource to fill.
    void create(int type, Blake2ByteGenerator &gen)
    {
        info             = &infoTable[type];
        src              = -1;
        dst              = -1;
        canReuse         = false;
        groupParIsSource = false;
        mod              = 0;
        imm32            = 0;

        switch (type) {
        case SS_ISUB_R:
            opGroup          = SS_IADD_RS;   // subtraction and addition form one group
            groupParIsSource = true;
            break;
        case SS_IXOR_R:
            opGroup          = SS_IXOR_R;
            groupParIsSource = true;
            break;
        case SS_IADD_RS:
            mod              = gen.nextByte();
            opGroup          = SS_IADD_RS;
            groupParIsSource = true;
            break;
        case SS_IMUL_R:
            opGroup          = SS_IMUL_R;
            groupParIsSource = true;
            break;
        case SS_IROR_C:
            // Rotation 0 is redrawn, so imm32 ends in 1..63.
            do {
                imm32 = gen.nextByte() & 63;
            } while (imm32 == 0);
            opGroup    = SS_IROR_C;
            opGroupPar = -1;
            break;
        case SS_IADD_C7:
        case SS_IADD_C8:
        case SS_IADD_C9:
            // C7, C8 and C9 share one group with parameter -1, so a register never takes two
            // constant additions in a row, whatever their width.
            imm32      = gen.nextUInt32();
            opGroup    = SS_IADD_C7;
            opGroupPar = -1;
            break;
        case SS_IXOR_C7:
        case SS_IXOR_C8:
        case SS_IXOR_C9:
            imm32      = gen.nextUInt32();
            opGroup    = SS_IXOR_C7;
            opGroupPar = -1;
            break;
        case SS_IMULH_R:
            canReuse   = true;
            opGroup    = SS_IMULH_R;
            // A random parameter means the repeat rule almost never blocks a 128-bit multiply.
            opGroupPar = int(gen.nextUInt32());
            break;
        case SS_ISMULH_R:
            canReuse   = true;
            opGroup    = SS_ISMULH_R;
            opGroupPar = int(gen.nextUInt32());
            break;
        case SS_IMUL_RCP:
            // Zero and powers of two are redrawn, keeping to the inputs reciprocal expects.
            do {
                imm32 = gen.nextUInt32();
            } while (isZeroOrPowerOf2(imm32));
            opGroup    = SS_IMUL_RCP;
            opGroupPar = -1;
            break;
        default:
            break;
        }
    }
};

using PortMap = uint8_t[SuperscalarCycleMap][3];

// Earliest cycle from `cycle` on with a free port for the micro-op, ports tried P5, P0, P1.
template <bool commit>
int scheduleUop(uint8_t uop, PortMap &busy, int cycle)
{
    // Per cycle, tries P5, then P0, then P1; a nonzero entry marks a port taken. With commit false
    // nothing is booked, and -1 means no free port before the map ends.
    for (; cycle < SuperscalarCycleMap; ++cycle) {
        if ((uop & P5) != 0 && !busy[cycle][2]) {
            if (commit) {
                busy[cycle][2] = uop;
            }
            return cycle;
        }
        if ((uop & P0) != 0 && !busy[cycle][0]) {
            if (commit) {
                busy[cycle][0] = uop;
            }
            return cycle;
        }
        if ((uop & P1) != 0 && !busy[cycle][1]) {
            if (commit) {
                busy[cycle][1] = uop;
            }
            return cycle;
        }
    }
    return -1;
}

template <bool commit>
int scheduleMop(const MacroOp &mop, PortMap &busy, int cycle, int depCycle)
{
    // A dependent macro-op cannot start before the previous macro-op's result is ready.
    if (mop.dependent) {
        cycle = std::max(cycle, depCycle);
    }
    // Eliminated macro-ops take no port and complete in the cycle given.
    if (mop.isEliminated()) {
        return cycle;
    }
    if (mop.isSimple()) {
        return scheduleUop<commit>(mop.uop1, busy, cycle);
    }
    // Both micro-ops of a macro-op execute in the same cycle.
    for (; cycle < SuperscalarCycleMap; ++cycle) {
        // Probes only; neither micro-op is booked until both fit in the same cycle.
        const int cycle1 = scheduleUop<false>(mop.uop1, busy, cycle);
        const int cycle2 = scheduleUop<false>(mop.uop2, busy, cycle);
        if (cycle1 >= 0 && cycle1 == cycle2) {
            if (commit) {
                scheduleUop<true>(mop.uop1, busy, cycle1);
                scheduleUop<true>(mop.uop2, busy, cycle2);
            }
            return cycle1;
        }
    }
    return -1;
}

inline uint64_t rotr(uint64_t a, unsigned b)
{
    // Masking plus the b == 0 case avoid a shift by 64, which is undefined.
    b &= 63;
    return b == 0 ? a : (a >> b) | (a << (64 - b));
}

inline uint64_t mulh(uint64_t a, uint64_t b)
{
    // High 64 bits of the unsigned 128-bit product.
    return uint64_t((unsigned __int128)a * b >> 64);
}

inline uint64_t smulh(uint64_t a, uint64_t b)
{
    // Both operands are read as signed, so the high half carries the sign of the product.
    return uint64_t((__int128)int64_t(a) * int64_t(b) >> 64);
}

inline uint64_t signExtend(uint32_t x)
{
    // Example: 0x80000000 becomes 0xFFFFFFFF80000000.
    return uint64_t(int64_t(int32_t(x)));
}

} // namespace

const char *superscalarName(int type)
{
    // Out-of-range types, including SS_INVALID, name "NOP".
    return (type >= 0 && type < SS_COUNT) ? infoTable[type].name : nopInfo.name;
}

void generateSuperscalar(SuperscalarProgram &prog, Blake2ByteGenerator &gen)
{
    // All ports start free; busy[c][0], [1] and [2] stand for P0, P1 and P5.
    PortMap portBusy;
    memset(portBusy, 0, sizeof(portBusy));
    RegisterInfo registers[8];

    const DecoderBuffer *decodeBuffer = &decoderBuffers[0];
    Candidate current;
    int macroOpIndex   = 0;
    int codeSize       = 0;
    int macroOpCount   = 0;
    int cycle          = 0;
    int depCycle       = 0;
    int retireCycle    = 0;
    bool portsSaturated = false;
    int programSize    = 0;
    int mulCount       = 0;
    int decodeCycle    = 0;
    int throwAwayCount = 0;

    for (decodeCycle = 0;
         decodeCycle < SuperscalarLatency && !portsSaturated && programSize < SuperscalarMaxSize;
         ++decodeCycle) {
        // lastType is the most recently created instruction, which may still have macro-ops left
        // to issue in this group.
        decodeBuffer = nextDecoderBuffer(current.info->type, decodeCycle, mulCount, gen);

        int bufferIndex = 0;
        while (bufferIndex < decodeBuffer->count) {
            // cycle is reset to this value after each issued macro-op, so look-forward delays
            // apply only to that macro-op.
            const int topCycle = cycle;

            // All macro-ops of the current instruction issued: start a new one whose first
            // macro-op fits the slot.
            if (macroOpIndex >= current.info->opCount) {
                if (portsSaturated || programSize >= SuperscalarMaxSize) {
                    break;
                }
                // The new instruction's first macro-op takes this slot; the last slot of a group
                // may hold the start of a multi-op instruction.
                current.createForSlot(gen, decodeBuffer->sizes[bufferIndex], decodeBuffer->index,
                                      decodeBuffer->count == bufferIndex + 1);
                macroOpIndex = 0;
            }
            const MacroOp &mop = current.info->ops[macroOpIndex];

            // Probe with the dependency applied; nothing is booked until the operands are chosen.
            int scheduleCycle = scheduleMop<false>(mop, portBusy, cycle, depCycle);
            if (scheduleCycle < 0) {
                portsSaturated = true;
                break;
            }

            if (macroOpIndex == current.info->srcOp) {
                int forward = 0;
                // Each failed attempt moves both the trial cycle and the base cycle forward by
                // one.
                for (; forward < LookForwardCycles && !current.selectSource(scheduleCycle, registers, gen);
                     ++forward) {
                    ++scheduleCycle;
                    ++cycle;
                }
                if (forward == LookForwardCycles) {
                    // Abandons the candidate: with macroOpIndex at opCount, the next pass creates
                    // a new instruction for the same slot. cycle keeps its look-forward advance
                    // here, since the continue skips the reset below.
                    if (throwAwayCount < SuperscalarMaxThrowAway) {
                        ++throwAwayCount;
                        macroOpIndex = current.info->opCount;
                        continue;
                    }
                    // After SuperscalarMaxThrowAway consecutive throw-aways, the rest of this
                    // decode group is left empty.
                    current = Candidate();
                    break;
                }
            }

            // For IMULH_R and ISMULH_R this runs at macro-op 0, before any source is chosen, so
            // src is still -1.
            if (macroOpIndex == current.info->dstOp) {
                int forward = 0;
                for (; forward < LookForwardCycles &&
                       !current.selectDestination(scheduleCycle, throwAwayCount > 0, registers, gen);
                     ++forward) {
                    ++scheduleCycle;
                    ++cycle;
                }
                if (forward == LookForwardCycles) {
                    if (throwAwayCount < SuperscalarMaxThrowAway) {
                        ++throwAwayCount;
                        macroOpIndex = current.info->opCount;
                        continue;
                    }
                    current = Candidate();
                    break;
                }
            }
            // A successful operand choice ends the run of consecutive throw-aways.
            throwAwayCount = 0;

            // Operands are known: commit the macro-op to its ports.
            scheduleCycle = scheduleMop<true>(mop, portBusy, scheduleCycle, scheduleCycle);
            if (scheduleCycle < 0) {
                portsSaturated = true;
                break;
            }

            // The next macro-op of the same instruction waits on this if it is marked dependent.
            depCycle = scheduleCycle + mop.latency;

            if (macroOpIndex == current.info->resultOp) {
                RegisterInfo &ri = registers[current.dst];
                // retireCycle is the ready cycle of the latest result written, not a running
                // maximum.
                retireCycle      = depCycle;
                ri.latency       = retireCycle;
                ri.lastOpGroup   = current.opGroup;
                ri.lastOpPar     = current.opGroupPar;
            }
            codeSize += mop.size;
            ++bufferIndex;
            ++macroOpIndex;
            ++macroOpCount;

            // Past the latency target no new instruction starts, but one already in progress still
            // issues its remaining macro-ops in this group.
            if (scheduleCycle >= SuperscalarLatency) {
                portsSaturated = true;
            }
            cycle = topCycle;

            if (macroOpIndex >= current.info->opCount) {
                // Only complete instructions are stored; one still partly issued when the loop
                // ends is dropped.
                current.store(prog.instructions[programSize++]);
                mulCount += isMultiplication(current.info->type) ? 1 : 0;
            }
        }
        // Each decode cycle moves the base issue cycle on by one.
        ++cycle;
    }

    // ASIC latency: one cycle per operation, unlimited parallelism.
    memset(prog.asicLatencies, 0, sizeof(prog.asicLatencies));
    // Example: dst at 3 and a different src at 5 give max(4, 6) = 6; when dst equals src, only dst
    // + 1 counts.
    for (int i = 0; i < programSize; ++i) {
        const ProgramInstruction &instr = prog.instructions[i];
        const int latDst = prog.asicLatencies[instr.dst] + 1;
        const int latSrc = instr.dst != instr.src ? prog.asicLatencies[instr.src] + 1 : 0;
        prog.asicLatencies[instr.dst] = std::max(latDst, latSrc);
    }

    int asicLatencyMax = 0;
    int addressReg     = 0;
    // Strict > keeps the lowest register on ties, and register 0 when every latency is 0.
    for (int i = 0; i < 8; ++i) {
        if (prog.asicLatencies[i] > asicLatencyMax) {
            asicLatencyMax = prog.asicLatencies[i];
            addressReg     = i;
        }
        prog.cpuLatencies[i] = registers[i].latency;
    }

    prog.size            = uint32_t(programSize);
    prog.addressRegister = addressReg;
    // Macro-ops per cycle; e.g. 450 macro-ops over 170 cycles gives about 2.65.
    prog.ipc             = retireCycle > 0 ? macroOpCount / double(retireCycle) : 0.0;
    prog.codeSize        = codeSize;
    prog.macroOps        = macroOpCount;
    prog.decodeCycles    = decodeCycle;
    prog.cpuLatency      = retireCycle;
    prog.asicLatency     = asicLatencyMax;
    prog.mulCount        = mulCount;
}

// Register indices are masked to 0..7. IMUL_RCP computes its reciprocal on every run, whereas
// decodeSuperscalar computes it once.
void executeSuperscalar(uint64_t (&r)[8], const SuperscalarProgram &prog)
{
    for (uint32_t j = 0; j < prog.size; ++j) {
        const ProgramInstruction &instr = prog.instructions[j];
        uint64_t &dst                   = r[instr.dst & 7];
        const uint64_t src              = r[instr.src & 7];
        switch (instr.opcode) {
        case SS_ISUB_R:
            dst -= src;
            break;
        case SS_IXOR_R:
            dst ^= src;
            break;
        case SS_IADD_RS:
            // mod bits 2-3 give the shift; e.g. mod 0x0C shifts by 3, adding src times 8.
            dst += src << ((instr.mod >> 2) & 3);
            break;
        case SS_IMUL_R:
            dst *= src;
            break;
        case SS_IROR_C:
            dst = rotr(dst, instr.imm32);
            break;
        case SS_IADD_C7:
        case SS_IADD_C8:
        case SS_IADD_C9:
            // The immediate is sign-extended, so 0xFFFFFFFF adds -1.
            dst += signExtend(instr.imm32);
            break;
        case SS_IXOR_C7:
        case SS_IXOR_C8:
        case SS_IXOR_C9:
            dst ^= signExtend(instr.imm32);
            break;
        case SS_IMULH_R:
            dst = mulh(dst, src);
            break;
        case SS_ISMULH_R:
            dst = smulh(dst, src);
            break;
        case SS_IMUL_RCP:
            dst *= reciprocal(instr.imm32);
            break;
        // Unknown opcodes leave the registers unchanged.
        default:
            break;
        }
    }
}

} // namespace randomx
