/*
 * Builds and caches the KawPow search programs, keyed by period, device, algorithm and work-group
 * size. source() fills two markers of the kernel template with the period's random math and DAG
 * merges, drawn from a KISS99 generator seeded from the period. compile() builds that text and
 * stores the program and a kernel in a shared cache. get() hands out a new kernel from the cached
 * program and queues the next period on the KawPowBuilder thread. buildMutex serializes compiles
 * and cacheMutex guards the cache; when both are held, buildMutex is taken first.
 */
#include "corvex/gpu/opencl/OclKawPow.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "corvex/gpu/KawPowCache.h"
#include "corvex/gpu/KawPowMath.h"
#include "corvex/gpu/opencl/KawPowBuilder.h"
#include "corvex/gpu/opencl/OclBuildTask.h"
#include "corvex/gpu/opencl/OclKernelSources.h"
#include "corvex/gpu/opencl/OclLaunchData.h"
#include "corvex/gpu/opencl/OclLib.h"
#include "corvex/gpu/opencl/runners/OclKawPowRunner.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/SteadyClock.h"

namespace corvex {

namespace {

constexpr uint32_t kPeriodLength = 3;
constexpr const char *kKernelName = "progpow_search";

// The cache owns both handles and releases them together, on eviction or in clear. The stored
// kernel only marks a finished build; callers get kernels of their own.
struct Entry
{
    cl_program program;
    cl_kernel kernel;
    uint32_t algorithm;
    uint32_t deviceIndex;
    uint64_t period;
    uint32_t workGroupSize;
};

using Task = OclBuildTask;

std::mutex cacheMutex;
std::mutex buildMutex;
std::vector<Entry> cache;


// Under cacheMutex.
const Entry *find(const Task &task, uint64_t period, uint32_t workGroupSize)
{
    for (const Entry &entry : cache) {
        if (entry.algorithm == task.algorithm && entry.period == period && entry.workGroupSize == workGroupSize &&
            entry.deviceIndex == task.deviceIndex && entry.kernel) {
            return &entry;
        }
    }
    return nullptr;
}


// A kernel of the cached program for the caller, or null.
cl_kernel kernelFor(const Task &task, uint64_t period, uint32_t workGroupSize)
{
    // The kernel is created while cacheMutex is held, so add or clear cannot release the program
    // between the lookup and createKernel.
    std::lock_guard<std::mutex> lock(cacheMutex);
    const Entry *entry = find(task, period, workGroupSize);
    cl_int status      = CL_SUCCESS;
    return entry ? OclLib::createKernel(entry->program, kKernelName, &status) : nullptr;
}


void add(const Entry &added)
{
    std::lock_guard<std::mutex> lock(cacheMutex);

    // When the key is already stored, the new handles are released and the cached ones are kept.
    for (const Entry &entry : cache) {
        if (entry.algorithm == added.algorithm && entry.period == added.period &&
            entry.workGroupSize == added.workGroupSize && entry.deviceIndex == added.deviceIndex && entry.kernel) {
            OclLib::releaseKernel(added.kernel);
            OclLib::releaseProgram(added.program);
            return;
        }
    }

    // Evicts entries of every device and algorithm whose period is more than one before the added
    // one. Adding 334 drops 332 and older but keeps 333, which may still be mined.
    for (auto it = cache.begin(); it != cache.end();) {
        if (it->period + 1 < added.period) {
            OclLib::releaseKernel(it->kernel);
            OclLib::releaseProgram(it->program);
            it = cache.erase(it);
        }
        else {
            ++it;
        }
    }

    cache.push_back(added);
}


// Compiles the period's program for the task's device when the cache lacks
// it; true when the cache holds it afterwards.
bool compile(const Task &task, uint64_t dagSize, uint64_t period, uint32_t workGroupSize)
{
    // buildMutex is held for the whole compile, so the lookup just below is enough to stop a
    // period from being compiled twice when get and the builder thread ask for it together.
    std::lock_guard<std::mutex> lock(buildMutex);
    const double t0 = SteadyClock::milliseconds();

    {
        std::lock_guard<std::mutex> cacheLock(cacheMutex);
        if (find(task, period, workGroupSize)) {
            return true;
        }
    }

    const std::string text = OclKawPow::source(period);
    const char *source     = text.c_str();
    cl_int status          = CL_SUCCESS;
    cl_program program     = OclLib::createProgramWithSource(task.ctx, 1, &source, nullptr, &status);
    if (!program) {
        return false;
    }

    // The DAG is counted in 256-byte elements: a 1 GiB DAG gives 4194304. The task's own options
    // follow.
    const std::string options = " -DPROGPOW_DAG_ELEMENTS=" + std::to_string(dagSize / 256) +
                                " -DGROUP_SIZE=" + std::to_string(workGroupSize) + task.options;
    if (OclLib::buildProgram(program, 1, &task.device, options.c_str()) != CL_SUCCESS) {
        // Nothing is cached on failure, so the next request for this period tries again.
        printf("BUILD LOG:\n%s\n", OclLib::getProgramBuildLog(program, task.device).data());
        fflush(stdout);
        OclLib::releaseProgram(program);
        return false;
    }

    cl_kernel kernel = OclLib::createKernel(program, kKernelName, &status);
    if (!kernel) {
        OclLib::releaseProgram(program);
        return false;
    }

    Logger::print(LogLevel::INFO, "%s \x1b[0;33mKawPow\x1b[0m program for period \x1b[1;37m%llu\x1b[0m compiled "
                  "\x1b[1;30m(%llums)\x1b[0m",
                  LogTag::opencl(), static_cast<unsigned long long>(period),
                  static_cast<unsigned long long>(SteadyClock::milliseconds() - t0));

    add({ program, kernel, task.algorithm, task.deviceIndex, period, workGroupSize });
    return true;
}


uint64_t dagSizeOf(const OclKawPowRunner &runner, uint64_t period)
{
    // The period's first height is period x 3; dividing it by the epoch length picks the epoch
    // whose DAG size applies.
    return runner.dagSize(static_cast<uint32_t>(period * kPeriodLength / KawPowCache::kEpochLength));
}


// The statement that merges b into a with the draw r.
std::string mergeText(const std::string &a, const std::string &b, uint32_t r)
{
    // The rotation amount comes from the upper half of r and ranges from 1 to 31, so it is never
    // zero. The low two bits of r choose the merge form.
    const std::string x = std::to_string(((r >> 16) % 31) + 1);
    switch (r % 4) {
    case 0: return a + " = (" + a + " * 33) + " + b + ";\n";
    case 1: return a + " = (" + a + " ^ " + b + ") * 33;\n";
    case 2: return a + " = ROTL32(" + a + ", " + x + ") ^ " + b + ";\n";
    default: return a + " = ROTR32(" + a + ", " + x + ") ^ " + b + ";\n";
    }
}


std::string mathText(const std::string &d, const std::string &a, const std::string &b, uint32_t r)
{
    switch (r % 11) {
    case 0: return d + " = " + a + " + " + b + ";\n";
    case 1: return d + " = " + a + " * " + b + ";\n";
    case 2: return d + " = mul_hi(" + a + ", " + b + ");\n";
    case 3: return d + " = min(" + a + ", " + b + ");\n";
    case 4: return d + " = ROTL32(" + a + ", " + b + " % 32);\n";
    case 5: return d + " = ROTR32(" + a + ", " + b + " % 32);\n";
    case 6: return d + " = " + a + " & " + b + ";\n";
    case 7: return d + " = " + a + " | " + b + ";\n";
    case 8: return d + " = " + a + " ^ " + b + ";\n";
    case 9: return d + " = clz(" + a + ") + clz(" + b + ");\n";
    default: return d + " = popcount(" + a + ") + popcount(" + b + ");\n";
    }
}


std::string reg(uint32_t index)
{
    return "mix[" + std::to_string(index) + "]";
}


// The generator of a period: its KISS99 state after the shuffle and the two
// register sequences, and the counters of the draws.
struct Generator
{
    explicit Generator(uint64_t period)
    {
        using kawpow::fnv1a;
        // FNV-1a is chained over the low and high halves of the period to fill the four KISS99
        // words, in the order z, w, jsr, jcong.
        const uint32_t lo = static_cast<uint32_t>(period);
        const uint32_t hi = static_cast<uint32_t>(period >> 32);
        rng.z     = fnv1a(kawpow::kFnvOffsetBasis, lo);
        rng.w     = fnv1a(rng.z, hi);
        rng.jsr   = fnv1a(rng.w, lo);
        rng.jcong = fnv1a(rng.jsr, hi);

        for (uint32_t i = 0; i < 32; ++i) {
            dst[i] = src[i] = i;
        }
        // A Fisher-Yates shuffle of both register permutations, with dst and src draws interleaved
        // at each step.
        for (uint32_t i = 31; i > 0; --i) {
            std::swap(dst[i], dst[rng.next() % (i + 1)]);
            std::swap(src[i], src[rng.next() % (i + 1)]);
        }
    }

