/*
 * Tests the per-algorithm RandomX parameter records and selectConfig. selectConfig copies one
 * record into the shared currentConfig, derives masks and base-2 logarithms from the sizes, and
 * rebuilds jitInstructionTable from the opcode frequencies. Lookups by id such as configFor and
 * programSize read the constant records. rangeOf reads whatever table the last selection built, so
 * the order of selectConfig calls decides what each check sees. Both tests that switch members end
 * with rx/0 selected again.
 */
#include "corvex/randomx/variant_config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <numeric>
#include <thread>

using namespace randomx;

namespace {
constexpr corvex::Algorithm::Id RX_0     = corvex::Algorithm::RX_0;
constexpr corvex::Algorithm::Id RX_WOW   = corvex::Algorithm::RX_WOW;
constexpr corvex::Algorithm::Id RX_ARQMA = corvex::Algorithm::RX_ARQMA;
constexpr corvex::Algorithm::Id RX_GRAFT = corvex::Algorithm::RX_GRAFT;
constexpr corvex::Algorithm::Id RX_SFX   = corvex::Algorithm::RX_SFX;
constexpr corvex::Algorithm::Id RX_KEVA  = corvex::Algorithm::RX_KEVA;
constexpr corvex::Algorithm::Id CN_R     = corvex::Algorithm::CN_R;

// Opcode range [first, last] that selects the given type under the current record.
std::pair<int, int> rangeOf(OpcodeType type)
{
    // Scans all 256 opcode bytes; both bounds stay -1 when no byte maps to the type, and gaps
    // inside the range are not detected.
    int first = -1;
    int last  = -1;
    for (int v = 0; v < 256; ++v) {
        if (jitInstructionTable[v] == type) {
            if (first < 0) {
                first = v;
            }
            last = v;
        }
    }
    return {first, last};
}
} // namespace

TEST(VariantConfig, RecordsPerMember)
{
    struct Row
    {
        corvex::Algorithm::Id id;
        const char *salt;
        uint32_t iterations, lanes, l2, l3, size, programIterations, count;
    };
    const Row rows[] = {
        {RX_0, "RandomX\x03", 3, 1, 262144, 2097152, 256, 2048, 8},
        {RX_WOW, "RandomWOW\x01", 3, 1, 131072, 1048576, 256, 1024, 16},
        {RX_ARQMA, "RandomARQ\x01", 1, 1, 131072, 262144, 256, 1024, 4},
        {RX_GRAFT, "RandomX-Graft\x01", 3, 2, 262144, 2097152, 280, 2048, 8},
        {RX_SFX, "RandomSFX\x01", 3, 1, 262144, 2097152, 256, 2048, 8},
        {RX_KEVA, "RandomKV\x01", 3, 1, 131072, 1048576, 256, 2048, 8},
    };
    for (const auto &r : rows) {
        const VariantConfig *c = configFor(r.id);
        EXPECT_STREQ(c->argonSalt, r.salt) << std::hex << r.id;
        EXPECT_EQ(c->argonIterations, r.iterations);
        EXPECT_EQ(c->argonLanes, r.lanes);
        EXPECT_EQ(c->scratchpadL1, 16384u);
        EXPECT_EQ(c->scratchpadL2, r.l2);
        EXPECT_EQ(c->scratchpadL3, r.l3);
        EXPECT_EQ(programSize(r.id), r.size);
        EXPECT_EQ(programIterations(r.id), r.programIterations);
        EXPECT_EQ(programCount(r.id), r.count);
        // The frequencies sum to 256, so every opcode byte is given a type.
        EXPECT_EQ(std::accumulate(c->frequency, c->frequency + OpcodeTypeCount, 0u), 256u);
        EXPECT_EQ(versionOf(r.id), r.id == RX_WOW ? 103u : 104u);
    }
    // CN_R has no RandomX record of its own and resolves to the same record pointer as rx/0.
    EXPECT_EQ(configFor(CN_R), configFor(RX_0));
    EXPECT_EQ(versionOf(CN_R), 104u);
    EXPECT_EQ(strlen(configFor(RX_0)->argonSalt), 8u);

    EXPECT_EQ(configFor(RX_0)->aesKeys[0][0], 0xd1833ddb6421aaddULL);
    EXPECT_EQ(configFor(RX_0)->aesKeys[0][1], 0x99e5d23f2f546d2bULL);
    EXPECT_EQ(configFor(RX_WOW)->aesKeys[6][0], 0xd524fde4114c47a4ULL);
    // The 128 bytes cover sixteen 64-bit key words.
    EXPECT_EQ(memcmp(configFor(RX_KEVA)->aesKeys, configFor(RX_0)->aesKeys, 128), 0);
}

