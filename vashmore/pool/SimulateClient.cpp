/*
 * Runs the simulation-mode pool session. connect marks a new session as subscribed and authorized,
 * then starts the "sim" thread. That thread's workLoop hands out one random job with a
 * difficulty-1 boundary, then samples the farm hash rate every 200 ms while the session is live.
 * Each solution is checked on the CPU by EthashAux::eval and answered at once through the accepted
 * or rejected handler, with the check's duration in milliseconds. disconnect prints the highest
 * and smoothed rates, clears the live flag and reports the disconnection.
 */
#include "vashmore/pool/SimulateClient.h"

#include "vashmore/libdevcore/CommonData.h"
#include "vashmore/libdevcore/Log.h"
#include "vashmore/mining/EthashAux.h"
#include "vashmore/mining/Farm.h"

#include <chrono>
#include <random>
#include <thread>

namespace dev
{
namespace eth
{
SimulateClient::SimulateClient(const unsigned& block) : Worker("sim"), m_block(block) {}

SimulateClient::~SimulateClient()
{
    retire();
    // The flag is cleared before stopWorking so the loop's condition fails on its next test, even
    // when disconnect was never called.
    m_sessionLive = false;
    stopWorking();
}

void SimulateClient::connect()
{
    m_connected = true;
    m_session.reset(new Session);
    m_session->subscribed = true;
    m_session->authorized = true;
    // Set before startWorking; otherwise the loop would end straight after handing out the job.
    m_sessionLive = true;
    if (m_onConnected)
        m_onConnected();
    startWorking();
}

void SimulateClient::disconnect()
{
    NoteLog() << "Simulation results : \x1b[1;97mMax "
              << getFormattedHashes(m_maxRate.load(), ScaleSuffix::Add, 6) << " Mean "
              << getFormattedHashes(m_meanRate.load(), ScaleSuffix::Add, 6) << "\x1b[0m";
    // The loop tests the flag, never the session pointer.
    m_sessionLive = false;
    m_session.reset();
    m_connected = false;
    if (m_onDisconnected)
        m_onDisconnected();
}

void SimulateClient::workLoop()
{
    std::random_device rd;
    WorkPackage wp;
    wp.seed.randomize(rd);
    wp.header.randomize(rd);
    // A non-throwing parse, so an unparsable target leaves the bytes empty rather than aborting
    // the thread.
    bytes boundary = fromHex(getTargetFromDiff(1.0, HexPrefix::Add), WhenError::DontThrow);
    wp.boundary = h256(boundary);
    wp.block = static_cast<int>(m_block);
    if (m_onWorkReceived)
        m_onWorkReceived(wp);

    while (m_sessionLive && !shouldStop())
    {
        float rate = Farm::m_this ? Farm::m_this->HashRate() : 0.0f;
        if (rate > m_maxRate.load())
            m_maxRate = rate;
        // Exponential smoothing: the old mean keeps 0.45 of its weight and the new sample adds
        // 0.55; a mean of 100 and a rate of 200 give 45 + 110 = 155.
        m_meanRate = m_smoothing * m_meanRate.load() + (1.0f - m_smoothing) * rate;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

void SimulateClient::submitSolution(const Solution& solution)
{
    auto start = std::chrono::steady_clock::now();
    auto result = EthashAux::eval(solution.work.epoch, solution.work.header, solution.nonce);
    int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Accepted when the computed value does not exceed the job's boundary; equality counts as
    // accepted.
    const bool accepted = !(solution.work.boundary < result.value);
    if (accepted)
    {
        if (m_onSolutionAccepted)
            m_onSolutionAccepted(ms, solution.midx, false);
    }
    else if (m_onSolutionRejected)
        m_onSolutionRejected(ms, solution.midx);
}

}  // namespace eth
}  // namespace dev
