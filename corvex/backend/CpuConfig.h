#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <rapidjson/document.h>

#include "corvex/backend/CpuLaunchData.h"
#include "corvex/backend/CpuThreads.h"
#include "corvex/backend/Threads.h"
#include "corvex/runtime/ConfigKey.h"
#include "corvex/runtime/String.h"

namespace corvex {

class IMiner;

// The "cpu" section: whether and how the CPU mines (hardware AES, huge pages
// and their size, the memory pool, priority, yield) and its thread profiles.
// Every read completes the profiles with automatic ones from the CPU
// information (one thread per logical processor) and marks the section for
// saving when it added any. No value is rejected: mistyped or out-of-range
// values fall back as kShape says. Plain value; loop thread.
class CpuConfig
{
public:
    enum AesMode : uint32_t { AES_AUTO = 0, AES_HW = 1, AES_SOFT = 2 };

    static constexpr uint64_t kDefaultHugePageSize = 2048;   // KiB
    static constexpr uint64_t kMaxHugePageSize     = 1048576;
    static constexpr uint32_t kAutoAssembly        = 1;
    // The section's keys; its other members are thread profiles.
    static const ConfigShape kShape;

    // The "cpu" member's value; a null value stands for a missing section.
    void read(const rapidjson::Value &value);
    rapidjson::Value toJSON(rapidjson::Document &doc) const;

    // One launch entry per thread of the algorithm's profile; empty for
    // KawPow and for an algorithm without a profile.
    std::vector<CpuLaunchData> get(const IMiner *miner, const Algorithm &algorithm) const;

    // On, off, or what the CPU information says.
    bool isHwAES() const;
    // The memory pool's pages of 2 MiB: the setting, or for "true" the larger
    // of the logical processors and L3 / 2 MiB.
    size_t memPoolSize() const;

    bool isEnabled() const                          { return m_enabled; }
    bool isHugePages() const                        { return m_hugePageSize != 0; }
    bool isHugePagesJit() const                     { return m_hugePagesJit; }
    bool isShouldSave() const                       { return m_shouldSave; }
    bool isYield() const                            { return m_yield; }
    int priority() const                            { return m_priority; }
    int memoryPool() const                          { return m_memoryPool; }
    uint32_t aesMode() const                        { return m_aes; }
    uint32_t assembly() const                       { return m_assembly; }
    uint32_t limit() const                          { return m_limit; }
    uint64_t hugePageSize() const                   { return m_hugePageSize; }
    const String &argon2Impl() const                { return m_argon2Impl; }
    const Threads<CpuThreads> &threads() const      { return m_threads; }

private:
    void generate();

    uint32_t m_aes          = AES_AUTO;
    uint32_t m_assembly     = kAutoAssembly;
    bool m_enabled          = true;
    bool m_hugePagesJit     = false;
    bool m_shouldSave       = false;
    bool m_yield            = true;
    int m_memoryPool        = 0;
    int m_priority          = -1;
    uint64_t m_hugePageSize = kDefaultHugePageSize;
    String m_argon2Impl;
    Threads<CpuThreads> m_threads;
    uint32_t m_limit        = 100;
};

} // namespace corvex
