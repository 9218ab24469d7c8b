/*
 * Implements a fake CryptoNote daemon on top of HttpTestServer. Every request runs through
 * handle() under one mutex, which the setters and readers also take, so a test can change the
 * script while the server's thread answers. setTemplate parses the blob into BlockTemplateData to
 * derive the hashing blob that getblocktemplate replies carry. setTemplateResult replaces the
 * whole reply result until the next setTemplate. handle records each GET target and RPC method
 * name for count(), and judges submitblock by comparing the blob with the current template byte by
 * byte.
 */
#include "NodeTestServer.h"

#include <rapidjson/document.h>

#include "corvex/chain/BlockTemplateData.h"
#include "corvex/runtime/HexCodec.h"

namespace corvex {
namespace test {

namespace {

std::string rpcReply(const std::string &id, const std::string &member)
{
    // The id is inserted as raw text, so callers pass it already formatted as a number.
    return "{\"id\":" + id + ",\"jsonrpc\":\"2.0\"," + member + "}";
}

} // namespace


NodeTestServer::NodeTestServer()
{
    install();
}


// The certificate goes to the HTTP server, which then serves HTTPS; the handler is installed just
// as for plain HTTP.
NodeTestServer::NodeTestServer(const TestCertificate &certificate) : m_http(certificate)
{
    install();
}


void NodeTestServer::install()
{
    // Every request the HTTP server receives is routed to handle on this object.
    m_http.setHandler([this](const HttpTestServer::Request &request) { return handle(request); });
}


void NodeTestServer::setTemplate(const Bytes &blob, uint64_t difficulty, bool wownero)
{
    BlockTemplateData data;
    // The blob is parsed before the lock is taken; the wownero flag picks the coin here and also
    // widens the bytes a submission may change.
    data.parse(blob, wownero ? Coin(Coin::WOWNERO) : Coin(), true);
    std::vector<uint8_t> hashing;
    data.hashingBlob(hashing);

    std::lock_guard<std::mutex> lock(m_mutex);
    m_template       = blob;
    m_hashingBlob    = toHex(hashing);
    m_difficulty     = difficulty;
    m_wownero        = wownero;
    // Clearing the override makes the new template the reply again, so a test that set a raw
    // result gets templates back by calling setTemplate.
    m_templateResult.clear();
}


void NodeTestServer::setTemplateResult(const std::string &result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_templateResult = result;
}


void NodeTestServer::setTip(uint64_t height, const std::string &hash)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tipHeight = height;
    m_tipHash   = hash;
}


void NodeTestServer::setHashInGetHeight(bool present)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hashInGetHeight = present;
}


void NodeTestServer::setBlockCheck(std::function<bool(const Bytes &block)> check)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_blockCheck = std::move(check);
}


size_t NodeTestServer::count(const std::string &request) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const auto &r : m_requests) {
        // The log mixes GET targets such as "/getheight" with RPC method names such as
        // "submitblock"; after two polls and one template, count("/getheight") is 2.
        n += r == request;
    }
    return n;
}


std::vector<std::string> NodeTestServer::submitted() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy taken under the lock, so the caller can read it while the server keeps
    // appending.
    return m_submitted;
}


size_t NodeTestServer::rejected() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rejected;
}


std::string NodeTestServer::lastTemplateRequest() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastTemplateRequest;
}


HttpTestServer::Answer NodeTestServer::handle(const HttpTestServer::Request &request)
{
    std::lock_guard<std::mutex> lock(m_mutex);

    // Every GET is answered with the tip height; "/getheight" includes the hash only when
    // m_hashInGetHeight is set, and any other target gets the form with "top_block_hash".
    if (request.method == "GET") {
        m_requests.push_back(request.target);
        const std::string height = std::to_string(m_tipHeight);
        if (request.target == "/getheight") {
            return HttpTestServer::reply(200, m_hashInGetHeight ? "{\"height\":" + height + ",\"hash\":\"" + m_tipHash + "\"}"
                                                                : "{\"height\":" + height + "}");
        }
        return HttpTestServer::reply(200, "{\"height\":" + height + ",\"top_block_hash\":\"" + m_tipHash + "\"}");
    }

    rapidjson::Document doc;
    doc.Parse(request.body.c_str());
    // A body that is not a JSON object with both "method" and "id" gets HTTP 400 and is not
    // recorded.
    if (!doc.IsObject() || !doc.HasMember("method") || !doc.HasMember("id")) {
        return HttpTestServer::reply(400, "{}");
    }

    const std::string method = doc["method"].GetString();
    // The id is read as a 64-bit integer and echoed back as its decimal text.
    const std::string id     = std::to_string(doc["id"].GetInt64());
    m_requests.push_back(method);

    if (method == "getblocktemplate") {
        // Kept whole so a test can inspect the params the client sent.
        m_lastTemplateRequest = request.body;
        if (!m_templateResult.empty()) {
            return HttpTestServer::reply(200, rpcReply(id, "\"result\":" + m_templateResult));
        }
        // height and prev_hash come from the current tip, so setTip changes both in the next
        // reply; seed_hash is always 64 '5' characters.
        const std::string result = "{\"blocktemplate_blob\":\"" + toHex(m_template) + "\",\"blockhashing_blob\":\"" +
                                   m_hashingBlob + "\",\"difficulty\":" + std::to_string(m_difficulty) +
                                   ",\"height\":" + std::to_string(m_tipHeight) + ",\"prev_hash\":\"" + m_tipHash +
                                   "\",\"seed_hash\":\"" + std::string(64, '5') + "\",\"status\":\"OK\"}";
        return HttpTestServer::reply(200, rpcReply(id, "\"result\":" + result));
    }

    if (method == "submitblock") {
        // Anything but an array of exactly one string yields an empty hex string, which then fails
        // the size comparison unless the template is empty too.
        const std::string hex = doc["params"].IsArray() && doc["params"].Size() == 1 && doc["params"][0].IsString()
                                    ? doc["params"][0].GetString()
                                    : "";
        const Bytes blob = HexCodec::decode(hex.data(), hex.size());

        // The template with the nonce (bytes 39-42) and, for Wownero, the
        // signature (43-106) filled in; nothing else may differ.
        bool ok = blob.size() == m_template.size();
        // With a 76-byte template and nonce 0x04030201 written little-endian, bytes 39..42 read 01
        // 02 03 04 and may differ; every other byte must match, and the loop stops at the first
        // mismatch.
        for (size_t i = 0; ok && i < blob.size(); ++i) {
            const bool free = (i >= 39 && i < 43) || (m_wownero && i >= 43 && i < 107);
            ok              = free || blob[i] == m_template[i];
        }
        // The extra check runs only on a blob that passed the byte comparison, and still under the
        // mutex.
        if (ok && m_blockCheck) {
            ok = m_blockCheck(blob);
        }

        // A refusal still answers HTTP 200, carries JSON-RPC error -7 and is counted in
        // m_rejected.
        if (!ok) {
            ++m_rejected;
            return HttpTestServer::reply(200, rpcReply(id, "\"error\":{\"code\":-7,\"message\":\"Block not accepted\"}"));
        }

        m_submitted.push_back(hex);
        return HttpTestServer::reply(200, rpcReply(id, "\"result\":{\"status\":\"OK\"}"));
    }

    return HttpTestServer::reply(200, rpcReply(id, "\"error\":{\"code\":-32601,\"message\":\"Method not found\"}"));
}

} // namespace test
} // namespace corvex
