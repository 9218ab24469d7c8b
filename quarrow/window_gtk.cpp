// GTK 3 + WebKitGTK form of the application window.
#include "quarrow/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <libsoup/soup.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <unistd.h>

#include "quarrow/diag.h"
#include "quarrow/glue_linux.h"

// Exported by the engine library without a public header: the signal with which
// the engine's garbage collector suspends threads (SIGUSR1 unless set). It must
// be called before the engine initialises.
extern "C" void JSConfigureSignalForGC(int signal);

namespace quarrow {
namespace {

const char* const kHandlerName = "qdx";

// Defines window.<name>(...args) for every bound function; each returns a promise
// that resolves with the parsed JSON result or rejects with the error sentence.
std::string bridgeScript(const std::vector<std::string>& names) {
    std::string list;
    for (const auto& n : names) {
        if (!list.empty()) list += ",";
        list += "\"" + n + "\"";
    }
    return "(function(){\n"
           "  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers." +
           std::string(kHandlerName) +
           ";\n"
           "  if (!h) return;\n"
           "  const call = (name, args) => h.postMessage(JSON.stringify({name: name, args: args}))\n"
           "    .then((r) => (r === undefined || r === null || r === '') ? undefined : JSON.parse(r),\n"
           "          (e) => { throw new Error(e && e.message ? e.message : String(e)); });\n"
           "  for (const n of [" +
           list +
           "]) {\n"
           "    Object.defineProperty(window, n, {value: (...a) => call(n, a), writable: false, configurable: false});\n"
           "  }\n"
           "})();\n";
}

// The host of an origin "scheme://host:port".
std::string hostOf(const std::string& origin) {
    auto start = origin.find("://");
    if (start == std::string::npos) return {};
    start += 3;
    const auto end = origin.find_first_of(":/", start);
    return origin.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string originOf(const char* uri) {
    if (!uri) return {};
    std::string u(uri);
    auto scheme = u.find("://");
    if (scheme == std::string::npos) return {};
    auto path = u.find('/', scheme + 3);
    return path == std::string::npos ? u : u.substr(0, path);
}

bool prefersDark() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return false;
    gboolean preferDark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &theme, nullptr);
    bool dark = preferDark;
    if (theme) {
        std::string t(theme);
        dark = dark || (t.size() >= 5 && g_ascii_strcasecmp(t.c_str() + t.size() - 5, "-dark") == 0);
        g_free(theme);
    }
    return dark;
}

// The notice that covers a page that is gone, in the page's own colours: its
// background, and a panel with a warning edge as the page's own notices have.
std::string noticeCss(bool dark) {
    const char* bg = dark ? "#101217" : "#f5f3ee";
    const char* panel = dark ? "#181b22" : "#ffffff";
    const char* fg = dark ? "#eceef2" : "#1c1d21";
    const char* warn = dark ? "#e0b43a" : "#d8a31a";
    return std::string(".quarrow-notice { background-color: ") + bg + "; }\n" +
           ".quarrow-notice-panel { background-color: " + panel + "; border-left: 4px solid " + warn +
           "; padding: 8px 10px; }\n" + ".quarrow-notice-text { color: " + fg + "; font-weight: 600; }\n";
}

class GtkWebWindow final : public Window {
public:
    GtkWebWindow(bool inspector) {
        window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                             static_cast<GtkWebWindow*>(self)->onDestroyed();
                         }),
                         this);
        box_ = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(box_));

        content_ = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandlerName, nullptr);
        g_signal_connect(content_, "script-message-with-reply-received::qdx",
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                        gpointer self) -> gboolean {
                             static_cast<GtkWebWindow*>(self)->onMessage(value, reply);
                             return TRUE;
                         }),
                         this);
        view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content_));
        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        webkit_settings_set_enable_developer_extras(settings, inspector);
        g_signal_connect(view_, "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                             static_cast<GtkWebWindow*>(self)->onPageProcessEnded(reason);
                         }),
                         this);
        g_signal_connect(view_, "load-failed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
                             return static_cast<GtkWebWindow*>(self)->onLoadFailed(uri, error);
                         }),
                         this);
        g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                             static_cast<GtkWebWindow*>(self)->onLoadChanged(event);
                         }),
                         this);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                                                 WebKitPolicyDecisionType type, gpointer self) {
                             return static_cast<GtkWebWindow*>(self)->decidePolicy(decision, type);
                         }),
                         this);
        // The notice lies over the web view, which keeps its whole place.
        GtkWidget* overlay = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), makeNotice());
        gtk_box_pack_end(box_, overlay, TRUE, TRUE, 0);
        // The window itself shows in run(), once its title and size are set:
        // shown here it would appear at the toolkit's default size first.
        gtk_widget_show_all(GTK_WIDGET(box_));
        functions_["qdxDrawn"] = [this](const std::string&, Reply reply) {
            pageDrawn();
            reply(PageResult::success());
        };
    }

    ~GtkWebWindow() override {
        for (guint timer : {reloadTimer_, noticeTimer_, drawnTimer_, watchTimer_})
            if (timer) g_source_remove(timer);
        if (cancel_) {
            g_cancellable_cancel(cancel_);
            g_object_unref(cancel_);
        }
        if (window_) {
            GtkWidget* w = GTK_WIDGET(window_);
            window_ = nullptr;
            gtk_widget_destroy(w);
        }
        if (content_) g_object_unref(content_);
        if (cookie_) soup_cookie_free(cookie_);
    }

    void setTitle(const std::string& title) override {
        if (window_) gtk_window_set_title(window_, title.c_str());
    }

    void setSize(int width, int height, SizeHint hint) override {
        if (!window_) return;
        if (hint == SizeHint::Min) {
            GdkGeometry g{};
            g.min_width = width;
            g.min_height = height;
            gtk_window_set_geometry_hints(window_, nullptr, &g, GDK_HINT_MIN_SIZE);
        } else {
            gtk_window_resize(window_, width, height);
            gtk_window_set_default_size(window_, width, height);
        }
    }

    void setHtml(const std::string& html) override {
        page_ = {};
        html_ = html;
        webkit_web_view_load_html(view_, html.c_str(), nullptr);
    }

    void navigate(const std::string& url) override {
        html_ = {};
        page_ = url;
        loadPage();
    }

    void setTrustedOrigin(const std::string& origin) override {
        trustedOrigin_ = origin;
        installBridge();
    }

    void setPageCookie(const std::string& name, const std::string& value) override {
        const std::string host = hostOf(trustedOrigin_);
        if (host.empty()) return;
        if (cookie_) soup_cookie_free(cookie_);
        // No expiry: a session cookie, which the cookie store keeps in memory only.
        cookie_ = soup_cookie_new(name.c_str(), value.c_str(), host.c_str(), "/", -1);
        soup_cookie_set_http_only(cookie_, TRUE);
    }

    void bind(const std::string& name, PageFunction fn) override {
        functions_[name] = [fn = std::move(fn)](const std::string& args, Reply reply) { reply(fn(args)); };
        installBridge();
    }

    void bindAsync(const std::string& name, AsyncPageFunction fn) override {
        functions_[name] = std::move(fn);
        installBridge();
    }

    void renewPageCookie(std::function<void()> done) override { giveCookie(std::move(done)); }

    void run() override {
        if (!window_) return;
        gtk_widget_show(GTK_WIDGET(window_));
        gtk_main();
    }

    void terminate() override {
        if (gtk_main_level() > 0) gtk_main_quit();
    }

    void post(std::function<void()> fn) override {
        auto* boxed = new std::function<void()>(std::move(fn));
#if defined(__SANITIZE_THREAD__)
        // GLib's main-context lock orders this hand-off, but its futex-based
        // locks are invisible to ThreadSanitizer: say so at both ends.
        __tsan_release(boxed);
#endif
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer data) -> gboolean {
#if defined(__SANITIZE_THREAD__)
                __tsan_acquire(data);
#endif
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            boxed, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    void close() override {
        if (window_) gtk_window_close(window_);
    }

    void setupNative(const std::string& title, std::function<void()> quitHook) override {
        {
            std::lock_guard<std::mutex> lock(quitMu_);
            quitHook_ = std::move(quitHook);
        }
        installMenu(title);
        style();
    }

private:
    void onDestroyed() {
        window_ = nullptr;
        terminate();
    }

    // The web engine's report of the end of the page's web process.
    void onPageProcessEnded(WebKitWebProcessTerminationReason reason) {
        if (letGo_ && reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
            letGo_ = false;  // the window's own request, for an end already taken in
            updateNotice();
            return;
        }
        pageEnded(reason == WEBKIT_WEB_PROCESS_CRASHED                    ? "crashed"
                  : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went over its memory limit"
                                                                        : "was ended");
    }

    // The page's web process ended: the notice covers the page at once and
    // the page is loaded again; it rebuilds its state from the event stream.
    // An end already taken in, told again before a load, changes nothing but
    // the notice's seconds. seen: the window saw the end itself.
    void pageEnded(const std::string& what, bool seen = false) {
        if (!window_) return;
        if (ended_) {
            updateNotice();
            return;
        }
        ended_ = true;
        forgetPageProcess();
        if (seen) {
            // The engine hears of the end only when the process has wound
            // down, which a starved thread of it can put off for seconds; until
            // then a load would go to the dead process. Its report of this
            // request comes at once, or later, and is taken as the same end.
            letGo_ = true;
            webkit_web_view_terminate_web_process(view_);
        }
        const std::string said = "window: the page's web process " + what + "; ";
        if (reloadTimer_) {
            diag(said + "a reload is already due");
            showNotice();
            return;
        }
        const auto delay = window_detail::reloadDelay(reloads_, std::chrono::steady_clock::now());
        if (delay.count() == 0) {
            diag(said + "reloading the page");
            showNotice();
            reloadPage();
            return;
        }
        diag(said + "reloading the page in " + std::to_string((delay.count() + 999) / 1000) + " s (at most " +
             std::to_string(window_detail::kReloadsPerMinute) + " reloads a minute)");
        loadLater(delay, +[](gpointer self) -> gboolean {
            auto* w = static_cast<GtkWebWindow*>(self);
            w->reloadTimer_ = 0;
            diag("window: reloading the page");
            w->reloadPage();
            w->updateNotice();
            return G_SOURCE_REMOVE;
        });
        showNotice();
    }

    // Runs load (which clears reloadTimer_) after delay.
    void loadLater(std::chrono::milliseconds delay, GSourceFunc load) {
        reloadDue_ = std::chrono::steady_clock::now() + delay;
        reloadTimer_ = g_timeout_add(static_cast<guint>(delay.count()), load, this);
    }

    GtkWidget* makeNotice() {
        notice_ = gtk_event_box_new();  // takes the clicks meant for the page beneath
        GtkWidget* panel = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_widget_set_halign(panel, GTK_ALIGN_CENTER);
        gtk_widget_set_valign(panel, GTK_ALIGN_CENTER);
        gtk_widget_set_margin_start(panel, 24);
        gtk_widget_set_margin_end(panel, 24);
        noticeText_ = GTK_LABEL(gtk_label_new(nullptr));
        gtk_label_set_line_wrap(noticeText_, TRUE);
        gtk_label_set_max_width_chars(noticeText_, 48);
        gtk_label_set_xalign(noticeText_, 0);
        gtk_container_add(GTK_CONTAINER(panel), GTK_WIDGET(noticeText_));
        gtk_container_add(GTK_CONTAINER(notice_), panel);

        GtkCssProvider* css = gtk_css_provider_new();
        const std::string rules = noticeCss(prefersDark());
        gtk_css_provider_load_from_data(css, rules.c_str(), -1, nullptr);
        const std::pair<GtkWidget*, const char*> styled[] = {{notice_, "quarrow-notice"},
                                                              {panel, "quarrow-notice-panel"},
                                                              {GTK_WIDGET(noticeText_), "quarrow-notice-text"}};
        for (const auto& [widget, name] : styled) {
            GtkStyleContext* context = gtk_widget_get_style_context(widget);
            gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
            gtk_style_context_add_class(context, name);
        }
        g_object_unref(css);
        gtk_widget_show_all(panel);
        gtk_widget_set_no_show_all(notice_, TRUE);  // hidden until the page is gone
        return notice_;
    }

    // Covers the page, which is gone, until a page whose load starts after
    // now has drawn: a load cut short by the end of its web process does not
    // count.
    void showNotice() {
        freshLoad_ = false;
        committed_ = false;
        stopTimer(drawnTimer_);
        if (!noticeShown_) {
            noticeShown_ = true;
            gtk_widget_show(notice_);
            diag("window: a notice covers the page until it has drawn again");
        }
        updateNotice();
    }

    void hideNotice(const std::string& why) {
        if (!noticeShown_) return;
        noticeShown_ = false;
        gtk_widget_hide(notice_);
        stopTimer(noticeTimer_);
        stopTimer(drawnTimer_);
        diag("window: the page " + why + "; its notice is gone");
    }

    // The page's call of qdxDrawn: it has drawn its first state.
    void pageDrawn() {
        if (noticeShown_ && committed_) hideNotice("has drawn again");
    }

    // A page of the trusted origin has the bridge, and says when it drew.
    bool pageSaysDrawn() const {
        return !trustedOrigin_.empty() && originOf(webkit_web_view_get_uri(view_)) == trustedOrigin_;
    }

    static void stopTimer(guint& timer) {
        if (timer) g_source_remove(timer);
        timer = 0;
    }

    // The page answered (a call, its load finished): its web process lives.
    void pageAnswered() {
        if (ended_ || !window_) return;
        if (!pageProcess_.known()) {
            const auto alive = glue::childProcesses("/", static_cast<int>(::getpid()), "WebKitWebProcess");
            if (!alive) return;
            std::vector<window_detail::WebProcess> processes;
            for (const auto& p : *alive) processes.push_back({p.pid, p.start});
            pageProcess_.answered(processes);
        }
        if (!pageProcess_.known() || watchTimer_) return;
        watchTimer_ = g_timeout_add(static_cast<guint>(window_detail::kWatchEvery.count()),
                                    +[](gpointer self) -> gboolean {
                                        return static_cast<GtkWebWindow*>(self)->watchPage();
                                    },
                                    this);
    }

    gboolean watchPage() {
        const auto page = pageProcess_.known();
        if (page && !glue::processEnded("/", page->pid, page->start)) return G_SOURCE_CONTINUE;
        watchTimer_ = 0;
        if (page) {
            diag("window: the page's web process (" + std::to_string(page->pid) + ") has ended");
            pageEnded("crashed", true);
        }
        return G_SOURCE_REMOVE;
    }

    void forgetPageProcess() {
        pageProcess_.forget();
        stopTimer(watchTimer_);
    }

    // Says when the page loads again, each second, or that it is loading.
    void updateNotice() {
        if (!noticeShown_) return;
        if (noticeTimer_) g_source_remove(noticeTimer_);
        noticeTimer_ = 0;
        const char* title = window_ ? gtk_window_get_title(window_) : nullptr;
        std::optional<std::chrono::milliseconds> left;
        if (reloadTimer_)
            left = std::chrono::ceil<std::chrono::milliseconds>(reloadDue_ - std::chrono::steady_clock::now());
        gtk_label_set_text(noticeText_, window_detail::pageNotice(title ? title : "", left).c_str());
        if (!left) return;
        noticeTimer_ = g_timeout_add(static_cast<guint>(window_detail::noticeTick(*left).count()),
                                     +[](gpointer self) -> gboolean {
                                         auto* w = static_cast<GtkWebWindow*>(self);
                                         w->noticeTimer_ = 0;
                                         w->updateNotice();
                                         return G_SOURCE_REMOVE;
                                     },
                                     this);
    }

    // A page that did not load, or loaded with an error status (such as a busy
    // server's 503), is loaded again after a back-off that grows with each
    // failure in a row. True when handled so: no error page is shown.
    gboolean onLoadFailed(const char* uri, GError* error) {
        freshLoad_ = false;  // a cancelled load too: the notice waits for the load after it
        committed_ = false;
        // A load replaced by a newer one, or a navigation the policy refused.
        if (page_.empty() || g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
            (error && error->domain == WEBKIT_POLICY_ERROR))
            return FALSE;
        if (originOf(uri) != originOf(page_.c_str())) return FALSE;
        retryLoad(std::string("did not load (") + (error ? error->message : "unknown error") + ")");
        return TRUE;
    }

    void onLoadChanged(WebKitLoadEvent event) {
        if (event == WEBKIT_LOAD_STARTED) freshLoad_ = true;
        // A new document: its process may be another.
        if (event == WEBKIT_LOAD_COMMITTED) forgetPageProcess();
        if (event == WEBKIT_LOAD_FINISHED) loadFinished();
        if (page_.empty()) {
            if (event == WEBKIT_LOAD_COMMITTED && freshLoad_) committed_ = true;
            return;
        }
        if (event == WEBKIT_LOAD_STARTED) {
            loadFailed_ = false;
            return;
        }
        if (event == WEBKIT_LOAD_COMMITTED) {
            WebKitWebResource* main = webkit_web_view_get_main_resource(view_);
            WebKitURIResponse* response = main ? webkit_web_resource_get_response(main) : nullptr;
            const guint status = response ? webkit_uri_response_get_status_code(response) : 0;
            if (status >= 400 && originOf(webkit_web_view_get_uri(view_)) == originOf(page_.c_str()))
                retryLoad("loaded with status " + std::to_string(status));
            else if (freshLoad_)
                committed_ = true;
            return;
        }
        if (event == WEBKIT_LOAD_FINISHED && !loadFailed_) failures_ = 0;
    }

    // A page loaded after the end goes on under the notice until it says it
    // has drawn; one that cannot say so is shown at once, and one that does
    // not within kDrawnWait then.
    void loadFinished() {
        pageAnswered();
        if (!noticeShown_ || !freshLoad_ || !committed_ || drawnTimer_) return;
        if (!pageSaysDrawn()) {
            hideNotice("loaded again");
            return;
        }
        diag("window: the page loaded again; its notice stays until it has drawn");
        drawnTimer_ = g_timeout_add_seconds(static_cast<guint>(window_detail::kDrawnWait.count()),
                                            +[](gpointer self) -> gboolean {
                                                auto* w = static_cast<GtkWebWindow*>(self);
                                                w->drawnTimer_ = 0;
                                                w->hideNotice("loaded again but has not said it drew in " +
                                                              std::to_string(window_detail::kDrawnWait.count()) +
                                                              " s");
                                                return G_SOURCE_REMOVE;
                                            },
                                            this);
    }

    void retryLoad(const std::string& what) {
        loadFailed_ = true;
        freshLoad_ = false;
        committed_ = false;
        if (reloadTimer_) {
            diag("window: the page " + what + "; a reload is already due");
            return;
        }
        const auto delay = window_detail::retryDelay(++failures_);
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", delay.count() / 1000.0);
        diag("window: the page " + what + "; loading it again in " + seconds + " s");
        loadLater(delay, +[](gpointer self) -> gboolean {
            auto* w = static_cast<GtkWebWindow*>(self);
            w->reloadTimer_ = 0;
            diag("window: loading the page again");
            w->loadAgain();
            w->updateNotice();
            return G_SOURCE_REMOVE;
        });
        updateNotice();
    }

    // Loads the page once the cookie store has the page's cookie: a first
    // request without it would compete with every other client. The cookie
    // is given again for every load, since the engine's network process,
    // which keeps the store, loses it when it ends and starts anew.
    void loadPage() {
        if (cookiePending_) return;  // the pending one loads page_
        cookiePending_ = true;
        giveCookie([this] {
            cookiePending_ = false;
            if (page_.empty()) return;
            ended_ = false;  // an end reported from now on is the new process's
            webkit_web_view_load_uri(view_, page_.c_str());
        });
    }

    // Adds the page's cookie to the web view's cookie store, then calls then
    // (at once when there is no cookie); not when the window goes first.
    void giveCookie(std::function<void()> then) {
        if (!cookie_) {
            then();
            return;
        }
        WebKitCookieManager* cookies =
            webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(view_));
        // Cancelled when the window goes first; then nothing is called.
        if (!cancel_) cancel_ = g_cancellable_new();
        auto* boxed = new std::function<void()>(std::move(then));
        webkit_cookie_manager_add_cookie(
            cookies, cookie_, cancel_,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::function<void()>> then(static_cast<std::function<void()>*>(data));
                GError* error = nullptr;
                const bool ok = webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
                const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
                if (!ok && !cancelled)
                    diag(std::string("window: the page's cookie could not be set: ") +
                         (error ? error->message : "unknown error"));
                g_clear_error(&error);
                if (!cancelled) (*then)();
            },
            boxed);
    }

    void loadAgain() {
        if (!page_.empty()) {
            loadPage();
            return;
        }
        ended_ = false;
        if (!html_.empty())
            webkit_web_view_load_html(view_, html_.c_str(), nullptr);
        else
            webkit_web_view_reload(view_);
    }

    void reloadPage() {
        reloads_.push_back(std::chrono::steady_clock::now());
        loadAgain();
    }

    // The application's quit path: the hook first, then the loop ends.
    void quit() {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(quitMu_);
            hook = quitHook_;
        }
        if (hook) hook();
        terminate();
    }

    void installBridge() {
        webkit_user_content_manager_remove_all_scripts(content_);
        if (functions_.empty() || trustedOrigin_.empty()) return;
        std::vector<std::string> names;
        for (const auto& kv : functions_) names.push_back(kv.first);
        // Injected into every top-level page; calls from any origin but ours are refused in onMessage.
        WebKitUserScript* script =
            webkit_user_script_new(bridgeScript(names).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_, script);
        webkit_user_script_unref(script);
    }

    void onMessage(JSCValue* value, WebKitScriptMessageReply* reply) {
        JSCContext* ctx = jsc_value_get_context(value);
        // Only the application's own page may call in.
        if (trustedOrigin_.empty() || originOf(webkit_web_view_get_uri(view_)) != trustedOrigin_) {
            webkit_script_message_reply_return_error_message(reply, "not available");
            return;
        }
        std::string name;
        std::string args = "[]";
        if (jsc_value_is_string(value)) {
            gchar* text = jsc_value_to_string(value);
            JSCValue* parsed = jsc_value_new_from_json(ctx, text);
            g_free(text);
            if (parsed && jsc_value_is_object(parsed)) {
                JSCValue* n = jsc_value_object_get_property(parsed, "name");
                JSCValue* a = jsc_value_object_get_property(parsed, "args");
                if (n && jsc_value_is_string(n)) {
                    gchar* s = jsc_value_to_string(n);
                    name = s;
                    g_free(s);
                }
                if (a && jsc_value_is_array(a)) {
                    gchar* s = jsc_value_to_json(a, 0);
                    if (s) args = s;
                    g_free(s);
                }
                if (n) g_object_unref(n);
                if (a) g_object_unref(a);
            }
            if (parsed) g_object_unref(parsed);
        }
        pageAnswered();
        auto it = functions_.find(name);
        if (it == functions_.end()) {
            webkit_script_message_reply_return_error_message(reply, "unknown function");
            return;
        }
        // The reply is held until the function answers; one that never
        // does is refused when the last hold goes.
        auto pending = std::make_shared<PendingReply>(reply, ctx);
        it->second(args, [pending](PageResult result) { pending->answer(result); });
    }

    // A page call's reply, answered once.
    struct PendingReply {
        PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
            : reply(webkit_script_message_reply_ref(r)), ctx(JSC_CONTEXT(g_object_ref(c))) {}
        ~PendingReply() {
            if (!answered) webkit_script_message_reply_return_error_message(reply, "not available");
            webkit_script_message_reply_unref(reply);
            g_object_unref(ctx);
        }
        void answer(const PageResult& result) {
            if (answered) return;
            answered = true;
            if (!result.ok) {
                webkit_script_message_reply_return_error_message(reply, result.text.c_str());
                return;
            }
            JSCValue* out = jsc_value_new_string(ctx, result.text.c_str());
            webkit_script_message_reply_return_value(reply, out);
            g_object_unref(out);
        }
        WebKitScriptMessageReply* reply;
        JSCContext* ctx;
        bool answered = false;
    };

    // Pages of other origins never load inside the window: links open in the browser.
    gboolean decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(request);
        std::string origin = originOf(uri);
        if (uri && (std::string(uri).rfind("about:", 0) == 0 || origin == trustedOrigin_ || trustedOrigin_.empty()))
            return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    GtkWidget* item(GtkWidget* menu, const std::string& label, std::function<void()> action, guint key = 0,
                    GdkModifierType mods = GDK_CONTROL_MASK) {
        GtkWidget* w = gtk_menu_item_new_with_label(label.c_str());
        if (action) {
            auto* boxed = new std::function<void()>(std::move(action));
            g_signal_connect_data(
                w, "activate",
                G_CALLBACK(+[](GtkMenuItem*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }),
                boxed, +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
                GConnectFlags(0));
        } else {
            gtk_widget_set_sensitive(w, FALSE);
        }
        if (key) gtk_widget_add_accelerator(w, "activate", accel_, key, mods, GTK_ACCEL_VISIBLE);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
        return w;
    }

    static void separator(GtkWidget* menu) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    }

    GtkWidget* submenu(GtkWidget* bar, const std::string& title) {
        GtkWidget* top = gtk_menu_item_new_with_label(title.c_str());
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
        return menu;
    }

    void editing(const char* command) { webkit_web_view_execute_editing_command(view_, command); }

    void installMenu(const std::string& title) {
        if (!window_ || menuInstalled_) return;
        menuInstalled_ = true;
        accel_ = gtk_accel_group_new();
        gtk_window_add_accel_group(window_, accel_);
        GtkWidget* bar = gtk_menu_bar_new();

        GtkWidget* app = submenu(bar, title);
        item(app, "About " + title, [this, title] {
            gtk_show_about_dialog(window_, "program-name", title.c_str(), nullptr);
        });
        separator(app);
        item(app, "Hide " + title, [this] { gtk_window_iconify(window_); }, GDK_KEY_h);
        item(app, "Hide Others", nullptr, GDK_KEY_h, GdkModifierType(GDK_CONTROL_MASK | GDK_MOD1_MASK));
        item(app, "Show All", nullptr);
        separator(app);
        item(app, "Quit " + title, [this] { quit(); }, GDK_KEY_q);

        GtkWidget* edit = submenu(bar, "Edit");
        item(edit, "Undo", [this] { editing(WEBKIT_EDITING_COMMAND_UNDO); }, GDK_KEY_z);
        item(edit, "Redo", [this] { editing(WEBKIT_EDITING_COMMAND_REDO); }, GDK_KEY_z,
             GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
        separator(edit);
        item(edit, "Cut", [this] { editing(WEBKIT_EDITING_COMMAND_CUT); }, GDK_KEY_x);
        item(edit, "Copy", [this] { editing(WEBKIT_EDITING_COMMAND_COPY); }, GDK_KEY_c);
        item(edit, "Paste", [this] { editing(WEBKIT_EDITING_COMMAND_PASTE); }, GDK_KEY_v);
        item(edit, "Select All", [this] { editing(WEBKIT_EDITING_COMMAND_SELECT_ALL); }, GDK_KEY_a);

        GtkWidget* win = submenu(bar, "Window");
        item(win, "Minimize", [this] { gtk_window_iconify(window_); }, GDK_KEY_m);
        item(win, "Zoom", [this] {
            if (gtk_window_is_maximized(window_))
                gtk_window_unmaximize(window_);
            else
                gtk_window_maximize(window_);
        });
        separator(win);
        item(win, "Close", [this] { close(); }, GDK_KEY_w);

        gtk_box_pack_start(box_, bar, FALSE, FALSE, 0);
        gtk_widget_show_all(bar);
    }

    // Background that follows the light or dark theme; centred horizontally with a
    // third of the free height above the window.
    void style() {
        if (!window_) return;
        GdkRGBA bg = prefersDark() ? GdkRGBA{16 / 255.0, 18 / 255.0, 23 / 255.0, 1.0}
                                   : GdkRGBA{245 / 255.0, 243 / 255.0, 238 / 255.0, 1.0};
        webkit_web_view_set_background_color(view_, &bg);

        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
        GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
        if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return;
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        int w = 0, h = 0;
        gtk_window_get_default_size(window_, &w, &h);
        w = std::min(w, area.width);
        h = std::min(h, area.height);
        int x = area.x + area.width / 2 - w / 2;
        int y = area.y + (area.height - h) / 3;  // screen coordinates grow downwards here
        gtk_window_resize(window_, w, h);
        gtk_window_move(window_, x, y);
    }

    GtkWindow* window_ = nullptr;
    GtkBox* box_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkAccelGroup* accel_ = nullptr;
    bool menuInstalled_ = false;
    std::map<std::string, AsyncPageFunction> functions_;
    std::string trustedOrigin_;
    std::mutex quitMu_;
    std::function<void()> quitHook_;
    std::string page_;  // the address last navigated to, or
    std::string html_;  // the document last shown
    std::deque<std::chrono::steady_clock::time_point> reloads_;  // of the last minute
    guint reloadTimer_ = 0;     // a reload or a load again that is due
    std::chrono::steady_clock::time_point reloadDue_;  // when reloadTimer_ fires
    GtkWidget* notice_ = nullptr;     // covers the page while it is gone
    GtkLabel* noticeText_ = nullptr;
    bool noticeShown_ = false;
    guint noticeTimer_ = 0;           // the notice's next second
    bool freshLoad_ = false;          // a load started since the page last went, and not failed
    bool committed_ = false;          // and that load was committed
    guint drawnTimer_ = 0;            // shows a loaded page that has not said it drew
    bool ended_ = false;              // the end of the page's web process is taken in; no load since
    bool letGo_ = false;              // the engine was asked to let an ended process go
    window_detail::PageProcess pageProcess_;
    guint watchTimer_ = 0;            // looks at the page's web process
    unsigned failures_ = 0;     // failed loads of the page in a row
    bool loadFailed_ = false;   // the current load failed
    SoupCookie* cookie_ = nullptr;  // the page's cookie, or null
    bool cookiePending_ = false;    // a load waits for the cookie store
    GCancellable* cancel_ = nullptr;
};

}  // namespace

