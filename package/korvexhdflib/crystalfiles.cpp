// Reading crystal structure files (CIF, through the CIF API) into a UNITCELL, setting up a crystal phase
// for the dynamical programs, and writing a cell's crystal data into an HDF5 result file.
#include "korvexhdflib/crystalfiles.hpp"

#include "korvexlib/error.hpp"
#include "korvexlib/scatteringtables.hpp"
#include "korvexlib/strings.hpp"
#include "korvexlib/symmetry.hpp"

#include <cif.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <spglib.h>
#include <initializer_list>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace hdfsupport {

namespace {

constexpr const char* kRoutine = "crystaldata";

// CIF text is ASCII; anything else becomes '?'.
std::string narrow(const UChar* u)
{
    std::string out;
    if (u == nullptr) return out;
    for (; *u != 0; ++u) out.push_back(*u < 128 ? static_cast<char>(*u) : '?');
    return out;
}

std::u16string widen(std::string_view s) { return std::u16string(s.begin(), s.end()); }

struct ValueDeleter {
    void operator()(cif_value_tp* v) const { cif_value_free(v); }
};
using Value = std::unique_ptr<cif_value_tp, ValueDeleter>;

// Text of a value; nullopt for the "unknown" (?) and "inapplicable" (.) values.
std::optional<std::string> textof(cif_value_tp* v)
{
    if (v == nullptr) return std::nullopt;
    const cif_kind_tp kind = cif_value_kind(v);
    if (kind == CIF_NA_KIND || kind == CIF_UNK_KIND) return std::nullopt;
    UChar* text = nullptr;
    if (cif_value_get_text(v, &text) != CIF_OK || text == nullptr) return std::nullopt;
    std::string s = narrow(text);
    std::free(text);
    return s;
}

// The parsed file: one data block of a managed CIF.
class CifBlock {
public:
    CifBlock(const std::string& fname) : fname_(fname)
    {
        std::FILE* fp = std::fopen(fname.c_str(), "rb");
        if (fp == nullptr) {
            error::fatalerror(kRoutine, fmt::format("cannot open crystal structure file \"{}\"", fname));
        }
        struct cif_parse_opts_s* opts = nullptr;
        if (cif_parse_options_create(&opts) != CIF_OK) {
            std::fclose(fp);
            error::fatalerror(kRoutine, "cannot create CIF parse options");
        }
        opts->error_callback = &CifBlock::onerror;
        opts->user_data = &firsterror_;
        const int status = cif_parse(fp, opts, &cif_);
        std::fclose(fp);
        std::free(opts);
        if (status != CIF_OK) {
            release();
            error::fatalerror(kRoutine, fmt::format("\"{}\" is not a readable CIF: {}", fname,
                                                    firsterror_.empty() ? fmt::format("parse status {}", status)
                                                                        : firsterror_));
        }
        cif_block_tp** blocks = nullptr;
        if (cif_get_all_blocks(cif_, &blocks) != CIF_OK || blocks == nullptr || blocks[0] == nullptr) {
            if (blocks != nullptr) std::free(blocks);
            release();
            error::fatalerror(kRoutine, fmt::format("\"{}\" holds no data block", fname));
        }
        block_ = blocks[0];
        for (std::size_t i = 1; blocks[i] != nullptr; ++i) cif_block_free(blocks[i]);
        std::free(blocks);
    }
    ~CifBlock() { release(); }
    CifBlock(const CifBlock&) = delete;
    CifBlock& operator=(const CifBlock&) = delete;

    // The value of the first of the given names that the block holds, as text.
    std::optional<std::string> text(std::initializer_list<const char*> names) const
    {
        for (const char* name : names) {
            cif_value_tp* v = nullptr;
            const std::u16string uname = widen(name);
            const int rc = cif_container_get_value(block_, uname.c_str(), &v);
            Value holder(v);
            if (rc == CIF_OK || rc == CIF_AMBIGUOUS_ITEM) {
                if (auto s = textof(v)) return s;
            }
        }
        return std::nullopt;
    }

