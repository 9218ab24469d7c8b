#include "corvex/core/ConfigCheck.h"

#include <cstring>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "corvex/benchmark/BenchmarkOptions.h"
#include "corvex/network/PoolUrl.h"
#include "corvex/runtime/Algorithm.h"
#include "corvex/runtime/Coin.h"
#include "corvex/runtime/ConfigChain.h"
#include "corvex/runtime/JsonFields.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"

namespace corvex {

namespace {

using rapidjson::Value;
using ConfigCheck::describe;

// The kinds a top-level key may have; null always reads as absent.
enum Kind : unsigned { kBool = 1, kNumber = 2, kString = 4, kObject = 8, kArray = 16 };

struct KeyKind
{
    const char *key;
    unsigned kinds;
    const char *expected;
};

constexpr KeyKind kKeys[] = {
    { "pools",             kArray,            "an array of pool objects" },
    { "api",               kObject,           "an object" },
    { "http",              kObject,           "an object" },
    { "cpu",               kObject,           "an object" },
    { "randomx",           kObject,           "an object" },
    { "opencl",            kObject,           "an object" },
    { "cuda",              kObject,           "an object" },
    { "tls",               kObject,           "an object" },
    { "dns",               kObject,           "an object" },
    { "benchmark",         kObject,           "an object" },
    { "autosave",          kBool,             "true or false" },
    { "background",        kBool,             "true or false" },
    { "colors",            kBool,             "true or false" },
    { "dry-run",           kBool,             "true or false" },
    { "syslog",            kBool,             "true or false" },
    { "watch",             kBool,             "true or false" },
    { "dmi",               kBool,             "true or false" },
    { "pause-on-battery",  kBool,             "true or false" },
    { "pause-on-active",   kBool | kNumber,   "true, false or a number of seconds" },
    { "verbose",           kBool | kNumber,   "true, false or a number" },
    { "title",             kBool | kString,   "true, false or a text" },
    { "log-file",          kString,           "a file path" },
    { "user-agent",        kString,           "a text" },
    { "print-time",        kNumber,           "a number of seconds" },
    { "retries",           kNumber,           "a number" },
    { "retry-pause",       kNumber,           "a number of seconds" },
    { "donate-level",      kNumber,           "a number" },
    { "donate-over-proxy", kNumber,           "a number" },
};

unsigned kindOf(const Value &value)
{
    if (value.IsBool()) {
        return kBool;
    }
    if (value.IsNumber()) {
        return kNumber;
    }
    if (value.IsString()) {
        return kString;
    }
    if (value.IsObject()) {
        return kObject;
    }
    return value.IsArray() ? static_cast<unsigned>(kArray) : 0u;
}

const char *kindName(const Value &value)
{
    switch (kindOf(value)) {
    case kBool:
        return "true or false";
    case kNumber:
        return "a number";
    case kString:
        return "a text";
    case kObject:
        return "an object";
    case kArray:
        return "an array";
    default:
        return "null";
    }
}

// Where a document came from, as it reads after "in" or "on".
std::string where(const ConfigChain &chain, size_t index)
{
    const String &origin = chain.origin(index);
    return origin.isEmpty() ? std::string("on the command line") : "in \"" + std::string(origin.data()) + "\"";
}

void warn(const std::string &text)
{
    Logger::print(LogLevel::WARNING, "%s \x1b[0;33m%s\x1b[0m", LogTag::config(), text.c_str());
}

void error(const std::string &text)
{
    Logger::print(LogLevel::ERR, "%s \x1b[0;31m%s\x1b[0m", LogTag::config(), text.c_str());
}

void checkKinds(const ConfigChain &chain)
{
    for (size_t i = 0; i < chain.size(); ++i) {
        const Value &doc = chain.document(i);
        for (auto member = doc.MemberBegin(); member != doc.MemberEnd(); ++member) {
            const Value &value = member->value;
            for (const KeyKind &entry : kKeys) {
                if (strcmp(entry.key, member->name.GetString()) != 0 || value.IsNull() ||
                    (kindOf(value) & entry.kinds) != 0) {
                    continue;
                }
                warn("\"" + std::string(entry.key) + "\" " + where(chain, i) + " is " + describe(value) + " (" +
                     kindName(value) + "), expected " + entry.expected + "; it is not used");
            }
        }
    }
}

// The index of the most recent document whose key has the given kind.
bool lastWith(const ConfigChain &chain, const char *key, unsigned kind, size_t &index)
{
    for (size_t i = chain.size(); i-- > 0;) {
        const Value *value = JsonFields::find(chain.document(i), key);
        if (value && (kindOf(*value) & kind) != 0) {
            index = i;
            return true;
        }
    }
    return false;
}

// The port text of an address after its scheme and host, or null when the
// address gives none; false when the address has no host at all.
bool splitPort(const char *url, const char *&port)
{
    const char *rest   = url;
    const char *scheme = strstr(url, "://");
    if (scheme) {
        rest = scheme + 3;
    }
    port = nullptr;
    if (*rest == '[') {
        const char *close = strchr(rest, ']');
        const char *colon = close ? strchr(close, ':') : nullptr;
        if (!close || close == rest + 1) {
            return false;
        }
        port = colon ? colon + 1 : nullptr;
        return true;
    }
    const char *colon = strchr(rest, ':');
    if (colon == rest || *rest == '\0' || *rest == '/') {
        return false;
    }
    port = colon ? colon + 1 : nullptr;
    return true;
}

// One pool object of the pools in use; false when it is left out.
bool checkPool(const Value &pool, size_t number, const std::string &place)
{
    const std::string name = "pool " + std::to_string(number) + " " + place;
    if (!pool.IsObject()) {
        error(name + " is " + describe(pool) + ", expected an object with a \"url\"; it is left out");
        return false;
    }

    const Value *urlValue = JsonFields::find(pool, "url");
    if (!urlValue || !urlValue->IsString()) {
        error(name + " has no \"url\" (give one with -o/--url); it is left out");
        return false;
    }

    const char *url  = urlValue->GetString();
    const std::string quoted = describe(*urlValue);
    const char *port = nullptr;
    PoolUrl parsed;
    if (!parsed.parse(url) || !splitPort(url, port)) {
        error(name + ": \"url\" " + quoted +
              " is not a pool address, expected [stratum+tcp:// or stratum+ssl:// or daemon+http(s)://]host:port; it is "
              "left out");
        return false;
    }

    bool usable = true;
    if (!port) {
        warn(name + ": \"url\" " + quoted + " gives no port; port 3333 is used");
    }
    else {
        size_t digits = 0;
        uint64_t value = 0;
        while (port[digits] >= '0' && port[digits] <= '9') {
            value = value < 100000 ? value * 10 + static_cast<uint64_t>(port[digits] - '0') : value;
            ++digits;
        }
        if (digits == 0) {
            error(name + ": \"url\" " + quoted + ": the port is not a number, expected 1 to 65535; it is left out");
            usable = false;
        }
        else if (value == 0 || parsed.port() == 0) {
            error(name + ": \"url\" " + quoted + ": port " + std::string(port, digits) +
                  " cannot be used, expected 1 to 65535; it is left out");
            usable = false;
        }
        else if (value > 65535) {
            warn(name + ": \"url\" " + quoted + ": port " + std::string(port, digits) +
                 " is out of range (1 to 65535) and is read as " + std::to_string(parsed.port()));
        }
    }

    const Value *algo = JsonFields::find(pool, "algo");
    if (usable && algo && algo->IsString() && !Algorithm(algo->GetString()).isValid()) {
        warn(name + ": \"algo\" " + describe(*algo) +
             " is not a known algorithm; the algorithm the pool names will be used");
    }
    const Value *coin = JsonFields::find(pool, "coin");
    if (usable && coin && coin->IsString() && !Coin(Coin::parse(coin->GetString())).isValid()) {
        warn(name + ": \"coin\" " + describe(*coin) + " is not a known coin; the pool's algorithm will be used");
    }

    return usable;
}

// The "benchmark" object in use; true when it makes a benchmark run. asked
// tells whether it asks for one (a size or a verify id), usable or not.
bool checkBenchmark(const ConfigChain &chain, bool &asked)
{
    size_t index = 0;
    if (!lastWith(chain, "benchmark", kObject, index)) {
        return false;
    }
    const Value &object = *JsonFields::find(chain.document(index), "benchmark");
    const Value *size   = JsonFields::find(object, "size");
    const char *verify  = JsonFields::getString(object, "verify");
    asked               = size || verify;
    if (size && !(size->IsString() && BenchmarkOptions::parseSize(size->GetString()) != 0)) {
        error("benchmark size " + describe(*size) + " " + where(chain, index) +
              " is not accepted, expected 250K, 500K or 1M to 10M (--bench=1M)");
    }

    const Value *algo = JsonFields::find(object, "algo");
    auto options      = BenchmarkOptions::create(object, true);
    if (options && algo && algo->IsString() && Algorithm(algo->GetString()).id() != options->algorithm().id()) {
        warn("benchmark \"algo\" " + describe(*algo) + " " + where(chain, index) +
             " is not a RandomX or GhostRider algorithm; " + options->algorithm().name() + " is used");
    }
    return options != nullptr || (verify && *verify);
}

} // namespace


std::string ConfigCheck::describe(const Value &value)
{
    if (value.IsObject()) {
        return "an object";
    }
    if (value.IsArray()) {
        return "an array";
    }

    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    std::string text(buffer.GetString(), buffer.GetSize());
    if (text.size() > 64) {
        text = text.substr(0, 61) + "...";
    }
    return text;
}


void ConfigCheck::report(const ConfigChain &chain, bool usable)
{
    checkKinds(chain);

    bool asked = false;
    if (checkBenchmark(chain, asked)) {
        return;   // a benchmark run reads no pools
    }

    size_t index = 0;
    if (!lastWith(chain, "pools", kArray, index)) {
        if (!usable && !asked) {
            error("no pool is given: use -o/--url, or -c/--config with a file that has a \"pools\" array");
        }
        return;
    }

    const Value &pools   = *JsonFields::find(chain.document(index), "pools");
    const std::string in = where(chain, index);
    size_t left     = 0;
    size_t disabled = 0;
    for (size_t i = 0; i < pools.Size(); ++i) {
        if (checkPool(pools[i], i + 1, in)) {
            ++left;
            if (!JsonFields::getBool(pools[i], "enabled", true)) {
                ++disabled;
            }
        }
    }

    if (!usable && pools.Size() == 0) {
        error("\"pools\" " + in + " is empty: no pool is given");
    }
    else if (!usable && left > 0 && left == disabled) {
        error("every pool " + in + " is disabled (\"enabled\": false)");
    }
}


void ConfigCheck::printNoConfig(const char *wizardUrl)
{
    if (wizardUrl && *wizardUrl) {
        Logger::print(LogLevel::EMERG, "no valid configuration found, try %s", wizardUrl);
        return;
    }
    Logger::print(LogLevel::EMERG, "no valid configuration found, see corvex --help for the options");
}

} // namespace corvex
