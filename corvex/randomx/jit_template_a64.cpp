#include "corvex/randomx/jit_template_a64.h"

#include "corvex/randomx/a64_encoding.h"
#include "corvex/randomx/jit_compiler_a64.h"

#include <array>
#include <cstring>
#include <stdexcept>

namespace randomx {
namespace jita64 {

namespace {

using namespace a64;
using Jit = JitCompilerA64;

constexpr uint32_t ItemProloguePos = Jit::TemplateSize;
constexpr uint32_t ItemConstantsPos = ItemProloguePos + 4;   // 8-byte aligned
constexpr uint32_t ItemCodeSize     = 24 * 4;
constexpr uint32_t ItemEntryPos     = ItemProloguePos + Jit::ItemPrologueSize - ItemCodeSize;
constexpr uint32_t ItemEpiloguePos  = ItemProloguePos + Jit::ItemPrologueSize;
constexpr uint32_t ImageSize        = ItemEpiloguePos + Jit::ItemEpilogueSize;

// r0 of item i is (i + 1) times the first constant; r1-r7 are r0 XOR the other seven.
constexpr uint64_t ItemConstants[8] = {
    0x5851f42d4c957f2dULL, 0x810a978a59f5a1fcULL, 0xa77099df38c2d846ULL, 0x8126b91cbf22495cULL,
    0x494d2597179f8a62ULL, 0x9237efb9ceaaec0cULL, 0x2f2a56746ce62d78ULL, 0x84853bf7b62ce54eULL,
};

// Registers the program saves and restores, as pairs at their frame offsets; X0 (the register
// file pointer) and X8 share the first pair.
struct SavedPair
{
    uint32_t first, second;
    int32_t offset;
    bool vector;   // D registers
};
constexpr SavedPair SavedPairs[] = {
    {RegLine0, RegLine1, 16, false}, {19, 20, 32, false}, {21, 22, 48, false}, {23, 24, 64, false},
    {25, 26, 80, false},             {27, 28, 96, false}, {29, 30, 112, false}, {8, 9, 128, true},
    {10, 11, 144, true},             {12, 13, 160, true}, {14, 15, 176, true},
};

class Writer
{
public:
    explicit Writer(uint8_t *image) : m_image(image) {}

    uint32_t pos() const { return m_pos; }
    int32_t to(uint32_t target) const { return int32_t(target) - int32_t(m_pos); }

    void at(uint32_t pos)
    {
        check(pos >= m_pos);
        while (m_pos < pos) {
            put(nop());
        }
    }
    void put(uint32_t instruction)
    {
        memcpy(m_image + m_pos, &instruction, 4);
        m_pos += 4;
    }
    void put64(uint64_t value)
    {
        memcpy(m_image + m_pos, &value, 8);
        m_pos += 8;
    }
    // The code of a region must end by `end`; the rest is filled with NOP.
    void endRegion(uint32_t end) { at(end); }

