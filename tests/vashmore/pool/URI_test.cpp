#include "vashmore/pool/URI.h"

#include <gtest/gtest.h>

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
        {"stratum://u@::1:1", URI::IPv6, true},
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
        {"stratum://h:70000", "bad lexical cast: source type value could not be interpreted as target"},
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
    URI plain("no scheme here");
    EXPECT_EQ(plain.Scheme(), "");
    EXPECT_EQ(plain.Port(), 0);
    EXPECT_EQ(plain.HostNameType(), URI::Unset);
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
