/*
 * Implements the HTTP getwork client as a chain of strand callbacks: send pushes a heap copy of
 * each JSON-RPC text onto the lock-free queue, and only the caller that claims m_txPending starts
 * begin_connect. handle_connect pops one text and writes it as an HTTP/1.0 POST; handle_write then
 * arms the answer timer, and read_more with handle_read_some collects the answer until the server
 * closes. handle_read splits the answer into messages for processResponse, then opens a new
 * connection if more texts are queued. Each exchange gets a number in m_exchange, so late reads
 * and timer expiries from an earlier exchange are ignored. Replies to the getwork poll re-arm the
 * poll timer, whose expiry sends the next eth_getWork, or disconnects when no new header came
 * within the work timeout.
 */
#include "vashmore/pool/EthGetworkClient.h"

#include "vashmore/libdevcore/CommonData.h"
#include "vashmore/libdevcore/LineFramer.h"
#include "vashmore/libdevcore/Log.h"
#include "vashmore/pool/EthStratumClient.h"

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <ostream>

namespace dev
{
namespace eth
{
using boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace
{
// A non-string value gives the zero hash, which the work package reads as no work; a string is
// read as hex without throwing.
h256 hashOrZero(const Json::Value& v)
{
    if (!v.isString())
        return h256();
    return h256(fromHex(v.asString(), WhenError::DontThrow));
}

// Used on a trailing body that has no CRLF, so a message ending in a bare line feed still becomes
// one clean message.
std::string withoutLineFeeds(std::string s)
{
    s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
    return s;
}
}  // namespace

namespace getwork_detail
{
namespace
{
// Skips blanks and comments from i on.
size_t skipBlank(std::string_view t, size_t i)
{
    while (i < t.size())
    {
        const char c = t[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            ++i;
        else if (c == '/' && i + 1 < t.size() && t[i + 1] == '/')
        {
            // A // comment runs to the next line feed; one with no line feed after it takes the
            // rest of the text.
            const size_t end = t.find('\n', i);
            i = end == std::string_view::npos ? t.size() : end + 1;
        }
        else if (c == '/' && i + 1 < t.size() && t[i + 1] == '*')
        {
            const size_t end = t.find("*/", i + 2);
            i = end == std::string_view::npos ? t.size() : end + 2;
        }
        else
            break;
    }
    return i;
}

// From the opening quote at i: the index past the closing quote, or npos.
size_t skipString(std::string_view t, size_t i, bool& escaped)
{
    // escaped reports whether any backslash appeared, so the caller can refuse a name written with
    // escapes; the character after a backslash is skipped, so \" does not close the string.
    // Example: for "id" at index 0 the result is 4.
    escaped = false;
    for (++i; i < t.size(); ++i)
    {
        if (t[i] == '\\')
        {
            escaped = true;
            ++i;
        }
        else if (t[i] == '"')
            return i + 1;
    }
    return std::string_view::npos;
}
}  // namespace

std::string refusedShape(std::string_view t)
{
    // Only the first character after blanks and comments decides the shape: '[' is refused, '{' is
    // inspected, and anything else is left to the JSON reader.
    size_t i = skipBlank(t, 0);
    if (i < t.size() && t[i] == '[')
        return "it is an array";
    if (i >= t.size() || t[i] != '{')
        return {};
    i = skipBlank(t, i + 1);
    // An empty object has no members to refuse.
    if (i < t.size() && t[i] == '}')
        return {};
    for (;;)
    {
        // Each pass of this loop handles one member: its quoted name, a colon, then its value up
        // to a comma at the top level.
        if (i >= t.size() || t[i] != '"')
            return {};
        bool escaped = false;
        const size_t end = skipString(t, i, escaped);
        if (end == std::string_view::npos)
            return {};
        // The slice leaves out both quotes: for "id" at i, end is i + 4, and substr(i + 1, 2)
        // gives id.
        const std::string_view name = t.substr(i + 1, end - i - 2);
        // A real answer writes its names plainly; an escaped one is refused.
        if (escaped || (name != "id" && name != "jsonrpc" && name != "result" && name != "error"))
            return "it has the member \"" + printable(name.substr(0, 32)) + "\"";
        i = skipBlank(t, end);
        if (i >= t.size() || t[i] != ':')
            return {};
        // The value: nested brackets counted, strings and comments skipped.
        int depth = 0;
        // depth counts the brackets opened inside the value. A closing bracket at depth 0 belongs
        // to the enclosing object, so the scan ends with no refusal, and a comma at depth 0 moves
        // on to the next member. Example: in {"id":1,"x":2} the comma after 1 is at depth 0, so
        // the name x is checked next and refused.
        for (i = skipBlank(t, i + 1); i < t.size(); i = skipBlank(t, i))
        {
            const char c = t[i];
            if (c == '"')
            {
                // A string inside a value is skipped whole, so brackets and commas within it are
                // not counted.
                i = skipString(t, i, escaped);
                if (i == std::string_view::npos)
                    return {};
                continue;
            }
            if (c == '[' || c == '{')
                ++depth;
            else if (c == ']' || c == '}')
            {
                if (depth == 0)
                    return {};  // the end of the object
                --depth;
            }
            else if (c == ',' && depth == 0)
                break;
            ++i;
        }
        // Running off the end with no comma or closing bracket is text this check cannot follow,
        // so it is left to the JSON reader.
        if (i >= t.size())
            return {};
        // Steps past the comma to where the next member name must begin.
        i = skipBlank(t, i + 1);
    }
}
}  // namespace getwork_detail

EthGetworkClient::EthGetworkClient(int workTimeoutSec, unsigned pollIntervalMs, boost::asio::io_context& io)
  : m_pollIntervalMs(pollIntervalMs),
    m_strand(io),
    m_socket(io),
    m_resolver(io),
    m_pollTimer(io),
    m_answerTimer(io),
    m_workTimeoutSec(workTimeoutSec)
{
    // An empty indentation makes the writer produce compact text.
    m_writer["indentation"] = "";
    Json::Value req;
    req["id"] = 1;
    req["jsonrpc"] = "2.0";
    req["method"] = "eth_getWork";
    req["params"] = Json::Value(Json::arrayValue);
    // The getwork request never changes, so its text is built once and reused by connect and by
    // every poll; its id 1 is what makes a reply re-arm the poll.
    m_getWorkRequest = Json::writeString(m_writer, req);
}

EthGetworkClient::~EthGetworkClient()
{
    retire();
    // Queued texts are heap strings owned by the queue, so any left unsent are freed here.
    dropQueue();
}

void EthGetworkClient::dropQueue()
{
    std::string* text = nullptr;
    // Each popped pointer was allocated by send; popping until the queue is empty frees every text
    // still waiting.
    while (m_txQueue.pop(text))
        delete text;
}

std::string EthGetworkClient::hostPort() const
{
    return m_conn->Host() + ":" + std::to_string(m_conn->Port());
}

void EthGetworkClient::connect()
{
    // A connect already under way is not started again.
    if (m_connecting)
        return;
    m_connecting = true;
    m_pollTimer.cancel();
    m_endpoints.clear();
    m_endpoint = tcp::endpoint(boost::asio::ip::address_v4::any(), 0);

    auto kind = m_conn->HostNameType();
    // A host name is resolved synchronously. All of its addresses are kept in order, and each
    // failure pops the front so the next address is tried.
    if (kind == URI::Name || kind == URI::DnsName)
    {
        boost::system::error_code ec;
        auto results = m_resolver.resolve(
            m_conn->HostAddress(), std::to_string(m_conn->Port()), tcp::resolver::address_configured, ec);
        if (ec)
        {
            WarnLog() << "Could not resolve host " << m_conn->Host() << ", " << ec.message();
            disconnect();
            return;
        }
        for (const auto& entry : results)
            m_endpoints.push_back(entry.endpoint());
    }
    else
    {
        boost::system::error_code ec;
        // A literal address gives a single endpoint, so one failed connect leaves none and ends in
        // disconnect.
        m_endpoints.emplace_back(boost::asio::ip::make_address(m_conn->Host(), ec), m_conn->Port());
    }
    // Queueing the first getwork request also starts the first connection, through send.
    send(m_getWorkRequest);
}

void EthGetworkClient::disconnect()
{
    // Resets all exchange state, so a later connect starts with an empty queue, empty buffers and
    // no timers pending.
    m_connected = false;
    m_session.reset();
    m_connecting = false;
    m_txPending = false;
    m_pollTimer.cancel();
    m_pollArmed = false;
    m_reading = false;
    m_answerTimer.cancel();
    dropQueue();
    m_requestBuffer.consume(m_requestBuffer.size());
    m_responseBuffer.consume(m_responseBuffer.size());
    // Ends an exchange still in flight; its handlers see the cancellation.
    boost::system::error_code ignored;
    m_socket.close(ignored);
    // The callback runs last, after the reset, so a connect made from it finds m_connecting
    // cleared.
    if (m_onDisconnected)
        m_onDisconnected();
}

void EthGetworkClient::send(const Json::Value& request)
{
    send(Json::writeString(m_writer, request));
}

void EthGetworkClient::send(const std::string& text)
{
    m_txQueue.push(new std::string(text));
    bool expected = false;
    // Only the caller that flips m_txPending from false to true starts a connection. Other texts
    // wait in the queue until handle_read finishes the current exchange and sends them.
    if (m_txPending.compare_exchange_strong(expected, true))
        begin_connect();
}

void EthGetworkClient::begin_connect()
{
    // Each failed address is popped, so an empty list means every address has failed; the client
    // then disconnects.
    if (m_endpoints.empty())
    {
        WarnLog() << "No more IP addresses to try for host: " << m_conn->Host();
        disconnect();
        return;
    }
    // The front endpoint is used again for every request until an error pops it.
    m_endpoint = m_endpoints.front();
    m_socket.async_connect(
        m_endpoint, guarded(m_strand, [this](const boost::system::error_code& ec) { handle_connect(ec); }));
}

void EthGetworkClient::handle_connect(const boost::system::error_code& ec)
{
    if (ec || !m_socket.is_open())
    {
        // A cancelled connect, or one that completes after the connection record is gone, is
        // dropped without a warning.
        if (ec == boost::asio::error::operation_aborted || !m_conn)
            return;
        WarnLog() << "Error connecting to " << hostPort() << " : " << (ec ? ec.message() : "socket closed");
        boost::system::error_code ignored;
        m_socket.close(ignored);
        // The failing address is dropped and the next one is tried; with none left, begin_connect
        // disconnects.
        if (!m_endpoints.empty())
            m_endpoints.pop_front();
        begin_connect();
        return;
    }

    // m_connecting is set only between connect and the first successful connection, so the session
    // and the connected callback are set up once; the connects made for later requests skip this.
    if (m_connecting)
    {
        m_connected = true;
        m_session.reset(new Session);
        m_session->subscribed = true;
        m_session->authorized = true;
        m_connecting = false;
        if (m_onConnected)
            m_onConnected();
        m_lastWorkTime = Clock::now();
    }

    // Empty queued texts are discarded until a non-empty one is found.
    std::string* text = nullptr;
    std::string body;
    while (m_txQueue.pop(text))
    {
        body = *text;
        delete text;
        if (!body.empty())
            break;
    }
    // With nothing left to send, the chain ends and m_txPending is cleared, so the next send
    // starts a new connection.
    if (body.empty())
    {
        m_txPending = false;
        boost::system::error_code ignored;
        m_socket.close(ignored);
        return;
    }

    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    m_pendingRequest = Json::Value();
    std::string errors;
    // The request is parsed back only to learn its id. processResponse and handle_read use that id
    // to tell getwork, hash-rate and solution replies apart, and m_pendingTime later gives the
    // solution's round-trip time.
    reader->parse(body.data(), body.data() + body.size(), &m_pendingRequest, &errors);
    m_pendingTime = Clock::now();

    std::ostream os(&m_requestBuffer);
    // HTTP/1.0 with Connection: close makes the server close after answering, and that close (eof)
    // is how the read knows the answer is complete.
    os << "POST " << (m_conn->Path().empty() ? std::string("/") : m_conn->Path()) << " HTTP/1.0\r\n"
       << "Host: " << m_conn->Host() << "\r\n"
       << "Content-Type: application/json" << "\r\n"
       << "Content-Length: " << std::to_string(body.size()) << "\r\n"
       << "Connection: close\r\n\r\n"
       << body;
    if (g_logOptions.load(std::memory_order_relaxed) & 1)
        NoteLog() << " >> " << body;
    boost::asio::async_write(m_socket, m_requestBuffer,
        guarded(m_strand, [this](const boost::system::error_code& e, std::size_t) { handle_write(e); }));
}

void EthGetworkClient::handle_write(const boost::system::error_code& ec)
{
    if (ec)
    {
        if (ec == boost::asio::error::operation_aborted || !m_conn)
            return;
        WarnLog() << "Error writing to " << hostPort() << " : " << ec.message();
        // Only the bytes are dropped: the text was already popped, so begin_connect on the next
        // address sends whatever text is next in the queue.
        m_requestBuffer.consume(m_requestBuffer.size());
        if (!m_endpoints.empty())
            m_endpoints.pop_front();
        begin_connect();
        return;
    }
    // The new exchange number lets the completions of earlier reads and timers be recognised as
    // stale.
    const unsigned exchange = ++m_exchange;
    m_reading = true;
    m_answerTimer.expires_after(m_answerTimeout);
    m_answerTimer.async_wait(guarded(
        m_strand, [this, exchange](const boost::system::error_code& e) { answer_timer_elapsed(e, exchange); }));
    read_more();
}

void EthGetworkClient::read_more()
{
    // One byte past the bound is enough to know the answer is too large.
    const std::size_t room = m_maxAnswerBytes + 1 - m_responseBuffer.size();
    // Captured so that the completion can tell whether this exchange is still the one being read.
    const unsigned exchange = m_exchange;
    // Example: with the default bound of 65536 bytes and 1000 bytes already read, room is 64537,
    // so this read asks for at most that many bytes.
    m_socket.async_read_some(m_responseBuffer.prepare(std::min<std::size_t>(room, 65536)),
        guarded(m_strand, [this, exchange](const boost::system::error_code& e, std::size_t n) {
            // A read that completed after its exchange was ended (the time-out,
            // a disconnect) must not touch the buffer or the socket again.
            if (exchange == m_exchange && m_reading)
                handle_read_some(e, n);
        }));
}

void EthGetworkClient::handle_read_some(const boost::system::error_code& ec, std::size_t bytes)
{
    if (ec)
    {
        // An aborted read comes from disconnect or the time-out, which have already ended the
        // exchange. Any other error, eof included, ends reading here and stops the answer timer
        // before handle_read runs.
        if (ec != boost::asio::error::operation_aborted)
        {
            m_reading = false;
            m_answerTimer.cancel();
        }
        handle_read(ec);
        return;
    }
    m_responseBuffer.commit(bytes);
    // Each read asks for at most one byte past the bound, so going over it shows the answer is too
    // large while holding at most bound + 1 bytes.
    if (m_responseBuffer.size() > m_maxAnswerBytes)
    {
        m_reading = false;
        m_answerTimer.cancel();
        WarnLog() << "Answer from " << hostPort() << " is larger than " << std::to_string(m_maxAnswerBytes)
                  << " bytes, dropped";
        disconnect();
        return;
    }
    // Reading goes on until an error or eof, because an answer counts as complete only once the
    // server closes.
    read_more();
}

void EthGetworkClient::answer_timer_elapsed(const boost::system::error_code& ec, unsigned exchange)
{
    // A wait whose exchange has ended (its expiry may have raced the answer)
    // has nothing to stop.
    if (ec == boost::asio::error::operation_aborted || exchange != m_exchange || !m_reading || !m_conn)
        return;
    WarnLog() << "No complete answer from " << hostPort() << " in "
              << std::to_string(std::chrono::duration_cast<std::chrono::seconds>(m_answerTimeout).count())
              << " seconds";
    // Disconnect closes the socket, so the pending read completes as aborted and is ignored.
    disconnect();
}

void EthGetworkClient::handle_read(const boost::system::error_code& ec)
{
    // eof is the normal end of an HTTP/1.0 answer and is handled as success.
    if (ec && ec != boost::asio::error::eof)
    {
        if (ec == boost::asio::error::operation_aborted || !m_conn)
            return;
        WarnLog() << "Error reading from :" << hostPort() << " : " << ec.message();
        disconnect();
        return;
    }
    boost::system::error_code ignored;
    // Each connection carries one request, so it is closed before the answer is parsed.
    m_socket.close(ignored);
    std::string answer(boost::asio::buffers_begin(m_responseBuffer.data()),
        boost::asio::buffers_end(m_responseBuffer.data()));
    m_responseBuffer.consume(m_responseBuffer.size());
    if (answer.empty())
    {
        WarnLog() << "Invalid response from " << hostPort();
        disconnect();
        return;
    }

    // Cleared so the check after parsing can see whether processing this answer armed the poll
    // timer.
    m_pollArmed = false;
    // An answer with no CRLF is not parsed at all; only the poll re-arm and the queue handling at
    // the end run.
    if (answer.find("\r\n") != std::string::npos)
    {
        size_t pos = 0;
        auto nextLine = [&](std::string& line) {
            size_t end = answer.find("\r\n", pos);
            if (end == std::string::npos)
                return false;
            line = answer.substr(pos, end - pos);
            pos = end + 2;
            return true;
        };
        std::string line;
        // The status line must start with HTTP/1. and contain a space. For "HTTP/1.0 200 OK",
        // status is "200 OK" and passes the check.
        nextLine(line);
        auto blank = line.find(' ');
        if (line.compare(0, 7, "HTTP/1.") != 0 || blank == std::string::npos)
        {
            WarnLog() << "Invalid response from " << hostPort();
            disconnect();
            return;
        }
        std::string status = line.substr(blank + 1);
        if (status.compare(0, 3, "200") != 0)
        {
            WarnLog() << hostPort() << " reported status " << printable(status);
            disconnect();
            return;
        }
        // Header lines are skipped up to the first empty line.
        while (nextLine(line) && !line.empty())
        {
        }

        // Example of the split: a body with no CRLF is one message, with its line feeds removed;
        // the body A\r\nB\r\n gives the messages A and B; an empty line starts a new round of the
        // loop.
        std::vector<std::string> messages;
        // pos is just past an empty line (or past the end of the headers).
        for (;;)
        {
            std::string rest = answer.substr(pos);
            if (rest.find("\r\n") == std::string::npos)
            {
                messages.push_back(withoutLineFeeds(rest));
                break;
            }
            bool sawEmpty = false;
            while (nextLine(line))
            {
                if (line.empty())
                {
                    sawEmpty = true;
                    break;
                }
                messages.push_back(line);
            }
            if (!sawEmpty)
                break;
        }

        for (const auto& message : messages)
        {
            if (g_logOptions.load(std::memory_order_relaxed) & 1)
                NoteLog() << " << " << printable(message);
            const std::string refused = getwork_detail::refusedShape(message);
            if (!refused.empty())
            {
                WarnLog() << "Answer from " << hostPort() << " refused: " << refused
                          << "; an answer holds only id, jsonrpc, result and error";
                // A refused message is skipped, as is an unparsable one below; the other messages
                // in the same answer are still processed.
                continue;
            }
            Json::Value reply;
            std::string errors;
            if (!parseJsonLine(message, reply, errors))
            {
                WarnLog() << "Got invalid Json message : " << printable(errors);
                continue;
            }
            // Exceptions from reading reply members are caught for each message separately, so one
            // bad message does not end the exchange.
            try
            {
                processResponse(reply);
            }
            catch (const std::exception& e)
            {
                WarnLog() << "Got invalid Json message : " << printable(e.what());
            }
        }
    }

    // A poll whose reply set no timer is repeated after the usual interval.
    const Json::Value& pid = m_pendingRequest["id"];
    // A pending id of 1 (the getwork poll), or an id that is missing or not unsigned and so reads
    // as 0, re-arms the poll at the usual interval when no reply did, for example when the answer
    // had no usable body.
    unsigned pendingId = pid.isUInt() ? pid.asUInt() : 0;
    if (pendingId <= 1 && !m_pollArmed && m_session)
        armPoll(m_pollIntervalMs);

    // Texts queued during this exchange go out on a new connection; otherwise m_txPending is
    // cleared so the next send starts one.
    if (!m_txQueue.empty())
        begin_connect();
    else
        m_txPending = false;
}

void EthGetworkClient::armPoll(unsigned ms)
{
    // Setting a new expiry cancels any earlier wait, whose handler then sees operation_aborted, so
    // at most one poll is pending.
    m_pollArmed = true;
    m_pollTimer.expires_after(std::chrono::milliseconds(ms));
    m_pollTimer.async_wait(
        guarded(m_strand, [this](const boost::system::error_code& ec) { getwork_timer_elapsed(ec); }));
}

void EthGetworkClient::processResponse(const Json::Value& response)
{
    if (!response.isMember("id"))
    {
        WarnLog() << "Missing id member in response from " << hostPort();
        return;
    }
    const Json::Value& pid = m_pendingRequest["id"];
    // The id is taken from the request just sent, not from the reply, because each connection
    // carries one request.
    unsigned id = pid.isUInt() ? pid.asUInt() : 0;
    const Json::Value& error = response["error"];
    // An error member counts only when it is not null and not an empty array or object, so
    // "error": [] or {} counts as no error.
    const bool hasError = !error.isNull() && !((error.isArray() || error.isObject()) && error.empty());
    std::string errorText = hasError ? EthStratumClient::processError(response) : std::string();

    // Ids of 2 and above are not getwork replies. Ids from 40 up to the highest solution id sent
    // so far give the miner index; any other id, such as 9 for the hash rate, is ignored.
    if (id >= 2)
    {
        if (id >= 40 && id <= m_maxSolutionId)
        {
            const unsigned miner = id - 40;
            const Json::Value& r = response["result"];
            // Accepted means no error and a result that is true, a non-zero number, or any string,
            // array or object; false, 0 or null is a rejection. Example: an accepted reply to id
            // 43 after 120 ms reports miner 3 with 120.
            bool accepted = !hasError &&
                            ((r.isBool() && r.asBool()) || (r.isNumeric() && r.asDouble() != 0.0) || r.isString() ||
                                r.isArray() || r.isObject());
            int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_pendingTime).count();
            if (accepted)
            {
                if (m_onSolutionAccepted)
                    m_onSolutionAccepted(ms, miner, false);
            }
            else if (m_onSolutionRejected)
                m_onSolutionRejected(ms, miner);
        }
        return;
    }

