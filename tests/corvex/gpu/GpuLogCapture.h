#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace corvex {
namespace test {

// Installs a log sink for the life of the object and keeps the plain form of
// every line (without time stamp and newline) and its coloured form.
class GpuLogCapture
{
public:
    GpuLogCapture();
    ~GpuLogCapture();

    std::vector<std::string> plain() const;
    std::vector<std::string> colored() const;

    struct Store
    {
        mutable std::mutex mutex;
        std::vector<std::string> plain;
        std::vector<std::string> colored;
    };

private:
    Store *m_store;
};

} // namespace test
} // namespace corvex
