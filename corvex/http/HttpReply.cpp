/*
 * Builds one HTTP/1.1 response text from the status, the headers and an optional body, and hands
 * it to the connection found by id, asking it to close after writing. A connection that is gone or
 * no longer writable gets nothing.
 */
#include "corvex/http/HttpReply.h"

#include <cstring>

#include "corvex/http/HttpConnection.h"
#include "corvex/network/PoolText.h"
#include "corvex/runtime/Logger.h"

namespace corvex {

bool HttpReply::isAlive() const
{
    const HttpConnection *conn = HttpConnection::get(m_id);

    return conn && conn->isWritable();
}


void HttpReply::setHeader(const std::string &name, const std::string &value)
{
    // emplace keeps an existing entry, so a Content-Length or Connection that the caller set
    // before end() wins over the one end() adds.
    m_headers.emplace(name, value);
}


void HttpReply::end(const char *body, size_t size)
{
    HttpConnection *conn = HttpConnection::get(m_id);
    if (!conn || !conn->isWritable()) {
        return;
    }

    // Example: end("ok") measures 2 bytes and adds "Content-Length: 2"; a null body adds no
    // Content-Length.
    if (body && size == 0) {
        size = strlen(body);
    }
    if (size != 0) {
        setHeader("Content-Length", std::to_string(size));
    }
    setHeader("Connection", "close");

    std::string text = "HTTP/1.1 " + std::to_string(m_status) + " " + HttpMessage::statusName(m_status) + "\r\n";
    for (const auto &header : m_headers) {
        text += header.first + ": " + header.second + "\r\n";
    }
    text += "\r\n";
    if (body && size) {
        text.append(body, size);
    }

    // The logged size counts the whole response text, headers included, and 31 colours the status
    // red.
    if (m_status >= 400) {
        const auto agent = conn->headers.find("user-agent");
        Logger::print(LogLevel::ERR,
                      "\x1b[0;36m%s \x1b[0m\x1b[0m\x1b[1;35m%s\x1b[0m\x1b[1;37m %s \x1b[0m\x1b[1;%dm%d \x1b[0m\x1b[1;37m%zu "
                      "\x1b[0m\x1b[1;36m%llums \x1b[0m\x1b[0;37m\"%s\"\x1b[0m",
                      conn->ip().c_str(), conn->methodName(), printablePoolText(conn->url.c_str()).c_str(), 31, m_status, text.size(),
                      static_cast<unsigned long long>(conn->elapsed()),
                      agent == conn->headers.end() ? "(null)" : printablePoolText(agent->second.c_str()).c_str());
    }

    conn->write(std::move(text), true);
}


} // namespace corvex
