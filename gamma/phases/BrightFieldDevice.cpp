// Bright-field columns on the OpenCL device: 24 buffers created and 16 filled, the kernel program "gamma.cl"
// built, the 26 arguments of "gamma_gammap" bound, one launch over the (nx, ny) columns, the wave coefficients
// read back and turned into amplitudes, and every device object released with its check.
#include "gamma/phases/BrightFieldDevice.hpp"
#include "gamma/phases/DeviceStage.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>

#include <fmt/core.h>

#include "korvexlib/error.hpp"
#include "korvexlib/files.hpp"
#include "korvexlib/io.hpp"
#include "kxopencllib/clsupport.hpp"

namespace kxgamma {

namespace {

using clsupport::clerror_check;

// The 18 constants of the kernel's coefficient buffer.
constexpr std::array<float, 18> kCoeff = {-9.410848f, 0.0f,        32.0103f,  0.0f,       -39.17363f, 0.0f,
                                          -4.6027493f, -4.3846445f, 15.61195f, 18.510565f, -5.336195f, -61.399033f,
                                          5.0135975f,  4.3846445f,  32.0954f,  23.653698f, -13.013969f, 149.74063f};

// The device buffers in creation order, with the kernel argument each one binds to.
enum Buf : int {
    ScatMat_g, ScatMat_gp_v1, ScatMat_gp_v2, ScatMat_gp_v3, ScatMat_gp_v4, A, expA, AA, AAA, T1, T2, wavefncoeff,
    wavefncoeffintd, pf_v1, pf_v2, pf_v3, pf_v4, coeff, dfx, dfy, dfz, gminusgp_x, gminusgp_y, gminusgp_z, NumBuf
};
constexpr std::array<const char*, NumBuf> kBufName = {
    "cl_ScatMat_g", "cl_ScatMat_gp_v1", "cl_ScatMat_gp_v2", "cl_ScatMat_gp_v3", "cl_ScatMat_gp_v4", "cl_A",
    "cl_expA", "cl_AA", "cl_AAA", "cl_T1", "cl_T2", "cl_wavefncoeff", "cl_wavefncoeffintd", "cl_pf_v1",
    "cl_pf_v2", "cl_pf_v3", "cl_pf_v4", "cl_coeff", "cl_dfx", "cl_dfy", "cl_dfz", "cl_gminusgp_x",
    "cl_gminusgp_y", "cl_gminusgp_z"};

struct BufferSizes {
    std::array<std::uint64_t, NumBuf> bytes{};
};

// Byte counts of buffers grow as products of the extents: each is held at 2^64 - 1 when it does not fit 64 bits,
// a figure no device reaches (reported as "more than 2^64 bytes").
constexpr std::uint64_t kBeyond64 = std::numeric_limits<std::uint64_t>::max();
std::uint64_t Saturated(std::initializer_list<std::uint64_t> factors)
{
    std::uint64_t p = 1;
    for (const std::uint64_t f : factors)
        if (__builtin_mul_overflow(p, f, &p)) return kBeyond64;
    return p;
}

BufferSizes BufferBytes(int64_t n, int64_t nx, int64_t ny, int64_t nz)
{
    const auto un = static_cast<std::uint64_t>(std::max<int64_t>(n, 0));
    const auto ux = static_cast<std::uint64_t>(std::max<int64_t>(nx, 0));
    const auto uy = static_cast<std::uint64_t>(std::max<int64_t>(ny, 0));
    const auto uz = static_cast<std::uint64_t>(std::max<int64_t>(nz, 0));
    BufferSizes s;
    for (int b = ScatMat_g; b <= ScatMat_gp_v4; ++b) s.bytes[b] = Saturated({8, un, un});
    for (int b = A; b <= T2; ++b) s.bytes[b] = Saturated({8, un, un, ux, uy});
    s.bytes[wavefncoeff] = s.bytes[wavefncoeffintd] = Saturated({8, un, ux, uy});
    for (int b = pf_v1; b <= pf_v4; ++b) s.bytes[b] = Saturated({4, ux, uy, uz});
    s.bytes[coeff] = 72;
    for (int b = dfx; b <= dfz; ++b) s.bytes[b] = Saturated({4, ux, uy, uz});
    for (int b = gminusgp_x; b <= gminusgp_z; ++b) s.bytes[b] = Saturated({4, un, un});
    return s;
}

std::string Bytes(std::uint64_t bytes)
{
    return bytes == kBeyond64 ? std::string("more than 2^64 bytes") : fmt::format("{} bytes", bytes);
}

std::string label(std::string_view prefix, std::string_view call, std::string_view object = {})
{
    return object.empty() ? fmt::format("{}:{}", prefix, call) : fmt::format("{}:{}:{}", prefix, call, object);
}

}  // namespace

BrightFieldMemory BrightFieldBufferBytes(int64_t nref, int64_t nx, int64_t ny, int64_t nz)
{
    const BufferSizes s = BufferBytes(nref, nx, ny, nz);
    BrightFieldMemory m;
    for (auto b : s.bytes) {
        if (__builtin_add_overflow(m.total, b, &m.total)) m.total = kBeyond64;
        m.largest = std::max(m.largest, b);
    }
    return m;
}

int64_t BrightFieldColumnsThatFit(int64_t nref, int64_t nz, std::uint64_t global, std::uint64_t maxalloc)
{
    // Memory grows linearly with the number of columns: fixed bytes (matrices and tables) plus bytes per column.
    const BrightFieldMemory fixed = BrightFieldBufferBytes(nref, 0, 0, nz);
    const BrightFieldMemory one = BrightFieldBufferBytes(nref, 1, 1, nz);
    const std::uint64_t percolumn = one.total - fixed.total;
    if (fixed.largest > maxalloc || fixed.total >= global || percolumn == 0) return 0;
    std::uint64_t cols = (global - fixed.total) / percolumn;
    // The largest per-column buffer (a work matrix, or a voxel buffer for very deep columns) must fit one allocation.
    const std::uint64_t un = static_cast<std::uint64_t>(nref);
    const std::uint64_t largestpercolumn = std::max<std::uint64_t>(8 * un * un, 4 * static_cast<std::uint64_t>(nz));
    if (largestpercolumn > 0) cols = std::min(cols, maxalloc / largestpercolumn);
    return static_cast<int64_t>(cols);
}

void CheckBrightFieldDeviceMemory(int64_t nref, int64_t nx, int64_t ny, int64_t nz, std::uint64_t global,
                                  std::uint64_t maxalloc)
{
    const BrightFieldMemory need = BrightFieldBufferBytes(nref, nx, ny, nz);
    if (need.total <= global && need.largest <= maxalloc) return;
    const int64_t cols = BrightFieldColumnsThatFit(nref, nz, global, maxalloc);
    const auto side = static_cast<int64_t>(std::floor(std::sqrt(static_cast<double>(cols))));
    std::string fits = cols > 0 ? fmt::format("the largest microstructure that fits has {} columns (nx * ny), "
                                              "e.g. {} x {} x {} voxels",
                                              cols, side, side, nz)
                                : std::string("not even one column of this depth fits");
    error::fatalerror("gammaGPU:",
                      fmt::format("the device cannot hold the buffers of a {} x {} x {} microstructure with {} "
                                  "reflections: {} needed in all (the device has {} bytes of global memory), "
                                  "{} in the largest buffer (the device allows {} bytes per buffer); {}",
                                  nx, ny, nz, nref, Bytes(need.total), global, Bytes(need.largest), maxalloc, fits));
}

std::vector<float> BrightFieldColumns(const BrightFieldInput& in, int32_t platformnumber, int32_t devicenumber,
                                      BrightFieldDetail* detail)
{
    const int64_t n = in.nref, nx = in.nx, ny = in.ny, nz = in.nz;
    const auto nn = static_cast<std::size_t>(n * n);
    const auto ncol = static_cast<std::size_t>(nx * ny);
    const auto nvox = ncol * static_cast<std::size_t>(nz);
    if (n < 1 || nx < 0 || ny < 0 || nz < 0 || in.hkl.size() != static_cast<std::size_t>(n) || in.A_g.size() != nn ||
        in.A_gp.size() != nn || in.VariantPhaseFactors.size() != 4 * nn || in.DF.size() != 3 * nvox ||
        std::any_of(in.eta.begin(), in.eta.end(), [&](const auto& e) { return e.size() != nvox; }))
        error::fatalerror("gammaGPU:", "the host arrays do not match the reflection count and the microstructure extents");

    // Amplitude stack, zero-filled before the device stage.
    std::vector<float> stack(ncol * kBrightFieldPlanes, 0.0f);

    // Device stage: platform, device, context, queue and the kernel source.
    DeviceStage dev = OpenDevice(platformnumber, devicenumber, "gamma.cl");

    // Refuse a microstructure the device cannot hold before any buffer (or large host array) is made.
    if (ncol > 0) {
        const clsupport::DeviceMemory mem = clsupport::cldevice_memory(dev.devices[devicenumber - 1]);
        CheckBrightFieldDeviceMemory(n, nx, ny, nz, mem.global, mem.maxalloc);
    }

    // Host arrays of the transfers.
    std::vector<std::complex<float>> wavefn(static_cast<std::size_t>(n) * ncol);
    std::vector<float> staging(nvox, 0.0f);
    std::array<std::vector<float>, 3> gminusgp;
    for (auto& g : gminusgp) g.assign(nn, 0.0f);
    std::vector<std::complex<float>> matstaging(nn);


    const BufferSizes sizes = BufferBytes(n, nx, ny, nz);
    std::array<clsupport::Buffer, NumBuf> buf;
    for (int b = 0; b < NumBuf; ++b) {
        cl_int status = CL_SUCCESS;
        buf[b].reset(clCreateBuffer(dev.context.get(), CL_MEM_READ_WRITE, sizes.bytes[b], nullptr, &status));
        clerror_check(label("Gamma-Gammap", "clCreateBuffer", kBufName[b]), status);
    }
    io::message("--> Done allocating all GPU buffers.");

    const auto upload = [&](int b, const void* data) {
        clerror_check(
            "MasterSubroutine:clEnqueueWriteBuffer",
            clEnqueueWriteBuffer(dev.queue.get(), buf[b].get(), CL_TRUE, 0, sizes.bytes[b], data, 0, nullptr, nullptr));
    };

    // The gamma matrix and the four gamma' variant matrices, column after column, in single precision.
    for (std::size_t e = 0; e < nn; ++e)
        matstaging[e] = {static_cast<float>(in.A_g[e].real()), static_cast<float>(in.A_g[e].imag())};
    upload(ScatMat_g, matstaging.data());
    for (int v = 0; v < 4; ++v) {
        for (std::size_t e = 0; e < nn; ++e) {
            const std::complex<double> p = in.VariantPhaseFactors[static_cast<std::size_t>(v) * nn + e] * in.A_gp[e];
            matstaging[e] = {static_cast<float>(p.real()), static_cast<float>(p.imag())};
        }
        upload(ScatMat_gp_v1 + v, matstaging.data());
    }
    upload(coeff, kCoeff.data());

    // Index differences g_i - g_j at (i-1) n + (j-1); the diagonal stays 0.
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) {
            if (i == j) continue;
            for (int c = 0; c < 3; ++c)
                gminusgp[c][static_cast<std::size_t>(i * n + j)] =
                    static_cast<float>(in.hkl[static_cast<std::size_t>(i)][c] - in.hkl[static_cast<std::size_t>(j)][c]);
        }
    for (int c = 0; c < 3; ++c) upload(gminusgp_x + c, gminusgp[c].data());

