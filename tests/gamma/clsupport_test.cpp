// KXOpenCLLib: platform and device by number, context and profiling queue, kernel sources by bare name, status
// checks, the program build with its log; and the device-memory check of the bright-field buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "gamma/phases/BrightFieldDevice.hpp"
#include "gamma/phases/DeviceStage.hpp"
#include "kxopencllib/clsupport.hpp"
#include "opencl_device.hpp"
#include "support/expect_error.hpp"
#include "support/program_run.hpp"

namespace {

namespace fs = std::filesystem;

// The selection half of the device stage, filled by clinit_pdccq alone (no kernel source).
struct Selection : kxgamma::DeviceStage {
    // Forwards the 1-based platform and device numbers to clinit_pdccq, which fills the inherited
    // platform and device lists, the info text, the context and the queue of the DeviceStage.
    void init(int32_t platform, int32_t device)
    {
        clsupport::clinit_pdccq(platforms, numplatforms, platform, devices, numdevices, device, info, context, queue);
    }
};

TEST(ClinitPdccq, FirstPlatformAndDeviceGiveContextOverAllDevicesAndAProfilingQueue)
{
    KX_REQUIRE_OPENCL();
    Selection s;
    s.init(1, 1);
    EXPECT_GE(s.numplatforms, 1u);
    EXPECT_EQ(s.platforms.size(), s.numplatforms);
    ASSERT_GE(s.numdevices, 1u);
    EXPECT_EQ(s.devices.size(), s.numdevices);
    EXPECT_FALSE(s.info.empty());
    // The context's device count must equal numdevices, so the context spans every device of the
    // chosen platform, not only the one asked for.
    cl_uint ctxdevices = 0;
    ASSERT_EQ(clGetContextInfo(s.context.get(), CL_CONTEXT_NUM_DEVICES, sizeof ctxdevices, &ctxdevices, nullptr),
              CL_SUCCESS);
    EXPECT_EQ(ctxdevices, s.numdevices);
    cl_command_queue_properties props = 0;
    cl_device_id qdev = nullptr;
    ASSERT_EQ(clGetCommandQueueInfo(s.queue.get(), CL_QUEUE_PROPERTIES, sizeof props, &props, nullptr), CL_SUCCESS);
    ASSERT_EQ(clGetCommandQueueInfo(s.queue.get(), CL_QUEUE_DEVICE, sizeof qdev, &qdev, nullptr), CL_SUCCESS);
    EXPECT_TRUE(props & CL_QUEUE_PROFILING_ENABLE);
    // The queue is bound to devices[0], the device numbered 1, and was made with profiling
    // enabled.
    EXPECT_EQ(qdev, s.devices[0]);
}

TEST(ClinitPdccq, NumbersOutsideTheListAreRefusedByName)
{
    KX_REQUIRE_OPENCL();
    // The platform count is read directly so the expected messages can quote the upper bound of
    // the numbering; its status is not checked.
    cl_uint np = 0;
    clGetPlatformIDs(0, nullptr, &np);
    // Each expect string is a regular expression; in the device cases ".*" stands for the
    // platform's name.
    const struct {
        int32_t platform, device;
        std::string expect;
    } cases[] = {
        {0, 1, "platform number 0 asked for, but the platforms are numbered 1 to " + std::to_string(np)},
        {static_cast<int32_t>(np) + 1, 1, "platform number " + std::to_string(np + 1) + " asked for"},
        {1, 0, "device number 0 asked for, but platform 1 .* has devices 1 to"},
        {1, 99, "device number 99 asked for"},
    };
    for (const auto& c : cases) {
        Selection s;
        EXPECT_ERROR(s.init(c.platform, c.device), 1, c.expect);
        // After a refused number the context is still empty: init leaves no part of the stage
        // made.
        EXPECT_FALSE(s.context) << "nothing is left half made";
    }
}

// Runs `body` with the current directory set to `dir`, restoring it afterwards.
template <class F>
void InDirectory(const fs::path& dir, F body)
{
    // The working directory is saved so it can be put back after the body runs.
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    body();
    fs::current_path(before);
}

TEST(ClreadSourceFile, BareNameIsLookedForHereThenInTheKernelsFolder)
{
    // A fresh temporary directory holds no gamma.cl, so the first lookup must fall through to the
    // kernels folder.
    programrun::TempDir dir("kxcl");
    std::string source;
    std::size_t length = 0;
    // Not here: the suite's own kernel from the kernels folder.
    InDirectory(dir.path(), [&] { clsupport::clread_source_file("gamma.cl", source, length); });
    EXPECT_NE(source.find("__kernel void gamma_gammap"), std::string::npos);
    // The length equals the size of the kernels-folder file, so the whole file was read.
    EXPECT_EQ(length, fs::file_size(fs::path(clsupport::kernels_folder()) / "gamma.cl"));
    // Here: the copy in the current directory wins.
    std::ofstream(dir / "gamma.cl") << "// a local kernel\n";
    InDirectory(dir.path(), [&] { clsupport::clread_source_file("gamma.cl", source, length); });
    EXPECT_EQ(source, "// a local kernel\n");
    EXPECT_EQ(length, source.size());
    // Nowhere: both places are named.
    InDirectory(dir.path(), [&] {
        // The pattern needs both the temporary directory's name and the kernels folder in one
        // message, so both searched places are reported.
        EXPECT_ERROR(clsupport::clread_source_file("nosuch.cl", source, length), 1,
                     "kernel source nosuch.cl not found .*" + dir.path().filename().string() + ".*kernels");
    });
}

TEST(ClerrorCheck, SuccessPassesAndAFailureNamesLabelErrorAndCode)
{
    EXPECT_NO_THROW(clsupport::clerror_check("gammaGPU:clFinish", CL_SUCCESS));
    const struct {
        cl_int status;
        const char* text;
    } cases[] = {{CL_OUT_OF_RESOURCES, "OpenCL error in gammaGPU:clFinish: CL_OUT_OF_RESOURCES \\(-5\\)"},
                 {CL_INVALID_KERNEL_NAME, "OpenCL error in gammaGPU:clFinish: CL_INVALID_KERNEL_NAME \\(-46\\)"},
                 {-9999, "OpenCL error in gammaGPU:clFinish: unknown OpenCL error \\(-9999\\)"}};
    for (const auto& c : cases) EXPECT_ERROR(clsupport::clerror_check("gammaGPU:clFinish", c.status), 1, c.text);
}

TEST(ClbuildProgram, FailingBuildPrintsItsLogBeforeTheRunEndsOnTheBuildLabel)
{
    KX_REQUIRE_OPENCL();
    Selection s;
    s.init(1, 1);
    const std::string bad = "__kernel void broken(__global float* a) { a[0] = undeclared_thing; }\n";
    // Stdout is captured so the build log printed on failure can be checked after the error has
    // been raised.
    testing::internal::CaptureStdout();
    // The label "gammaGPU" becomes "gammaGPU:clBuildProgram" in the failure text.
    EXPECT_ERROR(clsupport::clbuild_program(s.context.get(), s.devices, 1, bad, bad.size(), nullptr, "gammaGPU"), 1,
                 "OpenCL error in gammaGPU:clBuildProgram: CL_BUILD_PROGRAM_FAILURE \\(-11\\)");
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("undeclared_thing"), std::string::npos) << "the compiler's log: " << log;
}

