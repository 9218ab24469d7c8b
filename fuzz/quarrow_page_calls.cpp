// The two page calls that carry text from the page: "qdxStart" with the mining
// settings (read, cleaned, checked, turned into the miners' command lines) and
// "qdxOpenURL". The rig has no miner files, so no start goes further than the
// file check. The command lines must keep every setting inside its argument:
// the GPU miner's pool address, read back with that miner's own parser, still
// names the built-in pool, and the CPU miner's arguments keep their order.
#include <cctype>
#include <memory>
#include <string>

#include "FuzzCheck.h"
#include "quarrow/hub.h"
#include "quarrow/ipc.h"
#include "quarrow/openurl.h"
#include "quarrow/rig.h"
#include "quarrow/validate.h"
#include "vashmore/pool/URI.h"

namespace {

const quarrow::PoolEndpoints kEndpoints{"127.0.0.1", 3333, "127.0.0.2", 4444};


bool printable(const std::string &text)
{
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}


std::vector<quarrow::Spec> checkedCommands(const quarrow::Config &cfg)
{
    std::vector<quarrow::Spec> specs = quarrow::buildCommandsWith(cfg, kEndpoints);
    for (const quarrow::Spec &spec : specs) {
        for (const std::string &arg : spec.Args) {
            FUZZ_CHECK(printable(arg), "a blank or control byte in a miner argument: " + arg);
        }
        if (spec.Src == "cpu") {
            FUZZ_CHECK(spec.Args.size() == 8 && spec.Args[1] == "--url=127.0.0.1:3333" &&
                           spec.Args[5].rfind("--user=", 0) == 0,
                       "the CPU miner's arguments moved");
        }
        else {
            const std::string &pool = spec.Args.back();
            dev::URI uri(pool);
            FUZZ_CHECK(uri.Host() == "127.0.0.2" && uri.Port() == 4444,
                       "the GPU miner would read another pool from " + pool);
        }
    }
    return specs;
}


quarrow::Rig &rig()
{
    // Kept for the life of the process: the rig's loop thread serves every input.
    static quarrow::Hub *hub = new quarrow::Hub();
    static quarrow::Rig *rig = [] {
        quarrow::RigEnv env;
        env.setActivity = [](bool) {};
        env.logicalCpus = 8;
        env.baseDir     = "/nonexistent/quarrow-fuzz";
        return new quarrow::Rig(*hub, checkedCommands, [] { return quarrow::Health{}; }, env);
    }();
    return *rig;
}

} // namespace


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string args(reinterpret_cast<const char *>(data), size);

    const quarrow::PageResult start = quarrow::callQdxStart(rig(), args);
    FUZZ_CHECK(!start.ok, "a start was posted although no miner file exists");

    std::string opened;
    const quarrow::PageResult open = quarrow::callQdxOpenURL(args, [&](const std::string &url) {
        opened = url;
        return true;
    });
    if (open.ok) {
        FUZZ_CHECK(opened.rfind("http://", 0) == 0 || opened.rfind("https://", 0) == 0,
                   "a link that is not a web address was opened: " + opened);
        FUZZ_CHECK(printable(opened), "a blank or control byte in an opened link");
        FUZZ_CHECK(quarrow::normalWebAddress(opened) == opened, "an opened link is not in its normal form");
    }
    return 0;
}
