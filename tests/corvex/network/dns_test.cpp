/*
 * Tests the DNS resolver, its address list and its settings without network access. The fixture
 * installs fakeLookup as the libuv backend's lookup. It maps each host name to a numeric address
 * from the answers map and has libuv parse it with AI_NUMERICHOST, so results still arrive through
 * the event loop. Recorder listeners collect each callback's status, error text, record count and
 * first picked address, and can log callback order across listeners.
 */
#include <arpa/inet.h>
#include <cstdlib>
#include <map>
#include <netdb.h>
#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "PoolClientRecorder.h"
#include "corvex/network/DnsAddressList.h"
#include "corvex/network/DnsRequest.h"
#include "corvex/network/DnsResolver.h"
#include "corvex/network/DnsSettings.h"
#include "corvex/network/IDnsBackend.h"
#include "corvex/network/IDnsResolveListener.h"
#include "corvex/network/UvDnsBackend.h"

using namespace corvex;

namespace {

// Host name -> numeric address the fake resolver answers with; "!start"
// fails to start, anything non-numeric fails asynchronously (no network).
std::map<std::string, std::string> answers;
// Counts calls to fakeLookup, that is, lookups the backend started.
int lookups = 0;

int fakeLookup(uv_loop_t *loop, uv_getaddrinfo_t *req, uv_getaddrinfo_cb cb, const char *node, const char *service,
               const addrinfo *hints)
{
    ++lookups;
    // An unlisted host maps to "unknown", which is not numeric, so libuv fails it through the
    // loop.
    const std::string answer = answers.count(node) ? answers[node] : "unknown";
    if (answer == "!start") {
        // Returned without calling libuv, so the start failure reaches the listener before resolve
        // returns.
        return UV_EAI_AGAIN;
    }

    // Copies the caller's hints and only adds AI_NUMERICHOST, keeping family and socket type.
    addrinfo numeric = *hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    return uv_getaddrinfo(loop, req, cb, answer.c_str(), service, &numeric);
}


struct Answer
{
    std::string first;
    size_t count = 0;
    // Starts at 1, a value that neither success (0) nor a libuv error (negative) produces.
    int status   = 1;
    std::string error;
};


class Recorder : public IDnsResolveListener
{
public:
    explicit Recorder(std::vector<std::string> *order = nullptr, const char *name = "") : order(order), name(name) {}

    // Inside Recorder the member answers hides the global map. pick() is non-const, hence the
    // cast; first stays empty when no record came.
    void onResolved(const DnsAddressList &records, int status, const char *error) override
    {
        Answer a;
        a.count  = records.count();
        a.status = status;
        a.error  = error ? error : "";
        if (!records.isEmpty()) {
            a.first = const_cast<DnsAddressList &>(records).pick().text().data();
        }
        answers.push_back(a);
        if (order) {
            order->push_back(name);
        }
    }

    std::vector<Answer> answers;
    std::vector<std::string> *order;
    const char *name;
};


class DnsTest : public ::testing::Test
{
protected:
    // Resetting before installing the fake drops backends and cached records from earlier tests.
    // Default settings give the 30 s ttl shown in DnsSettingsTest.
    void SetUp() override
    {
        answers.clear();
        lookups = 0;
        DnsResolver::reset();
        DnsSettings::setCurrent(DnsSettings());
        UvDnsBackend::setLookupFunction(fakeLookup);
    }

