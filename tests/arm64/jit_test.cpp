// The arm64 JIT held against the interpreter: compiled programs, compiled VMs and the compiled
// dataset-item routine must give the interpreter's bits. Runs on arm64 (under emulation in CI).

#include "corvex/randomx/blake2_generator.h"
#include "corvex/randomx/dataset.h"
#include "corvex/randomx/jit_compiler_a64.h"
#include "corvex/randomx/randomx.h"
#include "corvex/randomx/superscalar_code.h"
#include "corvex/randomx/variant_config.h"
#include "corvex/randomx/vm_compiled.h"
#include "corvex/randomx/vm_interpreted.h"
#include "corvex/randomx/randomx_test_support.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace randomx;
using corvex::test::toHex;
using randomx_test::ins;
using randomx_test::RecordingLightVm;
using randomx_test::SparseDataset;

namespace {

// Copies the text's characters only, with no terminating zero, so bytes("") is an input of length
// 0.
std::vector<uint8_t> bytes(const std::string &text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// A cache of random bytes with eight programs drawn from a seed, compiled by the cache's own
// compiler. The JIT must agree with the interpreter over any cache, and this one needs no Argon2.
struct SyntheticCache
{
    // kCacheSize / 8 words of 64 bits give exactly kCacheSize bytes, which createCache receives as
    // the cache memory.
    std::vector<uint64_t> memory = std::vector<uint64_t>(kCacheSize / 8);
    // Created in the constructor and released in the destructor, so the cache lives exactly as
    // long as this struct.
    Cache *cache                 = nullptr;

    explicit SyntheticCache(uint64_t seed)
    {
        // Setting the low bit keeps the xorshift state non-zero. A zero state would stay zero and
        // fill the whole cache with zeros.
        uint64_t x = seed | 1;
        for (uint64_t &word : memory) {
            // One xorshift step per word, so the whole fill follows from the seed alone and two
            // caches with the same seed hold the same bytes.
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }
        // initCache is never called, so the cache keeps the random words above instead of a
        // key-derived fill.
        cache = createCache(kFlagJit, reinterpret_cast<uint8_t *>(memory.data()));
        // The generator takes the seed's own eight bytes; x was a copy, so seed is still the
        // caller's value here.
        Blake2ByteGenerator gen(&seed, sizeof(seed), 0);
        // Each program is generated and then decoded into the same index, so cache->programs[i]
        // and cache->decoded[i] always describe one program.
        for (uint32_t i = 0; i < kCacheAccesses; ++i) {
            generateSuperscalar(cache->programs[i], gen);
            decodeSuperscalar(cache->programs[i], cache->decoded[i]);
        }
        // The cast expects the arm64 compiler behind cache->jit, which follows from passing
        // kFlagJit on this arm64-only build.
        auto *jit = static_cast<JitCompilerA64 *>(cache->jit);
        // datasetInit is read only after all programs are compiled, so it points at the routine
        // built from these programs.
        jit->generateSuperscalarHash(cache->programs);
        cache->datasetInit = jit->getDatasetInitFunc();
    }
    // The memory vector is destroyed only after this body runs, so the cache never outlives the
    // bytes it was handed.
    ~SyntheticCache() { releaseCache(cache); }
};

// Hashes the input once on a fresh VM over its own scratchpad and returns the 32 bytes as hex. If
// no VM is created, it records a failure and returns an empty string.
std::string hashWith(uint32_t flags, Cache *cache, Dataset *dataset, const std::vector<uint8_t> &input)
{
    // Sized from currentConfig, so the variant must be selected before this helper is called.
    std::vector<uint8_t> scratchpad(currentConfig.scratchpadL3);
    Vm *vm = createVm(flags, cache, dataset, scratchpad.data(), 0);
    EXPECT_NE(vm, nullptr) << flags;
    if (vm == nullptr) {
        return "";
    }
    uint8_t out[32];
    calculateHash(vm, input.data(), input.size(), out);
    destroyVm(vm);
    return toHex(out, 32);
}

// True for either instantiation of CompiledVm; any other VM type gives false.
bool isCompiled(Vm *vm)
{
    return dynamic_cast<CompiledVm<0> *>(vm) != nullptr || dynamic_cast<CompiledVm<1> *>(vm) != nullptr;
}

// Runs a given program, instead of one drawn from a seed, from a given scratchpad.
class CompiledRunner : public CompiledLightVm<1>
{
public:
    // The program is set first and configure runs after it. InterpretedRunner uses the same order,
    // so the two runs differ only in how the program is executed.
    void runProgram(const ProgramBuffer &p)
    {
        program = p;
        configure();
        compileAndExecute();
    }
};

class InterpretedRunner : public InterpretedLightVm<1>
{
public:
    // Mirrors CompiledRunner step for step, with the interpreter's execute in place of
    // compileAndExecute.
    void runProgram(const ProgramBuffer &p)
    {
        program = p;
        configure();
        execute();
    }
};

} // namespace

TEST(JitDataset, CompiledItemRoutineGivesTheInterpretedItems)
{
    selectConfig(corvex::Algorithm::RX_0);
    SyntheticCache synthetic(7);
    Cache *cache = synthetic.cache;

    // Ranges at the start, across the 2^22-item wrap of the cache index, single items and the end.
    const struct { uint32_t first, end; } ranges[] = {
        {0, 256}, {(1u << 22) - 3, (1u << 22) + 3}, {123457, 123458}, {kDatasetItemCount - 64, kDatasetItemCount},
    };
    // Each range is half-open, [first, end), and the compiled routine writes item first at offset
    // 0.
    for (const auto &range : ranges) {
        // One spare cache line filled with 0xAA serves as a guard. For {0, 256} that is 257 lines,
        // and only the last byte is checked afterwards.
        std::vector<uint8_t> compiled(size_t(range.end - range.first) * kCacheLineSize + kCacheLineSize, 0xAA);
        cache->datasetInit(cache, compiled.data(), range.first, range.end);
        for (uint32_t item = range.first; item < range.end; ++item) {
            uint8_t plain[64];
            // The plain routine gives the reference item by item. Item (1<<22)-1 of the wrap range
            // lands two lines in, at 2 * kCacheLineSize.
            computeDatasetItemPlain(cache, plain, item);
            ASSERT_EQ(0, memcmp(plain, compiled.data() + size_t(item - range.first) * kCacheLineSize, 64)) << item;
        }
        // Nothing written past the range.
        EXPECT_EQ(compiled.back(), 0xAA) << range.first;
    }
}

TEST(JitPrograms, CraftedProgramsGiveTheInterpretersRegistersAndScratchpad)
{
    selectConfig(corvex::Algorithm::RX_0);
    SyntheticCache synthetic(11);
    // Fixed seeds make the entropy, the random instructions and the starting scratchpad the same
    // on every run, so a failing round can be reproduced.
    std::mt19937_64 rng(5);

    // Edge cases of the emitters first, random instructions after them.
    const std::vector<std::vector<ProgramInstruction>> prefixes = {
        // Each rounding mode in turn (r0 = 0, then r0 ^= mode), each followed by rounding work.
        [] {
            std::vector<ProgramInstruction> p;
            for (uint32_t mode = 0; mode < 4; ++mode) {
                p.push_back(ins(OpcodeType::IMUL_R, 0, 0, 0, 0));
                p.push_back(ins(OpcodeType::IXOR_R, 0, 0, 0, mode));
                p.push_back(ins(OpcodeType::CFROUND, 0, 0, 0, 0));
                p.push_back(ins(OpcodeType::FADD_R, 0, 1));
                p.push_back(ins(OpcodeType::FSUB_M, 1, 2, 1, 0x123));
                p.push_back(ins(OpcodeType::FMUL_R, 2, 3));
                p.push_back(ins(OpcodeType::FDIV_M, 3, 4, 2, 0x456));
                p.push_back(ins(OpcodeType::FSQRT_R, 0, 0));
            }
            return p;
        }(),
        // More than twelve reciprocals: the rest are loaded from their literals.
        [] {
            std::vector<ProgramInstruction> p;
            for (uint32_t k = 0; k < 20; ++k) {
                // Immediates step by 2 from an odd start, so all 20 are distinct and odd. The
                // destinations cycle through registers 0 to 7.
                p.push_back(ins(OpcodeType::IMUL_RCP, uint8_t(k % 8), 0, 0, 0x12345677u + 2 * k));
            }
            p.push_back(ins(OpcodeType::IMUL_RCP, 3, 0, 0, 1024));   // nothing
            return p;
        }(),
        // More than 64 large immediates: the rest go through MOVZ/MOVN and MOVK.
        [] {
            std::vector<ProgramInstruction> p;
            for (uint32_t k = 0; k < 70; ++k) {
                // Odd k takes immediates with the top bit set and even k takes them with it clear,
                // so both signs of a 32-bit immediate occur among the 70.
                p.push_back(ins(OpcodeType::IXOR_R, uint8_t(k % 8), uint8_t(k % 8), 0, (k & 1) ? 0x87654321u + k : 0x12345678u + k));
            }
            return p;
        }(),
        // Immediates at the edges of the add forms and of the 32-bit range.
        [] {
            std::vector<ProgramInstruction> p;
            // The values sit in pairs on either side of the 12-bit, 24-bit and sign-bit
            // boundaries, plus 0, 1 and all ones.
            for (uint32_t imm : {0u, 1u, 0xFFFu, 0x1000u, 0x1001u, 0xFFFFFFu, 0x1000000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
                p.push_back(ins(OpcodeType::ISUB_R, 2, 2, 0, imm));
                p.push_back(ins(OpcodeType::IADD_RS, 5, 1, 4, imm));
                // OR-ing in 1 keeps the multiplier odd: 0 becomes 1 and 0x1000 becomes 0x1001.
                p.push_back(ins(OpcodeType::IMUL_R, 3, 3, 0, imm | 1));
                p.push_back(ins(OpcodeType::IROR_R, 4, 4, 0, imm));
                p.push_back(ins(OpcodeType::IROL_R, 6, 6, 0, imm));
                p.push_back(ins(OpcodeType::IADD_M, 7, 7, 0, imm));
                p.push_back(ins(OpcodeType::ISTORE, 1, 2, 0xE0, imm));
            }
            return p;
        }(),
        // Branches back to the program start and to the last writer, swaps and every memory level.
        [] {
            std::vector<ProgramInstruction> p;
            p.push_back(ins(OpcodeType::CBRANCH, 0, 0, 0x00, 0x5A5A5A5A));
            p.push_back(ins(OpcodeType::ISWAP_R, 1, 2));
            // A swap of a register with itself.
            p.push_back(ins(OpcodeType::ISWAP_R, 3, 3));
            p.push_back(ins(OpcodeType::FSWAP_R, 5, 0));
            p.push_back(ins(OpcodeType::CBRANCH, 2, 0, 0xF0, 0xFFFFFF00));
            p.push_back(ins(OpcodeType::IMULH_M, 4, 5, 0, 0x3FFF0));
            p.push_back(ins(OpcodeType::ISMULH_M, 5, 6, 1, 0x77777));
            p.push_back(ins(OpcodeType::IXOR_M, 6, 6, 0, 0xFFFFFFF8));
            p.push_back(ins(OpcodeType::FSCAL_R, 1, 0));
            p.push_back(ins(OpcodeType::FADD_M, 2, 7, 3, 0x80000000));
            return p;
        }(),
    };

    // One starting scratchpad serves all rounds. Each round copies it twice, so both engines begin
    // from identical bytes.
    std::vector<uint8_t> start(currentConfig.scratchpadL3);
    for (uint8_t &b : start) {
        b = uint8_t(rng());
    }
    // Five prefixes times three gives 15 rounds. round % 5 picks the prefix, so each prefix leads
    // three programs with different random tails and entropy.
    for (size_t round = 0; round < prefixes.size() * 3; ++round) {
        ProgramBuffer program;
        for (uint64_t &e : program.entropy) {
            e = rng();
        }
        const std::vector<ProgramInstruction> &prefix = prefixes[round % prefixes.size()];
        for (uint32_t i = 0; i < currentConfig.programSize; ++i) {
            if (i < prefix.size()) {
                program.instructions[i] = prefix[i];
            }
            else {
                // Eight random bytes are taken as one instruction. Masking dst and src to 0 to 7
                // keeps register indices in range; a dst byte of 0x9B becomes 3.
                const uint64_t word = rng();
                memcpy(&program.instructions[i], &word, 8);
                program.instructions[i].dst &= 7;
                program.instructions[i].src &= 7;
            }
        }

        std::vector<uint8_t> compiledPad = start;
        std::vector<uint8_t> interpretedPad = start;
        // Fresh runners each round, so no state carries over from an earlier program.
        CompiledRunner compiled;
        compiled.setCache(synthetic.cache);
        compiled.setScratchpad(compiledPad.data());
        InterpretedRunner interpreted;
        interpreted.setCache(synthetic.cache);
        interpreted.setScratchpad(interpretedPad.data());

        // Each run starts from the same rounding mode. fegetround right after a run captures the
        // mode that the program's CFROUND left, and the last reset keeps that mode from reaching
        // later rounds.
        resetRoundingMode();
        compiled.runProgram(program);
        const int compiledRounding = fegetround();
        resetRoundingMode();
        interpreted.runProgram(program);
        const int interpretedRounding = fegetround();
        resetRoundingMode();

        const RegisterFile &a = compiled.registerFile();
        const RegisterFile &b = interpreted.registerFile();
        // memcmp compares bits, so floating results must match exactly; 0.0 and -0.0 would count
        // as different. Each register group is checked separately, so a failure names the group
        // and the round.
        EXPECT_EQ(0, memcmp(a.r, b.r, sizeof(a.r))) << round;
        EXPECT_EQ(0, memcmp(a.f, b.f, sizeof(a.f))) << round;
        EXPECT_EQ(0, memcmp(a.e, b.e, sizeof(a.e))) << round;
        EXPECT_EQ(0, memcmp(a.a, b.a, sizeof(a.a))) << round;
        EXPECT_TRUE(compiledPad == interpretedPad) << round;
        EXPECT_EQ(compiledRounding, interpretedRounding) << round;
    }
}

TEST(JitHashing, EveryVariantHashesAsTheInterpreterInLightAndFullMode)
{
    SyntheticCache synthetic(3);
    Cache *cache = synthetic.cache;
    const corvex::Algorithm::Id variants[] = {corvex::Algorithm::RX_0,     corvex::Algorithm::RX_WOW,
                                              corvex::Algorithm::RX_ARQMA, corvex::Algorithm::RX_GRAFT,
                                              corvex::Algorithm::RX_SFX,   corvex::Algorithm::RX_KEVA};
    for (corvex::Algorithm::Id id : variants) {
        selectConfig(id);
        // The input carries the variant id, so each variant hashes different bytes.
        const std::vector<uint8_t> input = bytes("variant " + std::to_string(id));

        // The interpreted light VM notes the items it reads; a sparse dataset gets exactly those.
        std::vector<uint8_t> scratchpad(currentConfig.scratchpadL3);
        RecordingLightVm<1> recorder;
        recorder.setCache(cache);
        recorder.setScratchpad(scratchpad.data());
        uint8_t out[32];
        // Hashing on the recorder gives the interpreted reference and fills recorder.items with
        // every dataset item that was read.
        calculateHash(&recorder, input.data(), input.size(), out);
        const std::string interpreted = toHex(out, 32);

        // Light mode with and without hardware AES; both must equal the interpreter.
        EXPECT_EQ(hashWith(kFlagJit | kFlagHardAes, cache, nullptr, input), interpreted) << id;
        EXPECT_EQ(hashWith(kFlagJit, cache, nullptr, input), interpreted) << id;

        SparseDataset sparse;
        ASSERT_NE(sparse.dataset, nullptr);
        // Only the recorded items are computed. The full-mode VM below gets no cache, so its hash
        // comes from these items alone.
        for (uint64_t item : recorder.items) {
            computeDatasetItem(cache, sparse.memory + item * kCacheLineSize, item);
        }
        EXPECT_EQ(hashWith(kFlagJit | kFlagFullMem | kFlagHardAes, nullptr, sparse.dataset, input), interpreted) << id;
    }
    // Leaves RX_0 selected so later tests do not inherit the last variant of the list.
    selectConfig(corvex::Algorithm::RX_0);
}

TEST(JitHashing, PublishedAnswerAndInterpretedHashesWithARealCache)
{
    selectConfig(corvex::Algorithm::RX_0);
    std::vector<uint8_t> memory(kCacheSize);
    // A real cache: initCache below fills it from the key, unlike SyntheticCache.
    Cache *cache = createCache(kFlagJit, memory.data());
    ASSERT_NE(cache, nullptr);
    ASSERT_NE(cache->jit, nullptr);
    const std::string key = "test key 000";
    initCache(cache, key.data(), key.size());

    std::vector<uint8_t> scratchpad(currentConfig.scratchpadL3);
    // The probe confirms that these flags really yield a compiled VM, so the comparisons below
    // exercise the JIT.
    Vm *probe = createVm(kFlagJit | kFlagHardAes, cache, nullptr, scratchpad.data(), 0);
    ASSERT_NE(probe, nullptr);
    EXPECT_TRUE(isCompiled(probe));
    destroyVm(probe);

    // The published answer with both AES forms.
    for (uint32_t flags : {kFlagJit | kFlagHardAes, kFlagJit}) {
        EXPECT_EQ(hashWith(flags, cache, nullptr, bytes("This is a test")),
                  "639183aae1bf4c9a35884cb46b09cad9175f04efd7684e7262a0ac1c2f0b4e3f")
            << flags;
    }

    // Further inputs against the interpreter, one hash each, and pipelined on one compiled VM.
    const std::vector<std::vector<uint8_t>> inputs = {bytes(""), bytes("Lorem ipsum dolor sit amet"),
                                                      std::vector<uint8_t>(76, 0x5A)};
    std::vector<std::string> expected;
    // Without kFlagJit, the hash taken first serves as the reference, and the compiled hash for
    // the same input must match it.
    for (const std::vector<uint8_t> &input : inputs) {
        expected.push_back(hashWith(kFlagHardAes, cache, nullptr, input));
        EXPECT_EQ(hashWith(kFlagJit | kFlagHardAes, cache, nullptr, input), expected.back());
    }
    Vm *vm = createVm(kFlagJit | kFlagHardAes, cache, nullptr, scratchpad.data(), 0);
    ASSERT_NE(vm, nullptr);
    alignas(16) uint64_t temp[8];
    // calculateHashFirst only primes temp with inputs[0]. Each calculateHashNext feeds the next
    // input and yields the previous input's hash.
    calculateHashFirst(vm, temp, inputs[0].data(), inputs[0].size());
    // For i = 1..3 the loop feeds inputs[1], inputs[2], then inputs[0] again (3 % 3), and checks
    // the hashes of inputs[0], [1] and [2]; the last feed only flushes inputs[2].
    for (size_t i = 1; i <= inputs.size(); ++i) {
        const std::vector<uint8_t> &next = inputs[i % inputs.size()];
        uint8_t out[32];
        calculateHashNext(vm, temp, next.data(), next.size(), out);
        EXPECT_EQ(toHex(out, 32), expected[i - 1]) << i - 1;
    }
    destroyVm(vm);

    // The compiled item routine of the real cache, through the dataset initialisation.
    SparseDataset dataset;
    ASSERT_NE(dataset.dataset, nullptr);
    const uint32_t first = 1000000;
    // initDataset writes each item at its absolute offset, item * kCacheLineSize, into the sparse
    // memory, unlike the range-relative buffer of the first test.
    initDataset(dataset.dataset, cache, first, 64);
    for (uint32_t item = first; item < first + 64; ++item) {
        uint8_t plain[64];
        computeDatasetItemPlain(cache, plain, item);
        ASSERT_EQ(0, memcmp(plain, dataset.memory + uint64_t(item) * kCacheLineSize, 64)) << item;
    }
    releaseCache(cache);
}
