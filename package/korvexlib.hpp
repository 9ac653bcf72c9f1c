// KorvexLib: the program shell (banner, command line, namelists, console, errors, timers), rotations,
// pattern filters, the image object and the crystallography and diffraction quantities.
#pragma once

#include "korvexlib/error.hpp"
#include "korvexlib/io.hpp"
#include "korvexlib/local.hpp"
#include "korvexlib/files.hpp"
#include "korvexlib/timing.hpp"
#include "korvexlib/startup.hpp"
#include "korvexlib/namelisthandlers.hpp"
#include "korvexlib/rotations.hpp"
#include "korvexlib/math.hpp"
#include "korvexlib/filters.hpp"
#include "korvexlib/adhisteq.hpp"
#include "korvexlib/image.hpp"
#include "korvexlib/crystal.hpp"
#include "korvexlib/symmetry.hpp"
#include "korvexlib/diffraction.hpp"
