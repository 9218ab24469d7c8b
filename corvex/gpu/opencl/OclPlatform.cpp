/*
 * Wraps OpenCL platform enumeration. get numbers each platform ID by its position in OclLib's
 * list, and devices lists the platform's GPU devices with the usual count-then-fill pair of calls.
 * Each string getter reads one platform info field through OclLib; print writes these fields to
 * standard output and toJSON to a JSON object.
 */
#include "corvex/gpu/opencl/OclPlatform.h"

#include "corvex/gpu/opencl/OclLib.h"

#include <cstdio>

namespace corvex {

std::vector<OclPlatform> OclPlatform::get()
{
    const std::vector<cl_platform_id> ids = OclLib::getPlatformIDs();

    std::vector<OclPlatform> platforms;
    platforms.reserve(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        // A platform's index is its position in the ID list, starting at 0.
        platforms.emplace_back(i, ids[i]);
    }
    return platforms;
}


bool OclPlatform::print()
{
    // print runs on its own, outside the backend, so it loads the library itself.
    if (!OclLib::init()) {
        return false;
    }

    const std::vector<OclPlatform> platforms = get();

    printf("%-28s%zu\n\n", "Number of platforms:", platforms.size());

    for (const OclPlatform &platform : platforms) {
        // Null string data prints as empty, because passing null to %s is undefined.
        const auto text = [](const String &value) { return value.data() ? value.data() : ""; };

        printf("  %-26s%zu\n", "Index:", platform.index());
        printf("  %-26s%s\n", "Profile:", text(platform.profile()));
        printf("  %-26s%s\n", "Version:", text(platform.version()));
        printf("  %-26s%s\n", "Name:", text(platform.name()));
        printf("  %-26s%s\n", "Vendor:", text(platform.vendor()));
        printf("  %-26s%s\n\n", "Extensions:", text(platform.extensions()));
    }

    fflush(stdout);
    return true;
}


rapidjson::Value OclPlatform::toJSON(rapidjson::Document &doc) const
{
    using namespace rapidjson;

    // With no platform ID, every getter would query a null platform, so JSON null is returned
    // instead.
    if (!isValid()) {
        return Value(kNullType);
    }

    auto &allocator = doc.GetAllocator();

    Value out(kObjectType);
    out.AddMember("index", static_cast<uint64_t>(index()), allocator);
    out.AddMember("profile", profile().toJSON(doc), allocator);
    out.AddMember("version", version().toJSON(doc), allocator);
    out.AddMember("name", name().toJSON(doc), allocator);
    out.AddMember("vendor", vendor().toJSON(doc), allocator);
    out.AddMember("extensions", extensions().toJSON(doc), allocator);

    return out;
}


std::vector<OclDevice> OclPlatform::devices() const
{
    std::vector<OclDevice> out;
    if (!isValid()) {
        return out;
    }

    cl_uint count = 0;
    // The first call only counts. A failure or a count of 0 returns the empty list.
    if (OclLib::getDeviceIDs(id(), CL_DEVICE_TYPE_GPU, 0, nullptr, &count) != CL_SUCCESS || count == 0) {
        return out;
    }

    std::vector<cl_device_id> ids(count);
    if (OclLib::getDeviceIDs(id(), CL_DEVICE_TYPE_GPU, count, ids.data(), nullptr) != CL_SUCCESS) {
        return out;
    }

    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        // Device indexes restart at 0 within each platform's GPU list; each device also keeps the
        // platform ID.
        out.emplace_back(i, ids[i], id());
    }
    return out;
}


String OclPlatform::extensions() const
{
    return OclLib::getPlatformString(id(), CL_PLATFORM_EXTENSIONS);
}


String OclPlatform::name() const
{
    return OclLib::getPlatformString(id(), CL_PLATFORM_NAME);
}


String OclPlatform::profile() const
{
    return OclLib::getPlatformString(id(), CL_PLATFORM_PROFILE);
}


String OclPlatform::vendor() const
{
    return OclLib::getPlatformString(id(), CL_PLATFORM_VENDOR);
}


String OclPlatform::version() const
{
    return OclLib::getPlatformString(id(), CL_PLATFORM_VERSION);
}

} // namespace corvex
