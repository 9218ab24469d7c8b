/*
 * Turns a block height into a random-math program and runs it. generateRandomMath draws bytes from
 * a height-seeded stream and places each instruction on a model of three ALUs over 45 cycles. It
 * rejects draws that repeat a rotation or an op on the same source, wait too long, or run past the
 * budget. Then it appends filler under a second, ASIC latency model, and starts over on the same
 * stream until the length and register-8 rules hold. runRandomMath executes the program up to its
 * Stop entry.
 */
#include "corvex/cryptonight/CnR.h"

#include <cstring>
#include <utility>

#include "corvex/cryptonight/CnFinal.h"

namespace corvex {

namespace {

// kLatency and kAsicLatency hold one cycle count per op value 0..5 and are indexed by the op.
constexpr int kCycles = 45;
constexpr int kLatency[6] = {3, 2, 1, 2, 2, 1};
constexpr int kAsicLatency[6] = {3, 1, 1, 1, 1, 1};

// Bytes of the height's seed block; a block is replaced by its BLAKE-256 digest once it cannot
// supply the next draw whole.
class ByteSource
{
public:
    // The seed block holds the height's little-endian bytes at 0..7, 0xDA at byte 20 and zeros
    // elsewhere; m_pos starts at 32, so the first draw hashes the block before reading it.
    explicit ByteSource(uint64_t height)
    {
        std::memset(m_block, 0, sizeof(m_block));
        for (int i = 0; i < 8; ++i) {
            m_block[i] = uint8_t(height >> (8 * i));
        }
        m_block[20] = 0xDA;
    }

    uint8_t byte()
    {
        refill(1);
        return m_block[m_pos++];
    }

    uint32_t word()
    {
        refill(4);
        uint32_t v = 0;
        std::memcpy(&v, m_block + m_pos, 4);
        m_pos += 4;
        return v;
    }

private:
    void refill(int n)
    {
        // A draw never spans two blocks: at m_pos 30, word() rehashes and the two unread bytes are
        // dropped.
        if (m_pos + n > 32) {
            blake256_hash(m_block, m_block, 32);
            m_pos = 0;
        }
    }

