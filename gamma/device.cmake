# ---- Device half of KXgammaOpenCL (OpenCL): buffers, kernel launch, result file, the master routine, the program.
add_library(gamma_device STATIC
  phases/DeviceStage.cpp
  phases/BrightFieldDevice.cpp
  phases/BrightFieldResultFile.cpp)
target_include_directories(gamma_device PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/package)
target_link_libraries(gamma_device PUBLIC kxopencllib kx_error kx_shell kxhdf_support kx_hdf5 fmt::fmt)

# The master routine and the program need the shared host set-up.
if(NOT TARGET gamma_host)
  return()
endif()
add_library(gamma_opencl STATIC phases/gammaGPU.cpp)
target_link_libraries(gamma_opencl PUBLIC gamma_host gamma_device)

add_executable(KXgammaOpenCL KXgammaOpenCL.cpp)
target_link_libraries(KXgammaOpenCL PRIVATE gamma_opencl)
set_target_properties(KXgammaOpenCL PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KX_PROGRAM_DIR})
