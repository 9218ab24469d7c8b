/*
 * Fills a fixed array of rows, one per algorithm id, with the hash function for each kind, and
 * answers lookups by a linear search over the filled rows. CryptoNight ids get lane counts 1 to 5
 * in both AES flavours; the three Argon2 ids get single-lane entries only. table() hands out the
 * next free row, so the constructor must not call it more than kIds times.
 */
#include "corvex/cryptonight/CnHash.h"

#include "corvex/cryptonight/CnAlgo.h"
#include "corvex/cryptonight/CnArgon2.h"

#include <type_traits>

namespace corvex {

namespace {

constexpr uint32_t kCryptoNightIds[] = {
    Algorithm::CN_0,       Algorithm::CN_1,          Algorithm::CN_2,         Algorithm::CN_R,
    Algorithm::CN_FAST,    Algorithm::CN_HALF,       Algorithm::CN_XAO,       Algorithm::CN_RTO,
    Algorithm::CN_RWZ,     Algorithm::CN_ZLS,        Algorithm::CN_DOUBLE,    Algorithm::CN_LITE_0,
    Algorithm::CN_LITE_1,  Algorithm::CN_HEAVY_0,    Algorithm::CN_HEAVY_TUBE, Algorithm::CN_HEAVY_XHV,
    Algorithm::CN_PICO_0,  Algorithm::CN_PICO_TLO,   Algorithm::CN_CCX,       Algorithm::CN_UPX2,
    CN_GR_DARK,            CN_GR_DARK_LITE,          CN_GR_FAST,              CN_GR_LITE,
    CN_GR_TURTLE,          CN_GR_TURTLE_LITE,
};

// 26 CryptoNight ids plus three Argon2 rows must equal kIds, so adding an id here without raising
// kIds stops the build.
static_assert(sizeof(kCryptoNightIds) / sizeof(kCryptoNightIds[0]) + 3 == CnHashRegistry::kIds,
              "one row per CryptoNight id and per Argon2 id");
static_assert(std::is_trivially_destructible<CnHashRegistry>::value, "nothing to do at exit");

const CnHashRegistry registry;

} // namespace

CnHashFn *CnHashRegistry::table(uint32_t id)
{
    Row &row = m_rows[m_count++];
    row.id   = id;
    return row.fns;
}

CnHashRegistry::CnHashRegistry()
{
    for (uint32_t id : kCryptoNightIds) {
        CnHashFn *t = table(id);
        for (uint32_t lanes = 1; lanes <= 5; ++lanes) {
            // For lanes 3 the hardware entry goes to kind 5 and the software one to kind 8; an id
            // with no hash in a flavour stores null.
            t[cnHashKind(lanes, true)] = cnhw::hashFn(id, int(lanes));
            t[cnHashKind(lanes, false)] = cnsoft::hashFn(id, int(lanes));
        }
    }
    CnHashFn *t = table(Algorithm::AR2_CHUKWA);
    // Kinds 1 and 3 are the single-lane hardware and software kinds, so Argon2 answers under
    // either AES setting; its other kinds stay null.
    t[1] = t[3] = argon2::single_hash<Algorithm::AR2_CHUKWA>;
    t = table(Algorithm::AR2_CHUKWA_V2);
    t[1] = t[3] = argon2::single_hash<Algorithm::AR2_CHUKWA_V2>;
    t = table(Algorithm::AR2_WRKZ);
    t[1] = t[3] = argon2::single_hash<Algorithm::AR2_WRKZ>;
}

CnHashFn CnHashRegistry::find(const Algorithm &algorithm, CnHashKind kind, int assembly)
{
    return find(uint32_t(algorithm.id()), kind, assembly);
}

CnHashFn CnHashRegistry::find(uint32_t id, CnHashKind kind, int)
{
    if (id == 0 || Algorithm::family(id) == 0 || kind >= kCnHashKinds) {
        return nullptr;
    }
    // Before registry's constructor has run, static zero-initialisation leaves m_count at 0, so
    // every lookup returns null.
    for (size_t i = 0; i < registry.m_count; ++i) {
        if (registry.m_rows[i].id == id) {
            return registry.m_rows[i].fns[kind];
        }
    }
    return nullptr;
}

} // namespace corvex
