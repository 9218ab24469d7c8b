/*
 * Writes log lines. Each stream object builds a prefix of channel mark, local time and padded
 * thread name in its constructor. simpleDebugOut then sends the finished line in one locked write
 * to stderr or stdout, stripping colour escapes when g_logNoColor is set. The log locale and the
 * process name used to hide unnamed threads are each worked out once, on first use.
 */
#include "vashmore/libdevcore/Log.h"

#include <errno.h>
#include <pthread.h>

#include <cstdio>
#include <ctime>
#include <iomanip>

namespace dev
{
bool g_logNoColor = false;
bool g_logSyslog = false;
bool g_logStdout = false;
std::atomic<unsigned> g_logOptions{0};

const std::locale& logLocale()
{
    // std::locale("") throws when the environment names a locale that cannot be built. The static
    // is set up once, on the first call from any thread.
    static const std::locale loc = [] {
        try
        {
            return std::locale("");
        }
        catch (...)
        {
            return std::locale::classic();
        }
    }();
    return loc;
}

std::string stripEscapes(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    bool inEscape = false;
    for (char c : text)
    {
        if (inEscape)
        {
            if (c == 'm')
                inEscape = false;
            continue;
        }
        if (c == '\x1b')
        {
            inEscape = true;
            continue;
        }
        out.push_back(c);
    }
    return out;
}

void simpleDebugOut(const std::string& line)
{
    try
    {
        std::string out = g_logNoColor ? stripEscapes(line) : line;
        out.push_back('\n');
        FILE* dest = g_logStdout ? stdout : stderr;
        // Holding the stream's lock across the write and the flush keeps lines from different
        // threads whole.
        flockfile(dest);
        fwrite(out.data(), 1, out.size(), dest);
        fflush(dest);
        funlockfile(dest);
    }
    catch (...)
    {
    }
}

void setThreadName(const std::string& name)
{
    // The system takes at most 15 bytes plus the terminator, and a longer name would make the call
    // fail, so the name is cut first.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::string getThreadName()
{
    char buf[128] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof(buf) - 1) != 0)
        return {};
    return buf;
}

namespace
{
// Threads that were never named carry the program's file name (cut to the
// system's 15-byte limit), inherited from the main thread; the log shows them
// with an empty name.
std::string loggedThreadName()
{
    static const std::string processName = std::string(program_invocation_short_name).substr(0, 15);
    std::string name = getThreadName();
    if (name == processName)
        return {};
    return name;
}
}  // namespace

LogOutputStreamBase::LogOutputStreamBase(const char* channelName)
{
    m_sstr.imbue(logLocale());
    std::string thread = loggedThreadName();
    // Padding to eight columns keeps the text after short thread names aligned.
    if (thread.size() < 8)
        thread.resize(8, ' ');
    if (g_logSyslog)
    {
        m_sstr << thread << " \x1b[0m";
        return;
    }
    char timeText[32] = {};
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(timeText, sizeof(timeText), "%H:%M:%S", &local);
    m_sstr << channelName << " \x1b[35m" << timeText << " \x1b[94m" << thread << " \x1b[0m";
}

}  // namespace dev
