// Small helpers that write the pattern and orientation fixtures of these tests: HDF5 datasets in nested
// groups and text files, in a kxtest::TempDir.
#pragma once

#include <hdf5.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace fixture {

// Writes a dataset at a slash-separated path, creating the groups on the way. dims slowest first.
inline void write_dataset(hid_t file, const std::string& path, hid_t type, const std::vector<hsize_t>& dims,
                          const void* data) {
  hid_t lcpl = H5Pcreate(H5P_LINK_CREATE);
  H5Pset_create_intermediate_group(lcpl, 1);
  hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
  hid_t dset = H5Dcreate2(file, path.c_str(), type, space, lcpl, H5P_DEFAULT, H5P_DEFAULT);
  H5Dwrite(dset, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data);
  H5Dclose(dset);
  H5Sclose(space);
  H5Pclose(lcpl);
}

// Declares a chunked dataset of any extent without writing a value: the file stays a few kB, whatever the
// extent says. dims slowest first; chunks of one element.
inline void declare_dataset(hid_t file, const std::string& path, hid_t type, const std::vector<hsize_t>& dims) {
  hid_t lcpl = H5Pcreate(H5P_LINK_CREATE);
  H5Pset_create_intermediate_group(lcpl, 1);
  hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
  const std::vector<hsize_t> chunk(dims.size(), 1);
  H5Pset_chunk(dcpl, static_cast<int>(chunk.size()), chunk.data());
  hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
  hid_t dset = H5Dcreate2(file, path.c_str(), type, space, lcpl, dcpl, H5P_DEFAULT);
  H5Dclose(dset);
  H5Sclose(space);
  H5Pclose(dcpl);
  H5Pclose(lcpl);
}

inline void write_text(const std::string& name, const std::string& text) {
  std::ofstream out(name, std::ios::binary);
  out << text;
}

}  // namespace fixture
