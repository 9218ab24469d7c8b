/*
 * Holds the part of RandomX GPU hashing that every variant shares. The constructor settles the
 * batch size and the build options, init cuts the per-hash buffers from the runner buffer, and
 * build creates the common kernels and binds them to those buffers. set brings the dataset onto
 * the device or remaps it over host memory, then uploads the padded blob and the target. run
 * queues the chain of kernels for one batch and leaves each program's run to the subclass's
 * execute. A DatasetHold keeps the host dataset in place while it is copied and, with a host
 * dataset, for a whole round.
 */
#include "corvex/gpu/opencl/runners/OclRandomxBaseRunner.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "corvex/gpu/opencl/OclLaunchData.h"
#include "corvex/gpu/opencl/OclLib.h"
#include "corvex/gpu/opencl/OclSharedData.h"
#include "corvex/network/Job.h"
#include "corvex/randomx/variant_config.h"

namespace corvex {

namespace {

// Read by a non-blocking write, so it must outlive it.
const uint32_t kZero = 0;

// The work-group size that every launch here uses or divides.
constexpr uint32_t kGroup = 64;


// Floor of the base-2 logarithm: 262144 gives 18, 3 gives 1, and 0 or 1 gives 0.
uint32_t log2Halving(uint32_t value)
{
    uint32_t n = 0;
    while (value >= 2) {
        value >>= 1;
        ++n;
    }
    return n;
}


// Any other worksize falls back to 8 workers per hash.
uint32_t workersFor(uint32_t worksize)
{
    return worksize == 2 || worksize == 4 || worksize == 8 || worksize == 16 ? worksize : 8;
}


uint32_t gcnVersionOf(const OclDevice &device)
{
    switch (device.type()) {
    case OclDevice::Gfx900:
    case OclDevice::Gfx906:
    case OclDevice::Gfx902:
        return 14;

    case OclDevice::Gfx1010:
    case OclDevice::Gfx1011:
    case OclDevice::Gfx1012:
    case OclDevice::Gfx1030:
        return 15;

    default:
        return 12;
    }
}

} // namespace


OclRandomxBaseRunner::OclRandomxBaseRunner(size_t index, const OclLaunchData &data) :
    OclBaseRunner(index, data),
    m_gcnVersion(gcnVersionOf(data.device)),
    m_workersPerHash(workersFor(data.thread.worksize()))
{
    // Rounded down to a multiple of 64 with 64 as the minimum: 1000 becomes 960, and 50 becomes
    // 64.
    m_intensity = std::max(kGroup, m_intensity / kGroup * kGroup);

    // rx/sfx differs from rx/0 only in its cache: the kernels take rx/0's parameters.
    const Algorithm::Id id = data.algorithm.id() == Algorithm::RX_SFX ? Algorithm::RX_0 : data.algorithm.id();
    // The numeric algorithm id is passed to the kernel text.
    m_options += " -DALGO=" + std::to_string(static_cast<uint32_t>(id));
    m_options += " -DWORKERS_PER_HASH=" + std::to_string(m_workersPerHash);
    m_options += " -DGCN_VERSION=" + std::to_string(m_gcnVersion);
}


OclRandomxBaseRunner::~OclRandomxBaseRunner()
{
    m_blake2bHashRegisters32.reset();
    m_blake2bHashRegisters64.reset();
    m_blake2bInitialHash.reset();
    m_fillAes1Rx4Scratchpad.reset();
    m_fillAes4Rx4Entropy.reset();
    m_findShares.reset();
    m_hashAes1Rx4.reset();

    OclLib::releaseMemObject(m_scratchpads);
    OclLib::releaseMemObject(m_hashes);
    OclLib::releaseMemObject(m_entropy);
    OclLib::releaseMemObject(m_rounding);
    OclLib::releaseMemObject(m_dataset);
}


uint32_t OclRandomxBaseRunner::parameters(const Algorithm &algorithm)
{
    const randomx::VariantConfig *cfg = randomx::configFor(algorithm.id());
    // Each field is 5 bits wide: sizes 16384, 262144 and 2097152 with 2048 iterations give the
    // fields 14, 18, 21 and 11.
    return log2Halving(cfg->scratchpadL1) | (log2Halving(cfg->scratchpadL2) << 5) |
           (log2Halving(cfg->scratchpadL3) << 10) | (log2Halving(cfg->programIterations) << 15);
}


size_t OclRandomxBaseRunner::bufferSize() const
{
    const size_t n = m_intensity;
    // These must match the four sub-buffers cut in init, each aligned: for L3 2097152 and 64
    // hashes, the scratchpads take 2097216 × 64 bytes.
    return OclBaseRunner::bufferSize() + align((m_algorithm.l3() + 64) * n) + align(kHashSize * n) +
           align(kEntropySize * n) + align(4 * n);
}


void OclRandomxBaseRunner::build()
{
    // The arguments bind the handles the buffers hold at this point, so init must already have
    // created them.
    OclBaseRunner::build();

    const uint32_t version = randomx::versionOf(m_algorithm.id());

    m_fillAes1Rx4Scratchpad.reset(new FillAesKernel(m_program, "fillAes1Rx4_scratchpad"));
    m_fillAes1Rx4Scratchpad->setArgs(m_hashes, m_scratchpads, m_intensity, version);

    m_fillAes4Rx4Entropy.reset(new FillAesKernel(m_program, "fillAes4Rx4_entropy"));
    m_fillAes4Rx4Entropy->setArgs(m_hashes, m_entropy, m_intensity, version);

    m_hashAes1Rx4.reset(new HashAesKernel(m_program));
    // The AES hash writes into the subclass's register areas at offset 192, one stride apart per
    // hash.
    m_hashAes1Rx4->setArgs(m_scratchpads, registers(), kHashOffset, registersStride(), m_intensity);

    m_blake2bInitialHash.reset(new Blake2bInitialHashKernel(m_program));
    m_blake2bInitialHash->setArgs(m_hashes, m_input);

    m_blake2bHashRegisters32.reset(new Blake2bHashRegistersKernel(m_program, "blake2b_hash_registers_32"));
    m_blake2bHashRegisters32->setArgs(m_hashes, registers(), registersStride());

    m_blake2bHashRegisters64.reset(new Blake2bHashRegistersKernel(m_program, "blake2b_hash_registers_64"));
    m_blake2bHashRegisters64->setArgs(m_hashes, registers(), registersStride());

    m_findShares.reset(new FindSharesKernel(m_program));
    m_findShares->setArgs(m_hashes, m_output);
}


void OclRandomxBaseRunner::init()
{
    OclBaseRunner::init();

    const size_t n = m_intensity;
    const cl_mem_flags flags = CL_MEM_READ_WRITE | CL_MEM_HOST_NO_ACCESS;
    // Each hash gets L3 + 64 bytes of scratchpad.
    m_scratchpads = createSubBuffer(flags, (m_algorithm.l3() + 64) * n);
    m_hashes      = createSubBuffer(flags, kHashSize * n);
    m_entropy     = createSubBuffer(flags, kEntropySize * n);
    m_rounding    = createSubBuffer(flags, 4 * n);
}


bool OclRandomxBaseRunner::isReady(const Job &job) const
{
    // A device-side dataset already written for this seed needs no host memory; any other case
    // waits for host memory for the job.
    if (!m_data.thread.isDatasetHost() && !m_seed.empty() && job.seed() == m_seed) {
        return true;
    }
    return OclSharedData::datasetMemory(job) != nullptr;
}


void OclRandomxBaseRunner::takeDataset()
{
    OclSharedData &shared = OclSharedData::get(m_data.device.index());
    // A non-host thread always takes the device's buffer; a host thread takes one only if one
    // already exists, and the call records the host memory it lies over.
    if (!m_data.thread.isDatasetHost() || shared.hasDataset()) {
        m_dataset = shared.dataset(&m_datasetHost);
    }
}


void OclRandomxBaseRunner::set(const Job &job, uint8_t *blob)
{
    // A dataset that is not there now began a new build since the worker
    // asked: the device keeps what it has, and a newer job follows. Held, the
    // memory is not rewritten while the buffer over it is made or it is copied.
    const OclSharedData::DatasetHold hold(job);
    const void *memory = hold.memory();
    if (m_data.thread.isDatasetHost()) {
        // The buffer is remapped only when the host memory moved; the new buffer is made before
        // the old one is released.
        if (memory && memory != m_datasetHost) {
            cl_mem dataset = OclSharedData::get(m_data.device.index()).hostDataset(m_ctx, memory);
            OclLib::releaseMemObject(m_dataset);
            m_dataset     = dataset;
            m_datasetHost = memory;
            bindDataset();
        }
        if (!m_dataset) {
            throw std::runtime_error("RandomX dataset is not available");
        }
    }
    else if (job.seed() != m_seed && memory) {
        enqueueWriteBuffer(m_dataset, CL_TRUE, 0, OclSharedData::kDatasetSize, memory);
        ++m_datasetWrites;
        m_seed = job.seed();
    }
    m_job = job;

    // The blob needs room for kInputSize bytes; a shorter job is zero-filled to that length.
    if (job.size() < kInputSize) {
        memset(blob + job.size(), 0, kInputSize - job.size());
    }
    enqueueWriteBuffer(m_input, CL_TRUE, 0, kInputSize, blob);

    m_blake2bInitialHash->setBlobSize(job.size());
    m_findShares->setTarget(job.target());
}


void OclRandomxBaseRunner::run(uint32_t nonce, uint32_t *results)
{
    // Over host memory the kernels read the dataset while they run: it is held
    // for the round, and a round whose seed's dataset is not the one mapped
    // finds nothing.
    std::unique_ptr<OclSharedData::DatasetHold> hold;
    if (m_data.thread.isDatasetHost()) {
        hold.reset(new OclSharedData::DatasetHold(m_job));
        // Either no host dataset, or one other than the mapped one: the round reports 0 results,
        // and the 1 ms sleep keeps the caller's loop from spinning.
        m_skipped = !hold->memory() || hold->memory() != m_datasetHost;
        if (m_skipped) {
            results[0xFF] = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        }
    }

    m_blake2bInitialHash->setNonce(nonce);
    m_findShares->setNonce(nonce);

    // Word 255 of the output is the result count that find_shares adds to.
    enqueueWriteBuffer(m_output, CL_FALSE, sizeof(uint32_t) * 0xFF, sizeof(uint32_t), &kZero);

    m_blake2bInitialHash->enqueue(m_queue, m_intensity);
    m_fillAes1Rx4Scratchpad->enqueue(m_queue, m_intensity);

    // With 8 programs there are 8 entropy fills and runs, 7 passes of the 64-byte hash, and then
    // the AES hash and the 32-byte hash.
    const uint32_t programs = randomx::programCount(m_algorithm.id());
    for (uint32_t i = 0; i < programs; ++i) {
        m_fillAes4Rx4Entropy->enqueue(m_queue, m_intensity);
        execute(i);
        if (i + 1 == programs) {
            m_hashAes1Rx4->enqueue(m_queue, m_intensity);
            m_blake2bHashRegisters32->enqueue(m_queue, m_intensity);
        }
        else {
            m_blake2bHashRegisters64->enqueue(m_queue, m_intensity);
        }
    }

    m_findShares->enqueue(m_queue, m_intensity);
    finalize(results);
    // The hold is released only on return, after finish, so the kernels are done reading the host
    // dataset by then.
    OclLib::finish(m_queue);
}

} // namespace corvex
