// Computes the benchmark hash sum of the standard benchmark job (a 112-byte zero blob, nonce at
// byte 39, a seed of 32 zero bytes) for a RandomX algorithm with the several-thread rule: the XOR
// of bytes 24..31 (little-endian) of the hash of every nonce below the size.
//
//   rx_benchsum [--algo rx/0] [--size 250000] [--threads N] [--light] [--soft-aes]
//               [--print N] [--expect HEX]
//
// --print N also prints the hashes of nonces 0..N-1; --expect makes a different sum exit with 1.

#include "corvex/randomx/randomx.h"
#include "corvex/randomx/variant_config.h"
#include "corvex/randomx/vm.h"
#include "corvex/runtime/Algorithm.h"

#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// BlobSize is the length hashed for every nonce. NonceOffset is where the nonce's four bytes are
// copied in host byte order, overwriting bytes 39..42 of the zero blob.
constexpr size_t BlobSize    = 112;
constexpr size_t NonceOffset = 39;
constexpr uint32_t MaxBlock  = 256;   // nonces a thread takes at a time, at most

// These are the command-line settings, with the defaults used when a flag is absent. A threads
// value of 0 is replaced by the hardware concurrency in parse. hasExpect is kept apart from expect
// because a sum of zero is a valid expectation.
struct Options
{
    corvex::Algorithm::Id algo = corvex::Algorithm::RX_0;
    uint32_t size              = 250000;
    unsigned threads           = 0;
    bool light                 = false;
    bool softAes               = false;
    uint32_t print             = 0;
    uint64_t expect            = 0;
    bool hasExpect             = false;
};

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Returns an anonymous private mapping of size bytes, or nullptr when mmap fails. The huge-page
// advice is only a hint and its result is not checked, so the mapping is returned either way.
void *mapLarge(size_t size)
{
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        return nullptr;
    }
    madvise(p, size, MADV_HUGEPAGE);
    return p;
}

