#include "corvex/core/ApiCore.h"

#include <chrono>
#include <cstring>
#include <thread>

#include <uv.h>

#include "corvex/core/BaseKernel.h"
#include "corvex/core/HttpApiServer.h"
#include "corvex/core/RuntimeConfig.h"
#include "corvex/http/HttpApiCall.h"
#include "corvex/runtime/ApiCall.h"
#include "corvex/runtime/EnvExpander.h"
#include "corvex/runtime/HexCodec.h"
#include "corvex/runtime/IApiRequestListener.h"
#include "corvex/runtime/JsonFields.h"
#include "corvex/runtime/Keccak.h"
#include "corvex/runtime/SteadyClock.h"
#include "corvex/runtime/Version.h"

namespace corvex {

namespace {

uint64_t wallClockMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}


rapidjson::Value resources(rapidjson::Document &doc)
{
    auto &allocator = doc.GetAllocator();

    size_t rss = 0;
    uv_resident_set_memory(&rss);

    rapidjson::Value memory(rapidjson::kObjectType);
    memory.AddMember("free", uv_get_free_memory(), allocator);
    memory.AddMember("total", uv_get_total_memory(), allocator);
    memory.AddMember("resident_set_memory", static_cast<uint64_t>(rss), allocator);

    double loads[3] = {};
    uv_loadavg(loads);
    rapidjson::Value loadAverage(rapidjson::kArrayType);
    for (const double load : loads) {
        loadAverage.PushBack(JsonFields::twoDecimals(load, true), allocator);
    }

    rapidjson::Value out(rapidjson::kObjectType);
    out.AddMember("memory", memory, allocator);
    out.AddMember("load_average", loadAverage, allocator);
    out.AddMember("hardware_concurrency", std::thread::hardware_concurrency(), allocator);

    return out;
}


rapidjson::Value features(rapidjson::Document &doc)
{
    rapidjson::Value out(rapidjson::kArrayType);
    for (const char *name : kBuildFeatures) {
        out.PushBack(rapidjson::StringRef(name), doc.GetAllocator());
    }

    return out;
}

} // namespace


ApiCore::ApiCore(BaseKernel *kernel) : m_kernel(kernel), m_startTime(wallClockMs())
{
    kernel->addListener(this);
    genId(kernel->config() ? kernel->config()->apiId() : String());
}


ApiCore::~ApiCore() = default;


void ApiCore::start()
{
    genWorkerId(m_kernel->config() ? m_kernel->config()->apiWorkerId() : String());

    if (!m_httpServer) {
        m_httpServer = std::make_unique<HttpApiServer>(m_kernel);
    }
    m_httpServer->start();
}


void ApiCore::stop()
{
    if (m_httpServer) {
        m_httpServer->stop();
    }
}


void ApiCore::tick()
{
    if (!m_httpServer) {
        return;
    }

    m_httpServer->tick(static_cast<uint64_t>(SteadyClock::milliseconds()));
    if (m_httpServer->isListening()) {
        return;
    }

    const RuntimeConfig *config = m_kernel->config();
    if (!config || !config->http().isEnabled()) {
        return;
    }

    if (++m_ticks % 10 == 0) {
        m_ticks = 0;
        m_httpServer->start();
    }
}


void ApiCore::request(const HttpMessage &message)
{
    const RuntimeConfig *config = m_kernel->config();
    HttpApiCall call(message, config && config->http().isRestricted());

    // A JSON-RPC call whose body was refused is answered already.
    if (!call.isDone()) {
        exec(call);
    }
}


void ApiCore::exec(ApiCall &call)
{
    if (call.type() == ApiCall::TYPE_SUMMARY) {
        call.accept();

        auto &doc   = call.reply();
        auto &reply = call.replyValue();
        auto &allocator = doc.GetAllocator();

        reply.AddMember("id", rapidjson::Value(m_id, allocator), allocator);
        reply.AddMember("worker_id", m_workerId.isEmpty() ? rapidjson::Value(rapidjson::kNullType) : m_workerId.toJSON(doc),
                        allocator);
        reply.AddMember("uptime", (wallClockMs() - m_startTime) / 1000, allocator);
        reply.AddMember("restricted", call.isRestricted(), allocator);
        reply.AddMember("resources", resources(doc), allocator);
        reply.AddMember("features", features(doc), allocator);
    }

    for (IApiRequestListener *listener : m_listeners) {
        listener->onRequest(call);
        if (call.isDone()) {
            return;
        }
    }

    call.done(call.isNew() ? 404 : 200);
}


String ApiCore::deriveId(uint16_t port, const uint8_t mac[6])
{
    uint8_t input[13];
    input[0] = static_cast<uint8_t>(port & 0xff);
    input[1] = static_cast<uint8_t>(port >> 8);
    memcpy(input + 2, mac, 6);
    memcpy(input + 8, "miner", 5);

    uint8_t state[200];
    keccakHash(input, sizeof(input), state, sizeof(state));

    return HexCodec::encode(state, 8);
}


void ApiCore::onConfigChanged(RuntimeConfig *config, RuntimeConfig *previousConfig)
{
    if (!previousConfig || config->apiId() != previousConfig->apiId()) {
        genId(config->apiId());
    }
    if (!previousConfig || config->apiWorkerId() != previousConfig->apiWorkerId()) {
        genWorkerId(config->apiWorkerId());
    }
}


void ApiCore::genId(const String &configured)
{
    memset(m_id, 0, sizeof(m_id));

    if (!configured.isEmpty()) {
        strncpy(m_id, configured.data(), kMaxIdSize);
        return;
    }

    uv_interface_address_t *interfaces = nullptr;
    int count = 0;
    if (uv_interface_addresses(&interfaces, &count) != 0) {
        return;
    }

    const uint16_t port = m_kernel->config() ? m_kernel->config()->http().port() : 0;
    for (int i = 0; i < count; ++i) {
        const auto &ifc = interfaces[i];
        if (!ifc.is_internal && ifc.address.address4.sin_family == AF_INET) {
            const String id = deriveId(port, reinterpret_cast<const uint8_t *>(ifc.phys_addr));
            strncpy(m_id, id.data(), kMaxIdSize);
            break;
        }
    }

    uv_free_interface_addresses(interfaces, count);
}


void ApiCore::genWorkerId(const String &configured)
{
    m_workerId = EnvExpander::expand(configured.data());
    if (m_workerId.isEmpty()) {
        m_workerId = EnvExpander::hostName();
    }
}

} // namespace corvex
