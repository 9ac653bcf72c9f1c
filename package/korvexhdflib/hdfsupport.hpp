// The HDF5 layer: library open/close, a caller-owned stack of open files and groups, dataset writers
// and readers that keep the first-index-fastest storage order (HDF5 dims are written slowest first),
// and the failure report. Every operation returns a status: 0 = success, negative = failure.
#pragma once

#include <hdf5.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hdfsupport {

// Status codes of the layer (0 is success). A failed HDF5 call gives kHDF5Failure; the others name
// failures found before HDF5 is asked.
inline constexpr int kHDF5Failure = -1;
inline constexpr int kEmptyStack = -2;     // no file or group open on the stack
inline constexpr int kStaleObject = -3;    // the object on top was closed (library closed since)
inline constexpr int kBadArgument = -4;    // empty name, negative extent, missing data, count too large
inline constexpr int kFileUnreadable = -5; // a text file that cannot be opened or read
inline constexpr int kUnreadableDataset = -6;  // a dataset whose stored type or filters no reader can use

// Closes an id of any kind (file, group, dataset, dataspace, datatype, attribute, property list) with the
// matching HDF5 close call; returns that call's status, negative for an id that is not open.
herr_t h5_closeid(hid_t id);

// Owner of one HDF5 id: the id is closed when the owner goes, on every path out, also when an error is
// thrown. An id that is no longer valid (closed with every other object by h5close_korvex) is left alone.
// Programs and library modules that open HDF5 objects outside an HDFStack hold them in this owner.
class H5Id {
public:
    H5Id() = default;
    explicit H5Id(hid_t id) : id_(id) {}
    H5Id(const H5Id&) = delete;
    H5Id& operator=(const H5Id&) = delete;
    H5Id(H5Id&& o) noexcept : id_(std::exchange(o.id_, H5I_INVALID_HID)) {}
    H5Id& operator=(H5Id&& o) noexcept
    {
        if (this != &o) {
            reset();
            id_ = std::exchange(o.id_, H5I_INVALID_HID);
        }
        return *this;
    }
    ~H5Id() { reset(); }

    hid_t get() const noexcept { return id_; }
    bool valid() const noexcept { return id_ >= 0; }
    // Hands the id over to the caller, who then closes it.
    hid_t release() noexcept { return std::exchange(id_, H5I_INVALID_HID); }
    // Closes the id now (when it is still open) and returns the status of the close: 0 when there was
    // nothing to close, negative when HDF5 could not close it.
    herr_t reset() noexcept
    {
        herr_t status = 0;
        if (id_ >= 0 && H5Iis_valid(id_) > 0) status = h5_closeid(id_);
        id_ = H5I_INVALID_HID;
        return status;
    }

private:
    hid_t id_ = H5I_INVALID_HID;
};

// Keeps HDF5 from printing its error stack while the object lives (failures are reported by our own
// texts) and puts the previous printing back afterwards.
class H5Quiet {
public:
    H5Quiet() noexcept
    {
        H5Eget_auto2(H5E_DEFAULT, &func_, &data_);
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    }
    ~H5Quiet() { H5Eset_auto2(H5E_DEFAULT, func_, data_); }
    H5Quiet(const H5Quiet&) = delete;
    H5Quiet& operator=(const H5Quiet&) = delete;

private:
    H5E_auto2_t func_ = nullptr;
    void* data_ = nullptr;
};

// One open object of the stack: a file or a group. `session` is the library session the object was
// opened in; once the library has been closed by h5close_korvex the id is stale and is never used again.
struct HDFStackEntry {
    hid_t id = H5I_INVALID_HID;
    bool isfile = false;
    std::uint64_t session = 0;
    std::string name;  // path or group name, for failure reports
};

// The caller's stack of open HDF5 objects: the file at the bottom, then the groups opened in it.
// Empty before the first operation. The stack closes nothing on destruction: objects are closed by
// hdf_pop or, all at once, by h5close_korvex.
class HDFStack {
public:
    bool empty() const noexcept { return entries_.empty(); }
    std::size_t size() const noexcept { return entries_.size(); }
    // The id of the object on top, H5I_INVALID_HID when the stack is empty.
    hid_t top() const noexcept { return entries_.empty() ? H5I_INVALID_HID : entries_.back().id; }
    const std::vector<HDFStackEntry>& entries() const noexcept { return entries_; }
    // Forgets every entry without closing it (for a stack whose objects the library has already closed).
    void clear() noexcept { entries_.clear(); }

    void push(HDFStackEntry entry) { entries_.push_back(std::move(entry)); }
    HDFStackEntry pop_entry()
    {
        HDFStackEntry e = std::move(entries_.back());
        entries_.pop_back();
        return e;
    }

private:
    std::vector<HDFStackEntry> entries_;
};

// Opens the HDF5 library (harmless when it is open already) and silences HDF5's own error printing.
void h5open_korvex(int& status);
// Closes every HDF5 object still open (datasets, groups, types, attributes, then files, which are then
// complete on disk) and the library itself. Stacks that still hold entries become stale: their
// entries are skipped by hdf_pop and refused by the writers.
void h5close_korvex(int& status);

// Names and paths may come blank-padded: trailing blanks are removed before use.
// Creates the file (an existing file of that name is truncated) and pushes it.
int hdf_createfile(std::string_view path, HDFStack& stack);
// Opens an existing file, read-write unless readonly, and pushes it.
int hdf_openfile(std::string_view path, HDFStack& stack, bool readonly = false);
// Creates / opens a group in the object on top and pushes it.
int hdf_creategroup(std::string_view name, HDFStack& stack);
int hdf_opengroup(std::string_view name, HDFStack& stack);
// Closes the object on top, or every object of the stack when closeall is set. A stale entry is
// dropped without a call to HDF5. Popping an empty stack returns kEmptyStack.
int hdf_pop(HDFStack& stack, bool closeall = false);

