#pragma once

#include <uv.h>

#include "corvex/runtime/IUvTimerListener.h"
#include "corvex/runtime/String.h"

namespace corvex {

class IFileChangeListener;

// Reports changes of one file, once per burst: each event that names a file
// (re)starts a 500 ms single shot; when it fires the listener is told and the
// watch is restarted on the same path, so a file replaced by a rename is
// followed too. Event-loop thread only.
class FileWatcher : public IUvTimerListener
{
public:
    static constexpr uint64_t kDelayMs = 500;

    FileWatcher(const String &path, IFileChangeListener *listener);
    ~FileWatcher() override;

    FileWatcher(const FileWatcher &)            = delete;
    FileWatcher &operator=(const FileWatcher &) = delete;

    const String &path() const { return m_path; }

protected:
    void onTimeout(UvTimer *timer) override;

private:
    static void onFsEvent(uv_fs_event_t *handle, const char *filename, int events, int status);

    void start();
    void stop();

    IFileChangeListener *m_listener;
    String m_path;
    UvTimer *m_timer;
    uv_fs_event_t *m_fsEvent;
};

} // namespace corvex
