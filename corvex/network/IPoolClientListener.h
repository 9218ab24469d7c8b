#pragma once

#include <rapidjson/document.h>

namespace corvex {

class Algorithm;
class IPoolClient;
class Job;
struct ShareSubmission;

// What a pool client tells its owner (a pool strategy or a wrapping client).
// Every callback runs on the event-loop thread. Keep the slot order.
class IPoolClientListener
{
public:
    virtual ~IPoolClientListener() = default;

    // failures: consecutive failures, or -1 after disconnect().
    virtual void onClose(IPoolClient *client, int failures) = 0;
    virtual void onJobReceived(IPoolClient *client, const Job &job, const rapidjson::Value &params) = 0;
    // The login request is being built; members may be added to params.
    virtual void onLogin(IPoolClient *client, rapidjson::Document &doc, rapidjson::Value &params) = 0;
    virtual void onLoginSuccess(IPoolClient *client) = 0;
    // error null: accepted.
    virtual void onResultAccepted(IPoolClient *client, const ShareSubmission &result, const char *error) = 0;
    // Clear ok to refuse a job's algorithm.
    virtual void onVerifyAlgorithm(const IPoolClient *client, const Algorithm &algorithm, bool *ok) = 0;
};

} // namespace corvex
