#pragma once

#include "corvex/network/NotifyStratumClient.h"

namespace corvex {

// A stratum client for pools whose dialect is not known beforehand (the
// donation pools): it logs in the classic way and, when the reply carries
// no job but names a KawPow or GhostRider algorithm with an extra nonce,
// speaks the subscribe/notify dialect from then on, for the life of the
// client. Release with deleteLater(). Event-loop thread only.
class SwitchingStratumClient : public NotifyStratumClient
{
public:
    SwitchingStratumClient(int id, const char *agent, IPoolClientListener *listener);

    // Makes PoolEntry::createClient build this kind for automatic entries.
    static void registerFactory();

    int64_t submit(const JobResult &result) override;
    bool handleResponse(int64_t id, const rapidjson::Value &result, const rapidjson::Value &error) override;

    bool isNotifyMode() const { return m_notify; }

protected:
    bool parseLogin(const rapidjson::Value &result, int *code) override;
    void login() override;
    void parseNotification(const char *method, const rapidjson::Value &params, const rapidjson::Value &error) override;

private:
    bool m_notify = false;
};

} // namespace corvex
