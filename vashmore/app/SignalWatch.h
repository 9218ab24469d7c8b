#pragma once
// Carries SIGINT and SIGTERM out of signal context: the handler only writes the
// signal number into a pipe, and a watcher thread calls the given function with
// it. SIGSEGV is reported at once on standard error (stack report, exit 128).
// Errors: std::runtime_error when the pipe cannot be made.

#include <functional>

namespace dev
{
namespace eth
{
// Installs the handlers and starts the watcher thread (once per process; later
// calls only replace the function).
void installSignalWatch(std::function<void(int)> onSignal);
}
}  // namespace dev
