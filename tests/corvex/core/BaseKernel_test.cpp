// The base kernel: loading, the configuration routes of the API, reloads from
// the API and from the watched file (a failed reload keeps the running
// configuration), listener order, and the API core's identity.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <rapidjson/document.h>
#include <uv.h>

#include "../network/PrivateHome.h"
#include "KernelTestSupport.h"
#include "corvex/core/ApiCore.h"
#include "corvex/core/BaseKernel.h"
#include "corvex/core/RuntimeConfig.h"
#include "corvex/runtime/ApiCall.h"
#include "corvex/runtime/IConfigListener.h"
#include "corvex/runtime/ILogSink.h"
#include "corvex/runtime/JsonFields.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/OptionTransform.h"
#include "corvex/runtime/ProcessInfo.h"

using namespace corvex;
using test::runUntil;
using test::TestConfig;

namespace {

// Supplies TestConfig for each configuration the kernel builds, and a plain OptionTransform for
// turning command-line options into keys.
ConfigFactory testFactory()
{
    return { [] { return new TestConfig(); }, [] { return std::make_unique<OptionTransform>(); } };
}

// A request as the HTTP layer would hand it over.
class FakeCall : public ApiCall
{
public:
    // The body is parsed only when non-empty. An empty body leaves a default, null document with
    // no parse error, which the config route must still refuse.
    FakeCall(int method, const char *url, const char *body = "", bool restricted = false, int type = TYPE_REQUEST)
        : ApiCall(0, restricted), m_method(method), m_url(url), m_reply(rapidjson::kObjectType)
    {
        m_type = type;
        if (*body) {
            m_body.Parse(body);
        }
    }

    bool hasParseError() const override                 { return m_body.HasParseError(); }
    const rapidjson::Value &json() const override       { return m_body; }
    const String &url() const override                  { return m_url; }
    int method() const override                         { return m_method; }
    rapidjson::Document &reply() override               { return m_reply; }
    rapidjson::Value &replyValue() override             { return m_reply; }
    // Counts every completion, so a test can tell a call finished through done from one only
    // marked as handled.
    void done(int status) override                      { ApiCall::done(status); this->status = status; ++doneCount; }
    // RPC errors and results both end in done, using the error code or 200 as the status.
    void setRpcError(int code, const char *) override   { done(code); }
    void setRpcResult(rapidjson::Value &) override      { done(200); }

    int status    = 0;
    int doneCount = 0;

private:
    int m_method;
    String m_url;
    rapidjson::Document m_body;
    rapidjson::Document m_reply;
};

// One list of what happened, log lines and listener calls alike, in order.
struct Events
{
    std::vector<std::string> items;

    // compare(0, prefix.size(), prefix) matches only at the start of each item. For example, the
    // prefix "changed" counts listener lines and never log lines.
    size_t count(const std::string &prefix) const
    {
        size_t n = 0;
        for (const auto &i : items) {
            n += i.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        }
        return n;
    }
};

class EventSink : public ILogSink
{
public:
    explicit EventSink(Events *events) : m_events(events) {}
    // Only calls with colors false are recorded. The text from offset on is kept with its last
    // character dropped, and the item is prefixed with "log ".
    void print(uint64_t, int, const char *line, size_t offset, size_t size, bool colors) override
    {
        if (!colors) {
            m_events->items.emplace_back("log " + std::string(line + offset, size - offset - 1));
        }
    }

private:
    Events *m_events;
};

class RecordingListener : public IConfigListener
{
public:
    RecordingListener(const char *name, Events *events) : m_name(name), m_events(events) {}

    void onConfigChanged(RuntimeConfig *config, RuntimeConfig *previous) override
    {
        // A listener must never be handed the same object as both new and previous configuration.
        ASSERT_NE(config, previous);
        // Produces lines such as "changed first print-time 33 was 20", with a missing previous
        // configuration shown as 0.
        m_events->items.push_back(std::string("changed ") + m_name + " print-time " +
                                  std::to_string(config->printTime()) + " was " +
                                  std::to_string(previous ? previous->printTime() : 0));
        lastPrevious = previous;
    }

