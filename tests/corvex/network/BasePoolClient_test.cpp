/*
 * Checks the shared pool-client base through FakeClient, a subclass whose network operations do
 * nothing, so only the base's bookkeeping runs. That bookkeeping covers pool entries with expanded
 * or default credentials, callbacks kept by request id, share verdicts handed to a listener, error
 * texts, the quiet rule and the process-wide request counter. Listener keeps every share verdict
 * in order, and recorder fills an Answer so a test can see whether and how a callback ran. The
 * last tests cover PoolClientRegistry keys and PoolEntry::createClient, which picks a factory per
 * client kind; makeFake notes each call in the file-wide made list.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "corvex/network/BasePoolClient.h"
#include "corvex/network/IPoolClientListener.h"
#include "corvex/network/PoolClientRegistry.h"
#include "corvex/runtime/JsonRpcRequest.h"
#include "corvex/runtime/LogTag.h"

using namespace corvex;

namespace {

// The smallest client kind: the base with every other operation inert.
class FakeClient : public BasePoolClient
{
public:
    using BasePoolClient::BasePoolClient;

    // The remaining virtuals are inert: sends and submits return -1 and connecting does nothing,
    // so these tests open no socket.
    bool disconnect() override                              { return false; }
    bool hasExtension(int) const override                   { return false; }
    bool isTLS() const override                             { return false; }
    const char *mode() const override                       { return "pool"; }
    const char *tlsFingerprint() const override             { return nullptr; }
    const char *tlsVersion() const override                 { return nullptr; }
    int64_t send(const rapidjson::Document &, Callback) override { return -1; }
    int64_t send(const rapidjson::Document &) override      { return -1; }
    int64_t submit(const JobResult &) override              { return -1; }
    void connect() override                                 {}
    void connect(const PoolEntry &) override                {}
    void deleteLater() override                             {}
    void tick(uint64_t) override                            {}

    // Puts the callback straight into the base's m_callbacks under id, stamped with now(), so
    // handleResponse can find it without any send.
    void addCallback(int64_t id, Callback callback)         { m_callbacks[id] = {std::move(callback), now()}; }
    // Files a pending share under its own id, which handleSubmitResponse looks up later.
    void addResult(const ShareSubmission &s)                { m_results[s.id] = s; }
    // Sets the base's failure count directly so the isQuiet rule can be tested at chosen values.
    void setFailures(int64_t failures)                      { m_failures = failures; }
};


// Keeps each share verdict with its client and error text, in arrival order; every other event is
// ignored.
class Listener : public IPoolClientListener
{
public:
    void onClose(IPoolClient *, int) override {}
    void onJobReceived(IPoolClient *, const Job &, const rapidjson::Value &) override {}
    void onLogin(IPoolClient *, rapidjson::Document &, rapidjson::Value &) override {}
    void onLoginSuccess(IPoolClient *) override {}
    void onResultAccepted(IPoolClient *client, const ShareSubmission &result, const char *error) override
    {
        clients.push_back(client);
        results.push_back(result);
        // A null error means the share was accepted; it is stored as "(accepted)" so the error
        // vector holds only strings.
        errors.push_back(error ? error : "(accepted)");
    }
    void onVerifyAlgorithm(const IPoolClient *, const Algorithm &, bool *) override {}

    std::vector<IPoolClient *> clients;
    std::vector<ShareSubmission> results;
    std::vector<std::string> errors;
};


// Parses the JSON text and builds a PoolEntry from the parsed document.
PoolEntry entryOf(const char *json)
{
    rapidjson::Document doc;
    doc.Parse(json);
    return PoolEntry(doc);
}


struct Answer
{
    bool called = false;
    bool success = false;
    std::string value;
};


// The returned callback writes into answer by reference, so answer must outlive it. The value is
// kept as its string, or as "object", "null" or "other".
IPoolClient::Callback recorder(Answer &answer)
{
    return [&answer](const rapidjson::Value &value, bool success, uint64_t) {
        answer.called  = true;
        answer.success = success;
        answer.value   = value.IsString() ? value.GetString() : (value.IsObject() ? "object" : (value.IsNull() ? "null" : "other"));
    };
}

} // namespace


// The worker name is set in the environment so that ${POOL_TEST_WORKER} in user and rig-id can be
// seen expanded to rig7.
TEST(BasePoolClient, StoresPoolWithExpandedOrDefaultCredentialsAndTag)
{
    setenv("POOL_TEST_WORKER", "rig7", 1);

    Listener listener;
    FakeClient client(3, &listener);
    EXPECT_EQ(client.id(), 3);
    // A new client starts with 5 retries, a 5000 ms pause, and is enabled.
    EXPECT_EQ(client.retries(), 5);
    EXPECT_EQ(client.retryPause(), 5000u);
    EXPECT_TRUE(client.isEnabled());

    client.setPool(entryOf(R"({"url":"pool.example:3333","user":"wallet.${POOL_TEST_WORKER}","rig-id":"${POOL_TEST_WORKER}"})"));
    EXPECT_TRUE(client.user() == "wallet.rig7");
    // The entry gives no password, so the default x is used.
    EXPECT_TRUE(client.password() == "x");
    EXPECT_TRUE(client.rigId() == "rig7");
    // The tag is the net log tag followed by host:port in bold cyan.
    EXPECT_EQ(client.tag(), std::string(LogTag::net()) + " \x1b[1;36mpool.example:3333\x1b[0m");

    client.setPool(entryOf(R"({"url":"other.example"})"));
    // Without a user in the entry, the user falls back to x, as the password does.
    EXPECT_TRUE(client.user() == "x");
    EXPECT_TRUE(client.password() == "x");
    EXPECT_TRUE(client.pool().host() == "other.example");

    // An entry without a host or with port 0 changes nothing.
    const std::string tag = client.tag();
    client.setPool(entryOf(R"({"url":"third.example:0","user":"u"})"));
    client.setPool(PoolEntry());
    EXPECT_TRUE(client.pool().host() == "other.example");
    EXPECT_TRUE(client.user() == "x");
    EXPECT_EQ(client.tag(), tag);

    unsetenv("POOL_TEST_WORKER");
}


// Each case stores a fresh callback under a new id starting at 10 and answers it with the result
// "fine". A null error gives success with the result. Any other error gives failure, and the error
// itself becomes the value.
TEST(BasePoolClient, AnswersReachTheirCallbackOnceAndAnyErrorIsAFailure)
{
    Listener listener;
    FakeClient client(0, &listener);

    rapidjson::Document doc;
    rapidjson::Value result("fine");
    rapidjson::Value null;
    rapidjson::Value errorObject(rapidjson::kObjectType);
    errorObject.AddMember("code", -1, doc.GetAllocator());
    rapidjson::Value errorText("Unauthenticated");
    rapidjson::Value errorNumber(5);

    struct Case { const rapidjson::Value *error; bool success; const char *value; };
    const Case cases[] = {
        {&null, true, "fine"},
        {&errorObject, false, "object"},
        {&errorText, false, "Unauthenticated"},    // text error: a failure, not a success
        {&errorNumber, false, "other"},
    };

    int64_t id = 10;
    for (const auto &c : cases) {
        Answer answer;
        client.addCallback(id, recorder(answer));
        // handleResponse returns true when it found and ran a callback for the id.
        EXPECT_TRUE(client.handleResponse(id, result, *c.error));
        EXPECT_TRUE(answer.called);
        EXPECT_EQ(answer.success, c.success) << c.value;
        EXPECT_EQ(answer.value, c.value);

        EXPECT_FALSE(client.handleResponse(id, result, *c.error));   // second answer finds nothing
        ++id;
    }
    // Each answered callback was removed, so none are left pending.
    EXPECT_EQ(client.pendingCallbacks(), 0u);

    // The login id never reaches a callback, even when one is stored under it.
    Answer login;
    client.addCallback(1, recorder(login));
    EXPECT_FALSE(client.handleResponse(1, result, null));
    EXPECT_FALSE(login.called);
}


// The callback adds id 6 while handleResponse is still handling id 5. Afterwards exactly one
// callback is pending, so id 5 was removed and id 6 kept.
TEST(BasePoolClient, CallbackMayClearPendingRequests)
{
    Listener listener;
    FakeClient client(0, &listener);
    rapidjson::Value null;

    bool called = false;
    client.addCallback(5, [&](const rapidjson::Value &, bool, uint64_t) {
        called = true;
        client.addCallback(6, [](const rapidjson::Value &, bool, uint64_t) {});
    });
    EXPECT_TRUE(client.handleResponse(5, null, null));
    EXPECT_TRUE(called);
    EXPECT_EQ(client.pendingCallbacks(), 1u);
}


TEST(BasePoolClient, ShareVerdictsReachTheListenerOnce)
{
    Listener listener;
    FakeClient client(0, &listener);

    // The first three arguments are the id, backend and actual difficulty; the last is the send
    // time, 0 here.
    client.addResult(ShareSubmission(20, 1, 5000, 1000, 0));
    client.addResult(ShareSubmission(21, 0, 7000, 1000, 0));

    // The shares are answered out of order: 21 with an error first, then 20 as accepted. Each id
    // is found only once, and the unknown id 99 gives false.
    EXPECT_TRUE(client.handleSubmitResponse(21, "Low difficulty share"));
    EXPECT_TRUE(client.handleSubmitResponse(20));
    EXPECT_FALSE(client.handleSubmitResponse(20));
    EXPECT_FALSE(client.handleSubmitResponse(99));

    ASSERT_EQ(listener.results.size(), 2u);
    EXPECT_EQ(listener.clients[0], &client);
    EXPECT_EQ(listener.results[0].id, 21);
    EXPECT_EQ(listener.results[0].actualDiff, 7000u);
    EXPECT_EQ(listener.errors[0], "Low difficulty share");
    EXPECT_EQ(listener.results[1].id, 20);
    EXPECT_EQ(listener.results[1].backend, 1u);
    EXPECT_GT(listener.results[1].elapsed, 0u);   // send time 0: elapsed is the clock
    EXPECT_EQ(listener.errors[1], "(accepted)");
}


// errorText takes a plain string, or an object's string message. Null gives nullptr. An object
// without a string message, or any other type, gives "unknown error".
TEST(BasePoolClient, ErrorTextOfAnyPoolError)
{
    rapidjson::Document doc;
    doc.Parse(R"([null, "Bad share", {"code":-1,"message":"Low difficulty"}, {"code":-1}, {"message":5}, 7, false])");
    const char *expected[] = {nullptr, "Bad share", "Low difficulty", "unknown error", "unknown error", "unknown error",
                              "unknown error"};
    for (rapidjson::SizeType i = 0; i < doc.Size(); ++i) {
        const char *text = BasePoolClient::errorText(doc[i]);
        if (!expected[i]) {
            EXPECT_EQ(text, nullptr);
        }
        else {
            EXPECT_STREQ(text, expected[i]) << i;
        }
    }
}


// isQuiet turns on once the failures reach the retry count (5 of 5 here) and is off at -1.
// setQuiet(true) turns it on whatever the count.
TEST(BasePoolClient, QuietAfterRetriesFailures)
{
    FakeClient client(0, nullptr);
    client.setRetries(5);
    client.setFailures(4);
    EXPECT_FALSE(client.isQuiet());
    client.setFailures(5);                 // the sixth attempt prints nothing
    EXPECT_TRUE(client.isQuiet());
    client.setFailures(-1);
    EXPECT_FALSE(client.isQuiet());
    client.setQuiet(true);
    EXPECT_TRUE(client.isQuiet());
}


// The counter behind sequence() is shared by all clients. takeSequence hands out the current value
// and advances it, so b then sees start + 1. JsonRpcRequest::build leaves the counter unchanged.
TEST(BasePoolClient, RequestCounterIsProcessWideAndApartFromJsonRpc)
{
    FakeClient a(0, nullptr);
    FakeClient b(1, nullptr);
    const int64_t start = a.sequence();
    EXPECT_GE(start, 1);

    EXPECT_EQ(BasePoolClient::takeSequence(), start);
    EXPECT_EQ(b.sequence(), start + 1);

    rapidjson::Document doc(rapidjson::kObjectType);
    rapidjson::Value params(rapidjson::kArrayType);
    JsonRpcRequest::build(doc, "method", params);
    EXPECT_EQ(a.sequence(), start + 1);
}


TEST(PoolClientRegistry, FindAndRemoveByKey)
{
    FakeClient a(0, nullptr);
    FakeClient b(1, nullptr);
    const size_t before = PoolClientRegistry::size();

    // Keys grow by one per add, and even a null client gets a key.
    const int64_t keyA = PoolClientRegistry::add(&a);
    const int64_t keyB = PoolClientRegistry::add(&b);
    const int64_t keyNull = PoolClientRegistry::add(nullptr);
    EXPECT_GT(keyA, 0);
    EXPECT_EQ(keyB, keyA + 1);

    EXPECT_EQ(PoolClientRegistry::find(keyA), &a);
    EXPECT_EQ(PoolClientRegistry::find(keyB), &b);
    EXPECT_EQ(PoolClientRegistry::find(keyNull), nullptr);
    EXPECT_EQ(PoolClientRegistry::find(keyNull + 100), nullptr);

    // Removing the null entry returns nullptr and leaves it in the registry, so the size still
    // counts all three adds.
    EXPECT_EQ(PoolClientRegistry::remove(keyNull), nullptr);
    EXPECT_EQ(PoolClientRegistry::size(), before + 3);   // a null entry is not erased

    // Removing a live key returns its client once; a second remove of the same key finds nothing.
    EXPECT_EQ(PoolClientRegistry::remove(keyA), &a);
    EXPECT_EQ(PoolClientRegistry::find(keyA), nullptr);
    EXPECT_EQ(PoolClientRegistry::remove(keyA), nullptr);
    EXPECT_EQ(PoolClientRegistry::remove(keyB), &b);
}


namespace {

// Each factory call as a (kind, id) pair, in call order; only makeFake appends to it.
std::vector<std::pair<PoolEntry::ClientKind, int>> made;

// Each client kind gets its own instantiation, so the record shows which factory createClient
// chose.
template<PoolEntry::ClientKind kind>
IPoolClient *makeFake(const PoolEntry &, int id, IPoolClientListener *listener)
{
    made.emplace_back(kind, id);
    return new FakeClient(id, listener);
}

} // namespace


// A plain url with a user goes to the stratum factory, and a coin of RVN to the notify-stratum
// factory. Both factories are reset at the end so later tests find none installed.
TEST(PoolEntry, CreateClientPicksTheKindAndStoresTheEntry)
{
    PoolEntry::setClientFactory(PoolEntry::CLIENT_STRATUM, makeFake<PoolEntry::CLIENT_STRATUM>);
    PoolEntry::setClientFactory(PoolEntry::CLIENT_NOTIFY_STRATUM, makeFake<PoolEntry::CLIENT_NOTIFY_STRATUM>);

    Listener listener;
    // The unique_ptr deletes the FakeClient directly rather than through deleteLater.
    std::unique_ptr<IPoolClient> stratum(entryOf(R"({"url":"a.example:1","user":"u"})").createClient(4, &listener));
    ASSERT_NE(stratum, nullptr);
    EXPECT_EQ(stratum->id(), 4);
    EXPECT_TRUE(stratum->pool().host() == "a.example");
    // createClient passed the entry on to the client, so its host and user are already set.
    EXPECT_TRUE(static_cast<FakeClient *>(stratum.get())->user() == "u");

    std::unique_ptr<IPoolClient> notify(entryOf(R"({"url":"b.example:2","coin":"RVN"})").createClient(5, &listener));
    ASSERT_NE(notify, nullptr);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].first, PoolEntry::CLIENT_STRATUM);
    EXPECT_EQ(made[1].first, PoolEntry::CLIENT_NOTIFY_STRATUM);
    EXPECT_EQ(made[1].second, 5);

    // No factory for the node client: no client.
    EXPECT_EQ(entryOf(R"({"url":"c.example:3","daemon":true})").createClient(6, &listener), nullptr);

    PoolEntry::setClientFactory(PoolEntry::CLIENT_STRATUM, nullptr);
    PoolEntry::setClientFactory(PoolEntry::CLIENT_NOTIFY_STRATUM, nullptr);
}