    // Voxel buffers: z fastest, then y, then x (the host arrays have x fastest).
    const auto tovoxelorder = [&](auto value) {
        std::size_t p = 0;
        for (int64_t x = 0; x < nx; ++x)
            for (int64_t y = 0; y < ny; ++y)
                for (int64_t z = 0; z < nz; ++z) staging[p++] = value(static_cast<std::size_t>(x + nx * (y + ny * z)));
    };
    for (int v = 0; v < 4; ++v) {
        tovoxelorder([&](std::size_t h) { return in.eta[v][h]; });
        upload(pf_v1 + v, staging.data());
    }
    for (int c = 0; c < 3; ++c) {
        tovoxelorder([&](std::size_t h) { return in.DF[3 * h + static_cast<std::size_t>(c)]; });
        upload(dfx + c, staging.data());
    }
    io::message("--> Done data transfer to all GPU buffers.");

    // Build stage: program, build with the compiler's defaults, log, kernel, program released.
    clsupport::Program program = clsupport::clbuild_program(dev.context.get(), dev.devices, devicenumber, dev.source,
                                                            dev.length, nullptr, "gammaGPU");
    clsupport::Kernel kernel = clsupport::clcreate_kernel(program.get(), "gamma_gammap", "gammaGPU:clCreateKernel");
    program.release("gammaGPU:clReleaseProgram");
    io::message("--> Done creating OpenCL executable.");

