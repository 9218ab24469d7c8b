#include "vashmore/api/ApiServer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iomanip>
#include <iostream>
#include <sstream>

#include <unistd.h>

#include "vashmore/libdevcore/BuildInfo.h"
#include "vashmore/libdevcore/LineFramer.h"
#include "vashmore/libdevcore/Log.h"
#include "vashmore/mining/Farm.h"
#include "vashmore/mining/Miner.h"
#include "vashmore/libdevcore/EventLoop.h"
#include "vashmore/pool/EthStratumClient.h"
#include "vashmore/pool/PoolManager.h"

namespace dev
{
std::string toString(int64_t value)
{
    return std::to_string(value);
}

std::string toHex(uint32_t value, HexPrefix prefix, int width)
{
    std::ostringstream ss;
    ss << std::hex << std::setfill('0') << std::setw(width) << value;
    return (prefix == HexPrefix::Add ? "0x" : "") + ss.str();
}

namespace eth
{
using boost::asio::ip::tcp;

namespace
{
const char* nameWithVersion()
{
    return vashmore_get_buildinfo()->projectNameWithVersion;
}

enum class RequestLine
{
    No,
    Partial,  // the text so far could still become a request line
    Yes
};

bool isRegexSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Matches "^([A-Z]{1,6}) (/\S*) (HTTP/1\.[0-9])" at the start of text in one
// pass without recursion. pathEnd carries, between calls on the same growing
// text, how far the path is already known to run (0 to start afresh).
RequestLine matchRequestLine(
    std::string_view text, size_t& pathEnd, std::string& method, std::string& path, std::string& version)
{
    size_t m = 0;
    while (m < text.size() && m < 7 && text[m] >= 'A' && text[m] <= 'Z')
        ++m;
    if (m == text.size())
        return m <= 6 ? RequestLine::Partial : RequestLine::No;
    if (m == 0 || m > 6 || text[m] != ' ')
        return RequestLine::No;
    const size_t p = m + 1;
    if (p == text.size())
        return RequestLine::Partial;
    if (text[p] != '/')
        return RequestLine::No;
    size_t q = std::max(p + 1, pathEnd);
    while (q < text.size() && !isRegexSpace(text[q]))
        ++q;
    pathEnd = q;
    static const char tail[] = " HTTP/1.";
    for (size_t k = 0; k < sizeof(tail) - 1; ++k)
    {
        if (q + k == text.size())
            return RequestLine::Partial;
        if (text[q + k] != tail[k])
            return RequestLine::No;
    }
    const size_t d = q + sizeof(tail) - 1;
    if (d == text.size())
        return RequestLine::Partial;
    if (text[d] < '0' || text[d] > '9')
        return RequestLine::No;
    method.assign(text.substr(0, m));
    path.assign(text.substr(p, q - p));
    version.assign(text.substr(q + 1, d - q));
    return RequestLine::Yes;
}

void setError(Json::Value& reply, int code, const std::string& message)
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
        setError(reply, -32602, std::string("Missing '") + name + "'");
        return false;
    }
    const Json::Value& v = obj[name];
    if (!v.isString())
    {
        setError(reply, -32602, std::string("Invalid type of value '") + name + "'");
        return false;
    }
    if (v.asString().empty())
    {
        setError(reply, -32602, std::string("Empty '") + name + "'");
        return false;
    }
    out = v.asString();
    return true;
}

bool getRequestValue(Json::Value& out, const Json::Value& request, Json::Value& reply)
{
    if (!request.isMember("params"))
    {
        setError(reply, -32602, "Missing 'params'");
        return false;
    }
    const Json::Value& v = request["params"];
    if (!v.isObject())
    {
        setError(reply, -32602, "Invalid type of value 'params'");
        return false;
    }
    if (v.empty())
    {
        setError(reply, -32602, "Empty 'params'");
        return false;
    }
    out = v;
    return true;
}

bool getRequestValue(const char* name, unsigned& out, const Json::Value& obj, Json::Value& reply)
{
    if (!obj.isMember(name))
    {
        setError(reply, -32602, std::string("Missing '") + name + "'");
        return false;
    }
    const Json::Value& v = obj[name];
    if (!isUInt32(v))
    {
        setError(reply, -32602, std::string("Invalid type of value '") + name + "'");
        return false;
    }
    out = static_cast<unsigned>(v.asDouble());
    return true;
}

bool checkApiWriteAccess(bool readOnly, Json::Value& reply)
{
    if (readOnly)
        setError(reply, -32601, "Method not available");
    return !readOnly;
}

bool passwordsMatch(const std::string& a, const std::string& b)
{
    unsigned char x[500] = {}, y[500] = {};
    std::copy_n(a.data(), std::min<size_t>(a.size(), 500), x);
    std::copy_n(b.data(), std::min<size_t>(b.size(), 500), y);
    unsigned char diff = 0;
    for (size_t i = 0; i < 500; ++i)
        diff |= static_cast<unsigned char>(x[i] ^ y[i]);
    return diff == 0;
}

std::string htmlEscape(const std::string& s)
{
    std::string out;
    for (char c : s)
    {
        switch (c)
        {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

uint32_t rateAsUInt32(float rate)
{
    if (!(rate > 0))
        return 0;
    if (rate >= 4294967295.0f)
        return 4294967295u;
    return static_cast<uint32_t>(rate);
}

std::string fixed2(double v)
{
    std::ostringstream ss;
    ss << std::fixed << std::setprecision(2) << v;
    return ss.str();
}

std::string rateKh(float rate)
{
    std::ostringstream ss;
    ss << std::fixed << std::setprecision(0) << rate / 1000.0f;
    return ss.str();
}

template <class Dur>
uint64_t wholeSeconds(Dur d)
{
    auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    return s < 0 ? 0 : static_cast<uint64_t>(s);
}
}  // namespace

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

ApiServer::~ApiServer()
{
    if (m_workThread.joinable())
        m_workThread.join();
}

void ApiServer::start()
{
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
    m_boundPort = m_acceptor.local_endpoint().port();
    NoteLog() << "Api server listening on port " << m_boundPort
              << (m_password.empty() ? "." : ". Authentication needed.");
    m_running = true;
    m_workThread = std::thread([this] { boost::asio::post(m_io_strand, [this] { begin_accept(); }); });
}

void ApiServer::stop()
{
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
        auto sessions = std::move(m_sessions);
        m_sessions.clear();
        for (auto& s : sessions)
        {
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
        if (!m_acceptLoopEndSignalled)
        {
            m_acceptLoopEndSignalled = true;
            m_acceptLoopEnded.set_value();
        }
        return;
    }
    auto session = std::make_shared<ApiConnection>(m_io_strand, ++m_lastSessionId, m_readonly.load(), m_password);
    m_acceptor.async_accept(session->socket(),
        m_io_strand.wrap([this, session](const boost::system::error_code& ec) { handle_accept(session, ec); }));
}

void ApiServer::handle_accept(std::shared_ptr<ApiConnection> session, const boost::system::error_code& ec)
{
    if (ec && m_running && ec != boost::asio::error::operation_aborted)
    {
        // Out of descriptors (or a like failure): the pending connection stays
        // queued, so an accept posted at once would fail again at once.
        m_acceptBackoff = std::min(m_acceptBackoff * 2, kMaxAcceptBackoff);
        WarnLog() << "API accept failed: " << ec.message() << ". Retrying in " << m_acceptBackoff.count() << " ms";
        m_acceptRetry.expires_after(m_acceptBackoff);
        m_acceptRetry.async_wait(m_io_strand.wrap([this](const boost::system::error_code&) { begin_accept(); }));
        return;
    }
    if (!ec)
    {
        m_acceptBackoff = kMinAcceptBackoff;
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
    m_readonly(readOnly),
    m_password(std::move(password))
{
    m_jSwBuilder.settings_["indentation"] = "";
    m_is_authenticated = m_password.empty();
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
        auto callback = onDisconnected;
        callback(m_connectionId);
    }
}

void ApiConnection::recvSocketData()
{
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
    std::string chunk(boost::asio::buffers_begin(data), boost::asio::buffers_begin(data) + bytes);
    m_recvBuffer.consume(bytes);
    m_framer.append(chunk.data(), chunk.size());

    if (m_framer.held().size() < 4)
    {
        recvSocketData();
        return;
    }

    // The request line decides again at every read, on the whole held text.
    if (m_pathScanAt != m_framer.headPosition())
    {
        m_pathScanAt = m_framer.headPosition();
        m_pathScanEnd = 0;
    }
    std::string method, path, version;
    if (matchRequestLine(m_framer.held(), m_pathScanEnd, method, path, version) == RequestLine::Yes)
    {
        std::string body, status, type;
        if (method == "GET" && (path == "/" || path == "/getstat1"))
        {
            try
            {
                body = getHttpMinerStatDetail();
                status = "200 Ok Error";
                type = "text/html; charset=utf-8";
            }
            catch (const std::exception& e)
            {
                body = std::string("Internal error : ") + e.what();
                status = "500 Internal Server Error";
                type = "text/plain";
            }
        }
        else if (method == "GET")
        {
            body = "The requested resource " + path + " not found on this server";
            status = "404 Not Found";
            type = "text/plain";
        }
        else
        {
            body = "Method " + method + " not allowed";
            status = "405 Method not allowed";
            type = "text/plain";
        }
        std::string answer = version + " " + status + "\r\n" + "Server: " + nameWithVersion() + "\r\n" +
                             "Content-Type: " + type + "\r\n" + "Content-Length: " + std::to_string(body.size()) +
                             "\r\n\r\n" + body + "\r\n";
        m_framer.clear();
        sendSocketData(answer, true);
        return;
    }

    std::string line;
    while (m_socket.is_open() && m_framer.next(line))
    {
        line = trimmed(line);
        if (!line.empty())
            handleLine(line);
    }
    if (m_socket.is_open())
        recvSocketData();
}

void ApiConnection::handleLine(const std::string& line)
{
    Json::Value request, reply;
    std::string errors;
    if (!parseJsonLine(line, request, errors))
    {
        WarnLog() << "API : Got invalid Json message " << errors;
        reply = Json::Value(Json::objectValue);
        reply["error"]["errorcode"] = "-32700";
        reply["error"]["message"] = "Json parse error : " + errors;
        reply["id"] = Json::Value::null;
        reply["jsonrpc"] = "2.0";
    }
    else
    {
        try
        {
            processRequest(request, reply);
        }
        catch (const std::exception& e)
        {
            reply = Json::Value(Json::objectValue);
            reply["error"]["errorcode"] = "500";
            reply["error"]["message"] = e.what();
            reply["id"] = Json::Value::null;
            reply["jsonrpc"] = "2.0";
        }
    }
    sendSocketData(reply, false);
}

void ApiConnection::sendSocketData(const Json::Value& value, bool disconnect)
{
    sendSocketData(Json::writeString(m_jSwBuilder, value) + "\n", disconnect);
}

void ApiConnection::sendSocketData(const std::string& text, bool disconnect)
{
    if (!m_socket.is_open())
        return;
    m_sendBuffer += text;
    if (disconnect)
        m_disconnectAfterWrite = true;
    if (!m_writing)
        beginWrite();
}

void ApiConnection::beginWrite()
{
    m_writing = true;
    m_writeCarriesDisconnect = m_disconnectAfterWrite;
    m_disconnectAfterWrite = false;
    auto self = shared_from_this();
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
    if (!m_sendBuffer.empty() && m_socket.is_open())
        beginWrite();
}

// ---------------------------------------------------------------- requests

void ApiConnection::processRequest(Json::Value& jRequest, Json::Value& jResponse)
{
    jResponse["jsonrpc"] = "2.0";

    if (!jRequest.isMember("id") || jRequest["id"].isNull() ||
        ((jRequest["id"].isArray() || jRequest["id"].isObject()) && jRequest["id"].empty()))
    {
        jResponse["id"] = Json::Value::null;
        setError(jResponse, -32600, "Invalid Request (missing or empty id)");
        return;
    }
    const Json::Value& id = jRequest["id"];
    if (isUInt32(id))
        jResponse["id"] = static_cast<unsigned>(id.asDouble());
    else if (id.isString())
        jResponse["id"] = id.asString();
    else
    {
        jResponse["id"] = Json::Value::null;
        setError(jResponse, -32600, "Invalid Request (id has invalid type)");
        return;
    }

    std::string jsonrpc, method;
    if (!getRequestValue("jsonrpc", jsonrpc, jRequest, jResponse) || jsonrpc != "2.0" ||
        !getRequestValue("method", method, jRequest, jResponse))
    {
        setError(jResponse, -32600, "Invalid Request");
        return;
    }

    if (!m_is_authenticated || method == "api_authorize")
    {
        if (method != "api_authorize")
        {
            setError(jResponse, -403, "Authorization needed");
            return;
        }
        m_is_authenticated = false;
        Json::Value params;
        std::string psw;
        if (!getRequestValue(params, jRequest, jResponse) || !getRequestValue("psw", psw, params, jResponse))
            return;
        if (passwordsMatch(psw, m_password))
            m_is_authenticated = true;
        else
        {
            setError(jResponse, -401, "Invalid password");
            std::cerr << "API : Invalid password provided.";
        }
        return;
    }

    NoteLog() << "API : Method " << printable(method) << " requested";

    Farm* farm = Farm::m_this;
    PoolManager* pm = PoolManager::m_this;
    auto needFarm = [&] {
        if (!farm)
            throw std::runtime_error("Farm not available");
    };
    auto needPool = [&] {
        if (!pm)
            throw std::runtime_error("Pool manager not available");
    };

    if (method == "miner_getstat1")
        jResponse["result"] = getMinerStat1();
    else if (method == "miner_getstatdetail")
        jResponse["result"] = getMinerStatDetail();
    else if (method == "miner_ping")
        jResponse["result"] = "pong";
    else if (method == "miner_getconnections")
    {
        needPool();
        jResponse["result"] = pm->getConnectionsJson();
    }
    else if (method == "miner_getscramblerinfo")
    {
        needFarm();
        jResponse["result"] = farm->get_nonce_scrambler_json();
    }
    else if (method == "miner_shuffle")
    {
        if (!checkApiWriteAccess(m_readonly, jResponse))
            return;
        needFarm();
        farm->shuffle();
        jResponse["result"] = true;
    }
    else if (method == "miner_restart")
    {
        if (!checkApiWriteAccess(m_readonly, jResponse))
            return;
        needFarm();
        farm->restart_async();
        jResponse["result"] = true;
    }
    else if (method == "miner_reboot")
    {
        if (!checkApiWriteAccess(m_readonly, jResponse))
            return;
        needFarm();
        jResponse["result"] = farm->reboot({"api_miner_reboot"});
    }
    else if (method == "miner_addconnection")
    {
        Json::Value params;
        std::string uri;
        if (!checkApiWriteAccess(m_readonly, jResponse) || !getRequestValue(params, jRequest, jResponse) ||
            !getRequestValue("uri", uri, params, jResponse))
            return;
        needPool();
        try
        {
            pm->addConnection(std::string(uri));
        }
        catch (const std::exception&)
        {
            setError(jResponse, -422, "Bad URI : " + uri);
            return;
        }
        jResponse["result"] = true;
    }
    else if (method == "miner_setactiveconnection")
    {
        Json::Value params;
        if (!checkApiWriteAccess(m_readonly, jResponse) || !getRequestValue(params, jRequest, jResponse))
            return;
        if (params.isMember("index"))
        {
            unsigned index;
            if (!getRequestValue("index", index, params, jResponse))
            {
                setError(jResponse, -422, "Invalid index");
                return;
            }
            needPool();
            try
            {
                pm->setActiveConnection(index);
            }
            catch (const std::exception& e)
            {
                setError(jResponse, -422, e.what());
                return;
            }
        }
        else
        {
            std::string uri;
            if (!getRequestValue("URI", uri, params, jResponse))
            {
                setError(jResponse, -422, "Invalid index");
                return;
            }
            needPool();
            try
            {
                pm->setActiveConnection(uri);
            }
            catch (const std::exception& e)
            {
                setError(jResponse, -422, e.what());
                return;
            }
        }
        jResponse["result"] = true;
    }
    else if (method == "miner_removeconnection")
    {
        Json::Value params;
        unsigned index;
        if (!checkApiWriteAccess(m_readonly, jResponse) || !getRequestValue(params, jRequest, jResponse) ||
            !getRequestValue("index", index, params, jResponse))
            return;
        needPool();
        try
        {
            pm->removeConnection(index);
        }
        catch (const std::exception& e)
        {
            setError(jResponse, -422, e.what());
            return;
        }
        jResponse["result"] = true;
    }
    else if (method == "miner_setscramblerinfo")
    {
        Json::Value params;
        if (!checkApiWriteAccess(m_readonly, jResponse) || !getRequestValue(params, jRequest, jResponse))
            return;
        needFarm();
        uint64_t s = farm->get_nonce_scrambler();
        unsigned w = farm->get_segment_width();
        bool any = false;
        if (params.isMember("noncescrambler"))
        {
            any = true;
            const Json::Value& v = params["noncescrambler"];
            if (v.isArray() || v.isObject())
                throw std::runtime_error("Type is not convertible to string");
            std::string text = v.isNull() ? std::string() : v.isString() ? v.asString()
                             : v.isBool() ? (v.asBool() ? "true" : "false")
                                          : Json::writeString(m_jSwBuilder, v);
            if (text.rfind("0x", 0) == 0)
            {
                errno = 0;
                unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 16);
                if (errno == ERANGE)
                {
                    setError(jResponse, -422, "Invalid nonce");
                    return;
                }
                s = parsed;
            }
            else if (v.isNull())
            {
                setError(jResponse, -32602, "Empty 'noncescrambler'");
                return;
            }
            else if (v.isBool())
                s = v.asBool() ? 1 : 0;
            else if (v.isIntegral() && (v.isUInt64()))
                s = v.asUInt64();
            else if (v.isDouble() && v.asDouble() >= 0 && v.asDouble() < 18446744073709551616.0)
                s = static_cast<uint64_t>(v.asDouble());
            else
            {
                setError(jResponse, -32602, "Bad value in 'noncescrambler'");
                return;
            }
        }
        if (params.isMember("segmentwidth"))
        {
            any = true;
            if (!getRequestValue("segmentwidth", w, params, jResponse))
                return;
        }
        if (!any)
        {
            setError(jResponse, -32602, "Missing parameters");
            return;
        }
        if (w < 10)
            w = 10;
        else if (w > 50)
            w = 40;
        farm->set_nonce_scrambler(s);
        // A pool extranonce fixes the segment width.
        if (farm->get_extranonce_size() == 0)
            farm->set_nonce_segment_width(w);
        jResponse["result"] = true;
    }
    else if (method == "miner_pausegpu")
    {
        Json::Value params;
        unsigned index;
        if (!checkApiWriteAccess(m_readonly, jResponse) || !getRequestValue(params, jRequest, jResponse) ||
            !getRequestValue("index", index, params, jResponse))
            return;
        if (!params.isMember("pause"))
        {
            setError(jResponse, -32602, "Missing 'pause'");
            return;
        }
        if (!params["pause"].isBool())
        {
            setError(jResponse, -32602, "Invalid type of value 'pause'");
            return;
        }
        std::shared_ptr<Miner> miner = farm ? farm->getMiner(index) : nullptr;
        if (!miner)
        {
            setError(jResponse, -422, "Index out of bounds");
            return;
        }
        if (params["pause"].asBool())
            miner->pause(MinerPauseEnum::ApiRequest);
        else
            miner->resume(MinerPauseEnum::ApiRequest);
        jResponse["result"] = true;
    }
    else if (method == "miner_setverbosity")
    {
        Json::Value params;
        unsigned verbosity;
        if (!checkApiWriteAccess(m_readonly, jResponse) || !getRequestValue(params, jRequest, jResponse) ||
            !getRequestValue("verbosity", verbosity, params, jResponse))
            return;
        if (verbosity >= 512)
        {
            setError(jResponse, -422, "Verbosity out of bounds (0-511)");
            return;
        }
        NoteLog() << "Setting verbosity level to " << verbosity;
        g_logOptions.store(verbosity, std::memory_order_relaxed);
        jResponse["result"] = true;
    }
    else
        setError(jResponse, -32601, "Method not found");
}

// ---------------------------------------------------------------- statistics

Json::Value ApiConnection::getMinerStat1()
{
    Farm* farm = Farm::m_this;
    TelemetryType t = farm ? farm->Telemetry() : TelemetryType();
    auto runningTime = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - t.start);

    std::ostringstream totalMhEth, detailedMhEth, tempAndFans, poolAddresses, invalidStats, noneFields;
    totalMhEth << rateKh(t.farm.hashrate) << ";" << t.farm.solutions.accepted << ";" << t.farm.solutions.rejected;
    for (size_t i = 0; i < t.miners.size(); ++i)
    {
        if (i)
        {
            detailedMhEth << ";";
            noneFields << ";";
            tempAndFans << ";";
        }
        detailedMhEth << rateKh(t.miners[i].hashrate);
        noneFields << "off";
        tempAndFans << t.miners[i].sensors.tempC << ";" << t.miners[i].sensors.fanP;
    }
    PoolManager* pm = PoolManager::m_this;
    auto uri = pm ? pm->getActiveConnection() : nullptr;
    if (uri)
        poolAddresses << uri->Host() << ":" << uri->Port();
    invalidStats << t.farm.solutions.failed << ";0;0;0";

    Json::Value r(Json::arrayValue);
    r.append(nameWithVersion());
    r.append(toString(runningTime.count()));
    r.append(totalMhEth.str());
    r.append(detailedMhEth.str());
    r.append("0;0;0");
    r.append(noneFields.str());
    r.append(tempAndFans.str());
    r.append(poolAddresses.str());
    r.append(invalidStats.str());
    return r;
}

Json::Value ApiConnection::getMinerStatDetailPerMiner(const TelemetryType& t, std::shared_ptr<Miner> miner)
{
    unsigned i = miner->Index();
    auto now = std::chrono::steady_clock::now();
    DeviceDescriptor d = miner->getDescriptor();
    const TelemetryAccountType& r = t.miners.at(i);

    Json::Value j;
    j["_index"] = i;
    j["_mode"] = d.subscription == DeviceSubscription::Cuda ? "CUDA" : "OpenCL";

    Json::Value hw;
    hw["name"] = (d.clDetected ? d.clName : d.name) + " " +
                 getFormattedMemory(static_cast<double>(d.totalMemory), ScaleSuffix::Add, 2);
    hw["pci"] = d.uniqueId;
    hw["sensors"].append(r.sensors.tempC);
    hw["sensors"].append(r.sensors.fanP);
    hw["sensors"].append(r.sensors.powerW);
    hw["type"] = d.kind == DeviceKind::Gpu ? "GPU" : d.kind == DeviceKind::Accelerator ? "ACCELERATOR" : "CPU";
    j["hardware"] = hw;

    Json::Value mining;
    mining["hashrate"] = toHex(rateAsUInt32(r.hashrate), HexPrefix::Add, 8);
    bool paused = miner->paused();
    mining["paused"] = paused;
    mining["pause_reason"] = paused ? Json::Value(miner->pausedString()) : Json::Value::null;
    Farm* farm = Farm::m_this;
    uint64_t s = farm ? farm->get_nonce_scrambler() : 0;
    unsigned w = farm ? farm->get_segment_width() : 0;
    uint64_t start = s + (w < 64 ? (uint64_t(i) << w) : 0);
    uint64_t end = start + (w < 64 ? (uint64_t(1) << w) : 0);
    mining["segment"].append(toHex(start, HexPrefix::Add, 16));
    mining["segment"].append(toHex(end, HexPrefix::Add, 16));
    mining["shares"].append(r.solutions.accepted);
    mining["shares"].append(r.solutions.rejected);
    mining["shares"].append(r.solutions.failed);
    mining["shares"].append(Json::UInt64(wholeSeconds(now - r.solutions.tstamp)));
    j["mining"] = mining;
    return j;
}

Json::Value ApiConnection::getMinerStatDetail()
{
    Farm* farm = Farm::m_this;
    PoolManager* pm = PoolManager::m_this;
    auto now1 = std::chrono::steady_clock::now();
    TelemetryType t = farm ? farm->Telemetry() : TelemetryType();
    auto now2 = std::chrono::steady_clock::now();

    Json::Value j;
    auto uri = pm ? pm->getActiveConnection() : nullptr;
    j["connection"]["connected"] = pm ? pm->isConnected() : false;
    j["connection"]["switches"] = pm ? pm->getConnectionSwitches() : 0u;
    j["connection"]["uri"] = uri ? uri->Text() : std::string();

    j["devices"] = Json::Value(Json::arrayValue);
    if (farm)
        for (auto& miner : farm->getMiners())
            j["devices"].append(getMinerStatDetailPerMiner(t, miner));

    char hostName[256];
    if (gethostname(hostName, sizeof(hostName)) == 0)
    {
        hostName[sizeof(hostName) - 1] = 0;
        j["host"]["name"] = hostName;
    }
    else
        j["host"]["name"] = Json::Value::null;
    j["host"]["runtime"] = Json::UInt64(wholeSeconds(now2 - t.start));
    j["host"]["version"] = nameWithVersion();

    j["mining"]["difficulty"] = pm ? pm->getCurrentDifficulty() : 0.0;
    j["mining"]["epoch"] = pm ? pm->getCurrentEpoch() : -1;
    j["mining"]["epoch_changes"] = pm ? pm->getEpochChanges() : 0u;
    j["mining"]["hashrate"] = toHex(rateAsUInt32(t.farm.hashrate), HexPrefix::Add, 8);
    j["mining"]["shares"].append(t.farm.solutions.accepted);
    j["mining"]["shares"].append(t.farm.solutions.rejected);
    j["mining"]["shares"].append(t.farm.solutions.failed);
    j["mining"]["shares"].append(Json::UInt64(wholeSeconds(now1 - t.farm.solutions.tstamp)));

    if (!farm || farm->get_tstop() == 0)
        j["monitors"] = Json::Value::null;
    else
    {
        j["monitors"]["temperatures"].append(farm->get_tstart());
        j["monitors"]["temperatures"].append(farm->get_tstop());
    }
    return j;
}

std::string ApiConnection::getHttpMinerStatDetail()
{
    Json::Value j = getMinerStatDetail();
    uint64_t runtime = j["host"]["runtime"].asUInt64();
    uint64_t hours = runtime / 3600;
    uint64_t minutes = (runtime - hours * 3600) / 60;
    std::ostringstream rt;
    rt << hours << ":" << std::setw(2) << std::setfill('0') << minutes;

    std::ostringstream h;
    h << "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      << "<meta http-equiv=\"refresh\" content=\"30\">"
      << "<title>" << htmlEscape(j["host"]["name"].isNull() ? "" : j["host"]["name"].asString()) << "</title>"
      << "<style>"
      << "body{font-family:-apple-system,BlinkMacSystemFont,\"Segoe UI\",Roboto,\"Helvetica Neue\",Helvetica,Arial,"
         "sans-serif;font-size:16px;line-height:1.5;text-align:center;}"
      << "table,td,th{border:1px inset #000;}"
      << "table{border-spacing:0;}"
      << "td,th{padding:3px;}"
      << "tbody tr:nth-child(even){background-color:#f8f8f8;}"
      << "tbody tr:nth-child(odd){background-color:#ffffff;}"
      << ".mx-auto{margin-left:auto;margin-right:auto;}"
      << ".bg-header1{background-color:#f0f0f0;}"
      << ".bg-header0{background-color:#e8e8e8;}"
      << ".bg-red{color:#f46542;}"
      << ".right{text-align:right;}"
      << "</style><meta http-equiv=refresh content=30></head><body>"
      << "<table class=mx-auto><thead><tr class=bg-header1><th colspan=9>"
      << htmlEscape(j["host"]["version"].asString()) << " - " << rt.str() << "<br>Pool: "
      << htmlEscape(j["connection"]["uri"].asString()) << "</th></tr>"
      << "<tr class=bg-header0><th>PCI</th><th>Device</th><th>Mode</th><th>Paused</th>"
      << "<th class=right>Hash Rate</th><th class=right>Solutions</th><th class=right>Temp.</th>"
      << "<th class=right>Fan %</th><th class=right>Power</th></tr></thead><tbody>";

    double totalRate = 0, totalPower = 0;
    uint64_t totalAccepted = 0;
    for (const auto& d : j["devices"])
    {
        bool paused = d["mining"]["paused"].asBool();
        double rate = static_cast<double>(std::stoull(d["mining"]["hashrate"].asString(), nullptr, 16));
        double power = d["hardware"]["sensors"][2].asDouble();
        totalRate += rate;
        totalPower += power;
        totalAccepted += d["mining"]["shares"][0].asUInt64();
        h << "<tr" << (paused ? " class=bg-red" : "") << ">"
          << "<td>" << htmlEscape(d["hardware"]["pci"].asString()) << "</td>"
          << "<td>" << htmlEscape(d["hardware"]["name"].asString()) << "</td>"
          << "<td>" << htmlEscape(d["_mode"].asString()) << "</td>"
          << "<td>" << htmlEscape(paused ? d["mining"]["pause_reason"].asString() : "No") << "</td>"
          << "<td class=right>" << getFormattedHashes(rate, ScaleSuffix::Add, 2) << "</td>"
          << "<td class=right>A" << d["mining"]["shares"][0].asUInt64() << ":R"
          << d["mining"]["shares"][1].asUInt64() << ":F" << d["mining"]["shares"][2].asUInt64() << "</td>"
          << "<td class=right>" << d["hardware"]["sensors"][0].asInt() << "</td>"
          << "<td class=right>" << d["hardware"]["sensors"][1].asInt() << "</td>"
          << "<td class=right>" << fixed2(power) << "</td></tr>";
    }
    h << "</tbody><tfoot><tr class=bg-header0><td class=right colspan=4>Total</td>"
      << "<td class=right>" << getFormattedHashes(totalRate, ScaleSuffix::Add, 2) << "</td>"
      << "<td class=right>" << totalAccepted << "</td>"
      << "<td class=right colspan=3>" << fixed2(totalPower) << "</td></tr></tfoot></table></body></html>";
    return h.str();
}

}  // namespace eth
}  // namespace dev
