#include "vashmore/pool/EthStratumClient.h"


#include "vashmore/libdevcore/BuildInfo.h"
#include "vashmore/libdevcore/CommonData.h"
#include "vashmore/libdevcore/Log.h"
#include "vashmore/libdevcore/TlsOptions.h"

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/write.hpp>

#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <stdexcept>

using namespace dev;
using namespace dev::eth;
using boost::asio::ip::tcp;
namespace ssl = boost::asio::ssl;
using Clock = std::chrono::steady_clock;

namespace dev
{
std::string toCompactHex(uint64_t value, HexPrefix prefix)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(value));
    return (prefix == HexPrefix::Add ? "0x" : "") + std::string(buf);
}

std::string toHex(uint64_t value, HexPrefix prefix, int width)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(value));
    return (prefix == HexPrefix::Add ? "0x" : "") + padLeft(buf, static_cast<size_t>(width), '0');
}
}  // namespace dev

namespace
{
// Wraps a certificate verifier and notes the subject of every certificate it refuses.
template <class Verifier>
class verbose_verification
{
public:
    explicit verbose_verification(Verifier v) : m_verifier(std::move(v)) {}
    bool operator()(bool preverified, ssl::verify_context& ctx)
    {
        char subject[256] = {0};
        X509* cert = X509_STORE_CTX_get_current_cert(ctx.native_handle());
        if (cert)
            X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
        bool verified = m_verifier(preverified, ctx);
        if (!verified)
            NoteLog() << "Certificate: " << subject << " " << "Failed";
        return verified;
    }

private:
    Verifier m_verifier;
};

// A 32-byte hash from hex text: bad digits throw, another length gives zero.
h256 hashFromHex(const std::string& text)
{
    return h256(fromHex(text, WhenError::Throw));
}

std::string agent()
{
    return vashmore_get_buildinfo()->projectNameWithVersion;
}

// A member read as text; numbers become their decimal text.
std::string memberText(const Json::Value& obj, const char* name)
{
    const Json::Value& v = obj[name];
    if (v.isNull())
        return std::string();
    return v.asString();
}

const int64_t kNoPlea = 0;
}  // namespace

template <class F>
auto EthStratumClient::onStrand(F f)
{
    return guarded(m_strand, std::move(f));
}

template <class F>
void EthStratumClient::post(F f)
{
    boost::asio::post(m_io, onStrand(std::move(f)));
}

EthStratumClient::EthStratumClient(int workTimeout, int responseTimeout, boost::asio::io_context& io)
  : m_workTimeout(workTimeout),
    m_responseTimeout(responseTimeout),
    m_io(io),
    m_strand(io),
    m_workLoopTimer(io),
    m_resolver(io)
{
    m_jsonWriter["indentation"] = "";
    parkWorkLoop();
    clear_response_pleas();
}

EthStratumClient::~EthStratumClient()
{
    retire();
    dropQueuedTexts();
}

void EthStratumClient::dropQueuedTexts()
{
    std::string* text = nullptr;
    while (m_txQueue.pop(text))
        delete text;
}

// ---- transport ----------------------------------------------------------------

void EthStratumClient::init_socket()
{
    if (m_conn->SecLevel() != TransportSecurity::Plain)
    {
        ssl::context ctx(m_conn->SecLevel() == TransportSecurity::Tls12Only ? ssl::context::tlsv12_client :
                                                                             ssl::context::tls_client);
        if (m_conn->SecLevel() == TransportSecurity::Tls12Only)
        {
            SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
            SSL_CTX_set_max_proto_version(ctx.native_handle(), TLS1_2_VERSION);
        }
        else
        {
            SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_VERSION);
            SSL_CTX_set_max_proto_version(ctx.native_handle(), 0);
        }
        m_secureSocket = std::make_shared<ssl::stream<tcp::socket>>(m_io, ctx);
        m_socket = &m_secureSocket->next_layer();

        if (tlsNoVerify())
            m_secureSocket->set_verify_mode(ssl::verify_none);
        else
        {
            m_secureSocket->set_verify_mode(ssl::verify_peer);
            m_secureSocket->set_verify_callback(
                verbose_verification<ssl::host_name_verification>(ssl::host_name_verification(m_conn->Host())));
        }
        // Server name indication, so that pools behind a shared address pick the right certificate.
        if (m_conn->HostNameType() == URI::DnsName)
            SSL_set_tlsext_host_name(m_secureSocket->native_handle(), m_conn->Host().c_str());

        const char* caFile = std::getenv("SSL_CERT_FILE");
        boost::system::error_code ec;
        ctx.load_verify_file(caFile ? caFile : "/etc/ssl/certs/ca-certificates.crt", ec);
        if (!ec)
            SSL_set1_verify_cert_store(m_secureSocket->native_handle(), SSL_CTX_get_cert_store(ctx.native_handle()));
        else
        {
            WarnLog() << "Failed to load ca certificates. Either the file "
                         "'/etc/ssl/certs/ca-certificates.crt' does not exist";
            WarnLog() << "or the environment variable SSL_CERT_FILE is set to an invalid or inaccessible file.";
            WarnLog() << "It is possible that certificate verification can fail.";
        }
    }
    else
    {
        m_plainSocket = std::make_shared<tcp::socket>(m_io);
        m_socket = m_plainSocket.get();
    }
}

