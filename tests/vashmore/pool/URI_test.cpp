#include "vashmore/pool/URI.h"

#include <gtest/gtest.h>

#include <regex>

using namespace dev;

namespace
{
TEST(URI, AllParts)
{
    URI u("stratum+tcp://user.rig:secret@pool.example.com:4444/some/Path?q=1#frag");
    EXPECT_EQ(u.Scheme(), "stratum+tcp");
    EXPECT_EQ(u.User(), "user");
    EXPECT_EQ(u.Workername(), "rig");
    EXPECT_EQ(u.Password(), "secret");
    EXPECT_EQ(u.Host(), "pool.example.com");
    EXPECT_EQ(u.Port(), 4444);
    EXPECT_EQ(u.Path(), "/some/Path");
    EXPECT_EQ(u.Query(), "q=1");
    EXPECT_EQ(u.Fragment(), "frag");
    EXPECT_EQ(u.HostNameType(), URI::DnsName);
    EXPECT_EQ(u.UserDotWorker(), "user.rig");
}

TEST(URI, DesktopCredentialsAndQuoting)
{
    URI desktop("stratum+tcp://ETH:0xabc.worker-GPU#ref@eth.example.com:3333");
    EXPECT_EQ(desktop.User(), "ETH");
    EXPECT_EQ(desktop.Password(), "0xabc.worker-GPU#ref");
    EXPECT_EQ(desktop.Workername(), "");
    EXPECT_EQ(desktop.Fragment(), "");

    URI quoted("stratum://acc.`we.i:r@d`:pw@Pool.Example.COM:1");
    EXPECT_EQ(quoted.User(), "acc");
    EXPECT_EQ(quoted.Workername(), "we.i:r@d");
    EXPECT_EQ(quoted.Password(), "pw");
    EXPECT_EQ(quoted.Host(), "pool.example.com");

    URI encoded("stratum://a%41+b.w%:p@h:1");
    EXPECT_EQ(encoded.User(), "aA b");
    EXPECT_EQ(encoded.Workername(), "w%");  // undecodable part kept as is
}

TEST(URI, HostKinds)
{
    struct Case
    {
        std::string text;
        URI::HostKind kind;
        bool loopBack;
    };
    const Case cases[] = {
        {"stratum://u@127.0.0.1:1", URI::IPv4, true},
        {"stratum://u@10.1.2.3:1", URI::IPv4, false},
        {"stratum://u@[::1]:1", URI::Name, false},
        {"stratum://u@localhost:1", URI::DnsName, false},
        {"stratum://u@bad_host:1", URI::Name, false},
    };
    for (const auto& c : cases)
    {
        URI u(c.text);
        EXPECT_EQ(u.HostNameType(), c.kind) << c.text;
        EXPECT_EQ(u.IsLoopBack(), c.loopBack) << c.text;
    }
}

TEST(URI, Errors)
{
    struct Case
    {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"stratum+tcp://", "Invalid authority"},
        {"nope://h:1", "Invalid scheme"},
        {"simulation://localhost:0", "Invalid scheme"},
        {"stratum://u@:3333", "Missing host"},
        {"stratum://h:70000", "Invalid port 70000"},
        {"stratum://h:65536", "Invalid port 65536"},
        // Whatever follows the host's colon is the port, as given, up to the path.
        {"stratum+tcp://u@127.0.0.1:1:2", "Invalid port 1:2"},
        {"stratum+tcp://u@127.0.0.1:123456", "Invalid port 123456"},
        {"stratum+tcp://u@127.0.0.1:123456789/x", "Invalid port 123456789"},
        {"stratum://a@h::12/?#", "Invalid port :12"},
        {"stratum://.:@h:99999x", "Invalid port 99999x"},
        {"stratum://u@H:ABC", "Invalid port ABC"},
        // Once overflowed the stack of a recursive search (-P and miner_addconnection).
        {"stratum://" + std::string(30000, 'a') + "@h:1", "URI too long"},
        {"stratum://u@h:1/" + std::string(100000, '/'), "URI too long"},
    };
    for (const auto& c : cases)
    {
        try
        {
            URI u(c.text);
            ADD_FAILURE() << c.text;
        }
        catch (const std::exception& e)
        {
            EXPECT_EQ(std::string(e.what()), c.message) << c.text;
        }
    }
    EXPECT_NO_THROW(URI("simulation://localhost:0", true));
    // A colon in brackets, or one with nothing after it, starts no port.
    for (const char* text : {"stratum://u@[::1]:1", "getwork://127.0.0.1:/work"})
        EXPECT_NO_THROW(URI{text}) << text;
    URI plain("no scheme here");
    EXPECT_EQ(plain.Scheme(), "");
    EXPECT_EQ(plain.Port(), 0);
    EXPECT_EQ(plain.HostNameType(), URI::Unset);
}

