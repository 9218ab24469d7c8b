/*
 * Fills the basic CPU description on Linux: the brand, the logical processor count with one unit
 * per processor, and the AES and virtual-machine flags. The brand is the first "model name" value
 * from /proc/cpuinfo under the platform root. Without one it falls back to a fixed name on aarch64
 * or to the architecture name elsewhere. AES comes from CPUID leaf 1 on x86 or from the aux vector
 * on aarch64, and the VM flag from a "hypervisor" word in the cpuinfo flags.
 */
#include "corvex/backend/BasicCpuInfo.h"

#include <fstream>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#   include <cpuid.h>
#elif defined(__aarch64__)
#   include <sys/auxv.h>
#   include <asm/hwcap.h>
#endif

#include "corvex/runtime/OsPlatform.h"
#include "corvex/runtime/String.h"

namespace corvex {

namespace {

bool hardwareAes()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid returns 0 when leaf 1 is unsupported, and the check then gives false without
    // testing ecx.
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_AES) != 0;
#elif defined(__aarch64__)
    return (getauxval(AT_HWCAP) & HWCAP_AES) != 0;
#else
    return false;
#endif
}

// The value of the first "key : value" line of cpuinfo with that key.
std::string cpuinfoValue(const char *key)
{
    const String &root = OsPlatform::root();
    // If the file cannot be opened, the first getline fails and the caller gets an empty string.
    std::ifstream in(std::string(root.data(), root.size()) + "/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        // The key is compared after trimming, so "model name\t: X" matches "model name"; later
        // lines with the same key are ignored.
        if (colon != std::string::npos && trim(line.substr(0, colon)) == key) {
            return trim(line.substr(colon + 1));
        }
    }
    return {};
}

} // namespace


BasicCpuInfo::BasicCpuInfo()
{
#if defined(__aarch64__)
    m_brand = "ARMv8";
#else
    m_brand = OsPlatform::archName();
#endif
    const std::string model = cpuinfoValue("model name");
    if (!model.empty()) {
        m_brand = model;
    }

    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure, so at least one thread and one unit are kept.
    m_threads         = online > 0 ? static_cast<size_t>(online) : 1;
    for (size_t i = 0; i < m_threads; ++i) {
        m_units.push_back(static_cast<int32_t>(i));
    }

    if (hardwareAes()) {
        m_flags |= uint64_t(1) << FLAG_AES;
    }
    // The spaces around the list make the match whole-word and let the first or last flag match,
    // e.g. "fpu hypervisor" becomes " fpu hypervisor ".
    if ((" " + cpuinfoValue("flags") + " ").find(" hypervisor ") != std::string::npos) {
        m_flags |= uint64_t(1) << FLAG_VM;
    }
}

} // namespace corvex
