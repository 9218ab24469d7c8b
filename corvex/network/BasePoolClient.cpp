/*
 * Holds what every pool client kind shares. setPool stores a pool entry and derives the expanded
 * credentials and a coloured log tag from it. handleResponse and handleSubmitResponse match an
 * answer's id to an entry waiting in m_callbacks or m_results. They remove that entry, then report
 * the round trip in steady-clock milliseconds.
 */
#include "corvex/network/BasePoolClient.h"

#include "corvex/network/IPoolClientListener.h"
#include "corvex/runtime/EnvExpander.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/SteadyClock.h"

namespace corvex {

// Starts at 1, so the first takeSequence returns 1, which is the same as kLoginRequestId.
int64_t BasePoolClient::s_sequence = 1;


BasePoolClient::BasePoolClient(int id, IPoolClientListener *listener) :
    m_listener(listener),
    m_id(id)
{
}


void BasePoolClient::setPool(const PoolEntry &pool)
{
    // An entry without a host or with port 0 is ignored whole: the previous pool, credentials and
    // tag stay.
    if (pool.host().isEmpty() || pool.port() == 0) {
        return;
    }

    m_pool = pool;

    // An empty user or password falls back to the PoolEntry default before expansion, so defaults
    // are expanded too.
    const String &user     = pool.user().isEmpty() ? PoolEntry::kDefaultUser : pool.user();
    const String &password = pool.password().isEmpty() ? PoolEntry::kDefaultPassword : pool.password();

    m_user     = EnvExpander::expand(user.data());
    m_password = EnvExpander::expand(password.data());
    // The rig id gets no default; it is expanded exactly as given, even when empty.
    m_rigId    = EnvExpander::expand(pool.rigId().data());

    // ANSI escapes show the pool URL in bold cyan after the network tag.
    m_tag = std::string(LogTag::net()) + " \x1b[1;36m" + pool.url().url().data() + "\x1b[0m";
}


bool BasePoolClient::handleResponse(int64_t id, const rapidjson::Value &result, const rapidjson::Value &error)
{
    // Answers under the login id are never consumed here, even if a callback was stored under 1.
    if (id == kLoginRequestId) {
        return false;
    }

    const auto it = m_callbacks.find(id);
    if (it == m_callbacks.end()) {
        return false;
    }

    // Taken out first: the callback may send, clear or disconnect.
    SendResult pending = std::move(it->second);
    m_callbacks.erase(it);

    const uint64_t elapsed = now() - pending.timestamp;
    // Error wins: an answer carrying both a result and a non-null error counts as a failure.
    if (!error.IsNull()) {
        pending.callback(error, false, elapsed);
    }
    else {
        pending.callback(result, true, elapsed);
    }

    return true;
}


bool BasePoolClient::handleSubmitResponse(int64_t id, const char *error)
{
    const auto it = m_results.find(id);
    if (it == m_results.end()) {
        return false;
    }

    ShareSubmission submission = it->second;
    m_results.erase(it);

    submission.elapsed = now() - submission.sendTime;
    // Without a listener the verdict is still consumed and true is returned.
    if (m_listener) {
        m_listener->onResultAccepted(this, submission, error);
    }

    return true;
}


const char *BasePoolClient::errorText(const rapidjson::Value &error)
{
    if (error.IsNull()) {
        return nullptr;
    }

    if (error.IsString()) {
        return error.GetString();
    }

    if (error.IsObject()) {
        const auto message = error.FindMember("message");
        if (message != error.MemberEnd() && message->value.IsString()) {
            return message->value.GetString();
        }
    }

    // Reached for numbers, booleans, arrays and objects without a string "message".
    return "unknown error";
}


uint64_t BasePoolClient::now()
{
    return static_cast<uint64_t>(SteadyClock::milliseconds());
}

} // namespace corvex