// An IPv6 host goes in brackets, a port after them; every other shape of
// brackets and colons is refused with the error and the reason people see.
TEST(URI, IPv6HostsAndTheirRefusals)
{
    struct Accepted
    {
        std::string text;
        std::string host;
        std::string address;
        uint16_t port;
        std::string unusable;
    };
    const std::string form = "expected scheme://[user[.workername][:password]@]hostname:port";
    const Accepted accepted[] = {
        {"stratum+tcp://[::1]:3333", "[::1]", "::1", 3333, ""},
        {"stratum+tcp://u.w:p@[FE80::1%lo]:4444/Path", "[fe80::1%lo]", "fe80::1%lo", 4444, ""},
        {"stratum+tcp://a:b@c@[::ffff:1.2.3.4]:1", "[::ffff:1.2.3.4]", "::ffff:1.2.3.4", 1, ""},
        {"stratum+tcp://[::1]", "[::1]", "::1", 0, "stratum+tcp://[::1] has no port; " + form},
        {"stratum+tcp://[::1]:", "[::1]", "::1", 0, "stratum+tcp://[::1]: has no port; " + form},
        // Shapes without brackets keep working.
        {"stratum+tcp://u:p@127.0.0.1:3333", "127.0.0.1", "127.0.0.1", 3333, ""},
        {"stratum+tcp://u:p@Pool.Example.com:3333/x", "pool.example.com", "pool.example.com", 3333, ""},
        {"stratum+tcp://[u]@h:1/[p]", "h", "h", 1, ""},
    };
    for (const auto& c : accepted)
    {
        URI u(c.text);
        EXPECT_EQ(u.Host(), c.host) << c.text;
        EXPECT_EQ(u.HostAddress(), c.address) << c.text;
        EXPECT_EQ(u.Port(), c.port) << c.text;
        EXPECT_EQ(URI::Unusable(c.text, u), c.unusable) << c.text;
    }
    EXPECT_EQ(URI("stratum+tcp://a:b@c@[::1]:1").Password(), "b@c");

    struct Refused
    {
        std::string text;
        std::string what;
        std::string reason;
    };
    const std::string brackets = "; expected [address]:port, as in [::1]:3333";
    const Refused refused[] = {
        {"stratum+tcp://u:p@[::1]:1:2", "Invalid port 1:2",
            "the port \"1:2\" of stratum+tcp://***@[::1]:1:2 is not a number from 1 to 65535"},
        {"stratum+tcp://[::1]:70000", "Invalid port 70000",
            "the port \"70000\" of stratum+tcp://[::1]:70000 is not a number from 1 to 65535"},
        {"stratum+tcp://[::1]:12AB", "Invalid port 12AB",
            "the port \"12AB\" of stratum+tcp://[::1]:12AB is not a number from 1 to 65535"},
        {"stratum+tcp://[::1:3333", "Unclosed bracket",
            "the IPv6 address of stratum+tcp://[::1:3333 has no closing \"]\"" + brackets},
        {"stratum+tcp://u@::1:3333", "IPv6 address without brackets",
            "the IPv6 address of stratum+tcp://***@::1:3333 needs brackets" + brackets},
        {"stratum+tcp://fe80::abcd", "IPv6 address without brackets",
            "the IPv6 address of stratum+tcp://fe80::abcd needs brackets" + brackets},
        {"stratum+tcp://2001:db8::1:99999/x", "IPv6 address without brackets",
            "the IPv6 address of stratum+tcp://2001:db8::1:99999/x needs brackets" + brackets},
        {"stratum+tcp://[]:3333", "No IPv6 address in brackets",
            "the brackets of stratum+tcp://[]:3333 hold no IPv6 address" + brackets},
        {"stratum+tcp://[127.0.0.1]:3333", "No IPv6 address in brackets",
            "the brackets of stratum+tcp://[127.0.0.1]:3333 hold no IPv6 address" + brackets},
        {"stratum+tcp://[::1]x:3333", "Text after bracket x:3333",
            "the IPv6 address of stratum+tcp://[::1]x:3333 is followed by \"x:3333\"" + brackets},
        {"stratum+tcp://[::1]]:3333", "Text after bracket ]:3333",
            "the IPv6 address of stratum+tcp://[::1]]:3333 is followed by \"]:3333\"" + brackets},
        {"stratum+tcp://pool[1].example.com:3333", "Bracket in host",
            "the host of stratum+tcp://pool[1].example.com:3333 has a bracket in it; brackets go only around an IPv6 "
            "address, as in [::1]:3333"},
        {"stratum+tcp://pool]:3333", "Bracket in host",
            "the host of stratum+tcp://pool]:3333 has a bracket in it; brackets go only around an IPv6 address, as in "
            "[::1]:3333"},
        {"stratum+tcp://u@127.0.0.1:1:2", "Invalid port 1:2",
            "the port \"1:2\" of stratum+tcp://***@127.0.0.1:1:2 is not a number from 1 to 65535"},
        {"stratum+tcp://h::12", "Invalid port :12",
            "the port \":12\" of stratum+tcp://h::12 is not a number from 1 to 65535"},
    };
    for (const auto& c : refused)
    {
        try
        {
            URI u(c.text);
            ADD_FAILURE() << "accepted " << c.text;
        }
        catch (const std::exception& e)
        {
            EXPECT_EQ(std::string(e.what()), c.what) << c.text;
            EXPECT_EQ(URI::Refusal(c.text, e.what()), c.reason) << c.text;
        }
    }
}

