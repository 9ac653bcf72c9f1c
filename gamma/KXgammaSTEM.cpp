// KXgammaSTEM: gamma/gamma' microstructure dynamical image simulation in the STEM-DCI mode. For every probe
// position of a phase-field microstructure and every incident direction of the probe's convergence cone, the
// amplitudes of all reflections at the exit surface, computed on an OpenCL device and stored in an HDF5 file.
#include <string>

#include "gamma/phases/Startup.hpp"
#include "gamma/phases/gamma_STEMDCI.hpp"
#include "korvexlib/namelisthandlers.hpp"
#include "korvexlib/startup.hpp"

int main(int argc, char** argv)
{
    const local::ProgramInfo& info = kxgamma::kGammaSTEM;
    return local::run_program(argc, argv, info, [&](const std::string& nmlfile) {
        namelisthandlers::GammaSTEMNameListType enl;
        namelisthandlers::getkxgammastemnamelist(nmlfile, enl);
        kxgamma::gamma_STEMDCI(enl, std::string(info.progname), nmlfile);
    });
}
