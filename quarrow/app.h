#pragma once
// Start-up and shutdown of the desktop application: resources folder, hub, Rig,
// the loopback listener (also the single-instance lock), the window, the HTTP
// server, the page functions, the watchers and the signal waiter.
#include <string>
#include <vector>

namespace quarrow {

// Port of the loopback server: 47271, or 47272 when QDX_SELFTEST is "1".
int appPort(bool selfTest);
// True when the environment variable is exactly "1".
bool envSwitch(const char* name);
// "2.2.7-<mtime of the executable>", or the version alone.
std::string buildStamp(const std::string& executable);
// A URL query component: blank as "+", other reserved bytes percent-encoded.
std::string queryEscape(const std::string& text);
// "http://127.0.0.1:<port>/?v=<stamp>"
std::string pageAddress(int port, const std::string& stamp);
// The page shown by a second copy.
const char* alreadyOpenPage();
// Makes "<executable's folder>/../Resources" the working directory when it holds
// a "dist" folder; returns the working directory afterwards.
std::string enterResourcesDir(const std::string& executable);

// The options of the application (the leash's are taken before): "-h" or
// "--help" writes the usage to out, "-V" or "--version" the version, and the
// exit status is 0; anything else writes an error to err and gives 2. -1
// (nothing written) when there are none, so the application runs.
int applicationOptions(const std::vector<std::string>& args, std::string& out, std::string& err);

// The whole application; returns the exit status.
int runApplication(int argc, char** argv);

}  // namespace quarrow
