#pragma once

#include <rapidjson/document.h>

namespace corvex {

class Algorithm;
class IPoolClient;
class IPoolStrategy;
class Job;
struct ShareSubmission;

// What a pool strategy tells its owner; each link of the chain passes the
// same arguments on. Event-loop thread only. Keep the slot order.
class IPoolStrategyListener
{
public:
    virtual ~IPoolStrategyListener() = default;

    virtual void onActive(IPoolStrategy *strategy, IPoolClient *client) = 0;
    virtual void onJob(IPoolStrategy *strategy, IPoolClient *client, const Job &job, const rapidjson::Value &params) = 0;
    // The login request is being built; members may be added to params.
    virtual void onLogin(IPoolStrategy *strategy, IPoolClient *client, rapidjson::Document &doc,
                         rapidjson::Value &params) = 0;
    // The active pool was lost (or the strategy stopped).
    virtual void onPause(IPoolStrategy *strategy) = 0;
    // error null: accepted.
    virtual void onResultAccepted(IPoolStrategy *strategy, IPoolClient *client, const ShareSubmission &result,
                                  const char *error) = 0;
    // Clear ok to refuse the algorithm.
    virtual void onVerifyAlgorithm(IPoolStrategy *strategy, const IPoolClient *client, const Algorithm &algorithm,
                                   bool *ok) = 0;
};

} // namespace corvex
