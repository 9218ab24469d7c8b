// corvex's configuration routes in-process, without the HTTP server: a GET
// of "/1/config", a PUT of the input as the new configuration, and a GET
// again, each through the API core as a request the server let through.
//
// Input: the PUT's body (JSON, comments allowed, as the API reads it).
// No reply may show a secret the body did not carry, and a masked secret
// sent back may stay only with the pool it belonged to, reached the same
// way ("url", "socks5", "tls", "daemon" unchanged). The kernel is built again
// after an input that changed its configuration.
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/writer.h>

#include "CorvexConfig.h"
#include "CorvexPool.h"
#include "FuzzCheck.h"
#include "corvex/core/ApiCore.h"
#include "corvex/core/BaseKernel.h"
#include "corvex/runtime/ApiCall.h"
#include "corvex/runtime/JsonText.h"

namespace {

const char kPass0[] = "pool-pass-SECRET-0";
const char kPass1[] = "pool-pass-SECRET-1";
const char kSpend[] = "5ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2";
const char kToken[] = "access-token-SECRET-2";

// Two pools, the second over TLS through a proxy, each with its secret.
const std::string kConfig = std::string(R"({"pools": [)") +
                            R"({"url": "pool.invalid:3333", "user": "wallet", "pass": ")" + kPass0 +
                            R"(", "spend-secret-key": ")" + kSpend + R"("},)" +
                            R"({"url": "other.invalid:443", "user": "wallet", "pass": ")" + kPass1 +
                            R"(", "tls": true, "socks5": "127.0.0.1:1080"}],)" +
                            R"("http": {"enabled": true, "host": "127.0.0.1", "port": 0, "access-token": ")" + kToken +
                            R"(", "restricted": false}, "autosave": false, "watch": false})";

const char *const kDestination[] = { "url", "socks5", "tls", "daemon" };


// A call as the HTTP API hands it to the core; the reply stays here.
class LocalCall : public corvex::ApiCall
{
public:
    LocalCall(int method, const std::string &body) : ApiCall(0, false), m_method(method), m_url("/1/config")
    {
        m_reply.SetObject();
        if (!body.empty()) {
            m_parseError = corvex::JsonText::parse(m_body, body.data(), body.size(), true) != nullptr;
        }
    }

    bool hasParseError() const override                  { return m_parseError; }
    const rapidjson::Value &json() const override        { return m_body; }
    const corvex::String &url() const override           { return m_url; }
    int method() const override                          { return m_method; }
    rapidjson::Document &reply() override                { return m_reply; }
    rapidjson::Value &replyValue() override              { return m_reply; }
    void setRpcError(int, const char *) override         { done(500); }
    void setRpcResult(rapidjson::Value &) override       { done(200); }

    void done(int status) override
    {
        ApiCall::done(status);
        this->status = status;
    }

    std::string replyText() const
    {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        m_reply.Accept(writer);
        return buffer.GetString();
    }

    int status = 0;

private:
    int m_method;
    corvex::String m_url;
    bool m_parseError = false;
    rapidjson::Document m_body;
    rapidjson::Document m_reply;
};


struct Kernel
{
    Kernel() :
        file(kConfig.data(), kConfig.size()),
        line({ "-B", "--config=" + file.path() }),
        kernel(std::make_unique<corvex::BaseKernel>(line.process(), fuzz::appConfigFactory()))
    {
        FUZZ_CHECK(kernel->isReady(), "the kernel has no configuration");
        kernel->init();
    }

    fuzz::MemoryFile file;
    fuzz::CommandLine line;
    std::unique_ptr<corvex::BaseKernel> kernel;
};


std::string get(corvex::BaseKernel &kernel)
{
    LocalCall call(corvex::ApiCall::METHOD_GET, "");
    kernel.api()->exec(call);
    FUZZ_CHECK(call.status == 200, "GET /1/config answered " + std::to_string(call.status));
    return call.replyText();
}


void checkNoSecret(const std::string &reply, const std::string &body, const char *what)
{
    for (const char *secret : { kPass0, kPass1, kSpend, kToken }) {
        FUZZ_CHECK(reply.find(secret) == std::string::npos || body.find(secret) != std::string::npos,
                   std::string(what) + " shows a secret: " + reply);
    }
}


const rapidjson::Value *member(const rapidjson::Value &object, const char *key)
{
    if (!object.IsObject()) {
        return nullptr;
    }
    const auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}


// Each pool secret in force after the update goes where it went before: to
// the pool that had it, reached the same way (its place in the list may
// change when the update drops a pool before it).
void checkSecretsStayed(const corvex::BaseKernel &kernel, const rapidjson::Document &before, const std::string &body)
{
    rapidjson::Document after(rapidjson::kObjectType);
    kernel.config()->toJSON(after);
    const rapidjson::Value *pools    = member(after, "pools");
    const rapidjson::Value *original = member(before, "pools");
    if (!pools || !pools->IsArray() || !original || !original->IsArray()) {
        return;
    }

    const char *const secrets[][2] = { { "pass", kPass0 }, { "pass", kPass1 }, { "spend-secret-key", kSpend } };
    for (rapidjson::SizeType i = 0; i < pools->Size(); ++i) {
        for (const auto &secret : secrets) {
            const rapidjson::Value *value = member((*pools)[i], secret[0]);
            if (!value || !value->IsString() || secret[1] != std::string(value->GetString()) ||
                body.find(secret[1]) != std::string::npos) {
                continue;
            }

            const rapidjson::Value *from = nullptr;
            for (const auto &pool : original->GetArray()) {
                const rapidjson::Value *had = member(pool, secret[0]);
                if (had && had->IsString() && secret[1] == std::string(had->GetString())) {
                    from = &pool;
                }
            }
            FUZZ_CHECK(from, "a secret of no pool");
            for (const char *key : kDestination) {
                const rapidjson::Value *now = member((*pools)[i], key);
                const rapidjson::Value *was = member(*from, key);
                FUZZ_CHECK(now && was && *now == *was, std::string("a secret kept while \"") + key + "\" changed");
            }
        }
    }
}

} // namespace


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::resetCorvexSettings();
    fuzz::setUpCorvexLog();

    static auto *kernel = new std::unique_ptr<Kernel>();   // left to the process's end
    if (!*kernel) {
        *kernel = std::make_unique<Kernel>();
    }
    corvex::BaseKernel &k = *(*kernel)->kernel;

    const std::string body(reinterpret_cast<const char *>(data), size);
    checkNoSecret(get(k), "", "GET /1/config");

    rapidjson::Document before(rapidjson::kObjectType);
    k.config()->toJSON(before);

    LocalCall put(corvex::ApiCall::METHOD_PUT, body);
    k.api()->exec(put);
    FUZZ_CHECK(put.status == 204 || put.status == 400, "PUT /1/config answered " + std::to_string(put.status));
    checkNoSecret(put.replyText(), body, "the PUT's reply");

    if (put.status == 204) {
        checkSecretsStayed(k, before, body);
        checkNoSecret(get(k), body, "GET /1/config after a PUT");
        kernel->reset();
    }
    return 0;
}