    // The 26 arguments; note that argument 5 is cl_expA and argument 6 cl_A.
    const auto bindbuffer = [&](cl_uint index, int b) {
        clerror_check(label("gammaGPU", "clSetKernelArg", kBufName[b]),
                      clSetKernelArg(kernel.get(), index, sizeof(cl_mem), buf[b].address()));
    };
    bindbuffer(0, ScatMat_g);
    for (int v = 0; v < 4; ++v) bindbuffer(1 + v, ScatMat_gp_v1 + v);
    bindbuffer(5, expA);
    bindbuffer(6, A);
    bindbuffer(7, AA);
    bindbuffer(8, AAA);
    bindbuffer(9, coeff);
    bindbuffer(10, T1);
    bindbuffer(11, T2);
    bindbuffer(12, wavefncoeff);
    bindbuffer(13, wavefncoeffintd);
    for (int v = 0; v < 4; ++v) bindbuffer(14 + v, pf_v1 + v);
    const cl_int nref_gp = static_cast<cl_int>(n), nzarg = static_cast<cl_int>(nz);
    clerror_check("gammaGPU:clSetKernelArg:nref_gp", clSetKernelArg(kernel.get(), 18, sizeof(cl_int), &nref_gp));
    clerror_check("gammaGPU:clSetKernelArg:nz", clSetKernelArg(kernel.get(), 19, sizeof(cl_int), &nzarg));
    for (int c = 0; c < 3; ++c) bindbuffer(20 + c, dfx + c);
    for (int c = 0; c < 3; ++c) bindbuffer(23 + c, gminusgp_x + c);
    io::message("--> Done setting all kernel arguments.");

