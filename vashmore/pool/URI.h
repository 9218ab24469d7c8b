#pragma once
// One pool address: scheme, credentials, host, port and path, classified by the
// static scheme table, plus the run-time connection state the pool side keeps.
// The constructor throws std::runtime_error on a malformed text, with one of:
//   "Invalid authority", "Invalid scheme", "Missing host", "URI too long";
//   "Invalid port " and the port text as given: five digits above 65535, or
//     anything after the host's colon that is not digits alone ("1:2", "abc");
//   for the host: "Unclosed bracket" ("[::1:3333"), "No IPv6 address in
//     brackets" ("[]:3333", "[1.2.3.4]:1"), "Text after bracket " and that
//     text ("[::1]x:3333"), "Bracket in host" ("h[1]:1"), "IPv6 address
//     without brackets" ("::1:3333", "fe80::1").
// An IPv6 host is written in brackets, "[::1]:3333"; Host() keeps them.
// A text without "://" is not an error and leaves every part empty.
// Parsing takes time linear in the length, which is at most kMaxLength bytes.
// Refusal() and Unusable() say why a text cannot be used, in the words shown
// after "Bad URI : "; Parse() asks both, for every place that takes a pool
// address from outside (-P, the API), so that each refuses the same texts
// for the same reasons.

#include <cstdint>
#include <memory>
#include <string>

namespace dev
{
enum class ProtocolFamily : unsigned { GETWORK = 0, STRATUM = 1, SIMULATION = 2 };
enum class TransportSecurity : unsigned { Plain = 0, Tls12Only = 1, AnyTls = 2 };

class URI
{
public:
    enum HostKind : int32_t { Unset = 0, Name = 1, DnsName = 2, IPv4 = 3, IPv6 = 4 };
    static constexpr size_t kMaxLength = 4096;

    explicit URI(const std::string& text, bool allowSimulation = false);

    ProtocolFamily Family() const;
    TransportSecurity SecLevel() const;
    unsigned Version() const;
    std::string UserDotWorker() const;
    HostKind HostNameType() const { return m_hostKind; }
    bool IsLoopBack() const { return m_loopBack; }

    // Names of the family's rows with a fixed version, each followed by a blank.
    static std::string KnownSchemes(ProtocolFamily family);

    // Why the constructor refused text, from its error what: the schemes that
    // work after "Invalid scheme", the port and the bracket errors named with
    // the text (credentials hidden), any other error as it is.
    static std::string Refusal(const std::string& text, const std::string& what);
    // Why a text the constructor took names no pool to connect to (empty, no
    // scheme, no port, a port that is not a number from 1 to 65535, a host
    // with a blank or a control character), or empty when it can be used.
    // Credentials are not shown.
    static std::string Unusable(const std::string& text, const URI& uri);
    // A pool address from outside: empty, with the address in out; or why it
    // names no pool (Refusal's or Unusable's words), with out empty. The
    // simulation scheme is refused.
    static std::string Parse(const std::string& text, std::shared_ptr<URI>& out);

    // An address's host part split at the colon that ends the host: "h" is
    // "h" alone; "h:3333", "h:", "h:1:2" are "h" and the port text "3333",
    // "", "1:2"; "[::1]:3333" is "[::1]" and "3333"; the constructor splits
    // with it. Throws std::runtime_error with the host errors
    // above ("Unclosed bracket", "No IPv6 address in brackets", "Text after
    // bracket ...", "Bracket in host", "IPv6 address without brackets"),
    // which Refusal() words with the text.
    struct HostPort
    {
        std::string host;    // as given; an IPv6 address keeps its brackets
        bool colon = false;  // a colon follows the host
        std::string port;    // as given, after that colon
    };
    static HostPort SplitHostPort(const std::string& text);

    const std::string& Scheme() const { return m_scheme; }
    const std::string& Host() const { return m_host; }
    // The host as a resolver takes it: an IPv6 address without its brackets.
    std::string HostAddress() const;
    uint16_t Port() const { return m_port; }
    const std::string& User() const { return m_user; }
    const std::string& Password() const { return m_password; }
    const std::string& Workername() const { return m_workername; }
    const std::string& Path() const { return m_path; }
    const std::string& Query() const { return m_query; }
    const std::string& Fragment() const { return m_fragment; }
    const std::string& Text() const { return m_text; }
    const std::string& UserInfo() const { return m_userinfo; }

    unsigned StratumMode() const { return m_stratumMode; }
    void SetStratumMode(unsigned mode) { m_stratumMode = static_cast<uint16_t>(mode); }
    void SetStratumMode(unsigned mode, bool confirmed)
    {
        m_stratumMode = static_cast<uint16_t>(mode);
        m_stratumModeConfirmed = confirmed;
    }
    bool StratumModeConfirmed() const { return m_stratumModeConfirmed; }
    bool IsUnrecoverable() const { return m_unrecoverable; }
    void MarkUnrecoverable() { m_unrecoverable = true; }
    bool Responds() const { return m_responds; }
    void SetResponds(bool value) { m_responds = value; }

private:
    std::string m_scheme;
    std::string m_authority;
    std::string m_userinfo;
    std::string m_hostAndPath;
    std::string m_hostPort;
    std::string m_pathPart;
    std::string m_host;
    std::string m_path;
    std::string m_query;
    std::string m_fragment;
    std::string m_user;
    std::string m_password = "X";
    std::string m_workername;
    std::string m_text;
    uint16_t m_stratumMode = 999;
    uint16_t m_port = 0;
    bool m_stratumModeConfirmed = false;
    bool m_unrecoverable = false;
    bool m_responds = false;
    HostKind m_hostKind = Unset;
    bool m_loopBack = false;
};

}  // namespace dev