void EthStratumClient::connect()
{
    if (m_connecting)
        return;
    armWorkLoop();
    m_authPending = false;
    if (!m_socket)
        init_socket();
    m_endpoints.clear();
    m_endpoint = tcp::endpoint(boost::asio::ip::address_v4::any(), 0);

    auto kind = m_conn->HostNameType();
    if (kind == URI::Name || kind == URI::DnsName)
    {
        m_resolver.async_resolve(m_conn->Host(), std::to_string(m_conn->Port()),
            tcp::resolver::address_configured,
            onStrand(
                [this](const boost::system::error_code& ec, tcp::resolver::results_type results) {
                    resolve_handler(ec, results);
                }));
    }
    else
    {
        boost::system::error_code ec;
        auto address = boost::asio::ip::make_address(m_conn->Host(), ec);
        m_endpoints.emplace_back(address, m_conn->Port());
        post([this] { start_connect(); });
    }
}

void EthStratumClient::resolve_handler(const boost::system::error_code& ec, tcp::resolver::results_type results)
{
    // A resolution cancelled by disconnect() belongs to a finished cycle.
    if (ec == boost::asio::error::operation_aborted)
        return;
    if (ec)
    {
        WarnLog() << "Could not resolve host " << m_conn->Host() << ", " << ec.message();
        m_connecting = false;
        disconnect_finalize();
        return;
    }
    for (const auto& entry : results)
        m_endpoints.push_back(entry.endpoint());
    m_resolver.cancel();
    post([this] { start_connect(); });
}

void EthStratumClient::start_connect()
{
    if (m_connecting || !m_conn)
        return;
    m_connecting = true;
    if (m_endpoints.empty())
    {
        m_connecting = false;
        WarnLog() << "No more IP addresses to try for host: " << m_conn->Host();
        disconnect_finalize();
        return;
    }
    m_endpoint = m_endpoints.front();
    if (!m_socket)
        init_socket();
    clear_response_pleas();
    enqueue_response_plea();
    m_maxSubmittedId = 0;
    m_socket->async_connect(m_endpoint,
        onStrand([this](const boost::system::error_code& ec) { connect_handler(ec); }));
}

void EthStratumClient::connect_handler(const boost::system::error_code& ec)
{
    m_connecting = false;
    // A disconnection meanwhile has released the socket: this attempt is over.
    if (!m_socket || m_disconnecting)
        return;

    if (ec || !m_socket->is_open())
    {
        WarnLog() << "Error  " << endpointText(m_endpoint) << " [ " << (ec ? ec.message() : "Timeout") << " ]";
        boost::system::error_code ignored;
        if (m_socket->is_open())
            m_socket->close(ignored);
        if (!m_endpoints.empty())
            m_endpoints.pop_front();
        post([this] { start_connect(); });
        return;
    }

    m_conn->SetResponds(true);
    m_connected = true;
    m_framer.clear();
    dropQueuedTexts();

    boost::system::error_code ignored;
    m_socket->set_option(boost::asio::socket_base::keep_alive(true), ignored);
    m_socket->set_option(tcp::no_delay(true), ignored);

    if (m_conn->SecLevel() != TransportSecurity::Plain)
    {
        if (tlsNoVerify())
            WarnLog() << tlsNoVerifyWarning();
        boost::system::error_code hec;
        m_secureSocket->handshake(ssl::stream_base::client, hec);
        if (hec)
        {
            WarnLog() << "SSL/TLS Handshake failed: " << hec.message();
            if (hec.category() == boost::asio::error::get_ssl_category() &&
                ERR_GET_REASON(static_cast<unsigned long>(hec.value())) == SSL_R_CERTIFICATE_VERIFY_FAILED)
            {
                WarnLog() << "This can have multiple reasons:";
                WarnLog() << "* Root certs are either not installed or not found";
                WarnLog() << "* Pool uses a self-signed certificate";
                WarnLog() << "* Pool hostname you're connecting to does not match the CN registered for the "
                             "certificate.";
                WarnLog() << "Possible fixes:";
                WarnLog() << "* Make sure the file '/etc/ssl/certs/ca-certificates.crt' exists and is accessible";
                WarnLog() << "* Export the correct path via 'export "
                             "SSL_CERT_FILE=/etc/ssl/certs/ca-certificates.crt' to the correct file";
                WarnLog() << "  On most systems you can install the 'ca-certificates' package";
                WarnLog() << "  You can also get the latest file here: https://curl.se/docs/caextract.html";
                WarnLog() << "* Double check hostname in the -P argument.";
                WarnLog() << "* Disable certificate verification all-together via environment variable. See "
                             "vashmore --help for info about environment variables";
                WarnLog() << "If you do the latter please be advised you might expose yourself to the risk of "
                             "seeing your shares stolen";
            }
            m_conn->MarkUnrecoverable();
            post([this] { disconnect(); });
            return;
        }
    }

    m_sendBuffer.consume(std::min<std::size_t>(4096, m_sendBuffer.size()));
    clear_response_pleas();

    if (m_conn->Version() <= 998)
        m_conn->SetStratumMode(m_conn->Version(), true);
    else if (!m_conn->StratumModeConfirmed() && m_conn->StratumMode() == AutoDetect)
        m_conn->SetStratumMode(EthereumStratum2, false);

    Json::Value request = firstRequest();
    recvSocketData();
    enqueue_response_plea();
    send(request);
}

