#pragma once
// Plain settings records filled once from the command line and passed by value.

#include <vector>

namespace dev
{
namespace eth
{
struct FarmSettings
{
    unsigned dagLoadMode = 0;  // 0 all at once, 1 one miner after another
    bool noEval = false;       // skip the CPU re-check of solutions
    unsigned hwMon = 0;        // 0 none, 1 temperature and fan, 2 also power
    unsigned ergodicity = 0;   // when a new nonce segment is drawn: 0, 1 or 2
    unsigned tempStart = 40;   // resume at or below, degrees Celsius
    unsigned tempStop = 0;     // pause at, degrees Celsius; 0 = off
};

struct CLSettings
{
    std::vector<unsigned> devices;  // empty = all OpenCL devices
    bool noBinary = false;
    bool noExit = false;
    unsigned globalWorkSize = 0;
    unsigned globalWorkSizeMultiplier = 65536;
    unsigned localWorkSize = 128;
};

struct CUSettings
{
    std::vector<unsigned> devices;
    unsigned streams = 2;
    unsigned hashesPerKernel = 4;
    unsigned gridSize = 8192;
    unsigned blockSize = 128;
};

struct CPSettings
{
    std::vector<unsigned> devices;
};

}  // namespace eth
}  // namespace dev
