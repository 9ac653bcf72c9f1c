// The device phase of the STEM-DCI simulation: buffers, set-up transfers, kernel arguments, the probe scan
// with its progress lines and device time, and the releases.
#include "gamma/phases/STEMProbeScan.hpp"

#include "korvexlib/files.hpp"
#include "korvexlib/io.hpp"

#include <cmath>
#include <set>
#include <string>

namespace kxgamma {

namespace {

using clsupport::clerror_check;

// Every device matrix and wave buffer is sized in these units, so an Np x Np complex matrix takes
// 8 * Np * Np bytes; with Np = 16 that is 2048 bytes.
constexpr std::size_t kComplexBytes = 8;  // a (re, im) pair of single-precision reals

// The buffer is read-write and starts with no host data. A failed creation goes through
// clerror_check with the buffer's name added to the label, so the message tells which allocation
// could not be made.
clsupport::Buffer CreateBuffer(cl_context context, std::size_t bytes, const std::string& name)
{
    cl_int status = CL_SUCCESS;
    clsupport::Buffer b(clCreateBuffer(context, CL_MEM_READ_WRITE, bytes, nullptr, &status));
    clerror_check("gamma_STEMDCI:clCreateBuffer:" + name, status);
    return b;
}

// A blocking write of a whole buffer whose event is kept in `event` (the previous one is released).
void WriteWithEvent(cl_command_queue queue, const clsupport::Buffer& buffer, std::size_t bytes, const void* data,
                    clsupport::Event& event, std::string_view label)
{
    // The write is blocking (CL_TRUE), so the caller may change or reuse `data` as soon as this
    // returns. reset hands the new event to the holder in place of the one it held.
    cl_event e = nullptr;
    clerror_check(label, clEnqueueWriteBuffer(queue, buffer.get(), CL_TRUE, 0, bytes, data, 0, nullptr, &e));
    event.reset(e);
}

void SetArg(cl_kernel kernel, cl_uint index, std::size_t size, const void* value, std::string_view label)
{
    clerror_check(label, clSetKernelArg(kernel, index, size, value));
}

// Adds END minus QUEUED of the finished command to the device time and releases its event. The two queries
// are not checked: a failed query only makes the device time unreliable.
void Profile(clsupport::Event& event, std::int64_t& devicetime)
{
    // QUEUED to END covers the time the command waited in the queue as well as its run on the
    // device. The event must belong to a finished command, which the clFinish in STEMScan's
    // complete provides.
    cl_ulong queued = 0, end = 0;
    [[maybe_unused]] cl_int status =
        clGetEventProfilingInfo(event.get(), CL_PROFILING_COMMAND_QUEUED, sizeof queued, &queued, nullptr);
    status = clGetEventProfilingInfo(event.get(), CL_PROFILING_COMMAND_END, sizeof end, &end, nullptr);
    // Both counters are in nanoseconds: queued 1000 and end 251000 add 250000 ns.
    devicetime += static_cast<std::int64_t>(end - queued);
    event.release("gamma_STEMDCI:clReleaseEvent");
}

}  // namespace

STEMDeviceBuffers STEMCreateBuffers(cl_context context, int32_t Np, int32_t Nk)
{
    const std::size_t np = static_cast<std::size_t>(Np), nk = static_cast<std::size_t>(Nk);
    // Bytes of one Np x Np complex matrix; with Np = 32 this is 8192 bytes.
    const std::size_t matrix = kComplexBytes * np * np;
    STEMDeviceBuffers b;
    b.cl_A_off = CreateBuffer(context, matrix, "cl_A_off");
    b.cl_A_g = CreateBuffer(context, matrix, "cl_A_g");
    for (auto& v : b.cl_A_gp) v = CreateBuffer(context, matrix, "cl_A_gp");
    // 72 bytes, the same size that STEMUploadSetup writes from dir.coef.
    b.cl_coef = CreateBuffer(context, 72, "cl_coef");
    b.cl_A2 = CreateBuffer(context, matrix, "cl_A2");
    b.cl_A3 = CreateBuffer(context, matrix, "cl_A3");
    b.cl_TT1 = CreateBuffer(context, matrix, "cl_TT1");
    b.cl_TT2 = CreateBuffer(context, matrix, "cl_TT2");
    b.cl_TT3 = CreateBuffer(context, matrix, "cl_TT3");
    b.cl_tmp = CreateBuffer(context, matrix, "cl_tmp");
    b.cl_SM = CreateBuffer(context, matrix, "cl_SM");
    // cl_SMf and cl_wavecoefftmp hold one Np x Np matrix for each of the Nk beam directions, the
    // largest allocations here. The wave buffers and cl_A_dia hold Np entries for each direction.
    b.cl_SMf = CreateBuffer(context, matrix * nk, "cl_SMf");
    b.cl_wavecoeffin = CreateBuffer(context, kComplexBytes * np * nk, "cl_wavecoeffin");
    b.cl_wavecoeffout = CreateBuffer(context, kComplexBytes * np * nk, "cl_wavecoeffout");
    b.cl_wavecoefftmp = CreateBuffer(context, matrix * nk, "cl_wavecoefftmp");
    b.cl_A_dia = CreateBuffer(context, kComplexBytes * np * nk, "cl_A_dia");
    // The three index-difference arrays take 4 bytes per entry, for Np x Np entries.
    b.cl_gx = CreateBuffer(context, 4 * np * np, "cl_gx");
    b.cl_gy = CreateBuffer(context, 4 * np * np, "cl_gy");
    b.cl_gz = CreateBuffer(context, 4 * np * np, "cl_gz");
    io::message("--> Done allocating all GPU buffers.");
    return b;
}

void STEMUploadSetup(cl_command_queue queue, STEMDeviceBuffers& buf, const STEMDirectionData& dir, STEMMatrices& mats,
                     clsupport::Event& event)
{
    const std::size_t np = static_cast<std::size_t>(mats.Np), nn = static_cast<std::size_t>(mats.n);
    const std::size_t matrix = kComplexBytes * np * np;
    // One Np x Np work matrix serves the four variants; only its n x n block is written.
    std::vector<std::complex<float>>& work = mats.A_gp_variant;
    // The matrix is zeroed once before the variant loop. This leaves the padded rows and columns
    // (index n to Np - 1) at zero for all four variants, because the loop below overwrites only
    // the n x n block.
    work.assign(np * np, {0.0f, 0.0f});
    for (std::size_t v = 0; v < 4; ++v) {
        // For element (j, i) of variant v, the phase factor is read with stride n and the matrix
        // entry with stride Np. With n = 3, Np = 16, v = 1, j = 2, i = 1 it uses factor (3 + 2) *
        // 3 + 1 = 16 and matrix entry 2 * 16 + 1 = 33.
        for (std::size_t j = 0; j < nn; ++j)
            for (std::size_t i = 0; i < nn; ++i)
                work[j * np + i] = mats.VariantPhaseFactors[(v * nn + j) * nn + i] * mats.A_gp_offdiag_single[j * np + i];
        // This write blocks, so rewriting `work` for the next variant cannot disturb this upload.
        WriteWithEvent(queue, buf.cl_A_gp[v], matrix, work.data(), event, "gamma_STEMDCI:clEnqueueWriteBuffer:cl_S_off");
    }
    WriteWithEvent(queue, buf.cl_A_g, matrix, mats.A_g_offdiag.data(), event,
                   "gamma_STEMDCI:clEnqueueWriteBuffer:cl_S_off");
    WriteWithEvent(queue, buf.cl_coef, 72, dir.coef.data(), event, "gamma_STEMDCI:clEnqueueWriteBuffer:cl_coef");
    // The byte count follows the length of the host vector dir.A_dia, not Np x Nk.
    WriteWithEvent(queue, buf.cl_A_dia, kComplexBytes * dir.A_dia.size(), dir.A_dia.data(), event,
                   "gamma_STEMDCI:clEnqueueWriteBuffer:cl_A_dia");
    WriteWithEvent(queue, buf.cl_gx, 4 * np * np, dir.gx.data(), event, "gamma_STEMDCI:clEnqueueWriteBuffer:cl_gx");
    WriteWithEvent(queue, buf.cl_gy, 4 * np * np, dir.gy.data(), event, "gamma_STEMDCI:clEnqueueWriteBuffer:cl_gy");
    WriteWithEvent(queue, buf.cl_gz, 4 * np * np, dir.gz.data(), event, "gamma_STEMDCI:clEnqueueWriteBuffer:cl_gz");
    // Every write above has already blocked; clFinish also waits for anything else on the queue
    // before the message is printed.
    clerror_check("gamma_STEMDCI:clFinish", clFinish(queue));
    io::message("--> Done data transfer to all GPU buffers.");
}

STEMKernels STEMBuildKernels(const DeviceStage& dev, int32_t devicenumber)
{
    // The build options allow the compiler to ignore the sign of zero and to fuse multiply-adds,
    // which trades exact IEEE rounding for speed.
    clsupport::Program program =
        clsupport::clbuild_program(dev.context.get(), dev.devices, devicenumber, dev.source, dev.length,
                                   "-cl-no-signed-zeros -cl-mad-enable", "gamma_STEMDCI");
    STEMKernels k;
    k.stemdci = clsupport::clcreate_kernel(program.get(), "gamma_STEMDCI", "gamma_STEMDCI:clCreateKernel");
    k.propagate = clsupport::clcreate_kernel(program.get(), "PropagateBeam", "PropagateBeam:clCreateKernel");
    // The program is released as soon as both kernels exist; under OpenCL reference counting the
    // kernels keep it alive.
    program.release("gamma_STEMDCI:clReleaseProgram");
    io::message("--> Done creating OpenCL executable.");
    return k;
}

void STEMSetFixedArguments(cl_kernel k, STEMDeviceBuffers& b, int32_t Nk, int32_t n)
{
    constexpr std::size_t mem = sizeof(cl_mem);
    // Argument slots must match the kernel's parameter list. Slots 0 and 1 take the sizes, 2 the
    // gamma matrix, 3 to 6 the variant matrices, 7 to 17 the work buffers, A_dia and SMf, and 22
    // to 24 the index differences. Slots 18 to 21 (order parameters) and 25 to 27 (displacements)
    // change per slice and are set in STEMScan; the kernel cannot be launched until they are set
    // too.
    SetArg(k, 0, sizeof Nk, &Nk, "gamma_STEMDCI:clSetKernelArg:nsam");
    SetArg(k, 1, sizeof n, &n, "gamma_STEMDCI:clSetKernelArg:nref");
    SetArg(k, 2, mem, b.cl_A_g.address(), "gamma_STEMDCI:clsetKernelArg:S_off");
    for (cl_uint v = 0; v < 4; ++v) SetArg(k, 3 + v, mem, b.cl_A_gp[v].address(), "gamma_STEMDCI:clsetKernelArg:S_off");
    SetArg(k, 7, mem, b.cl_A_off.address(), "gamma_STEMDCI:clsetKernelArg:S_off");
    SetArg(k, 8, mem, b.cl_coef.address(), "gamma_STEMDCI:clsetKernelArg:coef");
    SetArg(k, 9, mem, b.cl_A2.address(), "gamma_STEMDCI:clsetKernelArg:A2");
    SetArg(k, 10, mem, b.cl_A3.address(), "gamma_STEMDCI:clsetKernelArg:A3");
    SetArg(k, 11, mem, b.cl_TT1.address(), "gamma_STEMDCI:clsetKernelArg:TT1");
    SetArg(k, 12, mem, b.cl_TT2.address(), "gamma_STEMDCI:clsetKernelArg:TT2");
    SetArg(k, 13, mem, b.cl_TT3.address(), "gamma_STEMDCI:clsetKernelArg:TT3");
    SetArg(k, 14, mem, b.cl_tmp.address(), "gamma_STEMDCI:clsetKernelArg:tmp");
    SetArg(k, 15, mem, b.cl_SM.address(), "gamma_STEMDCI:clsetKernelArg:SM");
    SetArg(k, 16, mem, b.cl_A_dia.address(), "gamma_STEMDCI:clsetKernelArg:A_dia");
    SetArg(k, 17, mem, b.cl_SMf.address(), "gamma_STEMDCI:clsetKernelArg:SMf");
    SetArg(k, 22, mem, b.cl_gx.address(), "gamma_STEMDCI:clsetKernelArg:gx");
    SetArg(k, 23, mem, b.cl_gy.address(), "gamma_STEMDCI:clsetKernelArg:gy");
    SetArg(k, 24, mem, b.cl_gz.address(), "gamma_STEMDCI:clsetKernelArg:gz");
}

// Example with nx = ny = 10, nz = 5 and b = 1: after (1, 1), done = 5 and all = 500, so p = 10 per
// mille; 1.0 % is reported and b becomes 11. After (1, 2), p = 20, giving 2.0 % and b = 21. On a
// 100 x 100 scan each position adds 0.1 per mille, so a report comes every tenth position.
bool STEMProgress(int32_t x, int32_t y, int32_t nx, int32_t ny, int32_t nz, int32_t& b, float& percent)
{
    // The products are formed in 64 bits so that large scans do not overflow; below 2^31 they are the
    // 32-bit products.
    const auto done = static_cast<std::int64_t>(nz) * ((static_cast<std::int64_t>(x) - 1) * ny + y);
    const auto all = static_cast<std::int64_t>(nx) * nz * ny;
    const float p = static_cast<float>(done) * 1000.0f / static_cast<float>(all);
    if (p < static_cast<float>(b)) return false;
    const auto f = static_cast<int32_t>(p);
    percent = static_cast<float>(f) / 10.0f;
    // b moves to one past the reported per-mille value, so the same tenth of a per cent is never
    // reported twice.
    b = f + 1;
    return true;
}

std::vector<float> STEMScan(cl_command_queue queue, cl_kernel stemdci, cl_kernel propagate, STEMDeviceBuffers& buf,
                            const STEMDirectionData& dir, const STEMVoxels& vox, int32_t n, int32_t Np,
                            std::int64_t& devicetime)
{
    const std::size_t np = static_cast<std::size_t>(Np), nk = static_cast<std::size_t>(dir.Nk);
    const std::size_t nx = static_cast<std::size_t>(vox.nx), ny = static_cast<std::size_t>(vox.ny);
    const std::size_t numk = static_cast<std::size_t>(dir.numk), nn = static_cast<std::size_t>(n);
    const std::size_t wavebytes = kComplexBytes * np * nk;
    // The stemdci launch covers Np x Np items in 16 x 16 groups, which needs Np to be a multiple
    // of 16. The propagation launch leaves the group size to the implementation.
    const std::size_t global1[2] = {np, np}, local1[2] = {16, 16};
    const std::size_t global2[2] = {np, 5 * np};
    constexpr std::size_t mem = sizeof(cl_mem);
    const int32_t Nk = dir.Nk;

    // wavecoeff is the host copy of the wave between slices: Np coefficients for each of the Nk
    // directions. After the last slice of a probe position it holds the exit wave.
    std::vector<std::complex<float>> wavecoeff(np * nk);
    // The result is zero-filled and indexed (nx, ny, numk, n) with x fastest.
    std::vector<float> Intensities(nx * ny * numk * nn, 0.0f);
    devicetime = 0;
    // The first progress report comes once one per mille of the work is done.
    int32_t b = 1;
    clsupport::Event event;

    // One command of a slice: enqueued with its event and checked, the queue finished, its device time added.
    // The device's compiler may put its own signal handlers in place when a kernel is first launched (they would
    // swallow SIGQUIT and SIGUSR1): the run's own go back after the first run of each command, not on every slice.
    std::set<std::string_view> guarded;
    const auto complete = [&](std::string_view enqueuelabel, std::string_view finishlabel, auto enqueue) {
        cl_event e = nullptr;
        clerror_check(enqueuelabel, enqueue(&e));
        // insert returns true only the first time a label is seen. Since the four enqueue labels
        // differ, guardsignals runs four times in the whole scan, each right after a command's
        // first enqueue. The string_views point at literals, so they stay valid inside the set.
        if (guarded.insert(enqueuelabel).second) files::guardsignals();
        event.reset(e);
        // Finishing after every command serialises the slice: each step reads what the previous
        // one wrote, and the event is complete before Profile queries it.
        clerror_check(finishlabel, clFinish(queue));
        Profile(event, devicetime);
    };

    // The beam propagation's arguments are the same for every slice of every column; OpenCL keeps them
    // between launches.
    SetArg(propagate, 0, mem, buf.cl_SMf.address(), "gamma_STEMDCI:clsetKernelArg:SMf");
    SetArg(propagate, 1, mem, buf.cl_wavecoeffin.address(), "gamma_STEMDCI:clsetKernelArg:wavecoeffin");
    SetArg(propagate, 2, mem, buf.cl_wavecoeffout.address(), "gamma_STEMDCI:clsetKernelArg:wavecoeffout");
    SetArg(propagate, 3, mem, buf.cl_wavecoefftmp.address(), "gamma_STEMDCI:clsetKernelArg:wavecoefftmp");
    SetArg(propagate, 4, sizeof Nk, &Nk, "gamma_STEMDCI:clSetKernelArg:nsam");
    for (int32_t x = 1; x <= vox.nx; ++x) {
        for (int32_t y = 1; y <= vox.ny; ++y) {
            // Each probe position starts again from the incident wave psi0. This write carries no
            // event and is not counted in the device time.
            clerror_check("gamma_STEMDCI:clEnqueueWriteBuffer:cl_wavecoeffin",
                          clEnqueueWriteBuffer(queue, buf.cl_wavecoeffin.get(), CL_TRUE, 0, wavebytes, dir.psi0.data(),
                                               0, nullptr, nullptr));
            for (int32_t z = 1; z <= vox.nz; ++z) {
                // The index runs x fastest, then y, then z. With nx = ny = 4, (x, y, z) = (2, 3,
                // 1) gives (0 * 4 + 2) * 4 + 1 = 9.
                const std::size_t voxel = ((static_cast<std::size_t>(z) - 1) * ny + (y - 1)) * nx + (x - 1);
                const float eta[4] = {vox.eta1[voxel], vox.eta2[voxel], vox.eta3[voxel], vox.eta4[voxel]};
                // clSetKernelArg copies the value at the call, so the local eta array only has to
                // live until these calls return. The displacements are stored three per voxel,
                // with dx, dy and dz adjacent.
                SetArg(stemdci, 18, sizeof(float), &eta[0], "gamma_STEMDCI:clSetKernelArg:eta1");
                SetArg(stemdci, 19, sizeof(float), &eta[1], "gamma_STEMDCI:clSetKernelArg:eta2");
                SetArg(stemdci, 20, sizeof(float), &eta[2], "gamma_STEMDCI:clSetKernelArg:eta3");
                SetArg(stemdci, 21, sizeof(float), &eta[3], "gamma_STEMDCI:clSetKernelArg:eta4");
                SetArg(stemdci, 25, sizeof(float), &vox.DF[3 * voxel], "gamma_STEMDCI:clSetKernelArg:dx");
                SetArg(stemdci, 26, sizeof(float), &vox.DF[3 * voxel + 1], "gamma_STEMDCI:clSetKernelArg:dy");
                SetArg(stemdci, 27, sizeof(float), &vox.DF[3 * voxel + 2], "gamma_STEMDCI:clSetKernelArg:dz");

                complete("gamma_STEMDCI:clEnqueueNDRangeKernel", "gamma_STEMDCI:clFinish", [&](cl_event* e) {
                    return clEnqueueNDRangeKernel(queue, stemdci, 2, nullptr, global1, local1, 0, nullptr, e);
                });

                // The propagation kernel's arguments were bound once before the loops; per its
                // argument names, it takes cl_wavecoeffin and cl_wavecoeffout.
                complete("PropagateBeam:clEnqueueNDRangeKernel", "PropagateBeam:clFinish", [&](cl_event* e) {
                    return clEnqueueNDRangeKernel(queue, propagate, 2, nullptr, global2, nullptr, 0, nullptr, e);
                });

                // The slice's output wave is read to the host and then written back as the next
                // slice's input. Both transfers are blocking and profiled, so the device time
                // includes them.
                complete("gamma_STEMDCI:clEnqueueReadBuffer:cl_wavecoeffout", "gamma_STEMDCI:clFinish",
                         [&](cl_event* e) {
                             return clEnqueueReadBuffer(queue, buf.cl_wavecoeffout.get(), CL_TRUE, 0, wavebytes,
                                                        wavecoeff.data(), 0, nullptr, e);
                         });

                complete("gamma_STEMDCI:clEnqueueWriteBuffer:cl_wavecoeffin", "gamma_STEMDCI:clFinish",
                         [&](cl_event* e) {
                             return clEnqueueWriteBuffer(queue, buf.cl_wavecoeffin.get(), CL_TRUE, 0, wavebytes,
                                                         wavecoeff.data(), 0, nullptr, e);
                         });
            }

            // Only the first n of each direction's Np coefficients and the first numk of the Nk
            // directions are stored. The stored value is the modulus |w|, computed in double and
            // rounded to float, not its square.
            for (std::size_t g = 0; g < nn; ++g)
                for (std::size_t m = 0; m < numk; ++m) {
                    const std::complex<float> w = wavecoeff[m * np + g];
                    const double re = w.real(), im = w.imag();
                    Intensities[((g * numk + m) * ny + (y - 1)) * nx + (x - 1)] =
                        static_cast<float>(std::sqrt(re * re + im * im));
                }

            float percent = 0.0f;
            if (STEMProgress(x, y, vox.nx, vox.ny, vox.nz, b, percent)) {
                io::writevaluerealsingle("completed ", percent, "(F8.2, \" %\")");
                // The device time is converted from nanoseconds to minutes: 1.2e11 ns prints as
                // 2.00.
                io::writevaluerealsingle("OpenCL execution time (min) = ",
                                         static_cast<float>(static_cast<double>(devicetime) * 1e-9 / 60.0), "(F15.2)");
            }
        }
    }
    return Intensities;
}

void STEMReleaseDevice(clsupport::Kernel& stemdci, clsupport::CommandQueue& queue, clsupport::Context& context,
                       STEMDeviceBuffers& b)
{
    io::message("--> Releasing device memory.");
    stemdci.release("gamma_STEMDCI:clReleaseKernel");
    queue.release("gamma_STEMDCI:clReleaseCommandQueue");
    context.release("gamma_STEMDCI:clReleaseContext");
    b.cl_A_dia.release("gamma_STEMDCI:clReleaseMemObject:cl_A_dia");
    b.cl_A_off.release("gamma_STEMDCI:clReleaseMemObject:cl_A_off");
    b.cl_A2.release("gamma_STEMDCI:clReleaseMemObject:cl_A2");
    b.cl_A3.release("gamma_STEMDCI:clReleaseMemObject:cl_A3");
    b.cl_TT1.release("gamma_STEMDCI:clReleaseMemObject:cl_TT1");
    b.cl_TT2.release("gamma_STEMDCI:clReleaseMemObject:cl_TT2");
    b.cl_TT3.release("gamma_STEMDCI:clReleaseMemObject:cl_TT3");
    b.cl_tmp.release("gamma_STEMDCI:clReleaseMemObject:cl_tmp");
    b.cl_SM.release("gamma_STEMDCI:clReleaseMemObject:cl_SM");
    b.cl_SMf.release("gamma_STEMDCI:clReleaseMemObject:cl_SMf");
    b.cl_wavecoeffin.release("gamma_STEMDCI:clReleaseMemObject:cl_wavecoeffin");
    b.cl_wavecoeffout.release("gamma_STEMDCI:clReleaseMemObject:cl_wavecoeffout");
    b.cl_wavecoefftmp.release("gamma_STEMDCI:clReleaseMemObject:cl_wavecoefftmp");
}

}  // namespace kxgamma
