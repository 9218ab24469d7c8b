/*
 * Reads and writes the opencl configuration section and fills in missing thread profiles from the
 * devices of the first OpenCL platform. read copies the keys listed in kKeys and then always calls
 * generate. generate loads the OpenCL library, filters the devices by the hint list and asks
 * OclThreads for a profile per algorithm family; any profile added sets the save flag. get later
 * turns one algorithm's profile into launch entries, one per affinity.
 */
#include "corvex/gpu/opencl/OclConfig.h"

#include "corvex/backend/DeviceHints.h"
#include "corvex/gpu/opencl/OclLib.h"
#include "corvex/runtime/ConfigKey.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"

namespace corvex {

namespace {

using K = ConfigKey;

// Each key states its default as text and the command-line option it maps to; platform accepts a
// number in 0 .. UINT32_MAX or a name.
constexpr ConfigKey kKeys[] = {
    K::make("enabled", K::Bool, "false is used").fromOption("--opencl"),
    K::make("cache", K::Bool, "true is used").fromOption("--opencl-no-cache"),
    K::make("loader", K::Text, "the system's OpenCL library is used").fromOption("--opencl-loader"),
    K::make("devices-hint", K::Text, "every device is used").fromOption("--opencl-devices")
        .when(isDeviceHintList, "device numbers separated by commas"),
    K::make("platform", K::Int | K::Text, "the first platform is used").range(0, UINT32_MAX)
        .fromOption("--opencl-platform").says("a platform number or name"),
};

constexpr const ConfigKey &kEnabled     = pick(kKeys, "enabled");
constexpr const ConfigKey &kCache       = pick(kKeys, "cache");
constexpr const ConfigKey &kLoader      = pick(kKeys, "loader");
constexpr const ConfigKey &kDevicesHint = pick(kKeys, "devices-hint");

} // namespace


const ConfigShape OclConfig::kShape(kKeys, true);


void OclConfig::read(const rapidjson::Value &value)
{
    if (value.IsObject()) {
        m_enabled = kEnabled.getBool(value, m_enabled);
        m_cache   = kCache.getBool(value, m_cache);
        // Unlike enabled and cache, an absent loader resets to null instead of keeping the earlier
        // value.
        m_loader  = kLoader.getText(value, nullptr);

        // Hints are appended, so reading twice accumulates device numbers.
        const std::vector<uint32_t> hints = parseDeviceHints(kDevicesHint.getText(value, nullptr));
        m_devicesHint.insert(m_devicesHint.end(), hints.begin(), hints.end());

        m_threads.read(value);
    }
    else if (value.IsBool()) {
        m_enabled = value.GetBool();
    }
    else {
        // Any other value leaves the settings as they were but still reaches generate below.
        m_shouldSave = true;
    }

    generate();
}


rapidjson::Value OclConfig::toJSON(rapidjson::Document &doc) const
{
    auto &allocator = doc.GetAllocator();
    rapidjson::Value out(rapidjson::kObjectType);

    out.AddMember(rapidjson::StringRef(kEnabled.name), m_enabled, allocator);
    out.AddMember(rapidjson::StringRef(kCache.name), m_cache, allocator);
    out.AddMember(rapidjson::StringRef(kLoader.name), m_loader.isEmpty() ? rapidjson::Value() : m_loader.toJSON(doc), allocator);
    m_threads.toJSON(out, doc);

    return out;
}


std::vector<OclLaunchData> OclConfig::get(const IMiner *miner, const Algorithm &algorithm, const OclPlatform &platform,
                                          const std::vector<OclDevice> &devices) const
{
    std::vector<OclLaunchData> out;
    const OclThreads &profile = m_threads.get(m_threads.profileName(algorithm, false));

    for (const OclThread &thread : profile.data()) {
        // A profile may name an index past the device list, for example index 2 with two devices;
        // that thread is logged and gets no entry.
        if (thread.index() >= devices.size()) {
            Logger::print(LogLevel::INFO, "%s\x1b[0;33m skip non-existing device with index \x1b[0m\x1b[1;33m%u\x1b[0m",
                          LogTag::opencl(), thread.index());
            continue;
        }
        for (int64_t affinity : thread.threads()) {
            out.emplace_back(miner, algorithm, devices[thread.index()], platform, thread, m_cache, affinity);
        }
    }

    return out;
}


OclPlatform OclConfig::platform()
{
    const std::vector<OclPlatform> platforms = OclPlatform::get();
    return platforms.empty() ? OclPlatform() : platforms[0];
}


void OclConfig::generate()
{
    // Generation is skipped when the section is disabled, when a "*" profile exists, or when the
    // library named by loader (or the system's, when loader is empty) does not load.
    if (!m_enabled || m_threads.has("*") || !OclLib::init(m_loader.isEmpty() ? nullptr : m_loader.data())) {
        return;
    }

    const OclPlatform first = platform();
    if (!first.isValid()) {
        return;
    }

    std::vector<OclDevice> devices;
    for (OclDevice &device : first.devices()) {
        if (m_devicesHint.empty()) {
            devices.push_back(std::move(device));
            continue;
        }
        // With hints, a device is kept only if its index is listed; the kept devices follow the
        // platform's order, not the order of the hints.
        for (uint32_t index : m_devicesHint) {
            if (index == device.index()) {
                devices.push_back(std::move(device));
                break;
            }
        }
    }

    // Only a nonzero count of added profiles or disabled algorithms marks the section for saving.
    if (generate(devices) > 0) {
        m_shouldSave = true;
    }
}


size_t OclConfig::generate(const std::vector<OclDevice> &devices)
{
    if (devices.empty()) {
        return 0;
    }

    size_t count = 0;
    // Disables an algorithm only when it has no profile, and counts each such disabling as a
    // change.
    auto disable = [this, &count](Algorithm::Id id) {
        if (!m_threads.isExist(id)) {
            m_threads.disable(id);
            ++count;
        }
    };

    count += generate("cn", Algorithm::CN_1, devices);
    count += generate("cn/2", Algorithm::CN_2, devices);
    disable(Algorithm::CN_0);

    count += generate("cn-lite", Algorithm::CN_LITE_1, devices);
    disable(Algorithm::CN_LITE_0);

    count += generate("cn-heavy", Algorithm::CN_HEAVY_0, devices);
    count += generate("cn-pico", Algorithm::CN_PICO_0, devices);
    count += generate("cn/upx2", Algorithm::CN_UPX2, devices);

    // RX_WOW and RX_ARQMA get a profile of their own only when it differs from the RX_0 profile;
    // otherwise only "rx" is stored. rx is moved last because the loop compares against it.
    OclThreads rx(devices, Algorithm::RX_0);
    for (Algorithm::Id id : { Algorithm::RX_WOW, Algorithm::RX_ARQMA }) {
        const Algorithm algorithm(id);
        if (m_threads.isExist(algorithm)) {
            continue;
        }
        OclThreads profile(devices, algorithm);
        if (!profile.isEqual(rx)) {
            count += m_threads.move(algorithm.name(), std::move(profile));
        }
    }
    count += m_threads.move("rx", std::move(rx));

    count += generate("kawpow", Algorithm::KAWPOW_RVN, devices);

    return count;
}


size_t OclConfig::generate(const char *name, const Algorithm &algorithm, const std::vector<OclDevice> &devices)
{
    // An algorithm that already has a profile, or whose name is already taken, adds nothing.
    if (m_threads.isExist(algorithm) || m_threads.has(name)) {
        return 0;
    }
    return m_threads.move(name, OclThreads(devices, algorithm));
}

} // namespace corvex
