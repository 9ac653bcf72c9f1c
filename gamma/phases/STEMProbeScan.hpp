// The device phase of the STEM-DCI simulation: buffers, set-up transfers, the kernels' fixed arguments, and
// the probe scan, which sends the waves of all beam directions slice by slice through the foil at every
// probe position (two kernels per slice) and keeps the exit amplitudes.
#pragma once

#include "gamma/phases/DeviceStage.hpp"
#include "gamma/phases/STEMBeamDirections.hpp"
#include "kxopencllib/clsupport.hpp"

#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kxgamma {

// The device buffers of the scan, in creation order; cl_A_gp holds the four variant matrices.
struct STEMDeviceBuffers {
    clsupport::Buffer cl_A_off, cl_A_g;
    std::array<clsupport::Buffer, 4> cl_A_gp;
    clsupport::Buffer cl_coef, cl_A2, cl_A3, cl_TT1, cl_TT2, cl_TT3, cl_tmp, cl_SM, cl_SMf;
    clsupport::Buffer cl_wavecoeffin, cl_wavecoeffout, cl_wavecoefftmp, cl_A_dia, cl_gx, cl_gy, cl_gz;
};

// Creates every buffer (sizes from Np and Nk), then prints "--> Done allocating all GPU buffers.".
STEMDeviceBuffers STEMCreateBuffers(cl_context context, int32_t Np, int32_t Nk);

// The set-up writes: the four variant matrices (formed in mats.A_gp_variant: the phase factors of variant v
// times mats.A_gp_offdiag_single, n x n block of the Np x Np matrix), A_g_offdiag, the constants, A_dia and the
// index differences; then clFinish and "--> Done data transfer to all GPU buffers.". The event of the last
// write stays in `event` (released by the caller after the result file's header).
void STEMUploadSetup(cl_command_queue queue, STEMDeviceBuffers& buf, const STEMDirectionData& dir, STEMMatrices& mats,
                     clsupport::Event& event);

// The two kernels of the scan.
struct STEMKernels {
    clsupport::Kernel stemdci, propagate;
};

// Build stage: the kernel source of `dev` built with "-cl-no-signed-zeros -cl-mad-enable" for every device of the
// list (the log of device `devicenumber` shown), the kernels "gamma_STEMDCI" and "PropagateBeam" created, the
// program released; then "--> Done creating OpenCL executable.".
STEMKernels STEMBuildKernels(const DeviceStage& dev, int32_t devicenumber);

// Sets the arguments of "gamma_STEMDCI" that stay bound for the whole scan.
void STEMSetFixedArguments(cl_kernel kernel, STEMDeviceBuffers& buf, int32_t Nk, int32_t n);

// The microstructure as the scan reads it: order parameters (nx, ny, nz), x fastest, and the displacements
// (3, nx, ny, nz).
struct STEMVoxels {
    int32_t nx = 0, ny = 0, nz = 0;
    std::span<const float> eta1, eta2, eta3, eta4, DF;
};

// Progress of the scan: after probe position (x, y) (from 1) of an nx x ny scan with nz slices, the completed
// fraction in per mille p; when p has reached the step b, returns true with the per-cent value to print
// (the integer part of p over 10) and moves b on. At most one report per probe position.
bool STEMProgress(int32_t x, int32_t y, int32_t nx, int32_t ny, int32_t nz, int32_t& b, float& percent);

// The probe scan: for every probe position the incident wave psi0 through slices 1 to nz, each slice one
// launch of "gamma_STEMDCI" over (Np, Np) in 16 x 16 work-groups and one of "PropagateBeam" over (Np, 5 Np),
// the wave passing through the host between slices. Returns the amplitudes, (nx, ny, numk, n); devicetime
// receives the nanoseconds of the profiled commands (queued to end). Prints the progress lines.
std::vector<float> STEMScan(cl_command_queue queue, cl_kernel stemdci, cl_kernel propagate, STEMDeviceBuffers& buf,
                            const STEMDirectionData& dir, const STEMVoxels& vox, int32_t n, int32_t Np,
                            std::int64_t& devicetime);

// The releases at the end of the run, each checked: the first kernel, the queue, the context and the
// thirteen work and wave buffers.
void STEMReleaseDevice(clsupport::Kernel& stemdci, clsupport::CommandQueue& queue, clsupport::Context& context,
                       STEMDeviceBuffers& buf);

}  // namespace kxgamma
