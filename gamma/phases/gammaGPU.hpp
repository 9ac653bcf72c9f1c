// The master routine of KXgammaOpenCL: host set-up, bright-field columns on the device, result file.
#pragma once

#include <string>

#include "korvexlib/namelisthandlers.hpp"

namespace kxgamma {

// Runs the whole bright-field simulation of the namelist record; progname is accepted and not used, nmlfile only
// to refuse a result path that would replace the namelist file.
void gammaGPU(const namelisthandlers::GammaOpenCLNameListType& enl, const std::string& progname, const std::string& nmlfile);

}  // namespace kxgamma
