/*
 * Checks that text is an http or https address naming a host and brings it to a normal form, then
 * hands it to a launcher. openURL maps each failure to a sentence for the page. xdgOpenLauncher
 * starts xdg-open with no terminal streams and reaps it on a detached thread.
 */
#include "quarrow/openurl.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <thread>
#include <vector>

#include "quarrow/procs.h"
#include "quarrow/utf8.h"

namespace quarrow {

namespace {

bool isUnreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

std::string lowerAscii(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::optional<std::string> normalWebAddress(const std::string& text) {
    std::string url = trimSpace(text);
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return std::nullopt;

    size_t colon = url.find(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string scheme = lowerAscii(url.substr(0, colon));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    // "http:example.com" fails here: the scheme must be followed directly by "://".
    if (url.compare(colon, 3, "://") != 0) return std::nullopt;
    size_t authStart = colon + 3;
    size_t authEnd = url.find_first_of("/?#", authStart);
    if (authEnd == std::string::npos) authEnd = url.size();
    std::string authority = url.substr(authStart, authEnd - authStart);
    std::string userinfo;
    // The last '@' splits off the userinfo, which is kept verbatim with its '@' and is not
    // lower-cased.
    if (auto at = authority.rfind('@'); at != std::string::npos) {
        userinfo = authority.substr(0, at + 1);
        authority = authority.substr(at + 1);
    }
    std::string host = authority, port;
    if (!authority.empty() && authority[0] == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        std::string rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return std::nullopt;
            port = rest.substr(1);
        }
    } else if (auto c = authority.rfind(':'); c != std::string::npos) {
        host = authority.substr(0, c);
        port = authority.substr(c + 1);
    }
    if (host.empty()) return std::nullopt;
    // Colons only inside the brackets of an IPv6 host.
    const bool bracketed = host[0] == '[';
    const std::string name = bracketed ? host.substr(1, host.size() - 2) : host;
    if (name.empty()) return std::nullopt;
    // A host such as "a:b", left by splitting at the last colon, fails here because only a
    // bracketed host may hold colons.
    for (unsigned char c : name)
        if (!(isUnreserved(c) || c == '%' || (bracketed && c == ':'))) return std::nullopt;
    for (unsigned char c : port)
        if (!std::isdigit(c)) return std::nullopt;
    std::string out = scheme + "://" + userinfo + lowerAscii(host);
    if (!port.empty()) out += ":" + port;
    // Path, query and fragment are appended unchanged.
    out += url.substr(authEnd);
    return out;
}

UrlLauncher xdgOpenLauncher() {
    return [](const std::string& url) {
        // The opener's three standard streams all go to /dev/null; the parent's descriptor is
        // closed whether or not the spawn succeeded.
        int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (devnull < 0) return false;
        std::string error;
        pid_t pid = spawnClean({"xdg-open", url}, devnull, devnull, devnull, false, &error);
        ::close(devnull);
        if (pid < 0) return false;
        // Reaped in the background: the page does not wait for the browser.
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return true;
    };
}

std::string openURL(const std::string& text, const UrlLauncher& launch) {
    auto url = normalWebAddress(text);
    if (!url) return "That link could not be opened because it is not a web address.";
    // A missing launcher is reported the same way as one that failed to start.
    if (!launch || !launch(*url)) return "The link could not be opened. Copy it into your browser instead.";
    return {};
}

}  // namespace quarrow
