/*
 * Turns a pool address text into its parts and words the reasons a text cannot be used. The
 * constructor splits the scheme, the credentials, the host and port, and the path, then classifies
 * the host. Backtick-quoted runs in the credentials are protected during the split.
 * Percent-decoding is applied last, after every split. Family, SecLevel and Version look the
 * scheme up in one static table on each call. Parse builds a URI, hands any constructor error to
 * Refusal, and otherwise asks Unusable, so a caller gets either an address or one message.
 */
#include "vashmore/pool/URI.h"

#include "vashmore/libdevcore/LineFramer.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <stdexcept>

namespace dev
{
namespace
{
// One row of the scheme table. A version of 999 marks a scheme whose stratum version is not fixed
// by its name; KnownSchemes leaves those rows out.
struct SchemeAttributes
{
    ProtocolFamily family;
    TransportSecurity secLevel;
    unsigned version;
};

// Built once on first use and keyed by lowercase names, which is why the constructor lowercases
// the scheme before looking it up. "tls12" and "ssl" map to the same security level.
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
    // Each char is cast to unsigned char before std::tolower, because passing a negative char
    // value to it is undefined.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

void replaceAll(std::string& s, const std::string& from, const std::string& to)
{
    // With an empty pattern, find would match at the same position again and again, and the loop
    // would never advance when the replacement is also empty.
    if (from.empty())
        return;
    // The search resumes after the inserted text, so a replacement that contains the pattern is
    // not matched again. For example, "a" to "aa" turns "aa" into "aaaa" and stops.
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
            // A "%" needs two bytes after it; "%4" at the end of the text fails.
            if (i + 3 > in.size())
                return false;
            std::string two = in.substr(i + 1, 2);
            char* end = nullptr;
            long value = std::strtol(two.c_str(), &end, 16);
            // strtol must read at least one character. Both bytes are consumed even when only the
            // first is a hex digit, and "%41" yields 'A'.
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
    // On a failed decode the part keeps its raw text, so a stray "%" leaves the part undecoded
    // instead of refusing the address.
    if (urlDecode(s, out))
        s = out;
}

bool isLineBreak(char c)
{
    return c == '\n' || c == '\r';
}

// The value of a port text of one to five digits, or -1 for any other text.
long portValue(const std::string& text)
{
    // Five digits at most keeps stoul from overflowing; values up to 99999 come back and the
    // caller checks the 65535 bound. "0" gives 0, which the constructor accepts and Unusable later
    // refuses.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return static_cast<long>(std::stoul(text));
}

bool isIPv6(const std::string& text)
{
    boost::system::error_code ec;
    // The error_code overload reports failure in ec instead of throwing.
    boost::asio::ip::make_address_v6(text, ec);
    return !ec;
}

bool isAlnum(char c)
{
    // ASCII only, so unlike std::isalnum it does not depend on the locale.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Labels of letters, digits and inner hyphens, joined by single dots.
bool isDnsName(const std::string& host)
{
    size_t start = 0;
    for (;;)
    {
        size_t end = host.find('.', start);
        if (end == std::string::npos)
            end = host.size();
        // An empty label fails, so "", "a..b" and "a." are refused, and so is a label that starts
        // or ends with a hyphen. "pool.example" passes.
        if (end == start || !isAlnum(host[start]) || !isAlnum(host[end - 1]))
            return false;
        for (size_t i = start; i < end; ++i)
            if (!isAlnum(host[i]) && host[i] != '-')
                return false;
        if (end == host.size())
            return true;
        start = end + 1;
    }
}

// Splits text at pos (a byte that belongs to neither side).
void splitAt(const std::string& text, size_t pos, std::string& left, std::string& right)
{
    left = text.substr(0, pos);
    right = text.substr(pos + 1);
}

const char* const kUriForm = "scheme://[user[.workername][:password]@]hostname:port";
const char* const kBracketForm = "expected [address]:port, as in [::1]:3333";

// The address as a message shows it: credentials hidden, the rest as given.
std::string shownUri(const std::string& text)
{
    const size_t scheme = text.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t at = text.rfind('@');
    if (at == std::string::npos || at < start)
        return text;
    return text.substr(0, start) + "***" + text.substr(at);
}

// The port text of the host part (after the credentials, before a path).
std::string portText(const std::string& text)
{
    const size_t scheme = text.find("://");
    size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t at = text.rfind('@');
    if (at != std::string::npos && at >= start)
        start = at + 1;
    // When there is no "/", npos minus start is still huge, so substr runs to the end of the text.
    const std::string hostPort = text.substr(start, text.find('/', start) - start);
    const size_t close = hostPort.rfind(']');
    const size_t colon = hostPort.rfind(':');
    // A colon before the last "]" lies inside an IPv6 address. With "[::1]:3333" this gives
    // "3333", but "[::1]" alone gives no port. The last colon is taken, so "h:1:2" gives "2".
    if (colon == std::string::npos || (close != std::string::npos && colon < close))
        return {};
    return hostPort.substr(colon + 1);
}

// Why a port text is not a port from 1 to 65535 (digits only), or empty.
std::string portProblem(const std::string& port, const std::string& text)
{
    const bool digits = !port.empty() && port.find_first_not_of("0123456789") == std::string::npos;
    const size_t first = port.find_first_not_of('0');
    // Leading zeros are skipped before the length check, so "0003333" counts as four digits. A
    // text of zeros only is reported as port 0.
    if (digits && first == std::string::npos)
        return "port 0 of " + shownUri(text) + " cannot be used; expected a port from 1 to 65535";
    // The length check runs before stoul so that it cannot overflow. For example, "65536" passes
    // the length check but fails the bound.
    if (!digits || port.size() - first > 5 || std::stoul(port.substr(first)) > 65535)
        return "the port \"" + port + "\" of " + shownUri(text) + " is not a number from 1 to 65535";
    return {};
}

// The schemes a pool address may have, as one text.
std::string usableSchemes()
{
    // The result reads "getwork http " followed by the three unversioned stratum names and then
    // the versioned ones. Each name is followed by a blank, and pop_back drops the last blank. The
    // simulation scheme is never listed.
    std::string all = URI::KnownSchemes(ProtocolFamily::GETWORK) + "stratum stratums stratumss " +
                      URI::KnownSchemes(ProtocolFamily::STRATUM);
    all.pop_back();
    return all;
}

bool startsWith(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

}  // namespace

URI::URI(const std::string& text, bool allowSimulation) : m_text(text)
{
    // Every split below takes one pass over its part; the length bound keeps
    // the quoted-run replacements small.
    if (text.size() > kMaxLength)
        throw std::runtime_error("URI too long");

    // "scheme://authority", the scheme made of letters, digits and "+", the
    // authority without line breaks; anything else leaves every part empty.
    size_t schemeEnd = 0;
    while (schemeEnd < text.size() && (isAlnum(text[schemeEnd]) || text[schemeEnd] == '+'))
        ++schemeEnd;
    // Without "://" right after the scheme the constructor returns quietly. Every part stays
    // empty, the password stays "X", and Unusable later reports that there is no scheme.
    if (schemeEnd == 0 || text.compare(schemeEnd, 3, "://") != 0)
        return;
    // A line break anywhere after "://" is treated the same way as a text with no scheme.
    if (std::any_of(text.begin() + static_cast<std::ptrdiff_t>(schemeEnd + 3), text.end(), isLineBreak))
        return;
    m_scheme = lower(text.substr(0, schemeEnd));
    m_authority = text.substr(schemeEnd + 3);
    if (m_authority.empty())
        throw std::runtime_error("Invalid authority");
    // The simulation scheme is refused with the same message as an unknown scheme; Parse always
    // constructs with simulation disallowed.
    if (!allowSimulation && m_scheme == "simulation")
        throw std::runtime_error("Invalid scheme");
    if (!schemes().count(m_scheme))
        throw std::runtime_error("Invalid scheme");

    // Credentials end at the last "@".
    size_t at = m_authority.rfind('@');
    if (at != std::string::npos)
        splitAt(m_authority, at, m_userinfo, m_hostAndPath);
    else
        m_hostAndPath = m_authority;

    if (!m_userinfo.empty())
    {
        // Quoted runs hide their dots, colons and at-signs from the split.
        std::map<std::string, std::string> quoted;
        unsigned n = 0;
        for (size_t open = m_userinfo.find('`'); open != std::string::npos;)
        {
            size_t close = m_userinfo.find('`', open + 1);
            if (close == std::string::npos)
                break;
            // Each backtick pair's inner text is keyed "_0", "_1" and so on; an unpaired backtick
            // stops the scan and is left as it is.
            quoted["_" + std::to_string(n++)] = m_userinfo.substr(open + 1, close - open - 1);
            open = m_userinfo.find('`', close + 1);
        }
        for (const auto& [key, inner] : quoted)
            replaceAll(m_userinfo, "`" + inner + "`", "`" + key + "`");

        // user.worker:password, user:password, user.worker or user: the
        // password after the last ":", the worker after the last "." before it.
        const size_t colon = m_userinfo.rfind(':');
        // The dot must come before the password's colon. So "a.b.c:p" gives the user "a.b", the
        // worker "c" and the password "p", while "u:p.x" gives the user "u" and the password
        // "p.x".
        const size_t dot = colon == std::string::npos ? m_userinfo.rfind('.') : m_userinfo.rfind('.', colon);
        if (colon != std::string::npos && dot != std::string::npos && dot < colon)
        {
            m_user = m_userinfo.substr(0, dot);
            m_workername = m_userinfo.substr(dot + 1, colon - dot - 1);
            m_password = m_userinfo.substr(colon + 1);
        }
        else if (colon != std::string::npos)
            splitAt(m_userinfo, colon, m_user, m_password);
        else if (dot != std::string::npos)
            splitAt(m_userinfo, dot, m_user, m_workername);
        else
            m_user = m_userinfo;

        // Placeholders are put back in every part. For example, "`a.b`.w:p" splits as "`_0`.w:p"
        // and ends with the user "`a.b`", whose backticks are stripped below. UserInfo keeps its
        // backticks.
        for (const auto& [key, inner] : quoted)
            for (std::string* part : {&m_userinfo, &m_user, &m_workername, &m_password})
                replaceAll(*part, "`" + key + "`", inner);
    }

    // The path begins at the first "/" and keeps that slash.
    size_t slash = m_hostAndPath.find('/');
    if (slash == std::string::npos)
        m_hostPort = m_hostAndPath;
    else
    {
        m_hostPort = m_hostAndPath.substr(0, slash);
        m_pathPart = m_hostAndPath.substr(slash);
    }
    // May throw any of the host errors, which Refusal then words.
    const HostPort split = SplitHostPort(m_hostPort);
    m_host = lower(split.host);
    if (!split.port.empty())
    {
        const long port = portValue(split.port);
        // "1:2" and "abc" get -1 from portValue and are refused here; port 0 passes.
        if (port < 0 || port > 65535)
            throw std::runtime_error("Invalid port " + split.port);
        m_port = static_cast<uint16_t>(port);
    }
    else if (split.colon && (m_host.empty() || m_host[0] != '['))
        m_host += ':';  // "h:" is taken as the host "h:" without a port
    // For example, "u@:3333" leaves the host empty.
    if (m_host.empty())
        throw std::runtime_error("Missing host");
    // Lowercased only after the split, which worked on the text as given.
    m_hostPort = lower(m_hostPort);

    if (!m_pathPart.empty())
    {
        // The fragment after the last "#", the query after the last "?" before it.
        const size_t hash = m_pathPart.rfind('#');
        // Only a "?" before the last "#" starts a query. "/a?b#c" gives "/a", "b" and "c", while
        // "/a#x?y" gives the path "/a" and the fragment "x?y".
        const size_t question = hash == std::string::npos ? m_pathPart.rfind('?') : m_pathPart.rfind('?', hash);
        // The part always starts with "/", so neither mark can be at position 0.
        if (hash != std::string::npos && question != std::string::npos && question > 0)
        {
            m_path = m_pathPart.substr(0, question);
            m_query = m_pathPart.substr(question + 1, hash - question - 1);
            m_fragment = m_pathPart.substr(hash + 1);
        }
        else if (hash != std::string::npos && hash > 0)
            splitAt(m_pathPart, hash, m_path, m_fragment);
        else if (question != std::string::npos && question > 0)
            splitAt(m_pathPart, question, m_path, m_query);
        else
            m_path = m_pathPart;
    }

    boost::system::error_code ec;
    // The host is tried as IPv6 text, then as IPv4; any IPv4 address whose first byte is 127
    // counts as loopback.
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
            m_hostKind = isDnsName(m_host) ? DnsName : Name;
    }

    // Backticks are stripped only after the quoted runs have been restored. UserInfo keeps its
    // backticks.
    for (std::string* part : {&m_user, &m_password, &m_workername})
        part->erase(std::remove(part->begin(), part->end(), '`'), part->end());

    // Decoding comes after all the splits, so an encoded "%3A" in a password becomes ":" without
    // splitting it. The scheme and the host are never decoded.
    for (std::string* part : {&m_userinfo, &m_hostAndPath, &m_hostPort, &m_pathPart, &m_path, &m_query, &m_fragment,
             &m_user, &m_password, &m_workername})
        decodeInPlace(*part);
}

ProtocolFamily URI::Family() const
{
    auto it = schemes().find(m_scheme);
    // Only an empty scheme, from a text without "://", misses the table, because the constructor
    // throws on any other unknown scheme.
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
    // Rejoins user and worker with the dot the split removed: "u" and "w" give "u.w".
    return m_workername.empty() ? m_user : m_user + "." + m_workername;
}

std::string URI::KnownSchemes(ProtocolFamily family)
{
    std::string out;
    // The map iterates alphabetically, so GETWORK gives "getwork http ".
    for (const auto& [name, attr] : schemes())
        if (attr.family == family && attr.version != 999)
            out += name + " ";
    return out;
}

URI::HostPort URI::SplitHostPort(const std::string& text)
{
    HostPort out;
    if (!text.empty() && text[0] == '[')
    {
        // "[address]", "[address]:" or "[address]:port".
        const size_t close = text.find(']');
        if (close == std::string::npos)
            throw std::runtime_error("Unclosed bracket");
        if (!isIPv6(text.substr(1, close - 1)))
            throw std::runtime_error("No IPv6 address in brackets");
        // Only ":" may follow "]". "[::1]" has no colon, and "[::1]:" has a colon with an empty
        // port.
        if (close + 1 < text.size() && text[close + 1] != ':')
            throw std::runtime_error("Text after bracket " + text.substr(close + 1));
        out.host = text.substr(0, close + 1);
        out.colon = close + 1 < text.size();
        if (out.colon)
            out.port = text.substr(close + 2);
        return out;
    }
    if (text.find_first_of("[]") != std::string::npos)
        throw std::runtime_error("Bracket in host");
    // Without brackets an IPv6 address and a port cannot be told apart.
    const size_t lastColon = text.rfind(':');
    // Refused only with two or more colons, where the whole text or the text before the last colon
    // reads as IPv6. "::1:3333" is refused, while "h:1:2" passes and is refused later as an
    // invalid port.
    if (lastColon != std::string::npos && text.find(':') != lastColon &&
        (isIPv6(text) || isIPv6(text.substr(0, lastColon))))
        throw std::runtime_error("IPv6 address without brackets");
    // Any other colon ends the host: "h:1:2" has the port "1:2".
    const size_t colon = text.find(':');
    out.host = text.substr(0, colon);
    out.colon = colon != std::string::npos;
    if (out.colon)
        out.port = text.substr(colon + 1);
    return out;
}

std::string URI::HostAddress() const
{
    // Brackets are stripped only when both are there: "[::1]" becomes "::1".
    if (m_host.size() > 2 && m_host.front() == '[' && m_host.back() == ']')
        return m_host.substr(1, m_host.size() - 2);
    return m_host;
}

std::string URI::Refusal(const std::string& text, const std::string& what)
{
    const std::string shown = printable(shownUri(text));
    // Each branch matches a message text thrown above, so rewording a throw makes its error fall
    // through to the port check or be passed on unchanged.
    if (what == "Invalid scheme")
        return "Invalid scheme \"" + printable(text.substr(0, text.find("://"))) + "\" in " + shown +
               "; the schemes are " + usableSchemes();
    if (what == "Unclosed bracket")
        return "the IPv6 address of " + shown + " has no closing \"]\"; " + kBracketForm;
    if (what == "No IPv6 address in brackets")
        return "the brackets of " + shown + " hold no IPv6 address; " + kBracketForm;
    static const std::string textAfter = "Text after bracket ";
    if (startsWith(what, textAfter))
        return "the IPv6 address of " + shown + " is followed by \"" + printable(what.substr(textAfter.size())) +
               "\"; " + kBracketForm;
    if (what == "Bracket in host")
        return "the host of " + shown +
               " has a bracket in it; brackets go only around an IPv6 address, as in [::1]:3333";
    if (what == "IPv6 address without brackets")
        return "the IPv6 address of " + shown + " needs brackets; " + kBracketForm;
    // A port the address cannot hold is named as any other bad port; the
    // parser says where the port begins.
    static const std::string invalidPort = "Invalid port ";
    const std::string port = startsWith(what, invalidPort) ? what.substr(invalidPort.size()) : portText(text);
    const std::string problem = port.empty() ? std::string() : portProblem(port, text);
    return problem.empty() ? what : problem;
}

std::string URI::Parse(const std::string& text, std::shared_ptr<URI>& out)
{
    // Emptied first, so out stays empty on every refusal.
    out.reset();
    std::shared_ptr<URI> uri;
    try
    {
        uri = std::make_shared<URI>(text);
    }
    catch (const std::exception& e)
    {
        return Refusal(text, e.what());
    }
    std::string problem = Unusable(text, *uri);
    if (problem.empty())
        out = std::move(uri);
    return problem;
}

std::string URI::Unusable(const std::string& text, const URI& uri)
{
    // The checks run in order and the first failure is reported: empty text, no scheme, no port, a
    // bad port, then a bad host character.
    if (text.empty())
        return std::string("the pool address is empty; expected ") + kUriForm;
    if (uri.Scheme().empty())
        return "\"" + shownUri(text) + "\" has no scheme; expected " + kUriForm;
    const std::string port = portText(text);
    // The constructor accepts "h" without a port, leaving port 0, so this is where such a text is
    // refused.
    if (port.empty())
        return shownUri(text) + " has no port; expected " + kUriForm;
    const std::string problem = portProblem(port, text);
    if (!problem.empty())
        return problem;
    // Bytes 0 to 32 and 127 are refused; bytes from 128 up pass, because of the unsigned char.
    if (std::any_of(uri.Host().begin(), uri.Host().end(), [](unsigned char c) { return c <= ' ' || c == 127; }))
        return "the host \"" + printable(uri.Host()) + "\" of " + printable(shownUri(text)) +
               " has a blank or a control character in it";
    return {};
}

}  // namespace dev