    if (hasError)
    {
        WarnLog() << "Got " << errorText << " from " << hostPort();
        // After a getwork error, the next poll waits 30 seconds instead of the usual interval.
        armPoll(30000);
        return;
    }
    const Json::Value& result = response["result"];
    if (!result.isArray())
    {
        WarnLog() << "Missing data for eth_getWork request from " << hostPort();
        return;
    }
    WorkPackage wp;
    // Missing or non-string elements become zero hashes; a zero header means no work.
    wp.header = hashOrZero(result.get(Json::ArrayIndex(0), Json::Value()));
    wp.seed = hashOrZero(result.get(Json::ArrayIndex(1), Json::Value()));
    wp.boundary = hashOrZero(result.get(Json::ArrayIndex(2), Json::Value()));
    wp.job = wp.header.hex();
    // Only a changed header counts as new work. The same header again does not reset
    // m_lastWorkTime, so a node stuck on one header eventually trips the work timeout.
    if (wp.header != m_current.header)
    {
        m_current = wp;
        m_lastWorkTime = Clock::now();
        if (m_onWorkReceived)
            m_onWorkReceived(m_current);
    }
    armPoll(m_pollIntervalMs);
}

void EthGetworkClient::getwork_timer_elapsed(const boost::system::error_code& ec)
{
    if (ec == boost::asio::error::operation_aborted)
        return;
    // The poll is no longer pending once its timer has fired.
    m_pollArmed = false;
    if (!m_session)
        return;
    // Example: with a work timeout of 180 seconds, the first poll that finds 181 whole seconds
    // since the last new header disconnects.
    auto idle = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - m_lastWorkTime).count();
    if (idle > m_workTimeoutSec)
    {
        WarnLog() << "No new work received in " << std::to_string(m_workTimeoutSec) << " seconds.";
        if (!m_endpoints.empty())
            m_endpoints.pop_front();
        disconnect();
        return;
    }
    send(m_getWorkRequest);
}

void EthGetworkClient::submitSolution(const Solution& solution)
{
    if (!m_session)
        return;
    // The id carries the miner index: miner 3 sends id 43. The highest id sent so far bounds which
    // ids processResponse treats as solution replies.
    const unsigned id = 40 + solution.midx;
    m_maxSolutionId = std::max(m_maxSolutionId, id);
    Json::Value req;
    req["id"] = id;
    req["jsonrpc"] = "2.0";
    req["method"] = "eth_submitWork";
    req["params"] = Json::Value(Json::arrayValue);
    // The nonce goes as 16 hex digits with 0x; the header and the mix hash also carry the 0x
    // prefix.
    req["params"].append(toHex(solution.nonce, HexPrefix::Add, 16));
    req["params"].append(solution.work.header.hex(HexPrefix::Add));
    req["params"].append(solution.mixHash.hex(HexPrefix::Add));
    send(req);
}

void EthGetworkClient::submitHashrate(const uint64_t& rate, const std::string& id)
{
    if (!m_session)
        return;
    Json::Value req;
    // Id 9 is in the range that processResponse ignores, so the reply to a hash-rate report has no
    // effect.
    req["id"] = 9;
    req["jsonrpc"] = "2.0";
    req["method"] = "eth_submitHashrate";
    req["params"] = Json::Value(Json::arrayValue);
    req["params"].append(toHex(rate, HexPrefix::Add, 16));
    req["params"].append(id);
    send(req);
}

}  // namespace eth
}  // namespace dev
