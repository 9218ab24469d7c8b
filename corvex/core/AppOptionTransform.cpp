#include "corvex/core/AppOptionTransform.h"

#include <cstdlib>
#include <cstring>

#include "corvex/runtime/OptionTable.h"

namespace corvex {

namespace {

int64_t toInt64(const char *arg)
{
    return arg ? static_cast<int64_t>(strtol(arg, nullptr, 10)) : 0;
}

// A mask given in hexadecimal from its first "0x", else in decimal.
int64_t toMask(const char *arg)
{
    if (!arg) {
        return 0;
    }
    const char *hex = strstr(arg, "0x");
    return static_cast<int64_t>(hex ? strtoull(hex, nullptr, 16) : strtoull(arg, nullptr, 10));
}

} // namespace


void AppOptionTransform::transform(rapidjson::Document &doc, int key, const char *arg)
{
    OptionTransform::transform(doc, key, arg);

    switch (key) {
    case Options::Threads:
    case Options::Av:
    case Options::CpuPriority:
    case Options::HugePageSize:
    case Options::CpuMaxThreadsHint:
    case Options::CpuMemoryPool:
    case Options::RandomXInit:
    case Options::PauseOnActive:
    case Options::CudaBfactorHint:
    case Options::CudaBsleepHint:
        checkNumber(key, arg);
        break;
    case Options::RandomXWrmsr:
        if (arg) {
            checkNumber(key, arg);
        }
        break;
    case Options::OpenclPlatform:
        if (arg && strlen(arg) <= 2) {
            checkNumber(key, arg);
        }
        break;
    default:
        break;
    }

    switch (key) {
    case Options::Algo:
        return setSectionString(doc, "benchmark", "algo", arg);
    case Options::User:
        return setSectionString(doc, "benchmark", "user", arg);
    case Options::Stress:
        return setArrayString(doc, "pools", "user", "benchmark");
    case Options::Bench:
        setSectionBool(doc, "cpu", "huge-pages-jit", true);
        setSectionUint64(doc, "cpu", "priority", 2);
        setSectionBool(doc, "cpu", "yield", false);
        return setSectionString(doc, "benchmark", "size", arg);
    case Options::Submit:
        return setSectionBool(doc, "benchmark", "submit", true);
    case Options::Verify:
        return setSectionString(doc, "benchmark", "verify", arg);
    case Options::Seed:
        return setSectionString(doc, "benchmark", "seed", arg);
    case Options::Hash:
        return setSectionString(doc, "benchmark", "hash", arg);
    case Options::Token:
        return setSectionString(doc, "benchmark", "token", arg);
    case Options::Rotation:
        return setSectionString(doc, "benchmark", "rotation", arg);

    case Options::Threads:
        m_threads = toInt64(arg);
        return;
    case Options::Av: {
        static const int64_t kIntensity[] = { 2, 1, 2, 3, 4, 5, 3, 4, 5 };
        const int64_t av = toInt64(arg);
        m_intensity      = av >= 2 && av <= 10 ? kIntensity[av - 2] : 1;
        return setSectionBool(doc, "cpu", "hw-aes", av == 1 || av == 2 || av == 5 || av == 6 || av == 7);
    }
    case Options::CpuAffinity:
        m_affinity = toMask(arg);
        return;
    case Options::CpuPriority:
        return setSectionUint64(doc, "cpu", "priority", toUint64(arg));
    case Options::HugePageSize:
        return setSectionUint64(doc, "cpu", "huge-pages", toUint64(arg));
    case Options::NoHugePages:
        return setSectionBool(doc, "cpu", "huge-pages", false);
    case Options::NoCpu:
        return setSectionBool(doc, "cpu", "enabled", false);
    case Options::CpuMaxThreadsHint:
        return setSectionUint64(doc, "cpu", "max-threads-hint", toUint64(arg));
    case Options::CpuMemoryPool:
        return setSectionInt64(doc, "cpu", "memory-pool", toInt64(arg));
    case Options::CpuNoYield:
        return setSectionBool(doc, "cpu", "yield", false);
    case Options::CpuArgon2Impl:
        return setSectionString(doc, "cpu", "argon2-impl", arg);
    case Options::HugePagesJit:
        return setSectionBool(doc, "cpu", "huge-pages-jit", true);

    case Options::RandomXInit:
        return setSectionInt64(doc, "randomx", "init", toInt64(arg));
    case Options::RandomXNoNuma:
        return setSectionBool(doc, "randomx", "numa", false);
    case Options::RandomXMode:
        return setSectionString(doc, "randomx", "mode", arg);
    case Options::RandomX1GbPages:
        return setSectionBool(doc, "randomx", "1gb-pages", true);
    case Options::RandomXWrmsr:
        if (arg) {
            return setSectionInt64(doc, "randomx", "wrmsr", toInt64(arg));
        }
        return setSectionBool(doc, "randomx", "wrmsr", true);
    case Options::RandomXNoRdmsr:
        return setSectionBool(doc, "randomx", "rdmsr", false);
    case Options::RandomXCacheQos:
        return setSectionBool(doc, "randomx", "cache_qos", true);

    case Options::PauseOnBattery:
        return setBool(doc, "pause-on-battery", true);
    case Options::PauseOnActive:
        return setUint64(doc, "pause-on-active", toUint64(arg));

    case Options::OpenclPlatform:
        if (arg && strlen(arg) > 2) {
            return setSectionString(doc, "opencl", "platform", arg);
        }
        return setSectionUint64(doc, "opencl", "platform", toUint64(arg));
    case Options::OpenclDevices:
        m_opencl = true;
        return setSectionString(doc, "opencl", "devices-hint", arg);
    case Options::OpenclNoCache:
        return setSectionBool(doc, "opencl", "cache", false);
    case Options::OpenclLoader:
        return setSectionString(doc, "opencl", "loader", arg);
    case Options::Opencl:
        m_opencl = true;
        return;

    case Options::CudaBfactorHint:
        return setSectionUint64(doc, "cuda", "bfactor-hint", toUint64(arg));
    case Options::CudaBsleepHint:
        return setSectionUint64(doc, "cuda", "bsleep-hint", toUint64(arg));
    case Options::CudaDevices:
        setSectionBool(doc, "cuda", "enabled", true);
        return setSectionString(doc, "cuda", "devices-hint", arg);
    case Options::Cuda:
        return setSectionBool(doc, "cuda", "enabled", true);
    case Options::CudaLoader:
        return setSectionString(doc, "cuda", "loader", arg);

    default:
        return;
    }
}


void AppOptionTransform::finalize(rapidjson::Document &doc)
{
    OptionTransform::finalize(doc);

    if (m_threads != 0) {
        rapidjson::Value &cpu = section(doc, "cpu");
        setBool(doc, cpu, "kawpow", false);

        rapidjson::Value profile(rapidjson::kObjectType);
        auto &allocator = doc.GetAllocator();
        profile.AddMember("intensity", m_intensity, allocator);
        profile.AddMember("threads", m_threads, allocator);
        profile.AddMember("affinity", m_affinity, allocator);
        set(doc, cpu, "*", std::move(profile));
    }

    if (m_opencl) {
        setSectionBool(doc, "opencl", "enabled", true);
    }
}

} // namespace corvex
