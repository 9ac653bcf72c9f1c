// The device stage both gamma programs open with: platform and device by number, a context over the platform's
// devices, one profiling queue on the chosen device, and the text of the program's kernel source.
#pragma once

#include "kxopencllib/clsupport.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kxgamma {

// What the device stage leaves for the buffers, the build and the launches that follow.
struct DeviceStage {
    std::vector<cl_platform_id> platforms;
    std::vector<cl_device_id> devices;  // every device of the chosen platform (the program is built for all)
    cl_uint numplatforms = 0, numdevices = 0;
    std::string info;  // one line describing the chosen device
    clsupport::Context context;
    clsupport::CommandQueue queue;
    std::string source;  // the kernel source text and its size in bytes
    std::size_t length = 0;
};

// Console lines of the stage: none, or "--> Finished initializing the OPENCL devices." and
// "Device selected : <info>" once the queue stands, before the source is read.
enum class DeviceLines { none, selected };

// Every place where a gamma program looks for one of the suite's kernel sources ("gamma.cl", "gammaSTEM.cl"):
// the current directory, then the kernels folder. A result written to any of them would be built as the kernel
// of later runs of either program, so each is an input of both.
std::vector<std::string> GammaKernelPlaces();

// Selects platform and device (numbers from 1), makes context and queue, and reads the kernel source
// `sourcefile` (a bare name is looked for in the current directory, then in the kernels folder).
DeviceStage OpenDevice(int32_t platformnumber, int32_t devicenumber, std::string_view sourcefile,
                       DeviceLines lines = DeviceLines::none);

}  // namespace kxgamma
