// Shows ThreadSanitizer's runtime losing a signal, with no code of this
// project: a process installs a handler that writes the signal number to a
// pipe, prints a line, then waits on the pipe (as the leash does); the driver
// sends SIGHUP once the line has come and counts the processes that are still
// waiting a second later. Built plainly none is lost; built with
// -fsanitize=thread a few in a hundred are, with nothing pending or blocked
// in /proc/PID/status.
//   cc -O2 -fsanitize=thread tests/sanitizers/tsan_signal_loss.c -o /tmp/loss && /tmp/loss 100
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int sigPipe[2];

static void onSignal(int sig)
{
    unsigned char b = (unsigned char)sig;
    if (write(sigPipe[1], &b, 1) < 0) {
    }
}

// The waiting process: true once SIGHUP came through the pipe, within 30 s.
static int waiter(void)
{
    if (pipe2(sigPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 2;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &sa, NULL);
    if (write(1, "ready\n", 6) != 6) return 2;
    for (int i = 0; i < 30; ++i) {
        struct pollfd pfd = { sigPipe[0], POLLIN, 0 };
        if (poll(&pfd, 1, 1000) > 0) return 0;
    }
    return 1;
}

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "waiter") == 0) return waiter();
    const int trials = argc > 1 ? atoi(argv[1]) : 100;
    int lost = 0;
    for (int t = 0; t < trials; ++t) {
        int out[2];
        if (pipe(out) != 0) return 2;
        pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            execl("/proc/self/exe", argv[0], "waiter", (char *)NULL);
            _exit(127);
        }
        close(out[1]);
        char line[16];
        if (read(out[0], line, sizeof line) <= 0) return 2;
        close(out[0]);
        kill(pid, SIGHUP);
        int status = 0, gone = 0;
        for (int i = 0; i < 100 && !gone; ++i) {
            gone = waitpid(pid, &status, WNOHANG) == pid;
            if (!gone) usleep(10000);
        }
        if (!gone) {
            ++lost;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    printf("lost %d of %d\n", lost, trials);
    return lost != 0;
}
