#pragma once

#include <cstdint>
#include <memory>

#include "corvex/backend/IBenchmarkListener.h"
#include "corvex/http/IHttpDataListener.h"
#include "corvex/network/IDnsResolveListener.h"
#include "corvex/network/IPoolClient.h"
#include "corvex/network/Job.h"
#include "corvex/network/PoolEntry.h"
#include "corvex/runtime/String.h"

namespace corvex {

class BenchmarkOptions;
class DnsRequest;
class HttpListenerProxy;
class HttpRequest;
class IBackend;
class IPoolClientListener;

// The pool client of the benchmark entry: to the strategy it is a pool that
// logs in at once and hands out one self-made job (the standard job: a zero
// blob, or the seed written over its start), and it never submits a share.
// It owns the process's BenchmarkSession from construction to destruction
// and prints the result when the session reports the run done.
//
// With "submit" (RandomX only) or a verify id it talks to the benchmark
// service over HTTPS: publish the run (warm-up job, publish, seeded job,
// start, done) or fetch a published run's size, algorithm, seed and sum
// and re-run it. A failed lookup or service request prints the failure line
// and ends the run; so does an answer that cannot make a run that ends: a
// fetched run without a size from 1 to 10M, with a sum that is not 1 to 16
// hexadecimal digits or an algorithm that the miner refuses (the listener's
// onVerifyAlgorithm), or a fetch or publish answer without a seed that
// applies; and so does a backend that reports it cannot run the job. The
// client is never reconnected.
//
// Event-loop thread only. Released through deleteLater(), at once.
class BenchmarkClient : public IPoolClient, public IBenchmarkListener, public IHttpDataListener,
                        public IDnsResolveListener
{
public:
    BenchmarkClient(const std::shared_ptr<BenchmarkOptions> &options, IPoolClientListener *listener);
    ~BenchmarkClient() override;

    // Installs the benchmark's hooks: the pool list's "benchmark" reader and
    // writer, the client factory of benchmark entries and the network's run
    // size. Call once before the configuration is read.
    static void install();

    // Result pages of the service: "https://host[:port]/benchmark/".
    static std::string resultPage(const String &host, uint16_t port);

    bool disconnect() override                          { return true; }
    bool hasExtension(int) const override               { return false; }
    bool isEnabled() const override                     { return true; }
    bool isTLS() const override                         { return false; }
    const char *mode() const override                   { return "benchmark"; }
    const char *tag() const override;
    const char *tlsFingerprint() const override         { return nullptr; }
    const char *tlsVersion() const override             { return nullptr; }
    const Job &job() const override                     { return m_job; }
    const PoolEntry &pool() const override              { return m_pool; }
    const String &ip() const override                   { return m_ip; }
    int id() const override                             { return 0; }
    int64_t send(const rapidjson::Document &, Callback) override { return 0; }
    int64_t send(const rapidjson::Document &) override  { return 0; }
    int64_t sequence() const override                   { return 0; }
    int64_t submit(const JobResult &) override          { return 0; }
    void connect() override;
    void connect(const PoolEntry &pool) override        { m_pool = pool; }
    void deleteLater() override                         { delete this; }
    void setAlgo(const Algorithm &) override            {}
    void setEnabled(bool) override                      {}
    void setPool(const PoolEntry &pool) override        { m_pool = pool; }
    void setProxy(const SocksProxyUrl &) override       {}
    void setQuiet(bool) override                        {}
    void setRetries(int) override                       {}
    void setRetryPause(uint64_t) override               {}
    void tick(uint64_t) override                        {}

    void onBenchmarkDone(uint64_t hashSum, uint64_t diff, uint64_t doneTime) override;
    void onBenchmarkStart(uint64_t startTime, uint32_t threads, IBackend *backend) override;
    void onBenchmarkFailed(const char *reason) override;
    void onHttpData(const HttpMessage &data) override;
    void onResolved(const DnsAddressList &records, int status, const char *error) override;

private:
    enum Mode { MODE_PLAIN, MODE_SUBMIT, MODE_SEEDED, MODE_VERIFY };
    enum Request { REQUEST_NONE, REQUEST_FETCH, REQUEST_PUBLISH, REQUEST_START, REQUEST_DONE };

    bool applySeed(const char *seed);
    void fail(const char *label, const char *detail);
    void onFetched(const rapidjson::Value &reply);
    void onPublished(const rapidjson::Value &reply);
    void printExit() const;
    void send(Request kind, HttpRequest &&request);
    void sendDone();
    void sendFetch();
    void sendPublish();
    void sendStart();
    void startRun();

    IBackend *m_backend = nullptr;
    IPoolClientListener *m_listener;
    Job m_job;
    Mode m_mode = MODE_PLAIN;
    PoolEntry m_pool;
    Request m_lastRequest = REQUEST_NONE;
    std::shared_ptr<BenchmarkOptions> m_options;
    std::shared_ptr<DnsRequest> m_dnsRequest;
    std::shared_ptr<HttpListenerProxy> m_httpListener;
    String m_ip;
    String m_token;
    uint32_t m_threads     = 0;
    uint64_t m_diff        = 0;
    uint64_t m_doneTime    = 0;
    uint64_t m_referenceHash = 0;
    uint64_t m_readyTime   = 0;
    uint64_t m_hashSum     = 0;
    uint64_t m_startTime   = 0;
};

} // namespace corvex