    // One launch over all columns: x the first, y the second global index.
    const std::array<std::size_t, 2> global = {static_cast<std::size_t>(nx), static_cast<std::size_t>(ny)};
    cl_event launched = nullptr;
    clerror_check("gammaGPU:clEnqueueNDRangeKernel",
                  clEnqueueNDRangeKernel(dev.queue.get(), kernel.get(), 2, nullptr, global.data(), nullptr, 0, nullptr,
                                         detail != nullptr ? &launched : nullptr));
    // The device's compiler may put its own signal handlers in place when the kernel is launched (they would
    // swallow SIGQUIT and SIGUSR1): the run's own go back before the long device work.
    files::guardsignals();
    clsupport::Event launchevent(launched);
    clerror_check("gammaGPU:clFinish", clFinish(dev.queue.get()));
    io::message("--> kernel finished run. copying data now.");
    clerror_check("gammaGPU:clFinish", clFinish(dev.queue.get()));
    clerror_check("gammaGPU:clEnqueueReadBuffer",
                  clEnqueueReadBuffer(dev.queue.get(), buf[wavefncoeff].get(), CL_TRUE, 0, sizes.bytes[wavefncoeff],
                                      wavefn.data(), 0, nullptr, nullptr));

    // Amplitudes of the first 25 coefficients (fewer when the list is shorter; the other planes stay 0).
    const int64_t planes = std::min<int64_t>(n, kBrightFieldPlanes);
    for (int64_t x = 0; x < nx; ++x)
        for (int64_t y = 0; y < ny; ++y)
            for (int64_t k = 0; k < planes; ++k) {
                const std::complex<float> c = wavefn[static_cast<std::size_t>((x * ny + y) * n + k)];
                const double re = c.real(), im = c.imag();
                stack[static_cast<std::size_t>(x + nx * (y + ny * k))] = static_cast<float>(std::sqrt(re * re + im * im));
            }
    clerror_check("gammaGPU:clFinish", clFinish(dev.queue.get()));
    if (n < kBrightFieldPlanes)
        io::message(fmt::format("--> only {} reflections: planes {} to {} of the bright-field stack are zero", n, n + 1,
                                kBrightFieldPlanes));
    io::message("--> Finished.");

    if (detail != nullptr) {
        detail->kernelseconds = clsupport::clevent_seconds(launchevent.get());
        detail->wavefncoeff = std::move(wavefn);
    }
    launchevent.reset();

    // Release kernel, queue, context and the 20 work and data buffers, each with its check; the coefficient
    // table and the index differences go when their owners do.
    kernel.release("gammaGPU:clReleaseKernel");
    dev.queue.release("gammaGPU:clReleaseCommandQueue");
    dev.context.release("gammaGPU:clReleaseContext");
    for (int b : {ScatMat_g, ScatMat_gp_v1, ScatMat_gp_v2, ScatMat_gp_v3, ScatMat_gp_v4, expA, A, AA, AAA, T1, T2,
                  wavefncoeff, wavefncoeffintd, pf_v1, pf_v2, pf_v3, pf_v4, dfx, dfy, dfz})
        buf[b].release(label("gammaGPU", "clReleaseMemObject", kBufName[b]));
    return stack;
}

}  // namespace kxgamma
