// Thread profiles: which profile serves an algorithm, reading a section's
// profiles, aliases and disabled algorithms, and writing them back.

#include <gtest/gtest.h>

#include <string>

#include <rapidjson/document.h>

#include "JsonText.h"
#include "corvex/backend/CpuThreads.h"
#include "corvex/backend/Threads.h"

using namespace corvex;

namespace {

// Parses one section's JSON text and has a fresh Threads read it, so each case below starts from
// nothing but that section.
Threads<CpuThreads> readSection(const char *json)
{
    rapidjson::Document doc;
    doc.Parse(json);
    Threads<CpuThreads> threads;
    threads.read(doc);
    return threads;
}

// Serializes with toJSON into an empty object document and returns its text, so the expectations
// compare exact member order and spelling.
std::string written(const Threads<CpuThreads> &threads)
{
    rapidjson::Document doc(rapidjson::kObjectType);
    threads.toJSON(doc, doc);
    return test::jsonText(doc);
}

} // namespace


TEST(Threads, ProfileResolution)
{
    struct Case
    {
        const char *section;
        const char *algorithm;
        const char *profile;
    };
    // The rows expect this order: a disabling entry wins over everything; then the algorithm's own
    // name, then an alias, then its family ("cn" for "cn/1"); then a sibling entry such as "cn/2"
    // serving "cn/r" and "cn/half"; then "*". "cn" does not serve "cn-lite/1". A key with a
    // trailing space is a different key, and true or a number is neither a disable nor an alias.
    const Case cases[] = {
        { R"({"rx": [0], "*": [1]})", "rx/wow", "rx" },
        { R"({"rx": [0], "*": [1]})", "cn/0", "*" },
        { R"({"*": [1]})", "argon2/chukwa", "*" },
        { R"({"*": [1], "cn/0": false})", "cn/0", "" },
        { R"({"cn": [0], "cn/2": [1]})", "cn/r", "cn/2" },
        { R"({"cn": [0], "cn/2": [1]})", "cn/half", "cn/2" },
        { R"({"cn": [0], "cn/2": [1]})", "cn/1", "cn" },
        { R"({"cn": [0], "cn/2": [1]})", "cn/fast", "cn" },
        { R"({"cn": [0], "cn/2": [1]})", "cn-lite/1", "" },
        { R"({"cn-lite": [0]})", "cn-lite/1", "cn-lite" },
        { R"({"argon2": [0]})", "argon2/chukwav2", "argon2" },
        { R"({"rx/0": [0], "rx/0 ": false})", "rx/0", "rx/0" },
        { R"({"rx/0": [0], "rx/0": false})", "rx/0", "" },         // disabled beats its own profile
        { R"({"rx/wow": [1], "rx/arq": "rx/wow"})", "rx/arq", "rx/wow" },
        { R"({"rx/arq": "rx/wow"})", "rx/arq", "" },               // no such profile: disabled
        { R"({"rx": [0], "rx/0": true, "rx/wow": 5})", "rx/0", "rx" },
        { R"({"ghostrider": [[8, 0]]})", "ghostrider", "ghostrider" },
        { R"({})", "rx/0", "" },
    };

    for (const Case &c : cases) {
        const Threads<CpuThreads> threads = readSection(c.section);
        // With false the lookup may fall back past the algorithm's own name, as the family and "*"
        // rows need.
        const String name = threads.profileName(Algorithm(c.algorithm), false);
        // An empty name is turned into "" because EXPECT_STREQ needs a string. The section and
        // algorithm are streamed so that a failing row names itself.
        EXPECT_STREQ(name.isEmpty() ? "" : name.data(), c.profile) << c.section << " " << c.algorithm;
    }

    const Threads<CpuThreads> threads = readSection(R"({"rx": [0, 1], "*": [1]})");
    EXPECT_TRUE(threads.profileName(Algorithm("rx/0"), true).isEmpty());     // strict: own name or alias only
    // The non-strict get falls back to the two-thread "rx" profile, although the strict name
    // lookup just above found nothing.
    EXPECT_EQ(threads.get(Algorithm("rx/0"), false).count(), 2u);
    EXPECT_TRUE(threads.get(String()).isEmpty());
    EXPECT_EQ(threads.get(String()).affinity(), -1);
}


TEST(Threads, ReadCountsProfilesAndWritesBack)
{
    rapidjson::Document doc;
    // The section mixes every kind of entry. "enabled" and the empty array are not profiles, "rx"
    // appears twice, some keys differ only in case, "x/y" is no known algorithm, and "cn/1"
    // aliases a profile that does not exist.
    doc.Parse(R"({"enabled": true, "rx": [0, 1], "empty": [], "cn": {"threads": 2},
                  "rx": [5], "CN/R": false, "x/y": false, "rx/wow": "rx", "RX/WOW": "cn", "cn/1": "nothing"})");
    Threads<CpuThreads> threads;
    // Only "rx" and "cn" count, which gives 2.
    EXPECT_EQ(threads.read(doc), 2u);
    EXPECT_EQ(threads.get(String("rx")).count(), 2u);        // the first of two members wins
    EXPECT_TRUE(threads.isDisabled(Algorithm("cn/r")));
    // An alias to a missing profile ("nothing") disables its algorithm. "CN/R" disables cn/r
    // whatever the key's case.
    EXPECT_TRUE(threads.isDisabled(Algorithm("cn/1")));
    EXPECT_TRUE(threads.isExist(Algorithm("rx/wow")));
    EXPECT_STREQ(threads.profileName(Algorithm("rx/wow"), true).data(), "rx");    // the first alias wins
    EXPECT_FALSE(threads.isExist(Algorithm("rx/0")));

    // Written back, the object profile gains intensity and affinity, and the unknown "x/y" and
    // repeated keys drop. The dead alias becomes "cn/1": false, with disables in lower case after
    // the profiles and aliases last.
    EXPECT_EQ(written(threads),
              R"({"cn":{"intensity":1,"threads":2,"affinity":-1},"rx":[0,1],"cn/1":false,"cn/r":false,"rx/wow":"rx"})");

    // move returns the moved profile's thread count. An existing name ("rx") or an empty profile
    // takes nothing and returns 0; a new name with CpuThreads(3, 0) returns 3.
    EXPECT_EQ(threads.move("rx", CpuThreads(3, 0)), 0u);
    EXPECT_EQ(threads.move("zero", CpuThreads()), 0u);
    EXPECT_FALSE(threads.has("zero"));
    EXPECT_EQ(threads.move("more", CpuThreads(3, 0)), 3u);
}
