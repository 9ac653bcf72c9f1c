// gamma_STEMDCI: host set-up, the convergence cone, the device set-up, the probe scan and the result file, in
// the order of a KXgammaSTEM run.
#include "gamma/phases/gamma_STEMDCI.hpp"

#include "gamma/phases/STEMBeamDirections.hpp"
#include "gamma/phases/HostSetup.hpp"
#include "gamma/phases/STEMProbeScan.hpp"
#include "gamma/phases/STEMResultFile.hpp"
#include "korvexlib/io.hpp"
#include "kxopencllib/clsupport.hpp"

#include <string>
#include <vector>

namespace kxgamma {

namespace {

std::string trimmed(std::string_view s)
{
    const auto end = s.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

}  // namespace

void gamma_STEMDCI(const namelisthandlers::GammaSTEMNameListType& enl, const std::string& progname,
                   const std::string& nmlfile, const initializers::ReflectionFilter& keep)
{
    STEMHostSetup host;
    GammaSTEMHostSetup(enl, host, keep);
    const int32_t n = host.reflections.n, Np = host.matrices.Np;
    std::string date = host.startdate;

    // Device stage: platform, device, context, queue and the kernel source.
    std::vector<cl_platform_id> platforms;
    std::vector<cl_device_id> devices;
    cl_uint numplatforms = 0, numdevices = 0;
    std::string info;
    clsupport::Context context;
    clsupport::CommandQueue queue;
    clsupport::clinit_pdccq(platforms, numplatforms, enl.platformnumber, devices, numdevices, enl.devicenumber, info,
                            context, queue);
    io::message("--> Finished initializing the OPENCL devices.");
    io::message("Device selected : " + trimmed(info));
    std::string source;
    std::size_t length = 0;
    clsupport::clread_source_file("gammaSTEM.cl", source, length);

    const STEMDirectionData dir = STEMBeamDirections(host.phases.gammaprimecell, host.millerindices, host.beam.q,
                                                     host.beam.k0, enl.convergence, host.matrices);

    STEMDeviceBuffers buf = STEMCreateBuffers(context.get(), Np, dir.Nk);
    clsupport::Event setupevent;
    STEMUploadSetup(queue.get(), buf, dir, host.matrices, setupevent);

    // Build stage.
    clsupport::Program program = clsupport::clbuild_program(context.get(), devices, enl.devicenumber, source, length,
                                                            "-cl-no-signed-zeros -cl-mad-enable", "gamma_STEMDCI");
    clsupport::Kernel stemdci = clsupport::clcreate_kernel(program.get(), "gamma_STEMDCI", "gamma_STEMDCI:clCreateKernel");
    clsupport::Kernel propagate = clsupport::clcreate_kernel(program.get(), "PropagateBeam", "PropagateBeam:clCreateKernel");
    program.release("gamma_STEMDCI:clReleaseProgram");
    io::message("--> Done creating OpenCL executable.");

    STEMSetFixedArguments(stemdci.get(), buf, dir.Nk, n);

    hdfsupport::HDFStack stack;
    const std::string path = STEMResultFilePath(enl);
    STEMResultFileCreate(stack, path, enl, progname, nmlfile, date, host.starttime, host.phases.gammacell);
    setupevent.release("gamma_STEMDCI:clReleaseEvent");

    const Microstructure& micro = host.microstructure;
    const STEMVoxels vox{micro.nx, micro.ny, micro.nz, micro.eta[0], micro.eta[1], micro.eta[2], micro.eta[3], micro.DF};
    std::int64_t devicetime = 0;
    const std::vector<float> Intensities =
        STEMScan(queue.get(), stemdci.get(), propagate.get(), buf, dir, vox, n, Np, devicetime);

    STEMResults results;
    results.wavelength = static_cast<float>(host.phases.gammacell.mLambda);
    results.n = n;
    results.hkl = host.millerindices;
    results.numk = dir.numk;
    results.klist = dir.klist;
    results.nx = micro.nx;
    results.ny = micro.ny;
    results.Intensities = Intensities;
    STEMResultFileFinish(stack, path, date, results);

    STEMReleaseDevice(stemdci, queue, context, buf);
}

}  // namespace kxgamma
