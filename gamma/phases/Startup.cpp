// Start-up of the gamma programs.
#include "gamma/phases/Startup.hpp"

#include "korvexlib/error.hpp"
#include "korvexlib/io.hpp"
#include "korvexlib/startup.hpp"

namespace kxgamma {

std::string GammaStartup(int argc, char** argv, const GammaProgram& program)
{
    std::string nmlfile =
        local::program_startup(argc, argv, program.defaultnml, program.progname, program.progdesc, program.numlist);
    // find matches ".nml" anywhere in the name, so a name such as "a.nml.bak" passes; any other
    // name prints the message and stops the run.
    if (nmlfile.find(".nml") == std::string::npos) {
        io::message("JSON input not yet implemented");
        error::stop();
    }
    return nmlfile;
}

}  // namespace kxgamma
