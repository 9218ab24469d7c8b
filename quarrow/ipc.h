#pragma once
// The functions the page calls in the window: qdxInfo, qdxStatus, qdxStart,
// qdxStop and qdxOpenURL, and qdxReconnect, which the page calls before it
// opens its event stream again (the window gives its key cookie to the web
// engine again first). Each gives a JSON result or an error sentence; none
// throws.
#include <string>

#include "quarrow/events.h"
#include "quarrow/openurl.h"
#include "quarrow/window.h"

namespace quarrow {

class Rig;

inline constexpr const char* kAppVersion = "2.2.7";

// The computer and the application, for qdxInfo.
struct Info {
    std::string AppVersion = kAppVersion;
    std::string OS;
    std::string Arch;
    std::string CPU;
    int64_t Cores = 0;
    int64_t PerfCores = 0;
    int64_t EffCores = 0;
    std::string CoreKinds;
    int64_t MemoryGB = 0;
    bool HasBattery = false;
    bool CPUMiner = false;
    bool GPUMiner = false;
    bool Translated = false;
    bool SelfTest = false;
};

Info systemInfo(bool selfTest);
std::string infoJson(const Info& info);
// {"health":...,"state":...}
std::string statusJson(const Health& health, const State& state);

// Binds the functions in the window; they act on the rig and the window.
void registerIPC(Window& window, Rig& rig, bool selfTest, UrlLauncher launcher = xdgOpenLauncher());

// The page functions themselves, callable without a window (arguments as a JSON array text).
PageResult callQdxStart(Rig& rig, const std::string& argsJson);
PageResult callQdxOpenURL(const std::string& argsJson, const UrlLauncher& launcher);

}  // namespace quarrow
