// CPU information on described machines (hwloc synthetic topologies, never
// only this host), the automatic profiles it gives, and the thread profile
// forms of the "cpu" section.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include "JsonText.h"
#include "corvex/backend/CpuThreads.h"
#include "corvex/backend/TopologyCpuInfo.h"
#include "corvex/runtime/Algorithm.h"
#include "corvex/runtime/OsPlatform.h"

using namespace corvex;

namespace {

constexpr size_t kMiB = 1024 * 1024;

// Renders each profile entry as (affinity,intensity) in order, so a whole profile compares as one
// string. An empty profile gives "".
std::string threadsText(const CpuThreads &threads)
{
    std::string out;
    for (const CpuThread &t : threads.data()) {
        out += "(" + std::to_string(t.affinity()) + "," + std::to_string(t.intensity()) + ")";
    }
    return out;
}

// Whether the flags line of this host's /proc/cpuinfo lists the word.
bool hostCpuFlag(const std::string &flag)
{
    // Only the first line starting with "flags" is examined. An unreadable file or a missing line
    // gives false.
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("flags", 0) == 0) {
            // Tabs become spaces so that "flags\t\t:" and tab-separated words can be searched for
            // space-delimited whole words.
            std::replace(line.begin(), line.end(), '\t', ' ');
            // The trailing space lets the last word match. The surrounding spaces keep "aes" from
            // matching inside a longer flag name.
            return (line + " ").find(" " + flag + " ") != std::string::npos;
        }
    }
    return false;
}

} // namespace


TEST(TopologyCpuInfo, DescribedMachines)
{
    struct Case
    {
        const char *topology;
        size_t threads, cores, packages, nodes, l2, l3;
        std::vector<uint32_t> nodeIndexes;
    };
    // Fields are: topology string, logical processors, cores, packages, nodes, L2 bytes, L3 bytes,
    // and the expected node index list.
    const Case cases[] = {
        // One package, one node: no node list.
        { "pack:1 l3:1(size=8388608) l2:4(size=1048576) core:1 pu:2", 8, 4, 1, 1, 4 * kMiB, 8 * kMiB, {} },
        // Two packages, a NUMA node each, caches summed over both.
        { "pack:2 [numa] l3:1(size=16777216) l2:4(size=1048576) core:1 pu:2", 16, 8, 2, 2, 8 * kMiB, 32 * kMiB, { 0, 1 } },
        // Eight cores whose L2 sums to 32 MiB count 16 MiB.
        { "pack:1 l2:2(size=16777216) core:4 pu:1", 8, 8, 1, 1, 16 * kMiB, 0, {} },
        // One 16 MiB L2 over eight cores stays; no L3 at all.
        { "pack:1 l2:1(size=16777216) core:8 pu:1", 8, 8, 1, 1, 16 * kMiB, 0, {} },
    };

    for (const Case &c : cases) {
        TopologyCpuInfo info(c.topology);
        EXPECT_EQ(info.threads(), c.threads) << c.topology;
        EXPECT_EQ(info.cores(), c.cores) << c.topology;
        EXPECT_EQ(info.packages(), c.packages) << c.topology;
        EXPECT_EQ(info.nodes(), c.nodes) << c.topology;
        EXPECT_EQ(info.L2(), c.l2) << c.topology;
        EXPECT_EQ(info.L3(), c.l3) << c.topology;
        EXPECT_EQ(info.nodeIndexes(), c.nodeIndexes) << c.topology;
        // One unit is expected per logical processor. The rfind(..., 0) == 0 check below is a
        // prefix test on the backend name.
        EXPECT_EQ(info.units().size(), c.threads) << c.topology;
        EXPECT_EQ(std::string(info.backend()).rfind("hwloc/", 0), 0u);
        EXPECT_NE(info.topology(), nullptr);
    }
}


TEST(TopologyCpuInfo, AutomaticProfiles)
{
    // 4 cores × 2 processing units gives 8 logical processors, which share one 8 MiB L3.
    TopologyCpuInfo info("pack:1 l3:1(size=8388608) core:4 pu:2");

    // One entry per logical processor, with affinities 0 to 7 and intensity 0. Format 0 and the
    // equal cn/r profile show that both families get the same plain list.
    const CpuThreads rx = info.threads(Algorithm("rx/0"), 100);
    EXPECT_EQ(threadsText(rx), "(0,0)(1,0)(2,0)(3,0)(4,0)(5,0)(6,0)(7,0)");
    EXPECT_EQ(rx.format(), 0u);
    EXPECT_TRUE(rx.isEqual(info.threads(Algorithm("rx/0"), 50)));       // the hint changes nothing
    EXPECT_TRUE(rx.isEqual(info.threads(Algorithm("cn/r"), 100)));
    EXPECT_EQ(threadsText(info.threads(Algorithm("ghostrider"), 100)), "(0,8)(1,8)(2,8)(3,8)(4,8)(5,8)(6,8)(7,8)");
}


