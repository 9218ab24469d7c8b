// corvex's configuration as the program loads it: command-line options
// through the option table and transform, configuration files, the default
// search, then the settings read from the chain. Nothing is searched on disk:
// HOME names no folder and the program's folder holds no configuration.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "corvex/core/RuntimeConfig.h"

namespace fuzz {

// A configuration object of the program (its settings and the cpu, randomx,
// opencl and cuda sections), as the program's configuration factory makes them.
corvex::RuntimeConfig *newAppConfig();

// Puts back the process-wide settings a read changes, so each input starts alike.
void resetCorvexSettings();

// The configuration loaded for the arguments after the program path; null
// when none is usable.
std::unique_ptr<corvex::RuntimeConfig> loadCorvexConfig(const std::vector<std::string> &arguments);

// A usable configuration, written as the program saves it and loaded again,
// must stay usable, and after that first save it must write the same
// document each time.
void checkSaveAndReload(const corvex::RuntimeConfig &config);

} // namespace fuzz
