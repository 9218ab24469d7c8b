#include "corvex/randomx/randomx.h"
#include "corvex/randomx/variant_config.h"
#include "corvex/randomx/vm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace randomx;

namespace {

std::string hex(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

} // namespace

TEST(Hash, PublishedKnownAnswerInLightMode)
{
    selectConfig(corvex::Algorithm::RX_0);
    std::vector<uint8_t> memory(CacheSize);
    randomx_cache *cache = createCache(0, memory.data());
    const std::string key = "test key 000";
    initCache(cache, key.data(), key.size());
    std::vector<uint8_t> scratchpad(currentConfig.scratchpadL3);
    Vm *vm = createVm(FlagHardAes, cache, nullptr, scratchpad.data(), 0);
    ASSERT_NE(vm, nullptr);
    const std::string input = "This is a test";
    uint8_t hash[32];
    calculateHash(vm, input.data(), input.size(), hash);
    EXPECT_EQ(hex(hash, 32), "639183aae1bf4c9a35884cb46b09cad9175f04efd7684e7262a0ac1c2f0b4e3f");
    destroyVm(vm);
    releaseCache(cache);
}
