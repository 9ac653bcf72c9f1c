// OpenCL support of the device programs: platform and device by number (from 1), a context over the
// platform's devices and one in-order command queue with profiling, kernel sources found by bare name,
// status checks that end the run with a label, and owners that release every OpenCL object they hold,
// also when a failure ends the run on the way.
#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace clsupport {

// The name of an OpenCL status ("CL_OUT_OF_RESOURCES"), or "unknown OpenCL error" for a code it does not know.
std::string_view clerror_name(cl_int status);

// Returns at once when status is CL_SUCCESS; otherwise ends the run through error::stop (exit status 1) with
//   OpenCL error in <label>: <name> (<code>)
void clerror_check(std::string_view label, cl_int status);

// Release of each kind of OpenCL object, for the owners below.
inline cl_int clrelease(cl_context h) { return clReleaseContext(h); }
inline cl_int clrelease(cl_command_queue h) { return clReleaseCommandQueue(h); }
inline cl_int clrelease(cl_program h) { return clReleaseProgram(h); }
inline cl_int clrelease(cl_kernel h) { return clReleaseKernel(h); }
inline cl_int clrelease(cl_mem h) { return clReleaseMemObject(h); }
inline cl_int clrelease(cl_event h) { return clReleaseEvent(h); }

// Owner of one OpenCL object: releases it when the owner goes (unchecked: this is the path of a run that is
// already ending), or earlier through release(label), which checks the release with that label.
template <class Handle>
class ClOwner {
public:
    ClOwner() = default;
    explicit ClOwner(Handle h) noexcept : h_(h) {}
    ~ClOwner() { reset(); }
    ClOwner(const ClOwner&) = delete;
    ClOwner& operator=(const ClOwner&) = delete;
    ClOwner(ClOwner&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    ClOwner& operator=(ClOwner&& o) noexcept
    {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }

    Handle get() const noexcept { return h_; }
    // The address of the handle, for clSetKernelArg.
    const Handle* address() const noexcept { return &h_; }
    explicit operator bool() const noexcept { return h_ != nullptr; }

    // Takes a new object, releasing the one held before.
    void reset(Handle h = nullptr) noexcept
    {
        if (h_ != nullptr) clrelease(h_);
        h_ = h;
    }
    // Releases the object now and checks the release with `label`; the owner is empty afterwards.
    void release(std::string_view label)
    {
        Handle h = std::exchange(h_, nullptr);
        if (h != nullptr) clerror_check(label, clrelease(h));
    }

private:
    Handle h_ = nullptr;
};

using Context = ClOwner<cl_context>;
using CommandQueue = ClOwner<cl_command_queue>;
using Program = ClOwner<cl_program>;
using Kernel = ClOwner<cl_kernel>;
using Buffer = ClOwner<cl_mem>;
using Event = ClOwner<cl_event>;

// Platform and device selection, context and command queue.
//  - platforms: every platform of the ICD loader; numplatforms their count;
//  - platformnumber (from 1) selects one; devices receives all its devices (of any type), numdevices their count;
//  - devicenumber (from 1) selects the device of the queue: devices[devicenumber - 1];
//  - info: one line describing the selected device (device name, vendor, OpenCL version, platform name);
//  - context: holds every device of the list (a program is built for all of them);
//  - queue: one in-order queue on the selected device, created with profiling enabled.
// No platform at all, or a number outside 1 .. count, ends the run with a message that names the number asked
// for and the numbers available.
void clinit_pdccq(std::vector<cl_platform_id>& platforms, cl_uint& numplatforms, std::int32_t platformnumber,
                  std::vector<cl_device_id>& devices, cl_uint& numdevices, std::int32_t devicenumber,
                  std::string& info, Context& context, CommandQueue& queue);

// The compile-time kernels folder recorded by the build (where the suite's .cl files live).
std::string_view kernels_folder();

// The places a kernel source is looked for, in order: a name with a folder part as it stands; a bare name in the
// current directory, then in kernels_folder(). Every one of them is an input of a run that builds the kernel.
std::vector<std::string> clsource_places(std::string_view sourcefile);

// Reads a kernel source from the first of its places (clsource_places) that holds a regular file. source
// receives the whole text and length its size in bytes. A file found nowhere, or one that cannot be read, ends
// the run with a message naming the places searched.
void clread_source_file(std::string_view sourcefile, std::string& source, std::size_t& length);

// The build stage of a device program, with check labels "<prefix>:<call>":
// clCreateProgramWithSource; clBuildProgram for every device of the list with `options` (null for none);
// the build log of device `devicenumber` (from 1), printed as one message when it holds more than blanks,
// whether or not the build succeeded; then the checks of the build and of the log query, in this order, so
// that a failing build shows its log before the run ends on "<prefix>:clBuildProgram". The device's compiler
// may put signal handlers of its own in place (which swallow some signals); the run's own are put back after
// the build (files::guardsignals).
Program clbuild_program(cl_context context, std::span<const cl_device_id> devices, std::int32_t devicenumber,
                        const std::string& source, std::size_t length, const char* options, std::string_view prefix);

// A kernel of a built program; the creation is checked with `label` ("<prefix>:clCreateKernel").
Kernel clcreate_kernel(cl_program program, const std::string& name, std::string_view label);

// Memory limits of a device: total global memory and the largest single allocation, in bytes.
struct DeviceMemory {
    std::uint64_t global = 0;
    std::uint64_t maxalloc = 0;
};
DeviceMemory cldevice_memory(cl_device_id device);

// Seconds between two profiling points of a finished command of a profiling queue (by default from the start
// to the end of its execution). The queries are not checked: a failed query gives a negative value.
double clevent_seconds(cl_event event, cl_profiling_info from = CL_PROFILING_COMMAND_START,
                       cl_profiling_info to = CL_PROFILING_COMMAND_END);

}  // namespace clsupport
