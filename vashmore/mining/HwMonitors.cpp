/*
 * Implements the monitor wrappers with no vendor library bound: both create functions return null,
 * so callers get no handle and every getter that needs one fails with -1. Getters given a handle
 * read only what it already holds, checking the index against the count and against each vector
 * they use. The sensor readings fail for any argument.
 */
#include "vashmore/mining/HwMonitors.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// False for a null handle, which is why callers pass a count of 0 when h is null instead of
// reading through it.
template <class Handle>
bool validIndex(const Handle* h, int index, int count)
{
    return h && index >= 0 && index < count;
}

// strncpy leaves no terminator when the text fills the buffer, so the last byte is forced to 0;
// e.g. length 4 with "abcdef" yields "abc".
void copyName(const std::string& text, char* buffer, int length)
{
    if (!buffer || length <= 0)
        return;
    std::strncpy(buffer, text.c_str(), static_cast<size_t>(length));
    buffer[length - 1] = '\0';
}
}  // namespace

void* wrap_dlopen(const char* path)
{
    return ::dlopen(path, RTLD_NOW);
}

void* wrap_dlsym(void* library, const char* name)
{
    return ::dlsym(library, name);
}

// Closing null counts as success, so destroy also works on handles that never loaded a library.
int wrap_dlclose(void* library)
{
    return library ? ::dlclose(library) : 0;
}

wrap_nvml_handle* wrap_nvml_create()
{
    return nullptr;
}

int wrap_nvml_destroy(wrap_nvml_handle* h)
{
    if (h)
        wrap_dlclose(h->library);
    delete h;
    return 0;
}

int wrap_nvml_get_gpucount(wrap_nvml_handle* h, int* count)
{
    if (!h || !count)
        return -1;
    *count = h->gpucount;
    return 0;
}

int wrap_nvml_get_gpu_name(wrap_nvml_handle* h, int index, char* name, int length)
{
    // The short-circuit keeps h->names unread for an invalid index; the size check covers a count
    // above the number of stored names.
    if (!validIndex(h, index, h ? h->gpucount : 0) || size_t(index) >= h->names.size())
        return -1;
    copyName(h->names[size_t(index)], name, length);
    return 0;
}

// No vendor library is bound, so every reading of a valid index fails too.
int wrap_nvml_get_tempC(wrap_nvml_handle*, int, unsigned int*)
{
    return -1;
}

int wrap_nvml_get_fanpcnt(wrap_nvml_handle*, int, unsigned int*)
{
    return -1;
}

int wrap_nvml_get_power_usage(wrap_nvml_handle*, int, unsigned int*)
{
    return -1;
}

wrap_adl_handle* wrap_adl_create()
{
    return nullptr;
}

int wrap_adl_destroy(wrap_adl_handle* h)
{
    if (h)
        wrap_dlclose(h->library);
    delete h;
    return 0;
}

int wrap_adl_get_gpucount(wrap_adl_handle* h, int* count)
{
    if (!h || !count)
        return -1;
    *count = h->adaptercount;
    return 0;
}

int wrap_adl_get_gpu_name(wrap_adl_handle* h, int index, char* name, int length)
{
    if (!validIndex(h, index, h ? h->adaptercount : 0) || size_t(index) >= h->names.size())
        return -1;
    copyName(h->names[size_t(index)], name, length);
    return 0;
}

int wrap_adl_get_gpu_pci_id(wrap_adl_handle* h, int index, char* idbuf, int length)
{
    if (!validIndex(h, index, h ? h->adaptercount : 0) || size_t(index) >= h->pciBus.size() ||
        size_t(index) >= h->pciDevice.size())
        return -1;
    char text[32];
    // The domain field is always 0; e.g. bus 3 and device 0 give "0000:03:00".
    std::snprintf(text, sizeof(text), "%04x:%02x:%02x", 0u, h->pciBus[size_t(index)], h->pciDevice[size_t(index)]);
    copyName(text, idbuf, length);
    return 0;
}

int wrap_adl_get_tempC(wrap_adl_handle*, int, unsigned int*)
{
    return -1;
}

int wrap_adl_get_fanpcnt(wrap_adl_handle*, int, unsigned int*)
{
    return -1;
}

int wrap_adl_get_power_usage(wrap_adl_handle*, int, unsigned int*)
{
    return -1;
}

void* ADL_Main_Memory_Alloc(int size)
{
    return size > 0 ? std::malloc(static_cast<size_t>(size)) : nullptr;
}
