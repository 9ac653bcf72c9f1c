// Whether an OpenCL device is present: device tests are skipped on a machine without one (CI installs PoCL).
#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

namespace devicetest {

inline bool HaveOpenCLDevice()
{
    cl_uint np = 0;
    if (clGetPlatformIDs(0, nullptr, &np) != CL_SUCCESS || np == 0) return false;
    cl_platform_id p = nullptr;
    if (clGetPlatformIDs(1, &p, nullptr) != CL_SUCCESS) return false;
    cl_uint nd = 0;
    return clGetDeviceIDs(p, CL_DEVICE_TYPE_ALL, 0, nullptr, &nd) == CL_SUCCESS && nd > 0;
}

}  // namespace devicetest

#define KX_REQUIRE_OPENCL()                                                          \
    do {                                                                             \
        if (!devicetest::HaveOpenCLDevice()) GTEST_SKIP() << "no OpenCL device here"; \
    } while (0)