void EthStratumClient::disconnect()
{
    // Idle, or between two dialect attempts: nothing is open, so the
    // disconnection ends at once (and only once).
    if (!m_socket && !m_disconnecting)
    {
        if (m_fallbackPending)
        {
            m_fallbackPending = false;
            m_connected = false;
            finish_disconnect();
        }
        return;
    }
    bool expected = false;
    if (!m_disconnecting.compare_exchange_strong(expected, true))
        return;
    m_connected = false;
    boost::system::error_code ignored;
    m_resolver.cancel();
    try
    {
        if (m_socket)
        {
            m_socket->cancel(ignored);
            if (m_socket->is_open())
            {
                if (m_conn && m_conn->SecLevel() != TransportSecurity::Plain)
                {
                    m_secureSocket->async_shutdown(onStrand(
                        [this](const boost::system::error_code& ec) { onSSLShutdownCompleted(ec); }));
                    enqueue_response_plea();
                    return;
                }
                m_socket->shutdown(tcp::socket::shutdown_both, ignored);
                m_socket->close(ignored);
            }
        }
    }
    catch (const std::exception& e)
    {
        WarnLog() << "Error while disconnecting:" << e.what();
    }
    disconnect_finalize();
}

void EthStratumClient::onSSLShutdownCompleted(const boost::system::error_code&)
{
    clear_response_pleas();
    post([this] { disconnect_finalize(); });
}

void EthStratumClient::disconnect_finalize()
{
    boost::system::error_code ignored;
    if (m_secureSocket && m_secureSocket->lowest_layer().is_open())
    {
        m_secureSocket->lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
        m_secureSocket->lowest_layer().close(ignored);
    }
    m_socket = nullptr;
    m_plainSocket.reset();
    m_session.reset();
    m_connected = false;
    m_authPending = false;
    m_disconnecting = false;
    m_txPending = false;

    if (m_conn && !m_conn->IsUnrecoverable() && !m_conn->StratumModeConfirmed() && m_conn->Responds())
    {
        if (m_conn->StratumMode() != 0)
        {
            m_conn->SetStratumMode(m_conn->StratumMode() - 1, false);
            m_fallbackPending = true;
            post([this] {
                if (!m_fallbackPending)
                    return;
                m_fallbackPending = false;
                start_connect();
            });
            return;
        }
        m_conn->MarkUnrecoverable();
    }
    finish_disconnect();
}

void EthStratumClient::finish_disconnect()
{
    clear_response_pleas();
    m_maxSubmittedId = 0;
    parkWorkLoop();
    if (m_onDisconnected)
        m_onDisconnected();
}

// ---- sending and receiving -------------------------------------------------------

void EthStratumClient::send(const Json::Value& request)
{
    m_txQueue.push(new std::string(Json::writeString(m_jsonWriter, request)));
    bool expected = false;
    if (m_txPending.compare_exchange_strong(expected, true))
        sendSocketData();
}

void EthStratumClient::sendSocketData()
{
    if (!isConnected() || m_txQueue.empty())
    {
        m_sendBuffer.consume(m_sendBuffer.size());
        dropQueuedTexts();
        m_txPending = false;
        return;
    }
    std::ostream os(&m_sendBuffer);
    std::string* text = nullptr;
    while (m_txQueue.pop(text))
    {
        if (g_logOptions.load(std::memory_order_relaxed) & 1)
            NoteLog() << " >> " << printable(*text);
        os << *text << "\n";
        delete text;
    }
    auto done = onStrand(
        [this](const boost::system::error_code& ec, std::size_t) { onSendSocketDataCompleted(ec); });
    if (m_conn->SecLevel() != TransportSecurity::Plain)
        boost::asio::async_write(*m_secureSocket, m_sendBuffer, done);
    else
        boost::asio::async_write(*m_plainSocket, m_sendBuffer, done);
}

void EthStratumClient::onSendSocketDataCompleted(const boost::system::error_code& ec)
{
    if (!ec)
    {
        if (m_conn && m_conn->StratumMode() == EthereumStratum2 && m_session)
            m_session->lastTxTime = Clock::now();
        if (!m_txQueue.empty())
            sendSocketData();
        else
            m_txPending = false;
        return;
    }
    m_sendBuffer.consume(m_sendBuffer.size());
    dropQueuedTexts();
    m_txPending = false;
    if (ec.category() == boost::asio::error::get_ssl_category() && (ec.value() & 0xfff) == 207)
    {
        NoteLog() << "SSL Stream error : " << ec.message();
        post([this] { disconnect(); });
    }
    if (isConnected())
    {
        WarnLog() << "Socket write failed : " << ec.message();
        post([this] { disconnect(); });
    }
}

void EthStratumClient::recvSocketData()
{
    auto done = onStrand(
        [this](const boost::system::error_code& ec, std::size_t n) { onRecvSocketDataCompleted(ec, n); });
    if (m_conn->SecLevel() != TransportSecurity::Plain)
        boost::asio::async_read(*m_secureSocket, m_recvBuffer, boost::asio::transfer_at_least(1), done);
    else
        boost::asio::async_read(*m_plainSocket, m_recvBuffer, boost::asio::transfer_at_least(1), done);
}