TEST(TopologyCpuInfo, FlagsAndJson)
{
    TopologyCpuInfo info("pack:1 core:2 pu:1");
    // A flag index at FLAG_MAX is outside the table and throws rather than reading past it.
    EXPECT_THROW(info.has(ICpuInfo::FLAG_MAX), std::out_of_range);
#if defined(__x86_64__) || defined(__i386__)
    // The kernel's own reading of the AES instructions, not ours.
    const bool aes = hostCpuFlag("aes");
    // On x86 the answer must match the host kernel's flag list. Elsewhere only has() and hasAES()
    // are checked against each other.
    EXPECT_EQ(info.has(ICpuInfo::FLAG_AES), aes);
#else
    const bool aes = info.has(ICpuInfo::FLAG_AES);
#endif
    EXPECT_EQ(info.hasAES(), aes);

    rapidjson::Document doc;
    const rapidjson::Value json = info.toJSON(doc);
    // The member names are compared in order, so toJSON must emit exactly these keys in exactly
    // this sequence.
    const char *const keys[] = { "brand", "aes", "avx2", "x64", "64_bit", "l2", "l3", "cores", "threads",
                                 "packages", "nodes", "backend", "msr", "assembly", "arch", "flags" };
    ASSERT_EQ(json.MemberCount(), sizeof(keys) / sizeof(keys[0]));
    size_t i = 0;
    for (auto it = json.MemberBegin(); it != json.MemberEnd(); ++it, ++i) {
        EXPECT_STREQ(it->name.GetString(), keys[i]);
    }
    EXPECT_EQ(json["threads"].GetUint64(), 2u);
    EXPECT_EQ(json["aes"].GetBool(), aes);
    // The flags array is expected to hold "aes" alone when the host has it, and to be empty
    // otherwise.
    EXPECT_EQ(test::jsonText(json["flags"]), aes ? "[\"aes\"]" : "[]");
}


// A virtual machine is told by the word "hypervisor" in the flags line of
// cpuinfo; the brand is the model name.
TEST(TopologyCpuInfo, VirtualMachineAndBrandFromCpuinfo)
{
    struct Case
    {
        const char *cpuinfo;
        bool vm;
    };
    // "hypervisors" must not count, so the match is on the whole word. A cpuinfo with no flags
    // line is not a virtual machine.
    const Case cases[] = {
        { "processor\t: 0\nmodel name\t: Test CPU 9000\nflags\t\t: fpu vme hypervisor sse\n", true },
        { "processor\t: 0\nmodel name\t: Test CPU 9000\nflags\t\t: hypervisor\n", true },
        { "processor\t: 0\nmodel name\t: Test CPU 9000\nflags\t\t: fpu hypervisors sse\n", false },
        { "processor\t: 0\nmodel name\t: Test CPU 9000\nflags\t\t: fpu sse\n", false },
        { "processor\t: 0\nmodel name\t: Test CPU 9000\n", false },
    };

    // mkdtemp replaces the trailing XXXXXX in place. The brand and VM expectations rely on
    // proc/cpuinfo being read from under this root.
    char dir[] = "/tmp/corvex-cpuinfo-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string proc = std::string(dir) + "/proc";
    ASSERT_EQ(mkdir(proc.c_str(), 0700), 0);
    OsPlatform::setRootForTests(dir);
    for (const Case &c : cases) {
        // The temporary stream is flushed and closed at the end of this statement, before
        // TopologyCpuInfo reads the file.
        std::ofstream(proc + "/cpuinfo") << c.cpuinfo;
        TopologyCpuInfo info("pack:1 core:2 pu:1");
        EXPECT_EQ(info.has(ICpuInfo::FLAG_VM), c.vm) << c.cpuinfo;
        EXPECT_EQ(info.isVM(), c.vm) << c.cpuinfo;
        EXPECT_STREQ(info.brand(), "Test CPU 9000");
    }
    OsPlatform::setRootForTests("");
    // The file goes first, then proc, then the directory, because rmdir only removes empty
    // directories.
    unlink((proc + "/cpuinfo").c_str());
    rmdir(proc.c_str());
    rmdir(dir);
}


TEST(CpuThreads, ReadForms)
{
    struct Case
    {
        const char *json;
        const char *threads;
        const char *written;
    };
    // In the object form, a string affinity is a bit mask, read in hex with 0x (0x5 → processors 0
    // and 2) and in decimal without it (12 → 2 and 3). Threads beyond the set bits get -1. In the
    // array form, a plain number is an affinity with intensity 0. The pairs [9,1] and [-1,4] are
    // dropped, and "x" and 3.5 become -1.
    const Case cases[] = {
        { R"({"intensity": 3, "threads": 2, "affinity": "0x5"})", "(0,3)(2,3)", R"({"intensity":3,"threads":2,"affinity":5})" },
        { R"({"intensity": 3, "threads": 3, "affinity": 5})", "(0,3)(2,3)(-1,3)", R"({"intensity":3,"threads":3,"affinity":5})" },
        { R"({"intensity": 8, "threads": 2, "affinity": "12"})", "(2,1)(3,1)", R"({"intensity":1,"threads":2,"affinity":12})" },
        { R"({"threads": 2})", "(-1,1)(-1,1)", R"({"intensity":1,"threads":2,"affinity":-1})" },
        { R"({"threads": 5000})", nullptr, nullptr },   // 1024 at most
        { R"([[2, 4], 6, [9, 1]])", "(4,2)(6,0)", "[[2,4],6]" },
        { R"([[-1, 4], [1, -2], "x", 3.5])", "(-2,1)(-1,0)(-1,0)", "[[1,-2],-1,-1]" },
        { R"(7)", "", "[]" },
    };

    for (const Case &c : cases) {
        rapidjson::Document doc;
        doc.Parse(c.json);
        const CpuThreads threads(doc);
        // The 5000-thread case has no expected text. Only the cap on the count is checked.
        if (!c.threads) {
            EXPECT_EQ(threads.count(), CpuThreads::kMaxObjectThreads) << c.json;
            continue;
        }
        EXPECT_EQ(threadsText(threads), c.threads) << c.json;
        rapidjson::Document out;
        EXPECT_EQ(test::jsonText(threads.toJSON(out)), c.written) << c.json;
    }
}
