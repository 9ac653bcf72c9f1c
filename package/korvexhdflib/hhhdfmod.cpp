// The two-beam result file: header group, namelist text and values, image stacks and legends.
#include "korvexhdflib/hhhdfmod.hpp"

#include <fmt/core.h>

#include "korvexhdflib/hdfsupport.hpp"
#include "korvexlib/error.hpp"
#include "korvexlib/files.hpp"
#include "korvexlib/startup.hpp"
#include "korvexlib/strings.hpp"

namespace hhhdfmod {

namespace {

// Collects the first failure of a sequence of writes.
struct Writes {
    int status = 0;
    std::string what;
    void operator()(int s, std::string_view item)
    {
        if (s != 0 && status == 0) {
            status = s;
            what = std::string(item);
            hdfsupport::hdf_handleerror(s, fmt::format("writehh4_hdffile: {}", item));
        }
    }
};

void namelistvalues(const namelisthandlers::HH4NameListType& e, hdfsupport::HDFStack& st, Writes& ok)
{
    using namespace hdfsupport;
    auto i1 = [&](const char* n, std::int32_t v) { if (ok.status == 0) ok(hdf_writedatasetinteger(n, v, st), n); };
    auto i3 = [&](const char* n, const std::array<std::int32_t, 3>& v) {
        if (ok.status == 0) ok(hdf_writedatasetintegerarray1d(n, v.data(), 3, st), n);
    };
    auto f1 = [&](const char* n, float v) { if (ok.status == 0) ok(hdf_writedatasetfloat(n, v, st), n); };
    auto s1 = [&](const char* n, const std::string& v) {
        if (ok.status == 0) ok(hdf_writedatasetstringarray(n, {strings::trim(v)}, 1, st), n);
    };
    i1("nrows", e.nrows);
    i1("ncols", e.ncols);
    i1("wcount", e.wcount);
    i1("diagnostics", e.diagnostics);
    i3("burgers1", e.burgers1);
    i1("burgersden1", e.burgersden1);
    i3("burgers2", e.burgers2);
    i1("burgersden2", e.burgersden2);
    i3("burgers3", e.burgers3);
    i1("burgersden3", e.burgersden3);
    i3("burgers4", e.burgers4);
    i1("burgersden4", e.burgersden4);
    i3("linedirection", e.linedirection);
    i3("gvector", e.gvector);
    i3("beamdirection", e.beamdirection);
    i3("foilnormal", e.foilnormal);
    i3("faultplane1", e.faultplane1);
    i3("faultplane2", e.faultplane2);
    i3("faultplane3", e.faultplane3);
    i3("faultshift1", e.faultshift1);
    i1("shiftden1", e.shiftden1);
    i3("faultshift2", e.faultshift2);
    i1("shiftden2", e.shiftden2);
    i3("faultshift3", e.faultshift3);
    i1("shiftden3", e.shiftden3);
    f1("voltage", e.voltage);
    f1("thickness", e.thickness);
    f1("startdepth", e.startdepth);
    f1("finishdepth", e.finishdepth);
    f1("wstart", e.wstart);
    f1("wfinish", e.wfinish);
    f1("sep", e.sep);
    f1("sep2", e.sep2);
    f1("fap1", e.fap1);
    f1("fap3", e.fap3);
    if (ok.status == 0)
        ok(hdf_writedatasetfloatarray2d("elasticconstants", e.elasticconstants.data(), 6, 6, st), "elasticconstants");
    s1("crystalfile", e.crystalfile);
    s1("outputfile", e.outputfile);
    s1("imageprefix", e.imageprefix);
    s1("imagetype", e.imagetype);
}

}  // namespace

std::string hh4resultfile(const namelisthandlers::HH4NameListType& enl) { return local::datafile(enl.outputfile); }

void writehh4_hdffile(const namelisthandlers::HH4NameListType& enl, const std::vector<float>& BF,
                      const std::vector<float>& DF, std::int32_t ncols, std::int32_t nrows, std::int32_t wcount,
                      std::string_view date, std::string_view starttime, std::string_view stoptime,
                      const std::vector<std::string>& legendfiles, std::string_view progname,
                      std::string_view nmlfile)
{
    using namespace hdfsupport;
    const std::string path = hh4resultfile(enl);
    auto failed = [&path](const std::string& cause) {
        error::fatalerror("writehh4_hdffile", fmt::format("the result file {} could not be written ({})", path, cause));
    };
    // The file is written under a temporary name beside its target and put in place whole, once closed: a
    // failure (or a stopped run) leaves an earlier result of that name as it was.
    files::StagedFile staged(path);
    if (staged.path().empty()) failed(staged.problem());

    HDFStack st;
    Writes ok;
    ok(hdf_createfile(staged.path(), st), "create the file");
    if (ok.status == 0) ok(hdf_writekxheader(st, date, starttime, stoptime, progname, "KXhh4"), "KXheader");

    if (ok.status == 0) ok(hdf_creategroup("NMLfiles", st), "group NMLfiles");
    if (ok.status == 0) {
        ok(hdf_writedatasettextfile("KXhh4NML", nmlfile, st), "KXhh4NML");
        ok(hdf_pop(st), "group NMLfiles");
    }
    if (ok.status == 0) ok(hdf_creategroup("NMLparameters", st), "group NMLparameters");
    if (ok.status == 0) ok(hdf_creategroup("HH4NameList", st), "group HH4NameList");
    if (ok.status == 0) {
        namelistvalues(enl, st, ok);
        ok(hdf_pop(st), "group HH4NameList");
        ok(hdf_pop(st), "group NMLparameters");
    }

    if (ok.status == 0) ok(hdf_creategroup("KXData", st), "group KXData");
    if (ok.status == 0) ok(hdf_writedatasetfloatarray3d("BF", BF.data(), ncols, nrows, wcount, st), "BF");
    if (ok.status == 0) ok(hdf_writedatasetfloatarray3d("DF", DF.data(), ncols, nrows, wcount, st), "DF");
    if (ok.status == 0) ok(hdf_creategroup("Legends", st), "group Legends");
    for (std::size_t i = 0; i < legendfiles.size() && ok.status == 0; ++i) {
        const std::string name = fmt::format("legend_{:03d}", i + 1);
        ok(hdf_writedatasettextfile(name, legendfiles[i], st), name);
    }
    // Closing the file writes out what HDF5 still holds of it: a close that fails (a full disk) is a failed write.
    if (ok.status == 0) ok(hdf_pop(st, true), "close the file");
    if (ok.status != 0) {
        // What is still open is closed (a file HDF5 could not close is left alone by the layer); the incomplete
        // temporary goes, the target stays as it was.
        if (!st.empty()) hdf_pop(st, true);
        staged.discard();
        failed(ok.what);
    }
    if (!staged.commit()) failed(staged.problem());
}

}  // namespace hhhdfmod