void EthStratumClient::onRecvSocketDataCompleted(const boost::system::error_code& ec, std::size_t)
{
    // A read can complete before a disconnection and run after it (its data
    // was taken from the socket at once): that connection is over, and its
    // session and URI may be gone, so the data is dropped.
    if (!isConnected())
    {
        m_recvBuffer.consume(m_recvBuffer.size());
        return;
    }
    if (!ec)
    {
        const auto data = m_recvBuffer.data();
        for (auto it = boost::asio::buffer_sequence_begin(data); it != boost::asio::buffer_sequence_end(data); ++it)
            m_framer.append(static_cast<const char*>(it->data()), it->size());
        m_recvBuffer.consume(m_recvBuffer.size());
        m_newWorkPending = false;

        std::string line;
        while (m_framer.next(line))
        {
            line = trimmed(line);
            if (line.empty())
                continue;
            if (g_logOptions.load(std::memory_order_relaxed) & 1)
                NoteLog() << " << " << printable(line);

            Json::Value msg;
            std::string errors;
            if (parseJsonLine(line, msg, errors))
            {
                try
                {
                    processResponse(msg);
                }
                catch (const std::exception& e)
                {
                    WarnLog() << "Stratum got invalid Json message : " << printable(e.what());
                }
            }
            else
                WarnLog() << "Stratum got invalid Json message : " << printable(errors);
        }
        if (m_newWorkPending && m_onWorkReceived)
            m_onWorkReceived(m_current);
        if (isConnected())
            recvSocketData();
        return;
    }

    if (m_authPending)
    {
        WarnLog() << "Error while waiting for authorization from pool";
        WarnLog() << "Double check your pool credentials.";
        m_conn->MarkUnrecoverable();
    }
    if (ec.category() == boost::asio::error::get_ssl_category() && (ec.value() & 0xfff) == 2)
        NoteLog() << "SSL Stream remotely closed by " << m_conn->Host();
    else if (ec == boost::asio::error::eof)
        NoteLog() << "Connection remotely closed by " << m_conn->Host();
    else
        WarnLog() << "Socket read failed: " << ec.message();
    post([this] { disconnect(); });
}

// ---- response timing and the tick ------------------------------------------------------

void EthStratumClient::enqueue_response_plea()
{
    auto now = Clock::now();
    if (m_pleaCount++ == 0)
        m_oldestPleaTime = now;
    m_pleaQueue.push(now.time_since_epoch().count());
}

int64_t EthStratumClient::dequeue_response_plea()
{
    auto start = m_oldestPleaTime;
    auto now = Clock::now();
    int64_t ticks = kNoPlea;
    if (m_pleaQueue.pop(ticks))
        m_oldestPleaTime = Clock::time_point(Clock::duration(ticks));
    if (m_pleaCount.load() <= 0)
        return 0;
    --m_pleaCount;
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
}

void EthStratumClient::clear_response_pleas()
{
    m_pleaCount = 0;
    int64_t ticks;
    while (m_pleaQueue.pop(ticks))
    {
    }
    m_oldestPleaTime = Clock::now();
}

void EthStratumClient::armWorkLoop()
{
    m_workLoopTimer.expires_after(std::chrono::milliseconds(m_workLoopInterval));
    m_workLoopTimer.async_wait(onStrand(
        [this](const boost::system::error_code& ec) { workloop_timer_elapsed(ec); }));
}

void EthStratumClient::parkWorkLoop()
{
    m_workLoopTimer.expires_at(Clock::time_point::max());
    m_workLoopTimer.async_wait(onStrand(
        [this](const boost::system::error_code& ec) { workloop_timer_elapsed(ec); }));
}

void EthStratumClient::workloop_timer_elapsed(const boost::system::error_code& ec)
{
    if (ec == boost::asio::error::operation_aborted)
        return;
    if (!m_conn)
        return;
    auto now = Clock::now();

    if (m_conn->StratumMode() == EthereumStratum2 && m_session)
    {
        auto idle = std::chrono::duration_cast<std::chrono::seconds>(now - m_session->lastTxTime).count();
        if (idle > m_session->timeout - 5)
        {
            Json::Value req;
            req["id"] = 7;
            req["method"] = "mining.noop";
            send(req);
        }
    }

    if (m_pleaCount.load() != 0)
    {
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_oldestPleaTime).count();
        int64_t limit = int64_t(m_responseTimeout) * 1000;
        if (isPendingState())
        {
            if (elapsed >= limit)
            {
                boost::system::error_code ignored;
                if (m_connecting && m_socket)
                    m_socket->close(ignored);
                else if (m_disconnecting && m_conn->SecLevel() != TransportSecurity::Plain && m_secureSocket &&
                         m_secureSocket->lowest_layer().is_open())
                    m_secureSocket->lowest_layer().close(ignored);
            }
        }
        else if (isConnected())
        {
            if (elapsed >= limit)
            {
                if (m_conn->StratumModeConfirmed() || m_conn->IsUnrecoverable())
                {
                    WarnLog() << "No response received in " << std::to_string(m_responseTimeout) << " seconds.";
                    if (!m_endpoints.empty())
                        m_endpoints.pop_front();
                    clear_response_pleas();
                    post([this] { disconnect(); });
                }
                else
                {
                    clear_response_pleas();
                    post([this] {
                        Json::Value refusal;
                        refusal["id"] = 1;
                        refusal["error"] = true;
                        refusal["result"] = Json::nullValue;
                        try
                        {
                            processResponse(refusal);
                        }
                        catch (const std::exception& e)
                        {
                            WarnLog() << "Stratum got invalid Json message : " << printable(e.what());
                        }
                    });
                }
            }
            else if (m_session &&
                     std::chrono::duration_cast<std::chrono::seconds>(now - m_currentTimestamp).count() >
                         m_workTimeout)
            {
                WarnLog() << "No new work received in " << std::to_string(m_workTimeout) << " seconds.";
                if (!m_endpoints.empty())
                    m_endpoints.pop_front();
                clear_response_pleas();
                post([this] { disconnect(); });
            }
        }
    }

    armWorkLoop();
}

