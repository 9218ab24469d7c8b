// corvex's command line: the input is the argument list after the program
// path, one argument per NUL-separated piece (at most 64). It goes through the
// entry actions' detection and the option table into a configuration, which
// is then saved and read back. The process works in a folder in memory that
// it returns to after each input, since --data-dir changes folder.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "CorvexConfig.h"
#include "FuzzCheck.h"
#include "corvex/runtime/EntryAction.h"

namespace {

const std::string &workFolder()
{
    static const std::string dir = [] {
        char name[] = "/dev/shm/corvex-options-fuzz-XXXXXX";
        FUZZ_CHECK(mkdtemp(name) != nullptr, "no folder under /dev/shm");
        atexit([] { rmdir(workFolder().c_str()); });
        return std::string(name);
    }();
    return dir;
}

} // namespace


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::resetCorvexSettings();
    FUZZ_CHECK(chdir(workFolder().c_str()) == 0, "cannot enter the work folder");

    std::vector<std::string> arguments(1);
    for (size_t i = 0; i < size && arguments.size() <= 64; ++i) {
        if (data[i] == 0) {
            arguments.emplace_back();
        }
        else {
            arguments.back() += static_cast<char>(data[i]);
        }
    }

    if (corvex::EntryAction::detect(fuzz::CommandLine(arguments).process()) != corvex::EntryAction::None) {
        return 0;   // only printing or exporting is asked for
    }

    FUZZ_CHECK(chdir(workFolder().c_str()) == 0, "cannot return to the work folder");
    auto config = fuzz::loadCorvexConfig(arguments);
    if (config) {
        fuzz::checkSaveAndReload(*config);
    }
    FUZZ_CHECK(chdir(workFolder().c_str()) == 0, "cannot return to the work folder");
    return 0;
}