TEST(VariantConfig, SelectDerivesMasksAndOpcodeTable)
{
    // The current record starts as the rx/0 values without derived fields.
    EXPECT_EQ(currentConfig.scratchpadL3, 2097152u);
    EXPECT_EQ(currentConfig.scratchpadL3Mask64, 0u);

    selectConfig(RX_WOW);
    // With an L3 of 1048576 bytes, the 64-byte-aligned mask is 1048576 - 64 and the 8-byte mask is
    // 1048576 - 8; the L2 and L1 entries follow the same pattern for 131072 and 16384.
    EXPECT_EQ(currentConfig.scratchpadL3Mask64, 1048512u);
    EXPECT_EQ(currentConfig.scratchpadL3Mask, 1048568u);
    const uint32_t mask[4] = {131064, 16376, 16376, 16376};
    EXPECT_EQ(memcmp(currentConfig.addressMask, mask, sizeof(mask)), 0);
    EXPECT_EQ(currentConfig.log2ScratchpadL1, 14u);
    EXPECT_EQ(currentConfig.log2ScratchpadL2, 17u);
    EXPECT_EQ(currentConfig.log2ScratchpadL3, 20u);
    EXPECT_EQ(currentConfig.log2DatasetBaseSize, 31u);
    EXPECT_EQ(currentConfig.log2CacheItems, 22u);
    // rx/wow gives IROL_R a frequency of zero, so no byte selects it.
    EXPECT_EQ(rangeOf(OpcodeType::IROL_R).first, -1);
    // rx/wow gives IADD_RS 25 opcode bytes, while rx/graft gives it 16.
    EXPECT_EQ(rangeOf(OpcodeType::IADD_RS), std::make_pair(0, 24));
    // The constant record is untouched by the selection.
    EXPECT_EQ(configFor(RX_WOW)->scratchpadL3Mask64, 0u);

    selectConfig(RX_GRAFT);
    EXPECT_EQ(rangeOf(OpcodeType::IADD_RS), std::make_pair(0, 15));
    EXPECT_EQ(rangeOf(OpcodeType::IROR_R), std::make_pair(106, 112));
    EXPECT_EQ(rangeOf(OpcodeType::IROL_R), std::make_pair(113, 115));
    EXPECT_EQ(programSize(RX_GRAFT), 280u);

    // Every member ends with the same 16 ISTORE bytes, and none assigns any bytes to NOP.
    for (corvex::Algorithm::Id id : {RX_0, RX_WOW, RX_ARQMA, RX_GRAFT, RX_SFX, RX_KEVA}) {
        selectConfig(id);
        EXPECT_EQ(rangeOf(OpcodeType::ISTORE), std::make_pair(240, 255)) << std::hex << id;
        EXPECT_EQ(rangeOf(OpcodeType::NOP).first, -1);
    }

    selectConfig(RX_0);
    EXPECT_EQ(rangeOf(OpcodeType::IROR_R), std::make_pair(106, 113));
    EXPECT_EQ(rangeOf(OpcodeType::IROL_R), std::make_pair(114, 115));
    EXPECT_EQ(programSize(RX_GRAFT), 280u);   // lookups ignore the current record
    EXPECT_EQ(currentConfig.programSize, 256u);
}

// A second light VM (the test pools' own hashers) selects the member already in
// force while the miner's threads read the record: that must write nothing, or
// the thread sanitizer sees the readers race the rewrite.
TEST(VariantConfig, SelectingTheMemberInForceLeavesTheRecordToItsReaders)
{
    // Selecting rx/wow first makes every call in the loop a reselection of the member already in
    // force.
    selectConfig(RX_WOW);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        uint64_t sum = 0;
        while (!done.load()) {
            // The sum is checked after the loop only so that these reads have a use.
            sum += currentConfig.scratchpadL3Mask + uint32_t(jitInstructionTable[200]);
        }
        EXPECT_NE(sum, 1u);
    });
    for (int i = 0; i < 2000; ++i) {
        selectConfig(RX_WOW);
    }
    done = true;
    reader.join();
    EXPECT_EQ(currentConfig.scratchpadL3Mask, 1048568u);

    // Another member still takes effect, and back again.
    selectConfig(RX_0);
    // The rx/0 L3 is 2097152 bytes, so the 8-byte mask becomes 2097144.
    EXPECT_EQ(currentConfig.scratchpadL3Mask, 2097144u);
    selectConfig(RX_WOW);
    EXPECT_EQ(currentConfig.scratchpadL3Mask, 1048568u);
    selectConfig(RX_0);
}