TEST(ClbuildProgram, CleanBuildPrintsOnlyANonBlankLogAndAMissingKernelNameIsRefused)
{
    KX_REQUIRE_OPENCL();
    Selection s;
    s.init(1, 1);
    const std::string good = "__kernel void fill(__global float* a) { a[get_global_id(0)] = 1.0f; }\n";
    testing::internal::CaptureStdout();
    clsupport::Program program =
        clsupport::clbuild_program(s.context.get(), s.devices, 1, good, good.size(), nullptr, "gammaGPU");
    // The device's own log of this build, trailing blanks dropped: printed as one line when not blank.
    std::string log(50000, '\0');
    std::size_t size = 0;
    ASSERT_EQ(clGetProgramBuildInfo(program.get(), s.devices[0], CL_PROGRAM_BUILD_LOG, log.size(), log.data(), &size),
              CL_SUCCESS);
    log.resize(std::strlen(log.c_str()));
    // If the log is all blanks find_last_not_of gives npos and everything is erased; otherwise
    // only what follows the last non-blank character goes.
    log.erase(log.find_last_not_of(" \t\r\n") == std::string::npos ? 0 : log.find_last_not_of(" \t\r\n") + 1);
    // Stdout must be exactly the trimmed log plus one newline, or nothing when the log is blank.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), log.empty() ? std::string() : log + "\n");
    clsupport::Kernel k = clsupport::clcreate_kernel(program.get(), "fill", "gammaGPU:clCreateKernel");
    EXPECT_TRUE(k);
    // The program defines only "fill", so asking for gamma_gammap must fail with
    // CL_INVALID_KERNEL_NAME.
    EXPECT_ERROR(clsupport::clcreate_kernel(program.get(), "gamma_gammap", "gammaGPU:clCreateKernel"), 1,
                 "gammaGPU:clCreateKernel: CL_INVALID_KERNEL_NAME");
    // A checked release empties the owner.
    program.release("gammaGPU:clReleaseProgram");
    EXPECT_FALSE(program);
}

