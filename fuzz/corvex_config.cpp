// corvex's configuration file, read as the program reads the file named by
// --config (the file lives in memory), then saved and read back.
#include "CorvexConfig.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::resetCorvexSettings();
    fuzz::MemoryFile file(data, size);
    auto config = fuzz::loadCorvexConfig({"--config=" + file.path()});
    if (config) {
        fuzz::checkSaveAndReload(*config);
    }
    return 0;
}
