#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "corvex/network/IPoolClientListener.h"
#include "corvex/network/Job.h"
#include "corvex/network/ShareSubmission.h"

namespace corvex {

class IPoolClient;

namespace test {

// Records what a pool client reports to its owner. refuseAlgorithms makes
// onVerifyAlgorithm refuse every algorithm; onLoginHook may add members.
class PoolClientRecorder : public IPoolClientListener
{
public:
    struct Result
    {
        ShareSubmission submission;
        bool accepted;
        std::string error;
    };

    void onClose(IPoolClient *client, int failures) override;
    void onJobReceived(IPoolClient *client, const Job &job, const rapidjson::Value &params) override;
    void onLogin(IPoolClient *client, rapidjson::Document &doc, rapidjson::Value &params) override;
    void onLoginSuccess(IPoolClient *client) override;
    void onResultAccepted(IPoolClient *client, const ShareSubmission &result, const char *error) override;
    void onVerifyAlgorithm(const IPoolClient *client, const Algorithm &algorithm, bool *ok) override;

    std::vector<int> closes;
    std::vector<Job> jobs;
    std::vector<Result> results;
    int logins = 0;
    int loginSuccesses = 0;
    bool refuseAlgorithms = false;
    std::function<void(rapidjson::Document &, rapidjson::Value &)> onLoginHook;
    std::function<void(IPoolClient *, int)> onCloseHook;
};


// Runs the default event loop until pred() holds or timeoutMs pass; calls
// tick(now) on the client every 20 ms when one is given. True when pred held.
bool runLoopUntil(const std::function<bool()> &pred, uint64_t timeoutMs, IPoolClient *tickClient = nullptr);

// Runs the default event loop for a while (lets pending callbacks finish).
void runLoopFor(uint64_t ms, IPoolClient *tickClient = nullptr);

// Lines of the captured plain log that contain the text.
std::vector<std::string> linesWith(const std::vector<std::string> &lines, const std::string &text);

} // namespace test
} // namespace corvex