    uint8_t m_block[32];
    int m_pos = 32;
};

bool isRotation(int op) { return op == Ror || op == Rol; }

} // namespace

void generateRandomMath(RandomMathInstruction *program, uint64_t height)
{
    ByteSource source(height);
    int length = 0;

    for (;;) {
        // Each attempt resets the model but not source, so a rejected program's bytes are never
        // drawn again.
        int regLatency[9] = {};
        int asicLatency[9] = {};
        bool aluBusy[kCycles + 1][3] = {};
        bool rotated[4] = {};
        uint32_t lastOp[9] = {0, 1, 2, 3, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF};
        int rotations = 0;
        int retries = 0;
        int draws = 0;
        bool r8used = false;
        length = 0;

        auto anyBelow = [](const int *lat) {
            return lat[0] < kCycles || lat[1] < kCycles || lat[2] < kCycles || lat[3] < kCycles;
        };

        while (anyBelow(regLatency) && retries < 64 && draws < 256) {
            const uint8_t b = source.byte();
            ++draws;

            int op;
            switch (b & 7) {
            case 0: case 1: case 2: op = Mul; break;
            case 3: op = Add; break;
            case 4: op = Sub; break;
            case 5: op = (source.byte() & 0x80) ? Rol : Ror; break;
            default: op = Xor; break;
            }
            // dst reaches only registers 0..3, while src reaches 0..7; Add, Sub and Xor with src
            // equal to dst read register 8 instead.
            const int dst = (b >> 3) & 3;
            int src = b >> 5;
            bool replaced = false;
            if ((op == Add || op == Sub || op == Xor) && src == dst) {
                src = 8;
                replaced = true;
            }

            if (isRotation(op) && rotated[dst]) {
                continue;
            }
            // lastOp packs the instruction index in bits 0..7, the op in bits 8..15 and the
            // source's last index in bits 16..23. A non-multiply that repeats dst's last op on a
            // source last written by the same instruction is skipped.
            if (op != Mul && ((lastOp[dst] >> 8) & 0xFFFF) == uint32_t(op) + 256 * (lastOp[src] & 0xFF)) {
                continue;
            }

            int t = regLatency[dst] > regLatency[src] ? regLatency[dst] : regLatency[src];
            int alu = -1;
            for (; t < kCycles; ++t) {
                // Mul may use only ALU 0, while other ops try ALU 2, then 1, then 0. Add holds its
                // ALU for cycles t and t+1, hence the spare row in aluBusy. A rotation cannot
                // start before cycle 2 times the rotations already placed.
                for (int i = (op == Mul ? 0 : 2); i >= 0; --i) {
                    if (aluBusy[t][i] || (op == Add && aluBusy[t + 1][i]) ||
                        (isRotation(op) && t < 2 * rotations)) {
                        continue;
                    }
                    alu = i;
                    break;
                }
                if (alu >= 0) {
                    break;
                }
            }

            // With no free ALU, t ends at kCycles; every latency is at least 1, so this check or
            // the next rejects the draw and alu -1 is never used.
            if (t > regLatency[dst] + 7) {
                continue;
            }
            if (t + kLatency[op] > kCycles) {
                ++retries;
                continue;
            }

            aluBusy[t][alu] = true;
            if (op == Add) {
                aluBusy[t + 1][alu] = true;
            }
            regLatency[dst] = t + kLatency[op];
            const int srcAsic = asicLatency[src];
            asicLatency[dst] = (asicLatency[dst] > srcAsic ? asicLatency[dst] : srcAsic) + kAsicLatency[op];
            rotated[dst] = isRotation(op);
            if (isRotation(op)) {
                ++rotations;
            }
            lastOp[dst] = uint32_t(length) + 256 * uint32_t(op) + 65536 * (lastOp[src] & 0xFF);
            // Only Add takes an immediate, drawn after its op bytes from four more stream bytes.
            const uint32_t imm = op == Add ? source.word() : 0;
            program[length++] = RandomMathInstruction{uint8_t(op), uint8_t(dst), uint8_t(src), imm};
            if (replaced) {
                r8used = true;
            }
            if (length == 60) {
                break;
            }
        }

        auto allBelow = [](const int *lat) {
            return lat[0] < kCycles && lat[1] < kCycles && lat[2] < kCycles && lat[3] < kCycles;
        };
        // Each filler makes the register with the lowest ASIC latency depend on the one with the
        // highest; every third filler is a Ror and the rest are Mul. Filling stops once any of
        // registers 0..3 reaches 45 or the program is full.
        for (int added = 0; length < int(kRandomMathMaxSize) && allBelow(asicLatency); ++added) {
            int lo = 0;
            int hi = 0;
            for (int i = 1; i < 4; ++i) {
                if (asicLatency[i] < asicLatency[lo]) {
                    lo = i;
                }
                if (asicLatency[i] > asicLatency[hi]) {
                    hi = i;
                }
            }
            const int op = (added % 3 == 0) ? Ror : Mul;
            asicLatency[lo] = asicLatency[hi] + kAsicLatency[op];
            program[length++] = RandomMathInstruction{uint8_t(op), uint8_t(lo), uint8_t(hi), 0};
        }

        // An attempt is kept only with 60 to kRandomMathMaxSize instructions and at least one read
        // of register 8.
        if (length >= 60 && length <= int(kRandomMathMaxSize) && r8used) {
            break;
        }
    }

    // Writing Stop at index length is why the program array needs kRandomMathMaxSize + 1 slots.
    program[length] = RandomMathInstruction{Stop, 0, 0, 0};
}

namespace {

// One slot of the straight-line interpreter; false once the program's Stop is reached.
template<size_t K>
inline bool runSlot(const RandomMathInstruction *program, uint32_t *r)
{
    const RandomMathInstruction &ins = program[K];
    // src is copied into v before dst changes, so an instruction whose source and destination are
    // the same register still reads the old value.
    const uint32_t v = r[ins.src];
    uint32_t &d = r[ins.dst];
    switch (ins.op) {
    case Mul: d *= v; return true;
    case Add: d += v + ins.imm; return true;
    case Sub: d -= v; return true;
    // A shift of 0 is handled separately because shifting a 32-bit value by 32 is undefined.
    case Ror: { const uint32_t s = v & 31; d = s ? (d >> s) | (d << (32 - s)) : d; return true; }
    case Rol: { const uint32_t s = v & 31; d = s ? (d << s) | (d >> (32 - s)) : d; return true; }
    case Xor: d ^= v; return true;
    default: return false;
    }
}

// The && fold runs the slots in order and stops at the first false, so nothing after Stop runs;
// the program is unrolled into kRandomMathMaxSize straight-line slots.
template<size_t... K>
inline void runSlots(const RandomMathInstruction *program, uint32_t *r, std::index_sequence<K...>)
{
    (void)(runSlot<K>(program, r) && ...);
}

} // namespace

void runRandomMath(const RandomMathInstruction *program, uint32_t *r)
{
    runSlots(program, r, std::make_index_sequence<kRandomMathMaxSize>());
}

} // namespace corvex
