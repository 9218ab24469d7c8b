#pragma once
// The one native window of the application: a GTK window hosting a WebKit web view.
// Everything except Window::post runs on the interface (main) thread, the thread
// that created the window and runs Window::run. When the web engine's process
// for the page ends (a crash, or its watchdog ending it), the window says so
// as a diagnostic and loads the page again, at most kReloadsPerMinute times in
// any minute; a reload past that waits until the minute allows it. When the
// page does not load, or loads with an error status, the window says so and
// loads it again after a back-off (retryDelay) until it loads.
// The window learns of the end from whichever comes first: the web engine's
// report, or its own look at the page's web process every kWatchEvery (which
// of the application's WebKitWebProcess children it is: PageProcess; ended:
// glue::processEnded). Seeing the end itself, it has the engine let the
// process go at once, so that the reload does not wait for the engine's
// report, which comes only when every thread of the process has wound down.
// A page that is only slow is never taken for an ended one. From the end
// until the page loaded after it says it has drawn its first state, a notice
// of the window's own covers the page (pageNotice): the page's last frame, or
// a blank one, is never shown as if it were live. The window binds the page
// function qdxDrawn for that: the page calls window.qdxDrawn() once a load,
// after its first frame with a state. A page that has loaded but not called
// it within kDrawnWait (one that cannot reach its stream, and says so) is
// shown then.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarrow {

// What a page-callable function gives back: a JSON text on success (may be empty
// for "nothing"), or an error sentence that rejects the page's promise.
struct PageResult {
    bool ok = true;
    std::string text;
    static PageResult success(std::string json = {}) { return {true, std::move(json)}; }
    static PageResult failure(std::string sentence) { return {false, std::move(sentence)}; }
};

class Window {
public:
    enum class SizeHint { None, Min };
    // Called with the arguments as a JSON array text.
    using PageFunction = std::function<PageResult(const std::string& argsJson)>;
    // Called with the arguments; gives its result later, by calling reply
    // once, on the interface thread.
    using Reply = std::function<void(PageResult)>;
    using AsyncPageFunction = std::function<void(const std::string& argsJson, Reply reply)>;

    // Opens the display and creates the window; null when there is no display.
    // The first call, before the web engine starts, moves the engine's own
    // thread-suspension signal to SIGUSR2: SIGUSR1 stays the application's.
    static std::unique_ptr<Window> create(bool inspector);
    virtual ~Window() = default;

    virtual void setTitle(const std::string& title) = 0;
    virtual void setSize(int width, int height, SizeHint hint) = 0;
    virtual void setHtml(const std::string& html) = 0;
    virtual void navigate(const std::string& url) = 0;
    // Binds a function that the page calls as window.<name>(...) and that returns a promise.
    // Only pages of trustedOrigin (scheme://host:port) may call it.
    virtual void bind(const std::string& name, PageFunction fn) = 0;
    // As bind, for a function whose result comes later.
    virtual void bindAsync(const std::string& name, AsyncPageFunction fn) = 0;
    virtual void setTrustedOrigin(const std::string& origin) = 0;
    // Every request of the web view to the trusted origin's host carries the
    // cookie name=value from the next navigate() on. Call after setTrustedOrigin.
    // The cookie is HttpOnly and for the session: the web view keeps it in
    // memory and never writes it to disk.
    virtual void setPageCookie(const std::string& name, const std::string& value) = 0;
    // Gives the page's cookie to the web engine again (the engine's network
    // process, which keeps cookies, may have ended and started anew without
    // it), then calls done on the interface thread: at once when there is no
    // cookie, and also when it could not be given. Not called when the window
    // goes first.
    virtual void renewPageCookie(std::function<void()> done) = 0;
    // Runs the interface loop until the window closes or terminate() is called.
    virtual void run() = 0;
    virtual void terminate() = 0;
    // Safe from any thread: runs fn on the interface thread.
    virtual void post(std::function<void()> fn) = 0;
    // Asks the window to close as if its close button was pressed.
    virtual void close() = 0;
    // Installs the menu bar (application, Edit and Window menus), styles and places
    // the window; quitHook runs before the application quits from its menu.
    virtual void setupNative(const std::string& title, std::function<void()> quitHook) = 0;
};

namespace window_detail {
inline constexpr size_t kReloadsPerMinute = 3;
inline constexpr std::chrono::milliseconds kWatchEvery{250};  // a look is one read of a proc file
// A page loaded on a machine at 8 times its cores' load was seen to draw its
// first state 4-9 s after its load finished.
inline constexpr std::chrono::seconds kDrawnWait{30};

// A web process: its pid and its start time, which together name it.
struct WebProcess {
    int pid = 0;
    uint64_t start = 0;
    bool operator==(const WebProcess& o) const { return pid == o.pid && start == o.start; }
};

// Which web process shows the page. Whenever the page answers the window,
// its process is one of the web processes alive then; of those alive at
// every answer since the page was committed, once one is left it is the
// page's. Answers that leave none (one taken in after its process ended)
// start the search again.
class PageProcess {
public:
    // A new page was committed, or its process ended: not known.
    void forget() { candidates_.reset(); }
    // The page answered while these web processes were alive.
    void answered(const std::vector<WebProcess>& alive);
    // The page's process, when one alone can be it.
    std::optional<WebProcess> known() const;

private:
    std::optional<std::vector<WebProcess>> candidates_;  // none before the first answer
};

// How long the next reload must wait, given the times of the earlier ones
// (oldest first); forgets those more than a minute before now.
std::chrono::milliseconds reloadDelay(std::deque<std::chrono::steady_clock::time_point>& reloads,
                                      std::chrono::steady_clock::time_point now);
// The wait before loading the page again after the given number of failed
// loads in a row (1 for the first): 0.5 s, doubling, at most 5 s.
std::chrono::milliseconds retryDelay(unsigned failures);
// What the window says while its page is gone: that it stopped, and when
// <name> loads it again (the seconds rounded up, at least 1), or, with no
// wait given, that a load is under way.
std::string pageNotice(const std::string& name, std::optional<std::chrono::milliseconds> untilLoad);
// How long the seconds that pageNotice shows for untilLoad stay the same.
std::chrono::milliseconds noticeTick(std::chrono::milliseconds untilLoad);
}  // namespace window_detail

}  // namespace quarrow
