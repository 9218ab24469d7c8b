#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "corvex/chain/CryptoNoteFixtures.h"
#include "corvex/network/HttpTestServer.h"

namespace corvex {
namespace test {

// A scriptable CryptoNote node on loopback: JSON-RPC "getblocktemplate"
// and "submitblock" on POST /json_rpc, and GET /getheight and /getinfo.
// A submitted block is accepted only when it is the current template with
// just the nonce (and a Wownero signature field) filled in and the block
// check, when one is set, holds; otherwise the node answers with its error.
// Requests are recorded.
class NodeTestServer
{
public:
    NodeTestServer();
    explicit NodeTestServer(const TestCertificate &certificate);   // HTTPS

    uint16_t port() const                       { return m_http.port(); }
    HttpTestServer &http()                      { return m_http; }

    // The template handed out, built on the tip (its height and previous
    // hash); its hashing blob is computed from it.
    void setTemplate(const Bytes &blob, uint64_t difficulty, bool wownero = false);
    // A "result" object sent as is in place of the template.
    void setTemplateResult(const std::string &result);
    // A new chain tip; templates from now on are built on it.
    void setTip(uint64_t height, const std::string &hash);
    void setHashInGetHeight(bool present);
    // A further check of every submitted block (its proof of work, a
    // Wownero signature); runs on the server's thread.
    void setBlockCheck(std::function<bool(const Bytes &block)> check);

    size_t count(const std::string &request) const;   // "getblocktemplate", "submitblock", "/getheight", "/getinfo"
    std::vector<std::string> submitted() const;        // accepted blobs, hex
    size_t rejected() const;
    std::string lastTemplateRequest() const;

private:
    HttpTestServer::Answer handle(const HttpTestServer::Request &request);

    void install();

    HttpTestServer m_http;
    mutable std::mutex m_mutex;
    Bytes m_template;
    std::string m_hashingBlob;
    uint64_t m_difficulty = 1000;
    std::string m_templateResult;
    bool m_wownero        = false;
    uint64_t m_tipHeight  = 3000000;
    std::string m_tipHash = std::string(64, 'a');
    bool m_hashInGetHeight = true;
    std::function<bool(const Bytes &)> m_blockCheck;
    std::vector<std::string> m_requests;
    std::vector<std::string> m_submitted;
    size_t m_rejected = 0;
    std::string m_lastTemplateRequest;
};

} // namespace test
} // namespace corvex
