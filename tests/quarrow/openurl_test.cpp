// Opening links from the page: only http(s) addresses with a host, handed to
// the opener as one argument.
#include "quarrow/openurl.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace quarrow;

namespace {

// The sentence openURL returns when normalWebAddress refuses the input; the tests compare whole
// strings, so any change to its wording must be made here as well.
const char* const kNotWeb = "That link could not be opened because it is not a web address.";
// The sentence openURL returns when the launcher reports failure, whether that is a fake launcher
// returning false or xdgOpenLauncher finding no xdg-open on PATH.
const char* const kCannotOpen = "The link could not be opened. Copy it into your browser instead.";

TEST(OpenUrl, AcceptsOnlyWebAddressesWithAHost) {
    struct Case {
        const char* in;
        const char* normal;  // nullptr: refused
    } cases[] = {
        {"https://example.com/x?y=1#z", "https://example.com/x?y=1#z"},
        {"  https://example.com/docs \n", "https://example.com/docs"},
        {"HTTP://Example.COM:8080/Path", "http://example.com:8080/Path"},
        {"http://[::1]:80/", "http://[::1]:80/"},
        {"ftp://example.com/", nullptr},
        {"mailto:a@example.com", nullptr},
        {"https:///nohost", nullptr},
        {"https://", nullptr},
        {"example.com", nullptr},
        {"javascript:alert(1)", nullptr},
        {"https://exa mple.com/", nullptr},
        {"https://example.com:80x/", nullptr},
        {"http://a:b:80/", nullptr},
        {"http://@host[:]::#:0/", nullptr},
        {"http://[]/", nullptr},
        {"http://[fe80::1%25eth0]:8080/", "http://[fe80::1%25eth0]:8080/"},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto got = normalWebAddress(c.in);
        if (c.normal) {
            ASSERT_TRUE(got.has_value()) << c.in;
            EXPECT_EQ(*got, c.normal) << c.in;
        } else {
            // value_or("") shows in the failure message what was wrongly accepted.
            EXPECT_FALSE(got.has_value()) << c.in << " gave " << got.value_or("");
        }
    }
}

TEST(OpenUrl, SentencesAndTheLauncher) {
    std::string opened;
    // The fake launcher keeps the address it was handed and reports success, so the test sees what
    // openURL passes on after normalizing.
    auto record = [&](const std::string& u) {
        opened = u;
        return true;
    };
    // An empty sentence means the address was opened.
    EXPECT_EQ(openURL(" https://example.com/a ", record), "");
    EXPECT_EQ(opened, "https://example.com/a");
    EXPECT_EQ(openURL("ftp://example.com", record), kNotWeb);
    EXPECT_EQ(openURL("https://example.com", [](const std::string&) { return false; }), kCannotOpen);
}

// The real opener is run without a shell: an address full of shell syntax
// arrives as exactly one argument.
TEST(OpenUrl, XdgOpenGetsTheAddressAsOneArgument) {
    // The process id in the directory name keeps test runs in parallel apart.
    fs::path dir = fs::temp_directory_path() / ("qdx-open-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path out = dir / "args.txt";
    {
        std::ofstream s(dir / "xdg-open");
        // The fake xdg-open writes each argument it gets in brackets, one per line, so a single
        // bracketed line proves the address arrived as one argument.
        s << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" << out.string() << "'\n";
    }
    // owner_all includes execute permission, which the PATH lookup needs.
    fs::permissions(dir / "xdg-open", fs::perms::owner_all);
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.string() + ":" + oldPath).c_str(), 1);

    EXPECT_EQ(openURL("https://example.com/a;touch${IFS}x&b=$(id)", xdgOpenLauncher()), "");
    std::string got;
    // The launcher can return before the script has written its file, so the file is polled every
    // 20 ms, up to 100 times (2 s), until it has content.
    for (int i = 0; i < 100 && got.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(out);
        std::stringstream ss;
        ss << in.rdbuf();
        got = ss.str();
    }
    EXPECT_EQ(got, "[https://example.com/a;touch${IFS}x&b=$(id)]\n");

    ::setenv("PATH", dir.string().c_str(), 1);
    // With PATH holding only the emptied directory, no xdg-open can be found, so the launcher
    // fails and openURL gives kCannotOpen.
    fs::remove(dir / "xdg-open");
    EXPECT_EQ(openURL("https://example.com", xdgOpenLauncher()), kCannotOpen);
    ::setenv("PATH", oldPath.c_str(), 1);
    fs::remove_all(dir);
}

}  // namespace
