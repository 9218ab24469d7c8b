// corvex's solo mining against a coin daemon: the daemon's answers to
// "getblocktemplate", "submitblock", "/getheight" and "/getinfo" as the node
// client reads them, with its polls and found blocks in between. The HTTP
// requests the client starts are kept here in place of connections (no
// network); the input answers them.
//
// Input: byte 0 picks the pool entry (Monero; Wownero with the spend key
// that signs its blocks; Wownero without it; Zephyr; Monero by the wallet's
// coin). The rest is records separated by a line "--"; each record's first
// byte is what happens: '0'-'3' answers a waiting request (its index modulo
// their count) with status 200 and the record's rest as the body, in which
// "id":ID becomes the request's JSON-RPC id; '4' answers the oldest with
// status 500, '5' fails it as a refused connection; '6' is the client's
// timer; '7' a block found for the current job.
//
// Checks: jobs are usable, log lines carry no pool text that breaks them and
// never the spend key, no request carries the spend key (unless the daemon
// sent its text), and a found block
// is the template the job came from with only its nonce (and signature)
// changed.
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <llhttp.h>
#include <rapidjson/document.h>

#include "../tests/corvex/chain/CryptoNoteFixtures.h"
#include "CorvexPool.h"
#include "corvex/chain/BlockTemplateData.h"
#include "corvex/chain/CryptoNoteKeys.h"
#include "corvex/http/HttpClient.h"
#include "corvex/http/HttpMessage.h"
#include "corvex/http/HttpRequest.h"
#include "corvex/http/IHttpDataListener.h"
#include "corvex/network/JobResult.h"
#include "corvex/network/PoolEntry.h"
#include "corvex/node/NodeRpcClient.h"
#include "corvex/runtime/HexCodec.h"
#include "corvex/runtime/ILogSink.h"
#include "corvex/runtime/Logger.h"

namespace {

const char kMoneroWallet[] =
    "44AFFq5kSiGBoZ4NMDwYtN18obc8AemS33DBLWs3H7otXft3XjrpDtQGv7SqSsaBYBb98uNbr2VBBEt7f2wfn3RVGQBEP3A";


// A Wownero wallet whose spend key is known here.
struct Wownero
{
    Wownero()
    {
        uint8_t spend[32] = {};
        for (uint8_t i = 0; i < 31; ++i) {
            spend[i] = static_cast<uint8_t>(i * 37 + 11);
        }
        spend[31] = 0x01;   // below the group order
        uint8_t spendPublic[32], view[32], viewPublic[32];
        FUZZ_CHECK(corvex::CryptoNoteKeys::secretToPublicKey(spend, spendPublic), "the harness's spend key");
        corvex::CryptoNoteKeys::viewKeyFromSpendKey(spend, view);
        corvex::CryptoNoteKeys::secretToPublicKey(view, viewPublic);
        address   = corvex::test::encodeAddress(4146, corvex::test::Bytes(spendPublic, spendPublic + 32),
                                                corvex::test::Bytes(viewPublic, viewPublic + 32));
        spendHex  = corvex::HexCodec::encode(spend, 32).data();
    }

    std::string address;
    std::string spendHex;
};


const Wownero &wownero()
{
    static const Wownero w;
    return w;
}


std::vector<std::string> entries()
{
    const std::string daemon = R"("url":"node.invalid:18081","daemon":true,"daemon-poll-interval":20,)";
    const std::string wow    = wownero().address;
    return {
        "{" + daemon + R"("user":")" + kMoneroWallet + R"(","algo":"rx/0"})",
        "{" + daemon + R"("user":")" + wow + R"(","algo":"rx/wow","spend-secret-key":")" + wownero().spendHex + "\"}",
        "{" + daemon + R"("user":")" + wow + R"(","algo":"rx/wow"})",
        "{" + daemon + R"("user":")" + kMoneroWallet + R"(","coin":"zephyr"})",
        "{" + daemon + R"("user":")" + kMoneroWallet + "\"}",
    };
}


// A request the client started, waiting for its answer.
struct Pending
{
    int method;
    std::string path;
    std::string id;   // the JSON-RPC id, as text
    std::weak_ptr<corvex::IHttpDataListener> listener;
};

std::deque<Pending> pending;
std::string input;   // the whole input: text the daemon sent may come back
corvex::Coin coin;
std::string templateBlob;   // of the newest job