    std::optional<double> number(std::initializer_list<const char*> names) const
    {
        for (const char* name : names) {
            cif_value_tp* v = nullptr;
            const std::u16string uname = widen(name);
            const int rc = cif_container_get_value(block_, uname.c_str(), &v);
            Value holder(v);
            if ((rc == CIF_OK || rc == CIF_AMBIGUOUS_ITEM) && v != nullptr) {
                const cif_kind_tp kind = cif_value_kind(v);
                if (kind == CIF_NA_KIND || kind == CIF_UNK_KIND) continue;
                double d = 0.0;
                if (cif_value_get_number(v, &d) != CIF_OK) {
                    error::fatalerror(kRoutine, fmt::format("\"{}\": item {} is not a number (\"{}\")", fname_, name,
                                                            textof(v).value_or("")));
                }
                return d;
            }
        }
        return std::nullopt;
    }

    // A cell parameter: present and finite (a value such as 1e400 reads as infinity).
    double required(std::initializer_list<const char*> names) const
    {
        const auto d = number(names);
        if (!d) error::fatalerror(kRoutine, fmt::format("\"{}\": missing item {}", fname_, *names.begin()));
        if (!std::isfinite(*d)) {
            error::fatalerror(kRoutine, fmt::format("\"{}\": item {} is {}, not a finite number", fname_,
                                                    *names.begin(), *d));
        }
        return *d;
    }

    // Rows of the loop holding the first of `key` names; each row maps the requested item names to their
    // text (nullopt where absent, unknown or inapplicable). Empty when no such loop exists.
    std::vector<std::vector<std::optional<std::string>>> loop(std::initializer_list<const char*> key,
                                                              const std::vector<std::vector<const char*>>& items) const
    {
        std::vector<std::vector<std::optional<std::string>>> rows;
        for (const char* name : key) {
            cif_loop_tp* lp = nullptr;
            const std::u16string uname = widen(name);
            if (cif_container_get_item_loop(block_, uname.c_str(), &lp) != CIF_OK || lp == nullptr) continue;
            cif_pktitr_tp* itr = nullptr;
            if (cif_loop_get_packets(lp, &itr) != CIF_OK) {
                cif_loop_free(lp);
                continue;
            }
            cif_packet_tp* pkt = nullptr;
            while (cif_pktitr_next_packet(itr, &pkt) == CIF_OK) {
                std::vector<std::optional<std::string>> row;
                for (const std::vector<const char*>& alternatives : items) {
                    std::optional<std::string> value;
                    for (const char* alt : alternatives) {
                        cif_value_tp* v = nullptr;  // owned by the packet
                        const std::u16string ualt = widen(alt);
                        if (cif_packet_get_item(pkt, ualt.c_str(), &v) == CIF_OK) {
                            value = textof(v);
                            if (value) break;
                        }
                    }
                    row.push_back(std::move(value));
                }
                rows.push_back(std::move(row));
            }
            if (pkt != nullptr) cif_packet_free(pkt);
            [[maybe_unused]] const int closed = cif_pktitr_close(itr);
            cif_loop_free(lp);
            break;
        }
        return rows;
    }

    const std::string& fname() const { return fname_; }

private:
    // Called from inside the CIF parser (a C library): nothing may be thrown through it.
    static int onerror(int code, std::size_t line, std::size_t column, const UChar*, std::size_t, void* data) noexcept
    {
        try {
            auto* first = static_cast<std::string*>(data);
            if (first->empty())
                *first = fmt::format("syntax error (code {}) at line {}, column {}", code, line, column);
        } catch (...) {
            // Out of memory while formatting: the parse still stops at this error, reported without position.
        }
        return code;  // stop at the first error
    }
    void release()
    {
        if (block_ != nullptr) cif_block_free(block_);
        block_ = nullptr;
        if (cif_ != nullptr) {
            [[maybe_unused]] const int destroyed = cif_destroy(cif_);
        }
        cif_ = nullptr;
    }