// The six work buffers of n = 60 reflections on a 256 x 256 microstructure hold 8 n^2 nx ny bytes each, 1.9 GB.
TEST(BrightFieldDeviceMemory, WorkBufferSizeAndTheLargestMicrostructureThatFits)
{
    // For n = 60 on 256 x 256 columns the largest buffer is 8 * 3600 * 65536 = 1887436800 bytes;
    // nz does not enter it, and the total exceeds six such buffers.
    const kxgamma::BrightFieldMemory m = kxgamma::BrightFieldBufferBytes(60, 256, 256, 64);
    EXPECT_EQ(m.largest, 1887436800u);
    EXPECT_GT(m.total, 6 * m.largest);

    // The column count reported as fitting does fit, one more does not, for limits set by either memory kind.
    const struct {
        int64_t n, nz;
        std::uint64_t global, maxalloc;
    } devices[] = {{60, 64, 4ull << 30, 1ull << 30}, {25, 64, 2ull << 30, 2ull << 30}, {37, 500, 1ull << 30, 64ull << 20}};
    for (const auto& d : devices) {
        const int64_t cols = kxgamma::BrightFieldColumnsThatFit(d.n, d.nz, d.global, d.maxalloc);
        ASSERT_GT(cols, 0);
        const auto fits = [&](int64_t c) {
            // c columns are laid out as a c x 1 microstructure, so the figures depend on the
            // column count alone.
            const kxgamma::BrightFieldMemory b = kxgamma::BrightFieldBufferBytes(d.n, c, 1, d.nz);
            return b.total <= d.global && b.largest <= d.maxalloc;
        };
        EXPECT_TRUE(fits(cols)) << d.n << " " << cols;
        // One column more must not fit, so the reported count is the largest that fits, not merely
        // one that fits.
        EXPECT_FALSE(fits(cols + 1)) << d.n << " " << cols;
    }
    // At 64 x 64 the largest buffer is 28800 * 4096 = 117964800 bytes, well within both limits.
    EXPECT_NO_THROW(kxgamma::CheckBrightFieldDeviceMemory(60, 64, 64, 64, 8ull << 30, 2ull << 30));
    // At 256 x 256 the largest buffer (1.89 GB) is under the 2 GiB allocation limit, but the total
    // above 6 * 1887436800 exceeds 8 GiB, so the check fails and quotes the column count that
    // would fit.
    EXPECT_ERROR(kxgamma::CheckBrightFieldDeviceMemory(60, 256, 256, 64, 8ull << 30, 2ull << 30), 1,
                 "256 x 256 x 64 microstructure with 60 reflections: [0-9]+ bytes needed .* 1887436800 bytes in the "
                 "largest buffer .*the largest microstructure that fits has [0-9]+ columns");
    // Extents whose products wrap 64 bits are quoted as such, never as the wrapped figure.
    EXPECT_ERROR(kxgamma::CheckBrightFieldDeviceMemory(60, 2147418113, 1718039348, 5, 8ull << 30, 2ull << 30), 1,
                 "2147418113 x 1718039348 x 5 microstructure with 60 reflections: more than 2\\^64 bytes needed in "
                 "all .*, more than 2\\^64 bytes in the largest buffer");
}

}  // namespace

namespace {

// A microstructure far beyond the device is refused before the first buffer is made.
TEST(BrightFieldDeviceMemory, OversizedMicrostructureIsRefusedBeforeAnyBuffer)
{
    KX_REQUIRE_OPENCL();
    Selection s;
    s.init(1, 1);
    // Reads the device's global memory and largest single allocation, the two limits the refusal
    // is judged against.
    const clsupport::DeviceMemory mem = clsupport::cldevice_memory(s.devices[0]);
    const int32_t n = 60, nx = 1024, ny = 1024, nz = 1;
    const kxgamma::BrightFieldMemory need = kxgamma::BrightFieldBufferBytes(n, nx, ny, nz);
    // 60 reflections on 1024 x 1024 columns need a largest buffer of 28800 * 1048576 = 30198988800
    // bytes; a device that can hold it cannot show the refusal, so the test is skipped.
    if (need.total <= mem.global && need.largest <= mem.maxalloc) GTEST_SKIP() << "this device would hold it";

    const std::size_t nvox = static_cast<std::size_t>(nx) * ny * nz, nn = static_cast<std::size_t>(n) * n;
    // Zero coefficients and unit phase factors: the content never matters, because the run must
    // stop before using it.
    std::vector<std::array<int32_t, 3>> hkl(static_cast<std::size_t>(n), {0, 0, 0});
    std::vector<std::complex<double>> A(nn), pf(4 * nn, 1.0);
    std::vector<float> eta(nvox, 0.0f), df(3 * nvox, 0.0f);
    kxgamma::BrightFieldInput in;
    in.nref = n;
    in.hkl = hkl;
    in.A_g = A;
    in.A_gp = A;
    in.VariantPhaseFactors = pf;
    in.nx = nx;
    in.ny = ny;
    in.nz = nz;
    for (auto& e : in.eta) e = eta;
    in.DF = df;
    testing::internal::CaptureStdout();
    // The quoted byte count must equal the total from BrightFieldBufferBytes, so the refusal uses
    // the same sizing.
    EXPECT_ERROR(kxgamma::BrightFieldColumns(in, 1, 1), 1,
                 "gammaGPU: the device cannot hold the buffers of a 1024 x 1024 x 1 microstructure with 60 "
                 "reflections: " + std::to_string(need.total) + " bytes needed");
    // No "--> Done allocating" line on stdout shows the refusal came before allocation was
    // completed.
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("--> Done allocating"), std::string::npos);
}

}  // namespace
