// KXOpenCLLib: OpenCL platform and device selection with context and profiling queue, kernel sources,
// labelled status checks, owners that release OpenCL objects, the build of a kernel program with its log,
// and event profiling.
#pragma once

#include "kxopencllib/clsupport.hpp"
