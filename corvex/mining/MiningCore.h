#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corvex/backend/IMiner.h"
#include "corvex/network/IMiningCore.h"
#include "corvex/rx/IRxListener.h"
#include "corvex/runtime/IApiRequestListener.h"
#include "corvex/runtime/IConfigListener.h"
#include "corvex/runtime/IUvTimerListener.h"

namespace corvex {

class IBackend;
class IMiningController;

// The hub between the pool side and the hashing side: keeps the current job
// under a lock, decides whether its source's nonce counter restarts, waits
// for the RandomX dataset of its seed, hands it to every backend and wakes
// the workers through the NonceAllocator. Owns the backends (CPU first) and
// a 500 ms timer that samples hash rates, prints the "speed 10s/60s/15m"
// line every print time, and applies the automatic pauses (battery, user
// activity). Mining pauses by console key or API. Loop thread, except job(),
// which workers call from theirs.
class MiningCore : public IMiningCore,
                   public IMiner,
                   public IUvTimerListener,
                   public IConfigListener,
                   public IApiRequestListener,
                   public IRxListener
{
public:
    explicit MiningCore(IMiningController *controller);
    ~MiningCore() override;

    MiningCore(const MiningCore &)            = delete;
    MiningCore &operator=(const MiningCore &) = delete;

    void setJob(const Job &job, bool donate) override;
    void pause() override;
    bool isEnabled(const Algorithm &algorithm) const override;
    std::vector<Algorithm> algorithms() const override;

    Job job() const override;

    bool isEnabled() const;
    void setEnabled(bool enabled);
    const std::vector<IBackend *> &backends() const;
    void execCommand(char key);
    // Ends every worker loop and stops every backend.
    void stop();
    void printHashrate(bool details);

    void onTimeout(UvTimer *timer) override;
    void onConfigChanged(RuntimeConfig *config, RuntimeConfig *previousConfig) override;
    void onRequest(ApiCall &call) override;
    void onDatasetReady() override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};


namespace speed_detail {

// The speed line's numbers and unit: sums of the backends' 10 s, 60 s and
// 15 min totals and the highest 10 s total for the algorithm. "MH/s" (scaled
// by 10^-6) when any sum, or else the maximum, reaches 1 000 000, else "H/s";
// each number as HashrateHistory::format writes it ("n/a" when not a normal
// number). The plain text: "speed 10s/60s/15m A B C U max M U".
struct Line
{
    std::string numbers[3];
    std::string max;
    const char *unit;
};
Line line(const double (&sums)[3], double max);

} // namespace speed_detail

} // namespace corvex
