#include "corvex/backend/BenchmarkSession.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "corvex/backend/IBenchmarkListener.h"
#include "corvex/runtime/Algorithm.h"
#include "corvex/runtime/SteadyClock.h"
#include "corvex/runtime/UvWakeup.h"

namespace corvex {

namespace {

using SizeTable  = std::map<uint32_t, uint64_t>;
using AlgoTable  = std::map<uint32_t, SizeTable>;


// Sums of the standard job (112 zero bytes, nonce at byte 39, seed of 32
// zero bytes). Only published sums are held, none of our own computing; a
// size or algorithm without one looks up as 0, and the finished line then
// has nothing to compare against.
const AlgoTable kOneThread = {
    { Algorithm::RX_0, {
        { 250000,  0x90A15B799486F3EBull },
        { 1000000, 0x3DF47B0A427C93D9ull },
    } },
    { Algorithm::RX_WOW, {
        { 1000000, 0x31301CC550306A59ull },
    } },
};

const AlgoTable kSeveralThreads = {
    { Algorithm::RX_0, {
        { 250000,   0x7D6054757BB08A63ull },
        { 1000000,  0x898B6E0431C28A6Bull },
        { 10000000, 0xB5231262E2792B26ull },
    } },
    { Algorithm::RX_WOW, {
        { 1000000, 0x0F3E5400B39EA96Aull },
    } },
};


uint64_t nowMs()
{
    return static_cast<uint64_t>(SteadyClock::milliseconds());
}


struct Run
{
    Run(IBenchmarkListener *listener, uint32_t size) : listener(listener), size(size) {}

    IBenchmarkListener *listener;
    std::shared_ptr<UvWakeup> doneSignal;
    std::string failure;   // why a backend cannot run the job; empty while none failed
    bool started      = false;
    int pending       = 0;
    uint32_t size     = 0;
    uint64_t doneTime = 0;
};


// Guards the run pointer against hashing threads that finish while the loop
// thread ends the run, and the run's pending count and done time.
std::mutex runLock;
Run *run = nullptr;
std::atomic<uint64_t> sum{ 0 };


void complete()
{
    IBenchmarkListener *listener = nullptr;
    uint64_t doneTime            = 0;
    std::string failure;
    std::shared_ptr<UvWakeup> signal;
    {
        std::lock_guard<std::mutex> lock(runLock);
        if (!run || (run->failure.empty() && (!run->started || run->pending > 0))) {
            return;
        }
        listener = run->listener;
        doneTime = run->doneTime;
        failure  = run->failure;
        signal   = run->doneSignal;   // outlives the run's end: this call runs inside it
    }

    if (failure.empty()) {
        listener->onBenchmarkDone(sum.load(), 0, doneTime);
    }
    else {
        listener->onBenchmarkFailed(failure.c_str());
    }
    BenchmarkSession::destroy();
}

} // namespace


void BenchmarkSession::create(IBenchmarkListener *listener, uint32_t size)
{
    destroy();

    std::lock_guard<std::mutex> lock(runLock);
    run             = new Run(listener, size);
    run->doneSignal = std::make_shared<UvWakeup>(complete);   // a failure may come before the start
}


void BenchmarkSession::destroy()
{
    std::lock_guard<std::mutex> lock(runLock);
    delete run;
    run = nullptr;
}


bool BenchmarkSession::isFinished()
{
    std::lock_guard<std::mutex> lock(runLock);
    return run == nullptr;
}


uint32_t BenchmarkSession::size()
{
    std::lock_guard<std::mutex> lock(runLock);
    return run ? run->size : 0;
}


void BenchmarkSession::setSize(uint32_t size)
{
    std::lock_guard<std::mutex> lock(runLock);
    if (run) {
        run->size = size;
    }
}


uint64_t BenchmarkSession::referenceHash(const Algorithm &algorithm, uint32_t size, uint32_t threads)
{
    const AlgoTable &table = threads == 1 ? kOneThread : kSeveralThreads;

    const auto sizes = table.find(algorithm.id());
    if (sizes == table.end()) {
        return 0;
    }

    const auto entry = sizes->second.find(size);
    return entry == sizes->second.end() ? 0 : entry->second;
}


uint64_t BenchmarkSession::start(size_t threads, IBackend *backend)
{
    IBenchmarkListener *listener = nullptr;
    const uint64_t now           = nowMs();
    {
        std::lock_guard<std::mutex> lock(runLock);
        if (!run) {
            return 0;
        }
        run->started    = true;
        run->pending    = static_cast<int>(threads);
        run->doneSignal = std::make_shared<UvWakeup>(complete);
        if (!run->failure.empty()) {
            run->doneSignal->send();   // the replaced signal's wake-up is dropped with it
        }
        listener        = run->listener;
    }

    listener->onBenchmarkStart(now, static_cast<uint32_t>(threads), backend);
    return now;
}


void BenchmarkSession::onThreadDone()
{
    const uint64_t now = nowMs();

    std::lock_guard<std::mutex> lock(runLock);
    if (!run || run->pending <= 0) {
        return;
    }

    run->doneTime = std::max(run->doneTime, now);
    if (--run->pending == 0 && run->doneSignal) {
        run->doneSignal->send();
    }
}


void BenchmarkSession::fail(const char *reason)
{
    std::lock_guard<std::mutex> lock(runLock);
    if (!run || !run->failure.empty()) {
        return;
    }

    run->failure = reason && *reason ? reason : "the backend cannot run the job";
    run->doneSignal->send();
}


void BenchmarkSession::addHash(const uint8_t *hash)
{
    uint64_t value;
    memcpy(&value, hash + 24, sizeof(value));
    sum.fetch_xor(value);
}


uint64_t BenchmarkSession::hashSum()
{
    return sum.load();
}

} // namespace corvex
