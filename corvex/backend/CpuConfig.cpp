/*
 * Reads, writes and completes the "cpu" config section. read takes each key through the kKeys
 * table, whose types, ranges and fallbacks decide what a bad value becomes. generate then adds
 * automatic thread profiles for algorithm families that have none and counts them, so the section
 * is marked for saving. toJSON writes values back in their compact form. get turns one algorithm's
 * profile into per-thread launch data, and isHwAES and memPoolSize resolve automatic settings
 * through the process-wide CPU information.
 */
#include "corvex/backend/CpuConfig.h"

#include <algorithm>

#include "corvex/backend/CpuInfoFacade.h"
#include "corvex/backend/ICpuInfo.h"
#include "corvex/runtime/ConfigKey.h"
#include "corvex/runtime/JsonFields.h"

namespace corvex {

namespace {

// One memory-pool page in bytes; memPoolSize divides the L3 size by it.
constexpr uint64_t kPoolPageSize = 2 * 1024 * 1024;

using K = ConfigKey;

// Each key holds its name, accepted types, the fallback text, an optional range, the command-line
// option and a description; kShape is built from this table.
constexpr ConfigKey kKeys[] = {
    K::make("enabled", K::Bool, "true is used").fromOption("--no-cpu"),
    K::make("huge-pages", K::Bool | K::Int, "2048 KiB pages are used").range(0, CpuConfig::kMaxHugePageSize - 1)
        .fromOption("--hugepage-size").says("true, false or a page size in KiB below 1048576"),
    K::make("huge-pages-jit", K::Bool, "false is used").fromOption("--huge-pages-jit"),
    K::make("hw-aes", K::Bool, "auto is used").fromOption("-v/--av").says("true, false or null (auto)"),
    K::make("priority", K::Int, "-1 is used: the priority is left alone").range(-1, 5).fromOption("--cpu-priority")
        .says("0 (idle) to 5 (highest), or -1 to leave it"),
    K::make("memory-pool", K::Bool | K::Int, "false (no pool) is used").range(INT32_MIN, INT32_MAX)
        .fromOption("--cpu-memory-pool").says("true, false or a number of 2 MiB pages (-1: automatic)"),
    K::make("yield", K::Bool, "true is used").fromOption("--cpu-no-yield"),
    K::make("max-threads-hint", K::Int, "100 is used").range(0, UINT32_MAX).fromOption("--cpu-max-threads-hint")
        .says("a percentage of the logical processors"),
    K::make("argon2-impl", K::Text, "none is used").fromOption("--cpu-argon2-impl"),
};

constexpr const ConfigKey &kEnabled        = pick(kKeys, "enabled");
constexpr const ConfigKey &kHugePages      = pick(kKeys, "huge-pages");
constexpr const ConfigKey &kHugePagesJit   = pick(kKeys, "huge-pages-jit");
constexpr const ConfigKey &kHwAes          = pick(kKeys, "hw-aes");
constexpr const ConfigKey &kPriority       = pick(kKeys, "priority");
constexpr const ConfigKey &kMemoryPool     = pick(kKeys, "memory-pool");
constexpr const ConfigKey &kYield          = pick(kKeys, "yield");
constexpr const ConfigKey &kMaxThreadsHint = pick(kKeys, "max-threads-hint");
constexpr const ConfigKey &kArgon2Impl     = pick(kKeys, "argon2-impl");

} // namespace


const ConfigShape CpuConfig::kShape(kKeys, true);


void CpuConfig::read(const rapidjson::Value &value)
{
    // An object is read in full, a bare boolean only switches the CPU on or off, and any other
    // value (null for a missing section) keeps the defaults.
    if (value.IsObject()) {
        m_enabled      = kEnabled.getBool(value, m_enabled);
        m_hugePagesJit = kHugePagesJit.getBool(value, m_hugePagesJit);
        m_yield        = kYield.getBool(value, m_yield);
        m_limit        = static_cast<uint32_t>(kMaxThreadsHint.getUint(value, m_limit));

        const rapidjson::Value *aes = kHwAes.find(value);
        // When kHwAes.find yields a value, true selects hardware AES and false software; otherwise
        // detection stays automatic.
        m_aes = aes ? (aes->GetBool() ? AES_HW : AES_SOFT) : AES_AUTO;

        if (const rapidjson::Value *hugePages = kHugePages.find(value)) {
            // true means 2048 KiB pages, false means none (0), and an integer is the page size in
            // KiB.
            m_hugePageSize = hugePages->IsBool() ? (hugePages->GetBool() ? kDefaultHugePageSize : 0)
                                                 : hugePages->GetUint64();
        }
        else if (const rapidjson::Value *size = JsonFields::find(value, kHugePages.name); size && size->IsUint64()) {
            // For example 1048576 lies past the key's range, so 2048 KiB is used instead of the
            // previous size.
            m_hugePageSize = kDefaultHugePageSize;   // too large a page
        }

        if (const rapidjson::Value *pool = kMemoryPool.find(value)) {
            // true becomes -1 (automatic size, see memPoolSize), false becomes 0 (no pool), and an
            // integer is the number of 2 MiB pages.
            m_memoryPool = pool->IsBool() ? (pool->GetBool() ? -1 : 0) : pool->GetInt();
        }

        // Priority falls back to -1 and argon2-impl to null rather than to the earlier values, so
        // a read without these keys resets them.
        m_priority   = static_cast<int>(kPriority.getInt(value, -1));
        m_argon2Impl = kArgon2Impl.getText(value, nullptr);

        // The section's remaining members are read as thread profiles.
        m_threads.read(value);
    }
    else if (value.IsBool()) {
        m_enabled = value.GetBool();
    }

    // Runs for every form of value; generate itself does nothing when the CPU is disabled.
    generate();
}


rapidjson::Value CpuConfig::toJSON(rapidjson::Document &doc) const
{
    auto &allocator = doc.GetAllocator();
    rapidjson::Value out(rapidjson::kObjectType);

    out.AddMember(rapidjson::StringRef(kEnabled.name), m_enabled, allocator);

    // 2048 and 0 are written as true and false, which read maps back to the same sizes; any other
    // size is written as its number.
    if (m_hugePageSize == kDefaultHugePageSize || m_hugePageSize == 0) {
        out.AddMember(rapidjson::StringRef(kHugePages.name), m_hugePageSize != 0, allocator);
    }
    else {
        out.AddMember(rapidjson::StringRef(kHugePages.name), m_hugePageSize, allocator);
    }

    out.AddMember(rapidjson::StringRef(kHugePagesJit.name), m_hugePagesJit, allocator);
    // Automatic AES and priority -1 are written as null.
    out.AddMember(rapidjson::StringRef(kHwAes.name), m_aes == AES_AUTO ? rapidjson::Value(rapidjson::kNullType) : rapidjson::Value(m_aes == AES_HW),
                  allocator);
    out.AddMember(rapidjson::StringRef(kPriority.name), m_priority == -1 ? rapidjson::Value(rapidjson::kNullType) : rapidjson::Value(m_priority),
                  allocator);

    // Any negative pool is written as true, which read turns into -1; e.g. -5 comes back as -1.
    if (m_memoryPool < 0) {
        out.AddMember(rapidjson::StringRef(kMemoryPool.name), true, allocator);
    }
    else if (m_memoryPool == 0) {
        out.AddMember(rapidjson::StringRef(kMemoryPool.name), false, allocator);
    }
    else {
        out.AddMember(rapidjson::StringRef(kMemoryPool.name), m_memoryPool, allocator);
    }

    out.AddMember(rapidjson::StringRef(kYield.name), m_yield, allocator);
    // max-threads-hint is written only while there are no profiles.
    if (m_threads.isEmpty()) {
        out.AddMember(rapidjson::StringRef(kMaxThreadsHint.name), m_limit, allocator);
    }
    out.AddMember(rapidjson::StringRef(kArgon2Impl.name), m_argon2Impl.toJSON(doc), allocator);

    m_threads.toJSON(out, doc);
    return out;
}


std::vector<CpuLaunchData> CpuConfig::get(const IMiner *miner, const Algorithm &algorithm) const
{
    std::vector<CpuLaunchData> out;
    // KawPow never gets CPU threads.
    if (algorithm.family() == Algorithm::FAMILY_KAWPOW) {
        return out;
    }

    const CpuThreads &profile = m_threads.get(m_threads.profileName(algorithm, false));
    if (profile.isEmpty()) {
        return out;
    }

    // Every launch entry carries the affinities of all threads in the profile; e.g. threads pinned
    // to 0 and 2 each get {0, 2}.
    std::vector<int64_t> affinities;
    for (const CpuThread &thread : profile.data()) {
        affinities.push_back(thread.affinity());
    }

    out.reserve(profile.count());
    for (const CpuThread &thread : profile.data()) {
        out.emplace_back(miner, algorithm, *this, thread, profile.count(), affinities);
    }
    return out;
}


bool CpuConfig::isHwAES() const
{
    return m_aes == AES_AUTO ? CpuInfoFacade::info()->hasAES() : m_aes == AES_HW;
}


size_t CpuConfig::memPoolSize() const
{
    if (m_memoryPool >= 0) {
        return static_cast<size_t>(m_memoryPool);
    }
    const ICpuInfo *info = CpuInfoFacade::info();
    // For example, 8 logical processors and a 32 MiB L3 give max(8, 16) = 16 pages.
    return std::max<size_t>(info->threads(), info->L3() / kPoolPageSize);
}


void CpuConfig::generate()
{
    // A "*" profile covers every algorithm, so nothing is generated beside it.
    if (!m_enabled || m_threads.has("*")) {
        return;
    }

    const ICpuInfo *info = CpuInfoFacade::info();
    size_t count         = 0;

    // Adds the CPU information's threads for id under name only when neither the algorithm nor the
    // name has a profile; count grows by what move returns.
    auto profile = [&](const char *name, Algorithm::Id id) {
        const Algorithm algorithm(id);
        if (!m_threads.isExist(algorithm) && !m_threads.has(name)) {
            count += m_threads.move(name, info->threads(algorithm, m_limit));
        }
    };
    // An algorithm without a profile is disabled explicitly, and that counts as a change.
    auto disable = [&](Algorithm::Id id) {
        const Algorithm algorithm(id);
        if (!m_threads.isExist(algorithm)) {
            m_threads.disable(algorithm);
            ++count;
        }
    };

    profile(Algorithm::kCN, Algorithm::CN_1);
    disable(Algorithm::CN_0);
    profile(Algorithm::kCN_LITE, Algorithm::CN_LITE_1);
    disable(Algorithm::CN_LITE_0);
    profile(Algorithm::kCN_HEAVY, Algorithm::CN_HEAVY_0);
    profile(Algorithm::kCN_PICO, Algorithm::CN_PICO_0);
    profile("cn/upx2", Algorithm::CN_UPX2);

    // The RandomWOW threads are computed once and compared against each variant below.
    CpuThreads wow = info->threads(Algorithm(Algorithm::RX_WOW), m_limit);
    for (Algorithm::Id id : { Algorithm::RX_ARQMA, Algorithm::RX_KEVA }) {
        const Algorithm algorithm(id);
        if (m_threads.isExist(algorithm)) {
            continue;
        }
        CpuThreads threads = info->threads(algorithm, m_limit);
        // A variant whose thread set equals RandomWOW's becomes an alias of "rx/wow" instead of a
        // profile of its own.
        if (threads.isEqual(wow)) {
            m_threads.setAlias(algorithm, "rx/wow");
            ++count;
        }
        else {
            count += m_threads.move(algorithm.name(), std::move(threads));
        }
    }
    // wow is moved only after the loop because the loop still compares against it.
    if (!m_threads.has("rx/wow")) {
        count += m_threads.move("rx/wow", std::move(wow));
    }
    profile(Algorithm::kRX, Algorithm::RX_0);

    profile(Algorithm::kARGON2, Algorithm::AR2_CHUKWA_V2);
    profile(Algorithm::kGHOSTRIDER, Algorithm::GHOSTRIDER_RTM);

    // Once set, the save mark stays set across later reads.
    m_shouldSave = m_shouldSave || count > 0;
}

} // namespace corvex
