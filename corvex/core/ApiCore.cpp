#include "corvex/core/ApiCore.h"

#include <chrono>
#include <cstring>

#include <uv.h>

#include "corvex/core/BaseKernel.h"
#include "corvex/core/RuntimeConfig.h"
#include "corvex/runtime/ApiCall.h"
#include "corvex/runtime/EnvExpander.h"
#include "corvex/runtime/HexCodec.h"
#include "corvex/runtime/IApiRequestListener.h"
#include "corvex/runtime/Keccak.h"

namespace corvex {

namespace {

uint64_t wallClockMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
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
}


void ApiCore::stop()
{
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
