# Third-party packages, all from Debian. Their headers are included as system headers.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# corvex
pkg_check_modules(UV REQUIRED IMPORTED_TARGET libuv)
pkg_check_modules(HWLOC REQUIRED IMPORTED_TARGET hwloc)
find_package(fmt CONFIG REQUIRED)
find_package(RapidJSON CONFIG REQUIRED)
add_library(rapidjson INTERFACE)
target_include_directories(rapidjson SYSTEM INTERFACE ${RAPIDJSON_INCLUDE_DIRS})
find_package(OpenSSL 3 REQUIRED)
add_library(llhttp STATIC /usr/share/llhttp/llhttp.c /usr/share/llhttp/api.c /usr/share/llhttp/http.c)
target_include_directories(llhttp SYSTEM PUBLIC /usr/share/include/llhttp)
target_compile_options(llhttp PRIVATE -w)

# vashmore
find_package(Boost 1.74 REQUIRED COMPONENTS filesystem system thread)
find_package(CLI11 CONFIG REQUIRED)
find_package(jsoncpp CONFIG REQUIRED)
find_package(OpenCL REQUIRED)

# quarrow
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
find_package(nlohmann_json 3 CONFIG REQUIRED)

# tests and benchmarks
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
pkg_check_modules(ZMQ REQUIRED IMPORTED_TARGET libzmq)      # tests only: the ZMQ publisher
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)   # tests only: the Ed25519 oracle
pkg_check_modules(ARGON2 IMPORTED_TARGET libargon2)
