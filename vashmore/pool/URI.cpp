#include "vashmore/pool/URI.h"

#include <boost/asio/ip/address.hpp>
#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>
#include <stdexcept>

namespace dev
{
namespace
{
struct SchemeAttributes
{
    ProtocolFamily family;
    TransportSecurity secLevel;
    unsigned version;
};

const std::map<std::string, SchemeAttributes>& schemes()
{
    using F = ProtocolFamily;
    using S = TransportSecurity;
    static const std::map<std::string, SchemeAttributes> table = {
        {"stratum+tcp", {F::STRATUM, S::Plain, 0}},
        {"stratum1+tcp", {F::STRATUM, S::Plain, 1}},
        {"stratum2+tcp", {F::STRATUM, S::Plain, 2}},
        {"stratum3+tcp", {F::STRATUM, S::Plain, 3}},
        {"stratum+tls", {F::STRATUM, S::AnyTls, 0}},
        {"stratum1+tls", {F::STRATUM, S::AnyTls, 1}},
        {"stratum2+tls", {F::STRATUM, S::AnyTls, 2}},
        {"stratum3+tls", {F::STRATUM, S::AnyTls, 3}},
        {"stratum+tls12", {F::STRATUM, S::Tls12Only, 0}},
        {"stratum1+tls12", {F::STRATUM, S::Tls12Only, 1}},
        {"stratum2+tls12", {F::STRATUM, S::Tls12Only, 2}},
        {"stratum3+tls12", {F::STRATUM, S::Tls12Only, 3}},
        {"stratum+ssl", {F::STRATUM, S::Tls12Only, 0}},
        {"stratum1+ssl", {F::STRATUM, S::Tls12Only, 1}},
        {"stratum2+ssl", {F::STRATUM, S::Tls12Only, 2}},
        {"stratum3+ssl", {F::STRATUM, S::Tls12Only, 3}},
        {"http", {F::GETWORK, S::Plain, 0}},
        {"getwork", {F::GETWORK, S::Plain, 0}},
        {"stratum", {F::STRATUM, S::Plain, 999}},
        {"stratums", {F::STRATUM, S::AnyTls, 999}},
        {"stratumss", {F::STRATUM, S::Tls12Only, 999}},
        {"simulation", {F::SIMULATION, S::Plain, 999}},
    };
    return table;
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

void replaceAll(std::string& s, const std::string& from, const std::string& to)
{
    if (from.empty())
        return;
    for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
}

// Decodes "+" and "%xx"; false (and out unspecified) when a "%" is not followed
// by two characters that begin with a hex number.
bool urlDecode(const std::string& in, std::string& out)
{
    out.clear();
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i)
    {
        if (in[i] == '%')
        {
            if (i + 3 > in.size())
                return false;
            std::string two = in.substr(i + 1, 2);
            char* end = nullptr;
            long value = std::strtol(two.c_str(), &end, 16);
            if (end == two.c_str())
                return false;
            out.push_back(static_cast<char>(value & 0xff));
            i += 2;
        }
        else if (in[i] == '+')
            out.push_back(' ');
        else
            out.push_back(in[i]);
    }
    return true;
}

void decodeInPlace(std::string& s)
{
    std::string out;
    if (urlDecode(s, out))
        s = out;
}
}  // namespace

URI::URI(const std::string& text, bool allowSimulation) : m_text(text)
{
    static const std::regex schemeRe(R"(^([a-zA-Z0-9\+]{1,})\:\/\/(.*)$)");
    std::smatch m;
    if (!std::regex_search(text, m, schemeRe))
        return;
    m_scheme = lower(m[1].str());
    m_authority = m[2].str();
    if (m_authority.empty())
        throw std::runtime_error("Invalid authority");
    if (!allowSimulation && m_scheme == "simulation")
        throw std::runtime_error("Invalid scheme");
    if (!schemes().count(m_scheme))
        throw std::runtime_error("Invalid scheme");

    static const std::regex atRe(R"(^(.*)\@(.*)$)");
    if (std::regex_search(m_authority, m, atRe))
    {
        m_userinfo = m[1].str();
        m_hostAndPath = m[2].str();
    }
    else
        m_hostAndPath = m_authority;

    if (!m_userinfo.empty())
    {
        // Quoted runs hide their dots, colons and at-signs from the split.
        static const std::regex quotedRe("`[^`]*`");
        std::map<std::string, std::string> quoted;
        unsigned n = 0;
        for (auto it = std::sregex_iterator(m_userinfo.begin(), m_userinfo.end(), quotedRe);
             it != std::sregex_iterator(); ++it, ++n)
        {
            std::string run = it->str();
            quoted["_" + std::to_string(n)] = run.substr(1, run.size() - 2);
        }
        for (const auto& [key, inner] : quoted)
            replaceAll(m_userinfo, "`" + inner + "`", "`" + key + "`");

        static const std::regex full(R"(^(.*)\.(.*)\:(.*)$)");
        static const std::regex userPass(R"(^(.*)\:(.*)$)");
        static const std::regex userWorker(R"(^(.*)\.(.*)$)");
        if (std::regex_search(m_userinfo, m, full))
        {
            m_user = m[1].str();
            m_workername = m[2].str();
            m_password = m[3].str();
        }
        else if (std::regex_search(m_userinfo, m, userPass))
        {
            m_user = m[1].str();
            m_password = m[2].str();
        }
        else if (std::regex_search(m_userinfo, m, userWorker))
        {
            m_user = m[1].str();
            m_workername = m[2].str();
        }
        else
            m_user = m_userinfo;

        for (const auto& [key, inner] : quoted)
            for (std::string* part : {&m_userinfo, &m_user, &m_workername, &m_password})
                replaceAll(*part, "`" + key + "`", inner);
    }

    size_t slash = m_hostAndPath.find('/');
    if (slash == std::string::npos)
        m_hostPort = m_hostAndPath;
    else
    {
        m_hostPort = m_hostAndPath.substr(0, slash);
        m_pathPart = m_hostAndPath.substr(slash);
    }
    m_hostPort = lower(m_hostPort);

    static const std::regex portRe(R"(^(.*)\:([0-9]{1,5})$)");
    if (std::regex_search(m_hostPort, m, portRe))
    {
        m_host = m[1].str();
        m_port = boost::lexical_cast<uint16_t>(m[2].str());
    }
    else
        m_host = m_hostPort;
    if (m_host.empty())
        throw std::runtime_error("Missing host");

    if (!m_pathPart.empty())
    {
        static const std::regex pqf(R"((\/.*)\?(.*)\#(.*)$)");
        static const std::regex pf(R"((\/.*)\#(.*)$)");
        static const std::regex pq(R"((\/.*)\?(.*)$)");
        if (std::regex_search(m_pathPart, m, pqf))
        {
            m_path = m[1].str();
            m_query = m[2].str();
            m_fragment = m[3].str();
        }
        else if (std::regex_search(m_pathPart, m, pf))
        {
            m_path = m[1].str();
            m_fragment = m[2].str();
        }
        else if (std::regex_search(m_pathPart, m, pq))
        {
            m_path = m[1].str();
            m_query = m[2].str();
        }
        else
            m_path = m_pathPart;
    }

    boost::system::error_code ec;
    auto v6 = boost::asio::ip::make_address_v6(m_host, ec);
    if (!ec)
    {
        m_hostKind = IPv6;
        m_loopBack = v6.is_loopback();
    }
    else
    {
        auto v4 = boost::asio::ip::make_address_v4(m_host, ec);
        if (!ec)
        {
            m_hostKind = IPv4;
            m_loopBack = v4.to_bytes()[0] == 127;
        }
        else
        {
            static const std::regex dnsRe(
                R"(^(([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\-]*[a-zA-Z0-9])\.)*([A-Za-z0-9]|[A-Za-z0-9][A-Za-z0-9\-]*[A-Za-z0-9])$)");
            m_hostKind = std::regex_match(m_host, dnsRe) ? DnsName : Name;
        }
    }

    for (std::string* part : {&m_user, &m_password, &m_workername})
        part->erase(std::remove(part->begin(), part->end(), '`'), part->end());

    for (std::string* part : {&m_userinfo, &m_hostAndPath, &m_hostPort, &m_pathPart, &m_path, &m_query, &m_fragment,
             &m_user, &m_password, &m_workername})
        decodeInPlace(*part);
}

ProtocolFamily URI::Family() const
{
    auto it = schemes().find(m_scheme);
    return it == schemes().end() ? ProtocolFamily::GETWORK : it->second.family;
}

TransportSecurity URI::SecLevel() const
{
    auto it = schemes().find(m_scheme);
    return it == schemes().end() ? TransportSecurity::Plain : it->second.secLevel;
}

unsigned URI::Version() const
{
    auto it = schemes().find(m_scheme);
    return it == schemes().end() ? 0 : it->second.version;
}

std::string URI::UserDotWorker() const
{
    return m_workername.empty() ? m_user : m_user + "." + m_workername;
}

std::string URI::KnownSchemes(ProtocolFamily family)
{
    std::string out;
    for (const auto& [name, attr] : schemes())
        if (attr.family == family && attr.version != 999)
            out += name + " ";
    return out;
}

}  // namespace dev