    static void check(bool ok)
    {
        if (!ok) {
            throw std::logic_error("arm64 JIT template does not fit its layout");
        }
    }

private:
    uint8_t *m_image;
    uint32_t m_pos = 0;
};

// Saves the callee-saved registers and the register file pointer, loads a0-a3, the constant
// vectors, the E masks, the control register, the reciprocals and the literal pool.
void writePrologue(Writer &w)
{
    w.put(subImm(SP, SP, FrameSize));
    w.put(stp(0, RegFpcr, SP, 0));
    for (const SavedPair &p : SavedPairs) {
        w.put(p.vector ? stpD(p.first, p.second, SP, p.offset) : stp(p.first, p.second, SP, p.offset));
    }

    for (uint32_t r : IntReg) {
        w.put(movReg(r, ZR));
    }
    w.put(ldrImm(RegMxMa, 1, 0));         // mx, ma
    w.put(ldrImm(RegMemory, 1, 8));       // memory
    w.put(movReg(RegSpMix, RegMxMa));
    w.put(ldpQ(VecA + 0, VecA + 1, 0, 192));
    w.put(ldpQ(VecA + 2, VecA + 3, 0, 224));
    w.put(moviBytes(VecLowMantissa, 0x7F));
    w.put(movz(RegTmp1, 0x80F0, 48));
    w.put(dupD(VecScale, RegTmp1));
    w.put(ldrQ(VecEMask, 0, 64));         // the E masks, in f0's slot
    w.put(mrsFpcr(RegFpcr));
    w.put(rbit(RegFpcr, RegFpcr));

    // Reciprocal k sits at LiteralPoolPos - 8 (k + 1).
    w.put(adr(RegTmp0, w.to(Jit::ReciprocalPos)));
    w.put(ldp(ReciprocalReg[11], ReciprocalReg[10], RegTmp0, 0));
    w.put(ldp(ReciprocalReg[9], ReciprocalReg[8], RegTmp0, 16));
    w.put(ldp(ReciprocalReg[7], ReciprocalReg[6], RegTmp0, 32));
    w.put(ldp(ReciprocalReg[5], ReciprocalReg[4], RegTmp0, 48));
    w.put(ldp(ReciprocalReg[3], ReciprocalReg[2], RegTmp0, 64));
    w.put(ldp(ReciprocalReg[1], ReciprocalReg[0], RegTmp0, 80));
    w.put(addImm(RegTmp0, RegTmp0, Jit::LiteralPoolPos - Jit::ReciprocalPos));
    for (uint32_t v = 0; v < 16; v += 4) {
        w.put(ld1x4Post(v, RegTmp0));
    }
    w.endRegion(Jit::LoopHeadPos);
}

// One iteration's scratchpad lines: r0-r7 ^= the line at X16; f and e from the line at X17.
void writeLoopHead(Writer &w)
{
    w.put(lsrImm(RegTmp1, RegSpMix, 32));
    Writer::check(w.pos() == PatchLoopMask0);
    w.put(andImmW(RegLine0, RegSpMix, 6, 15));
    w.put(andImmW(RegLine1, RegTmp1, 6, 15));
    w.put(addReg(RegLine0, RegScratchpad, RegLine0));
    w.put(addReg(RegLine1, RegScratchpad, RegLine1));
    for (uint32_t i = 0; i < 8; i += 2) {
        w.put(ldp(RegTmp0, RegTmp1, RegLine0, int32_t(8 * i)));
        w.put(eorReg(IntReg[i], IntReg[i], RegTmp0));
        w.put(eorReg(IntReg[i + 1], IntReg[i + 1], RegTmp1));
    }
    for (uint32_t i = 0; i < 8; i += 2) {
        w.put(ldpD(VecF + i, VecF + i + 1, RegLine1, int32_t(8 * i)));
    }
    for (uint32_t i = 0; i < 8; ++i) {
        w.put(sxtlV(VecF + i, VecF + i));
    }
    for (uint32_t i = 0; i < 8; ++i) {
        w.put(scvtfV(VecF + i, VecF + i));
    }
    for (uint32_t i = 0; i < 4; ++i) {
        w.put(andV(VecE + i, VecE + i, VecLowMantissa));
    }
    for (uint32_t i = 0; i < 4; ++i) {
        w.put(orrV(VecE + i, VecE + i, VecEMask));
    }
    w.endRegion(Jit::ProgramStartPos);
}

// Entered with W20 = r[readReg2] ^ r[readReg3] from the program.
void writeLoopEnd(Writer &w)
{
    const uint32_t datasetMask = andImmW(RegTmp1, RegTmp1, 6, 25);
    w.at(Jit::LoopEndPos);
    w.put(lsrImm(RegSpMix, RegMxMa, 32));                    // ma
    w.put(eorRegW(RegTmp1, RegMxMa, RegTmp1));               // mx ^ W20
    w.at(PatchMaskMx);
    w.put(datasetMask);
    w.put(addReg(RegTmp0, RegMemory, RegTmp1));
    w.put(prfm(PLDL2STRM, RegTmp0));
    w.at(PatchMaskMa);
    w.put(andImmW(RegSpMix, RegSpMix, 6, 25));
    w.put(orrReg(RegMxMa, RegSpMix, RegTmp1, 32));           // mx and ma swap
    w.put(addReg(RegSpMix, RegMemory, RegSpMix));            // the dataset line
    const uint32_t xorLinePos = w.pos();
    Writer::check(xorLinePos == Jit::LoopEndPos + 40);
    for (uint32_t i = 0; i < 8; i += 2) {
        w.put(ldp(RegTmp0, RegTmp1, RegSpMix, int32_t(8 * i)));
        w.put(eorReg(IntReg[i], IntReg[i], RegTmp0));
        if (i == 6) {
            Writer::check(w.pos() == PatchSpMix);
            w.put(eorReg(RegSpMix, IntReg[0], IntReg[2]));
        }
        w.put(eorReg(IntReg[i + 1], IntReg[i + 1], RegTmp1));
    }
    for (uint32_t i = 0; i < 8; i += 2) {
        w.put(stp(IntReg[i], IntReg[i + 1], RegLine1, int32_t(8 * i)));
    }
    for (uint32_t i = 0; i < 4; ++i) {
        w.put(eorV(VecF + i, VecF + i, VecE + i));
    }
    w.put(stpQ(VecF + 0, VecF + 1, RegLine0, 0));
    w.put(stpQ(VecF + 2, VecF + 3, RegLine0, 32));
    w.put(subsImm(RegCounter, RegCounter, 1));
    w.put(bcond(NE, w.to(Jit::LoopHeadPos)));

    // Epilogue: r, f and e back to the register file, saved registers restored.
    w.put(ldp(0, RegFpcr, SP, 0));
    for (uint32_t i = 0; i < 8; i += 2) {
        w.put(stp(IntReg[i], IntReg[i + 1], 0, int32_t(8 * i)));
    }
    for (uint32_t i = 0; i < 8; i += 2) {
        w.put(stpQ(VecF + i, VecF + i + 1, 0, int32_t(64 + 16 * i)));
    }
    for (const SavedPair &p : SavedPairs) {
        w.put(p.vector ? ldpD(p.first, p.second, SP, p.offset) : ldp(p.first, p.second, SP, p.offset));
    }
    w.put(addImm(SP, SP, FrameSize));
    w.put(ret());
    w.endRegion(Jit::LightReadPos);

    // Light read: mx ^= W20, swap, then item (ma / 64 + offset / 64) from the item routine into the
    // stack buffer, XORed into r0-r7 by the loop end. The routine keeps X3-X13; X0, X2 and X30 are
    // kept here, X1 is the cache memory again afterwards.
    w.put(eorReg(RegMxMa, RegMxMa, RegTmp1));
    w.put(rorImm(RegMxMa, RegMxMa, 32));
    w.put(stp(0, 30, SP, LightSaveOffset));
    w.put(movReg(RegTmp0, RegScratchpad));
    w.put(movReg(0, RegMemory));
    w.put(addImm(1, SP, ItemBufferOffset));
    w.put(addImm(RegSpMix, SP, ItemBufferOffset));
    Writer::check(w.pos() == PatchLightItem);
    w.put(andImmW(2, RegMxMa, 6, 25));
    w.put(lsrImm(2, 2, 6));
    Writer::check(w.pos() == PatchLightLow);
    w.put(addImm(2, 2, 0));
    w.put(addImm(2, 2, 0, true));
    w.put(bl(w.to(ItemEntryPos)));
    w.put(movReg(RegMemory, 0));
    w.put(ldp(0, 30, SP, LightSaveOffset));
    w.put(movReg(RegScratchpad, RegTmp0));
    w.put(b(w.to(xorLinePos)));
    w.endRegion(Jit::DatasetInitPos);
}

// (cache, output, first, end): the item routine for first .. end - 1, keeping X20 and X30.
void writeDatasetInit(Writer &w)
{
    w.put(stpPre(20, 30, SP, -16));
    w.put(ldrImm(0, 0, 0));               // the cache's memory, its first field
    const uint32_t loop = w.pos();
    w.put(bl(w.to(ItemEntryPos)));
    w.put(addImm(1, 1, 64));
    w.put(addImmW(2, 2, 1));
    w.put(cmpRegW(2, 3));
    w.put(bcond(LO, w.to(loop)));
    w.put(ldpPost(20, 30, SP, 16));
    w.put(ret());
    w.endRegion(Jit::TemplateSize);
}

// Item routine (X0 cache memory, X1 output, W2 item number): keeps X0-X13, starts r0-r7 from the
// item number; the programs follow, then the epilogue.
void writeItemPrologue(Writer &w)
{
    w.at(ItemConstantsPos);
    for (uint64_t c : ItemConstants) {
        w.put64(c);
    }
    w.at(ItemEntryPos);
    w.put(stpPre(0, 1, SP, -112));
    for (uint32_t r = 2; r < 14; r += 2) {
        w.put(stp(r, r + 1, SP, int32_t(8 * r)));
    }
    w.put(movReg(ItemCacheMemory, 0));
    w.put(movReg(ItemOutput, 1));
    w.put(movRegW(ItemSelector, 2));
    w.put(adr(ItemLine, w.to(ItemConstantsPos)));
    w.put(ldp(ItemTmp, ItemTmp + 1, ItemLine, 0));
    w.put(addImm(0, ItemSelector, 1));
    w.put(mul(0, 0, ItemTmp));
    w.put(eorReg(1, 0, ItemTmp + 1));
    for (uint32_t r = 2; r < 8; r += 2) {
        w.put(ldp(ItemTmp, ItemTmp + 1, ItemLine, int32_t(8 * r)));
        w.put(eorReg(r, 0, ItemTmp));
        w.put(eorReg(r + 1, 0, ItemTmp + 1));
    }
    Writer::check(w.pos() == ItemEpiloguePos);
}

void writeItemEpilogue(Writer &w)
{
    for (uint32_t r = 0; r < 8; r += 2) {
        w.put(stp(r, r + 1, ItemOutput, int32_t(8 * r)));
    }
    for (uint32_t r = 2; r < 14; r += 2) {
        w.put(ldp(r, r + 1, SP, int32_t(8 * r)));
    }
    w.put(ldpPost(0, 1, SP, 112));
    w.put(ret());
    w.endRegion(ImageSize);
}

struct Image
{
    std::array<uint8_t, ImageSize> bytes{};

    Image()
    {
        Writer w(bytes.data());
        writePrologue(w);
        writeLoopHead(w);
        writeLoopEnd(w);
        writeDatasetInit(w);
        writeItemPrologue(w);
        writeItemEpilogue(w);
    }
};

const Image &image()
{
    static const Image built;
    return built;
}

} // namespace

const uint8_t *templateImage()
{
    return image().bytes.data();
}

size_t templateImageSize()
{
    return ImageSize;
}

uint32_t itemEntryPos()
{
    return ItemEntryPos;
}

} // namespace jita64
} // namespace randomx
