#pragma once
// Opening a web address from the page in the person's browser.
#include <functional>
#include <optional>
#include <string>

namespace quarrow {

// The normal form of an http or https address that names a host; none otherwise.
// White space at both ends is removed; scheme and host are lower-cased.
std::optional<std::string> normalWebAddress(const std::string& text);

// Starts the opener with the address as its one argument and does not wait for
// it; false when it could not be started.
using UrlLauncher = std::function<bool(const std::string& url)>;
UrlLauncher xdgOpenLauncher();

// Empty on success, otherwise the sentence for the page.
std::string openURL(const std::string& text, const UrlLauncher& launch);

}  // namespace quarrow
