// Entry of the corvex miner: actions that only print or export run at once;
// everything else is the application's run.

#include <cstdio>

#include "corvex/gpu/opencl/OclPlatform.h"
#include "corvex/runtime/EntryAction.h"
#include "corvex/runtime/ProcessInfo.h"

namespace {

// The application object takes over here: it creates the controller, checks
// that a usable configuration exists and runs the event loop. Until it
// exists, no configuration can be used to mine with.
int runApplication(corvex::ProcessInfo &)
{
    fprintf(stderr, "corvex: mining is not available in this build\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    using corvex::EntryAction;

    corvex::ProcessInfo process(argc, argv);
    EntryAction::setPlatformPrinter(corvex::OclPlatform::print);

    const EntryAction::Kind entry = EntryAction::detect(process);
    if (entry != EntryAction::None) {
        return EntryAction::run(process, entry);
    }

    return runApplication(process);
}
