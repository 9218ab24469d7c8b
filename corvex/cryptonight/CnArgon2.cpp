#include "corvex/cryptonight/CnArgon2.h"

#include "corvex/randomx/argon2.h"
#include "corvex/runtime/Algorithm.h"

namespace argon2 {

namespace {
struct Params
{
    uint32_t timeCost;
    uint32_t memoryCost;  // 1 KiB blocks
};

constexpr Params params(uint32_t id)
{
    switch (id) {
    case corvex::Algorithm::AR2_CHUKWA: return {3, 512};
    case corvex::Algorithm::AR2_CHUKWA_V2: return {4, 1024};
    case corvex::Algorithm::AR2_WRKZ: return {4, 256};
    default: return {0, 0};
    }
}
} // namespace

template<uint32_t ALGO>
void single_hash(const uint8_t *input, size_t size, uint8_t *output, corvex::cryptonight_ctx **ctx, uint64_t)
{
    constexpr Params p = params(ALGO);
    static_assert(p.timeCost != 0, "not an Argon2 algorithm");
    (void)argon2id_hash_raw_mem(p.timeCost, p.memoryCost, 1, input, size, input, 16, output, 32, ctx[0]->memory);
}

template void single_hash<corvex::Algorithm::AR2_CHUKWA>(const uint8_t *, size_t, uint8_t *, corvex::cryptonight_ctx **, uint64_t);
template void single_hash<corvex::Algorithm::AR2_CHUKWA_V2>(const uint8_t *, size_t, uint8_t *, corvex::cryptonight_ctx **, uint64_t);
template void single_hash<corvex::Algorithm::AR2_WRKZ>(const uint8_t *, size_t, uint8_t *, corvex::cryptonight_ctx **, uint64_t);

} // namespace argon2