    uint32_t nextDst() { return dst[dstCount++ % 32]; }
    uint32_t nextSrc() { return src[srcCount++ % 32]; }

    kawpow::Kiss99 rng{};
    uint32_t dst[32];
    uint32_t src[32];
    uint32_t dstCount = 0;
    uint32_t srcCount = 0;
};


// The random math of the loop, then (in the same draw sequence) the DAG merges.
void generate(uint64_t period, std::string &math, std::string &loads)
{
    Generator g(period);

    // The draw order is fixed: an optional cache read (src, dst, merge selector), then the operand
    // pair, dst, math selector and merge selector. Moving any draw changes every later instruction
    // of the period.
    for (int i = 0; i < kawpow::kMathOps; ++i) {
        if (i < kawpow::kCacheOps) {
            const std::string src  = reg(g.nextSrc());
            const std::string dest = reg(g.nextDst());
            math += "offset = " + src + " % PROGPOW_CACHE_WORDS;\n";
            math += "data = c_dag[offset];\n";
            const uint32_t sel = g.rng.next();
            math += mergeText(dest, "data", sel);
        }

        // Chooses two distinct registers from the 32 x 31 ordered pairs. n 65 gives 1 and 2, and 2
        // is bumped to 3 because it is not below 1; n 35 gives 3 and 1.
        const uint32_t n    = g.rng.next() % (32 * 31);
        const uint32_t src1 = n % 32;
        uint32_t src2       = n / 32;
        if (src2 >= src1) {
            ++src2;
        }
        const std::string dest = reg(g.nextDst());
        const uint32_t sel1    = g.rng.next();
        math += mathText("data", reg(src1), reg(src2), sel1);
        const uint32_t sel2 = g.rng.next();
        math += mergeText(dest, "data", sel2);
    }

    for (uint32_t j = 0; j < kawpow::kDagLoads; ++j) {
        // The first DAG word always merges into mix[0] without using a dst draw.
        const std::string dest = j == 0 ? reg(0) : reg(g.nextDst());
        const uint32_t sel     = g.rng.next();
        loads += mergeText(dest, "data_dag.s[" + std::to_string(j) + "]", sel);
    }
}


void replaceAll(std::string &text, const std::string &mark, const std::string &with)
{
    // The search resumes after the inserted text, so a replacement that contains the mark is not
    // scanned again and the loop terminates.
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + with.size())) {
        text.replace(at, mark.size(), with);
    }
}

} // namespace


