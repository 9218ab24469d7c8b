#pragma once
// The miner for one OpenCL device. Its worker thread prepares the device,
// builds the Ethash kernels and the dataset for every epoch, then dispatches the
// search over consecutive nonce ranges and hands candidates to the farm.

#include "vashmore/mining/ClErrors.h"
#include "vashmore/mining/Miner.h"
#include "vashmore/mining/Settings.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace dev
{
namespace eth
{
class CLMiner : public Miner
{
public:
    // Rounds the local work size up to a multiple of 8 and sets the global size
    // to local size x multiplier.
    CLMiner(unsigned index, CLSettings settings, DeviceDescriptor& device);
    ~CLMiner() override;

    static void enumDevices(DeviceMap& devices);

    // AMD scaling of the global size for a device with computeUnits (not 36),
    // rounded up to a multiple of the local size.
    static unsigned adjustedGlobalWorkSize(unsigned computeUnits, unsigned globalWorkSize, unsigned localWorkSize);

    const CLSettings& settings() const { return m_settings; }

protected:
    bool initDevice() override;
    bool initEpoch_internal() override;
    void kick_miner() override;
    void workLoop() override;

    void clear_buffer();
    bool fastExit() const { return m_fastExit; }

    std::vector<cl::Context> m_context;
    std::vector<cl::CommandQueue> m_queue;
    std::vector<cl::CommandQueue> m_abortqueue;
    cl::Kernel m_searchKernel;
    cl::Kernel m_dagKernel;
    cl::Device m_device;
    std::vector<cl::Buffer> m_dag;
    std::vector<cl::Buffer> m_light;
    std::vector<cl::Buffer> m_header;
    std::vector<cl::Buffer> m_searchBuffer;
    CLSettings m_settings;
    unsigned m_dagItems = 0;
    uint64_t m_lastNonce = 0;
    std::atomic<bool> m_fastExit{true};  // read by kick_miner on other threads

private:
    void handleResults(const WorkPackage& current, const uint32_t* records, uint32_t count);

    std::mutex x_abort;  // guards the abort queue against kick_miner on other threads
};

}  // namespace eth
}  // namespace dev
