// gammaGPU: the host set-up (phases, beam, reflection list, matrices, microstructure), then the columns on the
// OpenCL device, then the result file.
#include "gamma/phases/gammaGPU.hpp"

#include "gamma/phases/BrightFieldDevice.hpp"
#include "gamma/phases/BrightFieldResultFile.hpp"
#include "gamma/phases/DeviceStage.hpp"
#include "gamma/phases/HostSetup.hpp"
#include "gamma/phases/ResultFileTarget.hpp"

namespace kxgamma {

void gammaGPU(const namelisthandlers::GammaOpenCLNameListType& enl, const std::string& /*progname*/,
              const std::string& nmlfile)
{
    // A result path that is one of the run's inputs, or where no result can be written, ends the run now, before
    // the host set-up and the device work.
    CheckResultFile("gammaGPU:", enl.outputfile, GammaRunInputs(enl, nmlfile, GammaKernelPlaces()));

    GammaHostSetup host;
    GammaOpenCLHostSetup(enl, host);

    const Microstructure& micro = host.microstructure;
    BrightFieldInput in;
    in.nref = host.matrices.n;
    in.hkl = host.reflections.hkl;
    in.A_g = host.matrices.A_g;
    in.A_gp = host.matrices.A_gp;
    in.VariantPhaseFactors = host.matrices.VariantPhaseFactors;
    in.nx = micro.nx;
    in.ny = micro.ny;
    in.nz = micro.nz;
    for (int v = 0; v < 4; ++v) in.eta[v] = micro.eta[v];
    in.DF = micro.DF;

    const std::vector<float> stack = BrightFieldColumns(in, enl.platformnumber, enl.devicenumber);
    WriteBrightFieldFile(enl.outputfile, stack, micro.nx, micro.ny);
}

}  // namespace kxgamma
