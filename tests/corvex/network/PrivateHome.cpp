/*
 * Swaps HOME for a fresh mkdtemp folder while the object lives; the destructor restores or unsets
 * HOME, then deletes the folder.
 */
#include "PrivateHome.h"

#include <cstdlib>
#include <vector>

namespace corvex {
namespace test {

PrivateHome::PrivateHome(const std::string &prefix)
{
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp rewrites the X's in place, so it needs its own writable, NUL-terminated copy of the
    // pattern.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        return;
    }
    m_path = buf.data();

    const char *home = getenv("HOME");
    m_hadHome        = home != nullptr;
    m_previous       = home ? home : "";
    setenv("HOME", m_path.c_str(), 1);
}


PrivateHome::~PrivateHome()
{
    if (m_path.empty()) {
        return;
    }
    if (m_hadHome) {
        setenv("HOME", m_previous.c_str(), 1);
    }
    else {
        unsetenv("HOME");
    }
    const int rc = system(("rm -rf '" + m_path + "'").c_str());
    (void) rc;
}

} // namespace test
} // namespace corvex
