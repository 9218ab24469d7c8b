/*
 * Watches a path with a libuv fs event and debounces changes. Each event restarts a single-shot
 * timer of kDelayMs, and the listener is told only when that timer fires, after which the watch is
 * registered again.
 */
#include "corvex/runtime/FileWatcher.h"

#include "corvex/runtime/Handle.h"
#include "corvex/runtime/IFileChangeListener.h"
#include "corvex/runtime/UvTimer.h"

namespace corvex {

FileWatcher::FileWatcher(const String &path, IFileChangeListener *listener)
    : m_listener(listener), m_path(path), m_timer(new UvTimer(this)), m_fsEvent(new uv_fs_event_t)
{
    uv_fs_event_init(uv_default_loop(), m_fsEvent);
    m_fsEvent->data = this;
    start();
}


FileWatcher::~FileWatcher()
{
    delete m_timer;
    stop();
    // The pointer is cleared before the deferred delete so that a late callback finds null and
    // returns.
    m_fsEvent->data = nullptr;
    Handle::deleteLater(m_fsEvent);
}


void FileWatcher::onTimeout(UvTimer *)
{
    m_listener->onFileChanged(m_path);

    // Stopping and restarting registers the watch on the path anew.
    stop();
    start();
}


void FileWatcher::onFsEvent(uv_fs_event_t *handle, const char *filename, int, int)
{
    auto *watcher = static_cast<FileWatcher *>(handle->data);
    if (!watcher || !filename) {
        return;
    }

    watcher->m_timer->stop();
    watcher->m_timer->singleShot(kDelayMs);
}


void FileWatcher::start()
{
    uv_fs_event_start(m_fsEvent, onFsEvent, m_path.data(), 0);
}


void FileWatcher::stop()
{
    uv_fs_event_stop(m_fsEvent);
}

} // namespace corvex
