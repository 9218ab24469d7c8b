/*
 * Implements the platform queries for Linux: build texts, priorities, background start, battery
 * state, user idle time and the process id. Files under /sys and /dev are reached through path,
 * which prefixes the root folder set by setRootForTests, so tests can point the battery and idle
 * checks at a fake tree. The user agent lives in a function-local static that init fills and
 * userAgent returns.
 */
#include "corvex/runtime/OsPlatform.h"

#include "corvex/runtime/Logger.h"
#include "corvex/runtime/Version.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uv.h>

namespace corvex {

namespace {

// Empty by default, which makes every path the real system path.
String rootDir("");

std::string path(const char *relative)
{
    return std::string(rootDir.data(), rootDir.size()) + relative;
}

// Only the first whitespace-separated word is kept, so "Not charging" reads as "Not". A missing or
// unreadable file gives an empty string.
std::string readWord(const std::string &file)
{
    std::ifstream in(file);
    std::string word;
    in >> word;
    return word;
}

// An empty prefix matches every name.
bool startsWith(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

} // namespace

String &userAgentStorage()
{
    // Assigned by init in OsPlatformInit.cpp; it stays empty until init runs.
    static String agent;
    return agent;
}

const String &OsPlatform::userAgent()
{
    return userAgentStorage();
}

String OsPlatform::defaultUserAgent()
{
    char buf[256];
    // snprintf cuts the text at 255 characters. The shape is "<name>/<version> (PC; Linux; x86_64)
    // libuv/<version> gcc/<major>.<minor>.<patch>".
    snprintf(buf, sizeof(buf), "%s/%s (%s) libuv/%s %s/%d.%d.%d", CORVEX_APP_NAME, CORVEX_APP_VERSION, uaPlatform(),
             uv_version_string(), compilerName(), compilerMajor(), compilerMinor(), compilerPatch());
    return buf;
}

const char *OsPlatform::osName()
{
    return "Linux";
}

const char *OsPlatform::archName()
{
#if defined(__x86_64__)
    return "x86-64";
#elif defined(__aarch64__)
    return "ARMv8";
#else
    return "unknown";
#endif
}

const char *OsPlatform::uaPlatform()
{
#if defined(__x86_64__)
    return "PC; Linux; x86_64";
#elif defined(__aarch64__)
    return "PC; Linux; arm64";
#else
    return "PC; Linux; unknown";
#endif
}

const char *OsPlatform::compilerName()
{
#if defined(__clang__)
    return "clang";
#else
    return "gcc";
#endif
}

int OsPlatform::compilerMajor()
{
#if defined(__clang__)
    return __clang_major__;
#else
    return __GNUC__;
#endif
}

int OsPlatform::compilerMinor()
{
#if defined(__clang__)
    return __clang_minor__;
#else
    return __GNUC_MINOR__;
#endif
}

int OsPlatform::compilerPatch()
{
#if defined(__clang__)
    return __clang_patchlevel__;
#else
    return __GNUC_PATCHLEVEL__;
#endif
}

bool OsPlatform::setThreadAffinity(uint64_t)
{
    // Does nothing here and reports success.
    return true;   // workers are placed when they are created
}

void OsPlatform::setProcessPriority(int)
{
}

int OsPlatform::niceForPriority(int priority)
{
    // A lower priority number gives a higher nice value and so less CPU: 1 gives 5 and 5 gives
    // -15. Any value outside -1..5, 0 included, falls to 19. Negative nice values need privileges,
    // and setThreadPriority ignores the failure when they are missing.
    switch (priority) {
    case -1:
        return 0;
    case 1:
        return 5;
    case 2:
        return 0;
    case 3:
        return -5;
    case 4:
        return -10;
    case 5:
        return -15;
    default:
        return 19;
    }
}

void OsPlatform::setThreadPriority(int priority)
{
    if (priority == -1) {
        return;
    }
    // Linux keeps the nice value per thread: this renices the calling thread.
    setpriority(PRIO_PROCESS, 0, niceForPriority(priority));
}

bool OsPlatform::detach(int &exitCode)
{
    // Both processes return from fork. Only the child goes on to the detaching steps below.
    const pid_t pid = fork();
    if (pid < 0) {
        exitCode = 1;
        return true;
    }
    if (pid > 0) {
        exitCode = 0;
        return true;
    }

    // A new session drops the controlling terminal, so closing the starting terminal does not end
    // the child.
    if (setsid() < 0) {
        Logger::print(LogLevel::ERR, "setsid() failed (errno = %d)", errno);
    }
    // Leaving the start directory keeps the child from holding that directory busy.
    if (chdir("/") < 0) {
        Logger::print(LogLevel::ERR, "chdir() failed (errno = %d)", errno);
    }
    return false;
}

bool OsPlatform::isOnBatteryPower()
{
    const std::string base = path("/sys/class/power_supply");
    DIR *dir = opendir(base.c_str());
    if (!dir) {
        return false;   // no power-supply class at all: a machine without a battery
    }

    bool mainsOnline   = false;
    bool hasBattery    = false;
    bool charging      = false;
    // Combines every supply. Any online supply that is not a battery means the machine is not on
    // battery. Otherwise it is on battery only when a system battery exists and no battery reports
    // Charging, Full or Not charging.
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string supply = base + "/" + entry->d_name;
        const std::string type   = readWord(supply + "/type");
        if (type == "Battery") {
            // Peripheral batteries (mice, keyboards) say so in "scope".
            if (readWord(supply + "/scope") == "Device") {
                continue;
            }
            hasBattery = true;
            const std::string status = readWord(supply + "/status");
            // Example: one battery with status "Discharging" and an adapter with online "0" give
            // true. The same battery with status "Full" gives false.
            if (status == "Charging" || status == "Full" || status == "Not") {   // "Not charging"
                charging = true;
            }
        }
        else if (!type.empty() && readWord(supply + "/online") == "1") {
            mainsOnline = true;   // Mains, USB, wireless ...
        }
    }
    closedir(dir);

