#pragma once

#include "corvex/runtime/ProcessArguments.h"
#include "corvex/runtime/String.h"

namespace corvex {

// The process's arguments and its well-known directories. Construction
// applies --data-dir (or -d): the process changes into that directory and,
// when that succeeds, it becomes the data directory. Main thread only.
class ProcessInfo
{
public:
    enum Location : int {
        ExeDir  = 0,
        WorkDir = 1,
        DataDir = 2,   // the --data-dir directory, else ExeDir
        HomeDir = 3,
        TempDir = 4,
    };

    ProcessInfo(int argc, char **argv);

    const ProcessArguments &arguments() const { return m_arguments; }

    // The directory, or "<dir>/<fileName>" when a file name is given; empty
    // when the directory cannot be determined.
    static String location(Location location, const char *fileName = nullptr);
    static String exePath();
    static const String &dataDir();

private:
    ProcessArguments m_arguments;
};

} // namespace corvex