// ---- dialects ------------------------------------------------------------------------

namespace
{
const char* negotiationRetryLine(unsigned mode)
{
    switch (mode)
    {
    case PlainStratum:
        return "Negotiation of Stratum failed.";
    case EthProxy:
        return "Negotiation of Eth-Proxy compatible failed. Trying another ...";
    case EthereumStratum1:
        return "Negotiation of EthereumStratum/1.0.0 failed. Trying another ...";
    default:
        return "Negotiation of EthereumStratum/2.0.0 failed. Trying another ...";
    }
}
}  // namespace

Json::Value EthStratumClient::firstRequest()
{
    Json::Value req;
    req["id"] = 1;
    switch (m_conn->StratumMode())
    {
    case PlainStratum:
        req["method"] = "mining.subscribe";
        req["params"] = Json::Value(Json::arrayValue);
        req["jsonrpc"] = "2.0";
        break;
    case EthProxy:
        req["method"] = "eth_submitLogin";
        req["params"] = Json::Value(Json::arrayValue);
        req["params"].append(m_conn->User() + m_conn->Path());
        if (!m_conn->Password().empty())
            req["params"].append(m_conn->Password());
        if (!m_conn->Workername().empty())
            req["worker"] = m_conn->Workername();
        break;
    case EthereumStratum1:
        req["method"] = "mining.subscribe";
        req["params"] = Json::Value(Json::arrayValue);
        req["params"].append(agent());
        req["params"].append("EthereumStratum/1.0.0");
        break;
    default:
        req["method"] = "mining.hello";
        req["params"] = Json::Value(Json::objectValue);
        req["params"]["agent"] = agent();
        req["params"]["host"] = m_conn->Host();
        req["params"]["port"] = toCompactHex(m_conn->Port());
        req["params"]["proto"] = "EthereumStratum/2.0.0";
        break;
    }
    return req;
}

void EthStratumClient::sendLogin(bool withJsonRpc)
{
    Json::Value req;
    req["id"] = 3;
    req["method"] = "mining.authorize";
    req["params"] = Json::Value(Json::arrayValue);
    req["params"].append(m_conn->UserDotWorker() + m_conn->Path());
    req["params"].append(m_conn->Password());
    if (withJsonRpc)
        req["jsonrpc"] = "2.0";
    enqueue_response_plea();
    send(req);
}

void EthStratumClient::startSession()
{
    m_session.reset(new Session);
    m_currentTimestamp = Clock::now();
    if (m_onConnected)
        m_onConnected();
}

std::string EthStratumClient::processError(const Json::Value& response)
{
    if (!response.isMember("error") || response["error"].isNull())
        return "Unknown error";
    const Json::Value& error = response["error"];
    std::string text;
    if (error.isArray())
    {
        for (const auto& element : error)
            text += element.asString() + " ";
    }
    else if (error.isObject())
    {
        for (const auto& name : error.getMemberNames())
            text += name + ":" + error[name].asString() + " ";
    }
    else
        text = error.asString();
    return printable(text);
}

void EthStratumClient::negotiationRefused(bool confirmed)
{
    (void)confirmed;
    NoteLog() << negotiationRetryLine(m_conn->StratumMode());
    post([this] { disconnect(); });
}