    RuntimeConfig *lastPrevious = nullptr;

private:
    const char *m_name;
    Events *m_events;
};

// "log <plain config tag> " as the event sink records a config line.
std::string configLog()
{
    // Uses the config tag with its colour codes stripped, so the prefix matches the plain lines
    // the sink records.
    return "log " + Logger::stripColors(LogTag::config(), strlen(LogTag::config())) + " ";
}

std::string poolConfig(int printTime, bool watch = true)
{
    // For example, poolConfig(33) gives a single pool, print-time 33, watch true, autosave false
    // and colors false. autosave false keeps loading from rewriting the file.
    return R"({"pools":[{"url":"pool.invalid:3333"}],"print-time":)" + std::to_string(printTime) +
           R"(,"watch":)" + (watch ? "true" : "false") + R"(,"autosave":false,"colors":false})";
}

void writeFile(const std::string &path, const std::string &text)
{
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the kernel reads it.
    std::ofstream(path, std::ios::trunc) << text;
}

// Writes a new file next to path and renames it over path, as editors do.
void replaceFile(const std::string &path, const std::string &text)
{
    writeFile(path + ".new", text);
    // rename swaps the path over to the new file in one step, so a watcher on the old file loses
    // it. The test relies on the kernel watching the new file afterwards.
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}


// A private home and data directory per test, so no real configuration file
// is ever found; the kernel is built from the given arguments.
class KernelTest : public ::testing::Test
{
protected:
    // Each test gets its own home and data directory. Colours are turned off so log lines reach
    // the sink in plain form.
    void SetUp() override
    {
        m_home.reset(new test::PrivateHome("corvex-kernel"));
        m_dir = m_home->path();
        ASSERT_FALSE(m_dir.empty());
        Logger::colorsEnabled = false;
    }

    void TearDown() override
    {
        // The kernel is destroyed before the logger, then one non-blocking loop pass lets pending
        // libuv callbacks, such as handle closes, run. Logger globals are restored so later tests
        // start from defaults.
        m_kernel.reset();
        if (Logger::exists()) {
            Logger::destroy();
        }
        uv_run(uv_default_loop(), UV_RUN_NOWAIT);
        Logger::colorsEnabled = true;
        Logger::verboseLevel  = 0;
        m_home.reset();
    }

    BaseKernel &makeKernel(std::vector<std::string> args)
    {
        // Program name first, then the data directory last, so the configuration search stays
        // inside the private directory.
        args.insert(args.begin(), "corvex");
        args.push_back("--data-dir=" + m_dir);
        m_argv.clear();
        // m_argv points into m_storage, so the strings must outlive the ProcessInfo. The vector is
        // rebuilt on each call and ends with a null pointer, as argv does.
        m_storage = args;
        for (auto &a : m_storage) {
            m_argv.push_back(a.data());
        }
        m_argv.push_back(nullptr);
        m_process = std::make_unique<ProcessInfo>(static_cast<int>(m_storage.size()), m_argv.data());
        m_kernel  = std::make_unique<BaseKernel>(*m_process, testFactory());
        // The sink is added after construction, so lines logged while the kernel loads are not in
        // m_events.
        Logger::add(new EventSink(&m_events));
        return *m_kernel;
    }

    std::string path(const char *name) const { return m_dir + "/" + name; }

    std::unique_ptr<test::PrivateHome> m_home;
    std::string m_dir;
    std::vector<std::string> m_storage;
    std::vector<char *> m_argv;
    std::unique_ptr<ProcessInfo> m_process;
    std::unique_ptr<BaseKernel> m_kernel;
    Events m_events;
};

} // namespace


TEST_F(KernelTest, CommandLineOnlyConfigurationHasNoFile)
{
    // The pool comes only from -o, so there is no file name, nothing to watch and nothing to save.
    BaseKernel &kernel = makeKernel({ "-o", "pool.invalid:3333", "--print-time=20" });

    ASSERT_TRUE(kernel.isReady());
    EXPECT_EQ(kernel.config()->printTime(), 20u);
    EXPECT_TRUE(kernel.config()->fileName().isEmpty());
    EXPECT_FALSE(kernel.config()->isWatch());
    EXPECT_FALSE(kernel.config()->save());
    EXPECT_FALSE(kernel.isBackground());
}


TEST_F(KernelTest, NoUsableConfiguration)
{
    // Without a pool on the command line or in a file, the kernel is not ready and holds no
    // configuration.
    BaseKernel &kernel = makeKernel({ "--print-time=20" });
    EXPECT_FALSE(kernel.isReady());
    EXPECT_EQ(kernel.config(), nullptr);
    EXPECT_FALSE(kernel.isBackground());
}


