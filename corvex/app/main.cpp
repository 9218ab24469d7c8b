// Entry of the corvex miner: actions that only print or export run at once;
// everything else is the application's run.

#include "corvex/benchmark/BenchmarkClient.h"
#include "corvex/gpu/opencl/OclPlatform.h"
#include "corvex/app/App.h"
#include "corvex/runtime/EntryAction.h"
#include "corvex/runtime/ProcessInfo.h"

int main(int argc, char **argv)
{
    using corvex::EntryAction;

    corvex::ProcessInfo process(argc, argv);
    EntryAction::setPlatformPrinter(corvex::OclPlatform::print);

    corvex::BenchmarkClient::install();

    const EntryAction::Kind entry = EntryAction::detect(process);
    if (entry != EntryAction::None) {
        return EntryAction::run(process, entry);
    }

    corvex::App app(process);
    return app.exec();
}
