#pragma once
// The process-wide owner of the device miners. It creates one CLMiner per
// OpenCL-subscribed device, hands every work package to all of them with
// disjoint nonce ranges, re-checks found solutions on the CPU before passing
// them on, keeps the telemetry behind the status line and runs a 5-second
// collection cycle (hash rates, sensors, overheat guard) on the event loop.
// Lock order: the farm lock, then a miner's work lock, then its pause lock.

#include "vashmore/mining/FarmFace.h"
#include "vashmore/mining/HwMonitors.h"
#include "vashmore/mining/Miner.h"
#include "vashmore/mining/Settings.h"

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_context_strand.hpp>
#include <json/value.h>

#include <chrono>
#include <functional>
#include <map>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dev
{
namespace eth
{
class Farm : public FarmFace
{
public:
    using SolutionFound = std::function<void(const Solution&)>;
    using MinerRestart = std::function<void()>;

    Farm(DeviceMap& devices, FarmSettings settings, CUSettings cuSettings, CLSettings clSettings,
        CPSettings cpSettings);
    ~Farm() override;

    static Farm& f() { return *m_this; }
    static Farm* m_this;

    // Creates the miners on first use, (re)starts their threads; true when mining.
    bool start();
    // Stops every miner and destroys it once its thread has stopped; waits
    // as long as a device call under way takes (a restart must not overlap
    // the old miners on the device).
    void stop();
    // The same at the end of the program: waits at most kExitWait for the
    // miners' threads. A miner still inside a device call then (a kernel that
    // cannot be cut short, a dataset being built) is left running and never
    // destroyed: the process must end without running destructors while
    // busyMiners() is not 0, and the driver frees the device at exit.
    void stopForExit();
    static constexpr std::chrono::milliseconds kExitWait{2000};
    // Miners stopForExit left inside a device call that are still there.
    size_t busyMiners();
    void pause();
    void resume();
    bool paused() const { return m_paused; }
    bool isMining() const { return m_isMining; }

    void setWork(const WorkPackage& wp);
    // Draws a new random nonce base.
    void shuffle();

    void restart();
    void restart_async();
    // Starts reboot.sh beside the executable, detached; false when it is
    // missing, empty or cannot be started.
    bool reboot(const std::vector<std::string>& args);

    void onSolutionFound(SolutionFound handler) { m_onSolutionFound = std::move(handler); }
    void onMinerRestart(MinerRestart handler) { m_onMinerRestart = std::move(handler); }

    void submitProof(const Solution& s) override;
    void accountSolution(unsigned minerIdx, SolutionAccountingEnum account) override;

    unsigned get_tstart() override { return m_settings.tempStart; }
    unsigned get_tstop() override { return m_settings.tempStop; }
    unsigned get_ergodicity() override { return m_settings.ergodicity; }
    uint64_t get_nonce_scrambler() override { return m_nonce_scrambler; }
    unsigned get_segment_width() override { return m_nonce_segment_with; }
    void set_nonce_scrambler(uint64_t n) { m_nonce_scrambler = n; }
    void set_nonce_segment_width(unsigned n) { m_nonce_segment_with = n; }
    // Extranonce size (hex digits) of the current work package; 0 when the pool
    // gave none, which leaves the segment width to the caller.
    unsigned get_extranonce_size();
    Json::Value get_nonce_scrambler_json();

    // Read on the event-loop thread.
    const TelemetryType& Telemetry() const { return m_telemetry; }
    float HashRate() const { return m_telemetry.farm.hashrate; }
    std::vector<std::shared_ptr<Miner>> getMiners();
    std::shared_ptr<Miner> getMiner(unsigned index);
    size_t minersCount();

    // Full path of the reboot script.
    static std::string rebootScriptPath();

protected:
    // Runs on the farm's strand: checks the solution and hands it on.
    void submitProofAsync(const Solution& s);
    void collectData(const boost::system::error_code& ec);
    // Creates the miner for one device; overridable for other device layers.
    virtual std::shared_ptr<Miner> createMiner(unsigned index, DeviceDescriptor& device);

private:
    // Asks every miner to stop; forExit waits up to kExitWait for each and
    // keeps those still inside a device call in m_leftBusy.
    void stopMiners(bool forExit);
    void armCollectTimer();
    // Nonce base and segment width for wp; writes the miners' packages.
    void distributeWork(const WorkPackage& wp);

    bool m_paused = false;
    std::mutex x_minerWork;
    std::vector<std::shared_ptr<Miner>> m_miners;
    std::vector<std::shared_ptr<Miner>> m_leftBusy;  // by stopForExit, kept to the end
    WorkPackage m_currentWp;
    EpochData m_currentEc;
    bool m_isMining = false;
    TelemetryType m_telemetry;
    SolutionFound m_onSolutionFound;
    MinerRestart m_onMinerRestart;
    FarmSettings m_settings;
    CUSettings m_CUSettings;
    CLSettings m_CLSettings;
    CPSettings m_CPSettings;
    boost::asio::io_context::strand m_io_strand;
    boost::asio::deadline_timer m_collectTimer;
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
    uint64_t m_nonce_scrambler = 0;
    unsigned m_nonce_segment_with = 32;
    wrap_nvml_handle* nvmlh = nullptr;
    wrap_adl_handle* adlh = nullptr;
    std::map<std::string, int> map_nvml_handle;
    std::map<std::string, int> map_adl_handle;
    DeviceMap& m_DevicesCollection;
};

// floor(log2(2^(64 - 4 x exSizeBytes) / miners)): the nonce distance exponent
// when the pool fixes the leading exSizeBytes hex digits of the nonce.
unsigned segmentWidthFor(unsigned exSizeBytes, size_t miners);

}  // namespace eth
}  // namespace dev