    void TearDown() override
    {
        DnsResolver::reset();
        // Running the loop briefly after the reset lets lookups still in flight complete before
        // the next test starts.
        test::runLoopFor(20);
        UvDnsBackend::setLookupFunction(nullptr);
        DnsSettings::setCurrent(DnsSettings());
    }
};


// Builds one hand-made addrinfo node in front of next. Any family other than AF_INET6 gets a
// sockaddr_in carrying that family, which is how an AF_UNIX entry is made below; free the chain
// with freeEntries.
addrinfo *entry(int family, const char *text, addrinfo *next)
{
    auto *ai = new addrinfo{};
    ai->ai_family = family;
    if (family == AF_INET6) {
        auto *sa = new sockaddr_in6{};
        sa->sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &sa->sin6_addr);
        ai->ai_addr = reinterpret_cast<sockaddr *>(sa);
    }
    else {
        auto *sa = new sockaddr_in{};
        sa->sin_family = static_cast<sa_family_t>(family);
        inet_pton(AF_INET, text, &sa->sin_addr);
        ai->ai_addr = reinterpret_cast<sockaddr *>(sa);
    }
    ai->ai_next = next;
    return ai;
}


// Deletes each address with the type that entry allocated for its family.
void freeEntries(addrinfo *ai)
{
    while (ai) {
        addrinfo *next = ai->ai_next;
        if (ai->ai_family == AF_INET6) {
            delete reinterpret_cast<sockaddr_in6 *>(ai->ai_addr);
        }
        else {
            delete reinterpret_cast<sockaddr_in *>(ai->ai_addr);
        }
        delete ai;
        ai = next;
    }
}

} // namespace


TEST_F(DnsTest, ConcurrentRequestsShareOneLookupAndAreAnsweredInOrder)
{
    answers["pool.test"] = "127.0.0.1";
    std::vector<std::string> order;
    Recorder a(&order, "a");
    Recorder b(&order, "b");

    // Both requests are made before the loop runs, so the second joins the first's lookup: one
    // lookup, and callbacks in request order.
    auto ra = DnsResolver::resolve("pool.test", &a);
    auto rb = DnsResolver::resolve("pool.test", &b);
    EXPECT_TRUE(a.answers.empty());

    ASSERT_TRUE(test::runLoopUntil([&] { return order.size() == 2; }, 5000));
    EXPECT_EQ(lookups, 1);
    EXPECT_EQ(order, (std::vector<std::string>{ "a", "b" }));
    EXPECT_EQ(a.answers[0].status, 0);
    EXPECT_EQ(a.answers[0].first, "127.0.0.1");
    EXPECT_EQ(b.answers[0].first, "127.0.0.1");
    EXPECT_EQ(a.answers[0].error, "");

    // Within the ttl: answered before resolve returns, no lookup.
    Recorder c;
    // The default ttl has not elapsed, so the cached records answer synchronously.
    auto rc = DnsResolver::resolve("pool.test", &c);
    ASSERT_EQ(c.answers.size(), 1u);
    EXPECT_EQ(c.answers[0].status, 0);
    EXPECT_EQ(lookups, 1);
}


TEST_F(DnsTest, FailedLookupKeepsOldRecordsWhichStayFresh)
{
    answers["pool.test"] = "127.0.0.1";
    Recorder a;
    auto ra = DnsResolver::resolve("pool.test", &a);
    ASSERT_TRUE(test::runLoopUntil([&] { return !a.answers.empty(); }, 5000));

    // A ttl of 1 ms forces a new lookup, which fails.
    answers["pool.test"] = "not-an-address";
    // Sleeping 5 ms makes the cached result older than the 1 ms ttl passed below.
    usleep(5000);
    Recorder b;
    auto rb = DnsResolver::resolve("pool.test", &b, 1);
    ASSERT_TRUE(test::runLoopUntil([&] { return !b.answers.empty(); }, 5000));
    EXPECT_LT(b.answers[0].status, 0);
    EXPECT_EQ(b.answers[0].error, uv_strerror(b.answers[0].status));
    // Despite the failure, the records from the first lookup are still there to pick.
    EXPECT_EQ(b.answers[0].first, "127.0.0.1");
    EXPECT_EQ(lookups, 2);

    // The failure refreshed the completion time: the old records count as fresh.
    Recorder c;
    auto rc = DnsResolver::resolve("pool.test", &c);
    ASSERT_EQ(c.answers.size(), 1u);
    EXPECT_EQ(c.answers[0].status, 0);
    EXPECT_EQ(lookups, 2);
}


