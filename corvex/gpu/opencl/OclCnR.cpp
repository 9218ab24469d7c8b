/*
 * Builds and shares the cn/r main-loop programs, each compiled from ten kernels whose random math
 * is generated per height. get rounds a height down to its ten-height base and serves a cached
 * program or compiles one. At a period's last height it also starts a background thread for the
 * next period's program. The cache and the background-thread list are process-wide, each with its
 * own mutex; buildMutex serialises compiles, and cleanupMutex lets clear wait for a running
 * background build. Each program handed out carries its own reference, so eviction releases only
 * the cache's reference.
 */
#include "corvex/gpu/opencl/OclCnR.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "corvex/cryptonight/CnR.h"
#include "corvex/gpu/opencl/OclBaseRunner.h"
#include "corvex/gpu/opencl/OclBuildTask.h"
#include "corvex/gpu/opencl/OclKernelSources.h"
#include "corvex/gpu/opencl/OclLaunchData.h"
#include "corvex/gpu/opencl/OclLib.h"

namespace corvex {

namespace {

constexpr uint64_t kPeriod = 10;

// One cached program keyed by algorithm, device index and base; the cache owns one reference to
// program.
struct Entry
{
    cl_program program;
    uint32_t algorithm;
    uint32_t deviceIndex;
    uint64_t base;
};

using Task = OclBuildTask;

std::mutex cacheMutex;
std::mutex buildMutex;
std::mutex cleanupMutex;
std::mutex threadsMutex;
std::vector<Entry> cache;

// A background build: its thread, what it builds and whether it has ended.
struct Background
{
    std::thread thread;
    uint32_t algorithm;
    uint32_t deviceIndex;
    uint64_t base;
    std::shared_ptr<std::atomic<bool>> done;
};

std::vector<Background> background;


// Under cacheMutex: the cached program with a reference for the caller, or null.
cl_program find(const Task &task, uint64_t base)
{
    for (const Entry &entry : cache) {
        if (entry.algorithm == task.algorithm && entry.deviceIndex == task.deviceIndex && entry.base == base) {
            return OclLib::retain(entry.program);
        }
    }
    return nullptr;
}


cl_program lookup(const Task &task, uint64_t base)
{
    std::lock_guard<std::mutex> lock(cacheMutex);
    return find(task, base);
}


void add(const Task &task, uint64_t base, cl_program program)
{
    std::lock_guard<std::mutex> lock(cacheMutex);
    for (auto it = cache.begin(); it != cache.end();) {
        if (it->base + kPeriod < base) {
            OclLib::releaseProgram(it->program);
            it = cache.erase(it);
        }
        else {
            ++it;
        }
    }
    cache.push_back({ program, task.algorithm, task.deviceIndex, base });
}


cl_program build(const Task &task, uint64_t base)
{
    std::lock_guard<std::mutex> lock(buildMutex);

    // The lookup is repeated under buildMutex so that a thread that waited while another thread
    // compiled the same base takes that result instead of compiling again.
    if (cl_program program = lookup(task, base)) {
        return program;
    }

    const std::string text = OclCnR::source(base);
    const char *source     = text.c_str();
    cl_int status          = CL_SUCCESS;
    cl_program program     = OclLib::createProgramWithSource(task.ctx, 1, &source, nullptr, &status);
    if (!program) {
        return nullptr;
    }

    if (OclLib::buildProgram(program, 1, &task.device, task.options.c_str()) != CL_SUCCESS) {
        printf("BUILD LOG:\n%s\n", OclLib::getProgramBuildLog(program, task.device).data());
        fflush(stdout);
        OclLib::releaseProgram(program);
        return nullptr;
    }

    // The cache keeps the reference from creation, and the caller gets a second one from retain.
    add(task, base, program);
    return OclLib::retain(program);
}


// Every runner asks at every job of the period's last height: one build
// per program, and the threads of ended builds are joined here rather than
// piling up until clear().
void buildInBackground(const Task &task, uint64_t base)
{
    std::lock_guard<std::mutex> lock(threadsMutex);
    for (auto it = background.begin(); it != background.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = background.erase(it);
        }
        else {
            ++it;
        }
    }

    for (const Background &b : background) {
        if (b.algorithm == task.algorithm && b.deviceIndex == task.deviceIndex && b.base == base) {
            return;
        }
    }
    if (OclCnR::isCached(task.algorithm, task.deviceIndex, base)) {
        return;
    }