    std::string fname_;
    std::string firsterror_;
    cif_tp* cif_ = nullptr;
    cif_block_tp* block_ = nullptr;
};

// Parses a number with an optional standard uncertainty in parentheses ("0.25(3)").
std::optional<double> tonumber(const std::optional<std::string>& s)
{
    if (!s) return std::nullopt;
    std::string t = *s;
    const std::size_t paren = t.find('(');
    if (paren != std::string::npos) t.resize(paren);
    char* end = nullptr;
    const double d = std::strtod(t.c_str(), &end);
    if (end == t.c_str() || *end != '\0') return std::nullopt;
    return d;
}

// Atomic number from a type symbol or label: its leading letters ("Ni2+", "NI", "Al1" -> Ni, Ni, Al).
// A label may go on with letters of its own ("OW1" is oxygen); a type symbol names its element exactly,
// so an unknown two-letter symbol is not read as its first letter.
int elementof(const std::string& s, bool typesymbol)
{
    std::string letters;
    for (char ch : s) {
        if (!std::isalpha(static_cast<unsigned char>(ch)) || letters.size() == 2) break;
        letters.push_back(ch);
    }
    if (letters.empty()) return 0;
    if (const int Z = scatteringtables::atomic_number(letters); Z != 0) return Z;
    if (typesymbol) return 0;
    return letters.size() == 2 ? scatteringtables::atomic_number(letters.substr(0, 1)) : 0;
}

void readspacegroup(const CifBlock& cif, crystal::UNITCELL& cell)
{
    const auto ops = cif.loop({"_space_group_symop_operation_xyz", "_space_group_symop.operation_xyz",
                               "_symmetry_equiv_pos_as_xyz"},
                              {{"_space_group_symop_operation_xyz", "_space_group_symop.operation_xyz",
                                "_symmetry_equiv_pos_as_xyz"}});
    const auto itnumber = cif.number({"_space_group_IT_number", "_space_group.IT_number", "_symmetry_Int_Tables_number"});
    if (!ops.empty()) {
        cell.SYM_ops.clear();
        for (const auto& row : ops) {
            if (!row[0]) continue;
            crystal::SymOp op;
            std::string why;
            if (!symmetry::parsesymop(*row[0], op, why)) {
                error::fatalerror(kRoutine, fmt::format("\"{}\": bad symmetry operation: {}", cif.fname(), why));
            }
            cell.SYM_ops.push_back(op);
        }
        if (itnumber) cell.SYM_SGnum = static_cast<int>(std::lround(*itnumber));
        cell.SYM_SGname = cif.text({"_space_group_name_H-M_alt", "_space_group.name_H-M_alt",
                                    "_symmetry_space_group_name_H-M"}).value_or("");
        symmetry::identifyspacegroup(cell);
        return;
    }
    if (const auto hall = cif.text({"_space_group_name_Hall", "_space_group.name_Hall",
                                    "_symmetry_space_group_name_Hall"})) {
        const int hallnumber = symmetry::hallnumberfromsymbol(*hall);
        if (hallnumber == 0) {
            error::fatalerror(kRoutine, fmt::format("\"{}\": unknown Hall symbol \"{}\" in _space_group_name_Hall",
                                                    cif.fname(), *hall));
        }
        symmetry::getdatabasesymmetry(cell, hallnumber);
        return;
    }
    if (!itnumber) {
        error::fatalerror(kRoutine, fmt::format("\"{}\": missing item _space_group_symop_operation_xyz or "
                                                "_space_group_IT_number (the space group)", cif.fname()));
    }
    const long number = std::lround(*itnumber);
    const int hallnumber = (number >= 1 && number <= 230) ? symmetry::standardhallnumber(static_cast<int>(number)) : 0;
    if (hallnumber == 0) {
        error::fatalerror(kRoutine, fmt::format("\"{}\": _space_group_IT_number {} is not a space group number "
                                                "(1 to 230)", cif.fname(), *itnumber));
    }
    // Groups tabulated with two origins: coordinates written for one origin read with the other give wrong
    // positions without any sign of it, so the file must say which (symmetry operations or Hall symbol).
    if (std::string_view(spg_get_spacegroup_type(hallnumber).choice) == "1") {
        error::fatalerror(kRoutine, fmt::format("\"{}\": space group {} has two origin choices and the file gives "
                                                "only _space_group_IT_number: give the symmetry operations "
                                                "(_space_group_symop_operation_xyz) or _space_group_name_Hall",
                                                cif.fname(), number));
    }
    symmetry::getdatabasesymmetry(cell, hallnumber);
}

void readatoms(const CifBlock& cif, crystal::UNITCELL& cell)
{
    enum { kType, kLabel, kX, kY, kZ, kOcc, kB, kU };
    const auto rows = cif.loop({"_atom_site_fract_x", "_atom_site.fract_x"},
                               {{"_atom_site_type_symbol", "_atom_site.type_symbol"},
                                {"_atom_site_label", "_atom_site.label"},
                                {"_atom_site_fract_x", "_atom_site.fract_x"},
                                {"_atom_site_fract_y", "_atom_site.fract_y"},
                                {"_atom_site_fract_z", "_atom_site.fract_z"},
                                {"_atom_site_occupancy", "_atom_site.occupancy"},
                                {"_atom_site_B_iso_or_equiv", "_atom_site.B_iso_or_equiv"},
                                {"_atom_site_U_iso_or_equiv", "_atom_site.U_iso_or_equiv"}});
    if (rows.empty()) {
        error::fatalerror(kRoutine, fmt::format("\"{}\": missing item _atom_site_fract_x (no atom sites)", cif.fname()));
    }
    static const char* coordinate[3] = {"_atom_site_fract_x", "_atom_site_fract_y", "_atom_site_fract_z"};
    cell.atoms.clear();
    for (std::size_t n = 0; n < rows.size(); ++n) {
        const auto& row = rows[n];
        crystal::AtomSite site;
        site.label = row[kLabel].value_or("");
        const std::string symbol = row[kType] ? *row[kType] : site.label;
        if (symbol.empty()) {
            error::fatalerror(kRoutine, fmt::format("\"{}\": atom site {}: missing item _atom_site_type_symbol",
                                                    cif.fname(), n + 1));
        }
        site.Z = elementof(symbol, row[kType].has_value());
        if (site.Z == 0) {
            error::fatalerror(kRoutine, fmt::format("\"{}\": atom site {}: unknown element \"{}\" in "
                                                    "_atom_site_type_symbol", cif.fname(), n + 1, symbol));
        }
        for (int i = 0; i < 3; ++i) {
            const auto& text = row[static_cast<std::size_t>(kX + i)];
            const auto v = tonumber(text);
            if (!v) {
                error::fatalerror(kRoutine, fmt::format("\"{}\": atom site {} ({}): missing item {}", cif.fname(),
                                                        n + 1, symbol, coordinate[i]));
            }
            if (!std::isfinite(*v)) {
                error::fatalerror(kRoutine, fmt::format("\"{}\": atom site {} ({}): {} \"{}\" is not a finite "
                                                        "number", cif.fname(), n + 1, symbol, coordinate[i], *text));
            }
            site.pos[i] = *v;
        }
        if (row[kOcc]) {
            const auto occ = tonumber(row[kOcc]);
            if (!occ || !(*occ >= 0.0 && *occ <= 1.0)) {
                error::fatalerror(kRoutine, fmt::format("\"{}\": atom site {} ({}): _atom_site_occupancy \"{}\" is "
                                                        "not a number between 0 and 1",
                                                        cif.fname(), n + 1, symbol, *row[kOcc]));
            }
            site.occupancy = *occ;
        }
        // B and U are in Angstrom^2 in the file; the cell keeps nm^2. A value that is given must be a number:
        // only a site with neither takes the default.
        auto displacement = [&](std::size_t column, const char* item) -> std::optional<double> {
            if (!row[column]) return std::nullopt;
            const auto v = tonumber(row[column]);
            if (!v || !std::isfinite(*v)) {
                error::fatalerror(kRoutine, fmt::format("\"{}\": atom site {} ({}): {} \"{}\" is not a {}number",
                                                        cif.fname(), n + 1, symbol, item, *row[column],
                                                        v ? "finite " : ""));
            }
            return v;
        };
        if (const auto B = displacement(kB, "_atom_site_B_iso_or_equiv")) {
            site.B = *B / 100.0;
        } else if (const auto U = displacement(kU, "_atom_site_U_iso_or_equiv")) {
            site.B = 8.0 * std::numbers::pi * std::numbers::pi * *U / 100.0;
        } else {
            site.B = crystal::kDefaultDebyeWaller;
        }
        if (site.B < 0.0) {
            error::fatalerror(kRoutine, fmt::format("\"{}\": atom site {} ({}): negative Debye-Waller factor",
                                                    cif.fname(), n + 1, symbol));
        }
        cell.atoms.push_back(site);
    }
}

}  // namespace

