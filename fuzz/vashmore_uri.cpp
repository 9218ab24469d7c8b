// vashmore's pool address parser, as -P and the API use it: a malformed
// address is refused with an exception, and a parsed one keeps its text and
// names a host; every refusal has a reason to show, and URI::Parse either
// gives the address or a reason. The text also goes through the split of
// the host part alone.
#include <memory>
#include <string>

#include "FuzzCheck.h"
#include "vashmore/pool/URI.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    for (bool simulation : {false, true}) {
        try {
            dev::URI uri(text, simulation);
            FUZZ_CHECK(uri.Text() == text, "the address lost its text");
            if (!uri.Scheme().empty()) {
                FUZZ_CHECK(!uri.Host().empty(), "an address without a host was taken");
                FUZZ_CHECK(uri.Host().find_first_of("/@") == std::string::npos, "a host with a slash or an at sign");
                (void)uri.Family();
                (void)uri.SecLevel();
                (void)uri.UserDotWorker();
            }
            (void)dev::URI::Unusable(text, uri);
        }
        catch (const std::exception &e) {
            FUZZ_CHECK(!dev::URI::Refusal(text, e.what()).empty(), "a refusal without a reason");
        }
    }
    std::shared_ptr<dev::URI> parsed;
    const std::string reason = dev::URI::Parse(text, parsed);
    FUZZ_CHECK(reason.empty() == (parsed != nullptr), "a parse with both or neither of an address and a reason");
    FUZZ_CHECK(!parsed || parsed->Port() != 0, "a parsed address without a port");
    try {
        const dev::URI::HostPort split = dev::URI::SplitHostPort(text);
        FUZZ_CHECK(split.colon || split.port.empty(), "a port without a colon");
    }
    catch (const std::exception &e) {
        FUZZ_CHECK(!dev::URI::Refusal(text, e.what()).empty(), "a refusal without a reason");
    }
    return 0;
}
