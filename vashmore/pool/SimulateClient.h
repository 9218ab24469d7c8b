#pragma once
// The pool client of simulation mode: one invented Ethash job handed out once
// from its own thread ("sim"), every solution checked on the CPU and answered
// at once, and the highest and smoothed farm hash rate printed at disconnect.

#include "vashmore/libdevcore/Worker.h"
#include "vashmore/pool/PoolClient.h"

#include <atomic>

namespace dev
{
namespace eth
{
class SimulateClient : public PoolClient, public Worker
{
public:
    explicit SimulateClient(const unsigned& block);
    ~SimulateClient() override;

    void connect() override;
    void disconnect() override;
    void submitHashrate(const uint64_t&, const std::string&) override {}
    void submitSolution(const Solution& solution) override;
    std::string ActiveEndPoint() override { return std::string(); }

    float maxRate() const { return m_maxRate.load(); }
    float meanRate() const { return m_meanRate.load(); }

private:
    void workLoop() override;

    unsigned m_block;
    const float m_smoothing = 0.45f;
    std::atomic<float> m_maxRate{0.0f};
    std::atomic<float> m_meanRate{0.0f};
    std::atomic<bool> m_sessionLive{false};  // the loop runs while set
};

}  // namespace eth
}  // namespace dev
