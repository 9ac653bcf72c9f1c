// KXgammaOpenCL: gamma/gamma' microstructure dynamical image simulation. For one incident beam, the amplitudes
// of the first 25 reflections of every column of a phase-field microstructure, computed on an OpenCL device and
// stored as a bright-field image stack.
#include <string>

#include "gamma/phases/Startup.hpp"
#include "gamma/phases/gammaGPU.hpp"
#include "korvexlib/namelisthandlers.hpp"
#include "korvexlib/startup.hpp"

int main(int argc, char** argv)
{
    const local::ProgramInfo& info = kxgamma::kGammaOpenCL;
    return local::run_program(argc, argv, info, [&](const std::string& nmlfile) {
        namelisthandlers::GammaOpenCLNameListType enl;
        namelisthandlers::getkxgammaopenclnamelist(nmlfile, enl);
        kxgamma::gammaGPU(enl, std::string(info.progname), nmlfile);
    });
}
