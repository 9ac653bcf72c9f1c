// OpenCL support: selection of platform and device, kernel sources, status checks, program build with its log,
// device memory limits and event profiling.
#include "kxopencllib/clsupport.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/core.h>

#include "korvexlib/error.hpp"
#include "korvexlib/files.hpp"
#include "korvexlib/io.hpp"
#include "korvexlib/strings.hpp"

#ifndef KX_KERNEL_DIR
// With the empty default, kernels_folder is empty and clsource_places offers only the current
// folder.
#define KX_KERNEL_DIR ""
#endif

namespace clsupport {

namespace {

// The routine name shown in clinit_pdccq's fatal errors.
constexpr std::string_view kRoutine = "clsupport::clinit_pdccq";

// Two calls: the first asks for the size, the second fills the string. A failed call or zero size
// gives an empty text. The resize drops the terminating NUL and anything after it.
std::string platform_text(cl_platform_id p, cl_platform_info what)
{
    std::size_t size = 0;
    if (clGetPlatformInfo(p, what, 0, nullptr, &size) != CL_SUCCESS || size == 0) return {};
    std::string s(size, '\0');
    if (clGetPlatformInfo(p, what, size, s.data(), nullptr) != CL_SUCCESS) return {};
    s.resize(std::strlen(s.c_str()));
    return s;
}

// Same two-call pattern as platform_text, for device queries.
std::string device_text(cl_device_id d, cl_device_info what)
{
    std::size_t size = 0;
    if (clGetDeviceInfo(d, what, 0, nullptr, &size) != CL_SUCCESS || size == 0) return {};
    std::string s(size, '\0');
    if (clGetDeviceInfo(d, what, size, s.data(), nullptr) != CL_SUCCESS) return {};
    s.resize(std::strlen(s.c_str()));
    return s;
}

}  // namespace

// Turns an OpenCL status into its macro name for messages.
std::string_view clerror_name(cl_int status)
{
    switch (status) {
        case CL_SUCCESS: return "CL_SUCCESS";
        case CL_DEVICE_NOT_FOUND: return "CL_DEVICE_NOT_FOUND";
        case CL_DEVICE_NOT_AVAILABLE: return "CL_DEVICE_NOT_AVAILABLE";
        case CL_COMPILER_NOT_AVAILABLE: return "CL_COMPILER_NOT_AVAILABLE";
        case CL_MEM_OBJECT_ALLOCATION_FAILURE: return "CL_MEM_OBJECT_ALLOCATION_FAILURE";
        case CL_OUT_OF_RESOURCES: return "CL_OUT_OF_RESOURCES";
        case CL_OUT_OF_HOST_MEMORY: return "CL_OUT_OF_HOST_MEMORY";
        case CL_PROFILING_INFO_NOT_AVAILABLE: return "CL_PROFILING_INFO_NOT_AVAILABLE";
        case CL_MEM_COPY_OVERLAP: return "CL_MEM_COPY_OVERLAP";
        case CL_IMAGE_FORMAT_MISMATCH: return "CL_IMAGE_FORMAT_MISMATCH";
        case CL_IMAGE_FORMAT_NOT_SUPPORTED: return "CL_IMAGE_FORMAT_NOT_SUPPORTED";
        case CL_BUILD_PROGRAM_FAILURE: return "CL_BUILD_PROGRAM_FAILURE";
        case CL_MAP_FAILURE: return "CL_MAP_FAILURE";
        case CL_MISALIGNED_SUB_BUFFER_OFFSET: return "CL_MISALIGNED_SUB_BUFFER_OFFSET";
        case CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST: return "CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST";
        case CL_COMPILE_PROGRAM_FAILURE: return "CL_COMPILE_PROGRAM_FAILURE";
        case CL_LINKER_NOT_AVAILABLE: return "CL_LINKER_NOT_AVAILABLE";
        case CL_LINK_PROGRAM_FAILURE: return "CL_LINK_PROGRAM_FAILURE";
        case CL_DEVICE_PARTITION_FAILED: return "CL_DEVICE_PARTITION_FAILED";
        case CL_KERNEL_ARG_INFO_NOT_AVAILABLE: return "CL_KERNEL_ARG_INFO_NOT_AVAILABLE";
        case CL_INVALID_VALUE: return "CL_INVALID_VALUE";
        case CL_INVALID_DEVICE_TYPE: return "CL_INVALID_DEVICE_TYPE";
        case CL_INVALID_PLATFORM: return "CL_INVALID_PLATFORM";
        case CL_INVALID_DEVICE: return "CL_INVALID_DEVICE";
        case CL_INVALID_CONTEXT: return "CL_INVALID_CONTEXT";
        case CL_INVALID_QUEUE_PROPERTIES: return "CL_INVALID_QUEUE_PROPERTIES";
        case CL_INVALID_COMMAND_QUEUE: return "CL_INVALID_COMMAND_QUEUE";
        case CL_INVALID_HOST_PTR: return "CL_INVALID_HOST_PTR";
        case CL_INVALID_MEM_OBJECT: return "CL_INVALID_MEM_OBJECT";
        case CL_INVALID_IMAGE_FORMAT_DESCRIPTOR: return "CL_INVALID_IMAGE_FORMAT_DESCRIPTOR";
        case CL_INVALID_IMAGE_SIZE: return "CL_INVALID_IMAGE_SIZE";
        case CL_INVALID_SAMPLER: return "CL_INVALID_SAMPLER";
        case CL_INVALID_BINARY: return "CL_INVALID_BINARY";
        case CL_INVALID_BUILD_OPTIONS: return "CL_INVALID_BUILD_OPTIONS";
        case CL_INVALID_PROGRAM: return "CL_INVALID_PROGRAM";
        case CL_INVALID_PROGRAM_EXECUTABLE: return "CL_INVALID_PROGRAM_EXECUTABLE";
        case CL_INVALID_KERNEL_NAME: return "CL_INVALID_KERNEL_NAME";
        case CL_INVALID_KERNEL_DEFINITION: return "CL_INVALID_KERNEL_DEFINITION";
        case CL_INVALID_KERNEL: return "CL_INVALID_KERNEL";
        case CL_INVALID_ARG_INDEX: return "CL_INVALID_ARG_INDEX";
        case CL_INVALID_ARG_VALUE: return "CL_INVALID_ARG_VALUE";
        case CL_INVALID_ARG_SIZE: return "CL_INVALID_ARG_SIZE";
        case CL_INVALID_KERNEL_ARGS: return "CL_INVALID_KERNEL_ARGS";
        case CL_INVALID_WORK_DIMENSION: return "CL_INVALID_WORK_DIMENSION";
        case CL_INVALID_WORK_GROUP_SIZE: return "CL_INVALID_WORK_GROUP_SIZE";
        case CL_INVALID_WORK_ITEM_SIZE: return "CL_INVALID_WORK_ITEM_SIZE";
        case CL_INVALID_GLOBAL_OFFSET: return "CL_INVALID_GLOBAL_OFFSET";
        case CL_INVALID_EVENT_WAIT_LIST: return "CL_INVALID_EVENT_WAIT_LIST";
        case CL_INVALID_EVENT: return "CL_INVALID_EVENT";
        case CL_INVALID_OPERATION: return "CL_INVALID_OPERATION";
        case CL_INVALID_GL_OBJECT: return "CL_INVALID_GL_OBJECT";
        case CL_INVALID_BUFFER_SIZE: return "CL_INVALID_BUFFER_SIZE";
        case CL_INVALID_MIP_LEVEL: return "CL_INVALID_MIP_LEVEL";
        case CL_INVALID_GLOBAL_WORK_SIZE: return "CL_INVALID_GLOBAL_WORK_SIZE";
        case CL_INVALID_PROPERTY: return "CL_INVALID_PROPERTY";
        case CL_INVALID_IMAGE_DESCRIPTOR: return "CL_INVALID_IMAGE_DESCRIPTOR";
        case CL_INVALID_COMPILER_OPTIONS: return "CL_INVALID_COMPILER_OPTIONS";
        case CL_INVALID_LINKER_OPTIONS: return "CL_INVALID_LINKER_OPTIONS";
        case CL_INVALID_DEVICE_PARTITION_COUNT: return "CL_INVALID_DEVICE_PARTITION_COUNT";
        // This status has no macro in the cases above; clinit_pdccq tests the same value.
        case -1001: return "CL_PLATFORM_NOT_FOUND_KHR";
        // Statuses not listed, including vendor extensions, share this text; clerror_check also
        // prints the number.
        default: return "unknown OpenCL error";
    }
}

// A failure stops the run with status 1 and a text such as "OpenCL error in
// clinit_pdccq:clCreateContext: CL_INVALID_VALUE (-30)".
void clerror_check(std::string_view label, cl_int status)
{
    if (status == CL_SUCCESS) return;
    error::stop(fmt::format("OpenCL error in {}: {} ({})", label, clerror_name(status), status), 1);
}

void clinit_pdccq(std::vector<cl_platform_id>& platforms, cl_uint& numplatforms, std::int32_t platformnumber,
                  std::vector<cl_device_id>& devices, cl_uint& numdevices, std::int32_t devicenumber,
                  std::string& info, Context& context, CommandQueue& queue)
{
    // Outputs are emptied first, so the counts never hold values from an earlier call.
    platforms.clear();
    devices.clear();
    numplatforms = 0;
    numdevices = 0;

    // An ICD loader without any platform answers CL_PLATFORM_NOT_FOUND_KHR: that is "no platform", not a fault.
    cl_int status = clGetPlatformIDs(0, nullptr, &numplatforms);
    // This test must come before clerror_check, which would otherwise stop with an OpenCL error
    // instead of the plainer "no platform" message.
    if (status == -1001) numplatforms = 0;
    else clerror_check("clinit_pdccq:clGetPlatformIDs", status);
    if (numplatforms == 0)
        error::fatalerror(kRoutine, "no OpenCL platform found (is an OpenCL driver such as PoCL installed?)");
    // Platform and device numbers are 1-based: platformnumber 1 selects platforms[0].
    if (platformnumber < 1 || static_cast<cl_uint>(platformnumber) > numplatforms)
        error::fatalerror(kRoutine, fmt::format("platform number {} asked for, but the platforms are numbered 1 to {}",
                                                platformnumber, numplatforms));
    platforms.resize(numplatforms);
    // The second call fills the list now that its size is known.
    clerror_check("clinit_pdccq:clGetPlatformIDs", clGetPlatformIDs(numplatforms, platforms.data(), nullptr));
    const cl_platform_id platform = platforms[platformnumber - 1];

    status = clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &numdevices);
    // A platform without devices answers CL_DEVICE_NOT_FOUND; it is turned into a count of 0 so
    // the message names the platform.
    if (status == CL_DEVICE_NOT_FOUND) numdevices = 0;
    else clerror_check("clinit_pdccq:clGetDeviceIDs", status);
    if (numdevices == 0)
        error::fatalerror(kRoutine, fmt::format("platform {} ({}) has no device", platformnumber,
                                                platform_text(platform, CL_PLATFORM_NAME)));
    if (devicenumber < 1 || static_cast<cl_uint>(devicenumber) > numdevices)
        error::fatalerror(kRoutine,
                          fmt::format("device number {} asked for, but platform {} ({}) has devices 1 to {}",
                                      devicenumber, platformnumber, platform_text(platform, CL_PLATFORM_NAME),
                                      numdevices));
    devices.resize(numdevices);
    clerror_check("clinit_pdccq:clGetDeviceIDs",
                  clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, numdevices, devices.data(), nullptr));
    const cl_device_id device = devices[devicenumber - 1];

    // The device's name, vendor and version and the platform's name, any of which may be blank if
    // the query fails.
    info = fmt::format("{} ({}, {}) on platform {}", device_text(device, CL_DEVICE_NAME),
                       device_text(device, CL_DEVICE_VENDOR), device_text(device, CL_DEVICE_VERSION),
                       platform_text(platform, CL_PLATFORM_NAME));

    // Property list of key/value pairs ending in 0, tying the context to the selected platform.
    const cl_context_properties props[] = {CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platform),
                                           0};
    // The context spans every device of the platform, not only the selected one; the queue below
    // uses the selected device.
    cl_context ctx = clCreateContext(props, numdevices, devices.data(), nullptr, nullptr, &status);
    clerror_check("clinit_pdccq:clCreateContext", status);
    // From here on, context holds the new cl_context.
    context.reset(ctx);

    // Profiling is enabled so clevent_seconds can read start and end times of the queue's events.
    cl_command_queue q = clCreateCommandQueue(context.get(), device, CL_QUEUE_PROFILING_ENABLE, &status);
    clerror_check("clinit_pdccq:clCreateCommandQueue", status);
    queue.reset(q);
    // Driver set-up may install its own signal handlers, so the run's guards are put back, as
    // after a build.
    files::guardsignals();
}