cl_kernel OclKawPow::get(const OclKawPowRunner &runner, uint32_t height, uint32_t workGroupSize)
{
    const Task task       = OclBuildTask::of(runner);
    // Example: height 1000 is in period 333, so 334 is prepared ahead of time.
    const uint64_t period = height / kPeriodLength;

    bool next = false;
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        // compile repeats this lookup under buildMutex, so queueing a period twice costs only that
        // lookup.
        next = find(task, period + 1, workGroupSize) != nullptr;
    }
    if (!next) {
        // The DAG size is computed here because the queued task copies only the task and the
        // numbers, not the runner.
        const uint64_t dagSize = dagSizeOf(runner, period + 1);
        KawPowBuilder::instance().add([task, dagSize, period, workGroupSize]() {
            compile(task, dagSize, period + 1, workGroupSize);
        });
    }

    // On a miss, the period is compiled on this thread, which waits behind any compile already
    // running.
    if (cl_kernel kernel = kernelFor(task, period, workGroupSize)) {
        return kernel;
    }
    return build(runner, period, workGroupSize);
}


cl_kernel OclKawPow::build(const OclKawPowRunner &runner, uint64_t period, uint32_t workGroupSize)
{
    const Task task = OclBuildTask::of(runner);
    if (!compile(task, dagSizeOf(runner, period), period, workGroupSize)) {
        return nullptr;
    }
    return kernelFor(task, period, workGroupSize);
}


void OclKawPow::clear()
{
    // Queued tasks are dropped before locking so they cannot refill the cache after it is emptied.
    // The locks are taken in the same order as in compile.
    KawPowBuilder::instance().discard();

    std::lock_guard<std::mutex> build(buildMutex);
    std::lock_guard<std::mutex> lock(cacheMutex);
    for (const Entry &entry : cache) {
        OclLib::releaseKernel(entry.kernel);
        OclLib::releaseProgram(entry.program);
    }
    cache.clear();
}


std::string OclKawPow::source(uint64_t period)
{
    std::string math;
    std::string loads;
    generate(period, math, loads);

    std::string text = OclKernelSources::progpowTemplate();
    replaceAll(text, "CORVEX_INCLUDE_PROGPOW_RANDOM_MATH", math);
    replaceAll(text, "CORVEX_INCLUDE_PROGPOW_DATA_LOADS", loads);
    return text;
}


std::string OclKawPow::randomMath(uint64_t period)
{
    std::string math;
    std::string loads;
    // The merges continue the draw sequence of the math, so both must be generated even when only
    // one is returned.
    generate(period, math, loads);
    return math;
}


std::string OclKawPow::dataLoads(uint64_t period)
{
    std::string math;
    std::string loads;
    generate(period, math, loads);
    return loads;
}


size_t OclKawPow::cacheSize()
{
    std::lock_guard<std::mutex> lock(cacheMutex);
    return cache.size();
}


bool OclKawPow::isCached(uint32_t algorithm, uint32_t deviceIndex, uint64_t period, uint32_t workGroupSize)
{
    std::lock_guard<std::mutex> lock(cacheMutex);
    for (const Entry &entry : cache) {
        if (entry.algorithm == algorithm && entry.deviceIndex == deviceIndex && entry.period == period &&
            entry.workGroupSize == workGroupSize) {
            return true;
        }
    }
    return false;
}

} // namespace corvex