    auto done = std::make_shared<std::atomic<bool>>(false);
    // The lambda copies task, so the thread does not depend on the runner. The thread releases its
    // own reference at once, leaving only the cache's. done is set after cleanupMutex is left, so
    // the next request can join the thread.
    std::thread thread([task, base, done]() {
        {
            std::lock_guard<std::mutex> cleanup(cleanupMutex);
            OclLib::releaseProgram(build(task, base));
        }
        done->store(true);
    });
    background.push_back({ std::move(thread), task.algorithm, task.deviceIndex, base, done });
}


// Operator text for the ops that randomMath's default case prints; any other op gives an empty
// string.
const char *name(uint32_t op)
{
    switch (op) {
    case Mul: return "*=";
    case Sub: return "-=";
    case Xor: return "^=";
    default: return "";
    }
}

} // namespace


cl_program OclCnR::get(const OclBaseRunner &runner, uint64_t height)
{
    const Task task     = OclBuildTask::of(runner);
    // Example: height 1234569 gives base 1234560. Since 9 is the period's last offset, the program
    // for 1234570 is requested in the background before the current one is served.
    const uint64_t base = height - height % kPeriod;

    if (height % kPeriod == kPeriod - 1) {
        buildInBackground(task, base + kPeriod);
    }

    if (cl_program program = lookup(task, base)) {
        return program;
    }
    return build(task, base);
}


void OclCnR::clear()
{
    // Threads are swapped out and joined without holding threadsMutex, so get callers are not
    // blocked behind a compile. A build started after the swap is waited for through cleanupMutex.
    std::vector<Background> threads;
    {
        std::lock_guard<std::mutex> lock(threadsMutex);
        threads.swap(background);
    }
    for (Background &b : threads) {
        b.thread.join();
    }

    std::lock_guard<std::mutex> cleanup(cleanupMutex);
    std::lock_guard<std::mutex> lock(cacheMutex);
    for (const Entry &entry : cache) {
        OclLib::releaseProgram(entry.program);
    }
    cache.clear();
}


std::string OclCnR::source(uint64_t base)
{
    std::string out = OclKernelSources::cryptonightRHeader();
    const std::string kernel = OclKernelSources::cryptonightRTemplate();

    for (uint64_t height = base; height < base + kPeriod; ++height) {
        std::string text = kernel;

        const std::string math = randomMath(height);
        const std::string mathMark = "CORVEX_INCLUDE_RANDOM_MATH";
        // The math marker is replaced once in each kernel copy.
        text.replace(text.find(mathMark), mathMark.size(), math);

        const std::string nameMark = "KERNEL_NAME";
        const std::string kernelName = "cn1_" + std::to_string(height);
        // Every name marker is replaced, and the search resumes after the inserted name: height
        // 1234565 puts cn1_1234565 wherever KERNEL_NAME stood.
        for (size_t at = text.find(nameMark); at != std::string::npos; at = text.find(nameMark, at)) {
            text.replace(at, nameMark.size(), kernelName);
            at += kernelName.size();
        }

        out += text;
    }

    return out;
}


std::string OclCnR::randomMath(uint64_t height)
{
    RandomMathInstruction program[kRandomMathMaxSize + 1];
    generateRandomMath(program, height);

    std::string out;
    char line[96];
    // The listing ends at the first Stop op.
    for (const RandomMathInstruction *ins = program; ins->op != Stop; ++ins) {
        const unsigned d = ins->dst;
        const unsigned s = ins->src;
        switch (ins->op) {
        case Add:
            // Example: dst 0, src 1 and imm 5 give r0+=r1+5U;
            snprintf(line, sizeof(line), "r%u+=r%u+%uU;\n", d, s, ins->imm);
            break;
        case Ror:
            // OpenCL rotate turns left, so a right rotation by the source register is written as a
            // left rotation by ROT_BITS minus it.
            snprintf(line, sizeof(line), "r%u=rotate(r%u,ROT_BITS-r%u);\n", d, d, s);
            break;
        case Rol:
            snprintf(line, sizeof(line), "r%u=rotate(r%u,r%u);\n", d, d, s);
            break;
        default:
            snprintf(line, sizeof(line), "r%u%sr%u;\n", d, name(ins->op), s);
            break;
        }
        out += line;
    }
    return out;
}


size_t OclCnR::backgroundThreads()
{
    std::lock_guard<std::mutex> lock(threadsMutex);
    return background.size();
}


size_t OclCnR::cacheSize()
{
    std::lock_guard<std::mutex> lock(cacheMutex);
    return cache.size();
}


bool OclCnR::isCached(uint32_t algorithm, uint32_t deviceIndex, uint64_t base)
{
    std::lock_guard<std::mutex> lock(cacheMutex);
    for (const Entry &entry : cache) {
        if (entry.algorithm == algorithm && entry.deviceIndex == deviceIndex && entry.base == base) {
            return true;
        }
    }
    return false;
}

} // namespace corvex
