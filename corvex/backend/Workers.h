#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <pthread.h>
#include <vector>

#include "corvex/backend/Benchmark.h"
#include "corvex/backend/BenchmarkSession.h"
#include "corvex/backend/HashrateHistory.h"
#include "corvex/backend/IBackend.h"
#include "corvex/backend/IWorker.h"
#include "corvex/backend/NonceAllocator.h"
#include "corvex/backend/ThreadLauncher.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/SteadyClock.h"

namespace corvex {

// Starts, samples and stops the worker threads of one backend: one thread
// per launch entry, placed on the entry's processor before it runs, that
// makes its worker, self-tests it and reports to the backend's start(),
// which runs the mining loop. A thread that fails its self-test, or cannot
// be created, is reported as failed (the backend's counts still add up) and
// is not joined when it never ran.
//
// With a Benchmark the run is started before the threads, so that no thread
// can finish before the run counts it; a thread that cannot be created or
// fails its self-test counts as finished (the others hash its share of the
// nonces), and tick() reports false once the run is over.
//
// T, the launch description, provides: `static constexpr uint32_t kBackend`
// (its job sequence, a NonceAllocator::Backend), `static const char *tag()`
// and `int64_t affinity` (-1: no placement).
//
// start, tick, hashrate, jobEarlyNotification and stop run on the event-loop
// thread; start() is called only when no launch runs.
template<class T>
class Workers
{
public:
    // Makes the worker of a launch entry on its thread; null: none for it.
    using Factory = std::function<IWorker *(size_t index, const T &config)>;

    explicit Workers(Factory factory) : m_factory(std::move(factory)) {}
    ~Workers() { stop(); }

    Workers(const Workers &)            = delete;
    Workers &operator=(const Workers &) = delete;

    void setBackend(IBackend *backend)      { m_backend = backend; }

    void start(const std::vector<T> &configs, std::shared_ptr<Benchmark> benchmark = nullptr)
    {
        const bool bench = benchmark != nullptr;
        for (const T &config : configs) {
            m_threads.emplace_back(new Record(m_threads.size(), config, m_backend, m_factory, bench));
        }
        m_hashrate = std::make_shared<HashrateHistory>(m_threads.size());
        NonceAllocator::touch(T::kBackend);

        m_benchmark = std::move(benchmark);
        if (m_benchmark) {
            m_benchmark->start();
        }

        for (auto &record : m_threads) {
            record->started = ThreadLauncher::start(&record->thread, record->config.affinity, &Record::run, record.get());
            if (!record->started) {
                Logger::print(LogLevel::ERR, "%s \x1b[0;31mthread \x1b[0m\x1b[1;31m#%zu\x1b[0m\x1b[0;31m failed to start\x1b[0m",
                              T::tag(), record->index);
                if (m_backend) {
                    m_backend->start(nullptr, false);
                }
                if (bench) {
                    BenchmarkSession::onThreadDone();
                }
            }
        }
    }

    // Samples every ready worker into its row and the total into row 0 at
    // now (steady-clock ms); the total row gets no sample in a tick where a
    // worker counted 0.
    bool tick(uint64_t ticks) { return tick(ticks, static_cast<uint64_t>(SteadyClock::milliseconds())); }

    bool tick(uint64_t /*ticks*/, uint64_t now)
    {
        if (!m_hashrate) {
            return true;
        }

        uint64_t hashCount = 0;
        uint64_t timeStamp = now;
        uint64_t rawHashes = 0;
        uint64_t total     = 0;
        bool zero          = false;

        for (auto &record : m_threads) {
            IWorker *worker = record->worker.load(std::memory_order_acquire);
            if (!worker) {
                continue;
            }
            worker->hashrateData(hashCount, timeStamp, rawHashes);
            m_hashrate->add(record->index + 1, hashCount, timeStamp);
            total += rawHashes;
            zero = zero || rawHashes == 0;
        }

        if (m_threads.empty() || !zero) {
            m_hashrate->add(0, total, now);
        }
        return !m_benchmark || !m_benchmark->tick(total);
    }

    const HashrateHistory *hashrate() const { return m_hashrate.get(); }
    size_t count() const                    { return m_threads.size(); }

    void jobEarlyNotification(const Job &job)
    {
        for (auto &record : m_threads) {
            if (IWorker *worker = record->worker.load(std::memory_order_acquire)) {
                worker->jobEarlyNotification(job);
            }
        }
    }

    // Ends every loop of this backend, joins the threads that ran, deletes
    // the workers; the sequence reads 1 more than 0 afterwards.
    void stop()
    {
        if (m_threads.empty() && !m_hashrate) {
            return;
        }

        NonceAllocator::stopBackend(T::kBackend);
        for (auto &record : m_threads) {
            if (record->started) {
                pthread_join(record->thread, nullptr);
            }
            delete record->worker.load();
        }
        m_threads.clear();
        NonceAllocator::touch(T::kBackend);
        m_hashrate.reset();
        m_benchmark.reset();
    }

private:
    struct Record
    {
        Record(size_t index, const T &config, IBackend *backend, const Factory &factory, bool bench) :
            index(index), config(config), backend(backend), factory(factory), bench(bench)
        {}

        static void *run(void *arg)
        {
            auto *record    = static_cast<Record *>(arg);
            IWorker *worker = record->factory ? record->factory(record->index, record->config) : nullptr;

            if (worker && worker->selfTest()) {
                record->worker.store(worker, std::memory_order_release);
                if (record->backend) {
                    record->backend->start(worker, true);
                }
                return nullptr;
            }

            Logger::print(LogLevel::ERR, "%s \x1b[0;31mthread \x1b[0m\x1b[1;31m#%zu\x1b[0m\x1b[0;31m self-test failed\x1b[0m",
                          T::tag(), record->index);
            if (record->backend) {
                record->backend->start(worker, false);
            }
            if (record->bench) {
                BenchmarkSession::onThreadDone();
            }
            delete worker;
            return nullptr;
        }

        const size_t index;
        const T config;
        IBackend *const backend;
        const Factory &factory;
        const bool bench;
        std::atomic<IWorker *> worker{ nullptr };
        pthread_t thread{};
        bool started = false;
    };

    Factory m_factory;
    IBackend *m_backend = nullptr;
    std::shared_ptr<Benchmark> m_benchmark;
    std::shared_ptr<HashrateHistory> m_hashrate;
    std::vector<std::unique_ptr<Record>> m_threads;
};

} // namespace corvex
