#include "corvex/rx/RxCache.h"
#include "corvex/rx/RxDataset.h"
#include "corvex/rx/RxVm.h"
#include "corvex/randomx/jit_compiler_a64.h"
#include "corvex/randomx/randomx.h"
#include "corvex/randomx/variant_config.h"
#include "corvex/randomx/vm.h"
#include "corvex/test_hex.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using corvex::RxCache;
using corvex::RxConfig;
using corvex::RxDataset;
using corvex::RxVm;
using corvex::test::toHex;

namespace {

// One light dataset (cache only) on the benchmark seed of 32 zero bytes, built once.
class LightDataset : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        randomx::selectConfig(corvex::Algorithm::RX_0);
        dataset = new RxDataset(false, false, true, RxConfig::MODE_LIGHT, 0);
        ASSERT_TRUE(dataset->init(std::vector<uint8_t>(32, 0), 1, -1));
    }
    static void TearDownTestSuite()
    {
        delete dataset;
        dataset = nullptr;
    }

    struct Scratchpad
    {
        uint8_t *p = static_cast<uint8_t *>(aligned_alloc(64, RxDataset::kScratchpad));
        ~Scratchpad() { free(p); }
    };

    static RxDataset *dataset;
};

RxDataset *LightDataset::dataset = nullptr;

} // namespace

TEST_F(LightDataset, VmHashesTheBenchmarkJob)
{
    // First hash of the benchmark job (112 zero bytes, nonce 0), known from a verified full run.
    const std::vector<uint8_t> blob(112, 0);
    for (bool softAes : { false, true }) {
        Scratchpad scratchpad;
        int32_t assembly = 1;
        randomx::Vm *vm  = RxVm::create(dataset, scratchpad.p, softAes, assembly, 0);
        ASSERT_NE(vm, nullptr);
        uint8_t out[32];
        randomx::calculateHash(vm, blob.data(), blob.size(), out);
        EXPECT_EQ(toHex(out, 32), "5592d909419b13097c2eaaff629d79534c9d782643cbe738472def83c7ef3bd3") << softAes;
        RxVm::destroy(vm);
    }
    RxVm::destroy(nullptr);
}

TEST_F(LightDataset, FlagsFollowDatasetCacheAndAssembly)
{
    // The cache asks for the JIT; it holds compiled code only where that code can run, and the
    // VMs ask for the JIT only then.
    ASSERT_EQ(dataset->cache()->isJit(), randomx::JitCompilerAvailable);
    const uint32_t jit = randomx::JitCompilerAvailable ? 8 : 0;

    const struct { bool softAes; int32_t assembly; uint32_t flags; } cases[] = {
        { false, 1, 2 | jit },        // automatic: the preferred assembly (0), no extra bit
        { true, 0, jit },
        { false, 3, 2 | jit | 0x40 },
        { true, 4, jit | 0x40 },
        { false, 2, 2 | jit },
    };
    for (const auto &c : cases) {
        int32_t assembly = c.assembly;
        EXPECT_EQ(RxVm::flags(dataset, c.softAes, assembly), c.flags) << c.assembly;
        EXPECT_EQ(assembly, c.assembly);   // never written back
    }

    Scratchpad scratchpad;
    int32_t assembly = 3;
    randomx::Vm *vm  = RxVm::create(dataset, scratchpad.p, false, assembly, 0);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm->vmFlags(), 2u | jit | 0x40u);
    RxVm::destroy(vm);
}

TEST(RxVm, DatasetWithoutCacheOrMemory)
{
    // No cache object: the JIT bit is set; nothing to hash over, so no VM.
    RxDataset empty(static_cast<RxCache *>(nullptr));
    int32_t assembly = 0;
    EXPECT_EQ(RxVm::flags(&empty, false, assembly), 2u | 8u);
    uint8_t scratchpad[64];
    EXPECT_EQ(RxVm::create(&empty, scratchpad, false, assembly, 0), nullptr);
}