TEST_F(KernelTest, DefaultSearchFindsDataDirectoryFile)
{
    // The command line gives no pool, so the search falls to the data directory's config.json.
    writeFile(path("config.json"), poolConfig(42));
    BaseKernel &kernel = makeKernel({ "--print-time=20" });

    ASSERT_TRUE(kernel.isReady());
    EXPECT_EQ(kernel.config()->printTime(), 42u);   // the file wins once it is needed
    EXPECT_EQ(std::string(kernel.config()->fileName().data()), path("config.json"));
    EXPECT_TRUE(kernel.config()->isWatch());
}


TEST_F(KernelTest, ConfigRoutes)
{
    BaseKernel &kernel = makeKernel({ "-o", "pool.invalid:3333", "--print-time=20" });
    ASSERT_TRUE(kernel.isReady());
    RuntimeConfig *original = kernel.config();

    Events calls;
    RecordingListener first("first", &calls), second("second", &calls);
    kernel.addListener(&first);
    kernel.addListener(&second);

    {
        // A restricted GET of the configuration is refused with 403 and nothing is put in the
        // reply.
        FakeCall get(ApiCall::METHOD_GET, "/1/config", "", true);
        kernel.onRequest(get);
        EXPECT_EQ(get.status, 403);
        EXPECT_EQ(get.reply().MemberCount(), 0u);
    }
    {
        // Version 2 of the route is served as well. The kernel marks the call handled but does not
        // call done itself.
        FakeCall get(ApiCall::METHOD_GET, "/2/config");
        kernel.onRequest(get);
        EXPECT_FALSE(get.isNew());
        EXPECT_EQ(get.doneCount, 0);   // finished by the API core
        ASSERT_TRUE(get.reply().HasMember("print-time"));
        EXPECT_EQ(get.reply()["print-time"].GetUint(), 20u);
    }
    {
        // Routes the kernel does not handle, including DELETE of the configuration, are left new
        // for other handlers.
        FakeCall other(ApiCall::METHOD_GET, "/1/summary");
        kernel.onRequest(other);
        EXPECT_TRUE(other.isNew());
        FakeCall del(ApiCall::METHOD_DELETE, "/1/config");
        kernel.onRequest(del);
        EXPECT_TRUE(del.isNew());
    }

    // Bodies that must be refused: nothing changes, nobody is told.
    for (const char *body : { "", "{}", "[1]", "5", R"({"print-time":5})", R"({"pools":[{"url":"a:0"}]})" }) {
        FakeCall put(ApiCall::METHOD_PUT, "/1/config", body);
        kernel.onRequest(put);
        EXPECT_EQ(put.status, 400) << body;
        EXPECT_EQ(kernel.config(), original) << body;
    }
    EXPECT_TRUE(calls.items.empty());

    // Accepted without a file: applied at once, nothing written.
    FakeCall put(ApiCall::METHOD_PUT, "/1/config", poolConfig(33).c_str());
    kernel.onRequest(put);
    EXPECT_EQ(put.status, 204);
    ASSERT_NE(kernel.config(), original);
    EXPECT_EQ(kernel.config()->printTime(), 33u);
    EXPECT_EQ(first.lastPrevious, original);
    ASSERT_EQ(calls.items.size(), 2u);
    EXPECT_EQ(calls.items[0], "changed first print-time 33 was 20");
    EXPECT_EQ(calls.items[1], "changed second print-time 33 was 20");
    EXPECT_EQ(m_events.count(configLog() + "configuration saved"), 0u);

    // POST on version 2 is accepted like PUT.
    FakeCall post(ApiCall::METHOD_POST, "/2/config", poolConfig(34).c_str());
    kernel.onRequest(post);
    EXPECT_EQ(post.status, 204);
    EXPECT_EQ(kernel.config()->printTime(), 34u);
}


