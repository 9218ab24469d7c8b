#include "corvex/backend/CpuConfig.h"

#include <algorithm>

#include "corvex/backend/CpuInfoFacade.h"
#include "corvex/backend/ICpuInfo.h"
#include "corvex/runtime/JsonFields.h"

namespace corvex {

namespace {

constexpr uint64_t kPoolPageSize = 2 * 1024 * 1024;

void readBool(const rapidjson::Value &object, const char *key, bool &field)
{
    field = JsonFields::getBool(object, key, field);
}

} // namespace


void CpuConfig::read(const rapidjson::Value &value)
{
    if (value.IsObject()) {
        readBool(value, "enabled", m_enabled);
        readBool(value, "huge-pages-jit", m_hugePagesJit);
        readBool(value, "yield", m_yield);
        m_limit = JsonFields::getUint(value, "max-threads-hint", m_limit);

        const rapidjson::Value &aes = JsonFields::getValue(value, "hw-aes");
        m_aes = aes.IsBool() ? (aes.GetBool() ? AES_HW : AES_SOFT) : AES_AUTO;

        const rapidjson::Value &hugePages = JsonFields::getValue(value, "huge-pages");
        if (hugePages.IsBool()) {
            m_hugePageSize = hugePages.GetBool() ? kDefaultHugePageSize : 0;
        }
        else if (hugePages.IsUint64()) {
            m_hugePageSize = hugePages.GetUint64() < kMaxHugePageSize ? hugePages.GetUint64() : kDefaultHugePageSize;
        }

        const rapidjson::Value &pool = JsonFields::getValue(value, "memory-pool");
        if (pool.IsBool()) {
            m_memoryPool = pool.GetBool() ? -1 : 0;
        }
        else if (pool.IsInt()) {
            m_memoryPool = pool.GetInt();
        }

        const rapidjson::Value &priority = JsonFields::getValue(value, "priority");
        m_priority = priority.IsInt() && priority.GetInt() >= -1 && priority.GetInt() <= 5 ? priority.GetInt() : -1;

        m_argon2Impl = JsonFields::getString(value, "argon2-impl", nullptr);

        m_threads.read(value);
    }
    else if (value.IsBool()) {
        m_enabled = value.GetBool();
    }

    generate();
}


rapidjson::Value CpuConfig::toJSON(rapidjson::Document &doc) const
{
    auto &allocator = doc.GetAllocator();
    rapidjson::Value out(rapidjson::kObjectType);

    out.AddMember("enabled", m_enabled, allocator);

    if (m_hugePageSize == kDefaultHugePageSize || m_hugePageSize == 0) {
        out.AddMember("huge-pages", m_hugePageSize != 0, allocator);
    }
    else {
        out.AddMember("huge-pages", m_hugePageSize, allocator);
    }

    out.AddMember("huge-pages-jit", m_hugePagesJit, allocator);
    out.AddMember("hw-aes", m_aes == AES_AUTO ? rapidjson::Value(rapidjson::kNullType) : rapidjson::Value(m_aes == AES_HW),
                  allocator);
    out.AddMember("priority", m_priority == -1 ? rapidjson::Value(rapidjson::kNullType) : rapidjson::Value(m_priority),
                  allocator);

    if (m_memoryPool < 0) {
        out.AddMember("memory-pool", true, allocator);
    }
    else if (m_memoryPool == 0) {
        out.AddMember("memory-pool", false, allocator);
    }
    else {
        out.AddMember("memory-pool", m_memoryPool, allocator);
    }

    out.AddMember("yield", m_yield, allocator);
    if (m_threads.isEmpty()) {
        out.AddMember("max-threads-hint", m_limit, allocator);
    }
    out.AddMember("argon2-impl", m_argon2Impl.toJSON(doc), allocator);

    m_threads.toJSON(out, doc);
    return out;
}


std::vector<CpuLaunchData> CpuConfig::get(const IMiner *miner, const Algorithm &algorithm) const
{
    std::vector<CpuLaunchData> out;
    if (algorithm.family() == Algorithm::FAMILY_KAWPOW) {
        return out;
    }

    const CpuThreads &profile = m_threads.get(m_threads.profileName(algorithm, false));
    if (profile.isEmpty()) {
        return out;
    }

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
    return std::max<size_t>(info->threads(), info->L3() / kPoolPageSize);
}


void CpuConfig::generate()
{
    if (!m_enabled || m_threads.has("*")) {
        return;
    }

    const ICpuInfo *info = CpuInfoFacade::info();
    size_t count         = 0;

    auto profile = [&](const char *name, Algorithm::Id id) {
        const Algorithm algorithm(id);
        if (!m_threads.isExist(algorithm) && !m_threads.has(name)) {
            count += m_threads.move(name, info->threads(algorithm, m_limit));
        }
    };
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

    CpuThreads wow = info->threads(Algorithm(Algorithm::RX_WOW), m_limit);
    for (Algorithm::Id id : { Algorithm::RX_ARQMA, Algorithm::RX_KEVA }) {
        const Algorithm algorithm(id);
        if (m_threads.isExist(algorithm)) {
            continue;
        }
        CpuThreads threads = info->threads(algorithm, m_limit);
        if (threads.isEqual(wow)) {
            m_threads.setAlias(algorithm, "rx/wow");
            ++count;
        }
        else {
            count += m_threads.move(algorithm.name(), std::move(threads));
        }
    }
    if (!m_threads.has("rx/wow")) {
        count += m_threads.move("rx/wow", std::move(wow));
    }
    profile(Algorithm::kRX, Algorithm::RX_0);

    profile(Algorithm::kARGON2, Algorithm::AR2_CHUKWA_V2);
    profile(Algorithm::kGHOSTRIDER, Algorithm::GHOSTRIDER_RTM);

    m_shouldSave = m_shouldSave || count > 0;
}

} // namespace corvex
