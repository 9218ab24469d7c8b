/*
 * Tests VM creation without a JIT: which interpreted class each flag set yields, how VMs are
 * placed in per-node areas, and that heavy creation and destruction never disturbs a VM that is
 * hashing. Every test runs with rx/0 selected. The fixture supplies a dataset of untouched zero
 * pages and a scratchpad the size of the rx/0 L3. The 64-byte cache memory exists only so that
 * light VMs can be created.
 */
#include "corvex/randomx/randomx.h"
#include "corvex/randomx/variant_config.h"
#include "corvex/randomx/vm_interpreted.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace randomx;

namespace {

// A full dataset of zero pages: hashing over it runs the whole VM without initialisation.
class ZeroDataset
{
public:
    ZeroDataset()
    {
        // MAP_NORESERVE with an anonymous mapping means pages read as zero and take memory only
        // once touched; a failed mapping leaves memory null.
        void *p = mmap(nullptr, kDatasetSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        memory  = p == MAP_FAILED ? nullptr : static_cast<uint8_t *>(p);
        dataset = createDataset(memory);
    }
    ~ZeroDataset()
    {
        // The dataset object is released before the memory it was built on is unmapped.
        releaseDataset(dataset);
        munmap(memory, kDatasetSize);
    }
    uint8_t *memory  = nullptr;
    Dataset *dataset = nullptr;
};

class Vms : public ::testing::Test
{
protected:
    void SetUp() override { selectConfig(corvex::Algorithm::RX_0); }

    ZeroDataset zero;
    std::vector<uint8_t> cacheMemory = std::vector<uint8_t>(64);   // never initialised or read here
    // 2097152 bytes matches the rx/0 L3 chosen in SetUp.
    std::vector<uint8_t> scratchpad  = std::vector<uint8_t>(2097152);
};

} // namespace

TEST_F(Vms, FlagsChooseTheClass)
{
    Cache *cache = createCache(0, cacheMemory.data());
    ASSERT_NE(cache, nullptr);
    struct Case
    {
        uint32_t flags;
        bool light;
        bool softAes;
    };
    // No JIT here: the JIT flag gives the interpreter of the same kind; other bits only ride along.
    const Case cases[] = {{0, true, true},   {2, true, false},  {4, false, true},  {6, false, false},
                          {8, true, true},   {10, true, false}, {12, false, true}, {14, false, false},
                          {0x4e, false, false}};
    for (const Case &c : cases) {
        Vm *vm = createVm(c.flags, c.light ? cache : nullptr, c.light ? nullptr : zero.dataset, scratchpad.data(), 0);
        ASSERT_NE(vm, nullptr) << c.flags;
        const bool isLight = dynamic_cast<InterpretedLightVm<0> *>(vm) != nullptr ||
                             dynamic_cast<InterpretedLightVm<1> *>(vm) != nullptr;
        // A light VM with soft AES also passes this cast, as case 0 expects, so it detects soft
        // AES in both kinds.
        const bool isSoft  = dynamic_cast<InterpretedVm<1> *>(vm) != nullptr;
        EXPECT_EQ(isLight, c.light) << c.flags;
        EXPECT_EQ(isSoft, c.softAes) << c.flags;
        // The flags are stored exactly as given, ride-along bits included.
        EXPECT_EQ(vm->vmFlags(), c.flags);
        destroyVm(vm);
    }
    EXPECT_EQ(createVm(6, nullptr, nullptr, scratchpad.data(), 0), nullptr);   // "Cache/Dataset not set"
    releaseCache(cache);
}

TEST_F(Vms, NodesAboveTheAreaCountShareAreaZero)
{
    Vm *a = createVm(6, nullptr, zero.dataset, scratchpad.data(), 0);
    // Node 64 is above the area count, so this VM comes from area zero, within one area size of a.
    Vm *b = createVm(6, nullptr, zero.dataset, scratchpad.data(), 64);
    Vm *c = createVm(6, nullptr, zero.dataset, scratchpad.data(), 5);
    // The absolute difference of the two addresses, whichever is higher.
    const auto distance = [](Vm *x, Vm *y) {
        const auto px = reinterpret_cast<uintptr_t>(x);
        const auto py = reinterpret_cast<uintptr_t>(y);
        return px > py ? px - py : py - px;
    };
    EXPECT_LT(distance(a, b), kVmAreaSize);
    EXPECT_NE(a, b);
    EXPECT_NE(c, nullptr);
    destroyVm(a);
    destroyVm(b);
    destroyVm(c);
}

TEST_F(Vms, ManyCreationsNeverLandOnALiveVm)
{
    // One VM keeps hashing while other threads create and destroy far more VMs than an area
    // holds, keeping some of them alive for a while.
    std::vector<uint8_t> blob(112, 0);
    Vm *worker = createVm(6, nullptr, zero.dataset, scratchpad.data(), 0);
    ASSERT_NE(worker, nullptr);
    uint8_t expected[32];
    // The hash taken before any churn is the reference every later run must match.
    calculateHash(worker, blob.data(), blob.size(), expected);

    std::atomic<bool> done{false};
    std::atomic<int> created{0};
    std::vector<std::thread> churners;
    for (int t = 0; t < 2; ++t) {
        // Thread 0 creates full VMs with hardware AES and thread 1 creates full VMs with soft AES;
        // all of them share one 64-byte pad.
        churners.emplace_back([&, t] {
            std::vector<uint8_t> pad(64);
            std::vector<Vm *> alive;
            // Keeps going until the main thread is done and at least 2000 VMs have been created
            // across both threads.
            while (!done.load() || created.load() < 2000) {
                Vm *vm = createVm(t == 0 ? 6 : 4, nullptr, zero.dataset, pad.data(), 0);
                ASSERT_NE(vm, nullptr);
                alive.push_back(vm);
                // Destroying the oldest VM once 151 are alive keeps slots being freed and reused
                // while the worker is still live.
                if (alive.size() > 150) {   // about one area's worth stays alive
                    destroyVm(alive.front());
                    alive.erase(alive.begin());
                }
                created.fetch_add(1);
            }
            for (Vm *vm : alive) {
                destroyVm(vm);
            }
        });
    }
    for (int round = 0; round < 3; ++round) {
        uint8_t out[32];
        // A changed hash would mean a new VM had been placed over the worker's memory.
        calculateHash(worker, blob.data(), blob.size(), out);
        EXPECT_EQ(0, memcmp(out, expected, 32)) << "round " << round;
    }
    done = true;
    for (std::thread &t : churners) {
        t.join();
    }
    uint8_t out[32];
    calculateHash(worker, blob.data(), blob.size(), out);
    EXPECT_EQ(0, memcmp(out, expected, 32));
    EXPECT_GE(created.load(), 2000);
    destroyVm(worker);
}
