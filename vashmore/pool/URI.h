#pragma once
// One pool address: scheme, credentials, host, port and path, classified by the
// static scheme table, plus the run-time connection state the pool side keeps.
// The constructor throws std::runtime_error ("Invalid authority", "Invalid scheme",
// "Missing host", "URI too long", or "Invalid port " and the port text as given:
// five digits above 65535, or anything after the host's colon that is not digits
// alone, such as "1:2", "123456" or "abc", unless the host is an IPv6 address) on
// a malformed text; a text without "://" is not an error and leaves every part
// empty.
// Parsing takes time linear in the length, which is at most kMaxLength bytes.

#include <cstdint>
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

    const std::string& Scheme() const { return m_scheme; }
    const std::string& Host() const { return m_host; }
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
