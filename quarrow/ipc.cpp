/*
 * Answers the page's calls in the window. systemInfo gathers facts about the machine and the
 * application into an Info, and infoJson writes it by hand as one JSON object. statusJson writes
 * the rig's health and state. The start and open-link calls read a single text argument from a
 * JSON array. registerIPC binds each call name to a lambda that holds a reference to the rig or
 * the window, so both must outlive the window's bindings. Every call answers with a PageResult: a
 * success, with or without JSON, or a failure carrying an error sentence.
 */
#include "quarrow/ipc.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "quarrow/jsonwrite.h"
#include "quarrow/metrics.h"
#include "quarrow/rig.h"
#include "quarrow/sysinfo.h"
#include "quarrow/validate.h"

namespace quarrow {

namespace {

// The platform names in the style of "darwin"/"arm64".
std::string archName() {
    utsname u{};
    // A failing uname gives an empty name. A machine name with no mapping below passes through
    // unchanged, e.g. "riscv64".
    if (::uname(&u) != 0) return {};
    std::string m = u.machine;
    if (m == "x86_64") return "amd64";
    if (m == "aarch64") return "arm64";
    if (m == "i686" || m == "i386") return "386";
    return m;
}

void member(std::string& out, const char* key, bool first = false) {
    // Writes the separating comma unless first, then the quoted key and its colon; the caller
    // appends the value, so only an object's first member may pass true.
    if (!first) out += ',';
    appendJsonString(out, key);
    out += ':';
}

// The single text argument of a page call; none when the arguments are not [text].
std::optional<std::string> textArgument(const std::string& argsJson) {
    // Parsed without exceptions, so malformed text comes back discarded. E.g. ["text"] gives text;
    // [], [1] and {} give none; elements after the first are ignored.
    auto args = nlohmann::json::parse(argsJson, nullptr, false);
    if (args.is_discarded() || !args.is_array() || args.empty() || !args[0].is_string()) return std::nullopt;
    return args[0].get<std::string>();
}

}  // namespace

Info systemInfo(bool selfTest) {
    Info info;
    info.OS = "linux";
    info.Arch = archName();
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure, which becomes 0 cores.
    info.Cores = n > 0 ? n : 0;
    info.PerfCores = info.Cores;
    info.EffCores = 0;
    int64_t perf = sysctlInt("hw.perflevel0.logicalcpu");
    if (perf > 0) {
        info.PerfCores = perf;
        int64_t eff = sysctlInt("hw.perflevel1.logicalcpu");
        if (eff > 0) info.EffCores = eff;
    }
    // Keeps the performance count within the total, e.g. 10 reported on 8 cores gives 8.
    info.PerfCores = std::min(info.PerfCores, info.Cores);
    info.CoreKinds = coreKinds();
    info.CPU = sysctlString("machdep.cpu.brand_string");
    int64_t mem = sysctlInt("hw.memsize");
    // Rounds the bytes to the nearest GiB by adding half a GiB before dividing, e.g. 16.4 GiB
    // gives 16 and 16.5 GiB gives 17.
    if (mem > 0) info.MemoryGB = (mem + (int64_t(512) << 20)) / (int64_t(1) << 30);
    info.Translated = sysctlInt("sysctl.proc_translated") == 1;
    info.HasBattery = readHealth().battery >= 0;
    Config both;
    both.Miner = "BOTH";
    // Takes the commands of a "BOTH" config and sets each miner's flag by whether its program path
    // exists; a Src other than "cpu" or "gpu" changes nothing.
    for (const auto& spec : buildCommands(both)) {
        bool exists = ::access(spec.Path.c_str(), F_OK) == 0;
        if (spec.Src == "cpu") info.CPUMiner = exists;
        if (spec.Src == "gpu") info.GPUMiner = exists;
    }
    info.SelfTest = selfTest;
    return info;
}

std::string infoJson(const Info& i) {
    std::string o = "{";
    member(o, "appVersion", true);
    appendJsonString(o, i.AppVersion);
    member(o, "os");
    appendJsonString(o, i.OS);
    member(o, "arch");
    appendJsonString(o, i.Arch);
    member(o, "cpu");
    appendJsonString(o, i.CPU);
    member(o, "cores");
    appendJsonInt(o, i.Cores);
    member(o, "perfCores");
    appendJsonInt(o, i.PerfCores);
    member(o, "effCores");
    appendJsonInt(o, i.EffCores);
    member(o, "coreKinds");
    appendJsonString(o, i.CoreKinds);
    member(o, "memoryGB");
    appendJsonInt(o, i.MemoryGB);
    for (auto [key, value] : {std::pair<const char*, bool>{"hasBattery", i.HasBattery},
                              {"cpuMiner", i.CPUMiner},
                              {"gpuMiner", i.GPUMiner},
                              {"translated", i.Translated},
                              {"selfTest", i.SelfTest}}) {
        member(o, key);
        o += value ? "true" : "false";
    }
    o += "}";
    return o;
}

std::string statusJson(const Health& health, const State& state) {
    // A record that toJson cannot write becomes null, so the answer always keeps both members.
    return "{\"health\":" + toJson(health).value_or("null") + ",\"state\":" + toJson(state).value_or("null") + "}";
}

PageResult callQdxStart(Rig& rig, const std::string& argsJson) {
    auto text = textArgument(argsJson);
    std::optional<Config> cfg = text ? configFromJson(*text) : std::nullopt;
    // A missing argument and settings that configFromJson rejects give the same error.
    if (!cfg) return PageResult::failure(kSettingsUnreadable);
    std::string error = rig.Start(*cfg);
    return error.empty() ? PageResult::success() : PageResult::failure(error);
}

PageResult callQdxOpenURL(const std::string& argsJson, const UrlLauncher& launcher) {
    std::string error = openURL(textArgument(argsJson).value_or(""), launcher);
    return error.empty() ? PageResult::success() : PageResult::failure(error);
}

void registerIPC(Window& window, Rig& rig, bool selfTest, UrlLauncher launcher) {
    window.bind("qdxInfo", [selfTest](const std::string&) { return PageResult::success(infoJson(systemInfo(selfTest))); });
    window.bind("qdxStatus", [&rig](const std::string&) {
        auto [health, state] = rig.Snapshot();
        return PageResult::success(statusJson(health, state));
    });
    window.bind("qdxStart", [&rig](const std::string& args) { return callQdxStart(rig, args); });
    window.bind("qdxStop", [&rig](const std::string&) {
        // Stop runs only while the rig is not closed; the call succeeds either way.
        if (!rig.closed()) rig.Stop();
        return PageResult::success();
    });
    window.bind("qdxOpenURL", [launcher](const std::string& args) { return callQdxOpenURL(args, launcher); });
    // The page calls it before it opens its event stream again: the stream
    // then carries the window's key, whatever became of the engine's cookies.
    window.bindAsync("qdxReconnect", [&window](const std::string&, Window::Reply reply) {
        // The page's call stays open until the cookie callback sends the reply.
        window.renewPageCookie([reply] { reply(PageResult::success()); });
    });
}

}  // namespace quarrow
