// gamma_STEMDCI: host set-up, the convergence cone, the device set-up, the probe scan and the result file, in
// the order of a KXgammaSTEM run.
#include "gamma/phases/gamma_STEMDCI.hpp"

#include "gamma/phases/DeviceStage.hpp"
#include "gamma/phases/HostSetup.hpp"
#include "gamma/phases/ResultFileTarget.hpp"
#include "gamma/phases/STEMBeamDirections.hpp"
#include "gamma/phases/STEMProbeScan.hpp"
#include "gamma/phases/STEMResultFile.hpp"
#include "korvexlib/io.hpp"

#include <string>
#include <vector>

namespace kxgamma {

void gamma_STEMDCI(const namelisthandlers::GammaSTEMNameListType& enl, const std::string& progname,
                   const std::string& nmlfile, const initializers::ReflectionFilter& keep)
{
    // A result path that is one of the run's inputs (the namelist file is read back for the result), or where no
    // result can be written, ends the run now, before the host set-up, the device work and the scan.
    CheckResultFile("gamma_STEMDCI:", enl.outputfile, GammaRunInputs(enl, nmlfile, GammaKernelPlaces()));

    STEMHostSetup host;
    GammaSTEMHostSetup(enl, host, keep);
    const int32_t n = host.reflections.n, Np = host.matrices.Np;
    std::string date = host.startdate;

    // Device stage: platform, device, context, queue and the kernel source.
    DeviceStage dev = OpenDevice(enl.platformnumber, enl.devicenumber, "gammaSTEM.cl", DeviceLines::selected);

    const STEMDirectionData dir = STEMBeamDirections(host.phases.gammaprimecell, host.millerindices, host.beam.q,
                                                     host.beam.k0, enl.convergence, host.matrices);

    STEMDeviceBuffers buf = STEMCreateBuffers(dev.context.get(), Np, dir.Nk);
    clsupport::Event setupevent;
    STEMUploadSetup(dev.queue.get(), buf, dir, host.matrices, setupevent);

    // Build stage.
    STEMKernels kernels = STEMBuildKernels(dev, enl.devicenumber);
    STEMSetFixedArguments(kernels.stemdci.get(), buf, dir.Nk, n);

    // The result is written under a temporary name; an earlier result of its name stays until the complete file
    // takes its place, and the temporary goes on every way out of the run (also SIGINT, SIGTERM, SIGHUP).
    hdfsupport::HDFStack stack;
    files::StagedFile result(STEMResultFilePath(enl));
    STEMResultFileCreate(stack, result, enl, progname, nmlfile, date, host.starttime, host.phases.gammacell);
    setupevent.release("gamma_STEMDCI:clReleaseEvent");

    const Microstructure& micro = host.microstructure;
    const STEMVoxels vox{micro.nx, micro.ny, micro.nz, micro.eta[0], micro.eta[1], micro.eta[2], micro.eta[3], micro.DF};
    std::int64_t devicetime = 0;
    const std::vector<float> Intensities =
        STEMScan(dev.queue.get(), kernels.stemdci.get(), kernels.propagate.get(), buf, dir, vox, n, Np, devicetime);

    STEMResults results;
    results.wavelength = static_cast<float>(host.phases.gammacell.mLambda);
    results.n = n;
    results.hkl = host.millerindices;
    results.numk = dir.numk;
    results.klist = dir.klist;
    results.nx = micro.nx;
    results.ny = micro.ny;
    results.Intensities = Intensities;
    STEMResultFileFinish(stack, result, date, results);

    STEMReleaseDevice(kernels.stemdci, dev.queue, dev.context, buf);
}

}  // namespace kxgamma