void crystaldata(crystal::UNITCELL& cell, bool verbose)
{
    cell.fname = strings::filename(cell.fname);
    if (cell.fname.empty()) error::fatalerror(kRoutine, "no crystal structure file name given");
    const CifBlock cif(cell.fname);

    // Lengths in Angstrom in the file, nm in the cell.
    cell.a = cif.required({"_cell_length_a", "_cell.length_a"}) / 10.0;
    cell.b = cif.required({"_cell_length_b", "_cell.length_b"}) / 10.0;
    cell.c = cif.required({"_cell_length_c", "_cell.length_c"}) / 10.0;
    cell.alpha = cif.required({"_cell_angle_alpha", "_cell.angle_alpha"});
    cell.beta = cif.required({"_cell_angle_beta", "_cell.angle_beta"});
    cell.gamma = cif.required({"_cell_angle_gamma", "_cell.angle_gamma"});
    crystal::calcmatrices(cell);

    cell.SYM_SGnum = 0;
    cell.SYM_hallnum = 0;
    cell.SYM_SGname.clear();
    readspacegroup(cif, cell);
    readatoms(cif, cell);
    cell.apos.clear();

    if (verbose) {
        fmt::print(" Crystal structure file         : {}\n", cell.fname);
        fmt::print(" Lattice parameters [nm]        : {} {} {}\n", cell.a, cell.b, cell.c);
        fmt::print(" Lattice angles [degrees]       : {} {} {}\n", cell.alpha, cell.beta, cell.gamma);
        fmt::print(" Space group                    : {} ({}), {} operations\n", cell.SYM_SGnum, cell.SYM_SGname,
                   cell.SYM_ops.size());
        for (const crystal::AtomSite& s : cell.atoms) {
            fmt::print(" Atom {:<3} Z = {:<3} at ({}, {}, {}), occupancy {}, B = {} nm^2\n",
                       scatteringtables::element_symbol(s.Z), s.Z, s.pos[0], s.pos[1], s.pos[2], s.occupancy, s.B);
        }
    }
}

