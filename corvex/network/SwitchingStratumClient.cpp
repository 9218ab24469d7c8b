/*
 * A stratum client that logs in the classic way and switches for good to NotifyStratumClient's
 * dialect when a login reply has no job but valid notify fields. m_notify is set only in
 * parseLogin. submit, handleResponse and parseNotification read it to choose which base
 * implementation runs. registerFactory installs the factory for switching entries.
 */
#include "corvex/network/SwitchingStratumClient.h"

#include "corvex/runtime/JsonFields.h"
#include "corvex/runtime/OsPlatform.h"

namespace corvex {

namespace {

IPoolClient *createSwitchingClient(const PoolEntry &, int id, IPoolClientListener *listener)
{
    return new SwitchingStratumClient(id, OsPlatform::userAgent().data(), listener);
}

} // namespace


SwitchingStratumClient::SwitchingStratumClient(int id, const char *agent, IPoolClientListener *listener) :
    NotifyStratumClient(id, agent, listener)
{
}


void SwitchingStratumClient::registerFactory()
{
    PoolEntry::setClientFactory(PoolEntry::CLIENT_SWITCHING_STRATUM, createSwitchingClient);
}


int64_t SwitchingStratumClient::submit(const JobResult &result)
{
    return m_notify ? NotifyStratumClient::submit(result) : StratumClient::submit(result);
}


bool SwitchingStratumClient::handleResponse(int64_t id, const rapidjson::Value &result, const rapidjson::Value &error)
{
    return m_notify ? NotifyStratumClient::handleResponse(id, result, error)
                    : StratumClient::handleResponse(id, result, error);
}


bool SwitchingStratumClient::parseLogin(const rapidjson::Value &result, int *code)
{
    // A reply that carries "job" is handled as a classic login and leaves m_notify false.
    if (JsonFields::find(result, "job")) {
        return StratumClient::parseLogin(result, code);
    }

    // An empty id fails with code 1. An algorithm outside KawPow and GhostRider, a refused
    // extra_nonce, or, for GhostRider, a refused extra_nonce2_size (0 when absent) fails with code
    // 6.
    m_rpcId = JsonFields::getString(result, "id");
    if (m_rpcId.isEmpty()) {
        *code = 1;
        return false;
    }

    const Algorithm algorithm(Algorithm::parse(JsonFields::getString(result, "algo")));
    const auto family = algorithm.family();
    if (family != Algorithm::FAMILY_KAWPOW && family != Algorithm::FAMILY_GHOSTRIDER) {
        *code = 6;
        return false;
    }

    std::string failure;
    if (!setExtraNonce(JsonFields::getValue(result, "extra_nonce"), "login response", failure)) {
        *code = 6;
        return false;
    }

    if (family == Algorithm::FAMILY_GHOSTRIDER &&
        !setExtraNonce2Size(JsonFields::getUint64(result, "extra_nonce2_size", 0))) {
        *code = 6;
        return false;
    }

    // The switch happens only after every check has passed. m_job is reset so an old classic job
    // is not worked on.
    m_notify = true;
    m_pool.setAlgo(algorithm);
    m_job    = Job();   // a classic job of an earlier connection is no work for this dialect

    return true;
}


void SwitchingStratumClient::login()
{
    StratumClient::login();
}


void SwitchingStratumClient::parseNotification(const char *method, const rapidjson::Value &params,
                                               const rapidjson::Value &error)
{
    if (m_notify) {
        NotifyStratumClient::parseNotification(method, params, error);
    }
    else {
        StratumClient::parseNotification(method, params, error);
    }
}

} // namespace corvex