// The daemon's answer as the client connection hands it over.
class Answer : public corvex::HttpMessage
{
public:
    Answer(const Pending &p, int status, std::string text) : HttpMessage(0, p.method)
    {
        this->status = status;
        url          = p.path;
        body         = std::move(text);
    }

    std::string ip() const override { return "127.0.0.1"; }
};


// No line may show the spend key.
class SecretSink : public corvex::ILogSink
{
public:
    void print(uint64_t, int, const char *line, size_t, size_t size, bool) override
    {
        FUZZ_CHECK(input.find(wownero().spendHex) != std::string::npos ||
                       std::string(line, size).find(wownero().spendHex) == std::string::npos,
                   "a log line shows the spend key: " + std::string(line, size));
    }
};


// A found block must be the template with only the nonce and the signature changed.
void checkBlock(const std::string &block)
{
    FUZZ_CHECK(block.size() == templateBlob.size(), "a found block of another length than its template");
    corvex::BlockTemplateData data;
    FUZZ_CHECK(data.parse(templateBlob.data(), templateBlob.size(), coin), "the job's template no longer reads");
    std::string expected = templateBlob;
    expected.replace(2 * data.nonceOffset(), 8, block, 2 * data.nonceOffset(), 8);
    const auto &sig = data.minerSignature();
    if (!sig.isEmpty()) {
        expected.replace(2 * sig.offset, 2 * sig.size, block, 2 * sig.offset, 2 * sig.size);
    }
    FUZZ_CHECK(block == expected, "a found block changes its template beyond the nonce and signature:\n" +
                                      templateBlob + "\n" + block);
}


class NodeListener : public fuzz::PoolListener
{
public:
    void onJobReceived(corvex::IPoolClient *client, const corvex::Job &received, const rapidjson::Value &params) override
    {
        PoolListener::onJobReceived(client, received, params);
        const rapidjson::Value &blob = params["blocktemplate_blob"];
        templateBlob.assign(blob.GetString(), blob.GetStringLength());
    }
};



void answer(size_t index, int status, std::string body)
{
    const Pending p = pending[index];
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(index));

    fuzz::putRequestId(body, p.id);
    if (auto listener = p.listener.lock()) {
        listener->onHttpData(Answer(p, status, std::move(body)));
    }
}

} // namespace


// The client's HTTP requests stay here until the input answers them.
bool corvex::startHttpRequest(const char *, HttpRequest &&request, const std::weak_ptr<IHttpDataListener> &listener)
{
    FUZZ_CHECK(input.find(wownero().spendHex) != std::string::npos ||
                   (request.body.find(wownero().spendHex) == std::string::npos &&
                    std::string(request.path.data()).find(wownero().spendHex) == std::string::npos),
               "a request to the daemon carries the spend key");

    Pending p{ request.method, request.path.data(), std::string(), listener };
    if (!request.body.empty()) {
        rapidjson::Document doc;
        p.id = fuzz::requestId(request.body, doc);
        if (doc.HasMember("method") && doc["method"] == "submitblock") {
            checkBlock(doc["params"][0].GetString());
        }
    }
    pending.push_back(std::move(p));
    return true;
}


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    static const std::vector<std::string> kEntries = [] {
        corvex::NodeRpcClient::registerFactory();
        corvex::Logger::add(new SecretSink());
        return entries();
    }();
    fuzz::setUpCorvexLog();

    pending.clear();
    templateBlob.clear();
    input.assign(reinterpret_cast<const char *>(data), size);

    NodeListener listener;
    auto *client = new corvex::NodeRpcClient(0, &listener);
    client->setPool(fuzz::poolEntry(kEntries[data[0] % kEntries.size()]));
    client->setRetryPause(1000);
    coin = client->coin();
    client->connect();

    for (const std::string &record : fuzz::records(data + 1, size - 1)) {
        if (record.empty()) {
            continue;
        }
        const char op = record[0];
        if (op == '6') {
            client->onTimeout(nullptr);
        }
        else if (op == '7') {
            if (listener.job.isValid() && !templateBlob.empty()) {
                fuzz::submitShare(*client, listener);
            }
        }
        else if (!pending.empty()) {
            if (op == '4' || op == '5') {
                answer(0, op == '4' ? 500 : UV_ECONNREFUSED, std::string());
            }
            else {
                answer(static_cast<size_t>(op - '0') % pending.size(), 200, record.substr(1));
            }
        }
    }

    pending.clear();
    client->deleteLater();
    while (corvex::NodeRpcClient::registrySize() != 0) {
        uv_run(uv_default_loop(), UV_RUN_NOWAIT);
    }
    return 0;
}