TEST_F(KernelTest, FileReloadReplacesOnlyWithAValidConfiguration)
{
    const std::string file = path("cfg.json");
    writeFile(file, poolConfig(10));
    BaseKernel &kernel = makeKernel({ "-c", file });
    ASSERT_TRUE(kernel.isReady());

    RecordingListener listener("l", &m_events);
    kernel.addListener(&listener);
    RuntimeConfig *original = kernel.config();

    // No pools: refused with the cause, the running configuration stays.
    writeFile(file, R"({"print-time":11})");
    // onFileChanged is called directly here, so no watcher or event loop is involved.
    kernel.onFileChanged(String(file.c_str()));
    EXPECT_EQ(kernel.config(), original);
    // A refused reload logs exactly three lines: the change, the cause and the failure.
    ASSERT_EQ(m_events.items.size(), 3u);
    EXPECT_EQ(m_events.items[0], configLog() + "\"" + file + "\" was changed, reloading configuration");
    EXPECT_EQ(m_events.items[1],
              configLog() + "no pool is given: use -o/--url, or -c/--config with a file that has a \"pools\" array");
    EXPECT_EQ(m_events.items[2], configLog() + "reloading failed");

    // Not JSON: the parse message, then refused.
    m_events.items.clear();
    // A truncated array is not valid JSON; the parse messages may take several lines, so only the
    // last line is checked.
    writeFile(file, "{\n  \"pools\": [\n}\n");
    kernel.onFileChanged(String(file.c_str()));
    EXPECT_EQ(kernel.config(), original);
    ASSERT_GE(m_events.items.size(), 3u);
    EXPECT_EQ(m_events.items.back(), configLog() + "reloading failed");

    // Valid: replaced, the command line is not applied again.
    m_events.items.clear();
    writeFile(file, poolConfig(12));
    kernel.onFileChanged(String(file.c_str()));
    ASSERT_NE(kernel.config(), original);
    EXPECT_EQ(kernel.config()->printTime(), 12u);
    EXPECT_EQ(std::string(kernel.config()->fileName().data()), file);
    // The two events are the reload line and one listener call.
    ASSERT_EQ(m_events.items.size(), 2u);
    EXPECT_EQ(m_events.items[1], "changed l print-time 12 was 10");
}


TEST_F(KernelTest, WatchedFileAndApiUpdateThroughTheFile)
{
    const std::string file = path("cfg.json");
    writeFile(file, poolConfig(10));
    BaseKernel &kernel = makeKernel({ "-c", file, "--no-color" });
    ASSERT_TRUE(kernel.isReady());
    // The API core exists only after init, and the kernel is its first listener. start is needed
    // before file changes are watched.
    ASSERT_EQ(kernel.init(), 0);
    ASSERT_NE(kernel.api(), nullptr);
    EXPECT_EQ(kernel.api()->listeners().front(), &kernel);

    RecordingListener listener("l", &m_events);
    kernel.addListener(&listener);
    kernel.start();

    auto changes = [&] { return m_events.count("changed"); };

    // An editor that writes a new file and renames it over the old one.
    replaceFile(file, poolConfig(20));
    // runUntil must return true, meaning the predicate came to hold, for the test to go on.
    ASSERT_TRUE(runUntil([&] { return changes() == 1; }));
    EXPECT_EQ(kernel.config()->printTime(), 20u);

    // The watch was restarted on the new file: a later change is seen too.
    writeFile(file, poolConfig(30));
    ASSERT_TRUE(runUntil([&] { return changes() == 2; }));
    EXPECT_EQ(kernel.config()->printTime(), 30u);

    // A broken edit is refused and the running configuration stays.
    writeFile(file, R"({"print-time":31})");
    // The refused edit logs one failure and leaves print-time at 30.
    ASSERT_TRUE(runUntil([&] { return m_events.count(configLog() + "reloading failed") == 1; }));
    EXPECT_EQ(kernel.config()->printTime(), 30u);

    // API update with watching on: written and answered at once, applied
    // when the watcher reloads the written file.
    m_events.items.clear();
    // With watching on, the update is answered 204 and written to the file, but the running
    // configuration stays at 30 and no listener is told yet.
    FakeCall put(ApiCall::METHOD_PUT, "/1/config", poolConfig(40).c_str());
    kernel.onRequest(put);
    EXPECT_EQ(put.status, 204);
    EXPECT_EQ(kernel.config()->printTime(), 30u);
    EXPECT_EQ(changes(), 0u);
    EXPECT_NE(readFile(file).find("\"print-time\": 40"), std::string::npos);
    ASSERT_EQ(m_events.count(configLog() + "configuration saved to: \"" + file + "\""), 1u);

    ASSERT_TRUE(runUntil([&] { return changes() == 1; }));
    EXPECT_EQ(kernel.config()->printTime(), 40u);
    // The three events are the save line, the reload line and the listener call.
    ASSERT_EQ(m_events.items.size(), 3u);
    EXPECT_EQ(m_events.items[1], configLog() + "\"" + file + "\" was changed, reloading configuration");
    EXPECT_EQ(m_events.items[2], "changed l print-time 40 was 30");

    kernel.stop();
}


