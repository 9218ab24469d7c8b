/*
 * Gives a runner a built OpenCL program. When the launch entry allows caching, it first tries a
 * compiled binary stored in a file named after a hash of the source, build options and device key;
 * otherwise, or when that fails, it compiles from source. A fresh compile is written back to that
 * file, so a later start with the same inputs loads it instead. One file-scope mutex serialises
 * every call to build, so two runners of this process never compile or write a cache file at the
 * same time.
 */
#include "corvex/gpu/opencl/OclCache.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "corvex/backend/NonceAllocator.h"
#include "corvex/gpu/opencl/OclBaseRunner.h"
#include "corvex/gpu/opencl/OclLaunchData.h"
#include "corvex/gpu/opencl/OclLib.h"
#include "corvex/runtime/Keccak.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/SteadyClock.h"

namespace corvex {

namespace {

std::mutex cacheMutex;


// Emits 5 bits per character, high bits first, with no padding characters. At most 12 bits are
// pending after a byte is added, so bits pushed past 32 are already consumed and the &31 mask
// drops them. For 12 bytes, the 96 bits give 19 full characters plus one left-over bit, which is
// padded with four zero bits into a 20th character.
std::string base32(const uint8_t *data, size_t size)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out;
    uint32_t buffer = 0;
    int bits        = 0;
    for (size_t i = 0; i < size; ++i) {
        buffer = (buffer << 8) | data[i];
        bits += 8;
        while (bits >= 5) {
            out += kAlphabet[(buffer >> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    if (bits > 0) {
        out += kAlphabet[(buffer << (5 - bits)) & 31];
    }
    return out;
}


// Null when the file is absent, the library rejects the binary, or building it fails; the caller
// then compiles and overwrites the file. A program made from a binary still needs buildProgram
// before its kernels can be created.
cl_program load(const std::string &path, cl_context ctx, cl_device_id device)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return nullptr;
    }
    const std::vector<char> binary((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    const size_t length         = binary.size();
    const unsigned char *bytes  = reinterpret_cast<const unsigned char *>(binary.data());
    cl_int status               = CL_SUCCESS;
    cl_program program          = OclLib::createProgramWithBinary(ctx, 1, &device, &length, &bytes, nullptr, &status);
    if (!program) {
        return nullptr;
    }
    if (OclLib::buildProgram(program, 1, &device) != CL_SUCCESS) {
        OclLib::releaseProgram(program);
        return nullptr;
    }
    return program;
}

} // namespace


cl_program OclCache::build(const OclBaseRunner *runner)
{
    std::lock_guard<std::mutex> lock(cacheMutex);

    // A zero OpenCL sequence stops the call before any file or compile work.
    if (NonceAllocator::sequence(NonceAllocator::OPENCL) == 0) {
        return nullptr;
    }

    const OclLaunchData &data = runner->data();
    cl_device_id device       = data.device.id();
    std::string path;

    if (data.cache) {
        path = cacheDirectory() + "/.cache/" + getKey(runner->deviceKey(), runner->buildOptions(), runner->source()) +
               ".bin";
        if (cl_program program = load(path, runner->ctx(), device)) {
            return program;
        }
    }

    Logger::print(LogLevel::INFO, "%s GPU \x1b[1;37m#%u\x1b[0m \x1b[1;33mcompiling...\x1b[0m", LogTag::opencl(),
                  data.device.index());
    const double t0 = SteadyClock::milliseconds();

    const char *source = runner->source();
    cl_int status      = CL_SUCCESS;
    cl_program program = OclLib::createProgramWithSource(runner->ctx(), 1, &source, nullptr, &status);
    if (!program) {
        return nullptr;
    }

    if (OclLib::buildProgram(program, 1, &device, runner->buildOptions()) != CL_SUCCESS) {
        printf("BUILD LOG:\n%s\n", OclLib::getProgramBuildLog(program, device).data());
        fflush(stdout);
        OclLib::releaseProgram(program);
        return nullptr;
    }

    Logger::print(LogLevel::INFO, "%s GPU \x1b[1;37m#%u\x1b[0m \x1b[1;32mcompilation completed\x1b[0m \x1b[0;37m(%llu ms)\x1b[0m",
                  LogTag::opencl(), data.device.index(),
                  static_cast<unsigned long long>(SteadyClock::milliseconds() - t0));

    if (data.cache) {
        save(program, path);
    }
    return program;
}


std::string OclCache::getKey(const char *deviceKey, const char *options, const char *source)
{
    // Null parts count as empty. Only the first 12 bytes of the 200-byte digest are encoded, which
    // gives the 20-character file-name stem.
    const std::string text = std::string(source ? source : "") + (options ? options : "") + (deviceKey ? deviceKey : "");
    uint8_t digest[200];
    keccakHash(reinterpret_cast<const uint8_t *>(text.data()), static_cast<int>(text.size()), digest, 200);
    return base32(digest, 12);
}


void OclCache::save(cl_program program, const std::string &path)
{
    size_t size = 0;
    // One size_t is enough because the program has a single device; a zero size leaves nothing to
    // write.
    if (OclLib::getProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof(size), &size) != CL_SUCCESS || size == 0) {
        return;
    }

    std::vector<unsigned char> binary(size);
    unsigned char *pointer = binary.data();
    // CL_PROGRAM_BINARIES fills caller-owned buffers, one per device, so the address of the single
    // pointer is passed and the library writes into binary.
    if (OclLib::getProgramInfo(program, CL_PROGRAM_BINARIES, sizeof(pointer), &pointer) != CL_SUCCESS) {
        return;
    }

    createDirectory();
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) {
        file.write(reinterpret_cast<const char *>(binary.data()), static_cast<std::streamsize>(size));
    }
}


std::string OclCache::cacheDirectory()
{
    return ".";
}


void OclCache::createDirectory()
{
    // A failure, an already existing directory included, is ignored; if the file then cannot be
    // opened, save writes nothing.
    mkdir((cacheDirectory() + "/.cache").c_str(), 0744);
}

} // namespace corvex
