#pragma once
// Thin wrappers over the GPU vendors' monitoring libraries (temperature, fan,
// power). This build loads no vendor library: both creation functions report
// that no monitor is available. Every reading answers 0 on success and -1 for an
// index outside the device count or a failing library call, leaving the output
// unchanged.

#include <string>
#include <vector>

struct wrap_nvml_handle
{
    void* library = nullptr;
    int gpucount = 0;
    std::vector<std::string> names;
    std::vector<unsigned> pciBus;
    std::vector<unsigned> pciDevice;
};

struct wrap_adl_handle
{
    void* library = nullptr;
    int adaptercount = 0;
    std::vector<std::string> names;
    std::vector<unsigned> pciBus;
    std::vector<unsigned> pciDevice;
};

void* wrap_dlopen(const char* path);
void* wrap_dlsym(void* library, const char* name);
int wrap_dlclose(void* library);

wrap_nvml_handle* wrap_nvml_create();
int wrap_nvml_destroy(wrap_nvml_handle* h);
int wrap_nvml_get_gpucount(wrap_nvml_handle* h, int* count);
int wrap_nvml_get_gpu_name(wrap_nvml_handle* h, int index, char* name, int length);
int wrap_nvml_get_tempC(wrap_nvml_handle* h, int index, unsigned int* tempC);
int wrap_nvml_get_fanpcnt(wrap_nvml_handle* h, int index, unsigned int* percent);
int wrap_nvml_get_power_usage(wrap_nvml_handle* h, int index, unsigned int* milliwatts);

wrap_adl_handle* wrap_adl_create();
int wrap_adl_destroy(wrap_adl_handle* h);
int wrap_adl_get_gpucount(wrap_adl_handle* h, int* count);
int wrap_adl_get_gpu_name(wrap_adl_handle* h, int index, char* name, int length);
int wrap_adl_get_gpu_pci_id(wrap_adl_handle* h, int index, char* idbuf, int length);
int wrap_adl_get_tempC(wrap_adl_handle* h, int index, unsigned int* tempC);
int wrap_adl_get_fanpcnt(wrap_adl_handle* h, int index, unsigned int* percent);
int wrap_adl_get_power_usage(wrap_adl_handle* h, int index, unsigned int* milliwatts);

void* ADL_Main_Memory_Alloc(int size);
