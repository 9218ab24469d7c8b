/*
 * Stateless helpers for the classic stratum dialect. decodeLine and route classify a received
 * line, and requestNumber, isCriticalError and readExtensions interpret single values.
 * loginParams, buildSubmit and buildKeepAlive fill request documents. readJob and finishJob fill a
 * Job in two steps; the caller checks the algorithm in between.
 */
#include "corvex/network/StratumDialect.h"

#include <cstdint>
#include <cstring>
#include <strings.h>

#include <rapidjson/error/en.h>

#include "corvex/network/Job.h"
#include "corvex/network/JobResult.h"
#include "corvex/network/PoolEntry.h"
#include "corvex/runtime/HexCodec.h"
#include "corvex/runtime/JsonFields.h"
#include "corvex/runtime/JsonNesting.h"
#include "corvex/runtime/JsonRpcRequest.h"

namespace corvex {
namespace stratum {

namespace {

// The position of a name is the bit readExtensions sets. The loop reads kExtensionNames[i] for
// every i below kExtensionCount, so the array needs at least that many entries.
const char *const kExtensionNames[] = { "algo", "nicehash", "connect", "tls", "keepalive" };

} // namespace


LineStatus decodeLine(char *line, size_t size, rapidjson::Document &doc, const char **reason)
{
    *reason = nullptr;

    // Lines under 22 bytes, and lines not opening with '{', are rejected before any nesting check
    // or parse.
    if (size < 22 || line[0] != '{') {
        return LineStatus::Malformed;
    }

    // Nesting is checked before ParseInsitu, so a line that is too deep never reaches the parser.
    // ParseInsitu then overwrites line in place.
    if (!JsonNesting::fits(line, size)) {
        *reason = JsonNesting::kMessage;
        return LineStatus::TooDeep;
    }

    if (doc.ParseInsitu(line).HasParseError()) {
        const auto code = doc.GetParseError();
        *reason         = static_cast<unsigned>(code) > 17 ? "Unknown error." : rapidjson::GetParseError_En(code);
        return LineStatus::Unparsed;
    }

    return doc.IsObject() ? LineStatus::Ok : LineStatus::NotObject;
}


Route route(const rapidjson::Value &message)
{
    // client.reconnect is checked before the id, so a reconnect that carries an int64 id is still
    // routed as Reconnect. Any other method with an int64 id counts as an answer. Without a
    // method, only an int64 id matters.
    const rapidjson::Value &id = JsonFields::getValue(message, "id");
    const char *method         = JsonFields::getString(message, "method");

    if (!method) {
        return id.IsInt64() ? Route::Answer : Route::Ignore;
    }

    if (strcmp(method, "client.reconnect") == 0) {
        return Route::Reconnect;
    }

    if (id.IsInt64()) {
        return Route::Answer;
    }

    return JsonFields::getValue(message, "error").IsObject() ? Route::Error : Route::Notification;
}


// The limit of 19 digits keeps the loop inside uint64, since 19 nines is below 2^64; the INT64_MAX
// check follows. "9223372036854775808" has 19 digits, passes the loop and is then refused. "0" is
// accepted and "07" is refused.
bool requestNumber(const rapidjson::Value &id, int64_t *number)
{
    if (!id.IsString()) {
        return false;
    }

    const char *text    = id.GetString();
    const size_t length = id.GetStringLength();
    if (length == 0 || length > 19 || (text[0] == '0' && length > 1)) {
        return false;
    }

    uint64_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (value > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }

    *number = static_cast<int64_t>(value);
    return true;
}


// Only the start of the message is compared, without regard to case, so "invalid job id: abc"
// matches. A null message is not critical.
bool isCriticalError(const char *message)
{
    if (!message) {
        return false;
    }

    static const struct { const char *text; size_t size; } critical[] = {
        { "Unauthenticated", 15 },
        { "your IP is banned", 17 },
        { "IP Address currently banned", 27 },
        { "Invalid job id", 14 },
    };

    for (const auto &c : critical) {
        if (strncasecmp(message, c.text, c.size) == 0) {
            return true;
        }
    }

    return false;
}


// A missing or non-array "extensions" gives no bits. Non-text entries and unknown names are
// skipped, and a repeated name sets the same bit again.
std::bitset<IPoolClient::kExtensionCount> readExtensions(const rapidjson::Value &result)
{
    std::bitset<IPoolClient::kExtensionCount> bits;

    const rapidjson::Value &extensions = JsonFields::getArray(result, "extensions");
    if (!extensions.IsArray()) {
        return bits;
    }

    for (const auto &ext : extensions.GetArray()) {
        if (!ext.IsString()) {
            continue;
        }

        for (size_t i = 0; i < IPoolClient::kExtensionCount; ++i) {
            if (strcmp(ext.GetString(), kExtensionNames[i]) == 0) {
                bits.set(i);
                break;
            }
        }
    }

    return bits;
}


// A null agent becomes an empty text. "rigid" is added only when rigId is non-empty.
rapidjson::Value loginParams(rapidjson::Document &doc, const String &user, const String &password, const char *agent,
                             const String &rigId)
{
    auto &allocator = doc.GetAllocator();

    rapidjson::Value params(rapidjson::kObjectType);
    params.AddMember("login", user.toJSON(doc), allocator);
    params.AddMember("pass", password.toJSON(doc), allocator);
    params.AddMember("agent", rapidjson::Value(agent ? agent : "", allocator), allocator);
    if (!rigId.isEmpty()) {
        params.AddMember("rigid", rigId.toJSON(doc), allocator);
    }

    return params;
}


// scratch is split into the nonce at offset 0 (9 bytes with its NUL), the hash at 16 (65 bytes)
// and the signature at 88 (129 bytes, ending at 217). The "algo" value is a StringRef, not a copy,
// so the algorithm's name must outlive doc.
void buildSubmit(rapidjson::Document &doc, int64_t id, const String &rpcId, const JobResult &result, bool withAlgo,
                 char scratch[256])
{
    using rapidjson::StringRef;
    using rapidjson::Value;

    char *nonce = scratch;
    char *hash  = scratch + 16;
    char *sig   = scratch + 16 + 72;

    // Only the low 32 bits of the nonce are sent, as eight hex digits in the bytes' memory order.
    const uint32_t nonce32 = static_cast<uint32_t>(result.nonce);
    uint8_t nonceBytes[4];
    memcpy(nonceBytes, &nonce32, sizeof(nonceBytes));   // memory order: little-endian on our targets
    HexCodec::encode(nonceBytes, sizeof(nonceBytes), nonce, 9);
    HexCodec::encode(result.result, sizeof(result.result), hash, 65);
    if (result.hasMinerSignature) {
        HexCodec::encode(result.minerSignature, sizeof(result.minerSignature), sig, 129);
    }

    doc.SetObject();
    auto &allocator = doc.GetAllocator();

    Value params(rapidjson::kObjectType);
    params.AddMember("id", rpcId.toJSON(doc), allocator);
    params.AddMember("job_id", result.jobId.toJSON(doc), allocator);
    params.AddMember("nonce", Value(nonce, allocator), allocator);
    params.AddMember("result", Value(hash, allocator), allocator);
    if (result.hasMinerSignature) {
        params.AddMember("sig", Value(sig, allocator), allocator);
    }
    if (withAlgo && result.algorithm.isValid()) {
        params.AddMember("algo", StringRef(result.algorithm.name()), allocator);
    }

    JsonRpcRequest::build(doc, id, "submit", params);
}


void buildKeepAlive(rapidjson::Document &doc, int64_t id, const String &rpcId)
{
    // Built with the JSON writer: the login id is the pool's text and is escaped.
    doc.SetObject();
    rapidjson::Value params(rapidjson::kObjectType);
    params.AddMember("id", rpcId.isNull() ? rapidjson::Value("", doc.GetAllocator()) : rpcId.toJSON(doc),
                     doc.GetAllocator());

    JsonRpcRequest::build(doc, id, "keepalived", params);
}


// The checks run in order and the first one that fails gives the code; the job id is already set
// by then. An "algo" text wins over the entry's coin; without either, the job keeps the algorithm
// it was made with. *algo is set even when a later step fails.
int readJob(const rapidjson::Value &params, const PoolEntry &pool, Job &job, const char **algo, bool *zeroTarget)
{
    *algo       = nullptr;
    *zeroTarget = false;

    if (!params.IsObject()) {
        return 2;
    }

    const char *jobId = JsonFields::getString(params, "job_id");
    if (!jobId || !*jobId) {
        return 3;
    }
    job.setId(jobId);

    *algo            = JsonFields::getString(params, "algo");
    const char *blob = JsonFields::getString(params, "blob");
    if (*algo) {
        job.setAlgorithm(Algorithm(Algorithm::parse(*algo)));
    }
    else if (pool.coin().isValid()) {
        // Every known coin has one algorithm whatever the blob version.
        job.setAlgorithm(Algorithm(pool.coin().algorithm()));
    }

    // In self-select mode "extra_nonce" and "pool_wallet" replace the blob, and both must be
    // non-empty texts.
    if (pool.mode() == MODE_SELF_SELECT) {
        const char *extraNonce = JsonFields::getString(params, "extra_nonce");
        const char *poolWallet = JsonFields::getString(params, "pool_wallet");
        if (!extraNonce || !*extraNonce || !poolWallet || !*poolWallet) {
            return 4;
        }

        job.setExtraNonce(extraNonce);
        job.setPoolWallet(poolWallet);
    }
    else if (!job.setBlob(blob)) {
        return 4;
    }

    if (!job.setTarget(JsonFields::getString(params, "target"))) {
        return 5;
    }

    // No hash is below a zero target.
    if (job.target() == 0) {
        *zeroTarget = true;
        return 5;
    }

    job.setHeight(JsonFields::getUint64(params, "height"));

    return 0;
}


// The seed hash is required only for RandomX outside self-select mode. "sig_key" is optional and
// is left unset when it is absent.
int finishJob(const rapidjson::Value &params, const PoolEntry &pool, Job &job)
{
    if (pool.mode() != MODE_SELF_SELECT && job.algorithm().family() == Algorithm::FAMILY_RANDOM_X &&
        !job.setSeedHash(JsonFields::getString(params, "seed_hash"))) {
        return 7;
    }

    const char *sigKey = JsonFields::getString(params, "sig_key");
    if (sigKey) {
        job.setSigKey(sigKey);
    }

    return 0;
}


// The first failed check gives the reason. For example, ["host", 3333] gives "port is not a
// string", while ["host", "3333"] gives "host:3333". The texts are joined as they are.
const char *readReconnect(const rapidjson::Value &params, std::string *address)
{
    if (!params.IsArray()) {
        return "params is not an array";
    }
    if (params.Empty()) {
        return "params array is empty";
    }
    if (params.Size() != 2) {
        return "params array has wrong size";
    }
    if (!params[0].IsString()) {
        return "host is not a string";
    }
    if (!params[1].IsString()) {
        return "port is not a string";
    }

    *address = std::string(params[0].GetString()) + ":" + params[1].GetString();
    return nullptr;
}

} // namespace stratum
} // namespace corvex
