// The HDF5 layer, checked from outside: files written through the stack are read back with the plain
// HDF5 C API (names, types, slowest-first dims, values in storage order), plus the failure paths.
#include "korvexhdflib/hdfsupport.hpp"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace hdfsupport;

namespace {

// Each test runs inside one library session. SetUp opens it and insists on status 0; status starts
// at -99, so a value the call never sets fails the check. TearDown closes the session.
class HDFSupport : public ::testing::Test {
protected:
    void SetUp() override
    {
        int status = -99;
        h5open_korvex(status);
        ASSERT_EQ(status, 0);
    }
    void TearDown() override
    {
        int status = 0;
        h5close_korvex(status);
    }
    // Joins a leaf name onto the fixture's temporary folder and returns the path as a string.
    std::string path(const std::string& leaf) const { return dir / leaf; }
    kxtest::TempDir dir{"kxhdf"};
};

// Independent reader: the plain C API, no part of the layer.
struct Reader {
    // The id is negative when H5Fopen fails. Tests check it before reading, and the destructor
    // closes only a valid id.
    hid_t file;
    explicit Reader(const std::string& p) : file(H5Fopen(p.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT)) {}
    ~Reader()
    {
        if (file >= 0) H5Fclose(file);
    }
    bool exists(const std::string& name) const { return H5Lexists(file, name.c_str(), H5P_DEFAULT) > 0; }
    // Extents as HDF5 stores them, slowest first; a scalar dataset has rank 0 and gives an empty
    // vector.
    std::vector<hsize_t> dims(const std::string& name) const
    {
        hid_t d = H5Dopen2(file, name.c_str(), H5P_DEFAULT);
        hid_t s = H5Dget_space(d);
        std::vector<hsize_t> out(static_cast<std::size_t>(H5Sget_simple_extent_ndims(s)));
        H5Sget_simple_extent_dims(s, out.data(), nullptr);
        H5Sclose(s);
        H5Dclose(d);
        return out;
    }
    // True only when H5Tequal reports a match; a negative error result counts as a mismatch.
    bool hastype(const std::string& name, hid_t native) const
    {
        hid_t d = H5Dopen2(file, name.c_str(), H5P_DEFAULT);
        hid_t t = H5Dget_type(d);
        const bool same = H5Tequal(t, native) > 0;
        H5Tclose(t);
        H5Dclose(d);
        return same;
    }
    // Reads the whole dataset through H5S_ALL into n elements of the given memory type, so n must
    // cover the element count. When n is 0 the read is skipped, so an empty dataset needs no
    // buffer.
    template <typename T>
    std::vector<T> values(const std::string& name, hid_t native, std::size_t n) const
    {
        std::vector<T> out(n);
        hid_t d = H5Dopen2(file, name.c_str(), H5P_DEFAULT);
        if (n > 0) H5Dread(d, native, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data());
        H5Dclose(d);
        return out;
    }
    // Accepts only variable-length string datasets. HDF5 allocates each string on read, so the
    // strings are copied into std::string first and only then reclaimed with H5Dvlen_reclaim; the
    // raw pointers dangle after the reclaim.
    std::vector<std::string> strings(const std::string& name) const
    {
        hid_t d = H5Dopen2(file, name.c_str(), H5P_DEFAULT);
        hid_t ft = H5Dget_type(d);
        EXPECT_EQ(H5Tget_class(ft), H5T_STRING);
        EXPECT_GT(H5Tis_variable_str(ft), 0);
        hid_t s = H5Dget_space(d);
        const auto n = static_cast<std::size_t>(H5Sget_simple_extent_npoints(s));
        std::vector<char*> raw(n, nullptr);
        // The memory type is a variable-length C string, so HDF5 fills raw with one pointer per
        // element.
        hid_t mt = H5Tcopy(H5T_C_S1);
        H5Tset_size(mt, H5T_VARIABLE);
        if (n > 0) H5Dread(d, mt, H5S_ALL, H5S_ALL, H5P_DEFAULT, raw.data());
        std::vector<std::string> out(raw.begin(), raw.end());
        if (n > 0) H5Dvlen_reclaim(mt, s, H5P_DEFAULT, raw.data());
        H5Tclose(mt);
        H5Sclose(s);
        H5Tclose(ft);
        H5Dclose(d);
        return out;
    }
};

template <typename T>
std::vector<T> ramp(std::size_t n, T scale)
{
    std::vector<T> v(n);
    // Each value is i * scale + 1; for example, ramp<float>(7, 0.5f) gives 1, 1.5, 2, ..., 4, so
    // no two elements are equal.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<T>(i) * scale + T(1);
    return v;
}

void write_file(const std::string& p, const std::string& text)
{
    // Binary mode writes the bytes as given, so CRLF and lone CR line ends reach the file
    // unchanged.
    std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

TEST_F(HDFSupport, EveryWriterRoundTripsWithSlowestFirstDims)
{
    const auto f1 = ramp<float>(7, 0.5f);
    const auto f2 = ramp<float>(3 * 5, 0.25f);
    const auto f3 = ramp<float>(3 * 21 * 2, 1.5f);
    const auto f4 = ramp<float>(2 * 3 * 4 * 5, -0.125f);
    const auto i2 = ramp<std::int32_t>(3 * 4, -3);
    const auto d2 = ramp<double>(2 * 3, 1.0 / 3.0);
    const std::vector<std::string> words{"alpha", "", "gamma prime "};

    HDFStack stack;
    ASSERT_EQ(hdf_createfile(path("all.h5"), stack), 0);
    ASSERT_EQ(hdf_creategroup("HREBSDdata", stack), 0);
    // The stack now holds the file and the group, and the writes below land in the group on top.
    EXPECT_EQ(stack.size(), 2u);
    EXPECT_EQ(hdf_writedatasetfloat("Duration", 12.75f, stack), 0);
    EXPECT_EQ(hdf_writedatasetinteger("numangles", -42, stack), 0);
    EXPECT_EQ(hdf_writedatasetdouble("lambda", 0.0370143, stack), 0);
    EXPECT_EQ(hdf_writedatasetfloatarray1d("f1", f1.data(), 7, stack), 0);
    EXPECT_EQ(hdf_writedatasetfloatarray2d("f2", f2.data(), 3, 5, stack), 0);
    EXPECT_EQ(hdf_writedatasetfloatarray3d("f3", f3.data(), 3, 21, 2, stack), 0);
    EXPECT_EQ(hdf_writedatasetfloatarray4d("f4", f4.data(), 2, 3, 4, 5, stack), 0);
    EXPECT_EQ(hdf_writedatasetintegerarray2d("i2", i2.data(), 3, 4, stack), 0);
    EXPECT_EQ(hdf_writedatasetdoublearray2d("d2", d2.data(), 2, 3, stack), 0);
    EXPECT_EQ(hdf_writedatasetstringarray("words", words, 3, stack), 0);
    // With true, the pop closes every entry including the file, which leaves the stack empty.
    EXPECT_EQ(hdf_pop(stack, true), 0);
    EXPECT_TRUE(stack.empty());

    Reader r(path("all.h5"));
    ASSERT_GE(r.file, 0);
    const std::string g = "HREBSDdata/";
    // Scalars: rank 0, exact types and values.
    EXPECT_TRUE(r.dims(g + "Duration").empty());
    EXPECT_TRUE(r.hastype(g + "Duration", H5T_NATIVE_FLOAT));
    EXPECT_EQ(r.values<float>(g + "Duration", H5T_NATIVE_FLOAT, 1)[0], 12.75f);
    EXPECT_TRUE(r.hastype(g + "numangles", H5T_NATIVE_INT32));
    EXPECT_EQ(r.values<std::int32_t>(g + "numangles", H5T_NATIVE_INT32, 1)[0], -42);
    EXPECT_TRUE(r.hastype(g + "lambda", H5T_NATIVE_DOUBLE));
    EXPECT_EQ(r.values<double>(g + "lambda", H5T_NATIVE_DOUBLE, 1)[0], 0.0370143);

    // Arrays: dims are the extents reversed, values in storage order (first index fastest).
    struct Case {
        const char* name;
        std::vector<hsize_t> dims;
        const std::vector<float>* data;
    };
    // Each case lists the written extents in reverse; for example, f2 written as 3 x 5 reads back
    // as {5, 3}.
    for (const Case& c : {Case{"f1", {7}, &f1}, Case{"f2", {5, 3}, &f2}, Case{"f3", {2, 21, 3}, &f3},
                          Case{"f4", {5, 4, 3, 2}, &f4}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.dims(g + c.name), c.dims);
        EXPECT_TRUE(r.hastype(g + c.name, H5T_NATIVE_FLOAT));
        EXPECT_EQ(r.values<float>(g + c.name, H5T_NATIVE_FLOAT, c.data->size()), *c.data);
    }
    // The integer and double 2-D writers reverse their extents in the same way.
    EXPECT_EQ(r.dims(g + "i2"), (std::vector<hsize_t>{4, 3}));
    EXPECT_TRUE(r.hastype(g + "i2", H5T_NATIVE_INT32));
    EXPECT_EQ(r.values<std::int32_t>(g + "i2", H5T_NATIVE_INT32, 12), i2);
    EXPECT_EQ(r.dims(g + "d2"), (std::vector<hsize_t>{3, 2}));
    EXPECT_EQ(r.values<double>(g + "d2", H5T_NATIVE_DOUBLE, 6), d2);
    // The empty string and the trailing blank of "gamma prime " come back unchanged.
    EXPECT_EQ(r.strings(g + "words"), words);
}

TEST_F(HDFSupport, ColumnOfA3xNArrayIsARowForSlowestFirstReaders)
{
    // Euler angles of 4 patterns, (3, n): pattern j's angles are contiguous, so a C reader sees
    // element [j][c] = angle c of pattern j.
    float euler[3 * 4];
    for (int j = 0; j < 4; ++j)
        for (int c = 0; c < 3; ++c) euler[c + 3 * j] = static_cast<float>(10 * j + c);
    HDFStack stack;
    ASSERT_EQ(hdf_createfile(path("euler.h5"), stack), 0);
    ASSERT_EQ(hdf_writedatasetfloatarray2d("EulerAngles", euler, 3, 4, stack), 0);
    hdf_pop(stack);

    // Pick single elements by their slowest-first coordinates.
    Reader r(path("euler.h5"));
    hid_t d = H5Dopen2(r.file, "EulerAngles", H5P_DEFAULT);
    hid_t s = H5Dget_space(d);
    // Coordinates are (slowest, fastest), that is (pattern j, angle c), counted from zero: (2, 1)
    // holds 10 * 2 + 1 = 21 and (3, 0) holds 30.
    const hsize_t coords[2][2] = {{2, 1}, {3, 0}};
    ASSERT_GE(H5Sselect_elements(s, H5S_SELECT_SET, 2, &coords[0][0]), 0);
    const hsize_t two = 2;
    // A one-dimensional memory space of two floats receives the selected elements in selection
    // order.
    hid_t m = H5Screate_simple(1, &two, nullptr);
    float picked[2] = {-1, -1};
    ASSERT_GE(H5Dread(d, H5T_NATIVE_FLOAT, m, s, H5P_DEFAULT, picked), 0);
    H5Sclose(m);
    H5Sclose(s);
    H5Dclose(d);
    EXPECT_EQ(picked[0], 21.0f);  // pattern 3, angle 2
    EXPECT_EQ(picked[1], 30.0f);  // pattern 4, angle 1
}

TEST_F(HDFSupport, ZeroExtentsStillCreateEmptyDatasets)
{
    HDFStack stack;
    ASSERT_EQ(hdf_createfile(path("empty.h5"), stack), 0);
    // Null data is accepted here because the element count is zero.
    EXPECT_EQ(hdf_writedatasetfloatarray1d("minf", nullptr, 0, stack), 0);
    EXPECT_EQ(hdf_writedatasetfloatarray2d("EulerAngles", nullptr, 3, 0, stack), 0);
    EXPECT_EQ(hdf_writedatasetfloatarray3d("Shift", nullptr, 3, 21, 0, stack), 0);
    EXPECT_EQ(hdf_writedatasetfloatarray4d("I", nullptr, 2, 2, 0, 5, stack), 0);
    EXPECT_EQ(hdf_writedatasetstringarray("none", {}, 0, stack), 0);
    hdf_pop(stack);

    Reader r(path("empty.h5"));
    // Zero extents are reversed like any other: 2 x 2 x 0 x 5 reads back as {5, 0, 2, 2}.
    EXPECT_EQ(r.dims("minf"), (std::vector<hsize_t>{0}));
    EXPECT_EQ(r.dims("EulerAngles"), (std::vector<hsize_t>{0, 3}));
    EXPECT_EQ(r.dims("Shift"), (std::vector<hsize_t>{0, 21, 3}));
    EXPECT_EQ(r.dims("I"), (std::vector<hsize_t>{5, 0, 2, 2}));
    EXPECT_TRUE(r.strings("none").empty());
}

TEST_F(HDFSupport, StringArrayReplacesOnlyWithOverwrite)
{
    HDFStack stack;
    ASSERT_EQ(hdf_createfile(path("s.h5"), stack), 0);
    const std::vector<std::string> first{"a", "b"};
    const std::vector<std::string> stop{"2024-05-01, 12:00:00.000     ", "unused"};
    ASSERT_EQ(hdf_writedatasetstringarray("StopTime", first, 2, stack), 0);
    // Without the overwrite flag, a second write to an existing name gives a negative status.
    EXPECT_LT(hdf_writedatasetstringarray("StopTime", stop, 1, stack), 0);
    ASSERT_EQ(hdf_writedatasetstringarray("StopTime", stop, 1, stack, true), 0);  // only the first string
    EXPECT_EQ(hdf_writedatasetstringarray("Fresh", first, 2, stack, true), 0);   // overwrite of nothing
    // A count larger than the number of strings given is refused, and no dataset is created, as
    // the read-back below shows.
    EXPECT_EQ(hdf_writedatasetstringarray("TooMany", first, 3, stack), kBadArgument);
    hdf_pop(stack);

    Reader r(path("s.h5"));
    EXPECT_EQ(r.strings("StopTime"), std::vector<std::string>{stop[0]});
    EXPECT_EQ(r.strings("Fresh"), first);
    EXPECT_FALSE(r.exists("TooMany"));
}

TEST_F(HDFSupport, TextFileBecomesItsLines)
{
    // This text has a blank line, trailing blanks, a CRLF end and a last line with no line end.
    // The read-back keeps the blank line and the trailing blanks, drops the CR, and keeps the last
    // line.
    write_file(path("in.nml"), "&KXgammaSTEM\n\n  nthreads = 4, ! comment  \r\n/");
    write_file(path("blank.txt"), "");
    // The same text with a byte-order mark and lone CR line ends, as other systems write it.
    write_file(path("mac.nml"), "\xEF\xBB\xBF&KXgammaSTEM\r\r  nthreads = 4, ! comment  \r/");
    HDFStack stack;
    ASSERT_EQ(hdf_createfile(path("t.h5"), stack), 0);
    ASSERT_EQ(hdf_creategroup("NMLfiles", stack), 0);
    EXPECT_EQ(hdf_writedatasettextfile("STEMDCINML", path("in.nml"), stack), 0);
    EXPECT_EQ(hdf_writedatasettextfile("Mac", path("mac.nml"), stack), 0);
    EXPECT_EQ(hdf_writedatasettextfile("Blank", path("blank.txt"), stack), 0);
    // A missing file gives kFileUnreadable and creates no dataset, and its name appears in
    // hdf_lasterror.
    EXPECT_EQ(hdf_writedatasettextfile("Missing", path("nope.nml"), stack), kFileUnreadable);
    EXPECT_NE(hdf_lasterror().find("nope.nml"), std::string::npos);
    hdf_pop(stack, true);

    Reader r(path("t.h5"));
    EXPECT_EQ(r.strings("NMLfiles/STEMDCINML"),
              (std::vector<std::string>{"&KXgammaSTEM", "", "  nthreads = 4, ! comment  ", "/"}));
    // The byte-order mark and the lone CR line ends yield exactly the lines of the plain file.
    EXPECT_EQ(r.strings("NMLfiles/Mac"), r.strings("NMLfiles/STEMDCINML"));
    // An empty file gives a dataset with no lines.
    EXPECT_TRUE(r.strings("NMLfiles/Blank").empty());
    EXPECT_FALSE(r.exists("NMLfiles/Missing"));
}

TEST_F(HDFSupport, ReadFloatArray4dGivesExtentsFirstIndexFirst)
{
    const auto v = ramp<float>(2 * 3 * 4 * 5, 0.75f);
    HDFStack stack;
    ASSERT_EQ(hdf_createfile(path("r.h5"), stack), 0);
    ASSERT_EQ(hdf_writedatasetfloatarray4d("Intensities", v.data(), 2, 3, 4, 5, stack), 0);
    ASSERT_EQ(hdf_writedatasetfloatarray2d("flat", v.data(), 2, 3, stack), 0);
    const std::int32_t ints[4] = {1, -2, 3, -4};
    ASSERT_EQ(hdf_writedatasetintegerarray2d("ints", ints, 2, 2, stack), 0);
    hdf_pop(stack);

    // Opened read-only, as the refused write at the end of this test shows.
    ASSERT_EQ(hdf_openfile(path("r.h5"), stack, true), 0);
    std::array<hsize_t, 4> dims{};
    int status = -99;
    // The reader returns the extents in the order they were written, {2, 3, 4, 5}, not in the
    // reversed on-disk order, and the values in storage order.
    EXPECT_EQ(hdf_readdatasetfloatarray4d("Intensities", dims, stack, status), v);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(dims, (std::array<hsize_t, 4>{2, 3, 4, 5}));

    // Wrong rank or no such dataset: negative status, nothing returned.
    for (const char* name : {"flat", "absent"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(hdf_readdatasetfloatarray4d(name, dims, stack, status).empty());
        EXPECT_LT(status, 0);
        EXPECT_EQ(dims, (std::array<hsize_t, 4>{0, 0, 0, 0}));
    }
    // A read-only file takes no new dataset.
    EXPECT_EQ(hdf_writedatasetfloat("x", 1.0f, stack), kHDF5Failure);
    hdf_pop(stack);
}

TEST_F(HDFSupport, HeaderGroupLeavesStackAndIsRewritable)
{
    HDFStack stack;
    ASSERT_EQ(hdf_createfile(path("h.h5"), stack), 0);
    // The arguments are date, start time, stop time, program name and then the group under
    // KXheader, as the read-back below shows. The call leaves only the file on the stack.
    ASSERT_EQ(hdf_writekxheader(stack, "01-May-2024", "10:00:00.000", "", "KXgammaSTEM", "STEMDCI"), 0);
    EXPECT_EQ(stack.size(), 1u);
    EXPECT_TRUE(stack.entries().back().isfile);
    ASSERT_EQ(hdf_writekxheader(stack, "d", "s", "t", "KXhh4", "HH4"), 0);  // second program group
    // The stop time replaced at the end of a run, as the STEM result file does.
    ASSERT_EQ(hdf_opengroup("KXheader", stack), 0);
    ASSERT_EQ(hdf_opengroup("STEMDCI", stack), 0);
    ASSERT_EQ(hdf_writedatasetstringarray("StopTime", {"02-May-2024, 11:00:00.000"}, 1, stack, true), 0);
    hdf_pop(stack);
    hdf_pop(stack);
    // Two pops return the stack to the file entry alone.
    EXPECT_EQ(stack.size(), 1u);
    hdf_pop(stack);

    Reader r(path("h.h5"));
    const std::string g = "KXheader/STEMDCI/";
    EXPECT_EQ(r.strings(g + "Date"), std::vector<std::string>{"01-May-2024"});
    EXPECT_EQ(r.strings(g + "StartTime"), std::vector<std::string>{"10:00:00.000"});
    EXPECT_EQ(r.strings(g + "StopTime"), std::vector<std::string>{"02-May-2024, 11:00:00.000"});
    EXPECT_EQ(r.strings(g + "ProgramName"), std::vector<std::string>{"KXgammaSTEM"});
    EXPECT_EQ(r.strings("KXheader/HH4/ProgramName"), std::vector<std::string>{"KXhh4"});
}

TEST_F(HDFSupport, HeaderOnEmptyStackFailsAndStaysEmpty)
{
    HDFStack stack;
    // With no file open, the header write fails and pushes nothing.
    EXPECT_EQ(hdf_writekxheader(stack, "d", "s", "t", "p", "G"), kEmptyStack);
    EXPECT_TRUE(stack.empty());
}

TEST_F(HDFSupport, LibraryCloseCompletesFilesLeftOpen)
{
    // The result-file pattern: the library is opened again while open, only the group is popped, and
    // the library close must leave the file complete.
    int status = -99;
    // A second open while the fixture's session is still open; the close that follows must still
    // close everything.
    h5open_korvex(status);
    EXPECT_EQ(status, 0);
    const auto v = ramp<float>(3 * 3 * 2, 2.0f);
    HDFStack stack;
    ASSERT_EQ(hdf_createfile(path("open.h5"), stack), 0);
    ASSERT_EQ(hdf_creategroup("HREBSDdata", stack), 0);
    ASSERT_EQ(hdf_writedatasetfloatarray3d("Strain", v.data(), 3, 3, 2, stack), 0);
    // Left on the stack together with the file when the library closes.
    ASSERT_EQ(hdf_creategroup("inner", stack), 0);  // never popped
    ASSERT_EQ(hdf_pop(stack), 0);
    EXPECT_EQ(stack.size(), 2u);
    h5close_korvex(status);
    EXPECT_EQ(status, 0);

    // Every object is closed: the library has nothing open once it starts again.
    h5open_korvex(status);
    // Counts every open file, group, dataset, named datatype and attribute, across all files.
    EXPECT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL), 0);
    {
        Reader r(path("open.h5"));
        ASSERT_GE(r.file, 0);
        EXPECT_EQ(r.dims("HREBSDdata/Strain"), (std::vector<hsize_t>{2, 3, 3}));
        EXPECT_EQ(r.values<float>("HREBSDdata/Strain", H5T_NATIVE_FLOAT, v.size()), v);
    }

    // The old stack is stale: writes refuse it, pops drop it, and nothing of the new session is touched.
    HDFStack fresh;
    ASSERT_EQ(hdf_createfile(path("second.h5"), fresh), 0);
    // The old ids belong to the closed session, so the write is refused with kStaleObject instead
    // of reaching an object of the new session.
    EXPECT_EQ(hdf_writedatasetinteger("n", 1, stack), kStaleObject);
    // Popping everything from a stale stack succeeds and only empties it.
    EXPECT_EQ(hdf_pop(stack, true), 0);
    EXPECT_TRUE(stack.empty());
    EXPECT_EQ(hdf_writedatasetinteger("n", 1, fresh), 0);
    EXPECT_EQ(hdf_pop(fresh), 0);
}

TEST_F(HDFSupport, CreateTruncatesAnExistingFile)
{
    HDFStack stack;
    ASSERT_EQ(hdf_createfile(path("same.h5"), stack), 0);
    ASSERT_EQ(hdf_writedatasetinteger("old", 1, stack), 0);
    hdf_pop(stack);
    // Creating the same path again starts an empty file, so "old" is gone.
    ASSERT_EQ(hdf_createfile(path("same.h5"), stack), 0);
    ASSERT_EQ(hdf_creategroup("Bright Field", stack), 0);
    hdf_pop(stack, true);

    Reader r(path("same.h5"));
    EXPECT_FALSE(r.exists("old"));
    EXPECT_TRUE(r.exists("Bright Field"));
}

TEST_F(HDFSupport, BlankPaddedNamesAreTrimmed)
{
    HDFStack stack;
    // Forty trailing blanks on the file name, and the blanks on the group and dataset names, are
    // all trimmed before use.
    ASSERT_EQ(hdf_createfile(path("pad.h5") + std::string(40, ' '), stack), 0);
    ASSERT_EQ(hdf_creategroup("KXData   ", stack), 0);
    ASSERT_EQ(hdf_writedatasetinteger("numk  ", 317, stack), 0);
    hdf_pop(stack, true);
    Reader r(path("pad.h5"));
    EXPECT_TRUE(r.exists("KXData/numk"));
}

TEST_F(HDFSupport, FailedCreateCascadesIntoReportsWithoutHDF5Noise)
{
    // A file in a folder that does not exist: the create fails, the group and dataset writes that
    // follow fail on the empty stack, each is reported, and HDF5 prints nothing of its own.
    HDFStack stack;
    const std::string bad = path("no/such/dir/out.h5");
    ::testing::internal::CaptureStderr();
    // Capturing stderr around the create shows that HDF5's own error printing stays silent.
    const int s1 = hdf_createfile(bad, stack);
    const std::string hdf5_noise = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(s1, kHDF5Failure);
    EXPECT_EQ(hdf5_noise, "");
    EXPECT_TRUE(stack.empty());

    ::testing::internal::CaptureStderr();
    // Each report goes to stderr with the status and the caller's message as given, trailing blank
    // included, plus the cause of the failed call.
    hdf_handleerror(s1, "HDF_createFile ");
    // The create failed, so the stack is empty and the group and dataset writes give kEmptyStack.
    const int s2 = hdf_creategroup("HREBSDdata", stack);
    hdf_handleerror(s2, "HDF_createGroup HREBSDdata");
    const int s3 = hdf_writedatasetfloat("Duration", 1.0f, stack);
    hdf_handleerror(s3, "HDF_writeDatasetFloat Duration");
    const std::string report = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(s2, kEmptyStack);
    EXPECT_EQ(s3, kEmptyStack);
    EXPECT_NE(report.find("status -1): HDF_createFile \n"), std::string::npos) << report;
    EXPECT_NE(report.find(bad), std::string::npos) << report;  // the cause names the file
    EXPECT_NE(report.find("HDF_createGroup HREBSDdata"), std::string::npos);
    EXPECT_NE(report.find("HDF_writeDatasetFloat Duration"), std::string::npos);
}

TEST_F(HDFSupport, MisuseGivesNegativeStatusNotACrash)
{
    HDFStack empty;
    const float x[3] = {1, 2, 3};
    // Every operation on an empty stack, reads included, returns kEmptyStack and pushes nothing;
    // opening a missing file gives a negative status.
    EXPECT_EQ(hdf_writedatasetfloatarray1d("x", x, 3, empty), kEmptyStack);
    EXPECT_EQ(hdf_writedatasetstringarray("s", {"a"}, 1, empty), kEmptyStack);
    EXPECT_EQ(hdf_opengroup("g", empty), kEmptyStack);
    EXPECT_EQ(hdf_pop(empty), kEmptyStack);
    std::array<hsize_t, 4> dims{};
    int status = 0;
    EXPECT_TRUE(hdf_readdatasetfloatarray4d("x", dims, empty, status).empty());
    EXPECT_EQ(status, kEmptyStack);
    EXPECT_LT(hdf_openfile(path("absent.h5"), empty), 0);
    EXPECT_TRUE(empty.empty());

    // A hand-made entry with an id HDF5 never issued.
    HDFStack bogus;
    bogus.push(HDFStackEntry{123456789, false, 1, "bogus"});
    EXPECT_LT(hdf_writedatasetfloat("x", 1.0f, bogus), 0);

    HDFStack stack;
    ASSERT_EQ(hdf_createfile(path("m.h5"), stack), 0);
    // Argument checks come first: a negative extent, null data with a nonzero count and an empty
    // name each give kBadArgument and create nothing.
    EXPECT_EQ(hdf_writedatasetfloatarray2d("neg", x, 3, -1, stack), kBadArgument);
    EXPECT_EQ(hdf_writedatasetfloatarray1d("null", nullptr, 3, stack), kBadArgument);
    EXPECT_EQ(hdf_writedatasetfloat("", 1.0f, stack), kBadArgument);
    EXPECT_EQ(hdf_writedatasetfloat("dup", 1.0f, stack), 0);
    // A second dataset with the same name gives kHDF5Failure, and the first value, 1, stays, as
    // the read-back shows.
    EXPECT_EQ(hdf_writedatasetfloat("dup", 2.0f, stack), kHDF5Failure);
    // A missing group gives kHDF5Failure and pushes nothing, so the stack still holds only the
    // file.
    EXPECT_EQ(hdf_opengroup("nosuchgroup", stack), kHDF5Failure);
    EXPECT_EQ(stack.size(), 1u);
    hdf_pop(stack);

    Reader r(path("m.h5"));
    EXPECT_FALSE(r.exists("neg"));
    EXPECT_FALSE(r.exists("null"));
    EXPECT_EQ(r.values<float>("dup", H5T_NATIVE_FLOAT, 1)[0], 1.0f);
}

// The id owner closes what it holds on the way out, hands an id over on release, and leaves an id alone
// once h5close_korvex has closed it with every other object (no second close of a reused id).
TEST_F(HDFSupport, IdOwnerClosesOnceAndSurvivesALibraryClose)
{
    const auto open_objects = [] { return H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL); };
    // Baseline count of open objects, so the checks below do not depend on what else is open.
    const ssize_t before = open_objects();
    {
        H5Id file(H5Fcreate(path("owned.h5").c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT));
        ASSERT_TRUE(file.valid());
        const hsize_t dims[1] = {3};
        H5Id space(H5Screate_simple(1, dims, nullptr));
        H5Id dset(H5Dcreate2(file.get(), "d", H5T_NATIVE_FLOAT, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
        EXPECT_TRUE(dset.valid());
        // Moving hands the id to the new owner and leaves the source invalid, so only one owner
        // closes it.
        H5Id moved(std::move(dset));
        EXPECT_FALSE(dset.valid());
        // H5Fget_obj_count does not count dataspaces, so only the file and the dataset add to the
        // total.
        EXPECT_EQ(open_objects(), before + 2);  // the file and the dataset
    }
    // Leaving the scope closes all three ids.
    EXPECT_EQ(open_objects(), before);

    H5Id kept(H5Fopen(path("owned.h5").c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    // release() gives up the id, so the temporary's destructor leaves the file open for the
    // explicit H5Fclose.
    const hid_t raw = H5Id(H5Fopen(path("owned.h5").c_str(), H5F_ACC_RDONLY, H5P_DEFAULT)).release();
    EXPECT_EQ(H5Fclose(raw), 0);  // released: still open, closed by the caller
    int status = -1;
    // The library close also closes the file that kept still holds.
    h5close_korvex(status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(kept.reset(), 0);  // already closed with the library: nothing to do
    EXPECT_FALSE(kept.valid());
    // Opens the library again, as it was when the test began.
    h5open_korvex(status);
    EXPECT_EQ(status, 0);
}
