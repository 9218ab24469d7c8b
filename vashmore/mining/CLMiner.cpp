/*
 * Mines on one OpenCL device. initDevice picks the device and sets options by platform,
 * initEpoch_internal builds the kernels and generates the DAG on the device for each epoch, and
 * workLoop dispatches the search kernel over successive nonce ranges. The search runs one dispatch
 * ahead. Each pass reads the previous dispatch's results from a 268-byte buffer, queues the next
 * dispatch, and only then reports the results it read. kick_miner can set an abort word in that
 * buffer through a second queue guarded by x_abort.
 */
#include "vashmore/mining/CLMiner.h"

#include "vashmore/libdevcore/Log.h"
#include "vashmore/mining/ClDevices.h"
#include "vashmore/mining/EthashKernel.h"
#include "vashmore/mining/ExecutableDir.h"
#include "vashmore/mining/FarmFace.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace dev
{
namespace eth
{
namespace
{
// Results buffer layout: maxOutputs records of 64 bytes (16 words) from offset 0, 4 × 64 = 256
// bytes in all. After them come the record count at 256, a second counter at 260 that is read only
// with fast exit, and the abort word at 264.
constexpr size_t resultsSize = 268;
constexpr size_t countOffset = 256;
constexpr size_t abortOffset = 264;
constexpr unsigned maxOutputs = 4;
// Twelve zero bytes, enough to reset the count, the second counter and the abort word in one
// write. Static storage keeps them valid for the non-blocking writes that read from them.
const uint32_t zeros[3] = {0, 0, 0};

void addDefinition(std::string& source, const char* name, unsigned value)
{
    char buf[256];
    std::snprintf(buf, sizeof(buf), "#define %s %uu\n", name, value);
    // Each definition goes at the front, so the definitions end up ahead of the kernel text in
    // reverse order of the calls. A line reads, for example, "#define WORKSIZE 128u".
    source.insert(source.begin(), buf, buf + std::strlen(buf));
}
}  // namespace

CLMiner::CLMiner(unsigned index, CLSettings settings, DeviceDescriptor& device)
  : Miner("cl-", index), m_settings(std::move(settings))
{
    m_deviceDescriptor = device;
    // Rounds the local size up to a multiple of 8: 100 becomes (107 / 8) × 8 = 104, while 128
    // stays 128.
    m_settings.localWorkSize = ((m_settings.localWorkSize + 7) / 8) * 8;
    m_settings.globalWorkSize = m_settings.localWorkSize * m_settings.globalWorkSizeMultiplier;
    m_fastExit = !m_settings.noExit;
}

CLMiner::~CLMiner()
{
    // Stops the loop first, so that no pass is using the queues and buffers that clear_buffer then
    // releases.
    stopWorking();
    kick_miner();
    clear_buffer();
}

void CLMiner::enumDevices(DeviceMap& devices)
{
    enumClDevices(devices);
}

unsigned CLMiner::adjustedGlobalWorkSize(unsigned computeUnits, unsigned globalWorkSize, unsigned localWorkSize)
{
    // Scales the global size by computeUnits / 36, then rounds it up to whole work groups. For
    // example, 40 units, 16384 and 128 give 655360 / 36 = 18204; since 18204 % 128 = 28, the
    // result is 18204 + 100 = 18304.
    unsigned gws = computeUnits * globalWorkSize / 36;
    if (localWorkSize && gws % localWorkSize != 0)
        gws = gws + localWorkSize - gws % localWorkSize;
    return gws;
}

void CLMiner::clear_buffer()
{
    {
        // First, so that kick_miner no longer touches the results buffer.
        std::lock_guard<std::mutex> lock(x_abort);
        m_abortqueue.clear();
    }
    m_dag.clear();
    m_light.clear();
    m_header.clear();
    m_searchBuffer.clear();
    m_queue.clear();
    m_context.clear();
}

void CLMiner::kick_miner()
{
    if (fastExit())
    {
        std::lock_guard<std::mutex> lock(x_abort);
        // The abort queue is empty after clear_buffer and throughout an epoch build, so the write
        // never reaches buffers that are being replaced.
        if (!m_abortqueue.empty() && !m_searchBuffer.empty())
        {
            static const uint32_t one = 1;
            try
            {
                // This queue is separate from m_queue, on which the search kernel runs. The write
                // blocks until the word is stored at offset 264.
                m_abortqueue[0].enqueueWriteBuffer(m_searchBuffer[0], CL_TRUE, abortOffset, sizeof(one), &one);
            }
            catch (const cl::Error&)
            {
                // The search loop meets a failing device on its own next call.
            }
        }
    }
    m_new_work_signal.notify_one();
}

bool CLMiner::initDevice()
{
    std::vector<cl::Platform> platforms;
    try
    {
        cl::Platform::get(&platforms);
    }
    catch (const cl::Error&)
    {
        return false;
    }
    if (platforms.empty())
        return false;
    size_t platformIdx = std::min<size_t>(m_deviceDescriptor.clPlatformIndex, platforms.size() - 1);
    std::vector<cl::Device> devices;
    try
    {
        platforms[platformIdx].getDevices(CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_ACCELERATOR, &devices);
    }
    catch (const cl::Error& e)
    {
        // Having no GPU or accelerator on the platform counts as an empty list, and any other
        // error propagates. Because workLoop calls initDevice outside its try block, this error
        // and the throws below leave workLoop directly.
        if (e.err() != CL_DEVICE_NOT_FOUND)
            throw;
    }
    if (devices.empty() || m_deviceDescriptor.clDeviceOrdinal >= devices.size())
        return false;
    m_device = devices[m_deviceDescriptor.clDeviceOrdinal];

    const ClPlatformKind kind = m_deviceDescriptor.clPlatformType;
    {
        std::lock_guard<std::mutex> lock(x_work);
        // The monitor kind follows the platform (AMD and Nvidia only) and is written under x_work.
        m_hwmoninfo = {kind == ClPlatformKind::Amd      ? HwMonitorKind::Amd
                       : kind == ClPlatformKind::Nvidia ? HwMonitorKind::Nvidia
                                                        : HwMonitorKind::None,
            m_deviceDescriptor.uniqueId, -1};
    }
    switch (kind)
    {
    case ClPlatformKind::Amd:
        break;
    case ClPlatformKind::Clover:
    case ClPlatformKind::Nvidia:
        // Clover and Nvidia never load a prebuilt binary and never use fast exit. The message
        // appears only when fast exit had been on.
        m_settings.noBinary = true;
        if (!m_settings.noExit)
        {
            m_settings.noExit = true;
            m_fastExit = false;
            CLLog() << "no exit option enabled for non AMD opencl device";
        }
        break;
    case ClPlatformKind::Intel:
    case ClPlatformKind::Apple:
        m_settings.noBinary = true;
        m_settings.noExit = true;
        m_fastExit = false;
        break;
    default:
        CLLog() << "Unrecognized Platform";
        return false;
    }

    // OpenCL 1.0 and 1.1 are refused by throwing, except on Clover, which only gets a warning.
    if (m_deviceDescriptor.clPlatformVersionMajor == 1 &&
        (m_deviceDescriptor.clPlatformVersionMinor == 0 || m_deviceDescriptor.clPlatformVersionMinor == 1))
    {
        if (kind == ClPlatformKind::Clover)
            CLLog() << "OpenCL " << m_deviceDescriptor.clPlatformVersion
                    << " not supported, but platform Clover might work nevertheless. USE AT OWN RISK!";
        else
        {
            CLLog() << "OpenCL " << m_deviceDescriptor.clPlatformVersion
                    << " not supported. Minimum required version is 1.2";
            throw std::runtime_error("OpenCL 1.2 required");
        }
    }

    std::string line = "Using Device : " + m_deviceDescriptor.uniqueId + " " + m_deviceDescriptor.clName;
    if (!m_deviceDescriptor.clNvCompute.empty())
        line += " (Compute " + m_deviceDescriptor.clNvCompute + ")";
    else
        line += " " + m_deviceDescriptor.clDeviceVersion;
    line += " Memory : " + getFormattedMemory(double(m_deviceDescriptor.totalMemory)) + " (" +
            std::to_string(m_deviceDescriptor.totalMemory) + " B)";
    CLLog() << line;

    if (kind == ClPlatformKind::Amd && m_deviceDescriptor.clMaxComputeUnits != 36)
    {
        m_settings.globalWorkSize = adjustedGlobalWorkSize(
            m_deviceDescriptor.clMaxComputeUnits, m_settings.globalWorkSize, m_settings.localWorkSize);
        // The logged multiplier is the scaled global size over the local size, for example 18304 /
        // 128 = 143.
        NoteLog() << "Adjusting CL work multiplier for " << std::to_string(m_deviceDescriptor.clMaxComputeUnits)
                  << " CUs. Adjusted work multiplier: "
                  << std::to_string(m_settings.globalWorkSize / m_settings.localWorkSize);
    }
    return true;
}

bool CLMiner::initEpoch_internal()
{
    const auto startInit = std::chrono::steady_clock::now();
    // Pauses left over from the previous epoch are lifted first; the checks below set them again
    // if they still apply.
    resume(MinerPauseEnum::InsufficientMemory);
    resume(MinerPauseEnum::EpochInitError);

    EpochData epoch;
    {
        std::lock_guard<std::mutex> lock(x_work);
        epoch = m_epochContext;  // keeps the light cache alive until uploaded
    }

    if (m_deviceDescriptor.totalMemory < epoch.dagSize)
    {
        CLLog() << "Epoch " << std::to_string(epoch.epochNumber) << " requires "
                << getFormattedMemory(double(epoch.dagSize)) << " memory. Only "
                << getFormattedMemory(double(m_deviceDescriptor.totalMemory)) << " available on device.";
        // Too little memory pauses the miner but still returns true.
        pause(MinerPauseEnum::InsufficientMemory);
        return true;
    }

    // The stage decides, in the catch at the end, whether an OpenCL error returns true (Buffers)
    // or false (any other stage); both outcomes pause the miner.
    enum class Stage { Other, Build, Buffers };
    Stage stage = Stage::Other;
    cl::Program program;
    try
    {
        CLLog() << "Generating split DAG + Light (total): " << getFormattedMemory(double(epoch.dagSize));
        m_context.clear();
        m_context.push_back(cl::Context(std::vector<cl::Device>{m_device}));
        m_queue.clear();
        m_queue.push_back(cl::CommandQueue(m_context[0], m_device));
        m_dagItems = static_cast<unsigned>(epoch.dagNumItems);
        CLLog() << "OpenCL kernel";

        const unsigned lws = m_settings.localWorkSize;
        std::string source = ethash_cl;
        // FAST_EXIT is defined only when fast exit is on, which matches the _exit suffix in the
        // binary's name below.
        addDefinition(source, "WORKSIZE", lws);
        addDefinition(source, "ACCESSES", 64);
        addDefinition(source, "MAX_OUTPUTS", maxOutputs);
        addDefinition(source, "PLATFORM", static_cast<unsigned>(m_deviceDescriptor.clPlatformType));
        addDefinition(source, "COMPUTE", 0);
        if (m_deviceDescriptor.clPlatformType == ClPlatformKind::Clover)
            addDefinition(source, "LEGACY", 1);
        if (fastExit())
            addDefinition(source, "FAST_EXIT", 1);

        program = cl::Program(m_context[0], source);
        stage = Stage::Build;
        try
        {
            program.build(std::vector<cl::Device>{m_device});
        }
        catch (const cl::Error& e)
        {
            WarnLog() << "OpenCL kernel build log:\n" << program.getBuildInfo<CL_PROGRAM_BUILD_LOG>(m_device);
            WarnLog() << "OpenCL kernel build error (" << std::to_string(e.err()) << "):\n" << e.what();
            // A kernel that fails to build pauses the miner and returns true rather than false.
            pause(MinerPauseEnum::EpochInitError);
            return true;
        }
        stage = Stage::Other;

        cl::Program binaryProgram;
        bool haveBinary = false;
        if (!m_settings.noBinary)
        {
            std::string name = m_deviceDescriptor.clName;
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            // The path is the kernels folder beside the executable, plus the lower-cased device
            // name, the local size and a suffix for fast exit. With lws 128 and fast exit it ends
            // in kernels/ethash_<name>_lws128_exit.bin.
            std::string path = executableDirectory() + "/kernels/ethash_" + name + "_lws" + std::to_string(lws) +
                               (fastExit() ? "_exit" : "") + ".bin";
            CLLog() << "Loading binary kernel " << path;
            std::ifstream file(path, std::ios::binary);
            std::vector<unsigned char> bin;
            if (file)
                bin.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            // A missing or empty file falls back to the kernel built from source, and so does a
            // binary that fails to build below.
            if (!file || bin.empty())
            {
                WarnLog() << "Failed to load binary kernel: " << path;
                WarnLog() << "Falling back to OpenCL kernel...";
            }
            else
            {
                try
                {
                    binaryProgram = cl::Program(m_context[0], {m_device}, cl::Program::Binaries{bin});
                    binaryProgram.build(std::vector<cl::Device>{m_device});
                    CLLog() << "Build info success:" << binaryProgram.getBuildInfo<CL_PROGRAM_BUILD_LOG>(m_device);
                    haveBinary = true;
                }
                catch (const cl::Error&)
                {
                    // The build log is read in its own try, so a failure there leaves the log
                    // empty and keeps the fallback.
                    std::string log;
                    try
                    {
                        log = binaryProgram.getBuildInfo<CL_PROGRAM_BUILD_LOG>(m_device);
                    }
                    catch (const cl::Error&)
                    {
                    }
                    WarnLog() << "Build failed! Info:" << log;
                    WarnLog() << path;
                    WarnLog() << "Falling back to OpenCL kernel...";
                }
            }
        }

        // Steps whose failure pauses the miner but keeps the loop.
        stage = Stage::Buffers;
        const uint64_t dagSize = uint64_t(m_dagItems) * 128;
        CLLog() << "Creating DAG buffer, size: " << getFormattedMemory(double(dagSize))
                << ", free: " << getFormattedMemory(double(int64_t(m_deviceDescriptor.totalMemory - dagSize)));
        m_dag.clear();
        // The last generation dispatch is rounded up to whole work groups; the
        // slack takes the nodes of its surplus work items.
        const size_t slack = size_t(lws) * 64;
        // The DAG is split over two buffers, and the first takes the odd item. For example,
        // 1000001 items with lws 128 give 500001 × 128 + 8192 bytes and 500000 × 128 + 8192 bytes.
        const size_t half0 = size_t((m_dagItems + 1) / 2) * 128 + slack;
        const size_t half1 = size_t(m_dagItems / 2) * 128 + slack;
        m_dag.push_back(cl::Buffer(m_context[0], CL_MEM_READ_ONLY, half0));
        m_dag.push_back(cl::Buffer(m_context[0], CL_MEM_READ_ONLY, half1));

        CLLog() << "Creating light cache buffer, size: " << getFormattedMemory(double(epoch.lightSize));
        m_light.clear();
        try
        {
            m_light.push_back(cl::Buffer(m_context[0], CL_MEM_READ_ONLY, epoch.lightSize));
        }
        catch (const cl::Error& e)
        {
            // Only an out-of-resources or out-of-host-memory error is retried with host-allocated
            // memory. Any other error is rethrown inside the Buffers stage.
            if (e.err() != CL_OUT_OF_RESOURCES && e.err() != CL_OUT_OF_HOST_MEMORY)
                throw;
            WarnLog() << "No room on GPU, allocating light cache on host";
            WarnLog() << "Generating DAG will take minutes instead of seconds";
            m_light.push_back(cl::Buffer(m_context[0], CL_MEM_READ_ONLY | CL_MEM_ALLOC_HOST_PTR, epoch.lightSize));
            CLLog() << "WARNING: Generating DAG will take minutes, not seconds";
        }

        CLLog() << "Loading kernels";
        // The search kernel comes from the binary when one was built; the DAG generator always
        // comes from the source program.
        m_searchKernel = cl::Kernel(haveBinary ? binaryProgram : program, "search");
        m_dagKernel = cl::Kernel(program, "GenerateDAG");
        m_queue[0].enqueueWriteBuffer(m_light[0], CL_TRUE, 0, epoch.lightSize, epoch.lightCache);
        stage = Stage::Other;

        CLLog() << "Creating buffer for header.";
        m_header.clear();
        m_header.push_back(cl::Buffer(m_context[0], CL_MEM_READ_ONLY, 32));
        // Arguments 1 to 4 stay fixed for the epoch; arguments 0, 5 and 6 are set by workLoop.
        m_searchKernel.setArg(1, m_header[0]);
        m_searchKernel.setArg(2, m_dag[0]);
        m_searchKernel.setArg(3, m_dag[1]);
        m_searchKernel.setArg(4, m_dagItems);

        CLLog() << "Creating mining buffer";
        m_searchBuffer.clear();
        m_searchBuffer.push_back(cl::Buffer(m_context[0], CL_MEM_WRITE_ONLY, resultsSize));
        // A new buffer holds no results: the loop may read it before the first dispatch.
        m_queue[0].enqueueWriteBuffer(m_searchBuffer[0], CL_TRUE, countOffset, sizeof(zeros), zeros);

        m_dagKernel.setArg(1, m_light[0]);
        m_dagKernel.setArg(2, m_dag[0]);
        m_dagKernel.setArg(3, m_dag[1]);
        m_dagKernel.setArg(4, static_cast<uint32_t>(epoch.lightSize / 64));

        // Each item is two nodes, dispatched in chunks of lws × 10000 work items. For example,
        // 1000001 items with lws 128 give 2000002 nodes: one chunk of 1280000, then a remainder of
        // 720002 rounded up to 720128.
        const uint64_t nodes = uint64_t(m_dagItems) * 2;
        const uint64_t chunk = uint64_t(lws) * 10000;
        uint64_t start = 0;
        while (start + chunk <= nodes)
        {
            // A stop request ends the build between two dispatches.
            if (state() == WorkerState::Stopping || state() == WorkerState::Killing)
                return false;
            m_dagKernel.setArg(0, static_cast<uint32_t>(start));
            m_queue[0].enqueueNDRangeKernel(m_dagKernel, cl::NullRange, chunk, lws);
            // Waiting for each chunk before starting the next lets the stop check above act within
            // one chunk's run.
            m_queue[0].finish();
            start += chunk;
        }
        if (start < nodes)
        {
            uint64_t rest = nodes - start;
            rest = (rest + lws - 1) / lws * lws;
            m_dagKernel.setArg(0, static_cast<uint32_t>(start));
            m_queue[0].enqueueNDRangeKernel(m_dagKernel, cl::NullRange, rest, lws);
            m_queue[0].finish();
        }

        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startInit);
        CLLog() << getFormattedMemory(double(dagSize)) << " of DAG data generated in " << std::to_string(ms.count())
                << " ms.";
        return true;
    }
    catch (const cl::Error& e)
    {
        // Errors while creating buffers, loading kernels or uploading the light cache return true.
        // Errors from any other step return false.
        if (stage == Stage::Buffers)
        {
            WarnLog() << ethCLErrorHelper("Creating DAG buffer failed", e);
            pause(MinerPauseEnum::EpochInitError);
            return true;
        }
        CLLog() << ethCLErrorHelper("OpenCL init failed", e);
        pause(MinerPauseEnum::EpochInitError);
        return false;
    }
}

void CLMiner::handleResults(const WorkPackage& current, const uint32_t* records, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        // Each record is 16 words: word 0 is the nonce offset from the package's start nonce, and
        // words 1 to 8 are the 32-byte mix.
        const uint32_t* r = records + 16 * i;
        const uint64_t nonce = current.startNonce + r[0];
        // A nonce equal to the last one reported is skipped, so a result that is read twice is
        // submitted once.
        if (nonce == m_lastNonce)
            continue;
        m_lastNonce = nonce;
        h256 mix;
        std::memcpy(mix.data(), r + 1, 32);
        // Proofs go to the farm only when one exists, but the solution is logged either way.
        if (FarmFace::m_this)
            FarmFace::f().submitProof(Solution{nonce, mix, current, std::chrono::steady_clock::now(), m_index});
        CLLog() << "\33[97m" << "Job: " << toHex(current.header.data(), 4) << "\xe2\x80\xa6" << " Sol: "
                << toHex(nonce, HexPrefix::Add, 16)
                << "\33[0m";
    }
}

