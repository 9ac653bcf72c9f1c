// Readers of the five programs' namelist records: each binds the record's fields to the keys of its group
// (key = field name) and reads the file. Defaults are the records' member initialisers.
#include "korvexlib/namelisthandlers.hpp"

#include "korvexlib/namelist.hpp"

namespace namelisthandlers {

using namelist::NamelistGroup;
using namelist::Need;

void gethrebsdnamelist(const std::string& nmlfile, HREBSDNameListType& enl)
{
    // The record starts from its member initialisers, so a key the file leaves out gets the
    // default, not whatever enl held before. All fields are bound to this local r, and enl is
    // assigned only after g.read returns.
    HREBSDNameListType r;
    // The first argument is the group name that the file's &KXHREBSD group must carry. Keys added
    // without a Need argument are optional and keep their initialiser value.
    NamelistGroup g("KXHREBSD", "gethrebsdnamelist");
    // Need::required marks the keys the file must give. Here these are the pattern and scan sizes,
    // the ROI radius, the pixel size, C11, C12, C44, the pattern centre and the pattern file.
    g.add("patternwidth", r.patternwidth, Need::required);
    g.add("patternheight", r.patternheight, Need::required);
    g.add("scanwidth", r.scanwidth, Need::required);
    g.add("scanheight", r.scanheight, Need::required);
    g.add("roicount", r.roicount);
    g.add("roiexponent", r.roiexponent);
    g.add("roiradius", r.roiradius, Need::required);
    g.add("refx", r.refx);
    g.add("refy", r.refy);
    g.add("pixelsize", r.pixelsize, Need::required);
    g.add("tiltangle", r.tiltangle);
    g.add("c11", r.c11, Need::required);
    g.add("c12", r.c12, Need::required);
    g.add("c44", r.c44, Need::required);
    g.add("c33", r.c33);
    g.add("c13", r.c13);
    g.add("highpass", r.highpass);
    g.add("lowpass", r.lowpass);
    g.add("pcx", r.pcx, Need::required);
    g.add("pcy", r.pcy, Need::required);
    g.add("pcl", r.pcl, Need::required);
    g.add("stepsize", r.stepsize);
    g.add("orientationfile", r.orientationfile);
    g.add("outputfile", r.outputfile);
    g.add("patternfile", r.patternfile, Need::required);
    g.add("patternfiletype", r.patternfiletype);
    // The record holds hdf5paths as a std::array of ten strings, so one key fills up to ten path
    // parts.
    g.add("hdf5paths", r.hdf5paths);
    // The trailing numbers equal the lengths of the record's keyword values: 3 for "cub" and
    // "hex", and 1 for "y" and "n".
    g.add("crystalstructure", r.crystalstructure, Need::optional, 3);
    g.add("pccorrection", r.pccorrection, Need::optional, 1);
    // Every add binds a reference to a field of r, so all keys must be added before read. The
    // bound r must stay alive until read returns.
    g.read(nmlfile);
    // enl gets the whole record at once, so fields the file did not name are overwritten with
    // defaults too.
    enl = r;
}

void gethrebsdpreviewnamelist(const std::string& nmlfile, HREBSDPreviewNameListType& enl)
{
    HREBSDPreviewNameListType r;
    // The preview group shares some key names with KXHREBSD, but its required set is only the
    // pattern size, the scan width and the pattern file.
    NamelistGroup g("KXHREBSDpreview", "gethrebsdpreviewnamelist");
    g.add("patternwidth", r.patternwidth, Need::required);
    g.add("patternheight", r.patternheight, Need::required);
    g.add("nregionsmin", r.nregionsmin);
    g.add("gridsize", r.gridsize);
    g.add("patternx", r.patternx);
    g.add("patterny", r.patterny);
    g.add("scanwidth", r.scanwidth, Need::required);
    g.add("roiexponent", r.roiexponent);
    g.add("highpassmax", r.highpassmax);
    g.add("lowpassmax", r.lowpassmax);
    g.add("patternimagefile", r.patternimagefile);
    g.add("previewfile", r.previewfile);
    g.add("xcffile", r.xcffile);
    g.add("patternfile", r.patternfile, Need::required);
    g.add("patternfiletype", r.patternfiletype);
    g.add("hdf5paths", r.hdf5paths);
    g.read(nmlfile);
    enl = r;
}

// The keys both gamma/gamma' programs share: beam, crystal phases, microstructure, device and result file.
template <class GammaRecord>
void addgammakeys(NamelistGroup& g, GammaRecord& r)
{
    // The template works with any record that has these nine member names. Both gamma records
    // qualify, so the shared keys, including which are required, are bound in one place.
    g.add("voltage", r.voltage);
    g.add("mindspacing", r.mindspacing);
    g.add("eulerangles", r.eulerangles);
    g.add("platformnumber", r.platformnumber);
    g.add("devicenumber", r.devicenumber);
    g.add("gammacrystalfile", r.gammacrystalfile, Need::required);
    g.add("gammaprimecrystalfile", r.gammaprimecrystalfile, Need::required);
    g.add("microstructurefile", r.microstructurefile, Need::required);
    g.add("outputfile", r.outputfile);
}

void getkxgammaopenclnamelist(const std::string& nmlfile, GammaOpenCLNameListType& enl)
{
    GammaOpenCLNameListType r;
    NamelistGroup g("KXgammaOpenCL", "getkxgammaopenclnamelist");
    // The OpenCL record has no key beyond the shared set.
    addgammakeys(g, r);
    g.read(nmlfile);
    enl = r;
}

void getkxgammastemnamelist(const std::string& nmlfile, GammaSTEMNameListType& enl)
{
    GammaSTEMNameListType r;
    NamelistGroup g("KXgammaSTEM", "getkxgammastemnamelist");
    addgammakeys(g, r);
    // The STEM record takes the shared keys plus the probe convergence. The order of add calls
    // need not follow the record's member order.
    g.add("convergence", r.convergence);
    g.read(nmlfile);
    enl = r;
}

void getkxhh4namelist(const std::string& nmlfile, HH4NameListType& enl)
{
    HH4NameListType r;
    NamelistGroup g("KXhh4", "getkxhh4namelist");
    g.add("nrows", r.nrows);
    g.add("ncols", r.ncols);
    g.add("wcount", r.wcount);
    g.add("diagnostics", r.diagnostics);
    // Only the first Burgers vector is required. Vectors 2 to 4 default to 0 0 0, and each
    // numerator array pairs with a denominator defaulting to 1, as do the fault shifts.
    g.add("burgers1", r.burgers1, Need::required);
    g.add("burgersden1", r.burgersden1);
    g.add("burgers2", r.burgers2);
    g.add("burgersden2", r.burgersden2);
    g.add("burgers3", r.burgers3);
    g.add("burgersden3", r.burgersden3);
    g.add("burgers4", r.burgers4);
    g.add("burgersden4", r.burgersden4);
    g.add("linedirection", r.linedirection, Need::required);
    g.add("gvector", r.gvector, Need::required);
    g.add("beamdirection", r.beamdirection, Need::required);
    g.add("foilnormal", r.foilnormal);
    g.add("faultplane1", r.faultplane1);
    g.add("faultplane2", r.faultplane2);
    g.add("faultplane3", r.faultplane3);
    g.add("faultshift1", r.faultshift1);
    g.add("shiftden1", r.shiftden1);
    g.add("faultshift2", r.faultshift2);
    g.add("shiftden2", r.shiftden2);
    g.add("faultshift3", r.faultshift3);
    g.add("shiftden3", r.shiftden3);
    g.add("voltage", r.voltage);
    g.add("thickness", r.thickness, Need::required);
    g.add("startdepth", r.startdepth);
    g.add("finishdepth", r.finishdepth);
    g.add("wstart", r.wstart);
    g.add("wfinish", r.wfinish);
    g.add("sep", r.sep);
    g.add("sep2", r.sep2);
    g.add("fap1", r.fap1);
    g.add("fap3", r.fap3);
    // All 36 Voigt constants are bound under one key and are required.
    g.add("elasticconstants", r.elasticconstants, Need::required);
    g.add("crystalfile", r.crystalfile, Need::required);
    g.add("outputfile", r.outputfile);
    g.add("imageprefix", r.imageprefix);
    g.add("imagetype", r.imagetype);
    g.read(nmlfile);
    enl = r;
}

}  // namespace namelisthandlers
