#pragma once
// Diagnostics of the application: one line on standard error that begins with
// the local time of day ("15:04:05 ") followed by the words of the message.
#include <string>

namespace quarrow {

// The line as written, without its line feed.
std::string diagLine(const std::string& message);
void diag(const std::string& message);

}  // namespace quarrow
