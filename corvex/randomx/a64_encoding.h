#pragma once
// Encodings of the arm64 instructions the RandomX JIT writes, one function per form, each giving
// the 32-bit instruction word. Register numbers are 0-31 (31 is XZR or SP as the form says);
// branch and literal offsets are in bytes from the instruction and must be multiples of 4.
// Plain C++ on every host, so the emitters can be checked where they cannot run.

#include <cstdint>

namespace randomx {
namespace a64 {

constexpr uint32_t ZR = 31;   // XZR / WZR, or SP in the forms that take it
constexpr uint32_t SP = 31;

enum Cond : uint32_t
{
    EQ = 0,
    NE = 1,
    LO = 3,
};

enum Prefetch : uint32_t
{
    PLDL1STRM = 1,
    PLDL2STRM = 3,
};

constexpr uint32_t rd(uint32_t r) { return r & 31; }
constexpr uint32_t rn(uint32_t r) { return (r & 31) << 5; }
constexpr uint32_t rm(uint32_t r) { return (r & 31) << 16; }
constexpr uint32_t rt2(uint32_t r) { return (r & 31) << 10; }

// Logical immediates: a run of `ones` set bits starting at bit `lsb`, without wrap-around.
constexpr uint32_t bitmask64(uint32_t lsb, uint32_t ones)
{
    return (1u << 22) | (((64 - lsb) & 63) << 16) | ((ones - 1) << 10);
}
constexpr uint32_t bitmask32(uint32_t lsb, uint32_t ones)
{
    return (((32 - lsb) & 31) << 16) | ((ones - 1) << 10);
}

// Integer arithmetic and logic, 64-bit unless named W.
constexpr uint32_t addReg(uint32_t d, uint32_t n, uint32_t m, uint32_t lsl = 0) { return 0x8B000000 | rm(m) | (lsl << 10) | rn(n) | rd(d); }
constexpr uint32_t subReg(uint32_t d, uint32_t n, uint32_t m) { return 0xCB000000 | rm(m) | rn(n) | rd(d); }
constexpr uint32_t eorReg(uint32_t d, uint32_t n, uint32_t m) { return 0xCA000000 | rm(m) | rn(n) | rd(d); }
constexpr uint32_t eorRegW(uint32_t d, uint32_t n, uint32_t m) { return 0x4A000000 | rm(m) | rn(n) | rd(d); }
constexpr uint32_t orrReg(uint32_t d, uint32_t n, uint32_t m, uint32_t lsl = 0) { return 0xAA000000 | rm(m) | (lsl << 10) | rn(n) | rd(d); }
constexpr uint32_t movReg(uint32_t d, uint32_t m) { return orrReg(d, ZR, m); }
constexpr uint32_t movRegW(uint32_t d, uint32_t m) { return 0x2A000000 | rm(m) | rn(ZR) | rd(d); }
constexpr uint32_t neg(uint32_t d, uint32_t m) { return subReg(d, ZR, m); }
constexpr uint32_t cmpRegW(uint32_t n, uint32_t m) { return 0x6B000000 | rm(m) | rn(n) | rd(ZR); }
// imm12 with an optional shift by 12; register 31 is SP.
constexpr uint32_t addImm(uint32_t d, uint32_t n, uint32_t imm12, bool lsl12 = false) { return 0x91000000 | (uint32_t(lsl12) << 22) | ((imm12 & 0xFFF) << 10) | rn(n) | rd(d); }
constexpr uint32_t addImmW(uint32_t d, uint32_t n, uint32_t imm12) { return 0x11000000 | ((imm12 & 0xFFF) << 10) | rn(n) | rd(d); }
constexpr uint32_t subImm(uint32_t d, uint32_t n, uint32_t imm12) { return 0xD1000000 | ((imm12 & 0xFFF) << 10) | rn(n) | rd(d); }
constexpr uint32_t subsImm(uint32_t d, uint32_t n, uint32_t imm12) { return 0xF1000000 | ((imm12 & 0xFFF) << 10) | rn(n) | rd(d); }
constexpr uint32_t andImm(uint32_t d, uint32_t n, uint32_t lsb, uint32_t ones) { return 0x92000000 | bitmask64(lsb, ones) | rn(n) | rd(d); }
constexpr uint32_t andImmW(uint32_t d, uint32_t n, uint32_t lsb, uint32_t ones) { return 0x12000000 | bitmask32(lsb, ones) | rn(n) | rd(d); }
constexpr uint32_t tstImm(uint32_t n, uint32_t lsb, uint32_t ones) { return 0xF2000000 | bitmask64(lsb, ones) | rn(n) | rd(ZR); }
constexpr uint32_t mul(uint32_t d, uint32_t n, uint32_t m) { return 0x9B007C00 | rm(m) | rn(n) | rd(d); }
constexpr uint32_t umulh(uint32_t d, uint32_t n, uint32_t m) { return 0x9BC07C00 | rm(m) | rn(n) | rd(d); }
constexpr uint32_t smulh(uint32_t d, uint32_t n, uint32_t m) { return 0x9B407C00 | rm(m) | rn(n) | rd(d); }
constexpr uint32_t rorImm(uint32_t d, uint32_t n, uint32_t shift) { return 0x93C00000 | rm(n) | ((shift & 63) << 10) | rn(n) | rd(d); }
constexpr uint32_t rorReg(uint32_t d, uint32_t n, uint32_t m) { return 0x9AC02C00 | rm(m) | rn(n) | rd(d); }
constexpr uint32_t lsrImm(uint32_t d, uint32_t n, uint32_t shift) { return 0xD340FC00 | ((shift & 63) << 16) | rn(n) | rd(d); }
// Bit-field insert of `width` low bits of n at bit `lsb` of d.
constexpr uint32_t bfi(uint32_t d, uint32_t n, uint32_t lsb, uint32_t width) { return 0xB3400000 | (((64 - lsb) & 63) << 16) | ((width - 1) << 10) | rn(n) | rd(d); }
constexpr uint32_t rbit(uint32_t d, uint32_t n) { return 0xDAC00000 | rn(n) | rd(d); }
constexpr uint32_t movz(uint32_t d, uint32_t imm16, uint32_t shift = 0) { return 0xD2800000 | ((shift / 16) << 21) | ((imm16 & 0xFFFF) << 5) | rd(d); }
constexpr uint32_t movn(uint32_t d, uint32_t imm16, uint32_t shift = 0) { return 0x92800000 | ((shift / 16) << 21) | ((imm16 & 0xFFFF) << 5) | rd(d); }
constexpr uint32_t movk(uint32_t d, uint32_t imm16, uint32_t shift = 0) { return 0xF2800000 | ((shift / 16) << 21) | ((imm16 & 0xFFFF) << 5) | rd(d); }
constexpr uint32_t msrFpcr(uint32_t t) { return 0xD51B4400 | rd(t); }
constexpr uint32_t mrsFpcr(uint32_t t) { return 0xD53B4400 | rd(t); }

// Loads and stores of general registers. Immediate offsets are in bytes.
constexpr uint32_t ldrReg(uint32_t t, uint32_t n, uint32_t m, bool lsl3 = false) { return 0xF8606800 | (uint32_t(lsl3) << 12) | rm(m) | rn(n) | rd(t); }
constexpr uint32_t strReg(uint32_t t, uint32_t n, uint32_t m) { return 0xF8206800 | rm(m) | rn(n) | rd(t); }
constexpr uint32_t ldrImm(uint32_t t, uint32_t n, uint32_t offset) { return 0xF9400000 | ((offset / 8) << 10) | rn(n) | rd(t); }
constexpr uint32_t strImm(uint32_t t, uint32_t n, uint32_t offset) { return 0xF9000000 | ((offset / 8) << 10) | rn(n) | rd(t); }
constexpr uint32_t ldrLiteral(uint32_t t, int32_t offset) { return 0x58000000 | ((uint32_t(offset / 4) & 0x7FFFF) << 5) | rd(t); }
constexpr uint32_t pairOffset(int32_t offset, int32_t scale) { return (uint32_t(offset / scale) & 0x7F) << 15; }
constexpr uint32_t ldp(uint32_t t, uint32_t t2, uint32_t n, int32_t offset = 0) { return 0xA9400000 | pairOffset(offset, 8) | rt2(t2) | rn(n) | rd(t); }
constexpr uint32_t stp(uint32_t t, uint32_t t2, uint32_t n, int32_t offset = 0) { return 0xA9000000 | pairOffset(offset, 8) | rt2(t2) | rn(n) | rd(t); }
constexpr uint32_t stpPre(uint32_t t, uint32_t t2, uint32_t n, int32_t offset) { return 0xA9800000 | pairOffset(offset, 8) | rt2(t2) | rn(n) | rd(t); }
constexpr uint32_t ldpPost(uint32_t t, uint32_t t2, uint32_t n, int32_t offset) { return 0xA8C00000 | pairOffset(offset, 8) | rt2(t2) | rn(n) | rd(t); }
constexpr uint32_t ldpsw(uint32_t t, uint32_t t2, uint32_t n) { return 0x69400000 | rt2(t2) | rn(n) | rd(t); }
constexpr uint32_t prfm(Prefetch op, uint32_t n) { return 0xF9800000 | rn(n) | rd(op); }

// Loads and stores of vector registers: D (64-bit) and Q (128-bit).
constexpr uint32_t ldpD(uint32_t t, uint32_t t2, uint32_t n, int32_t offset = 0) { return 0x6D400000 | pairOffset(offset, 8) | rt2(t2) | rn(n) | rd(t); }
constexpr uint32_t stpD(uint32_t t, uint32_t t2, uint32_t n, int32_t offset = 0) { return 0x6D000000 | pairOffset(offset, 8) | rt2(t2) | rn(n) | rd(t); }
constexpr uint32_t ldpQ(uint32_t t, uint32_t t2, uint32_t n, int32_t offset = 0) { return 0xAD400000 | pairOffset(offset, 16) | rt2(t2) | rn(n) | rd(t); }
constexpr uint32_t stpQ(uint32_t t, uint32_t t2, uint32_t n, int32_t offset = 0) { return 0xAD000000 | pairOffset(offset, 16) | rt2(t2) | rn(n) | rd(t); }
constexpr uint32_t ldrQ(uint32_t t, uint32_t n, uint32_t offset) { return 0x3DC00000 | ((offset / 16) << 10) | rn(n) | rd(t); }
// LD1 of four consecutive 16-byte registers from t, post-incremented by 64.
constexpr uint32_t ld1x4Post(uint32_t t, uint32_t n) { return 0x4CDF2000 | rn(n) | rd(t); }

// Vector arithmetic on two doubles (.2D) or sixteen bytes (.16B).
constexpr uint32_t faddV(uint32_t d, uint32_t n, uint32_t m) { return 0x4E60D400 | rm(m) | rn(n) | rd(d); }
constexpr uint32_t fsubV(uint32_t d, uint32_t n, uint32_t m) { return 0x4EE0D400 | rm(m) | rn(n) | rd(d); }
constexpr uint32_t fmulV(uint32_t d, uint32_t n, uint32_t m) { return 0x6E60DC00 | rm(m) | rn(n) | rd(d); }
constexpr uint32_t fdivV(uint32_t d, uint32_t n, uint32_t m) { return 0x6E60FC00 | rm(m) | rn(n) | rd(d); }
constexpr uint32_t fsqrtV(uint32_t d, uint32_t n) { return 0x6EE1F800 | rn(n) | rd(d); }
constexpr uint32_t scvtfV(uint32_t d, uint32_t n) { return 0x4E61D800 | rn(n) | rd(d); }
// SXTL .2D from .2S: the two low signed words widened.
constexpr uint32_t sxtlV(uint32_t d, uint32_t n) { return 0x0F20A400 | rn(n) | rd(d); }
constexpr uint32_t andV(uint32_t d, uint32_t n, uint32_t m) { return 0x4E201C00 | rm(m) | rn(n) | rd(d); }
constexpr uint32_t orrV(uint32_t d, uint32_t n, uint32_t m) { return 0x4EA01C00 | rm(m) | rn(n) | rd(d); }
constexpr uint32_t eorV(uint32_t d, uint32_t n, uint32_t m) { return 0x6E201C00 | rm(m) | rn(n) | rd(d); }
// MOVI .2D with a 64-bit immediate whose bytes are 0x00 or 0xFF; bit i of imm8 selects byte i.
constexpr uint32_t moviBytes(uint32_t d, uint32_t imm8) { return 0x6F00E400 | ((imm8 >> 5) << 16) | ((imm8 & 31) << 5) | rd(d); }
constexpr uint32_t dupD(uint32_t d, uint32_t n) { return 0x4E080C00 | rn(n) | rd(d); }
// Element moves: D lane from a general register, D lane to D lane, S and D lanes to general registers.
constexpr uint32_t insDfromX(uint32_t d, uint32_t lane, uint32_t n) { return 0x4E001C00 | (((lane << 4) | 8) << 16) | rn(n) | rd(d); }
constexpr uint32_t insDfromD(uint32_t d, uint32_t lane, uint32_t n, uint32_t srcLane) { return 0x6E000400 | (((lane << 4) | 8) << 16) | ((srcLane << 3) << 11) | rn(n) | rd(d); }
constexpr uint32_t umovWfromS(uint32_t d, uint32_t n, uint32_t lane) { return 0x0E003C00 | (((lane << 3) | 4) << 16) | rn(n) | rd(d); }
constexpr uint32_t smovXfromS(uint32_t d, uint32_t n, uint32_t lane) { return 0x4E002C00 | (((lane << 3) | 4) << 16) | rn(n) | rd(d); }
constexpr uint32_t umovXfromD(uint32_t d, uint32_t n, uint32_t lane) { return 0x4E003C00 | (((lane << 4) | 8) << 16) | rn(n) | rd(d); }

// Control flow and addresses.
constexpr uint32_t b(int32_t offset) { return 0x14000000 | (uint32_t(offset / 4) & 0x3FFFFFF); }
constexpr uint32_t bl(int32_t offset) { return 0x94000000 | (uint32_t(offset / 4) & 0x3FFFFFF); }
constexpr uint32_t bcond(Cond cond, int32_t offset) { return 0x54000000 | ((uint32_t(offset / 4) & 0x7FFFF) << 5) | cond; }
constexpr uint32_t adr(uint32_t d, int32_t offset) { return 0x10000000 | ((uint32_t(offset) & 3) << 29) | (((uint32_t(offset) >> 2) & 0x7FFFF) << 5) | rd(d); }
constexpr uint32_t ret() { return 0xD65F03C0; }
constexpr uint32_t nop() { return 0xD503201F; }

} // namespace a64
} // namespace randomx
