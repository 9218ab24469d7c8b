#pragma once

#include <string>

namespace corvex {
namespace test {

// A fresh folder under /tmp that is HOME while the object lives, so no real
// configuration file is found and nothing lands in the real home; then HOME
// is restored and the folder removed with all it holds.
class PrivateHome
{
public:
    explicit PrivateHome(const std::string &prefix = "corvex");
    ~PrivateHome();

    PrivateHome(const PrivateHome &)            = delete;
    PrivateHome &operator=(const PrivateHome &) = delete;

    // Empty when no folder could be made.
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
    std::string m_previous;
    bool m_hadHome = false;
};

} // namespace test
} // namespace corvex
