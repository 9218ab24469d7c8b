/*
 * Reports what the system gives without a topology library. has tests one bit of the flag word and
 * throws for an index past FLAG_MAX. threads builds the thread plan from the count of logical
 * processors alone. toJSON writes the fields of the API's CPU object. Fields that this source
 * cannot know, such as AVX2, MSR and assembly, are written as fixed values.
 */
#include "corvex/backend/BasicCpuInfo.h"

#include <stdexcept>

#include "corvex/backend/CpuThreads.h"
#include "corvex/runtime/Algorithm.h"

namespace corvex {

bool BasicCpuInfo::has(uint32_t flag) const
{
    // Rejects an index past the known flags instead of shifting by it.
    if (flag >= FLAG_MAX) {
        throw std::out_of_range("cpu flag");
    }
    // For example, flag 3 with m_flags 0b1000 shifts to 1 and reports true.
    return (m_flags >> flag) & 1;
}


CpuThreads BasicCpuInfo::threads(const Algorithm &algorithm, uint32_t) const
{
    // The limit is ignored, and every logical processor is used. The GhostRider family passes 8 as
    // the second argument and every other family passes 0.
    return CpuThreads(threads(), algorithm.family() == Algorithm::FAMILY_GHOSTRIDER ? 8 : 0);
}


rapidjson::Value BasicCpuInfo::toJSON(rapidjson::Document &doc) const
{
    auto &allocator = doc.GetAllocator();
    rapidjson::Value out(rapidjson::kObjectType);

    out.AddMember("brand", rapidjson::Value(brand(), allocator), allocator);
    out.AddMember("aes", hasAES(), allocator);
    // AVX2 is always reported as missing, and the 64-bit fields are always true.
    out.AddMember("avx2", false, allocator);
    out.AddMember("x64", true, allocator);
    out.AddMember("64_bit", true, allocator);
    out.AddMember("l2", static_cast<uint64_t>(L2()), allocator);
    out.AddMember("l3", static_cast<uint64_t>(L3()), allocator);
    out.AddMember("cores", static_cast<uint64_t>(cores()), allocator);
    out.AddMember("threads", static_cast<uint64_t>(threads()), allocator);
    out.AddMember("packages", static_cast<uint64_t>(packages()), allocator);
    out.AddMember("nodes", static_cast<uint64_t>(nodes()), allocator);
    out.AddMember("backend", rapidjson::Value(backend(), allocator), allocator);
    out.AddMember("msr", "none", allocator);
    out.AddMember("assembly", "none", allocator);
#if defined(__aarch64__)
    // The architecture comes from the compile target, not from the running processor.
    out.AddMember("arch", "aarch64", allocator);
#else
    out.AddMember("arch", "x86_64", allocator);
#endif

    // The array holds at most one entry, "aes", and is empty without hardware AES.
    rapidjson::Value flags(rapidjson::kArrayType);
    if (hasAES()) {
        flags.PushBack("aes", allocator);
    }
    out.AddMember("flags", flags, allocator);
    return out;
}

} // namespace corvex
