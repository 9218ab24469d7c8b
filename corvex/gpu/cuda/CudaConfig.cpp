/*
 * Reads and writes the "cuda" configuration section and proposes missing thread profiles. The key
 * table gives each key its type, default note, range and command-line option, and read takes its
 * values through it. Every read then calls generate, whose once-per-process flag is set only after
 * the plug-in loads and finds devices. get turns the algorithm's profile into launch entries for
 * the devices found.
 */
#include "corvex/gpu/cuda/CudaConfig.h"

#include <algorithm>

#include "corvex/backend/DeviceHints.h"
#include "corvex/gpu/cuda/CudaDevice.h"
#include "corvex/gpu/cuda/CudaLib.h"
#include "corvex/runtime/ConfigKey.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"

namespace corvex {

namespace {

// Set only after a generation gets past the plug-in and device checks, so a failed plug-in load
// leaves the next read to try again.
bool generated = false;   // process-wide: profiles are proposed once

using K = ConfigKey;

constexpr ConfigKey kKeys[] = {
    K::make("enabled", K::Bool, "false is used").fromOption("--cuda"),
    K::make("loader", K::Text, "the default plug-in is used").fromOption("--cuda-loader"),
    K::make("bfactor-hint", K::Int, "0 is used").range(0, CudaThread::kMaxBfactor).clamp(UINT32_MAX, "12 is used")
        .fromOption("--cuda-bfactor-hint"),
    K::make("bsleep-hint", K::Int, "0 is used").range(0, UINT32_MAX).fromOption("--cuda-bsleep-hint"),
    K::make("devices-hint", K::Text, "every device is used").fromOption("--cuda-devices")
        .when(isDeviceHintList, "device numbers separated by commas"),
};

constexpr const ConfigKey &kEnabled     = pick(kKeys, "enabled");
constexpr const ConfigKey &kLoader      = pick(kKeys, "loader");
constexpr const ConfigKey &kBfactorHint = pick(kKeys, "bfactor-hint");
constexpr const ConfigKey &kBsleepHint  = pick(kKeys, "bsleep-hint");
constexpr const ConfigKey &kDevicesHint = pick(kKeys, "devices-hint");

} // namespace


const ConfigShape CudaConfig::kShape(kKeys, true);


void CudaConfig::read(const rapidjson::Value &value)
{
    if (value.IsObject()) {
        m_enabled     = kEnabled.getBool(value, m_enabled);
        // Unlike the keys around it, loader falls back to null rather than to its current value.
        m_loader      = kLoader.getText(value, nullptr);
        m_bfactorHint = static_cast<uint32_t>(kBfactorHint.getUint(value, m_bfactorHint));
        m_bsleepHint  = static_cast<uint32_t>(kBsleepHint.getUint(value, m_bsleepHint));
        m_devicesHint = parseDeviceHints(kDevicesHint.getText(value, nullptr));
        m_threads.read(value);
    }
    else if (value.IsBool()) {
        m_enabled = value.GetBool();
    }
    else {
        m_shouldSave = true;
    }

    // Generation runs after every kind of value, including a missing section.
    generate();
}


rapidjson::Value CudaConfig::toJSON(rapidjson::Document &doc) const
{
    auto &allocator = doc.GetAllocator();
    rapidjson::Value out(rapidjson::kObjectType);
    out.AddMember(rapidjson::StringRef(kEnabled.name), m_enabled, allocator);
    out.AddMember(rapidjson::StringRef(kLoader.name), m_loader.isEmpty() ? rapidjson::Value() : m_loader.toJSON(doc), allocator);
    m_threads.toJSON(out, doc);
    return out;
}


std::vector<CudaLaunchData> CudaConfig::get(const IMiner *miner, const Algorithm &algorithm,
                                            const std::vector<CudaDevice> &devices) const
{
    std::vector<CudaLaunchData> out;
    const CudaThreads &profile = m_threads.get(m_threads.profileName(algorithm, false));

    for (const CudaThread &thread : profile.data()) {
        auto device = std::find_if(devices.begin(), devices.end(),
                                   [&](const CudaDevice &d) { return d.index() == thread.index(); });
        if (device == devices.end()) {
            Logger::print(LogLevel::INFO, "%s\x1b[0;33m skip non-existing device with index \x1b[0m\x1b[1;33m%u\x1b[0m",
                          LogTag::nvidia(), thread.index());
            continue;
        }
        out.emplace_back(miner, algorithm, thread, *device);
    }
    return out;
}


void CudaConfig::generate()
{
    // Skipped when generation already ran in this process, when the section is off, or when a "*"
    // profile exists.
    if (generated || !m_enabled || m_threads.has("*")) {
        return;
    }
    // A plug-in that fails to load, reports a zero runtime or driver version, or sees no device
    // ends generation without setting the flag.
    if (!CudaLib::init(loaderPath()) || CudaLib::runtimeVersion() == 0 || CudaLib::driverVersion() == 0 ||
        CudaLib::deviceCount() == 0) {
        return;
    }

    const std::vector<CudaDevice> devices =
        CudaLib::devices(static_cast<int32_t>(m_bfactorHint), static_cast<int32_t>(m_bsleepHint), m_devicesHint);
    if (devices.empty()) {
        return;
    }

    const size_t count = generate(devices);
    generated          = true;
    // m_shouldSave is set from the count, so it is false when nothing was stored or disabled.
    m_shouldSave       = count > 0;
}


size_t CudaConfig::generate(const std::vector<CudaDevice> &devices)
{
    size_t count = 0;

    // Marks an algorithm disabled only when it has no entry yet, and counts it.
    auto disable = [&](const Algorithm &algorithm) {
        if (!m_threads.isExist(algorithm)) {
            m_threads.disable(algorithm);
            ++count;
        }
    };

    // Each store is skipped when its algorithm already has an entry or its name is taken, so
    // existing profiles are kept.
    count += store("cn", Algorithm::CN_1, devices);
    count += store("cn/2", Algorithm::CN_2, devices);
    disable(Algorithm::CN_0);
    count += store("cn-lite", Algorithm::CN_LITE_1, devices);
    disable(Algorithm::CN_LITE_0);
    count += store("cn-heavy", Algorithm::CN_HEAVY_0, devices);
    count += store("cn-pico", Algorithm::CN_PICO_0, devices);
    count += store("cn/upx2", Algorithm::CN_UPX2, devices);

    CudaThreads rx(devices, Algorithm::RX_0);
    // A RandomX variant gets a profile of its own only when its threads differ from the base rx
    // threads.
    const std::pair<const char *, Algorithm::Id> variants[] = {
        { "rx/wow", Algorithm::RX_WOW }, { "rx/arq", Algorithm::RX_ARQMA }, { "rx/keva", Algorithm::RX_KEVA }
    };
    for (const auto &variant : variants) {
        const Algorithm algorithm(variant.second);
        if (m_threads.isExist(algorithm) || m_threads.has(variant.first)) {
            continue;
        }
        CudaThreads threads(devices, algorithm);
        if (threads != rx) {
            count += m_threads.move(variant.first, std::move(threads));
        }
    }
    // rx is moved only after the loop, because every variant is compared against it.
    count += m_threads.move("rx", std::move(rx));

    count += store("kawpow", Algorithm::KAWPOW_RVN, devices);
    return count;
}


size_t CudaConfig::store(const char *name, const Algorithm &algorithm, const std::vector<CudaDevice> &devices)
{
    // Returns 0 for an existing algorithm or name; otherwise the value move returns is counted.
    if (m_threads.isExist(algorithm) || m_threads.has(name)) {
        return 0;
    }
    return m_threads.move(name, CudaThreads(devices, algorithm));
}

} // namespace corvex