int savedatahdf(const crystal::UNITCELL& cell, HDFStack& stack)
{
    int status = hdf_creategroup("CrystalData", stack);
    if (status != 0) return status;
    auto keep = [&status](int s) {
        if (status == 0 && s != 0) status = s;
    };
    keep(hdf_writedatasetstringarray("CrystalFileName", {cell.fname}, 1, stack));
    const double lattice[6] = {cell.a, cell.b, cell.c, cell.alpha, cell.beta, cell.gamma};
    keep(hdf_writedatasetdoublearray1d("LatticeParameters", lattice, 6, stack));
    keep(hdf_writedatasetinteger("SpaceGroupNumber", cell.SYM_SGnum, stack));
    keep(hdf_writedatasetinteger("SpaceGroupSetting", cell.SYM_hallnum, stack));
    keep(hdf_writedatasetstringarray("SpaceGroupSymbol", {cell.SYM_SGname}, 1, stack));
    const auto nsites = static_cast<std::int32_t>(cell.atoms.size());
    keep(hdf_writedatasetinteger("Natomtypes", nsites, stack));
    std::vector<std::int32_t> types;
    std::vector<double> data;
    for (const crystal::AtomSite& s : cell.atoms) {
        types.push_back(s.Z);
        data.insert(data.end(), {s.pos[0], s.pos[1], s.pos[2], s.occupancy, s.B});
    }
    keep(hdf_writedatasetintegerarray1d("Atomtypes", types.data(), nsites, stack));
    keep(hdf_writedatasetdoublearray2d("AtomData", data.data(), 5, nsites, stack));
    keep(hdf_pop(stack));
    return status;
}

}  // namespace hdfsupport

namespace initializershdf {

void initialize_cell(crystal::UNITCELL& cell, diffraction::DYNTYPE& dyn, diffraction::ReflectionRecord& rlp,
                     std::string_view xtalname, float dmin, float voltage, int verbose)
{
    cell = crystal::UNITCELL{};
    cell.fname = std::string(xtalname);
    hdfsupport::crystaldata(cell, verbose != 0);
    cell.voltage = static_cast<double>(voltage);
    diffraction::calcwavelength(cell, rlp, 3, verbose != 0);
    symmetry::calcpositions(cell, "v");
    if (rlp.method.empty()) rlp.method = "WK";
    diffraction::initialize_lut(cell, rlp, static_cast<double>(dmin));
    dyn.U0 = cell.lut(0, 0, 0);
    dyn.dmin = static_cast<double>(dmin);
    // The reflection record starts out holding the transmitted beam's scattering quantities.
    diffraction::calcucg(cell, rlp, {0, 0, 0});
}

}  // namespace initializershdf