TEST_F(DnsTest, UnknownHostAndStartFailure)
{
    Recorder a;
    // The name is not in the map, so the lookup fails through the loop with no records.
    auto ra = DnsResolver::resolve("nowhere.test", &a);
    ASSERT_TRUE(test::runLoopUntil([&] { return !a.answers.empty(); }, 5000));
    EXPECT_LT(a.answers[0].status, 0);
    EXPECT_FALSE(a.answers[0].error.empty());
    EXPECT_EQ(a.answers[0].count, 0u);

    answers["stuck.test"] = "!start";
    Recorder b;
    auto rb = DnsResolver::resolve("stuck.test", &b);
    ASSERT_EQ(b.answers.size(), 1u);   // before resolve returned
    EXPECT_EQ(b.answers[0].status, UV_EAI_AGAIN);
    EXPECT_EQ(b.answers[0].error, uv_strerror(UV_EAI_AGAIN));
}


TEST_F(DnsTest, DroppedRequestsAndDestroyedBackendsHearNothing)
{
    answers["pool.test"] = "127.0.0.1";
    Recorder dropped;
    Recorder kept;
    auto r1 = DnsResolver::resolve("pool.test", &dropped);
    auto r2 = DnsResolver::resolve("pool.test", &kept);
    // Dropping the request before the loop runs leaves dropped without a callback, while kept,
    // which shares the lookup, still gets one.
    r1.reset();
    ASSERT_TRUE(test::runLoopUntil([&] { return !kept.answers.empty(); }, 5000));
    EXPECT_TRUE(dropped.answers.empty());

    answers["other.test"] = "127.0.0.2";
    Recorder orphan;
    auto r3 = DnsResolver::resolve("other.test", &orphan);
    DnsResolver::reset();   // the backend goes away while its lookup runs
    EXPECT_EQ(UvDnsBackend::registrySize(), 0u);
    // 100 ms gives the in-flight lookup time to complete; its result must reach no listener.
    test::runLoopFor(100);
    EXPECT_TRUE(orphan.answers.empty());
}


TEST_F(DnsTest, Ipv6OnlyHostResolves)
{
    // "::1" is numeric, so libuv returns an IPv6-only result.
    answers["six.test"] = "::1";
    Recorder a;
    auto r = DnsResolver::resolve("six.test", &a);
    ASSERT_TRUE(test::runLoopUntil([&] { return !a.answers.empty(); }, 5000));
    EXPECT_EQ(a.answers[0].first, "::1");
}


TEST_F(DnsTest, BackendSeamGetsTheConfiguredTtlInMilliseconds)
{
    class FakeBackend : public IDnsBackend
    {
    public:
        const DnsAddressList &records() const override { return list; }
        std::shared_ptr<DnsRequest> resolve(const String &, IDnsResolveListener *listener, uint64_t ttl) override
        {
            ttls.push_back(ttl);
            listener->onResolved(list, UV_EAI_NONAME, uv_strerror(UV_EAI_NONAME));
            return std::make_shared<DnsRequest>(listener);
        }

        DnsAddressList list;
        std::vector<uint64_t> ttls;
    };

    std::vector<std::shared_ptr<FakeBackend>> made;
    // Called once for each new host; the lambda keeps each backend so its ttls can be checked.
    DnsResolver::setBackendFactory([&made](const String &) {
        made.push_back(std::make_shared<FakeBackend>());
        return made.back();
    });

    rapidjson::Document doc;
    // A 7-second ttl in settings reaches the backend as 7000 ms when resolve gets no ttl; an
    // explicit 250 is passed unchanged.
    doc.Parse(R"({"ttl":7})");
    DnsSettings::setCurrent(DnsSettings(doc));

    Recorder a;
    DnsResolver::resolve("seam.test", &a);
    DnsResolver::resolve("seam.test", &a, 250);
    // The factory is removed before the assertions, so an assertion that ends the test early
    // cannot leave it installed.
    DnsResolver::setBackendFactory(nullptr);

    ASSERT_EQ(made.size(), 1u);   // one backend per host
    EXPECT_EQ(made[0]->ttls, (std::vector<uint64_t>{ 7000, 250 }));
    ASSERT_EQ(a.answers.size(), 2u);
    EXPECT_EQ(a.answers[0].status, UV_EAI_NONAME);
    // No libuv lookup runs, because the fake backend answers by itself.
    EXPECT_EQ(lookups, 0);
}