void CLMiner::workLoop()
{
    if (!initDevice())
        return;

    WorkPackage current;
    current.header = h256();
    current.epoch = -1;
    uint64_t startNonce = 0;
    const unsigned lws = m_settings.localWorkSize;

    try
    {
        while (state() == WorkerState::Started)
        {
            // The blocking read waits on the in-order queue for the previous dispatch. Its results
            // are reported below against current.
            uint32_t counts[2] = {0, 0};  // count, hashCount
            uint32_t records[maxOutputs * 16];
            if (!m_queue.empty() && !m_searchBuffer.empty())
            {
                m_queue[0].enqueueReadBuffer(
                    m_searchBuffer[0], CL_TRUE, countOffset, fastExit() ? 8 : 4, counts);
                if (counts[0])
                {
                    // The count is capped at maxOutputs so that the read fits records: at most 4 ×
                    // 64 = 256 bytes.
                    counts[0] = std::min(counts[0], maxOutputs);
                    m_queue[0].enqueueReadBuffer(m_searchBuffer[0], CL_TRUE, 0, counts[0] * 64, records);
                }
                // With fast exit, the count, the second counter and the abort word are all reset
                // on each pass; otherwise only a nonzero count is reset. These writes do not
                // block, because the in-order queue runs them before the next dispatch.
                if (fastExit())
                    m_queue[0].enqueueWriteBuffer(m_searchBuffer[0], CL_FALSE, countOffset, 12, zeros);
                else if (counts[0])
                    m_queue[0].enqueueWriteBuffer(m_searchBuffer[0], CL_FALSE, countOffset, 4, zeros);
            }

            const WorkPackage w = work();
            if (!w)
            {
                // With no work, waits up to three seconds or until kick_miner notifies, then
                // checks the state again.
                std::unique_lock<std::mutex> lock(x_work);
                m_new_work_signal.wait_for(lock, std::chrono::seconds(3));
                continue;
            }

            if (w.header != current.header)
            {
                if (w.epoch != current.epoch || m_queue.empty())
                {
                    {
                        // The abort queue is dropped before the epoch's buffers are replaced, so
                        // kick_miner cannot write to them while that happens.
                        std::lock_guard<std::mutex> lock(x_abort);
                        m_abortqueue.clear();
                    }
                    if (!initEpoch())
                        break;
                    if (paused())
                        continue;  // no usable kernels for this epoch; idle until new work
                    std::lock_guard<std::mutex> lock(x_abort);
                    m_abortqueue.push_back(cl::CommandQueue(m_context[0], m_device));
                }
                uint64_t target = 0;
                // The first eight boundary bytes, read big-endian, form the 64-bit target: bytes
                // 00 00 00 00 ff ff ff ff give 0x00000000ffffffff.
                for (int i = 0; i < 8; ++i)
                    target = (target << 8) | w.boundary[i];
                startNonce = w.startNonce;
                m_queue[0].enqueueWriteBuffer(m_header[0], CL_TRUE, 0, 32, w.header.data());
                m_queue[0].enqueueWriteBuffer(m_searchBuffer[0], CL_FALSE, countOffset, fastExit() ? 12 : 4, zeros);
                // All search arguments are set again here, because an epoch build may have
                // replaced every buffer.
                m_searchKernel.setArg(0, m_searchBuffer[0]);
                m_searchKernel.setArg(1, m_header[0]);
                m_searchKernel.setArg(2, m_dag[0]);
                m_searchKernel.setArg(3, m_dag[1]);
                m_searchKernel.setArg(4, m_dagItems);
                m_searchKernel.setArg(6, static_cast<cl_ulong>(target));
            }

            m_searchKernel.setArg(5, static_cast<cl_ulong>(startNonce));
            m_queue[0].enqueueNDRangeKernel(m_searchKernel, cl::NullRange, m_settings.globalWorkSize, lws);
            // flush submits the dispatch without waiting; the next pass's read is what waits for
            // it.
            m_queue[0].flush();

            // These are the previous dispatch's results, so they go with current, which still
            // holds the previous package and its start nonce.
            handleResults(current, records, counts[0]);

            current = w;
            current.startNonce = startNonce;
            // Consecutive dispatches cover adjacent ranges: with a global size of 18304, start
            // 1000 is followed by 19304.
            startNonce += m_settings.globalWorkSize;

            // With fast exit, the rate uses lws and the second counter read from the buffer;
            // otherwise each pass counts as one whole dispatch.
            if (fastExit())
                updateHashRate(lws, counts[1]);
            else
                updateHashRate(m_settings.globalWorkSize, 1);
        }
        // Waits for the last dispatch before the buffers it uses are released.
        if (!m_queue.empty())
            m_queue[0].finish();
        clear_buffer();
    }
    catch (const cl::Error& e)
    {
        // The buffers are released before the error leaves as a runtime_error carrying the
        // helper's message, which the worker thread logs.
        std::string message = ethCLErrorHelper("OpenCL Error", e);
        clear_buffer();
        throw std::runtime_error(message);
    }
}

}  // namespace eth
}  // namespace dev