// Fills o from argv. It prints a message and returns false on an unknown flag, on a value flag
// given last with no value, or on an --algo outside the RandomX family. Each number is read by
// strtoul as far as it parses, so text such as "abc" yields 0.
bool parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--light") {
            o.light = true;
        }
        else if (a == "--soft-aes") {
            o.softAes = true;
        }
        else if (a == "--algo" && hasValue) {
            o.algo = corvex::Algorithm::parse(argv[++i]);
            if (corvex::Algorithm::family(o.algo) != corvex::Algorithm::FAMILY_RANDOM_X) {
                fprintf(stderr, "not a RandomX algorithm: %s\n", argv[i]);
                return false;
            }
        }
        else if (a == "--size" && hasValue) {
            o.size = uint32_t(strtoul(argv[++i], nullptr, 10));
        }
        else if (a == "--threads" && hasValue) {
            o.threads = unsigned(strtoul(argv[++i], nullptr, 10));
        }
        else if (a == "--print" && hasValue) {
            o.print = uint32_t(strtoul(argv[++i], nullptr, 10));
        }
        else if (a == "--expect" && hasValue) {
            o.expect    = strtoull(argv[++i], nullptr, 16);
            o.hasExpect = true;
        }
        else {
            fprintf(stderr, "usage: %s [--algo NAME] [--size N] [--threads N] [--light] [--soft-aes] "
                            "[--print N] [--expect HEX]\n",
                    argv[0]);
            return false;
        }
    }
    // hardware_concurrency may report 0 when the count is unknown, hence the floor of one thread.
    // The same count sizes both the dataset initialisation and the hashing workers.
    if (o.threads == 0) {
        o.threads = std::max(1u, std::thread::hardware_concurrency());
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    // Bad arguments exit with 2; allocation failures and a sum mismatch exit with 1.
    if (!parse(argc, argv, o)) {
        return 2;
    }

    // This must come before anything below, because currentConfig.scratchpadL3 and the hashing
    // code read the record that selectConfig installs.
    randomx::selectConfig(o.algo);
    const auto total = std::chrono::steady_clock::now();

    auto *cacheMemory = static_cast<uint8_t *>(mapLarge(randomx::kCacheSize));
    randomx::Cache *cache = randomx::createCache(0, cacheMemory);
    if (cache == nullptr) {
        fprintf(stderr, "cannot allocate the cache\n");
        return 1;
    }
    const uint8_t seed[32] = {};
    auto t                 = std::chrono::steady_clock::now();
    // The key is 32 zero bytes, as the standard benchmark job requires.
    randomx::initCache(cache, seed, sizeof(seed));
    printf("cache initialised in %.3f s\n", secondsSince(t));

    randomx::Dataset *dataset = nullptr;
    // Light mode leaves dataset null and also omits kFlagFullMem from the flags below.
    if (!o.light) {
        auto *memory = static_cast<uint8_t *>(mapLarge(randomx::kDatasetSize));
        dataset      = randomx::createDataset(memory);
        if (dataset == nullptr) {
            fprintf(stderr, "cannot allocate the dataset\n");
            return 1;
        }
        t = std::chrono::steady_clock::now();
        randomx::initDatasetParallel(dataset, cache, o.threads);
        printf("dataset initialised in %.3f s on %u threads\n", secondsSince(t), o.threads);
    }

    // For example, --light --soft-aes gives flags 0, while neither option gives kFlagHardAes |
    // kFlagFullMem.
    const uint32_t flags = (o.softAes ? 0 : randomx::kFlagHardAes) | (o.light ? 0 : randomx::kFlagFullMem);
    const size_t l3      = randomx::currentConfig.scratchpadL3;

    if (o.print > 0) {
        // One sequential VM computes the printed hashes. It is separate from the workers and is
        // not counted in the hashing time.
        std::vector<uint8_t> scratchpad(l3 + 64);
        randomx::Vm *vm = randomx::createVm(flags, cache, dataset, scratchpad.data(), 0);
        uint8_t blob[BlobSize] = {};
        for (uint32_t nonce = 0; nonce < o.print; ++nonce) {
            memcpy(blob + NonceOffset, &nonce, 4);
            uint8_t hash[32];
            randomx::calculateHash(vm, blob, sizeof(blob), hash);
            printf("nonce %u ", nonce);
            for (uint8_t b : hash) {
                printf("%02x", b);
            }
            printf("\n");
        }
        randomx::destroyVm(vm);
    }

    // Blocks small enough that every thread gets several on small sizes.
    const uint32_t block = std::max(1u, std::min(MaxBlock, o.size / (8 * o.threads)));
    // Each fetch_add hands one worker the range [start, start + block), so ranges never overlap
    // and faster threads take more of them. With size 250000 on 8 threads, block is min(256,
    // 250000/64 = 3906) = 256. Size 1000 on 4 threads gives 31, and size 10 on 8 threads gives 0,
    // which is raised to 1.
    std::atomic<uint32_t> next{0};
    // XOR does not depend on order, so the sum is the same whichever thread hashed whichever
    // block.
    std::atomic<uint64_t> sum{0};
    t = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < o.threads; ++i) {
        workers.emplace_back([&, i] {
            std::vector<uint8_t> scratchpad(l3 + 64);
            // Rounds the buffer start up to a 64-byte boundary. An address 16 past a boundary
            // moves 48 bytes, and an aligned one moves 0. The 64 spare bytes keep the l3-byte
            // scratchpad inside the vector.
            uint8_t *sp     = scratchpad.data() + (64 - reinterpret_cast<uintptr_t>(scratchpad.data()) % 64) % 64;
            // Each worker passes its index i to createVm and owns its VM and scratchpad; the cache
            // and dataset are shared by all workers.
            randomx::Vm *vm = randomx::createVm(flags, cache, dataset, sp, i);
            if (vm == nullptr) {
                fprintf(stderr, "cannot create a VM\n");
                exit(1);
            }
            uint8_t blob[BlobSize] = {};
            uint64_t local         = 0;
            alignas(16) uint64_t temp[8];
            uint8_t hash[32];
            for (;;) {
                // Workers keep claiming blocks until the cursor reaches size. The claim that goes
                // past size ends the worker without hashing anything.
                const uint32_t start = next.fetch_add(block);
                if (start >= o.size) {
                    break;
                }
                const uint32_t end = std::min(o.size, start + block);
                memcpy(blob + NonceOffset, &start, 4);
                // Hashing is pipelined: First starts the input for nonce start, and each Next call
                // starts the current nonce while returning the hash of the previous one. So for
                // start 0 and end 256, the loop sums the hashes of nonces 0..255, and the hash
                // begun for 256 is dropped.
                randomx::calculateHashFirst(vm, temp, blob, sizeof(blob));
                for (uint32_t nonce = start + 1; nonce <= end; ++nonce) {
                    memcpy(blob + NonceOffset, &nonce, 4);   // the input after the last is never finished
                    randomx::calculateHashNext(vm, temp, blob, sizeof(blob), hash);
                    uint64_t v;
                    // Reads bytes 24..31 of the hash as one word in host byte order; the tool's
                    // rule names them little-endian.
                    memcpy(&v, hash + 24, 8);
                    local ^= v;
                }
            }
            // Each worker does one atomic XOR after its last block, not one per hash.
            sum.fetch_xor(local);
            randomx::destroyVm(vm);
        });
    }
    // The sum is read only after every worker has joined.
    for (std::thread &w : workers) {
        w.join();
    }
    const double hashing = secondsSince(t);

    printf("algo %s, %s mode, %s AES, %u threads\n", corvex::Algorithm(o.algo).name(), o.light ? "light" : "full",
           o.softAes ? "software" : "hardware", o.threads);
    printf("%u hashes in %.3f s (%.1f h/s, %.1f h/s per thread)\n", o.size, hashing, o.size / hashing,
           o.size / hashing / o.threads);
    printf("hash sum = %016" PRIX64 "\n", sum.load());
    printf("total time %.3f s\n", secondsSince(total));

    // --expect was parsed as hex, so it is compared against the same number that is printed in hex
    // above.
    if (o.hasExpect && sum.load() != o.expect) {
        printf("MISMATCH: expected %016" PRIX64 "\n", o.expect);
        return 1;
    }
    return 0;
}
