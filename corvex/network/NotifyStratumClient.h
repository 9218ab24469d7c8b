#pragma once

#include <cstdint>

#include "corvex/network/StratumClient.h"

namespace corvex {

// The subscribe/notify stratum dialect of KawPow and GhostRider pools on
// the stratum connection machinery: "mining.subscribe" and
// "mining.authorize" at login, work by "mining.notify", extra nonce and
// difficulty by their own notifications, shares by "mining.submit". A
// share is rejected by an error that carries a text (or is an object or
// array without one) and by a result of false; any other answer accepts
// it. Lines about malformed notifications begin with "invalid" and are
// printed even when quiet; the notification is then ignored. A refused or
// repeated job and a failed authorization close the connection. Release
// with deleteLater(). Event-loop thread only.
class NotifyStratumClient : public StratumClient
{
public:
    NotifyStratumClient(int id, const char *agent, IPoolClientListener *listener);

    // Makes PoolEntry::createClient build this kind for KawPow, GhostRider
    // and Ravencoin entries.
    static void registerFactory();

    int64_t submit(const JobResult &result) override;
    bool handleResponse(int64_t id, const rapidjson::Value &result, const rapidjson::Value &error) override;

    bool isAuthorized() const                   { return m_authorized; }
    uint64_t extraNonce() const                 { return m_extraNonce; }
    const String &extraNonceText() const        { return m_extraNonceText; }
    unsigned extraNonce2Size() const            { return m_extraNonce2Size; }
    uint64_t diff() const                       { return m_diff; }

protected:
    void login() override;
    void parseNotification(const char *method, const rapidjson::Value &params, const rapidjson::Value &error) override;
    void onClose() override;

    // The extra nonce from a subscribe answer, "mining.set_extranonce" or a
    // switching login; false (and the failure text) when refused.
    bool setExtraNonce(const rapidjson::Value &value, const char *context, std::string &failure);
    // Takes a size of at most 16 bytes.
    bool setExtraNonce2Size(uint64_t size);

    bool m_authorized           = false;
    uint64_t m_extraNonce       = 0;
    String m_extraNonceText;
    unsigned m_extraNonce2Size  = 0;
    uint64_t m_diff             = 0;
    String m_ntime;

private:
    void onSubscribeResponse(const rapidjson::Value &value, bool success);
    void onAuthorizeResponse(const rapidjson::Value &value, bool success);
    void parseNotify(const rapidjson::Value &params);
    void setDifficulty(const rapidjson::Value &params);
    void setExtraNonceNotification(const rapidjson::Value &params);
    void invalid(const std::string &text) const;
    bool isGhostRider() const;
};

} // namespace corvex
