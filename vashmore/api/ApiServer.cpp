/*
 * Runs the monitoring interface's listener and its connections. listen opens the acceptor and
 * starts a thread whose only job is to post the first begin_accept onto the strand. From then on,
 * begin_accept and handle_accept chain one pending accept after another, and each accepted
 * ApiConnection is kept in m_sessions. Each connection reads, hands the bytes to its ApiSession,
 * queues the answer and reads again, with at most one write in flight. stop clears m_running,
 * closes everything inside the strand, and waits both for that task and for the accept loop's
 * final run.
 */
#include "vashmore/api/ApiServer.h"

#include <sstream>

#include "vashmore/libdevcore/EventLoop.h"
#include "vashmore/libdevcore/Log.h"

namespace dev
{
namespace eth
{
using boost::asio::ip::tcp;

// ---------------------------------------------------------------- server

ApiServer::ApiServer(std::string address, int port, std::string password)
  : m_readonly(port < 0),
    m_password(std::move(password)),
    m_address(std::move(address)),
    m_portnumber(static_cast<uint16_t>(port < 0 ? -port : port)),
    m_acceptor(g_io_service),
    m_acceptRetry(g_io_service),
    m_io_strand(g_io_service)
{
}

// Joins the thread started by listen; that thread only posts and then ends, so this join never
// waits on the I/O loop.
ApiServer::~ApiServer()
{
    if (m_workThread.joinable())
        m_workThread.join();
}

void ApiServer::start()
{
    // A configured port of 0 means no listener: m_running stays false, and stop returns at once.
    if (m_portnumber == 0)
        return;
    listen(m_portnumber);
}

void ApiServer::startOnAnyPort()
{
    listen(0);
}

void ApiServer::listen(uint16_t port)
{
    // Throws for a text that is no IPv4 or IPv6 address.
    auto address = boost::asio::ip::make_address(m_address);
    tcp::endpoint endpoint(address, port);
    try
    {
        m_acceptor.open(endpoint.protocol());
        m_acceptor.set_option(boost::asio::socket_base::reuse_address(true));
        m_acceptor.bind(endpoint);
        m_acceptor.listen(64);
    }
    catch (const std::exception&)
    {
        boost::system::error_code ignored;
        m_acceptor.close(ignored);
        WarnLog() << "Could not start API server on port: " << m_portnumber;
        WarnLog() << "Ensure port is not in use by another service";
        return;
    }
    // Read back from the socket, so a listen on port 0 reports the port the system chose.
    m_boundPort = m_acceptor.local_endpoint().port();
    NoteLog() << "Api server listening on port " << m_boundPort
              << (m_password.empty() ? "." : ". Authentication needed.");
    // Set before the thread posts begin_accept, because begin_accept returns at once while
    // m_running is false.
    m_running = true;
    m_workThread = std::thread([this] { boost::asio::post(m_io_strand, [this] { begin_accept(); }); });
}

void ApiServer::stop()
{
    // If listen never succeeded, no accept loop ran, so there is no end signal to wait for.
    if (!m_running)
        return;
    m_running = false;
    // Close everything inside the strand and wait, so that no handler runs
    // beside this and none touches the server afterwards.
    std::promise<void> done;
    auto finished = done.get_future();
    boost::asio::post(m_io_strand, [this, &done] {
        boost::system::error_code ignored;
        m_acceptor.cancel(ignored);
        m_acceptor.close(ignored);
        m_acceptRetry.cancel();
        // The list is moved out, then disconnected entry by entry; any connection with a pending
        // handler is still kept alive by that handler's own reference.
        auto sessions = std::move(m_sessions);
        m_sessions.clear();
        for (auto& s : sessions)
        {
            // Cleared so that disconnect does not reach back into the server's list.
            s->onDisconnected = nullptr;
            s->disconnect();
        }
        done.set_value();
    });
    if (m_workThread.joinable())
        m_workThread.join();
    finished.wait();
    // The cancelled accept still completes on the I/O thread; wait for it so
    // that no handler touches the server after this returns.
    m_acceptLoopEnded.get_future().wait();
}

void ApiServer::begin_accept()
{
    if (!m_running)
    {
        // This can run more than once after stop, for example from the aborted accept and from the
        // cancelled retry timer. The flag keeps the promise from being set twice, which would
        // throw.
        if (!m_acceptLoopEndSignalled)
        {
            m_acceptLoopEndSignalled = true;
            m_acceptLoopEnded.set_value();
        }
        return;
    }
    // Ids start at 1 and grow by one; onDisconnected searches m_sessions by this id.
    auto session = std::make_shared<ApiConnection>(m_io_strand, ++m_lastSessionId, m_readonly.load(), m_password);
    m_acceptor.async_accept(session->socket(),
        m_io_strand.wrap([this, session](const boost::system::error_code& ec) { handle_accept(session, ec); }));
}

void ApiServer::handle_accept(std::shared_ptr<ApiConnection> session, const boost::system::error_code& ec)
{
    // An aborted accept, or any error after stop, skips the backoff and falls through to
    // begin_accept, which ends the loop once m_running is false.
    if (ec && m_running && ec != boost::asio::error::operation_aborted)
    {
        // Out of descriptors (or a like failure): the pending connection stays
        // queued, so an accept posted at once would fail again at once.
        m_acceptBackoff = std::min(m_acceptBackoff * 2, kMaxAcceptBackoff);
        WarnLog() << "API accept failed: " << ec.message() << ". Retrying in " << m_acceptBackoff.count() << " ms";
        m_acceptRetry.expires_after(m_acceptBackoff);
        // The timer's error is ignored, so a cancel from stop also reaches begin_accept and,
        // through it, the end signal.
        m_acceptRetry.async_wait(m_io_strand.wrap([this](const boost::system::error_code&) { begin_accept(); }));
        return;
    }
    if (!ec)
    {
        m_acceptBackoff = kMinAcceptBackoff;
        // The list holds the connection; this callback drops it by id once the connection
        // disconnects.
        session->onDisconnected = [this](int id) {
            for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
                if ((*it)->getId() == id)
                {
                    m_sessions.erase(it);
                    break;
                }
        };
        m_sessions.push_back(session);
        boost::system::error_code epEc;
        // A failed remote_endpoint is ignored, and the log then shows a default endpoint.
        auto peer = session->socket().remote_endpoint(epEc);
        std::ostringstream ss;
        ss << peer;
        NoteLog() << "New API session from " << ss.str();
        session->start();
    }
    begin_accept();
}

// ---------------------------------------------------------------- connection

ApiConnection::ApiConnection(Strand& strand, int id, bool readOnly, std::string password)
  : m_connectionId(id),
    m_socket(g_io_service),
    m_io_strand(strand),
    m_session(readOnly, std::move(password))
{
}

ApiConnection::~ApiConnection()
{
    boost::system::error_code ignored;
    if (m_socket.is_open())
        m_socket.close(ignored);
}

void ApiConnection::start()
{
    recvSocketData();
}

// May run more than once (read error, write error, stop); later runs only call onDisconnected
// again, which then finds nothing left to erase.
void ApiConnection::disconnect()
{
    if (m_socket.is_open())
    {
        boost::system::error_code ignored;
        m_socket.cancel(ignored);
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
    }
    if (onDisconnected)
    {
        // A copy is called, so the call does not depend on the member staying unchanged while it
        // runs.
        auto callback = onDisconnected;
        callback(m_connectionId);
    }
}

void ApiConnection::recvSocketData()
{
    // self keeps the connection alive while the read is pending, even after the server's list has
    // let it go.
    auto self = shared_from_this();
    boost::asio::async_read(m_socket, m_recvBuffer, boost::asio::transfer_at_least(1),
        m_io_strand.wrap([self](const boost::system::error_code& ec, std::size_t bytes) {
            self->onRecvSocketDataCompleted(ec, bytes);
        }));
}

void ApiConnection::onRecvSocketDataCompleted(const boost::system::error_code& ec, std::size_t bytes)
{
    if (ec || bytes == 0)
    {
        disconnect();
        return;
    }
    auto data = m_recvBuffer.data();
    // Copies exactly the bytes this read reported and consumes them, so the streambuf is empty
    // between reads.
    std::string chunk(boost::asio::buffers_begin(data), boost::asio::buffers_begin(data) + bytes);
    m_recvBuffer.consume(bytes);
    ApiSession::Output out = m_session.receive(chunk);
    if (!out.bytes.empty() || out.close)
        sendSocketData(out.bytes, out.close);
    // After a close answer no further read is started; the connection ends when the write carrying
    // that answer completes.
    if (!out.close && m_socket.is_open())
        recvSocketData();
}

void ApiConnection::sendSocketData(const std::string& text, bool disconnect)
{
    if (!m_socket.is_open())
        return;
    // Bytes queued while a write is in flight wait here and go out with the next write.
    m_sendBuffer += text;
    if (disconnect)
        m_disconnectAfterWrite = true;
    if (!m_writing)
        beginWrite();
}

void ApiConnection::beginWrite()
{
    m_writing = true;
    // The disconnect request moves onto the write that takes the queued bytes, so the close
    // happens only after those bytes are sent.
    m_writeCarriesDisconnect = m_disconnectAfterWrite;
    m_disconnectAfterWrite = false;
    auto self = shared_from_this();
    // The shared string lives in the handler and keeps the bytes alive until async_write finishes.
    // Clearing afterwards gives a defined empty buffer.
    auto data = std::make_shared<std::string>(std::move(m_sendBuffer));
    m_sendBuffer.clear();
    bool carries = m_writeCarriesDisconnect;
    boost::asio::async_write(m_socket, boost::asio::buffer(*data),
        m_io_strand.wrap([self, data, carries](const boost::system::error_code& ec, std::size_t) {
            self->onSendSocketDataCompleted(ec, carries);
        }));
}

void ApiConnection::onSendSocketDataCompleted(const boost::system::error_code& ec, bool disconnectAfter)
{
    m_writing = false;
    if (ec || disconnectAfter)
    {
        disconnect();
        return;
    }
    // Bytes queued during the finished write are sent next.
    if (!m_sendBuffer.empty() && m_socket.is_open())
        beginWrite();
}

}  // namespace eth
}  // namespace dev
