/*
 * Resolves the process's directories through the event library's path getters and applies the
 * data-directory option at construction. The constructor seeds rand, then changes into --data-dir
 * or -d and records that directory. location reads the recorded directory for DataDir, falls back
 * to the executable's folder, and joins an optional file name with '/'.
 */
#include "corvex/runtime/ProcessInfo.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <uv.h>

namespace corvex {

namespace {

constexpr size_t kPathSize = 520;

String dataDirectory;

using PathGetter = int (*)(char *, size_t *);

String fromLibrary(PathGetter getter)
{
    char buf[kPathSize];
    size_t size = sizeof(buf);
    // The getter takes the buffer size in size and sets it to the path length. A negative result
    // means failure and gives an empty String.
    if (getter(buf, &size) < 0) {
        return {};
    }
    return String(buf, size);
}

} // namespace

ProcessInfo::ProcessInfo(int argc, char **argv) :
    m_arguments(argc, argv)
{
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    // Seeds with the current milliseconds mixed with this object's address.
    srand(static_cast<unsigned>(static_cast<uint64_t>(now) ^ reinterpret_cast<uintptr_t>(this)));

    const char *dir = m_arguments.value("--data-dir", "-d");
    if (!dir) {
        return;
    }
    std::string path(dir);
    // One trailing separator is dropped: "/srv/miner/" becomes "/srv/miner", while "/" becomes
    // empty and is ignored.
    if (!path.empty() && (path.back() == '/' || path.back() == '\\')) {
        path.pop_back();
    }
    if (path.empty()) {
        return;
    }
    // If the change fails, the data directory stays unset and DataDir falls back to ExeDir.
    if (uv_chdir(path.c_str()) == 0) {
        dataDirectory = String(path.data(), path.size());
    }
}

String ProcessInfo::exePath()
{
    return fromLibrary(uv_exepath);
}

const String &ProcessInfo::dataDir()
{
    return dataDirectory;
}

String ProcessInfo::location(Location location, const char *fileName)
{
    String dir;
    switch (location) {
    case ExeDir: {
        const String exe = exePath();
        // Cuts at the last '/': "/opt/app/miner" gives "/opt/app". A path without any '/' is kept
        // whole.
        const char *slash = exe.isNull() ? nullptr : strrchr(exe.data(), '/');
        dir = slash ? String(exe.data(), static_cast<size_t>(slash - exe.data())) : exe;
        break;
    }
    case WorkDir:
        dir = fromLibrary(uv_cwd);
        break;
    case DataDir:
        // The recursion ends after one step because ExeDir never recurses.
        dir = dataDirectory.isEmpty() ? ProcessInfo::location(ExeDir) : dataDirectory;
        break;
    case HomeDir:
        dir = fromLibrary(uv_os_homedir);   // HOME, else the user database
        break;
    case TempDir:
        dir = fromLibrary(uv_os_tmpdir);    // TMPDIR, TMP, TEMP, TEMPDIR, else /tmp
        break;
    default:
        // Any other value gives an empty String.
        return {};
    }

    if (dir.isEmpty()) {
        return {};
    }
    if (!fileName) {
        return dir;
    }
    // Example: DataDir "/srv" with "config.json" gives "/srv/config.json".
    std::string joined(dir.data(), dir.size());
    joined.push_back('/');
    joined.append(fileName);
    return String(joined.data(), joined.size());
}

} // namespace corvex
