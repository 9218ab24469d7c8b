// corvex's mining core taking jobs (MiningCore::setJob) as the network hands
// them over: any job a pool client lets through, user's or donation's, one
// after another, between pauses and the console's pause and resume keys. The
// core is made once over a command line whose CPU backend is off, so no
// worker thread hashes, and without the RandomX dataset queue, so a RandomX
// job stays waiting for a dataset that never comes instead of building one.
//
// Input: records separated by a line "--". A record's first byte is what
// happens: 'p' pause, 'k' the next byte is a console key, 'd' the dataset
// ready call; anything else is a job whose bits are: 1 donation, 2 nicehash.
// The rest of a job record is its fields, one a line: algorithm, id, blob,
// target, seed hash, signature key, height, pool wallet (missing ones are left
// unset).
//
// Checks: the core keeps the job it was given (under its source's index), its
// blob laid out in CPU worker lanes keeps the pool's part of the nonce, and
// the nonce counter restarts only for a job whose blob differs.
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "CorvexPool.h"
#include "FuzzCheck.h"
#include "corvex/backend/NonceAllocator.h"
#include "corvex/app/Controller.h"
#include "corvex/mining/MiningCore.h"
#include "corvex/network/Job.h"
#include "corvex/rx/Rx.h"
#include "corvex/runtime/ProcessInfo.h"

namespace {

struct Core
{
    Core()
    {
        for (const char *a : {"corvex", "-o", "127.0.0.1:1", "-u", "x", "--no-color", "--no-cpu"}) {
            args.emplace_back(a);
        }
        for (std::string &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        process = std::make_unique<corvex::ProcessInfo>(static_cast<int>(args.size()), argv.data());
        controller = std::make_unique<corvex::Controller>(*process);
        FUZZ_CHECK(controller->isReady(), "the controller has no configuration");
        controller->init();
        core = std::make_unique<corvex::MiningCore>(controller.get());
        corvex::Rx::destroy();   // no dataset is ever built
    }

    std::vector<std::string> args;
    std::vector<char *> argv;
    std::unique_ptr<corvex::ProcessInfo> process;
    std::unique_ptr<corvex::Controller> controller;
    std::unique_ptr<corvex::MiningCore> core;
};


corvex::MiningCore &core()
{
    static Core *made = new Core();   // left to the process's end
    return *made->core;
}


// The fields of a job record, one a line.
std::vector<std::string> fields(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= text.size() && out.size() < 8) {
        const size_t lf = text.find('\n', at);
        out.push_back(text.substr(at, lf == std::string::npos ? std::string::npos : lf - at));
        if (lf == std::string::npos) {
            break;
        }
        at = lf + 1;
    }
    out.resize(8);
    return out;
}


// A job made as a pool client makes one: the algorithm before the blob.
corvex::Job makeJob(uint8_t flags, const std::string &text)
{
    const std::vector<std::string> f = fields(text);
    corvex::Job job(flags & 2, corvex::Algorithm(f[0].c_str()), "fuzz-client");
    job.setId(f[1].c_str());
    job.setBlob(f[2].c_str());
    job.setTarget(f[3].c_str());
    if (!f[4].empty()) {
        job.setSeedHash(f[4].c_str());
    }
    if (!f[5].empty()) {
        job.setSigKey(f[5].c_str());
    }
    job.setHeight(strtoull(f[6].c_str(), nullptr, 10));
    job.setPoolWallet(f[7].c_str());
    return job;
}

} // namespace


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::setUpCorvexLog();
    corvex::MiningCore &mining = core();

    for (const std::string &record : fuzz::records(data, size)) {
        if (record.empty()) {
            continue;
        }
        const char op = record[0];
        if (op == 'p') {
            mining.pause();
            continue;
        }
        if (op == 'k') {
            // The keys that only print or pause; 'e' and 'h' print tables.
            if (record.size() > 1 && std::string("pPrReEhH").find(record[1]) != std::string::npos) {
                mining.execCommand(record[1]);
            }
            continue;
        }
        if (op == 'd') {
            mining.onDatasetReady();
            continue;
        }

        const uint8_t flags   = static_cast<uint8_t>(op);
        const bool donate     = flags & 1;
        const corvex::Job job = makeJob(flags, record.substr(1));
        if (!job.isValid() || job.id().isEmpty()) {
            continue;   // a pool client never hands such a job on
        }
        const corvex::Job before = mining.job();
        const uint64_t counter   = corvex::NonceAllocator::counter(donate ? 1 : 0);
        mining.setJob(job, donate);

        const corvex::Job held = mining.job();
        if (job.hasMinerSignature() && !corvex::Job::canSign()) {
            continue;   // refused, the previous job kept
        }
        FUZZ_CHECK(held.isEqual(job) && held.index() == (donate ? 1 : 0), "the core holds another job than it was given");
        if (before.isEqualBlob(job)) {
            FUZZ_CHECK(corvex::NonceAllocator::counter(donate ? 1 : 0) == counter,
                       "the nonce counter restarted for the same blob");
        }

        // The held job as a CPU worker lays it out, where its nonce fits. A KawPow
        // blob's 8-byte nonce is zeroed by the pool client, never by the core.
        if (held.algorithm().family() != corvex::Algorithm::FAMILY_KAWPOW && held.poolWallet().isEmpty() &&
            held.size() >= held.nonceOffset() + 4 &&
            held.size() < corvex::Job::kMaxBlobSize && held.target() > 0) {
            fuzz::PoolListener lanes;
            lanes.onJobReceived(nullptr, held, rapidjson::Value());
        }
    }
    return 0;
}
