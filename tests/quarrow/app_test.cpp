// Start-up helpers and the page functions that need no window.
#include "quarrow/app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "quarrow/hub.h"
#include "quarrow/ipc.h"
#include "quarrow/rig.h"
#include "quarrow/validate.h"

namespace fs = std::filesystem;
using namespace quarrow;

namespace {

TEST(App, PortsAndSwitches) {
    EXPECT_EQ(appPort(false), 47271);
    EXPECT_EQ(appPort(true), 47272);
    for (auto [value, on] : {std::pair<const char*, bool>{"1", true}, {"true", false}, {"yes", false}, {"0", false},
                             {"", false}, {" 1", false}}) {
        ::setenv("QDX_TEST_SWITCH", value, 1);
        EXPECT_EQ(envSwitch("QDX_TEST_SWITCH"), on) << value;
    }
    ::unsetenv("QDX_TEST_SWITCH");
    EXPECT_FALSE(envSwitch("QDX_TEST_SWITCH"));
}

TEST(App, VersionStampAndPageAddress) {
    EXPECT_EQ(buildStamp(""), "2.2.7");
    EXPECT_EQ(buildStamp("/nonexistent/quarrow"), "2.2.7");
    fs::path f = fs::temp_directory_path() / ("qdx-stamp-" + std::to_string(::getpid()));
    std::ofstream(f) << "x";
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(buildStamp(f.string()), "2.2.7-" + std::to_string(st.st_mtime));
    fs::remove(f);

    EXPECT_EQ(queryEscape("2.2.7-1700000000"), "2.2.7-1700000000");
    EXPECT_EQ(queryEscape("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
    EXPECT_EQ(pageAddress(47271, "2.2.7 x"), "http://127.0.0.1:47271/?v=2.2.7+x");
}

TEST(App, ResourcesFolderOnlyWithItsPage) {
    fs::path root = fs::temp_directory_path() / ("qdx-bundle-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    fs::create_directories(root / "Resources");
    const std::string before = fs::current_path().string();

    // No "dist": the working directory stays.
    EXPECT_EQ(enterResourcesDir((root / "bin" / "quarrow").string()), before);
    fs::create_directories(root / "Resources" / "dist");
    EXPECT_EQ(enterResourcesDir((root / "bin" / "quarrow").string()), fs::canonical(root / "Resources").string());
    fs::current_path(before);
    // A relative executable path is taken against the working directory.
    fs::current_path(root);
    EXPECT_EQ(enterResourcesDir("./bin/quarrow"), fs::canonical(root / "Resources").string());
    fs::current_path(before);
    EXPECT_EQ(enterResourcesDir(""), before);
    fs::remove_all(root);
}

TEST(App, AlreadyOpenPage) {
    std::string page = alreadyOpenPage();
    for (const char* part : {"<title>Quarrow</title>", "Quarrow Is Already Open",
                             "Only one copy can run at a time. Switch to the Quarrow window that is already open, or "
                             "quit it and open this one again.",
                             "#f5f3ee", "#1c1d21", "#101217", "#eceef2", "max-width: 300px", "padding: 24px",
                             "15px/1.5"})
        EXPECT_NE(page.find(part), std::string::npos) << part;
}

TEST(PageFunctions, InfoMembersInOrder) {
    Info info;
    info.OS = "linux";
    info.Arch = "amd64";
    info.CPU = "Test \"CPU\"";
    info.Cores = 10;
    info.PerfCores = 8;
    info.EffCores = 2;
    info.CoreKinds = "PPPPPPPPEE";
    info.MemoryGB = 16;
    info.GPUMiner = true;
    EXPECT_EQ(infoJson(info),
              "{\"appVersion\":\"2.2.7\",\"os\":\"linux\",\"arch\":\"amd64\",\"cpu\":\"Test \\\"CPU\\\"\","
              "\"cores\":10,\"perfCores\":8,\"effCores\":2,\"coreKinds\":\"PPPPPPPPEE\",\"memoryGB\":16,"
              "\"hasBattery\":false,\"cpuMiner\":false,\"gpuMiner\":true,\"translated\":false,\"selfTest\":false}");

    Info real = systemInfo(true);
    EXPECT_GT(real.Cores, 0);
    EXPECT_LE(real.PerfCores, real.Cores);
    EXPECT_EQ(real.CoreKinds.size(), static_cast<size_t>(real.Cores));
    EXPECT_TRUE(real.SelfTest);
    EXPECT_EQ(real.OS, "linux");
    EXPECT_FALSE(nlohmann::json::parse(infoJson(real), nullptr, false).is_discarded());
}

// The records as the stream writes them: "t" first, members in their fixed order, text escaped.
TEST(PageFunctions, StatusIsTheStreamsFirstTwoRecords) {
    EXPECT_EQ(statusJson(Health{}, State{}),
              R"({"health":{"t":"health","power":"unknown","battery":-1,"thermal":"unknown","lowPower":false},)"
              R"("state":{"t":"state","mining":false,"paused":"","running":[],"since":0,"miner":"","threads":0,)"
              R"("error":""}})");

    Health h;
    h.power = "battery";
    h.battery = 42;
    h.thermal = "fair";
    h.lowPower = true;
    State s;
    s.mining = true;
    s.paused = "thermal";
    s.running = {"cpu", "gpu"};
    s.since = 1765800000123;
    s.miner = "BOTH";
    s.threads = 4;
    s.error = "pool <down> & out";
    EXPECT_EQ(statusJson(h, s),
              R"({"health":{"t":"health","power":"battery","battery":42,"thermal":"fair","lowPower":true},)"
              R"("state":{"t":"state","mining":true,"paused":"thermal","running":["cpu","gpu"],)"
              R"("since":1765800000123,"miner":"BOTH","threads":4,"error":"pool \u003cdown\u003e \u0026 out"}})");
}

TEST(PageFunctions, StartAndOpenSentences) {
    Hub hub;
    RigEnv env;
    env.baseDir = "/nonexistent";
    Rig rig(hub, buildCommands, [] { return Health{}; }, env);
    EXPECT_EQ(callQdxStart(rig, "[\"not json\"]").text, kSettingsUnreadable);
    EXPECT_EQ(callQdxStart(rig, "[\"{\\\"threads\\\":\\\"4\\\"}\"]").text, kSettingsUnreadable);
    EXPECT_EQ(callQdxStart(rig, "[]").text, kSettingsUnreadable);
    PageResult empty = callQdxStart(rig, "[\"{}\"]");
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.text, "Pick a coin first, then press Start.");

    auto never = [](const std::string&) { return true; };
    EXPECT_TRUE(callQdxOpenURL("[\" https://example.com \"]", never).ok);
    PageResult ftp = callQdxOpenURL("[\"ftp://example.com\"]", never);
    EXPECT_FALSE(ftp.ok);
    EXPECT_EQ(ftp.text, "That link could not be opened because it is not a web address.");
    EXPECT_FALSE(callQdxOpenURL("[]", never).ok);
}

}  // namespace
