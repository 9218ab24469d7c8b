/*
 * Runs one pool connection over plain TCP or TLS, from resolving the host to tearing the socket
 * down. connect() resolves the name or parses a literal address, and start_connect() then tries
 * the front endpoint. connect_handler() either retries with the next endpoint or does the TLS
 * handshake, sends the protocol's opening request and starts the read loop. disconnect() shuts
 * down TLS asynchronously or the TCP socket directly, and disconnect_finalize() then either
 * reconnects for a dialect fall-back or ends the cycle. Outgoing texts go through a lock-free
 * queue, and m_txPending keeps one async_write in flight at a time. Queued plea timestamps let the
 * one-second tick time answers, connects and TLS shutdowns.
 */
#include "vashmore/pool/EthStratumClient.h"

#include "vashmore/libdevcore/CommonData.h"
#include "vashmore/libdevcore/Log.h"
#include "vashmore/libdevcore/TlsOptions.h"

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/write.hpp>

#include <cstdlib>

using namespace dev;
using namespace dev::eth;
using boost::asio::ip::tcp;
namespace ssl = boost::asio::ssl;
using Clock = std::chrono::steady_clock;

namespace
{
// Wraps a certificate verifier and notes the subject of every certificate it refuses.
template <class Verifier>
class verbose_verification
{
public:
    explicit verbose_verification(Verifier v) : m_verifier(std::move(v)) {}
    // Copies the current certificate's subject into a zeroed buffer, so it prints empty when there
    // is no certificate. It then asks the wrapped verifier and returns its answer unchanged,
    // logging only refusals.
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

// Value left in the popped tick count when the plea queue is empty.
const int64_t kNoPlea = 0;
}  // namespace

template <class F>
auto EthStratumClient::onStrand(F f)
{
    // Binds f through guarded() to m_strand; every socket, timer and resolver handler in this file
    // is wrapped this way.
    return guarded(m_strand, std::move(f));
}

template <class F>
void EthStratumClient::post(F f)
{
    // boost::asio::post never runs f inline, so a caller such as connect_handler() returns before
    // the posted step runs.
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
    // Empty indentation makes the writer emit each request as one line, which newline framing
    // needs.
    m_jsonWriter["indentation"] = "";
    // Keeps the tick timer waiting forever until connect() arms it.
    parkWorkLoop();
    // Starts with no outstanding plea and with the oldest plea time at now.
    clear_response_pleas();
}

EthStratumClient::~EthStratumClient()
{
    retire();
    // Operations still under way hold the sockets and buffers (transport());
    // closing them on the I/O thread ends them, and their handlers then find
    // the client retired.
    boost::asio::post(m_io, [t = transport(nullptr)] {
        boost::system::error_code ignored;
        if (t.secure)
            t.secure->lowest_layer().close(ignored);
        if (t.plain)
            t.plain->close(ignored);
    });
    // The queue owns its strings through raw pointers, so they must be freed here.
    dropQueuedTexts();
}

EthStratumClient::Transport EthStratumClient::transport(std::shared_ptr<boost::asio::streambuf> buffer) const
{
    // Copies the shared pointers; shutdown handlers pass nullptr because they touch no buffer.
    return Transport{m_secureSocket, m_plainSocket, std::move(buffer)};
}

void EthStratumClient::dropQueuedTexts()
{
    std::string* text = nullptr;
    // Pops and deletes every queued text; used wherever queued messages will no longer be written.
    while (m_txQueue.pop(text))
        delete text;
}

// ---- transport ----------------------------------------------------------------

void EthStratumClient::init_socket()
{
    // m_socket always points at the TCP layer, secure or plain, so connecting, option setting and
    // closing share one code path.
    if (m_conn->SecLevel() != TransportSecurity::Plain)
    {
        ssl::context ctx(m_conn->SecLevel() == TransportSecurity::Tls12Only ? ssl::context::tlsv12_client :
                                                                             ssl::context::tls_client);
        // Tls12Only pins both bounds to TLS 1.2. Otherwise the floor is TLS 1.0 and a max of 0
        // lets OpenSSL use its highest version.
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

        // When tlsNoVerify() holds, the peer is not checked. Otherwise verification uses the host
        // name, wrapped so that refused certificate subjects are logged.
        if (tlsNoVerify())
            m_secureSocket->set_verify_mode(ssl::verify_none);
        else
        {
            m_secureSocket->set_verify_mode(ssl::verify_peer);
            m_secureSocket->set_verify_callback(
                verbose_verification<ssl::host_name_verification>(ssl::host_name_verification(m_conn->HostAddress())));
        }
        // Server name indication, so that pools behind a shared address pick the right certificate.
        if (m_conn->HostNameType() == URI::DnsName)
            SSL_set_tlsext_host_name(m_secureSocket->native_handle(), m_conn->Host().c_str());

        // SSL_CERT_FILE overrides the default bundle path.
        const char* caFile = std::getenv("SSL_CERT_FILE");
        boost::system::error_code ec;
        // The CA file is loaded into the local context after the stream exists, so the resulting
        // store is attached explicitly to the stream's own SSL object.
        ctx.load_verify_file(caFile ? caFile : "/etc/ssl/certs/ca-certificates.crt", ec);
        if (!ec)
            SSL_set1_verify_cert_store(m_secureSocket->native_handle(), SSL_CTX_get_cert_store(ctx.native_handle()));
        else
        {
            // A missing bundle is not fatal: the connection goes ahead and the handshake may later
            // fail verification.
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
    // A connect already under way is not restarted.
    if (m_connecting)
        return;
    // Starts the tick, which also times the connect through the plea queued in start_connect().
    armWorkLoop();
    m_protocol.clearAuthPending();
    // disconnect_finalize() nulls m_socket, so a fresh socket is built for each cycle.
    if (!m_socket)
        init_socket();
    m_endpoints.clear();
    m_endpoint = tcp::endpoint(boost::asio::ip::address_v4::any(), 0);

    auto kind = m_conn->HostNameType();
    // Host names are resolved asynchronously; a literal address becomes the single endpoint and
    // the connect is posted onto the strand.
    if (kind == URI::Name || kind == URI::DnsName)
    {
        // address_configured keeps only the address families configured on this host.
        m_resolver.async_resolve(m_conn->HostAddress(), std::to_string(m_conn->Port()),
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
    // Endpoints are tried in resolver order, front first.
    for (const auto& entry : results)
        m_endpoints.push_back(entry.endpoint());
    m_resolver.cancel();
    post([this] { start_connect(); });
}

void EthStratumClient::start_connect()
{
    // Guard against a second attempt, or against a connection whose URI has been cleared.
    if (m_connecting || !m_conn)
        return;
    m_connecting = true;
    // An empty list means every address failed, so the cycle ends.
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
    // A fresh plea starts the clock for the connect: if the tick finds it older than the response
    // time-out, it closes the socket, and async_connect then fails here.
    clear_response_pleas();
    enqueue_response_plea();
    m_protocol.resetSubmittedIds();
    m_socket->async_connect(m_endpoint,
        onStrand([this](const boost::system::error_code& ec) { connect_handler(ec); }));
}

void EthStratumClient::connect_handler(const boost::system::error_code& ec)
{
    // Cleared first so that the retry posted below can pass start_connect()'s guard.
    m_connecting = false;
    // A disconnection meanwhile has released the socket: this attempt is over.
    if (!m_socket || m_disconnecting)
        return;

    // On failure the front endpoint is dropped and the next one is tried. With [A, B], A failing
    // leads to B, and B failing leaves the list empty, which ends the cycle.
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
    // Framer and queue start empty, so nothing from an earlier connection leaks into this one.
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
        // The handshake is synchronous, so the strand blocks until it completes or fails.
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
            // A failed handshake makes the URI unrecoverable before the posted disconnect.
            m_conn->MarkUnrecoverable();
            post([this] { disconnect(); });
            return;
        }
    }

    // Drops up to 4096 leftover bytes from the send buffer; a size of 10000 leaves 5904.
    m_sendBuffer->consume(std::min<std::size_t>(4096, m_sendBuffer->size()));
    // The connect plea is answered; a fresh plea then times the answer to the opening request.
    clear_response_pleas();

    Json::Value request = m_protocol.opened();
    // The read starts before the send so that the pool's answer always finds a pending read.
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
    // Only the first caller proceeds; later calls return until disconnect_finalize() clears the
    // flag.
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
                // TLS closes asynchronously. The queued plea lets the tick close the TCP layer if
                // the peer never answers, and the cycle ends in onSSLShutdownCompleted().
                if (m_conn && m_conn->SecLevel() != TransportSecurity::Plain)
                {
                    m_secureSocket->async_shutdown(
                        onStrand([this, keep = transport(nullptr)](const boost::system::error_code& ec) {
                            (void)keep;
                            onSSLShutdownCompleted(ec);
                        }));
                    enqueue_response_plea();
                    return;
                }
                // A plain socket closes at once and finalizes inline.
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
    // Every shutdown outcome ends the same way, through a posted finalize.
    clear_response_pleas();
    post([this] { disconnect_finalize(); });
}

void EthStratumClient::disconnect_finalize()
{
    boost::system::error_code ignored;
    // Closes the TCP layer under TLS, which the async shutdown leaves open.
    if (m_secureSocket && m_secureSocket->lowest_layer().is_open())
    {
        m_secureSocket->lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
        m_secureSocket->lowest_layer().close(ignored);
    }
    m_socket = nullptr;
    m_plainSocket.reset();
    m_session.reset();
    m_connected = false;
    m_protocol.clearAuthPending();
    m_disconnecting = false;
    m_txPending = false;

    // When the protocol has stepped down to a lower dialect, the same endpoint list is retried
    // without notifying anyone.
    if (m_protocol.fallBack())
    {
        m_fallbackPending = true;
        post([this] {
            if (!m_fallbackPending)
                return;
            m_fallbackPending = false;
            start_connect();
        });
        return;
    }
    finish_disconnect();
}

void EthStratumClient::finish_disconnect()
{
    // Pleas cleared, the tick parked and the disconnect handler called: this marks the end of a
    // cycle.
    clear_response_pleas();
    m_protocol.resetSubmittedIds();
    parkWorkLoop();
    if (m_onDisconnected)
        m_onDisconnected();
}

// ---- sending and receiving -------------------------------------------------------

void EthStratumClient::send(const Json::Value& request)
{
    // One compact line per request, owned by the queue until it is written or dropped.
    m_txQueue.push(new std::string(Json::writeString(m_jsonWriter, request)));
    bool expected = false;
    // Only the caller that finds no write in flight starts one; texts queued meanwhile are sent by
    // the completion handler.
    if (m_txPending.compare_exchange_strong(expected, true))
        sendSocketData();
}

void EthStratumClient::sendSocketData()
{
    // Without a connection, or with nothing queued, everything pending is discarded and the flag
    // is released.
    if (!isConnected() || m_txQueue.empty())
    {
        m_sendBuffer->consume(m_sendBuffer->size());
        dropQueuedTexts();
        m_txPending = false;
        return;
    }
    std::ostream os(m_sendBuffer.get());
    std::string* text = nullptr;
    // Drains the whole queue into one buffer, one newline per message, sent with a single
    // async_write.
    while (m_txQueue.pop(text))
    {
        // Bit 1 of g_logOptions logs each outgoing line.
        if (g_logOptions.load(std::memory_order_relaxed) & 1)
            NoteLog() << " >> " << printable(*text);
        os << *text << "\n";
        delete text;
    }
    // The handler keeps the sockets and the send buffer alive until the write ends.
    auto done = onStrand([this, keep = transport(m_sendBuffer)](const boost::system::error_code& ec, std::size_t) {
        (void)keep;
        onSendSocketDataCompleted(ec);
    });
    if (m_conn->SecLevel() != TransportSecurity::Plain)
        boost::asio::async_write(*m_secureSocket, *m_sendBuffer, done);
    else
        boost::asio::async_write(*m_plainSocket, *m_sendBuffer, done);
}

void EthStratumClient::onSendSocketDataCompleted(const boost::system::error_code& ec)
{
    if (!ec)
    {
        // On success the protocol gets the write time, and any texts queued meanwhile go out in
        // another batch.
        m_protocol.written(Clock::now());
        if (!m_txQueue.empty())
            sendSocketData();
        else
            m_txPending = false;
        return;
    }
    // On failure the pending data is discarded; one SSL error code gets its own log line, and a
    // write failure on a live connection disconnects.
    m_sendBuffer->consume(m_sendBuffer->size());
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
    auto done = onStrand([this, keep = transport(m_recvBuffer)](const boost::system::error_code& ec, std::size_t n) {
        (void)keep;
        onRecvSocketDataCompleted(ec, n);
    });
    if (m_conn->SecLevel() != TransportSecurity::Plain)
        boost::asio::async_read(*m_secureSocket, *m_recvBuffer, boost::asio::transfer_at_least(1), done);
    else
        boost::asio::async_read(*m_plainSocket, *m_recvBuffer, boost::asio::transfer_at_least(1), done);
}

void EthStratumClient::onRecvSocketDataCompleted(const boost::system::error_code& ec, std::size_t)
{
    // A read can complete before a disconnection and run after it (its data
    // was taken from the socket at once): that connection is over, and its
    // session and URI may be gone, so the data is dropped.
    if (!isConnected())
    {
        m_recvBuffer->consume(m_recvBuffer->size());
        return;
    }
    if (!ec)
    {
        const auto data = m_recvBuffer->data();
        // Appends every segment of the buffer's data to the framer, then empties the buffer.
        for (auto it = boost::asio::buffer_sequence_begin(data); it != boost::asio::buffer_sequence_end(data); ++it)
            m_framer.append(static_cast<const char*>(it->data()), it->size());
        m_recvBuffer->consume(m_recvBuffer->size());
        // Cleared per batch, so the work callback fires at most once per read, with the latest
        // work.
        m_protocol.clearNewWork();

        // The lines before an over-long one are read; it and what follows it
        // are not: it may have been a job or an awaited answer, so rather
        // than wait for an answer that came, the connection starts again now.
        const auto dropped = m_framer.droppedLines();
        std::string line;
        // Once droppedLines() moves past the value taken before the loop, the line just returned
        // is not processed and the loop ends.
        while (m_framer.next(line) && m_framer.droppedLines() == dropped)
            m_protocol.receiveLine(line);
        const bool overLong = m_framer.droppedLines() != dropped;
        if (overLong)
            WarnLog() << "Line from " << m_conn->Host() << ":" << std::to_string(m_conn->Port())
                      << " is larger than " << std::to_string(LineFramer::kMaxLine) << " bytes, dropped";
        if (m_protocol.newWorkPending() && m_onWorkReceived)
            m_onWorkReceived(m_protocol.work());
        if (overLong)
        {
            post([this] { disconnect(); });
            return;
        }
        if (isConnected())
            recvSocketData();
        return;
    }

    // A read error while login awaits an answer marks the URI unrecoverable.
    if (m_protocol.authPending())
    {
        WarnLog() << "Error while waiting for authorization from pool";
        WarnLog() << "Double check your pool credentials.";
        m_conn->MarkUnrecoverable();
    }
    // One SSL code and EOF are logged as remote closes, anything else as a read failure; every
    // case disconnects.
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
    // Only the first plea after an empty count sets the oldest time.
    if (m_pleaCount++ == 0)
        m_oldestPleaTime = now;
    m_pleaQueue.push(now.time_since_epoch().count());
}

// Returns milliseconds since m_oldestPleaTime: an answer 350 ms after it gives 350. It returns 0
// when no plea is counted.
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
    // The oldest time is reset to now, so the next tick sees no stale age.
    m_oldestPleaTime = Clock::now();
}

void EthStratumClient::armWorkLoop()
{
    // The timer is one-shot; workloop_timer_elapsed() re-arms it after each tick.
    m_workLoopTimer.expires_after(std::chrono::milliseconds(m_workLoopInterval));
    m_workLoopTimer.async_wait(onStrand(
        [this](const boost::system::error_code& ec) { workloop_timer_elapsed(ec); }));
}

void EthStratumClient::parkWorkLoop()
{
    // expires_at cancels the pending wait, whose handler then sees operation_aborted and returns;
    // the new wait never fires.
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
    tick(Clock::now());
    armWorkLoop();
}

void EthStratumClient::tick(std::chrono::steady_clock::time_point now)
{
    if (!m_conn)
        return;
    // The protocol's own checks, such as the keep-alive, run on every tick.
    m_protocol.tick(now);

    // Both time-outs below are checked only while at least one answer is awaited.
    if (m_pleaCount.load() != 0)
    {
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_oldestPleaTime).count();
        // m_responseTimeout is in seconds: 2 gives a limit of 2000 ms, so an elapsed 2500 ms
        // triggers.
        int64_t limit = int64_t(m_responseTimeout) * 1000;
        if (isPendingState())
        {
            if (elapsed >= limit)
            {
                boost::system::error_code ignored;
                // Closing the socket fails the connect or ends the TLS shutdown, so the handlers
                // move the cycle on.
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
                // A confirmed or unrecoverable URI drops its front endpoint and disconnects.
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
                    // Otherwise a refusal with id 1 is fed to the protocol, so silence counts as
                    // the pool rejecting the opening request.
                    clear_response_pleas();
                    post([this] {
                        Json::Value refusal;
                        refusal["id"] = 1;
                        refusal["error"] = true;
                        refusal["result"] = Json::nullValue;
                        m_protocol.processResponse(refusal);
                    });
                }
            }
            else if (m_session &&
                     std::chrono::duration_cast<std::chrono::seconds>(now - m_protocol.workTime()).count() >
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
}

// ---- what the protocol asks of the connection -------------------------------------------

void EthStratumClient::requestDisconnect()
{
    // Posted so that a protocol call never tears down the connection inside its own read handler.
    post([this] { disconnect(); });
}

void EthStratumClient::sessionStarted()
{
    if (m_onConnected)
        m_onConnected();
}

void EthStratumClient::solutionAccepted(int64_t delayMs, unsigned miner, bool stale)
{
    if (m_onSolutionAccepted)
        m_onSolutionAccepted(delayMs, miner, stale);
}

void EthStratumClient::solutionRejected(int64_t delayMs, unsigned miner, const std::string& reason)
{
    if (m_onSolutionRejected)
    {
        // The reason is logged only when a rejection handler is set.
        WarnLog() << "Reject reason : " << reason;
        m_onSolutionRejected(delayMs, miner);
    }
}

void EthStratumClient::submitSolution(const Solution& solution)
{
    // Solutions are dropped, with a warning, until authorization.
    if (!isAuthorized())
    {
        WarnLog() << "Solution not submitted. Not authorized.";
        return;
    }
    m_protocol.submitSolution(solution);
}

void EthStratumClient::submitHashrate(const uint64_t& rate, const std::string& id)
{
    // Hash rate is silently skipped without a connection.
    if (!isConnected())
        return;
    m_protocol.submitHashrate(rate, id);
}
