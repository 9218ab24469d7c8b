/*
 * Runs the CryptoNight family on one OpenCL device. The constructor turns the algorithm and thread
 * settings into -D build options, init carves the scratchpad, state and four branch buffers out of
 * the runner's buffer, and build creates the kernels bound to them. set pads the job blob into
 * m_input and, for CN_R, swaps in the cn1 kernel for the block height. run then clears the
 * counters and enqueues cn0, cn1, cn2 and the four final kernels in that order, so calls must go
 * init, build, set, run.
 */
#include "corvex/gpu/opencl/runners/OclCnRunner.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "corvex/gpu/opencl/OclCnR.h"
#include "corvex/gpu/opencl/OclLaunchData.h"
#include "corvex/gpu/opencl/OclLib.h"
#include "corvex/network/Job.h"

namespace corvex {

namespace {

// Kernel names of the four final branches, picked by CnBranchKernel's index.
const char *const kFinals[4] = { "Blake", "Groestl", "JH", "Skein" };

// Read by non-blocking writes, so it must outlive them.
const uint32_t kZero = 0;

constexpr size_t kMaxBlobSize = 404;
constexpr size_t kKeccakRate  = 136;


bool isBase2(const Algorithm &algorithm)
{
    // True when the second-lowest byte of the algorithm id is 2.
    return ((algorithm.id() >> 8) & 0xFF) == 2;
}


uint32_t stridedIndex(const OclLaunchData &data)
{
    // Nvidia devices always build with strided index 0, whatever the thread asks for.
    if (data.device.vendorId() == OclVendor::Nvidia) {
        return 0;
    }

    const Algorithm::Family family = data.algorithm.family();
    const uint32_t value           = data.thread.stridedIndex();
    // A configured 1 is raised to 2 for the femto and pico families, and for CN ids that pass
    // isBase2.
    if (value == 1 && (family == Algorithm::FAMILY_CN_FEMTO || family == Algorithm::FAMILY_CN_PICO ||
                       (family == Algorithm::FAMILY_CN && isBase2(data.algorithm)))) {
        return 2;
    }
    return value;
}


uint32_t mask(const Algorithm &algorithm)
{
    // Two algorithms use a fixed mask. The rest use the scratchpad size less 16: an l3 of 2097152
    // gives 2097136.
    if (algorithm == Algorithm::CN_UPX2 || algorithm == Algorithm::CN_PICO_0) {
        return 131056;
    }
    return static_cast<uint32_t>(algorithm.l3() - 16);
}


// Kernels of eight work-items per hash (dimension 1) run in work-groups of 8 x 8.
void enqueueEightPerHash(OclKernel &kernel, cl_command_queue queue, uint32_t nonce, size_t threads)
{
    const size_t offset[2] = { nonce, 1 };
    // The first dimension is rounded up to a multiple of 8 to fit the 8 x 8 groups, so 100 hashes
    // give 104.
    const size_t global[2] = { (threads + 7) / 8 * 8, 8 };
    const size_t local[2]  = { 8, 8 };
    kernel.enqueueNDRange(queue, 2, offset, global, local);
}


void enqueueOnePerHash(OclKernel &kernel, cl_command_queue queue, uint32_t nonce, size_t threads, size_t worksize)
{
    const size_t offset = nonce;
    kernel.enqueueNDRange(queue, 1, &offset, &threads, &worksize);
}

} // namespace


void Cn0Kernel::enqueue(cl_command_queue queue, uint32_t nonce, size_t threads)
{
    enqueueEightPerHash(*this, queue, nonce, threads);
}


void Cn0Kernel::setArgs(cl_mem input, uint32_t inputLength, cl_mem scratchpads, cl_mem states, uint32_t threads)
{
    setArg(0, input);
    setArg(1, inputLength);
    setArg(2, scratchpads);
    setArg(3, states);
    setArg(4, threads);
}


void Cn1Kernel::enqueue(cl_command_queue queue, uint32_t nonce, size_t threads, size_t worksize)
{
    enqueueOnePerHash(*this, queue, nonce, threads, worksize);
}


void Cn1Kernel::setArgs(cl_mem input, cl_mem scratchpads, cl_mem states, uint32_t threads)
{
    setArg(0, input);
    setArg(1, scratchpads);
    setArg(2, states);
    setArg(3, threads);
}


void Cn2Kernel::enqueue(cl_command_queue queue, uint32_t nonce, size_t threads)
{
    enqueueEightPerHash(*this, queue, nonce, threads);
}


void Cn2Kernel::setArgs(cl_mem scratchpads, cl_mem states, const cl_mem *branches, uint32_t threads)
{
    setArg(0, scratchpads);
    setArg(1, states);
    for (uint32_t i = 0; i < 4; ++i) {
        setArg(2 + i, branches[i]);
    }
    setArg(6, threads);
}


CnBranchKernel::CnBranchKernel(size_t index, cl_program program) : OclKernel(program, kFinals[index])
{
}


void CnBranchKernel::enqueue(cl_command_queue queue, uint32_t nonce, size_t threads, size_t worksize)
{
    enqueueOnePerHash(*this, queue, nonce, threads, worksize);
}


void CnBranchKernel::setArgs(cl_mem states, cl_mem branch, cl_mem output, uint32_t threads)
{
    setArg(0, states);
    setArg(1, branch);
    setArg(2, output);
    setArg(4, threads);
}


OclCnRunner::OclCnRunner(size_t index, const OclLaunchData &data) : OclBaseRunner(index, data)
{
    const uint32_t family = data.algorithm.family();
    // Ids whose top byte is 'c' get FAMILY_CN combined with the id's second byte; other ids get
    // base 0.
    const uint32_t base   = (data.algorithm.id() >> 24) == 'c' ? (Algorithm::FAMILY_CN | (data.algorithm.id() & 0xFF00))
                                                                : 0;

    m_options += " -DITERATIONS=" + std::to_string(iterations(data.algorithm)) + "U";
    m_options += " -DMASK=" + std::to_string(mask(data.algorithm)) + "U";
    m_options += " -DWORKSIZE=" + std::to_string(data.thread.worksize()) + "U";
    m_options += " -DSTRIDED_INDEX=" + std::to_string(stridedIndex(data)) + "U";
    // The option passes 2 to the power memChunk: memChunk 2 gives 4.
    m_options += " -DMEM_CHUNK_EXPONENT=" + std::to_string(1u << data.thread.memChunk()) + "U";
    m_options += " -DMEMORY=" + std::to_string(data.algorithm.l3()) + "LU";
    m_options += " -DALGO=" + std::to_string(data.algorithm.id());
    m_options += " -DALGO_BASE=" + std::to_string(base);
    m_options += " -DALGO_FAMILY=" + std::to_string(family);
    m_options += " -DCN_UNROLL=" + std::to_string(data.thread.unroll());
}


OclCnRunner::~OclCnRunner()
{
    // The kernels are released before the buffers and the program they are bound to.
    m_cn0.reset();
    m_cn1.reset();
    m_cn2.reset();
    OclLib::releaseMemObject(m_scratchpads);
    OclLib::releaseMemObject(m_states);

    for (size_t i = 0; i < 4; ++i) {
        m_finals[i].reset();
        OclLib::releaseMemObject(m_branches[i]);
    }

    // Only CN_R holds its own program reference and uses the per-height cache, which is cleared
    // here.
    if (m_algorithm == Algorithm::CN_R) {
        OclLib::releaseProgram(m_cnrProgram);
        OclCnR::clear();
    }
}


size_t OclCnRunner::globalSize(uint32_t intensity, uint32_t worksize)
{
    // Rounds intensity up to a multiple of worksize: 1000 with worksize 64 gives 1024. Worksize 0
    // leaves intensity as it is.
    return worksize == 0 ? intensity : size_t(worksize) * ((size_t(intensity) + worksize - 1) / worksize);
}


uint32_t OclCnRunner::pad(uint8_t *blob, size_t size)
{
    // Keccak-style padding: 0x01 goes after the data, then zeros, and 0x80 is ORed into the last
    // byte of the next multiple of kKeccakRate. Size 76 gives 136, size 136 gives 272 (a whole
    // extra block), and size 135 gives 136 with 0x81 in a single byte. blob needs room for the
    // padded length, which is 408 bytes at the 404-byte limit.
    const size_t padded = size - (size % kKeccakRate) + kKeccakRate;
    blob[size]          = 0x01;
    memset(blob + size + 1, 0, padded - size - 1);
    blob[padded - 1] |= 0x80;
    return static_cast<uint32_t>(padded);
}


uint32_t OclCnRunner::iterations(const Algorithm &algorithm)
{
    // Ids not listed return 0 iterations.
    switch (algorithm.id()) {
    case Algorithm::CN_0:
    case Algorithm::CN_1:
    case Algorithm::CN_2:
    case Algorithm::CN_R:
    case Algorithm::CN_RTO:
        return 524288;

    case Algorithm::CN_FAST:
    case Algorithm::CN_HALF:
    case Algorithm::CN_CCX:
    case Algorithm::CN_LITE_0:
    case Algorithm::CN_LITE_1:
    case Algorithm::CN_HEAVY_0:
    case Algorithm::CN_HEAVY_TUBE:
    case Algorithm::CN_HEAVY_XHV:
        return 262144;

    case Algorithm::CN_XAO:
    case Algorithm::CN_DOUBLE:
        return 1048576;

    case Algorithm::CN_RWZ:
    case Algorithm::CN_ZLS:
        return 393216;

    case Algorithm::CN_PICO_0:
    case Algorithm::CN_PICO_TLO:
        return 65536;

    case Algorithm::CN_UPX2:
        return 16384;

    default:
        return 0;
    }
}


size_t OclCnRunner::bufferSize() const
{
    // Must equal the sum of what init carves out, each part aligned: the base buffers, intensity
    // scratchpads of l3 bytes, intensity states, and four branch lists of intensity + 2 words.
    return OclBaseRunner::bufferSize() + align(size_t(m_intensity) * m_algorithm.l3()) +
           align(size_t(m_intensity) * kStateSize) + 4 * align((size_t(m_intensity) + 2) * sizeof(uint32_t));
}


void OclCnRunner::build()
{
    OclBaseRunner::build();

    m_cn0 = std::make_unique<Cn0Kernel>(m_program);
    m_cn0->setArgs(m_input, 0, m_scratchpads, m_states, m_intensity);

    m_cn2 = std::make_unique<Cn2Kernel>(m_program);
    m_cn2->setArgs(m_scratchpads, m_states, m_branches, m_intensity);

    // CN_R gets no cn1 here. set builds it for each block height, so set must come before run.
    if (m_algorithm != Algorithm::CN_R) {
        m_cn1 = std::make_unique<Cn1Kernel>(m_program, "cn1");
        m_cn1->setArgs(m_input, m_scratchpads, m_states, m_intensity);
    }

    for (size_t i = 0; i < 4; ++i) {
        m_finals[i] = std::make_unique<CnBranchKernel>(i, m_program);
        m_finals[i]->setArgs(m_states, m_branches[i], m_output, m_intensity);
    }
}


void OclCnRunner::init()
{
    OclBaseRunner::init();

    m_scratchpads = createSubBuffer(CL_MEM_READ_WRITE, size_t(m_intensity) * m_algorithm.l3());
    m_states      = createSubBuffer(CL_MEM_READ_WRITE, size_t(m_intensity) * kStateSize);
    for (cl_mem &branch : m_branches) {
        // Two words beyond intensity; run zeroes the word at index intensity before each round.
        branch = createSubBuffer(CL_MEM_READ_WRITE, (size_t(m_intensity) + 2) * sizeof(uint32_t));
    }
}


void OclCnRunner::run(uint32_t nonce, uint32_t *results)
{
    const size_t worksize = m_data.thread.worksize();
    const size_t global   = globalSize(m_intensity, m_data.thread.worksize());

    for (cl_mem branch : m_branches) {
        // Zeroes the word at index intensity of each branch list and the output's count word at
        // 0xFF, so each round counts afresh.
        enqueueWriteBuffer(branch, CL_FALSE, sizeof(uint32_t) * m_intensity, sizeof(uint32_t), &kZero);
    }
    enqueueWriteBuffer(m_output, CL_FALSE, sizeof(uint32_t) * 0xFF, sizeof(uint32_t), &kZero);

    // Every kernel gets the rounded-up global size, though each was bound with m_intensity as its
    // count.
    m_cn0->enqueue(m_queue, nonce, global);
    m_cn1->enqueue(m_queue, nonce, global, worksize);
    m_cn2->enqueue(m_queue, nonce, global);
    for (auto &final : m_finals) {
        final->enqueue(m_queue, nonce, global, worksize);
    }

    finalize(results);
}


void OclCnRunner::set(const Job &job, uint8_t *blob)
{
    // Blobs longer than kMaxBlobSize throw, and the worker logs the error and stops.
    if (job.size() > kMaxBlobSize) {
        throw std::runtime_error("job size too big");
    }

    const uint32_t length = pad(blob, job.size());
    enqueueWriteBuffer(m_input, CL_TRUE, 0, length, blob);
    // cn0 is given the padded length, not the job size.
    m_cn0->setInputLength(length);

    // cn1 is rebuilt when it is missing or the height changes; a repeated height keeps the built
    // kernel.
    if (m_algorithm == Algorithm::CN_R && (!m_cn1 || job.height() != m_height)) {
        m_cn1.reset();
        m_height = job.height();

        // A reference of our own, so that the cache may drop the program meanwhile.
        cl_program program = OclCnR::get(*this, m_height);
        // When get returns the program already held, the extra reference is released; otherwise
        // the old program is released and the new one kept.
        if (program == m_cnrProgram) {
            OclLib::releaseProgram(program);
        }
        else {
            OclLib::releaseProgram(m_cnrProgram);
            m_cnrProgram = program;
        }

        // The per-height program names its kernel cn1_ followed by the height, such as cn1_1000.
        const std::string name = "cn1_" + std::to_string(m_height);
        m_cn1 = std::make_unique<Cn1Kernel>(m_cnrProgram, name.c_str());
        m_cn1->setArgs(m_input, m_scratchpads, m_states, m_intensity);
    }

    for (auto &final : m_finals) {
        // Each job's target goes to all four final kernels.
        final->setTarget(job.target());
    }
}

} // namespace corvex