// The one-pass splits held against the regular expressions that define them.
TEST(URI, SplitsMatchTheirPatterns)
{
    const std::string texts[] = {
        "stratum://a.b.c:d:e@h.x:1/p?q#f",
        "stratum://a:b.c@h",
        "stratum://a.b@h:/x#y?z",
        "stratum://a@h/a?b#c?d#e",
        "stratum://a@h/#",
        "stratum://@h:0/?",
        "stratum://a-b.c-.d@-x.y-z.0:1",
        "stratum://u@a..b:1",
        "stratum://u@A-1.b2.C:1",
        "stratum://u@h:1/line\nbreak",
        "stratum://u@h:1/line\rbreak",
    };
    for (const std::string& text : texts)
    {
        std::smatch m;
        const bool scheme = std::regex_search(text, m, std::regex(R"(^([a-zA-Z0-9\+]{1,})\:\/\/(.*)$)"));
        URI u(text);
        EXPECT_EQ(u.Scheme().empty(), !scheme) << text;
        if (!scheme)
            continue;
        std::string authority = m[2].str(), userinfo, hostAndPath = authority;
        if (std::regex_search(authority, m, std::regex(R"(^(.*)\@(.*)$)")))
            userinfo = m[1].str(), hostAndPath = m[2].str();
        std::string user = userinfo, worker, password = "X";
        if (std::regex_search(userinfo, m, std::regex(R"(^(.*)\.(.*)\:(.*)$)")))
            user = m[1].str(), worker = m[2].str(), password = m[3].str();
        else if (std::regex_search(userinfo, m, std::regex(R"(^(.*)\:(.*)$)")))
            user = m[1].str(), password = m[2].str();
        else if (std::regex_search(userinfo, m, std::regex(R"(^(.*)\.(.*)$)")))
            user = m[1].str(), worker = m[2].str();
        std::string hostPort = hostAndPath.substr(0, hostAndPath.find('/'));
        for (auto& c : hostPort)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string host = hostPort, port = "0";
        std::string pathPart = hostAndPath.find('/') == std::string::npos ? "" : hostAndPath.substr(hostAndPath.find('/'));
        if (std::regex_search(hostPort, m, std::regex(R"(^(.*)\:([0-9]{1,5})$)")))
            host = m[1].str(), port = m[2].str();
        std::string path = pathPart, query, fragment;
        if (std::regex_search(pathPart, m, std::regex(R"((\/.*)\?(.*)\#(.*)$)")))
            path = m[1].str(), query = m[2].str(), fragment = m[3].str();
        else if (std::regex_search(pathPart, m, std::regex(R"((\/.*)\#(.*)$)")))
            path = m[1].str(), fragment = m[2].str();
        else if (std::regex_search(pathPart, m, std::regex(R"((\/.*)\?(.*)$)")))
            path = m[1].str(), query = m[2].str();
        const bool dns = std::regex_match(host, std::regex(R"(^(([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\-]*[a-zA-Z0-9])\.)*)"
                                                           R"(([A-Za-z0-9]|[A-Za-z0-9][A-Za-z0-9\-]*[A-Za-z0-9])$)"));
        if (port.size() == 5 && std::stoul(port) > 65535)
            continue;  // the port error
        EXPECT_EQ(u.User(), user) << text;
        EXPECT_EQ(u.Workername(), worker) << text;
        EXPECT_EQ(u.Password(), password) << text;
        EXPECT_EQ(u.Host(), host) << text;
        EXPECT_EQ(u.Port(), std::stoul(port)) << text;
        EXPECT_EQ(u.Path(), path) << text;
        EXPECT_EQ(u.Query(), query) << text;
        EXPECT_EQ(u.Fragment(), fragment) << text;
        if (u.HostNameType() != URI::IPv4 && u.HostNameType() != URI::IPv6)
        {
            EXPECT_EQ(u.HostNameType(), dns ? URI::DnsName : URI::Name) << text;
        }
    }
}

TEST(URI, SchemeTable)
{
    EXPECT_EQ(URI::KnownSchemes(ProtocolFamily::GETWORK), "getwork http ");
    EXPECT_EQ(URI::KnownSchemes(ProtocolFamily::SIMULATION), "");
    EXPECT_EQ(URI::KnownSchemes(ProtocolFamily::STRATUM).rfind("stratum+ssl ", 0), 0u);
    EXPECT_EQ(URI("stratumss://u@h:1").SecLevel(), TransportSecurity::Tls12Only);
    EXPECT_EQ(URI("stratum2+tls://u@h:1").Version(), 2u);
    EXPECT_EQ(URI("stratums://u@h:1").Version(), 999u);
}
}  // namespace