void EthStratumClient::processResponse(const Json::Value& response)
{
    const bool hasJsonRpc = response.isMember("jsonrpc");
    const Json::Value& idValue = response["id"];
    unsigned id = idValue.isNull() ? 0 : idValue.asUInt();
    if (idValue.isString())
        throw std::runtime_error("Invalid id");
    const Json::Value& errorValue = response["error"];
    const bool errorPresent =
        !errorValue.isNull() && !((errorValue.isArray() || errorValue.isObject()) && errorValue.empty());
    const std::string errorText = errorPresent ? processError(response) : std::string();
    std::string method = response.get("method", "").asString();
    const unsigned mode = m_conn->StratumMode();

    bool isNotification = !method.empty() || id == 0;
    if (mode == EthProxy && method.empty() && id == 0 && response["result"].isArray())
        method = "mining.notify";

    bool invalid = hasJsonRpc && (!response["jsonrpc"].isString() || response["jsonrpc"].asString() != "2.0");
    if (isNotification && response["params"].empty() && response["result"].empty())
        invalid = true;
    if (invalid)
    {
        WarnLog() << "Pool sent an invalid jsonrpc message...";
        WarnLog() << "Do not blame vashmore for this. Ask pool devs to follow JSON-RPC 2.0: https://www.jsonrpc.org/";
        WarnLog() << "Disconnecting...";
        post([this] { disconnect(); });
        return;
    }

    if (isNotification)
    {
        processNotification(response, method, id, hasJsonRpc);
        return;
    }

    const bool confirmed = m_conn->StratumModeConfirmed();
    const Json::Value& result = response["result"];

    if (id == 3)
    {
        dequeue_response_plea();
        bool authorized;
        if (mode == EthereumStratum2)
            authorized = !errorPresent && result.isString() && !result.asString().empty();
        else
            authorized = errorPresent ? false : (result.isBool() ? result.asBool() : true);
        m_authPending = false;
        if (m_session)
            m_session->authorized = authorized;
        if (authorized)
        {
            if (mode == EthereumStratum2 && m_session)
                m_session->workerId = result.asString();
            NoteLog() << "Authorized worker " << m_conn->UserDotWorker();
        }
        else
        {
            NoteLog() << "Worker \x1b[97m" << m_conn->UserDotWorker() << "\x1b[0m not authorized : " << errorText;
            m_conn->MarkUnrecoverable();
            post([this] { disconnect(); });
        }
    }
    else if (id == 2)
    {
        if (mode != EthereumStratum2)
            return;
        dequeue_response_plea();
        if (result.isString() && !result.asString().empty() && m_session)
        {
            m_session->sessionId = result.asString();
            m_session->subscribed = true;
            m_authPending = true;
            sendLogin(false);
        }
        else
        {
            WarnLog() << "Got invalid or missing session id. Disconnecting ... ";
            m_conn->MarkUnrecoverable();
            post([this] { disconnect(); });
        }
    }
    else if (id == 1)
    {
        dequeue_response_plea();
        if (errorPresent && !confirmed)
        {
            negotiationRefused(false);
            return;
        }
        switch (mode)
        {
        case PlainStratum:
            if (!errorPresent)
            {
                m_conn->SetStratumMode(PlainStratum, true);
                NoteLog() << "Stratum mode : Stratum";
                startSession();
                m_session->subscribed = true;
                m_authPending = true;
                sendLogin(true);
            }
            else
            {
                m_conn->MarkUnrecoverable();
                NoteLog() << "Negotiation of Stratum failed.";
                post([this] { disconnect(); });
            }
            break;
        case EthProxy:
            if (!errorPresent)
            {
                m_conn->SetStratumMode(EthProxy, true);
                NoteLog() << "Stratum mode : Eth-Proxy compatible";
                startSession();
                m_session->subscribed = true;
                m_session->authorized = true;
                Json::Value req;
                req["id"] = 5;
                req["method"] = "eth_getWork";
                req["params"] = Json::Value(Json::arrayValue);
                send(req);
            }
            else
            {
                m_conn->MarkUnrecoverable();
                NoteLog() << "Negotiation of Eth-Proxy compatible failed. Change your connection parameters";
                post([this] { disconnect(); });
            }
            break;
        case EthereumStratum1:
            if (result.isArray() && result.size() > 0 && result[0].isArray() && result[0].size() == 3 &&
                result[0][2].isString() && result[0][2].asString() == "EthereumStratum/1.0.0")
            {
                m_conn->SetStratumMode(EthereumStratum1, true);
                NoteLog() << "Stratum mode : EthereumStratum/1.0.0 (NiceHash)";
                startSession();
                m_session->subscribed = true;
                Json::Value req;
                req["id"] = 2;
                req["method"] = "mining.extranonce.subscribe";
                req["params"] = Json::Value(Json::arrayValue);
                send(req);
                if (result.size() > 1 && result[1].isString() && !result[1].asString().empty())
                {
                    std::string enonce = result[1].asString();
                    processExtranonce(enonce);
                }
                m_authPending = true;
                sendLogin(false);
            }
            else
            {
                if (confirmed)
                {
                    m_conn->MarkUnrecoverable();
                    NoteLog() << "Negotiation of EthereumStratum/1.0.0 (NiceHash) failed. Change your connection "
                                 "parameters";
                }
                else
                    NoteLog() << "Negotiation of EthereumStratum/1.0.0 (NiceHash) failed. Trying another ...";
                post([this] { disconnect(); });
            }
            break;
        default:
            if ((result.isObject() || result.isNull()) && result["proto"].isString() &&
                result["proto"].asString() == "EthereumStratum/2.0.0" && result.isMember("encoding") &&
                result.isMember("resume") && result.isMember("timeout") && result.isMember("maxerrors") &&
                result.isMember("node"))
            {
                m_conn->SetStratumMode(EthereumStratum2, true);
                NoteLog() << "Stratum mode : EthereumStratum/2.0.0";
                startSession();
                Json::Value req;
                req["id"] = 2;
                req["method"] = "mining.subscribe";
                enqueue_response_plea();
                send(req);
            }
            else
            {
                if (confirmed)
                {
                    m_conn->MarkUnrecoverable();
                    NoteLog() << "Negotiation of EthereumStratum/2.0.0 failed. Change your connection parameters";
                }
                else
                    NoteLog() << "Negotiation of EthereumStratum/2.0.0 failed. Trying another ...";
                post([this] { disconnect(); });
            }
            break;
        }
    }
    else if (id >= 40 && id <= m_maxSubmittedId)
    {
        processSolutionAnswer(id, errorPresent, errorText, response);
    }
    else if (id == 999)
    {
        if (!errorPresent)
            return;
        if (!confirmed)
        {
            negotiationRefused(false);
            return;
        }
        std::string text = errorText.empty() ? "Unspecified error" : errorText;
        if (!isSubscribed())
        {
            NoteLog() << "Subscription failed : " << text;
            post([this] { disconnect(); });
        }
        else if (!isAuthorized())
        {
            NoteLog() << "Worker not authorized : " << text;
            post([this] { disconnect(); });
        }
    }
    else if (id == 9)
    {
        if (errorPresent)
            WarnLog() << "Submit hashRate failed : " << (errorText.empty() ? "Unspecified error" : errorText);
    }
    else if (id == 5)
    {
        if (mode == EthProxy && result.isArray())
            processNotification(response, "mining.notify", id, hasJsonRpc);
    }
    else
    {
        NoteLog() << "Got response for unknown message id [" << std::to_string(id) << "] Discarding...";
    }
}

