#pragma once
// Build record: program name and version, build system and compiler.

extern "C" {
struct BuildInfo
{
    const char* projectName;
    const char* projectVersion;
    const char* projectNameWithVersion;
    const char* systemName;
    const char* systemProcessor;
    const char* compilerId;
    const char* compilerVersion;
    const char* buildType;
};

const BuildInfo* vashmore_get_buildinfo();
}
