#pragma once
// One mining device driven by its own worker thread. The farm hands it work and
// pauses or resumes it for independent reasons; while any reason is set, or the
// work's header is zero, the device idles. Lock order: work lock, then pause lock.

#include "vashmore/libdevcore/Worker.h"
#include "vashmore/mining/MinerTypes.h"

#include <atomic>
#include <bitset>
#include <condition_variable>
#include <mutex>

namespace dev
{
namespace eth
{
class Miner : public Worker
{
public:
    Miner(const std::string& namePrefix, unsigned index);
    ~Miner() override = default;

    unsigned Index() const { return m_index; }
    DeviceDescriptor getDescriptor() const { return m_deviceDescriptor; }

    // Copies the package (only zeroes the header while paused), then kicks the loop.
    void setWork(const WorkPackage& work);
    // Copy of the current package.
    WorkPackage work() const;

    // The epoch sizes and light cache for the next epoch preparation.
    void setEpoch(const EpochData& epoch);
    // Wakes the work loop (and stops a running dispatch early where supported).
    void kick() { kick_miner(); }

    HwMonitorBinding hwmonInfo() const;
    void setHwmonDeviceIndex(int index);

    // Reason numbers above 4 throw std::out_of_range and change nothing.
    void pause(MinerPauseEnum reason);
    void resume(MinerPauseEnum reason);
    bool pauseTest(MinerPauseEnum reason) const;
    bool paused() const;
    // Texts of the set reasons in bit order, joined by "; ".
    std::string pausedString() const;

    // Called by the work loop after each dispatch of groupSize x increment hashes.
    void updateHashRate(unsigned groupSize, unsigned increment) noexcept;
    float RetrieveHashRate() const noexcept { return m_hashRate.load(); }
    // Requests a rate computation; a request still pending zeroes the rate.
    void TriggerHashRateUpdate() noexcept;

    // Class-wide DAG load turn (mode 1: one miner after another).
    static unsigned s_dagLoadMode;
    static std::atomic<unsigned> s_dagLoadIndex;
    static unsigned s_minersCount;
    // Shared by all miners so that one miner's finished load wakes the next.
    static std::mutex s_dagLoadMutex;
    static std::condition_variable s_dagLoadedSignal;

protected:
    virtual void kick_miner() = 0;
    virtual bool initDevice() = 0;
    virtual bool initEpoch_internal() = 0;

    // Prepares the device for m_epochContext, honouring the DAG load turn;
    // false when the miner must stop.
    bool initEpoch();

    const unsigned m_index;
    DeviceDescriptor m_deviceDescriptor;
    EpochData m_epochContext;
    HwMonitorBinding m_hwmoninfo;

    mutable std::mutex x_work;
    mutable std::mutex x_pause;
    std::condition_variable m_new_work_signal;

private:
    static unsigned checkedBit(MinerPauseEnum reason, const char* what);

    std::bitset<static_cast<size_t>(MinerPauseEnum::Count)> m_pauseFlags;
    WorkPackage m_work;
    SteadyTime m_hashTime = std::chrono::steady_clock::now();
    std::atomic<float> m_hashRate{0.0f};
    uint64_t m_groupCount = 0;
    std::atomic<bool> m_hashRateUpdate{false};
};

}  // namespace eth
}  // namespace dev
