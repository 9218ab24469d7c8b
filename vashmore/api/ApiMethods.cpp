#include "vashmore/api/ApiMethods.h"

#include <cerrno>
#include <cstdlib>

#include "vashmore/api/ApiStats.h"
#include "vashmore/libdevcore/Log.h"
#include "vashmore/mining/Farm.h"
#include "vashmore/mining/Miner.h"
#include "vashmore/pool/PoolManager.h"
#include "vashmore/pool/URI.h"

namespace dev
{
namespace eth
{
void setApiError(Json::Value& reply, int code, const std::string& message)
{
    reply["error"]["code"] = code;
    reply["error"]["message"] = message;
}

bool isUInt32(const Json::Value& v)
{
    if (v.isBool() || !v.isNumeric())
        return false;
    if (v.isIntegral())
        return v.isUInt();
    double d = v.asDouble();
    return d >= 0 && d <= 4294967295.0 && d == static_cast<double>(static_cast<uint64_t>(d));
}

bool getRequestValue(const char* name, std::string& out, const Json::Value& obj, Json::Value& reply)
{
    if (!obj.isMember(name))
    {
        setApiError(reply, -32602, std::string("Missing '") + name + "'");
        return false;
    }
    const Json::Value& v = obj[name];
    if (!v.isString())
    {
        setApiError(reply, -32602, std::string("Invalid type of value '") + name + "'");
        return false;
    }
    if (v.asString().empty())
    {
        setApiError(reply, -32602, std::string("Empty '") + name + "'");
        return false;
    }
    out = v.asString();
    return true;
}

bool getRequestValue(Json::Value& out, const Json::Value& request, Json::Value& reply)
{
    if (!request.isMember("params"))
    {
        setApiError(reply, -32602, "Missing 'params'");
        return false;
    }
    const Json::Value& v = request["params"];
    if (!v.isObject())
    {
        setApiError(reply, -32602, "Invalid type of value 'params'");
        return false;
    }
    if (v.empty())
    {
        setApiError(reply, -32602, "Empty 'params'");
        return false;
    }
    out = v;
    return true;
}

bool getRequestValue(const char* name, unsigned& out, const Json::Value& obj, Json::Value& reply)
{
    if (!obj.isMember(name))
    {
        setApiError(reply, -32602, std::string("Missing '") + name + "'");
        return false;
    }
    const Json::Value& v = obj[name];
    if (!isUInt32(v))
    {
        setApiError(reply, -32602, std::string("Invalid type of value '") + name + "'");
        return false;
    }
    out = static_cast<unsigned>(v.asDouble());
    return true;
}

namespace
{
bool writeAllowed(ApiCall& c)
{
    if (c.readOnly)
        setApiError(c.reply, -32601, "Method not available");
    return !c.readOnly;
}

Farm& needFarm(ApiCall& c)
{
    if (!c.farm)
        throw std::runtime_error("Farm not available");
    return *c.farm;
}

PoolManager& needPool(ApiCall& c)
{
    if (!c.pools)
        throw std::runtime_error("Pool manager not available");
    return *c.pools;
}

// A write method's "params" object; false with the error set.
bool writeParams(ApiCall& c, Json::Value& params)
{
    return writeAllowed(c) && getRequestValue(params, c.request, c.reply);
}

void getStat1(ApiCall& c)
{
    c.reply["result"] = getMinerStat1();
}

void getStatDetail(ApiCall& c)
{
    c.reply["result"] = getMinerStatDetail();
}

void ping(ApiCall& c)
{
    c.reply["result"] = "pong";
}

void getConnections(ApiCall& c)
{
    c.reply["result"] = needPool(c).getConnectionsJson();
}

void getScramblerInfo(ApiCall& c)
{
    c.reply["result"] = needFarm(c).get_nonce_scrambler_json();
}

void shuffle(ApiCall& c)
{
    if (!writeAllowed(c))
        return;
    needFarm(c).shuffle();
    c.reply["result"] = true;
}

void restart(ApiCall& c)
{
    if (!writeAllowed(c))
        return;
    needFarm(c).restart_async();
    c.reply["result"] = true;
}

void reboot(ApiCall& c)
{
    if (!writeAllowed(c))
        return;
    c.reply["result"] = needFarm(c).reboot({"api_miner_reboot"});
}

void addConnection(ApiCall& c)
{
    Json::Value params;
    std::string uri;
    if (!writeParams(c, params) || !getRequestValue("uri", uri, params, c.reply))
        return;
    PoolManager& pm = needPool(c);
    try
    {
        pm.addConnection(std::string(uri));
    }
    catch (const std::exception& e)
    {
        setApiError(c.reply, -422, "Bad URI : " + std::string(e.what()));
        return;
    }
    c.reply["result"] = true;
}

void setActiveConnection(ApiCall& c)
{
    Json::Value params;
    if (!writeParams(c, params))
        return;
    if (params.isMember("index"))
    {
        unsigned index;
        if (!getRequestValue("index", index, params, c.reply))
        {
            setApiError(c.reply, -422, "Invalid index");
            return;
        }
        PoolManager& pm = needPool(c);
        try
        {
            pm.setActiveConnection(index);
        }
        catch (const std::exception& e)
        {
            setApiError(c.reply, -422, e.what());
            return;
        }
    }
    else
    {
        std::string uri;
        if (!getRequestValue("URI", uri, params, c.reply))
        {
            setApiError(c.reply, -422, "Invalid index");
            return;
        }
        PoolManager& pm = needPool(c);
        try
        {
            pm.setActiveConnection(uri);
        }
        catch (const std::exception& e)
        {
            setApiError(c.reply, -422, e.what());
            return;
        }
    }
    c.reply["result"] = true;
}

void removeConnection(ApiCall& c)
{
    Json::Value params;
    unsigned index;
    if (!writeParams(c, params) || !getRequestValue("index", index, params, c.reply))
        return;
    PoolManager& pm = needPool(c);
    try
    {
        pm.removeConnection(index);
    }
    catch (const std::exception& e)
    {
        setApiError(c.reply, -422, e.what());
        return;
    }
    c.reply["result"] = true;
}

// The scrambler from "noncescrambler": a "0x" hex text, or a number (a
// boolean counts as 0 or 1); false with the error set.
bool readScrambler(const Json::Value& v, uint64_t& s, Json::Value& reply)
{
    if (v.isArray() || v.isObject())
        throw std::runtime_error("Type is not convertible to string");
    Json::StreamWriterBuilder writer;
    writer.settings_["indentation"] = "";
    std::string text = v.isNull() ? std::string() : v.isString() ? v.asString()
                     : v.isBool() ? (v.asBool() ? "true" : "false")
                                  : Json::writeString(writer, v);
    if (text.rfind("0x", 0) == 0)
    {
        errno = 0;
        unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 16);
        if (errno == ERANGE)
        {
            setApiError(reply, -422, "Invalid nonce");
            return false;
        }
        s = parsed;
    }
    else if (v.isNull())
    {
        setApiError(reply, -32602, "Empty 'noncescrambler'");
        return false;
    }
    else if (v.isBool())
        s = v.asBool() ? 1 : 0;
    else if (v.isIntegral() && (v.isUInt64()))
        s = v.asUInt64();
    else if (v.isDouble() && v.asDouble() >= 0 && v.asDouble() < 18446744073709551616.0)
        s = static_cast<uint64_t>(v.asDouble());
    else
    {
        setApiError(reply, -32602, "Bad value in 'noncescrambler'");
        return false;
    }
    return true;
}

void setScramblerInfo(ApiCall& c)
{
    Json::Value params;
    if (!writeParams(c, params))
        return;
    Farm& farm = needFarm(c);
    uint64_t s = farm.get_nonce_scrambler();
    unsigned w = farm.get_segment_width();
    bool any = false;
    if (params.isMember("noncescrambler"))
    {
        any = true;
        if (!readScrambler(params["noncescrambler"], s, c.reply))
            return;
    }
    if (params.isMember("segmentwidth"))
    {
        any = true;
        if (!getRequestValue("segmentwidth", w, params, c.reply))
            return;
    }
    if (!any)
    {
        setApiError(c.reply, -32602, "Missing parameters");
        return;
    }
    if (w < 10)
        w = 10;
    else if (w > 50)
        w = 40;
    farm.set_nonce_scrambler(s);
    // A pool extranonce fixes the segment width.
    if (farm.get_extranonce_size() == 0)
        farm.set_nonce_segment_width(w);
    c.reply["result"] = true;
}

void pauseGpu(ApiCall& c)
{
    Json::Value params;
    unsigned index;
    if (!writeParams(c, params) || !getRequestValue("index", index, params, c.reply))
        return;
    if (!params.isMember("pause"))
    {
        setApiError(c.reply, -32602, "Missing 'pause'");
        return;
    }
    if (!params["pause"].isBool())
    {
        setApiError(c.reply, -32602, "Invalid type of value 'pause'");
        return;
    }
    std::shared_ptr<Miner> miner = c.farm ? c.farm->getMiner(index) : nullptr;
    if (!miner)
    {
        setApiError(c.reply, -422, "Index out of bounds");
        return;
    }
    if (params["pause"].asBool())
        miner->pause(MinerPauseEnum::ApiRequest);
    else
        miner->resume(MinerPauseEnum::ApiRequest);
    c.reply["result"] = true;
}

void setVerbosity(ApiCall& c)
{
    Json::Value params;
    unsigned verbosity;
    if (!writeParams(c, params) || !getRequestValue("verbosity", verbosity, params, c.reply))
        return;
    if (verbosity >= 512)
    {
        setApiError(c.reply, -422, "Verbosity out of bounds (0-511)");
        return;
    }
    NoteLog() << "Setting verbosity level to " << verbosity;
    g_logOptions.store(verbosity, std::memory_order_relaxed);
    c.reply["result"] = true;
}
}  // namespace

const std::map<std::string, ApiHandler>& apiMethods()
{
    static const std::map<std::string, ApiHandler> methods = {
        {"miner_getstat1", getStat1},
        {"miner_getstatdetail", getStatDetail},
        {"miner_ping", ping},
        {"miner_getconnections", getConnections},
        {"miner_getscramblerinfo", getScramblerInfo},
        {"miner_shuffle", shuffle},
        {"miner_restart", restart},
        {"miner_reboot", reboot},
        {"miner_addconnection", addConnection},
        {"miner_setactiveconnection", setActiveConnection},
        {"miner_removeconnection", removeConnection},
        {"miner_setscramblerinfo", setScramblerInfo},
        {"miner_pausegpu", pauseGpu},
        {"miner_setverbosity", setVerbosity},
    };
    return methods;
}
}  // namespace eth
}  // namespace dev
