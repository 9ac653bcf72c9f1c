// gamma_STEMDCI: the master routine of KXgammaSTEM.
#pragma once

#include "korvexlib/initializers.hpp"
#include "korvexlib/namelisthandlers.hpp"

#include <string>

namespace kxgamma {

// The whole STEM-DCI run: host set-up, the convergence cone, the device, the probe scan and the result file.
// progname goes into the result file's header, nmlfile's text into its "NMLfiles" group. `keep` restricts the
// reflection lists to the reflections it accepts (a reduced beam set for tests; empty: all).
void gamma_STEMDCI(const namelisthandlers::GammaSTEMNameListType& enl, const std::string& progname,
                   const std::string& nmlfile, const initializers::ReflectionFilter& keep = {});

}  // namespace kxgamma
