// The process and socket calls of procs.cpp and server.cpp that differ from
// one system to another. os_linux.cpp implements them for Linux; a port to
// another system writes its own form of that file.
//
// Every call is safe between fork and exec (none allocates or locks) except
// executablePath.
#pragma once

#include <sys/types.h>

#include <string>

namespace quarrow {

// The running program's own file, resolved; "" when it cannot be read.
std::string executablePath();

// Asks the kernel to send sig to this process when the thread that forked it
// ends. 0 on success, else the errno value.
int setParentDeathSignal(int sig);

// Closes every descriptor from first to last, both included (last may be
// ~0u for "every one above first"). Does nothing when first > last.
void closeDescriptors(unsigned first, unsigned last);

// A descriptor that becomes readable when process pid ends (close it after
// use); -1 with errno set when it cannot be had.
int openProcessHandle(pid_t pid);

// Bytes written to socket fd that its peer has not yet acknowledged; -1 when
// they cannot be read.
int unsentBytes(int fd);

// Bytes written to TCP socket fd that the kernel has not yet sent (the
// peer's window is shut, or they wait their turn); -1 when they cannot be
// read.
int notSentBytes(int fd);

// Asks the kernel to report TCP socket fd writable only while fewer than
// bytes wait unsent. 0 on success, else the errno value.
int setNotSentLowWater(int fd, int bytes);

}  // namespace quarrow
