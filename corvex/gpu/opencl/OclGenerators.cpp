/*
 * Chooses an automatic OpenCL thread for a device and algorithm by trying four rules in a fixed
 * order. Each rule returns false without touching the output when the algorithm or device does not
 * fit or the intensity comes out zero. Otherwise it appends exactly one thread and returns true.
 * Intensities come from the compute units and from how many scratchpads fit into the smaller of
 * global memory and the largest allocation.
 */
#include "corvex/gpu/opencl/OclDevice.h"

#include <algorithm>
#include <cstring>

#include "corvex/gpu/opencl/OclThreads.h"
#include "corvex/randomx/variant_config.h"
#include "corvex/runtime/Algorithm.h"

// The automatic thread profiles: one rule per algorithm family and GPU model.
// M is the algorithm's scratchpad, CU the compute units, G the global memory
// and A the largest allocation of the device.

namespace corvex {

namespace {

constexpr uint64_t kMiB           = 1024 * 1024;
constexpr uint64_t kDatasetMemory = 0x89FFFFC0;   // the RandomX dataset and a reserve


bool isCn(const Algorithm &algorithm)
{
    return (algorithm.id() >> 24) == 'c';
}


// The CryptoNight ids of base variant 2.
bool isBase2(const Algorithm &algorithm)
{
    return ((algorithm.id() >> 8) & 0xFF) == 2;
}


// Scratchpads of M + 224 bytes that fit into the smaller of G and A after the reserve.
uint64_t fitting(const OclDevice &device, uint64_t memory, uint64_t reserve)
{
    // Example: 8 GiB global memory with a 4 GiB largest allocation uses 4 GiB. With a 128 MiB
    // reserve and a 2 MiB scratchpad, that gives (4096 - 128) MiB / (2 MiB + 224) = 1983.
    const uint64_t usable = std::min(device.globalMemSize(), device.maxMemAllocSize());
    return usable > reserve ? (usable - reserve) / (memory + 224) : 0;
}


bool randomX(const OclDevice &device, const Algorithm &algorithm, OclThreads &out)
{
    if (algorithm.family() != Algorithm::FAMILY_RANDOM_X) {
        return false;
    }

    const uint64_t P  = uint64_t(randomx::configFor(algorithm.id())->scratchpadL3) + 32768;
    const uint64_t CU = device.computeUnits();
    const uint64_t G  = device.globalMemSize();

    // Gfx902 gets a fixed profile before any memory math: 128 for fewer than 5 compute units, 256
    // otherwise.
    if (device.type() == OclDevice::Gfx902) {
        out.add(OclThread::randomx(device.index(), CU < 5 ? 128 : 256, 8, 1, true, true, 6));
        return true;
    }

    bool gcnAsm = false;
    uint64_t F  = 16;
    // These ranges depend on the declared order of OclDevice::Type. Gfx902 lies outside
    // Baffin..Gfx906 and is handled above.
    if (device.type() >= OclDevice::Baffin && device.type() <= OclDevice::Gfx906) {
        gcnAsm = true;
    }
    else if (device.type() >= OclDevice::Gfx1010 && device.type() <= OclDevice::Gfx1012) {
        gcnAsm = true;
        F      = 64;
    }
    else if (device.type() == OclDevice::Gfx1030) {
        F = 64;
    }

    const uint64_t free = G >= kDatasetMemory ? G - kDatasetMemory : G;
    // L is half the threads that fit beside the dataset, capped at F per compute unit and rounded
    // down to 64. For example, 36 CUs with F 16 cap it at 576.
    uint64_t L          = (free / P) / 2;
    L                   = std::min(F * CU, L) / 64 * 64;

    // Under 4 threads per compute unit (144 for 36 CUs), the intensity is recomputed from all of
    // G, ignoring the dataset, and datasetHost is set below.
    const uint64_t intensity = L < 4 * CU ? (G / P) / 2 / 64 * 64 : L;
    if (intensity == 0) {
        return false;
    }

    const bool datasetHost = G < kDatasetMemory || L < 4 * CU;
    out.add(OclThread::randomx(device.index(), static_cast<uint32_t>(intensity), 8,
                               device.vendorId() == OclVendor::Amd ? 2 : 1, gcnAsm, datasetHost, 6));
    return true;
}


bool kawPow(const OclDevice &device, const Algorithm &algorithm, OclThreads &out)
{
    if (algorithm.family() != Algorithm::FAMILY_KAWPOW) {
        return false;
    }

    // Gfx1010 through Gfx1030 get twice the per-CU intensity, and 128 instead of 256 as the next
    // value.
    const bool navi = device.type() >= OclDevice::Gfx1010 && device.type() <= OclDevice::Gfx1030;
    out.add(OclThread::kawpow(device.index(), device.computeUnits() * (navi ? 524288 : 262144), navi ? 128 : 256));
    return true;
}


bool gcnCn(const OclDevice &device, const Algorithm &algorithm, OclThreads &out)
{
    if (!isCn(algorithm) || device.vendorId() != OclVendor::Amd ||
        (device.type() != OclDevice::Gfx900 && device.type() != OclDevice::Gfx906)) {
        return false;
    }

    const uint64_t M  = algorithm.l3();
    const uint64_t CU = device.computeUnits();
    uint64_t E        = fitting(device, M, 128 * kMiB);

    // The scratchpad cap is 4048 below 2 MiB and 2024 otherwise; one specific algorithm id on a
    // 56-CU Gfx900 gets 1792.
    uint64_t cap = M < 2 * kMiB ? 4048 : 2024;
    if (device.type() == OclDevice::Gfx900 && CU == 56 && (algorithm.id() >> 8) == 0x631502) {
        cap = 1792;
    }
    E = std::min(E, cap);

    uint32_t worksize = isBase2(algorithm) ? 16 : 8;
    uint64_t raw      = 0;
    if (device.type() == OclDevice::Gfx900 && algorithm.family() == Algorithm::FAMILY_CN_HEAVY && CU == 64 &&
        E > 976) {
        raw = 976;
    }
    else {
        // Rounds down to a multiple of CU. E 2024 with 60 CUs gives 1980, which becomes 1976 after
        // rounding to worksize 8.
        raw = CU * (E / CU);
        if (raw == 0) {
            return false;
        }
        if (algorithm.family() == Algorithm::FAMILY_CN_FEMTO || algorithm.family() == Algorithm::FAMILY_CN_PICO) {
            worksize = 64;
        }
    }

    const bool base2 = isBase2(algorithm);
    out.add(OclThread::cn(device.index(), static_cast<uint32_t>(raw / worksize * worksize), worksize, base2 ? 2 : 1,
                          base2 ? 1 : 2, 2, 8));
    return true;
}


bool genericCn(const OclDevice &device, const Algorithm &algorithm, OclThreads &out)
{
    if (!isCn(algorithm) || device.type() == OclDevice::Gfx902) {
        return false;
    }

    const uint64_t M  = algorithm.l3();
    const uint64_t CU = device.computeUnits();
    const char *name  = device.name().data() ? device.name().data() : "";

    uint64_t cap     = 0;
    uint64_t reserve = 128 * kMiB;
    switch (device.vendorId()) {
    case OclVendor::Nvidia:
        cap = 4096;
        if (strstr(name, "P100") || strstr(name, "V100")) {
            cap     = 40000;
            reserve = 512 * kMiB;
        }
        break;

    case OclVendor::Intel:
        cap     = 8 * CU * (M < 2 * kMiB ? 2 : 1);
        reserve = cap == 40000 ? 512 * kMiB : 128 * kMiB;
        break;

    default:
        cap = M < 2 * kMiB ? 2000 : 1000;
        break;
    }

    // Example: E 2000 with 36 CUs gives m 6 and I 1728, the largest multiple of 8 x 36 not above
    // E.
    const uint64_t E = std::min<uint64_t>(static_cast<uint32_t>(fitting(device, M, reserve)), cap);
    const uint64_t m = E / (8 * CU);
    uint64_t I       = 8 * CU * m;
    if (I == 0) {
        return false;
    }

    uint32_t threads      = 1;
    uint32_t stridedIndex = 0;
    if (device.vendorId() == OclVendor::Amd) {
        // Baffin, Gfx804 and AMD devices with at most 16 CUs use 4 per CU instead of 8.
        // CryptoNight-heavy halves this again.
        if (device.type() == OclDevice::Baffin || device.type() == OclDevice::Gfx804 || CU <= 16) {
            I = 4 * CU * m;
            if (algorithm.family() == Algorithm::FAMILY_CN_HEAVY) {
                I /= 2;
            }
            if (I == 0) {
                return false;
            }
        }
        threads      = device.globalMemSize() > 2 * I * M + 128 * kMiB ? 2 : 1;
        stridedIndex = isBase2(algorithm) ? 2 : 1;
    }

    out.add(OclThread::cn(device.index(), static_cast<uint32_t>(I / 8 * 8), 8, stridedIndex, 2, threads, 8));
    return true;
}

} // namespace


bool OclDevice::generate(const Algorithm &algorithm, OclThreads &out) const
{
    // The first rule that appends a thread ends the search, so later rules only see cases the
    // earlier ones rejected.
    return randomX(*this, algorithm, out) || kawPow(*this, algorithm, out) || gcnCn(*this, algorithm, out) ||
           genericCn(*this, algorithm, out);
}

} // namespace corvex