    if (mainsOnline || !hasBattery) {
        return false;
    }
    return !charging;
}

uint64_t OsPlatform::idleTime()
{
    // Terminal devices record the time of their last input as their access
    // time; the newest one is the last user input that can be seen.
    int64_t newest = -1;
    // Keeps the newest access time, in milliseconds since the epoch, among the matching entries.
    // Entries that cannot be stat'ed are skipped.
    auto scan = [&newest](const std::string &dirPath, const char *prefix, bool digitsOnly) {
        DIR *dir = opendir(dirPath.c_str());
        if (!dir) {
            return;
        }
        while (dirent *entry = readdir(dir)) {
            const char *name = entry->d_name;
            if (name[0] == '.' || !startsWith(name, prefix)) {
                continue;
            }
            const char *rest = name + strlen(prefix);
            // With digitsOnly, the name after the prefix must start with a digit: "tty3" passes,
            // but "tty" and "ttyS0" do not.
            if (digitsOnly && (!*rest || !isdigit(static_cast<unsigned char>(*rest)))) {
                continue;
            }
            struct stat st{};
            if (stat((dirPath + "/" + name).c_str(), &st) != 0) {
                continue;
            }
            const int64_t atime = static_cast<int64_t>(st.st_atim.tv_sec) * 1000 + st.st_atim.tv_nsec / 1000000;
            if (atime > newest) {
                newest = atime;
            }
        }
        closedir(dir);
    };
    // Pseudo-terminals are named by number alone, so the prefix is empty.
    scan(path("/dev/pts"), "", true);
    scan(path("/dev"), "tty", true);

    // No readable terminal was found, so the long idle value is reported instead of 0.
    if (newest < 0) {
        return kLongIdle;
    }
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    // An access time in the future gives 0. Example: now = 10000 and newest = 7500 give 2500 ms.
    return now > newest ? static_cast<uint64_t>(now - newest) : 0;
}

int OsPlatform::processId()
{
    return static_cast<int>(getpid());
}

void OsPlatform::setRootForTests(const char *root)
{
    // Null resets the root to the real system.
    rootDir = root ? root : "";
}

const String &OsPlatform::root()
{
    return rootDir;
}

} // namespace corvex
