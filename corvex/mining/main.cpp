// Entry of the corvex miner. For now it answers the version request only;
// the help text and the mining start-up come with the application core.

#include <cstdio>
#include <cstring>

#include <hwloc.h>
#include <openssl/crypto.h>
#include <uv.h>

#include "corvex/runtime/Version.h"

namespace {

bool hasArgument(int argc, char **argv, const char *name)
{
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], name) == 0) {
            return true;
        }
    }
    return false;
}

const char *compilerText()
{
    static char text[64];
#if defined(__clang__)
    snprintf(text, sizeof(text), "Clang %d.%d.%d", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
    snprintf(text, sizeof(text), "GCC %d.%d.%d", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
    snprintf(text, sizeof(text), "unknown compiler");
#endif
    return text;
}

int printVersion()
{
    printf("%s %s\n", CORVEX_APP_NAME, CORVEX_APP_VERSION);
    printf(" built on %s with %s\n", __DATE__, compilerText());
    printf(" features:\n\n");
    printf("libuv/%s\n", uv_version_string());
    printf("OpenSSL/%.5s\n", OpenSSL_version(OPENSSL_VERSION_STRING));
    printf("hwloc/%s\n", HWLOC_VERSION);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (hasArgument(argc, argv, "-h") || hasArgument(argc, argv, "--help")) {
        return 0;
    }
    if (hasArgument(argc, argv, "-V") || hasArgument(argc, argv, "--version") || hasArgument(argc, argv, "--versions")) {
        return printVersion();
    }
    // No usable configuration can be given yet.
    return 2;
}
