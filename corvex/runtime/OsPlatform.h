#pragma once

#include "corvex/runtime/String.h"

#include <cstdint>
#include <limits>

namespace corvex {

// Operating-system services of the miner: TLS library start, user agent,
// priorities, power source and user idle time. One source per system
// implements them (OsPlatform_linux.cpp; OsPlatformInit.cpp is common). The
// /sys, /proc and /dev trees are read below a root folder that tests can
// replace.
class OsPlatform
{
public:
    // Reported when no input device can tell the idle time: a reading of 0
    // would keep a miner that pauses on user activity paused for ever.
    static constexpr uint64_t kLongIdle = std::numeric_limits<uint64_t>::max();

    static void init(const char *userAgent = nullptr);
    static const String &userAgent();
    static String defaultUserAgent();

    // The platform texts of the build, for the user agent and the banner.
    static const char *osName();         // "Linux"
    static const char *archName();       // "x86-64", "ARMv8", ...
    static const char *uaPlatform();     // "PC; Linux; x86_64", inside the user agent's parentheses
    static const char *compilerName();   // "gcc" or "clang"
    static int compilerMajor();
    static int compilerMinor();
    static int compilerPatch();

    static bool setThreadAffinity(uint64_t cpuId);
    static void setProcessPriority(int priority);
    static void setThreadPriority(int priority);
    static int niceForPriority(int priority);   // the nice value for a priority; -1 gives 0 and means "unchanged"

    // Background start: forks. The parent (or a failed fork) gets true and
    // the exit code to end with (0, or 1 when fork failed); the child detaches
    // with setsid, changes to "/" (failures logged, not fatal) and gets false.
    static bool detach(int &exitCode);

    static bool isOnBatteryPower();
    static uint64_t idleTime();                 // milliseconds since the last user input
    static int processId();

    static void setRootForTests(const char *root);   // "" (the default) is the real system
    static const String &root();
};

} // namespace corvex