namespace window_detail {

std::chrono::milliseconds reloadDelay(std::deque<std::chrono::steady_clock::time_point>& reloads,
                                      std::chrono::steady_clock::time_point now) {
    const auto minute = std::chrono::minutes(1);
    while (!reloads.empty() && now - reloads.front() >= minute) reloads.pop_front();
    if (reloads.size() < kReloadsPerMinute) return std::chrono::milliseconds(0);
    const auto wait = reloads[reloads.size() - kReloadsPerMinute] + minute - now;
    return std::chrono::ceil<std::chrono::milliseconds>(wait);
}

void PageProcess::answered(const std::vector<WebProcess>& alive) {
    if (candidates_) {
        std::vector<WebProcess> both;
        for (const auto& p : *candidates_)
            if (std::find(alive.begin(), alive.end(), p) != alive.end()) both.push_back(p);
        if (!both.empty()) {
            candidates_ = std::move(both);
            return;
        }
    }
    candidates_ = alive;
}

std::optional<WebProcess> PageProcess::known() const {
    if (!candidates_ || candidates_->size() != 1) return std::nullopt;
    return candidates_->front();
}

std::chrono::milliseconds retryDelay(unsigned failures) {
    const auto most = std::chrono::milliseconds(5000);
    auto wait = std::chrono::milliseconds(500);
    for (unsigned i = 1; i < failures && wait < most; ++i) wait *= 2;
    return std::min(wait, most);
}

std::string pageNotice(const std::string& name, std::optional<std::chrono::milliseconds> untilLoad) {
    std::string text = "The page stopped (its web process ended). ";
    if (!untilLoad) return text + "Loading the page again…";
    const long long seconds = std::max<long long>(1, (untilLoad->count() + 999) / 1000);
    return text + (name.empty() ? "The window" : name) + " loads it again in " + std::to_string(seconds) + " s.";
}

std::chrono::milliseconds noticeTick(std::chrono::milliseconds untilLoad) {
    if (untilLoad.count() <= 0) return std::chrono::milliseconds(1000);
    const auto seconds = (untilLoad.count() + 999) / 1000;
    return untilLoad - std::chrono::milliseconds((seconds - 1) * 1000);
}

}  // namespace window_detail

std::unique_ptr<Window> Window::create(bool inspector) {
    static bool initialised = false;
    static bool ok = false;
    if (!initialised) {
        initialised = true;
        JSConfigureSignalForGC(SIGUSR2);
        ok = gtk_init_check(nullptr, nullptr);
    }
    if (!ok) return nullptr;
    return std::make_unique<GtkWebWindow>(inspector);
}

}  // namespace quarrow