std::string_view kernels_folder() { return KX_KERNEL_DIR; }

// Trims white space from both ends. A name with a folder part is used as given; a bare name is
// looked for in the current folder, then in the kernels folder if one is set.
std::vector<std::string> clsource_places(std::string_view sourcefile)
{
    namespace fs = std::filesystem;
    const std::string name = strings::trim(sourcefile, strings::whitespace);
    std::vector<std::string> places;
    const fs::path given(name);
    if (given.has_parent_path()) {
        places.push_back(given.string());
    } else {
        places.push_back((fs::current_path() / given).string());
        if (!kernels_folder().empty()) places.push_back((fs::path(kernels_folder()) / given).string());
    }
    return places;
}

void clread_source_file(std::string_view sourcefile, std::string& source, std::size_t& length)
{
    namespace fs = std::filesystem;
    const std::string name = strings::trim(sourcefile, strings::whitespace);
    const std::vector<std::string> places = clsource_places(sourcefile);
    // The first place holding a regular file is read, in binary mode so the bytes reach the
    // compiler unchanged; length is the byte count.
    for (const auto& p : places) {
        std::error_code ec;
        if (!fs::is_regular_file(p, ec)) continue;
        std::ifstream in(p, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        // End of file is the expected end of reading; any other stream failure is fatal.
        if (!in && !in.eof())
            error::fatalerror("clsupport::clread_source_file", fmt::format("cannot read kernel source {}", p));
        source = text.str();
        length = source.size();
        return;
    }
    std::string where;
    // The fatal message lists every place tried, separated by commas.
    for (const auto& p : places) where += (where.empty() ? "" : ", ") + p;
    error::fatalerror("clsupport::clread_source_file",
                      fmt::format("kernel source {} not found (looked for {})", name, where));
}

Program clbuild_program(cl_context context, std::span<const cl_device_id> devices, std::int32_t devicenumber,
                        const std::string& source, std::size_t length, const char* options, std::string_view prefix)
{
    const std::string pre(prefix);
    cl_int status = CL_SUCCESS;
    const char* text = source.c_str();
    // The explicit length means the compiler reads exactly length bytes of source.
    Program program(clCreateProgramWithSource(context, 1, &text, &length, &status));
    clerror_check(pre + ":clCreateProgramWithSource", status);

    // Builds for every device in the span. The status is kept and tested only after the log has
    // been shown.
    status = clBuildProgram(program.get(), static_cast<cl_uint>(devices.size()), devices.data(), options, nullptr,
                            nullptr);
    // The compiler's signal handlers (put in place by the build) would swallow SIGQUIT and SIGUSR1 and keep
    // the run's temporaries from being removed: the run's own go back in place.
    files::guardsignals();

    // The log of the selected device, printed before the build status is tested.
    std::vector<char> log(50000, ' ');
    std::size_t logsize = 0;
    // Starts as CL_INVALID_DEVICE, so an out-of-range devicenumber skips the log query and stops
    // at the check below.
    cl_int infostatus = CL_INVALID_DEVICE;
    if (devicenumber >= 1 && static_cast<std::size_t>(devicenumber) <= devices.size())
        infostatus = clGetProgramBuildInfo(program.get(), devices[devicenumber - 1], CL_PROGRAM_BUILD_LOG,
                                           log.size(), log.data(), &logsize);
    if (infostatus == CL_SUCCESS) {
        // The log is capped at 50000 bytes, cut at its first NUL, trimmed and printed only when
        // something is left, so warnings also show on a successful build.
        std::string_view shown(log.data(), std::min(logsize, log.size()));
        shown = shown.substr(0, shown.find('\0'));
        const std::string trimmed = strings::trim(shown, strings::whitespace);
        if (!trimmed.empty()) io::message(trimmed, "(A)");
    }
    // The build status is checked before the log-query status, so a failed build is reported as
    // the build error.
    clerror_check(pre + ":clBuildProgram", status);
    clerror_check(pre + ":clGetProgramBuildInfo", infostatus);
    return program;
}

Kernel clcreate_kernel(cl_program program, const std::string& name, std::string_view label)
{
    cl_int status = CL_SUCCESS;
    // The label appears in the error message when name is not a kernel of program.
    Kernel kernel(clCreateKernel(program, name.c_str(), &status));
    clerror_check(label, status);
    return kernel;
}

DeviceMemory cldevice_memory(cl_device_id device)
{
    // Both sizes are in bytes. maxalloc limits a single buffer, global the device as a whole.
    cl_ulong global = 0, maxalloc = 0;
    clerror_check("cldevice_memory:clGetDeviceInfo",
                  clGetDeviceInfo(device, CL_DEVICE_GLOBAL_MEM_SIZE, sizeof global, &global, nullptr));
    clerror_check("cldevice_memory:clGetDeviceInfo",
                  clGetDeviceInfo(device, CL_DEVICE_MAX_MEM_ALLOC_SIZE, sizeof maxalloc, &maxalloc, nullptr));
    return {global, maxalloc};
}

double clevent_seconds(cl_event event, cl_profiling_info from, cl_profiling_info to)
{
    cl_ulong t0 = 0, t1 = 0;
    // Returns -1 when a timestamp cannot be read, for example from a queue without profiling or an
    // event not yet complete.
    if (clGetEventProfilingInfo(event, from, sizeof t0, &t0, nullptr) != CL_SUCCESS) return -1.0;
    if (clGetEventProfilingInfo(event, to, sizeof t1, &t1, nullptr) != CL_SUCCESS) return -1.0;
    // Timestamps are nanoseconds, so a difference of 1500000 gives 0.0015 seconds. An end time
    // before the start gives 0 instead of wrapping the unsigned difference.
    return 1e-9 * static_cast<double>(t1 >= t0 ? t1 - t0 : 0);
}

}  // namespace clsupport
