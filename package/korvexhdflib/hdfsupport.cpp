// The HDF5 layer over the HDF5 C API: a stack of open files and groups, typed dataset writers that
// reverse the first-index-fastest extents into HDF5's slowest-first dims, and a quiet failure path
// (HDF5 prints nothing itself; the cause is kept for hdf_handleerror).
#include "korvexhdflib/hdfsupport.hpp"

#include "korvexlib/error.hpp"
#include "korvexlib/strings.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <limits>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/core.h>

namespace hdfsupport {

namespace {

// Library session: bumped by h5close_korvex, so ids from before a close are recognised as stale.
std::uint64_t g_session = 1;
// Cause of the last failure of this layer (its status and text), per thread.
thread_local error::LastFailure g_lastfailure;

// Keeps HDF5 from printing its error stack; applied on every entry since a library closed and
// reopened behind our back starts again with printing on.
void silence()
{
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

// Deepest description on the HDF5 error stack: the most specific cause of a failed call.
herr_t collect_error(unsigned, const H5E_error2_t* err, void* client)
{
    // Called from inside HDF5: nothing may be thrown through it; a cause that cannot be formatted is left out.
    auto* out = static_cast<std::string*>(client);
    try {
        if (err != nullptr && err->desc != nullptr) {
            *out = fmt::format("{} ({})", err->desc, err->func_name != nullptr ? err->func_name : "?");
        }
    } catch (...) {
        return -1;
    }
    return 0;
}

int fail(int status, std::string what)
{
    std::string cause;
    if (status == kHDF5Failure) {
        H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, collect_error, &cause);
        H5Eclear2(H5E_DEFAULT);
    }
    g_lastfailure.record(status, cause.empty() ? std::move(what) : fmt::format("{}: {}", what, cause));
    return status;
}

// Start of every operation: quiet library, no stale cause.
void begin()
{
    silence();
    g_lastfailure.clear();
}

bool usable(const HDFStackEntry& e)
{
    return e.session == g_session && e.id >= 0 && H5Iis_valid(e.id) > 0;
}

// The object on top of the stack, or a failure status naming why there is none.
int top_location(const HDFStack& stack, std::string_view what, hid_t& loc)
{
    if (stack.empty()) return fail(kEmptyStack, fmt::format("{}: no file or group open", what));
    const HDFStackEntry& e = stack.entries().back();
    if (!usable(e)) return fail(kStaleObject, fmt::format("{}: '{}' is no longer open", what, e.name));
    loc = e.id;
    return 0;
}

// Files whose close failed (their data could not be written: disk full, quota, I/O error). HDF5 keeps such
// a file half closed: closing it again, or shutting the library down over it, crashes inside HDF5. Their
// ids are never touched again and the library is left open for the rest of the process.
std::set<hid_t> g_unclosable;

// The name of an open file, for failure reports.
std::string filename_of(hid_t file)
{
    const ssize_t n = H5Fget_name(file, nullptr, 0);
    if (n <= 0) return "(unnamed)";
    std::string name(static_cast<std::size_t>(n) + 1, '\0');
    H5Fget_name(file, name.data(), name.size());
    name.resize(static_cast<std::size_t>(n));
    return name;
}

// Closes a file; a failed close is a failed write, reported with the file's name.
int close_file(hid_t file, const std::string& name)
{
    if (H5Fclose(file) >= 0) return 0;
    g_unclosable.insert(file);
    return fail(kHDF5Failure, fmt::format("file '{}': cannot be closed, its data are not completely on disk", name));
}

// Writes a new dataset of the given memory type. extents come first index first and are reversed into
// HDF5 dims; an empty extents list is a scalar.
int write_dataset(std::string_view rawname, hid_t memtype, const void* data, std::vector<std::int64_t> extents,
                  HDFStack& stack)
{
    begin();
    const std::string name = strings::trim(rawname);
    const std::string what = fmt::format("dataset '{}'", name);
    hid_t loc = H5I_INVALID_HID;
    if (int s = top_location(stack, what, loc); s != 0) return s;
    if (name.empty()) return fail(kBadArgument, "dataset with an empty name");

    std::vector<hsize_t> dims(extents.size());
    hsize_t total = 1;
    for (std::size_t i = 0; i < extents.size(); ++i) {
        if (extents[i] < 0) {
            return fail(kBadArgument, fmt::format("{}: negative extent {} in dimension {}", what, extents[i], i + 1));
        }
        dims[extents.size() - 1 - i] = static_cast<hsize_t>(extents[i]);
        total *= static_cast<hsize_t>(extents[i]);
    }
    if (total > 0 && data == nullptr) return fail(kBadArgument, fmt::format("{}: no data", what));

    H5Id space(dims.empty() ? H5Screate(H5S_SCALAR)
                            : H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr));
    if (!space.valid()) return fail(kHDF5Failure, fmt::format("{}: cannot make its dataspace", what));
    H5Id dset(H5Dcreate2(loc, name.c_str(), memtype, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    if (!dset.valid()) return fail(kHDF5Failure, fmt::format("{}: cannot create", what));
    if (total > 0 && H5Dwrite(dset.get(), memtype, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) < 0) {
        return fail(kHDF5Failure, fmt::format("{}: cannot write", what));
    }
    // Closing the dataset writes out what HDF5 still holds of it: a failure there is a failed write.
    if (dset.reset() < 0) return fail(kHDF5Failure, fmt::format("{}: cannot write (closing the dataset failed)", what));
    return 0;
}

int push_object(HDFStack& stack, hid_t id, bool isfile, std::string name)
{
    stack.push(HDFStackEntry{id, isfile, g_session, std::move(name)});
    return 0;
}

int open_or_create_group(std::string_view rawname, HDFStack& stack, bool create)
{
    begin();
    const std::string name = strings::trim(rawname);
    const std::string what = fmt::format("group '{}'", name);
    hid_t loc = H5I_INVALID_HID;
    if (int s = top_location(stack, what, loc); s != 0) return s;
    if (name.empty()) return fail(kBadArgument, "group with an empty name");
    hid_t g = H5I_INVALID_HID;
    if (create) {
        // Members keep the order in which they were written, for readers that list them that way.
        const hid_t gcpl = H5Pcreate(H5P_GROUP_CREATE);
        H5Pset_link_creation_order(gcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
        g = H5Gcreate2(loc, name.c_str(), H5P_DEFAULT, gcpl, H5P_DEFAULT);
        H5Pclose(gcpl);
    } else {
        g = H5Gopen2(loc, name.c_str(), H5P_DEFAULT);
    }
    if (g < 0) return fail(kHDF5Failure, fmt::format("{}: cannot {}", what, create ? "create" : "open"));
    return push_object(stack, g, false, name);
}

}  // namespace

herr_t h5_closeid(hid_t id)
{
    switch (H5Iget_type(id)) {
    case H5I_FILE: return H5Fclose(id);
    case H5I_GROUP: return H5Gclose(id);
    case H5I_DATASET: return H5Dclose(id);
    case H5I_DATASPACE: return H5Sclose(id);
    case H5I_DATATYPE: return H5Tclose(id);
    case H5I_ATTR: return H5Aclose(id);
    case H5I_GENPROP_LST: return H5Pclose(id);
    default: return -1;
    }
}

namespace {

// The library is shut down by h5close_korvex only, never at process exit: HDF5's own shut-down at exit would
// crash over a file whose close failed. This must be said before the first HDF5 call of the process, whoever
// makes it, so it is said when the program starts.
const bool g_noatexit = H5dont_atexit() >= 0;

}  // namespace

void h5open_korvex(int& status)
{
    (void)g_noatexit;
    status = H5open() < 0 ? kHDF5Failure : 0;
    silence();
    g_lastfailure.clear();
}

void h5close_korvex(int& status)
{
    silence();
    g_lastfailure.clear();
    status = 0;
    // Objects inside files first, then the files, so each file is closed for good and complete on disk.
    const unsigned inner = H5F_OBJ_DATASET | H5F_OBJ_GROUP | H5F_OBJ_DATATYPE | H5F_OBJ_ATTR;
    for (unsigned types : {inner, static_cast<unsigned>(H5F_OBJ_FILE)}) {
        const ssize_t n = H5Fget_obj_count(H5F_OBJ_ALL, types);
        if (n < 0) {
            status = fail(kHDF5Failure, "closing the library: cannot list open objects");
            continue;
        }
        if (n == 0) continue;
        std::vector<hid_t> ids(static_cast<std::size_t>(n));
        const ssize_t got = H5Fget_obj_ids(H5F_OBJ_ALL, types, ids.size(), ids.data());
        for (ssize_t i = 0; i < got; ++i) {
            const hid_t id = ids[static_cast<std::size_t>(i)];
            if (g_unclosable.count(id) > 0) continue;
            int s = 0;
            if (H5Iget_type(id) == H5I_FILE)
                s = close_file(id, filename_of(id));
            else if (h5_closeid(id) < 0)
                s = fail(kHDF5Failure, "closing the library: an open object cannot be closed");
            if (s != 0 && status == 0) status = s;
        }
    }
    // A file that could not be closed keeps the library open (see g_unclosable); the failure is reported
    // through the status and its cause.
    if (g_unclosable.empty() && H5close() < 0 && status == 0)
        status = fail(kHDF5Failure, "closing the library failed");
    ++g_session;
}

int hdf_createfile(std::string_view rawpath, HDFStack& stack)
{
    begin();
    const std::string path = strings::trim(rawpath);
    if (path.empty()) return fail(kBadArgument, "file with an empty name");
    const hid_t fcpl = H5Pcreate(H5P_FILE_CREATE);
    H5Pset_link_creation_order(fcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
    const hid_t f = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl, H5P_DEFAULT);
    H5Pclose(fcpl);
    if (f < 0) return fail(kHDF5Failure, fmt::format("file '{}': cannot create", path));
    return push_object(stack, f, true, path);
}

int hdf_openfile(std::string_view rawpath, HDFStack& stack, bool readonly)
{
    begin();
    const std::string path = strings::trim(rawpath);
    if (path.empty()) return fail(kBadArgument, "file with an empty name");
    const hid_t f = H5Fopen(path.c_str(), readonly ? H5F_ACC_RDONLY : H5F_ACC_RDWR, H5P_DEFAULT);
    if (f < 0) return fail(kHDF5Failure, fmt::format("file '{}': cannot open", path));
    return push_object(stack, f, true, path);
}

int hdf_creategroup(std::string_view name, HDFStack& stack)
{
    return open_or_create_group(name, stack, true);
}

int hdf_opengroup(std::string_view name, HDFStack& stack)
{
    return open_or_create_group(name, stack, false);
}

int hdf_pop(HDFStack& stack, bool closeall)
{
    begin();
    if (stack.empty()) return fail(kEmptyStack, "pop: no file or group open");
    int status = 0;
    do {
        const HDFStackEntry e = stack.pop_entry();
        if (!usable(e)) continue;  // closed with the library already
        if (e.isfile) {
            if (const int s = close_file(e.id, e.name); s != 0) status = s;
        } else if (H5Gclose(e.id) < 0) {
            status = fail(kHDF5Failure, fmt::format("'{}': cannot close", e.name));
        }
    } while (closeall && !stack.empty());
    return status;
}

bool hdf_linkexists(std::string_view rawname, HDFStack& stack)
{
    begin();
    const std::string name = strings::trim(rawname);
    hid_t loc = H5I_INVALID_HID;
    if (name.empty() || top_location(stack, "link", loc) != 0) return false;
    return H5Lexists(loc, name.c_str(), H5P_DEFAULT) > 0;
}

int hdf_writedatasetfloat(std::string_view name, float value, HDFStack& stack)
{
    return write_dataset(name, H5T_NATIVE_FLOAT, &value, {}, stack);
}

int hdf_writedatasetdouble(std::string_view name, double value, HDFStack& stack)
{
    return write_dataset(name, H5T_NATIVE_DOUBLE, &value, {}, stack);
}

int hdf_writedatasetinteger(std::string_view name, std::int32_t value, HDFStack& stack)
{
    return write_dataset(name, H5T_NATIVE_INT32, &value, {}, stack);
}

int hdf_writedatasetfloatarray1d(std::string_view name, const float* data, std::int64_t d1, HDFStack& stack)
{
    return write_dataset(name, H5T_NATIVE_FLOAT, data, {d1}, stack);
}

int hdf_writedatasetfloatarray2d(std::string_view name, const float* data, std::int64_t d1, std::int64_t d2,
                                 HDFStack& stack)
{
    return write_dataset(name, H5T_NATIVE_FLOAT, data, {d1, d2}, stack);
}

int hdf_writedatasetfloatarray3d(std::string_view name, const float* data, std::int64_t d1, std::int64_t d2,
                                 std::int64_t d3, HDFStack& stack)
{
    return write_dataset(name, H5T_NATIVE_FLOAT, data, {d1, d2, d3}, stack);
}

int hdf_writedatasetfloatarray4d(std::string_view name, const float* data, std::int64_t d1, std::int64_t d2,
                                 std::int64_t d3, std::int64_t d4, HDFStack& stack)
{
    return write_dataset(name, H5T_NATIVE_FLOAT, data, {d1, d2, d3, d4}, stack);
}

int hdf_writedatasetdoublearray1d(std::string_view name, const double* data, std::int64_t d1, HDFStack& stack)
{
    return write_dataset(name, H5T_NATIVE_DOUBLE, data, {d1}, stack);
}

int hdf_writedatasetdoublearray2d(std::string_view name, const double* data, std::int64_t d1, std::int64_t d2,
                                  HDFStack& stack)
{
    return write_dataset(name, H5T_NATIVE_DOUBLE, data, {d1, d2}, stack);
}

int hdf_writedatasetdoublearray3d(std::string_view name, const double* data, std::int64_t d1, std::int64_t d2,
                                  std::int64_t d3, HDFStack& stack)
{
    return write_dataset(name, H5T_NATIVE_DOUBLE, data, {d1, d2, d3}, stack);
}

int hdf_writedatasetdoublearray4d(std::string_view name, const double* data, std::int64_t d1, std::int64_t d2,
                                  std::int64_t d3, std::int64_t d4, HDFStack& stack)
{
    return write_dataset(name, H5T_NATIVE_DOUBLE, data, {d1, d2, d3, d4}, stack);
}

int hdf_writedatasetintegerarray1d(std::string_view name, const std::int32_t* data, std::int64_t d1,
                                   HDFStack& stack)
{
    return write_dataset(name, H5T_NATIVE_INT32, data, {d1}, stack);
}

int hdf_writedatasetintegerarray2d(std::string_view name, const std::int32_t* data, std::int64_t d1,
                                   std::int64_t d2, HDFStack& stack)
{
    return write_dataset(name, H5T_NATIVE_INT32, data, {d1, d2}, stack);
}

int hdf_writedatasetintegerarray3d(std::string_view name, const std::int32_t* data, std::int64_t d1,
                                   std::int64_t d2, std::int64_t d3, HDFStack& stack)
{
    return write_dataset(name, H5T_NATIVE_INT32, data, {d1, d2, d3}, stack);
}

int hdf_writedatasetstringarray(std::string_view rawname, const std::vector<std::string>& strings, std::int64_t count,
                                HDFStack& stack, bool overwrite)
{
    begin();
    const std::string name = strings::trim(rawname);
    const std::string what = fmt::format("string dataset '{}'", name);
    hid_t loc = H5I_INVALID_HID;
    if (int s = top_location(stack, what, loc); s != 0) return s;
    if (name.empty()) return fail(kBadArgument, "string dataset with an empty name");
    if (count < 0 || static_cast<std::uint64_t>(count) > strings.size()) {
        return fail(kBadArgument, fmt::format("{}: count {} but {} strings given", what, count, strings.size()));
    }
    if (overwrite && H5Lexists(loc, name.c_str(), H5P_DEFAULT) > 0) {
        if (H5Ldelete(loc, name.c_str(), H5P_DEFAULT) < 0) {
            return fail(kHDF5Failure, fmt::format("{}: cannot replace the existing dataset", what));
        }
    }

    H5Id type(H5Tcopy(H5T_C_S1));
    if (!type.valid() || H5Tset_size(type.get(), H5T_VARIABLE) < 0 || H5Tset_cset(type.get(), H5T_CSET_ASCII) < 0) {
        return fail(kHDF5Failure, fmt::format("{}: cannot make the string type", what));
    }
    const hsize_t dims[1] = {static_cast<hsize_t>(count)};
    H5Id space(H5Screate_simple(1, dims, nullptr));
    if (!space.valid()) return fail(kHDF5Failure, fmt::format("{}: cannot make its dataspace", what));
    H5Id dset(H5Dcreate2(loc, name.c_str(), type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    if (!dset.valid()) return fail(kHDF5Failure, fmt::format("{}: cannot create", what));
    if (count > 0) {
        std::vector<const char*> ptrs(static_cast<std::size_t>(count));
        for (std::size_t i = 0; i < ptrs.size(); ++i) ptrs[i] = strings[i].c_str();
        if (H5Dwrite(dset.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, ptrs.data()) < 0) {
            return fail(kHDF5Failure, fmt::format("{}: cannot write", what));
        }
    }
    return 0;
}

int hdf_writedatasettextfile(std::string_view name, std::string_view rawfile, HDFStack& stack)
{
    begin();
    const std::string file = strings::trim(rawfile);
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail(kFileUnreadable, fmt::format("text file '{}': cannot open", file));
    std::ostringstream whole;
    whole << in.rdbuf();
    if (in.bad()) return fail(kFileUnreadable, fmt::format("text file '{}': read error", file));
    // Lines as the file's reader sees them, whichever system wrote it: no byte-order mark, and CR LF or lone CR
    // line ends taken as line ends.
    std::string text = whole.str();
    strings::normalize_text(text);
    std::vector<std::string> lines;
    std::istringstream split(text);
    for (std::string line; std::getline(split, line);) lines.push_back(std::move(line));
    return hdf_writedatasetstringarray(name, lines, static_cast<std::int64_t>(lines.size()), stack, false);
}

namespace {

// A stored type in words: "8-bit unsigned integer, 23304-bit precision at bit offset 0", "32-bit floating-point
// number (...)", or the class of a type that holds no numbers.
std::string type_in_words(hid_t type)
{
    const H5T_class_t tclass = H5Tget_class(type);
    const std::size_t size = H5Tget_size(type);
    const char* order = H5Tget_order(type) == H5T_ORDER_BE ? ", big-endian" : "";
    if (tclass == H5T_INTEGER) {
        return fmt::format("{}-bit {} integer, {}-bit precision at bit offset {}{}", 8 * size,
                           H5Tget_sign(type) == H5T_SGN_2 ? "signed" : "unsigned", H5Tget_precision(type),
                           H5Tget_offset(type), order);
    }
    if (tclass == H5T_FLOAT) {
        std::size_t spos = 0, epos = 0, esize = 0, mpos = 0, msize = 0;
        H5Tget_fields(type, &spos, &epos, &esize, &mpos, &msize);
        return fmt::format(
            "{}-bit floating-point number, {}-bit precision at bit offset {}, sign bit {}, exponent "
            "of {} bits at bit {} with bias {}, mantissa of {} bits at bit {}{}",
            8 * size, H5Tget_precision(type), H5Tget_offset(type), spos, esize, epos, H5Tget_ebias(type), msize, mpos,
            order);
    }
    const char* name = "unknown";
    switch (tclass) {
    case H5T_TIME: name = "time"; break;
    case H5T_STRING: name = "string"; break;
    case H5T_BITFIELD: name = "bit field"; break;
    case H5T_OPAQUE: name = "opaque"; break;
    case H5T_COMPOUND: name = "compound"; break;
    case H5T_REFERENCE: name = "reference"; break;
    case H5T_ENUM: name = "enumeration"; break;
    case H5T_VLEN: name = "variable-length"; break;
    case H5T_ARRAY: name = "array"; break;
    default: break;
    }
    return fmt::format("{} type of {} bytes", name, size);
}

// An integer or floating-point type of 1, 2, 4 or 8 bytes that uses all its bits, in a plain byte order; a
// floating-point one with mantissa, exponent and sign packed from bit 0 up, an implied leading mantissa bit and
// the bias 2^(e-1) - 1 of its e exponent bits (the IEEE layouts of every size).
bool plain_number(hid_t type)
{
    const H5T_class_t tclass = H5Tget_class(type);
    if (tclass != H5T_INTEGER && tclass != H5T_FLOAT) return false;
    const std::size_t size = H5Tget_size(type);
    if (size != 1 && size != 2 && size != 4 && size != 8) return false;
    if (H5Tget_precision(type) != 8 * size || H5Tget_offset(type) != 0) return false;
    const H5T_order_t order = H5Tget_order(type);
    if (order != H5T_ORDER_LE && order != H5T_ORDER_BE) return false;
    if (tclass == H5T_INTEGER) {
        const H5T_sign_t sign = H5Tget_sign(type);
        return sign == H5T_SGN_NONE || sign == H5T_SGN_2;
    }
    std::size_t spos = 0, epos = 0, esize = 0, mpos = 0, msize = 0;
    if (H5Tget_fields(type, &spos, &epos, &esize, &mpos, &msize) < 0) return false;
    return mpos == 0 && msize >= 1 && epos == msize && esize >= 2 && esize < 16 && spos == epos + esize &&
           spos == 8 * size - 1 && H5Tget_norm(type) == H5T_NORM_IMPLIED &&
           H5Tget_ebias(type) == (std::size_t{1} << (esize - 1)) - 1;
}

// The first filter of the dataset's chunks that this HDF5 library does not have, in words; empty when all are there.
std::string missing_filter(hid_t dataset)
{
    H5Id dcpl(H5Dget_create_plist(dataset));
    const int nfilters = dcpl.valid() ? H5Pget_nfilters(dcpl.get()) : 0;
    for (int i = 0; i < nfilters; ++i) {
        unsigned flags = 0, config = 0;
        std::size_t nvalues = 0;
        char name[256] = {};
        const H5Z_filter_t id =
            H5Pget_filter2(dcpl.get(), static_cast<unsigned>(i), &flags, &nvalues, nullptr, sizeof name, name, &config);
        if (id < 0 || H5Zfilter_avail(id) > 0) continue;
        return name[0] != '\0' ? fmt::format("the filter '{}' (HDF5 filter {})", name, id)
                               : fmt::format("the HDF5 filter {}", id);
    }
    return {};
}

// Opens a 4-D dataset of the object on top after the readers' checks; its extents first index first.
int open_4d(std::string_view rawname, HDFStack& stack, H5Id& dset, std::array<hsize_t, 4>& dims)
{
    begin();
    dims = {0, 0, 0, 0};
    const std::string name = strings::trim(rawname);
    const std::string what = fmt::format("dataset '{}'", name);
    hid_t loc = H5I_INVALID_HID;
    if (int s = top_location(stack, what, loc); s != 0) return s;
    dset = H5Id(H5Dopen2(loc, name.c_str(), H5P_DEFAULT));
    if (!dset.valid()) return fail(kHDF5Failure, fmt::format("{}: cannot open", what));
    H5Id space(H5Dget_space(dset.get()));
    const int rank = space.valid() ? H5Sget_simple_extent_ndims(space.get()) : -1;
    if (rank != 4) {
        return fail(rank < 0 ? kHDF5Failure : kBadArgument, fmt::format("{}: rank {}, 4 expected", what, rank));
    }
    if (const std::string fault = hdf_numericdatasetfault(dset.get()); !fault.empty()) {
        return fail(kUnreadableDataset, fmt::format("{} {}", what, fault));
    }
    hsize_t h5dims[4];
    H5Sget_simple_extent_dims(space.get(), h5dims, nullptr);
    const std::array<hsize_t, 4> d{h5dims[3], h5dims[2], h5dims[1], h5dims[0]};
    // The extents are the file's word: their product must fit 64 bits, and its single-precision bytes too.
    hsize_t count = 1;
    bool toolarge = false;
    for (const hsize_t e : d) toolarge = toolarge || __builtin_mul_overflow(count, e, &count);
    if (toolarge || count > std::numeric_limits<hsize_t>::max() / sizeof(float)) {
        return fail(kBadArgument, fmt::format("{}: {} x {} x {} x {} values, more than 64-bit sizes can count in "
                                              "single-precision bytes",
                                              what, d[0], d[1], d[2], d[3]));
    }
    dims = d;
    return 0;
}

}  // namespace

std::string hdf_numericdatasetfault(hid_t dataset)
{
    silence();
    H5Id type(H5Dget_type(dataset));
    if (!type.valid()) return "has a stored type that cannot be read";
    if (!plain_number(type.get())) {
        return fmt::format(
            "holds values of the type \"{}\": only integers and floating-point numbers of 1, 2, 4 "
            "or 8 bytes that use all their bits can be read",
            type_in_words(type.get()));
    }
    if (const std::string filter = missing_filter(dataset); !filter.empty()) {
        return fmt::format("is compressed with {}, which this HDF5 library does not have", filter);
    }
    return {};
}

int hdf_getdatasetextents4d(std::string_view name, std::array<hsize_t, 4>& dims, HDFStack& stack)
{
    H5Id dset;
    return open_4d(name, stack, dset, dims);
}

std::vector<float> hdf_readdatasetfloatarray4d(std::string_view rawname, std::array<hsize_t, 4>& dims, HDFStack& stack,
                                               int& status)
{
    H5Id dset;
    std::array<hsize_t, 4> d{};
    dims = {0, 0, 0, 0};
    if ((status = open_4d(rawname, stack, dset, d)) != 0) return {};
    const hsize_t count = d[0] * d[1] * d[2] * d[3];
    if (count > std::vector<float>().max_size()) {
        status = fail(kBadArgument, fmt::format("dataset '{}': {} values, more than an array can hold",
                                                strings::trim(rawname), count));
        return {};
    }
    std::vector<float> values(static_cast<std::size_t>(count));
    if (!values.empty() && H5Dread(dset.get(), H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0) {
        status = fail(kHDF5Failure, fmt::format("dataset '{}': cannot read", strings::trim(rawname)));
        return {};
    }
    dims = d;
    status = 0;
    return values;
}

void hdf_handleerror(int status, std::string_view message)
{
    // A report must not end the run by itself: a standard error that cannot be written (a full disk holding
    // the log) loses the text, never the clean-up that follows.
    std::fflush(stdout);
    std::string text = fmt::format("HDF5 error (status {}): {}\n", status, message);
    if (!g_lastfailure.text().empty()) text += fmt::format("   cause: {}\n", g_lastfailure.text());
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

const std::string& hdf_lasterror()
{
    return g_lastfailure.text();
}

int hdf_writekxheader(HDFStack& stack, std::string_view date, std::string_view starttime, std::string_view stoptime,
                      std::string_view progname, std::string_view groupname)
{
    const std::size_t depth = stack.size();
    int status = hdf_linkexists("KXheader", stack) ? hdf_opengroup("KXheader", stack)
                                                   : hdf_creategroup("KXheader", stack);
    if (status == 0) {
        status = hdf_linkexists(groupname, stack) ? hdf_opengroup(groupname, stack)
                                                  : hdf_creategroup(groupname, stack);
    }
    const std::pair<const char*, std::string_view> items[] = {
        {"Date", date}, {"StartTime", starttime}, {"StopTime", stoptime}, {"ProgramName", progname}};
    for (const auto& [dataset, value] : items) {
        if (status != 0) break;
        status = hdf_writedatasetstringarray(dataset, {std::string(value)}, 1, stack, true);
    }
    // Back to the depth the caller had, keeping the first failure's status and cause.
    const error::LastFailure cause = g_lastfailure;
    while (stack.size() > depth) hdf_pop(stack);
    g_lastfailure = cause;
    return status;
}

}  // namespace hdfsupport
