// One experimental pattern, read and normalised: the step every program that analyses recorded patterns
// takes. A pattern is read through the pattern-file operations (open, read, close) and brought to zero mean
// and unit standard deviation before any window is cut from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace patternmod {

// The pattern file as the namelist names it.
struct PatternSource {
    std::string patternfile;                  // file name (trailing blanks ignored)
    std::string patternfiletype;              // "hdf5" or "binary"
    std::array<std::string, 10> hdf5paths{};  // groups, then the patterns dataset (hdf5 only)
};

// One pattern to read: its 0-based number in the file and where its nx x ny values go.
struct PatternRequest {
    int64_t number = 0;
    float* pattern = nullptr;
};

// Opens the pattern file once, reads each requested pattern (nx x ny values, row after row, top row first)
// and closes the file. A file that cannot be opened or a pattern that cannot be read (outside the file,
// wrong shape) prints the pattern reader's own text and ends the run through
// error::fatalerror(routine, "Fatal error handling experimental pattern file"); the file is closed first.
void readexppatterns(const PatternSource& source, int32_t nx, int32_t ny,
                     std::initializer_list<PatternRequest> requests, std::string_view routine);

// Mean and population standard deviation of a pattern, in the units of its values.
struct PatternStatistics {
    double mean = 0, sd = 0;
    // False when the pattern cannot be normalised: all values equal (sd 0) or a value that is not finite
    // (NaN, or an infinity: sd NaN). The values are then left as they were.
    bool normalised = false;
};

// Z-score of n values in place: (v - mean) / sd. Mean and standard deviation are accumulated in single
// precision in the order the values are given, the precision and order the analysis is defined with: the
// normalised pattern, and so every shift measured on it, depends on them in the last bits. Do not widen
// the sums to double. The values are first scaled by the power of two that brings the largest magnitude
// into [1, 2): exact, and without effect on the z-scores, which a power of two cancels from every step, but
// it keeps the sums and squares of patterns at either end of single precision (64-bit integers near 1.8e19,
// values near 3.4e38, subnormal values, which the flush-to-zero mode reads as 0) from overflowing or vanishing.
// Subnormal values are decoded from their bits for the same reason. All values equal gives sd exactly 0
// (whatever the rounded sums say), so that a blank frame is recognised as such.
PatternStatistics normalisepattern(float* values, std::size_t n);

}  // namespace patternmod