// True when a link of that name exists in the object on top.
bool hdf_linkexists(std::string_view name, HDFStack& stack);

// Dataset writers: each writes a new dataset into the object on top. Arrays come with their extents in
// the array's own order (first index fastest); the dataset's HDF5 dims are those extents reversed.
// A zero extent gives an empty dataset (data may then be null). An existing dataset of the same name
// is a failure.
int hdf_writedatasetfloat(std::string_view name, float value, HDFStack& stack);
int hdf_writedatasetdouble(std::string_view name, double value, HDFStack& stack);
int hdf_writedatasetinteger(std::string_view name, std::int32_t value, HDFStack& stack);

int hdf_writedatasetfloatarray1d(std::string_view name, const float* data, std::int64_t d1, HDFStack& stack);
int hdf_writedatasetfloatarray2d(std::string_view name, const float* data, std::int64_t d1, std::int64_t d2,
                                 HDFStack& stack);
int hdf_writedatasetfloatarray3d(std::string_view name, const float* data, std::int64_t d1, std::int64_t d2,
                                 std::int64_t d3, HDFStack& stack);
int hdf_writedatasetfloatarray4d(std::string_view name, const float* data, std::int64_t d1, std::int64_t d2,
                                 std::int64_t d3, std::int64_t d4, HDFStack& stack);

int hdf_writedatasetdoublearray1d(std::string_view name, const double* data, std::int64_t d1, HDFStack& stack);
int hdf_writedatasetdoublearray2d(std::string_view name, const double* data, std::int64_t d1, std::int64_t d2,
                                  HDFStack& stack);
int hdf_writedatasetdoublearray3d(std::string_view name, const double* data, std::int64_t d1, std::int64_t d2,
                                  std::int64_t d3, HDFStack& stack);
int hdf_writedatasetdoublearray4d(std::string_view name, const double* data, std::int64_t d1, std::int64_t d2,
                                  std::int64_t d3, std::int64_t d4, HDFStack& stack);

int hdf_writedatasetintegerarray1d(std::string_view name, const std::int32_t* data, std::int64_t d1,
                                   HDFStack& stack);
int hdf_writedatasetintegerarray2d(std::string_view name, const std::int32_t* data, std::int64_t d1,
                                   std::int64_t d2, HDFStack& stack);
int hdf_writedatasetintegerarray3d(std::string_view name, const std::int32_t* data, std::int64_t d1,
                                   std::int64_t d2, std::int64_t d3, HDFStack& stack);

// The first `count` strings as a 1-D dataset of variable-length ASCII strings (h5py reads them as
// strings), each stored as given. With overwrite set, an existing dataset of that name is replaced.
int hdf_writedatasetstringarray(std::string_view name, const std::vector<std::string>& strings, std::int64_t count,
                                HDFStack& stack, bool overwrite = false);
// The lines of a text file (line ends removed, "\r\n" as well as "\n") as a string array dataset.
// A file that cannot be read gives kFileUnreadable and no dataset.
int hdf_writedatasettextfile(std::string_view name, std::string_view textfilename, HDFStack& stack);

// What keeps a numeric dataset (patterns, Euler angles, order parameters, displacements) from being read, in
// words that follow "dataset X "; empty when it can be read. Every reader asks this before it reads. Accepted are
// integers and floating-point numbers of 1, 2, 4 or 8 bytes, in either byte order, whose precision fills the
// size at offset 0 (a floating-point type with its mantissa, exponent and sign packed from bit 0 up and the
// usual exponent bias); a damaged file may declare anything else (a one-byte integer of 23304 bits), which the
// HDF5 conversion cannot be trusted with. The filters its chunks were written with must be available to this
// HDF5 library: a dataset compressed by a filter it does not have cannot be read.
std::string hdf_numericdatasetfault(hid_t dataset);

// The extents of a 4-D dataset, first index first, after the checks the reader makes before it reads: rank 4, a
// readable numeric dataset (hdf_numericdatasetfault) and a value count that fits 64 bits. Nothing is read, so a
// caller can judge the size before anything is allocated. On failure: dims zero, negative status, cause in
// hdf_lasterror.
int hdf_getdatasetextents4d(std::string_view name, std::array<hsize_t, 4>& dims, HDFStack& stack);

// Reads a 4-D dataset as single precision after the checks of hdf_getdatasetextents4d. dims receives the extents
// first index first (the HDF5 dims reversed); the values come in storage order. On failure: empty vector, dims
// zero, negative status.
std::vector<float> hdf_readdatasetfloatarray4d(std::string_view name, std::array<hsize_t, 4>& dims, HDFStack& stack,
                                               int& status);

// Reports a failed call on standard error: the caller's message, the status and, when the layer knows
// it, the cause of the last failure (the HDF5 library's own description). The caller goes on.
void hdf_handleerror(int status, std::string_view message);
// The cause recorded by the last failed operation of this layer (empty after a success).
const std::string& hdf_lasterror();

// Writes the header group "KXheader" (opened when it exists) with a subgroup `groupname` holding the
// one-entry string datasets "Date", "StartTime", "StopTime" and "ProgramName" (replacing any of the
// same name). The stack is left as it was, also on failure.
int hdf_writekxheader(HDFStack& stack, std::string_view date, std::string_view starttime, std::string_view stoptime,
                      std::string_view progname, std::string_view groupname);

}  // namespace hdfsupport
