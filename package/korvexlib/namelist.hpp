// A small Fortran-namelist reader: one group "&NAME key = value, ... /" read from a text file into
// variables bound to the group's keys beforehand. Any fault in the file ends the run through
// error::fatalerror with one message naming the file, the line and the key.
//
// Syntax accepted: text before the group line is skipped; keys are case-insensitive; pairs are separated
// by commas, blanks or new lines; "!" starts a comment outside strings; strings are quoted with ' or "
// (a doubled quote stands for one quote); arrays are value lists with optional repeat counts (3*0.0);
// "key(i) = v, ..." assigns from element i on; reals take e or d exponents; logicals are .true./.false.,
// .t./.f., t/f, true/false; the group ends at "/" (or "&end"); anything after it is ignored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace namelist {

enum class Need { optional, required };

// The keys of one namelist group and where their values go. A key that is not bound is an error in the
// file; a required key that the file leaves out is an error too; an optional one keeps its value.
class NamelistGroup {
public:
    // groupname: the name after '&', compared case-insensitively; routine: the name reported on failure.
    NamelistGroup(std::string_view groupname, std::string_view routine);

    void add(std::string_view key, int32_t& v, Need need = Need::optional);
    void add(std::string_view key, float& v, Need need = Need::optional);
    void add(std::string_view key, double& v, Need need = Need::optional);
    void add(std::string_view key, bool& v, Need need = Need::optional);
    // maxlen: the longest value the field holds (Fortran character length); longer values are refused.
    void add(std::string_view key, std::string& v, Need need = Need::optional, std::size_t maxlen = 512);

    // Arrays: a whole-array assignment must give every element (string arrays may give fewer; the rest keep
    // their values); "key(i) = ..." assigns consecutive elements from element i (1-based) on.
    template <std::size_t N>
    void add(std::string_view key, std::array<int32_t, N>& v, Need need = Need::optional)
    {
        bind(key, std::span<int32_t>(v), need, 0);
    }
    template <std::size_t N>
    void add(std::string_view key, std::array<float, N>& v, Need need = Need::optional)
    {
        bind(key, std::span<float>(v), need, 0);
    }
    template <std::size_t N>
    void add(std::string_view key, std::array<double, N>& v, Need need = Need::optional)
    {
        bind(key, std::span<double>(v), need, 0);
    }
    template <std::size_t N>
    void add(std::string_view key, std::array<std::string, N>& v, Need need = Need::optional,
             std::size_t maxlen = 512)
    {
        bind(key, std::span<std::string>(v), need, maxlen);
    }

    // Reads the group from the file into the bound variables; ends the run on any fault.
    void read(const std::string& nmlfile);

    using Target = std::variant<std::span<int32_t>, std::span<float>, std::span<double>, std::span<bool>,
                                std::span<std::string>>;
    struct Binding {
        std::string key;  // lower case
        Target target;
        Need need;
        std::size_t maxlen;
    };

private:
    void bind(std::string_view key, Target target, Need need, std::size_t maxlen);

    std::string group_;
    std::string routine_;
    std::vector<Binding> bindings_;
};

}  // namespace namelist
