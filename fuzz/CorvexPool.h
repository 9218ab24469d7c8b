// Drives a corvex pool client of any stratum kind as its pool would: the
// client believes its connection has just opened (its socket is one end of a
// local socket pair, so its requests are really written), logs in, and
// receives the input as socket reads. Between reads, a share is submitted for
// each new job, as the miner would. Every log line the client prints is
// checked for pool text that could break or forge a line.
//
// Input: byte 0 chooses the pool entry (the caller's table), byte 1 the read
// size (0: everything in one read), the rest is what the pool sends. Request
// ids 100-199 in the text, written as "id":<n>, stand for the (n-100)th
// request of this connection, since real ids come from a process-wide counter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <uv.h>

#include "FuzzCheck.h"
#include "corvex/network/BasePoolClient.h"
#include "corvex/network/IPoolClientListener.h"
#include "corvex/network/StratumClient.h"

namespace fuzz {

// The hooks the harness needs of a client kind, reached through a subclass.
template<class Client>
class Connected final : public Client
{
public:
    explicit Connected(corvex::IPoolClientListener *listener) : Client(0, "fuzz/1.0", listener) {}

    // What a successful connect does: the socket is ready and the client logs in.
    void open(int fd)
    {
        this->m_socket       = new uv_tcp_t();
        this->m_socket->data = reinterpret_cast<void *>(static_cast<intptr_t>(this->key()));
        uv_tcp_init(uv_default_loop(), this->m_socket);
        FUZZ_CHECK(uv_tcp_open(this->m_socket, fd) == 0, "the socket pair cannot stand in for a TCP socket");
        this->setState(corvex::BasePoolClient::ConnectedState);
        this->login();
    }

    // One socket read of a plain connection.
    void receive(char *data, size_t size) { this->m_splitter.parse(data, size); }
};


// Checks the jobs a client hands over, lays each out in the lanes of CPU
// workers as they would (1, 3 and 8 lanes, their nonces for 20 rounds), and
// keeps the newest for a share.
class PoolListener : public corvex::IPoolClientListener
{
public:
    void onClose(corvex::IPoolClient *client, int failures) override;
    void onJobReceived(corvex::IPoolClient *client, const corvex::Job &job, const rapidjson::Value &params) override;
    void onLogin(corvex::IPoolClient *client, rapidjson::Document &doc, rapidjson::Value &params) override;
    void onLoginSuccess(corvex::IPoolClient *client) override;
    void onResultAccepted(corvex::IPoolClient *client, const corvex::ShareSubmission &result, const char *error) override;
    void onVerifyAlgorithm(const corvex::IPoolClient *client, const corvex::Algorithm &algorithm, bool *ok) override;

    bool refuseAlgorithms = false;
    bool newJob           = false;
    corvex::Job job;
};


// Installs the log check (once) and a clean DNS and registry state.
void setUpCorvexLog();

// Entries of classic stratum pools: the algorithm given, by coin, left to the
// jobs, with nicehash, keepalive and rig id, self-select.
const std::vector<std::string> &classicPools();

// A share for the listener's newest job, as a worker finds it.
void submitShare(corvex::IPoolClient &client, const PoolListener &listener);

// The pool entry for a JSON text; checks that it is valid.
corvex::PoolEntry poolEntry(const std::string &json);

// The pool's text with request ids 100-199 moved onto the counter's base.
std::string rebaseIds(const char *text, size_t size, int64_t base);

// Runs the event loop until every client has been released.
void finishClients();

// Reads the body of an HTTP request a client sent into doc, checking that it
// is a JSON object; returns its integer "id" as text, or "" without one.
std::string requestId(const std::string &body, rapidjson::Document &doc);

// Runs one input through a client of the kind. pools is the table byte 0
// picks from (its top bit makes the listener refuse every algorithm); share
// is called after a read that brought a new job.
template<class Client>
void runPoolInput(const uint8_t *data, size_t size, const std::vector<std::string> &pools,
                  const std::function<void(Connected<Client> &, PoolListener &)> &share)
{
    if (size < 2) {
        return;
    }
    setUpCorvexLog();

    PoolListener listener;
    listener.refuseAlgorithms = (data[0] & 0x80) != 0;
    auto *client = new Connected<Client>(&listener);
    client->setPool(poolEntry(pools[(data[0] & 0x7f) % pools.size()]));
    const size_t chunk = data[1] ? data[1] : size;

    SocketPair pair;
    const int64_t base = client->sequence();
    client->open(pair.releaseFirst());

    std::string text = rebaseIds(reinterpret_cast<const char *>(data) + 2, size - 2, base);
    for (size_t at = 0; at < text.size(); at += chunk) {
        // A closed connection reads nothing more.
        if (client->state() != corvex::BasePoolClient::ConnectedState) {
            break;
        }
        std::vector<char> read(text.begin() + static_cast<std::ptrdiff_t>(at),
                               text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), at + chunk)));
        client->receive(read.data(), read.size());
        if (listener.newJob && client->state() == corvex::BasePoolClient::ConnectedState) {
            listener.newJob = false;
            share(*client, listener);
        }
        drain(pair.second);
    }

    client->deleteLater();
    finishClients();
}

} // namespace fuzz
