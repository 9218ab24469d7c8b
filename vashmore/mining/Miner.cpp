/*
 * Holds the per-device state shared by the farm and the work loop: package and epoch behind
 * x_work, pause reasons behind x_pause, a request-driven hash-rate sampler and a class-wide turn
 * that serialises DAG builds in mode 1. pause sets its bit before zeroing the header, so a racing
 * setWork ends with a zero header whichever runs first.
 */
#include "vashmore/mining/Miner.h"

#include <stdexcept>

namespace dev
{
namespace eth
{
unsigned Miner::s_dagLoadMode = 0;
std::atomic<unsigned> Miner::s_dagLoadIndex{0};
unsigned Miner::s_minersCount = 0;
std::mutex Miner::s_dagLoadMutex;
std::condition_variable Miner::s_dagLoadedSignal;

namespace
{
// pausedString indexes this by bit number, so entry i is the text for reason i.
const char* const pauseTexts[] = {
    "Overheating", "Api request", "Farm suspended", "Insufficient GPU memory", "Epoch initialization error"};
}

Miner::Miner(const std::string& namePrefix, unsigned index)
  : Worker(namePrefix + std::to_string(index)), m_index(index)
{
}

unsigned Miner::checkedBit(MinerPauseEnum reason, const char* what)
{
    unsigned bit = static_cast<unsigned>(reason);
    if (bit >= static_cast<unsigned>(MinerPauseEnum::Count))
        throw std::out_of_range(std::string("bitset ") + what + " argument out of range");
    return bit;
}

void Miner::setWork(const WorkPackage& work)
{
    {
        std::lock_guard<std::mutex> lock(x_work);
        // While paused the incoming package is dropped; resume does not restore it, so work
        // returns only with the next setWork.
        if (paused())
            m_work.header = h256();
        else
            m_work = work;
    }
    kick_miner();
}

WorkPackage Miner::work() const
{
    std::lock_guard<std::mutex> lock(x_work);
    return m_work;
}

void Miner::setEpoch(const EpochData& epoch)
{
    std::lock_guard<std::mutex> lock(x_work);
    m_epochContext = epoch;
}

HwMonitorBinding Miner::hwmonInfo() const
{
    std::lock_guard<std::mutex> lock(x_work);
    return m_hwmoninfo;
}

void Miner::setHwmonDeviceIndex(int index)
{
    std::lock_guard<std::mutex> lock(x_work);
    m_hwmoninfo.monitorIndex = index;
}

void Miner::pause(MinerPauseEnum reason)
{
    unsigned bit = checkedBit(reason, "set");
    {
        std::lock_guard<std::mutex> lock(x_pause);
        m_pauseFlags.set(bit);
    }
    {
        std::lock_guard<std::mutex> lock(x_work);
        m_work.header = h256();
    }
    kick_miner();
}

void Miner::resume(MinerPauseEnum reason)
{
    unsigned bit = checkedBit(reason, "reset");
    std::lock_guard<std::mutex> lock(x_pause);
    m_pauseFlags.reset(bit);
}

bool Miner::pauseTest(MinerPauseEnum reason) const
{
    unsigned bit = checkedBit(reason, "test");
    std::lock_guard<std::mutex> lock(x_pause);
    return m_pauseFlags.test(bit);
}

bool Miner::paused() const
{
    std::lock_guard<std::mutex> lock(x_pause);
    return m_pauseFlags.any();
}

std::string Miner::pausedString() const
{
    std::lock_guard<std::mutex> lock(x_pause);
    std::string out;
    for (size_t i = 0; i < m_pauseFlags.size(); ++i)
    {
        if (!m_pauseFlags.test(i))
            continue;
        if (!out.empty())
            out += "; ";
        out += pauseTexts[i];
    }
    return out;
}

void Miner::updateHashRate(unsigned groupSize, unsigned increment) noexcept
{
    // Groups are counted on every call, but a rate is computed only once per request, the exchange
    // clearing the flag. Example: groupSize 256 and 40000 groups over 2,000,000 us give 256 x
    // 40000 x 1e6 / 2e6 = 5,120,000 H/s.
    m_groupCount += increment;
    bool expected = true;
    if (!m_hashRateUpdate.compare_exchange_strong(expected, false))
        return;
    auto now = std::chrono::steady_clock::now();
    auto us = std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_hashTime).count() / 1000;
    m_hashTime = now;
    if (us == 0)
        m_hashRate = 0.0f;
    else
        m_hashRate = static_cast<float>(groupSize) * static_cast<float>(m_groupCount) * 1000000.0f /
                     static_cast<float>(us);
    m_groupCount = 0;
}

void Miner::TriggerHashRateUpdate() noexcept
{
    bool expected = false;
    // A request still pending means no dispatch sampled since the last one, so the rate reads 0
    // instead of staying stale.
    if (!m_hashRateUpdate.compare_exchange_strong(expected, true))
        m_hashRate = 0.0f;
}

bool Miner::initEpoch()
{
    // In mode 1 a miner waits for the turn to reach its index, rechecking every 3 seconds whether
    // its worker was stopped.
    if (s_dagLoadMode == 1)
    {
        std::unique_lock<std::mutex> lock(s_dagLoadMutex);
        while (s_dagLoadIndex < m_index)
        {
            s_dagLoadedSignal.wait_for(lock, std::chrono::seconds(3));
            if (state() != WorkerState::Started)
                return false;
        }
    }

    bool result = initEpoch_internal();

    // The turn passes whether or not the build succeeded; the last miner resets it to 0 without
    // notifying. Example: with 3 miners, miner 1 sets it to 2 and miner 2 sets it to 0.
    if (s_dagLoadMode == 1)
    {
        unsigned next = m_index + 1;
        std::lock_guard<std::mutex> lock(s_dagLoadMutex);
        if (next == s_minersCount)
            s_dagLoadIndex = 0;
        else
        {
            s_dagLoadIndex = next;
            s_dagLoadedSignal.notify_all();
        }
    }
    return result;
}

}  // namespace eth
}  // namespace dev