TEST(DnsAddressListTest, PickFollowsFamilyRules)
{
    // The chain holds two IPv4 entries, one IPv6 entry and one AF_UNIX entry. count(1) is 2,
    // count(2) is 1 and count() is 3, so the AF_UNIX entry is not kept.
    addrinfo *both = entry(AF_INET, "10.0.0.1", entry(AF_INET6, "fe80::1", entry(AF_INET, "10.0.0.2",
                     entry(AF_UNIX, "0.0.0.0", nullptr))));
    DnsAddressList list;
    list.parse(both);
    EXPECT_EQ(list.count(1), 2u);
    EXPECT_EQ(list.count(2), 1u);
    EXPECT_EQ(list.count(), 3u);
    EXPECT_EQ(std::string(list.ipv4()[1].text().data()), "10.0.0.2");

    DnsSettings::setCurrent(DnsSettings());
    // pick may choose at random, so 20 draws check that default settings never pick IPv6 while
    // IPv4 entries exist.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(list.pick().kind(), DnsAddress::KIND_IPV4);
    }
    EXPECT_EQ(std::string(list.pick(2).text().data()), "fe80::1");

    rapidjson::Document doc;
    doc.Parse(R"({"ipv6":true})");
    DnsSettings::setCurrent(DnsSettings(doc));
    EXPECT_EQ(list.pick().kind(), DnsAddress::KIND_IPV6);
    DnsSettings::setCurrent(DnsSettings());

    // A single entry of the chosen family never draws a random number.
    addrinfo *six = entry(AF_INET6, "2001:db8::5", nullptr);
    list.parse(six);
    // The generator is seeded, one value is taken, then it is seeded again; if pick drew no
    // number, the next rand() equals that first value.
    srand(42);
    const int expected = rand();
    srand(42);
    EXPECT_EQ(std::string(list.pick().text().data()), "2001:db8::5");
    EXPECT_EQ(rand(), expected);

    // setPort stores the port in network order in the picked IPv6 address, so ntohs reads back
    // 3333.
    const sockaddr *sa = list.pick().setPort(3333);
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_port), 3333);

    list.clear();
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(list.pick().kind(), DnsAddress::KIND_NONE);

    // Both chains are freed only at the end, after the last use of list.
    freeEntries(both);
    freeEntries(six);
}


TEST(DnsSettingsTest, ReadAndWrite)
{
    struct Case { const char *json; const char *out; };
    // null gives ipv6 false and ttl 30; a ttl of 0 is raised to 1; a non-boolean ipv6 and a
    // negative ttl fall back to those defaults.
    const Case cases[] = {
        { "null",                       R"({"ipv6":false,"ttl":30})" },
        { R"({"ttl":0})",               R"({"ipv6":false,"ttl":1})" },
        { R"({"ipv6":true,"ttl":120})", R"({"ipv6":true,"ttl":120})" },
        { R"({"ipv6":"yes","ttl":-4})", R"({"ipv6":false,"ttl":30})" },
    };

    for (const auto &c : cases) {
        rapidjson::Document in;
        in.Parse(c.json);
        rapidjson::Document doc;
        const rapidjson::Value out = DnsSettings(in).toJSON(doc);
        rapidjson::StringBuffer buf;
        rapidjson::Writer<rapidjson::StringBuffer> w(buf);
        out.Accept(w);
        // The input JSON is added to any failure message, to identify the case.
        EXPECT_STREQ(buf.GetString(), c.out) << c.json;
    }
}
