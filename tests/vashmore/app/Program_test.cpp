// Runs the vashmore program and checks exit codes and the texts on each stream.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
struct ProgramRun
{
    int code = -1;
    std::string out;
    std::string err;
};

std::string readAll(int fd)
{
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof(buf))) > 0)
        text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

ProgramRun runVashmore(std::vector<std::string> args, std::vector<std::string> env = {})
{
    const std::string exe = QS_BINARY_DIR "/vashmore/app/vashmore";
    std::string cacheDir = std::string(QS_BINARY_DIR) + "/pocl-cache";
    char outName[] = "/tmp/vash-outXXXXXX";
    char errName[] = "/tmp/vash-errXXXXXX";
    int outFd = ::mkstemp(outName);
    int errFd = ::mkstemp(errName);
    pid_t pid = ::fork();
    if (pid == 0)
    {
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        ::setenv("POCL_CACHE_DIR", cacheDir.c_str(), 1);
        ::unsetenv("SSL_NOVERIFY");
        for (const auto& e : env)
            ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ProgramRun r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    ::lseek(outFd, 0, SEEK_SET);
    ::lseek(errFd, 0, SEEK_SET);
    r.out = readAll(outFd);
    r.err = readAll(errFd);
    ::unlink(outName);
    ::unlink(errName);
    return r;
}

TEST(Program, NoArguments)
{
    ProgramRun r = runVashmore({});
    EXPECT_EQ(r.code, 1);
    // The banner is the first line, with no empty line before it.
    EXPECT_EQ(r.out.rfind("vashmore ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nBuild: "), std::string::npos);
    EXPECT_EQ(r.err, "No arguments specified. \nTry 'vashmore --help' to get a list of arguments.\n\n");
}

TEST(Program, HelpAndVersionExitZero)
{
    ProgramRun version = runVashmore({"-V"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.err, "");
    ProgramRun help = runVashmore({"-H", "misc"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("--display-interval"), std::string::npos);
    EXPECT_EQ(help.err, "");
}

TEST(Program, ExitCodesAndMessages)
{
    struct Case
    {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    const Case cases[] = {
        // POCL offers a CPU device only; the miner lists GPUs and accelerators.
        {{"--list-devices"}, 2, "Error: No usable mining devices found\n\n"},
        {{"-U", "-P", "stratum://u@pool.example.com:1"}, 2, "Error: No usable mining devices found\n\n"},
        {{"--api-bind", "localhost:3333", "-P", "stratum://u@pool.example.com:1"}, 2,
            "Error: --api-bind: Invalid syntax\n\n"},
        {{"-P", "exit"}, 1,
            "Error: 'exit' failover directive can't be the first in -P arguments list.\n"
            "Try vashmore --help to get an explained list of arguments.\n\n"},
        {{"--retry-delay", "0"}, 2, "Error: --retry-delay: Value 0 not in range 1 to 999\n\n"},
        {{"-P", "stratum+tcp://u@127.0.0.1:abc"}, 2,
            "Error: Bad URI : the port \"abc\" of stratum+tcp://***@127.0.0.1:abc is not a number from 1 to 65535\n\n"},
        {{"-P", "stratum+tcp://u@[::1]:1:2"}, 2,
            "Error: Bad URI : the port \"1:2\" of stratum+tcp://***@[::1]:1:2 is not a number from 1 to 65535\n\n"},
        {{"-P", "stratum+tcp://u@::1:3333"}, 2,
            "Error: Bad URI : the IPv6 address of stratum+tcp://***@::1:3333 needs brackets; expected [address]:port, "
            "as in [::1]:3333\n\n"},
    };
    for (const auto& c : cases)
    {
        ProgramRun r = runVashmore(c.args);
        EXPECT_EQ(r.code, c.code) << c.args[0];
        // Platform notices may precede the error line.
        ASSERT_GE(r.err.size(), c.err.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - c.err.size()), c.err) << r.err;
    }
}

TEST(Program, DevicesThatAreNotUsedAreListedWithTheReason)
{
    // POCL's one device is a CPU on a platform the miner does not drive.
    const std::string line = "OpenCL devices not used for mining:\n  ";
    const std::string reason =
        " (Cpu, platform Portable Computing Language): its platform is not one the miner supports (AMD, NVIDIA, Intel, "
        "Apple, Clover)\n";
    ProgramRun list = runVashmore({"--list-devices"});
    EXPECT_EQ(list.code, 2);
    EXPECT_NE(list.out.find(line), std::string::npos) << list.out;
    EXPECT_NE(list.out.find(reason), std::string::npos) << list.out;

    ProgramRun run = runVashmore({"-P", "stratum+tcp://u@127.0.0.1:1"});
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
    EXPECT_LT(run.err.find(reason), run.err.find("Error: No usable mining devices found\n\n")) << run.err;
}

TEST(Program, FailingPlatformListNamesTheError)
{
    // The OpenCL loader finds no platform to load.
    ProgramRun r = runVashmore({"--list-devices"}, {"OCL_ICD_VENDORS=/nonexistent"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err,
        "OpenCL error : clGetPlatformIDs: CL_PLATFORM_NOT_FOUND_KHR (-1001)\n"
        "Error: No usable mining devices found\n\n");
}

TEST(Program, DesktopCommandLineParsesWithoutComplaint)
{
    ProgramRun r = runVashmore({"--opencl", "--report-hr", "--nocolor", "--stdout", "--farm-retries", "99999",
        "--retry-delay", "3", "--pool", "stratum+tcp://ETH:0xabc.rig-GPU#@eth.pool.example.com:3333"});
    EXPECT_EQ(r.code, 2);
    // Only the banner on stdout: no parser warning.
    EXPECT_EQ(r.out.substr(r.out.find("Build: ")).find("\n\n"), r.out.substr(r.out.find("Build: ")).size() - 2)
        << r.out;
    EXPECT_EQ(r.err.substr(r.err.find("Error: ")), "Error: No usable mining devices found\n\n");
}
}  // namespace
