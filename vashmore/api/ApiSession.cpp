/*
 * Turns the bytes one client sends into the bytes sent back. receive feeds them to a LineFramer,
 * and once four bytes are held it tries the held text as an HTTP request line. A match yields one
 * HTTP reply and closes the session; otherwise each complete non-blank line is parsed as JSON and
 * answered by one JSON line. Each JSON request goes through processRequest, which turns any
 * exception into a "500" reply, and then dispatch, which checks id, jsonrpc and method, enforces
 * api_authorize, and calls the handler from apiMethods().
 */
#include "vashmore/api/ApiSession.h"

#include <algorithm>
#include <iostream>

#include "vashmore/api/ApiMethods.h"
#include "vashmore/api/ApiStats.h"
#include "vashmore/libdevcore/Log.h"
#include "vashmore/mining/Farm.h"
#include "vashmore/pool/PoolManager.h"

namespace dev
{
namespace eth
{
namespace
{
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
    // The method part is at most six capital letters; the scan stops at seven so a longer run is
    // rejected without reading all of it.
    while (m < text.size() && m < 7 && text[m] >= 'A' && text[m] <= 'Z')
        ++m;
    // Text that ends inside the letters: "GE" is Partial, while seven capitals are No.
    if (m == text.size())
        return m <= 6 ? RequestLine::Partial : RequestLine::No;
    if (m == 0 || m > 6 || text[m] != ' ')
        return RequestLine::No;
    const size_t p = m + 1;
    if (p == text.size())
        return RequestLine::Partial;
    if (text[p] != '/')
        return RequestLine::No;
    // Resumes the path scan where the previous call stopped, so a path that grows over many reads
    // is not rescanned from its start.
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
    // For "GET /x HTTP/1.1": m=3, p=4, q=6, d=14, giving method "GET", path "/x" and version
    // "HTTP/1.1", taken from q+1 with length d-q.
    method.assign(text.substr(0, m));
    path.assign(text.substr(p, q - p));
    version.assign(text.substr(q + 1, d - q));
    return RequestLine::Yes;
}

// Compares the first 500 bytes of each string, zero-filled past its end. It always visits all 500
// positions, so the time taken does not depend on where the strings first differ.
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

// The reply writer: one line, no indentation. Built once: its settings are a
// JSON object of their own.
const Json::StreamWriterBuilder& replyWriter()
{
    static const Json::StreamWriterBuilder writer = [] {
        Json::StreamWriterBuilder w;
        w.settings_["indentation"] = "";
        return w;
    }();
    return writer;
}

// The reply for an unparsable line or a thrown fault: the error sits under "errorcode" with a text
// code, unlike the numeric "code" written by setApiError, and the id is null.
Json::Value errorReply(const char* code, const std::string& message)
{
    Json::Value reply(Json::objectValue);
    reply["error"]["errorcode"] = code;
    reply["error"]["message"] = message;
    reply["id"] = Json::Value::null;
    reply["jsonrpc"] = "2.0";
    return reply;
}
}  // namespace

// An empty password starts the session already authenticated.
ApiSession::ApiSession(bool readOnly, std::string password)
  : m_readonly(readOnly), m_password(std::move(password)), m_authenticated(m_password.empty())
{
}

ApiSession::Output ApiSession::receive(std::string_view bytes)
{
    Output out;
    if (m_closed)
        return out;
    m_framer.append(bytes.data(), bytes.size());
    // Below four held bytes neither the HTTP check nor line answering runs, so a complete line
    // shorter than that waits for more input.
    if (m_framer.held().size() < 4)
        return out;

    // The request line decides again at every read, on the whole held text.
    if (m_pathScanAt != m_framer.headPosition())
    {
        // The framer's head moves as it hands out lines; a cached path end belongs to the old
        // start, so it is reset.
        m_pathScanAt = m_framer.headPosition();
        m_pathScanEnd = 0;
    }
    std::string method, path, version;
    if (matchRequestLine(m_framer.held(), m_pathScanEnd, method, path, version) == RequestLine::Yes)
    {
        out.bytes = answerHttp(method, path, version);
        out.close = true;
        m_closed = true;
        m_framer.clear();
        return out;
    }

    std::string line;
    while (m_framer.next(line))
    {
        line = trimmed(line);
        if (!line.empty())
            out.bytes += answerLine(line);
    }
    return out;
}

std::string ApiSession::answerHttp(const std::string& method, const std::string& path, const std::string& version)
{
    std::string body, status, type;
    // Only GET of "/" or "/getstat1" gets the status page. Any other GET gets 404, and any other
    // method gets 405; each reply echoes the client's version.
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
    return version + " " + status + "\r\n" + "Server: " + apiNameWithVersion() + "\r\n" + "Content-Type: " + type +
           "\r\n" + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body + "\r\n";
}

std::string ApiSession::answerLine(const std::string& line)
{
    Json::Value request, reply;
    std::string errors;
    if (!parseJsonLine(line, request, errors))
    {
        WarnLog() << "API : Got invalid Json message " << errors;
        reply = errorReply("-32700", "Json parse error : " + errors);
    }
    else
        processRequest(request, reply);
    return Json::writeString(replyWriter(), reply) + "\n";
}

void ApiSession::processRequest(const Json::Value& request, Json::Value& reply)
{
    try
    {
        dispatch(request, reply);
    }
    catch (const std::exception& e)
    {
        // Replaces the whole reply, including any id already set.
        reply = errorReply("500", e.what());
    }
}

void ApiSession::dispatch(const Json::Value& jRequest, Json::Value& jResponse)
{
    jResponse["jsonrpc"] = "2.0";

    // A missing or null id, or an empty array or object, is rejected first. A non-empty array or
    // object fails the type check below instead.
    if (!jRequest.isMember("id") || jRequest["id"].isNull() ||
        ((jRequest["id"].isArray() || jRequest["id"].isObject()) && jRequest["id"].empty()))
    {
        jResponse["id"] = Json::Value::null;
        setApiError(jResponse, -32600, "Invalid Request (missing or empty id)");
        return;
    }
    const Json::Value& id = jRequest["id"];
    // Numbers from 0 to 2^32-1 stay numbers (7.0 becomes 7), and strings stay strings. Values such
    // as -1, 2^32, true or a non-empty array give a null id and an error.
    if (isUInt32(id))
        jResponse["id"] = static_cast<unsigned>(id.asDouble());
    else if (id.isString())
        jResponse["id"] = id.asString();
    else
    {
        jResponse["id"] = Json::Value::null;
        setApiError(jResponse, -32600, "Invalid Request (id has invalid type)");
        return;
    }

    std::string jsonrpc, method;
    if (!getRequestValue("jsonrpc", jsonrpc, jRequest, jResponse) || jsonrpc != "2.0" ||
        !getRequestValue("method", method, jRequest, jResponse))
    {
        // Overwrites the reader's own error, so every failure here, including a jsonrpc other than
        // "2.0", answers -32600 Invalid Request.
        setApiError(jResponse, -32600, "Invalid Request");
        return;
    }

    // Until authenticated, only api_authorize is accepted; an authenticated session may still call
    // it again.
    if (!m_authenticated || method == "api_authorize")
    {
        if (method != "api_authorize")
        {
            setApiError(jResponse, -403, "Authorization needed");
            return;
        }
        // Cleared first, so any api_authorize that fails (no params object, missing or empty psw,
        // wrong password) leaves the session unauthenticated, even one that started without a
        // password.
        m_authenticated = false;
        Json::Value params;
        std::string psw;
        if (!getRequestValue(params, jRequest, jResponse) || !getRequestValue("psw", psw, params, jResponse))
            return;
        if (passwordsMatch(psw, m_password))
            m_authenticated = true;
        else
        {
            setApiError(jResponse, -401, "Invalid password");
            std::cerr << "API : Invalid password provided.";
        }
        return;
    }

    NoteLog() << "API : Method " << printable(method) << " requested";

    const auto& methods = apiMethods();
    auto handler = methods.find(method);
    if (handler == methods.end())
    {
        setApiError(jResponse, -32601, "Method not found");
        return;
    }
    // Either pointer may be null; handlers that need the missing one throw, and processRequest
    // turns that into error "500".
    ApiCall call{jRequest, jResponse, m_readonly, Farm::m_this, PoolManager::m_this};
    handler->second(call);
}
}  // namespace eth
}  // namespace dev