// ---- notifications, work and shares ----------------------------------------------------------

void EthStratumClient::processNotification(
    const Json::Value& response, const std::string& method, unsigned id, bool hasJsonRpc)
{
    if (!m_conn->StratumModeConfirmed())
        return;
    const unsigned mode = m_conn->StratumMode();

    if (method == "mining.notify" && mode != EthereumStratum2)
    {
        if (!isSubscribed() || m_newWorkPending)
            return;
        const bool fromResult = mode == EthProxy && response.isMember("result");
        const Json::Value& params = fromResult ? response["result"] : response["params"];
        const unsigned base = fromResult ? 0 : 1;
        if (!params.isArray() || params.empty())
            return;
        m_current.job = params[0].asString();
        if (mode == EthereumStratum1)
        {
            std::string seed = params.get(1, "").asString();
            std::string header = params.get(2, "").asString();
            if (seed.empty() || header.empty())
                return;
            m_current.seed = hashFromHex(seed);
            m_current.header = hashFromHex(header);
            m_current.boundary = m_session->nextBoundary;
            m_current.startNonce = m_session->extraNonce;
            m_current.exSizeBytes = static_cast<uint16_t>(m_session->extraNonceSize);
            m_current.block = -1;
        }
        else
        {
            std::string header = params.get(base, "").asString();
            std::string seed = params.get(base + 1, "").asString();
            std::string target = params.get(base + 2, "").asString();
            int block = -1;
            if (mode == EthProxy && params.size() > base + 3)
            {
                std::string text = params[base + 3].asString();
                if (text.compare(0, 2, "0x") == 0)
                {
                    block = static_cast<int32_t>(static_cast<uint32_t>(std::stoull(text, nullptr, 16)));
                    if (block > 157680000)
                        throw std::runtime_error("Block number " + text + " out of range");
                }
            }
            if (target.size() < 66)
                target = "0x" + std::string(66 - target.size(), '0') + (target.size() > 2 ? target.substr(2) : "");
            m_current.seed = hashFromHex(seed);
            m_current.header = hashFromHex(header);
            m_current.boundary = hashFromHex(target);
            m_current.block = block;
        }
        m_currentTimestamp = Clock::now();
        m_newWorkPending = true;
    }
    else if (method == "mining.notify")  // dialect 3
    {
        if (!m_session || !m_session->miningSetReceived)
        {
            WarnLog() << "Got mining.notify before mining.set message. Discarding ...";
            return;
        }
        const Json::Value& params = response["params"];
        if (!params.isArray() || params.size() != 4)
        {
            WarnLog() << "Got invalid mining.notify message. Discarding ...";
            return;
        }
        m_current.job = params[0].asString();
        m_current.block = static_cast<int>(std::stoul(params[1].asString(), nullptr, 16));
        m_current.header = hashFromHex("0x" + padLeft(params[2].asString(), 64, '0'));
        m_current.boundary = m_session->nextBoundary;
        m_current.epoch = m_session->epoch;
        m_current.algo = m_session->algo;
        m_current.startNonce = m_session->extraNonce;
        m_current.exSizeBytes = static_cast<uint16_t>(m_session->extraNonceSize);
        m_currentTimestamp = Clock::now();
        m_newWorkPending = true;
    }
    else if (method == "mining.set_difficulty" && mode == EthereumStratum1)
    {
        if (!m_session)
            return;
        const Json::Value& params = response["params"];
        if (!params.isArray())
            return;
        double diff = params.get(Json::ArrayIndex(0), 1).asDouble();
        if (diff < 0.0001)
            diff = 0.0001;
        m_session->nextBoundary = hashFromHex(getTargetFromDiff(diff, HexPrefix::Add));
    }
    else if (method == "mining.set_extranonce" && mode == EthereumStratum1)
    {
        if (!m_session)
            return;
        const Json::Value& params = response["params"];
        if (params.isArray() && params.size() > 0 && params[0].isString() && !params[0].asString().empty())
        {
            std::string enonce = params[0].asString();
            processExtranonce(enonce);
        }
    }
    else if (method == "mining.set" && mode == EthereumStratum2)
    {
        if (!m_session)
            return;
        const Json::Value& params = response["params"];
        if (!params.isObject() || params.empty())
        {
            WarnLog() << "Got invalid mining.set message. Discarding ...";
            return;
        }
        m_session->miningSetReceived = true;
        std::string text = memberText(params, "timeout");
        if (!text.empty())
            m_session->timeout = static_cast<int>(std::stoul(text, nullptr, 16));
        text = memberText(params, "epoch");
        if (!text.empty())
            m_session->epoch = static_cast<int>(std::stoul(text, nullptr, 16));
        text = memberText(params, "target");
        if (!text.empty())
            m_session->nextBoundary = hashFromHex("0x" + padLeft(text, 64, '0'));
        text = memberText(params, "algo");
        m_session->algo = text.empty() ? "ethash" : text;
        text = memberText(params, "extranonce");
        if (!text.empty())
            processExtranonce(text);
    }
    else if (method == "mining.bye" && mode == EthereumStratum2)
    {
        NoteLog() << m_conn->Host() << " requested connection close. Disconnecting ...";
        post([this] { disconnect(); });
    }
    else if (method == "client.get_version")
    {
        Json::Value answer;
        answer["id"] = id;
        answer["result"] = agent();
        if (hasJsonRpc)
            answer["jsonrpc"] = "2.0";
        else
            answer["error"] = Json::nullValue;
        send(answer);
    }
    else
    {
        WarnLog() << "Got unknown method [" << printable(method) << "] from pool. Discarding...";
        Json::Value answer;
        answer["id"] = id;
        answer["error"] = "Method not found";
        if (hasJsonRpc)
            answer["jsonrpc"] = "2.0";
        send(answer);
    }
}

