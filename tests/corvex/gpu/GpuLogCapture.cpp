/*
 * Captures log output for tests. The constructor rebuilds the Logger and adds a sink that keeps
 * each line's text from its offset on, drops trailing newlines, and appends it to the store's
 * plain or coloured list. The accessors return copies under the store's mutex.
 */
#include "GpuLogCapture.h"

#include "corvex/runtime/ILogSink.h"
#include "corvex/runtime/Logger.h"

#include <string>

namespace corvex {
namespace test {

namespace {

class CaptureSink : public ILogSink
{
public:
    explicit CaptureSink(GpuLogCapture::Store *store) : m_store(store) {}

    void print(uint64_t, int, const char *line, size_t offset, size_t size, bool colors) override
    {
        // The text starts at offset, so a prefix before it is dropped; size counts from the start
        // of line, which makes size - offset the kept length.
        std::string text(line + offset, size - offset);
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }

        std::lock_guard<std::mutex> lock(m_store->mutex);
        (colors ? m_store->colored : m_store->plain).push_back(text);
    }

private:
    GpuLogCapture::Store *m_store;
};

} // namespace


GpuLogCapture::GpuLogCapture() : m_store(new Store())
{
    Logger::destroy();
    Logger::init();
    Logger::add(new CaptureSink(m_store));
}


GpuLogCapture::~GpuLogCapture()
{
    // The Logger goes before the store is freed, because the sink it holds keeps a pointer to the
    // store.
    Logger::destroy();
    delete m_store;
}


std::vector<std::string> GpuLogCapture::plain() const
{
    std::lock_guard<std::mutex> lock(m_store->mutex);
    return m_store->plain;
}


std::vector<std::string> GpuLogCapture::colored() const
{
    std::lock_guard<std::mutex> lock(m_store->mutex);
    return m_store->colored;
}


} // namespace test
} // namespace corvex
