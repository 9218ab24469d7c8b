#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>

#include <rapidjson/document.h>

#include "corvex/network/IPoolClient.h"

namespace corvex {

class Job;
class JobResult;
class PoolEntry;
class String;

// The classic stratum dialect (login, job, submit, keepalived,
// client.reconnect) without a socket: lines and JSON values in, requests,
// jobs and decisions out. Nothing here logs, keeps state or calls a
// listener; StratumClient does that with the results. Failures are return
// values only (a code, a reason text or false). Any thread.
namespace stratum {

// What one received line is.
enum class LineStatus : int {
    Ok,          // doc holds an object
    Malformed,   // shorter than 22 bytes or not beginning with '{'
    TooDeep,     // nested deeper than the parser may go; *reason says so
    Unparsed,    // not JSON; *reason is the parser's text
    NotObject,   // JSON, but not an object: ignored
};

// Parses line (size bytes, NUL-terminated) in place into doc.
LineStatus decodeLine(char *line, size_t size, rapidjson::Document &doc, const char **reason);

// Where a decoded message goes.
enum class Route : int {
    Ignore,         // no method and no usable id
    Answer,         // an answer to the request of that id
    Reconnect,      // a client.reconnect notification
    Error,          // a notification carrying an error object: logged only
    Notification,   // any other notification, by its method
};

Route route(const rapidjson::Value &message);

// The request number an id given as a text spells: decimal digits alone,
// without a sign, blank or leading zero, within int64. False otherwise
// (also for an id that is no text).
bool requestNumber(const rapidjson::Value &id, int64_t *number);

// True when the pool takes no more work on this connection after an error
// with this message (compared from the start, without regard to case).
bool isCriticalError(const char *message);

// The extension bits a login result announces ("algo", "nicehash",
// "connect", "tls", "keepalive" at the positions of StratumClient's
// Extension); other names are ignored.
std::bitset<IPoolClient::kExtensionCount> readExtensions(const rapidjson::Value &result);

// The login request's params.
rapidjson::Value loginParams(rapidjson::Document &doc, const String &user, const String &password, const char *agent,
                             const String &rigId);

// A whole submit request for result under id; "algo" only when withAlgo and
// the result's algorithm is valid. scratch holds the hex texts while doc lives.
void buildSubmit(rapidjson::Document &doc, int64_t id, const String &rpcId, const JobResult &result, bool withAlgo,
                 char scratch[256]);

// A whole keepalived request.
void buildKeepAlive(rapidjson::Document &doc, int64_t id, const String &rpcId);

// The first steps of the job parse into job (made by the caller with the
// nicehash flag, the entry's algorithm and the rpc id): id, algorithm,
// blob or self-select texts, target, height. 0, or the job error code
// (2 not an object, 3 no id, 4 blob, 5 target). *zeroTarget is set when a
// zero target was the reason of code 5; *algo is the "algo" text or null.
int readJob(const rapidjson::Value &params, const PoolEntry &pool, Job &job, const char **algo, bool *zeroTarget);

// The last steps, after the algorithm was accepted: the seed hash of a
// RandomX job outside self-select mode (code 7 when refused) and the
// optional "sig_key". 0 or 7.
int finishJob(const rapidjson::Value &params, const PoolEntry &pool, Job &job);

// The reason a client.reconnect's params are refused (the text of the log
// line), or null when they are two texts; then *address is "host:port".
const char *readReconnect(const rapidjson::Value &params, std::string *address);

} // namespace stratum
} // namespace corvex
