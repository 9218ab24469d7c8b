/*
 * Implements the calls of os.h for Linux through /proc, prctl, close_range, pidfd_open, socket
 * ioctls and setsockopt.
 */
#include "quarrow/os.h"

#include <limits.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace quarrow {

std::string executablePath() {
  char buf[PATH_MAX + 1];
  // readlink writes no terminator, so the string is built from the returned length; a result of -1
  // or 0 gives "".
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

int setParentDeathSignal(int sig) {
  return prctl(PR_SET_PDEATHSIG, sig) == 0 ? 0 : errno;
}

void closeDescriptors(unsigned first, unsigned last) {
  if (first <= last) close_range(first, last, 0);
}

int openProcessHandle(pid_t pid) {
  // On failure the syscall returns -1 with errno set, as os.h requires.
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int unsentBytes(int fd) {
  int unsent = 0;
  return ::ioctl(fd, SIOCOUTQ, &unsent) == 0 ? unsent : -1;
}

int notSentBytes(int fd) {
  int unsent = 0;
  return ::ioctl(fd, SIOCOUTQNSD, &unsent) == 0 ? unsent : -1;
}

int setNotSentLowWater(int fd, int bytes) {
  return ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof bytes) == 0 ? 0 : errno;
}

}  // namespace quarrow
