// Banner, data-folder prefix, native separators and time stamps of the program shell.
#include "korvexlib/local.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include <unistd.h>

#include <fmt/core.h>

#include "korvexlib/strings.hpp"

#ifndef KX_VERSION
// Used only when the build does not define KX_VERSION itself.
#define KX_VERSION "0.1.0"
#endif

namespace local {

std::string_view korvex_version() { return KX_VERSION; }

void korvex(std::string_view progname, std::string_view progdesc)
{
    // The rule is as wide as the longest of three texts: the title, "Program: " plus the name (9
    // characters more than the name), and the description. With the name "KXhh4", that middle line
    // is 14 characters long.
    const std::string title = fmt::format("Korvex electron-microscopy suite, version {}", korvex_version());
    const std::string name = strings::trim(progname);
    const std::string desc = strings::trim(progdesc);
    std::size_t width = title.size();
    width = std::max(width, name.size() + 9);
    width = std::max(width, desc.size());
    fmt::print("\n {}\n Program: {}\n {}\n {}\n\n", title, name, desc, std::string(width, '-'));
}

std::string korvex_getkxdatapathname()
{
    const char* env = std::getenv("KX_DATAPATH");
    // Checking for an empty value here is what makes path.back() below valid.
    if (env == nullptr || *env == '\0') {
        return {};
    }
    std::string path(env);
    if (path.back() != '/') {
        path += '/';
    }
    return path;
}

std::string korvex_tonativepath(std::string_view path)
{
    std::string native(path);
    // Only backslashes are changed; every other character, including a drive prefix, is kept as
    // written.
    for (char& c : native) {
        if (c == '\\') {
            c = '/';
        }
    }
    return native;
}

void timestamp(std::string& time, std::string& date)
{
    static constexpr const char* months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    // The milliseconds come from the epoch count modulo 1000, because std::tm holds whole seconds
    // only.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    // localtime_r fills the caller's tm instead of a shared static one. tm_mon (0 to 11) indexes
    // `months`, and tm_year counts from 1900.
    localtime_r(&secs, &tm);
    time = fmt::format("{:02}:{:02}:{:02}.{:03}", tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    date = fmt::format("{} {:02} {:04}", months[tm.tm_mon], tm.tm_mday, tm.tm_year + 1900);
}

std::uint64_t physicalmemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pagesize = sysconf(_SC_PAGE_SIZE);
    // sysconf returns -1 when a value is unavailable, and that case returns 0 instead of a
    // product.
    if (pages <= 0 || pagesize <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pagesize);
}

}  // namespace local