void EthStratumClient::processExtranonce(std::string& enonce)
{
    m_session->extraNonceSize = static_cast<unsigned>(enonce.size());
    NoteLog() << "Extranonce set to \x1b[97m" << printable(enonce) << "\x1b[0m";
    enonce.resize(16, '0');
    m_session->extraNonce = std::stoull(enonce, nullptr, 16);
}

void EthStratumClient::processSolutionAnswer(
    unsigned id, bool errorPresent, const std::string& errorText, const Json::Value& response)
{
    const unsigned miner = id - 40;
    const int64_t delay = dequeue_response_plea();
    bool accepted;
    bool stale = false;
    if (m_conn->StratumMode() == EthereumStratum2)
    {
        if (!errorPresent)
            accepted = true;
        else
        {
            const Json::Value& error = response["error"];
            if (!error.isObject())
                throw std::runtime_error("Invalid error member in answer to a solution");
            std::string code = error["code"].isNull() ? std::string() : error["code"].asString();
            accepted = !code.empty() && code[0] == '2';
            stale = accepted;
        }
    }
    else
    {
        const Json::Value& result = response["result"];
        accepted = !errorPresent && !(result.isBool() && !result.asBool());
    }

    if (accepted)
    {
        if (m_onSolutionAccepted)
            m_onSolutionAccepted(delay, miner, stale);
    }
    else if (m_onSolutionRejected)
    {
        WarnLog() << "Reject reason : " << (errorText.empty() ? "Unspecified" : errorText);
        m_onSolutionRejected(delay, miner);
    }
}

void EthStratumClient::submitSolution(const Solution& solution)
{
    if (!isAuthorized())
    {
        WarnLog() << "Solution not submitted. Not authorized.";
        return;
    }
    const unsigned id = 40 + solution.midx;
    m_maxSubmittedId = std::max(m_maxSubmittedId, id);

    std::string nonce = toHex(solution.nonce, HexPrefix::DontAdd, 16);
    std::string cutNonce = nonce.substr(std::min<size_t>(solution.work.exSizeBytes, nonce.size()));

    Json::Value req;
    req["id"] = id;
    req["method"] = "mining.submit";
    req["params"] = Json::Value(Json::arrayValue);
    switch (m_conn->StratumMode())
    {
    case PlainStratum:
        req["jsonrpc"] = "2.0";
        req["params"].append(m_conn->User());
        req["params"].append(solution.work.job);
        req["params"].append("0x" + nonce);
        req["params"].append(solution.work.header.hex(HexPrefix::Add));
        req["params"].append(solution.mixHash.hex(HexPrefix::Add));
        if (!m_conn->Workername().empty())
            req["worker"] = m_conn->Workername();
        break;
    case EthProxy:
        req["method"] = "eth_submitWork";
        req["params"].append("0x" + nonce);
        req["params"].append(solution.work.header.hex(HexPrefix::Add));
        req["params"].append(solution.mixHash.hex(HexPrefix::Add));
        if (!m_conn->Workername().empty())
            req["worker"] = m_conn->Workername();
        break;
    case EthereumStratum1:
        req["params"].append(m_conn->UserDotWorker());
        req["params"].append(solution.work.job);
        req["params"].append(cutNonce);
        break;
    default:
        req["params"].append(solution.work.job);
        req["params"].append(cutNonce);
        req["params"].append(m_session->workerId);
        break;
    }
    enqueue_response_plea();
    send(req);
}

void EthStratumClient::submitHashrate(const uint64_t& rate, const std::string& id)
{
    if (!isConnected())
        return;
    Json::Value req;
    req["id"] = 9;
    req["params"] = Json::Value(Json::arrayValue);
    if (m_conn->StratumMode() == EthereumStratum2)
    {
        req["method"] = "mining.hashrate";
        req["params"].append(toCompactHex(rate));
        req["params"].append(m_session ? m_session->workerId : std::string());
    }
    else
    {
        req["jsonrpc"] = "2.0";
        req["method"] = "eth_submitHashrate";
        req["params"].append(toHex(rate, HexPrefix::Add, 32));
        req["params"].append(id);
        if (!m_conn->Workername().empty())
            req["worker"] = m_conn->Workername();
    }
    send(req);
}