TEST_F(KernelTest, ApiUpdateWithoutWatchingIsAppliedAndWritten)
{
    const std::string file = path("cfg.json");
    writeFile(file, poolConfig(10, false));
    BaseKernel &kernel = makeKernel({ "-c", file });
    ASSERT_EQ(kernel.init(), 0);
    kernel.start();

    // With watch false, the update is applied at once and also written to the file.
    FakeCall put(ApiCall::METHOD_PUT, "/1/config", poolConfig(50, false).c_str());
    kernel.onRequest(put);
    EXPECT_EQ(put.status, 204);
    EXPECT_EQ(kernel.config()->printTime(), 50u);
    EXPECT_NE(readFile(file).find("\"print-time\": 50"), std::string::npos);
    kernel.stop();
}


TEST(ApiCoreId, DerivedIdKnownAnswer)
{
    // First 8 bytes of Keccak-256 (pre-standard padding) over 90 1f 02 42 ac 11 00 05 "miner".
    const uint8_t mac[6] = { 0x02, 0x42, 0xac, 0x11, 0x00, 0x05 };
    // The result is 16 lowercase hex digits.
    EXPECT_STREQ(ApiCore::deriveId(8080, mac).data(), "c3978b286e40491b");
}


TEST_F(KernelTest, ApiCoreIdentityAndDispatch)
{
    // Set before the kernel is built, so ${CORVEX_TEST_WORKER} in the option expands to w-9.
    setenv("CORVEX_TEST_WORKER", "w-9", 1);
    BaseKernel &kernel = makeKernel({ "-o", "pool.invalid:3333", "--api-id=0123456789abcdef0123456789abcdefXYZ",
                                      "--api-worker-id=${CORVEX_TEST_WORKER}" });
    ASSERT_TRUE(kernel.isReady());
    ASSERT_EQ(kernel.init(), 0);
    kernel.start();

    ApiCore &api = *kernel.api();
    // The given id has 35 characters, and only its first 31 are kept.
    EXPECT_STREQ(api.id(), "0123456789abcdef0123456789abcde");   // 31 characters
    EXPECT_STREQ(api.workerId().data(), "w-9");

    // The summary reports the id, the worker id, an uptime of 0 right after start, and the
    // restricted flag of the call.
    FakeCall summary(ApiCall::METHOD_GET, "/1/summary", "", true, ApiCall::TYPE_SUMMARY);
    api.exec(summary);
    EXPECT_EQ(summary.status, 200);
    EXPECT_STREQ(summary.reply()["id"].GetString(), "0123456789abcdef0123456789abcde");
    EXPECT_STREQ(summary.reply()["worker_id"].GetString(), "w-9");
    EXPECT_EQ(summary.reply()["uptime"].GetUint64(), 0u);
    EXPECT_TRUE(summary.reply()["restricted"].GetBool());

    // exec answers unknown routes with 404.
    FakeCall unknown(ApiCall::METHOD_GET, "/1/nothing");
    api.exec(unknown);
    EXPECT_EQ(unknown.status, 404);

    // Unlike onRequest, exec finishes the configuration GET itself, so done runs exactly once.
    FakeCall config(ApiCall::METHOD_GET, "/1/config");
    api.exec(config);
    EXPECT_EQ(config.status, 200);
    EXPECT_EQ(config.doneCount, 1);

    // Without a configured id the derived one does not follow the port.
    FakeCall put(ApiCall::METHOD_PUT, "/1/config",
                 R"({"pools":[{"url":"pool.invalid:3333"}],"http":{"port":1234},"api":{"worker-id":"w2"}})");
    api.exec(put);
    EXPECT_EQ(put.status, 204);
    const std::string derived = api.id();
    // The derived id is either empty or 16 characters long.
    EXPECT_TRUE(derived.empty() || derived.size() == 16) << derived;
    EXPECT_STREQ(api.workerId().data(), "w2");

    FakeCall port(ApiCall::METHOD_PUT, "/1/config",
                  R"({"pools":[{"url":"pool.invalid:3333"}],"http":{"port":4321},"api":{"worker-id":"w2"}})");
    api.exec(port);
    EXPECT_EQ(port.status, 204);
    // A changed port leaves the derived id unchanged.
    EXPECT_EQ(std::string(api.id()), derived);

    kernel.stop();
    // The variable is removed so later tests do not see it.
    unsetenv("CORVEX_TEST_WORKER");
}
