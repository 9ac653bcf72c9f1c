// The tests' one scratch folder: a fresh, uniquely named folder under the system's temporary directory,
// removed with everything in it when the object goes.
//
//   kxtest::TempDir dir("kxcrystal");
//   const std::string file = dir / "Ni.cif";
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kxtest {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "kxtest")
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "cannot create a temporary folder from " << tmpl;
        path_ = tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of a file in the folder.
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace kxtest
