// corvex's configuration as the program loads it: command-line options
// through the option table and transform, configuration files, the default
// search, then the settings read from the chain. Nothing is searched on disk:
// HOME names no folder and the program's folder holds no configuration.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "corvex/core/BaseKernel.h"
#include "corvex/core/RuntimeConfig.h"
#include "corvex/runtime/ProcessInfo.h"

namespace fuzz {

// The program's command line: its path "corvex" and the arguments.
class CommandLine
{
public:
    explicit CommandLine(std::vector<std::string> arguments);
    CommandLine(const CommandLine &) = delete;
    CommandLine &operator=(const CommandLine &) = delete;

    const corvex::ProcessInfo &process() const { return *m_process; }

private:
    std::vector<std::string> m_args;
    std::vector<char *> m_argv;
    std::unique_ptr<corvex::ProcessInfo> m_process;
};

// The program's configuration factory: its configuration (with the cpu,
// randomx, opencl and cuda sections) and its option transform.
corvex::ConfigFactory appConfigFactory();

// Puts back the process-wide settings a read changes, so each input starts alike.
void resetCorvexSettings();

// The configuration loaded for the arguments after the program path; null
// when none is usable. problems, when given, receives the number of lines
// that named a value, option or file as not used as written.
std::unique_ptr<corvex::RuntimeConfig> loadCorvexConfig(const std::vector<std::string> &arguments,
                                                        size_t *problems = nullptr);

// A usable configuration, written as the program saves it and loaded again,
// must stay usable, give no line of the check, and after that first save it
// must write the same document each time.
void checkSaveAndReload(const corvex::RuntimeConfig &config);

} // namespace fuzz
