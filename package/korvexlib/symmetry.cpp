// Space-group operations (parsed from text or taken from spglib's database), equivalent atom positions
// and the lattice-centring extinction test.
#include "korvexlib/symmetry.hpp"

#include "korvexlib/error.hpp"

#include <spglib.h>

#include <fmt/format.h>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace symmetry {

namespace {

// Tolerance on fractional coordinates for merging positions and testing translations.
constexpr double kPositionTolerance = 1.0e-4;

// Reduces a fractional coordinate to [0, 1), mapping values within rounding of 1 to 0.
double reduce(double x)
{
    // Floating-point subtraction can round to exactly 1.0 for a tiny negative x such as -1e-17,
    // although the exact result lies in [0, 1). Results within 1e-9 of 1 are therefore mapped to
    // 0, so 0.9999999999 and -1e-17 both reduce to 0.
    double r = x - std::floor(x);
    if (r >= 1.0 - 1.0e-9) r = 0.0;
    // Rounding leftovers below 1e-12 become an exact zero, so callers that test t != 0.0 (optext)
    // see no spurious translation.
    if (std::abs(r) < 1.0e-12) r = 0.0;
    return r;
}

// Each component is reduced on its own, so (-0.25, 1.5, 2) becomes (0.75, 0.5, 0).
Eigen::Vector3d reduce(const Eigen::Vector3d& v) { return {reduce(v[0]), reduce(v[1]), reduce(v[2])}; }

// Periodic distance test between two fractional positions.
bool samesite(const Eigen::Vector3d& p, const Eigen::Vector3d& q)
{
    // Each component difference is compared with its nearest integer, so positions one lattice
    // vector apart match. For example, 0.99995 and 0.00001 differ by 0.99994, which is 6e-5 from 1
    // and within tolerance.
    for (int i = 0; i < 3; ++i) {
        const double d = p[i] - q[i];
        if (std::abs(d - std::round(d)) > kPositionTolerance) return false;
    }
    return true;
}

// Parses one component ("-x+1/2", "x-y", "0.25+z") into a row of R and a translation.
bool parsecomponent(std::string_view s, Eigen::RowVector3i& row, double& t, std::string& why)
{
    // The component is read as a sum of terms, each a run of signs followed by a coordinate letter
    // or a number with an optional /denominator. Letters add into the row and numbers add into t.
    row.setZero();
    t = 0.0;
    std::size_t i = 0;
    bool any = false;
    while (i < s.size()) {
        int sign = 1;
        bool signed_term = false;
        // Signs in one run multiply: "--x" gives +x and "+-x" gives -x. signed_term records that a
        // sign was seen, which every term after the first must have.
        while (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            if (s[i] == '-') sign = -sign;
            signed_term = true;
            ++i;
        }
        if (i >= s.size()) {
            why = fmt::format("dangling sign in \"{}\"", s);
            return false;
        }
        // "xy" or "x1/2" is rejected here, while "x-y" and "x+1/2" pass.
        if (any && !signed_term) {
            why = fmt::format("missing sign between terms in \"{}\"", s);
            return false;
        }
        // Letters are matched without case, so "X" counts as x.
        const char ch = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
        if (ch == 'x' || ch == 'y' || ch == 'z') {
            // ch - 'x' maps x, y, z to columns 0, 1, 2. Repeated letters add, so "x+x" gives
            // coefficient 2 and "x-x" gives 0; parsesymop's determinant test rejects such rows.
            row[ch - 'x'] += sign;
            ++i;
        } else if (std::isdigit(static_cast<unsigned char>(ch)) || ch == '.') {
            // The number is the longest run of digits and dots, and strtod must consume all of it,
            // so "1.2.3" fails as a bad number while ".5" gives 0.5.
            std::size_t j = i;
            while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
            const std::string num(s.substr(i, j - i));
            char* end = nullptr;
            double value = std::strtod(num.c_str(), &end);
            if (end == num.c_str() || *end != '\0') {
                why = fmt::format("bad number \"{}\" in \"{}\"", num, s);
                return false;
            }
            i = j;
            // A '/' after the number makes a fraction whose denominator must be digits only. "1/2"
            // gives 0.5, while "1/" and "1/.5" fail as bad fractions.
            if (i < s.size() && s[i] == '/') {
                ++i;
                std::size_t k = i;
                while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
                if (k == i) {
                    why = fmt::format("bad fraction in \"{}\"", s);
                    return false;
                }
                const double den = std::strtod(std::string(s.substr(i, k - i)).c_str(), nullptr);
                // "1/0" is rejected here instead of producing an infinite translation.
                if (den == 0.0) {
                    why = fmt::format("zero denominator in \"{}\"", s);
                    return false;
                }
                value /= den;
                i = k;
            }
            // A coefficient written before a coordinate ("2x") is not a crystallographic operation.
            if (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) {
                why = fmt::format("coefficient before a coordinate in \"{}\"", s);
                return false;
            }
            // Constants accumulate, so "1/2+1/4" gives t = 0.75. Reduction to [0, 1) happens in
            // parsesymop, not here.
            t += sign * value;
        } else {
            why = fmt::format("unexpected character '{}' in \"{}\"", s[i], s);
            return false;
        }
        any = true;
    }
    // An empty component, such as the middle part of "x,,z", leaves any false.
    if (!any) {
        why = "empty component";
        return false;
    }
    return true;
}

// Tolerance on translations when testing that operations form a group: files write 1/3 as 0.3333 or 1/6 as
// 0.1667, and a product of two such operations lands a few 1e-4 from the listed one.
constexpr double kGroupTolerance = 1.0e-3;

// Same operation up to a lattice translation.
bool sameop(const crystal::SymOp& p, const crystal::SymOp& q)
{
    // Rotation parts must match exactly. Translations are compared modulo whole numbers with the
    // looser group tolerance, so t = 0.3333 matches 1/3 and 1.5 matches 0.5.
    if (p.R != q.R) return false;
    for (int i = 0; i < 3; ++i) {
        const double d = p.t[i] - q.t[i];
        if (std::abs(d - std::round(d)) > kGroupTolerance) return false;
    }
    return true;
}

}  // namespace

// Each row becomes one component: signed letters with a coefficient 1 left unwritten, then the
// reduced translation. Row (0,-1,0) with t = -0.5 gives "-y+0.5"; an all-zero row with zero
// translation gives "0".
std::string optext(const crystal::SymOp& op)
{
    std::string out;
    for (int r = 0; r < 3; ++r) {
        std::string c;
        for (int k = 0; k < 3; ++k) {
            const int v = op.R(r, k);
            if (v == 0) continue;
            // Only a negative coefficient writes its sign on the first term; later positive terms
            // get '+'.
            if (v < 0)
                c += '-';
            else if (!c.empty())
                c += '+';
            if (std::abs(v) != 1) c += fmt::format("{}", std::abs(v));
            c += static_cast<char>('x' + k);
        }
        const double t = reduce(op.t[r]);
        // Four significant digits, so 1/3 prints as 0.3333 and 0.25 as 0.25.
        if (t != 0.0) c += fmt::format("+{:.4g}", t);
        if (c.empty()) c = "0";
        out += (r == 0 ? "" : ",") + c;
    }
    return out;
}

// The tests run in order (count, identity, duplicates, closure), and the first one that fails
// fills why.
bool checkgroup(const std::vector<crystal::SymOp>& ops, std::string& why)
{
    const std::size_t n = ops.size();
    // The count is tested first so an oversized list never reaches the closure test, whose cost
    // grows with n squared.
    if (n > kMaxGroupOperations) {
        why = fmt::format("{} operations, more than the {} that any space group has even in a supercell setting", n,
                          kMaxGroupOperations);
        return false;
    }
    // Each operation is compared with a default-constructed SymOp. Because sameop allows lattice
    // translations, x+1,y,z also counts as this one.
    const crystal::SymOp identity;
    if (std::none_of(ops.begin(), ops.end(), [&](const crystal::SymOp& op) { return sameop(op, identity); })) {
        why = "the identity x,y,z is not among them";
        return false;
    }
    // Operations sharing a rotation part differ by a translation only; lookups go through these classes.
    std::vector<std::vector<std::size_t>> classes;
    // Searches classes by the rotation of each class's first member. The returned pointer points
    // into classes and is invalid once classes grows, so it is used before any push_back on
    // classes.
    auto classof = [&](const Eigen::Matrix3i& R) -> const std::vector<std::size_t>* {
        for (const auto& c : classes) {
            if (ops[c.front()].R == R) return &c;
        }
        return nullptr;
    };
    for (std::size_t i = 0; i < n; ++i) {
        // Duplicates are looked for only among operations with the same rotation. The message
        // gives the earlier number first, e.g. "operations 2 and 5".
        if (const auto* c = classof(ops[i].R)) {
            for (std::size_t j : *c) {
                if (sameop(ops[i], ops[j])) {
                    why = fmt::format("operations {} and {} are the same ({})", j + 1, i + 1, optext(ops[i]));
                    return false;
                }
            }
            // The class index is recovered from the pointer because classof returns a const
            // pointer. Appending to the inner vector does not move the classes entries.
            classes[static_cast<std::size_t>(c - classes.data())].push_back(i);
        } else {
            classes.push_back({i});
        }
    }
    // Closed under composition: (R1, t1)(R2, t2) = (R1 R2, R1 t2 + t1), modulo lattice translations.
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            crystal::SymOp product;
            product.R = ops[i].R * ops[j].R;
            // For example, (-x,-y,z) composed with (x+1/2,y,z) gives R = diag(-1,-1,1) and t =
            // (-1/2,0,0), which sameop matches against -x+1/2,-y,z.
            product.t = ops[i].R.cast<double>() * ops[j].t + ops[i].t;
            const auto* c = classof(product.R);
            // A product whose rotation has no class is missing outright; otherwise only that
            // class's translations are compared.
            if (c == nullptr ||
                std::none_of(c->begin(), c->end(), [&](std::size_t k) { return sameop(ops[k], product); })) {
                why = fmt::format("the product of operations {} ({}) and {} ({}) is {}, which is not in the list",
                                  i + 1, optext(ops[i]), j + 1, optext(ops[j]), optext(product));
                return false;
            }
        }
    }
    return true;
}

bool parsesymop(std::string_view text, crystal::SymOp& op, std::string& why)
{
    // Blanks carry no meaning; some files quote the operation or separate components by blanks only.
    std::string s;
    // Quotes and blanks are dropped before splitting, so "'-x, y+1/2, z'" becomes "-x,y+1/2,z".
    for (char ch : text) {
        if (ch != ' ' && ch != '\t' && ch != '\'' && ch != '"') s.push_back(ch);
    }
    std::vector<std::string_view> parts;
    std::string_view rest = s;
    // Splits at every comma. A trailing comma leaves an empty fourth part, so "x,y,z," fails the
    // count test.
    for (;;) {
        const std::size_t comma = rest.find(',');
        parts.push_back(rest.substr(0, comma));
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    if (parts.size() != 3) {
        why = fmt::format("\"{}\" does not have three components", text);
        return false;
    }
    for (int r = 0; r < 3; ++r) {
        Eigen::RowVector3i row;
        double t = 0.0;
        // On failure, parsecomponent has already filled why, and op may hold the rows parsed
        // before it.
        if (!parsecomponent(parts[static_cast<std::size_t>(r)], row, t, why)) return false;
        op.R.row(r) = row;
        // "-x+3/2" stores t = 0.5 and "x-1/4" stores 0.75.
        op.t[r] = reduce(t);
    }
    // Only integer determinants ±1 pass: "x+y,y,z" (1) and "-x,-y,-z" (-1) are accepted, and
    // "x,x,z" (0) is rejected.
    const int det = op.R.determinant();
    if (det != 1 && det != -1) {
        why = fmt::format("\"{}\" is not an isometry (determinant {})", text, det);
        return false;
    }
    return true;
}

int standardhallnumber(int itnumber)
{
    if (itnumber < 1 || itnumber > 230) return 0;
    // Settings are scanned in spglib's Hall-number order and the first one with the group number
    // wins, so each call makes up to 530 lookups.
    for (int hall = 1; hall <= 530; ++hall) {
        if (spg_get_spacegroup_type(hall).number == itnumber) return hall;
    }
    return 0;
}

namespace {

// A space-group symbol without blanks, underscores and quotes, in lower case.
std::string squeeze(std::string_view s)
{
    std::string out;
    for (char ch : s) {
        if (ch != ' ' && ch != '_' && ch != '\'' && ch != '"') {
            out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
        }
    }
    return out;
}

}  // namespace

int hallnumberfromsymbol(std::string_view hallsymbol)
{
    // Both sides are squeezed, so "-P 2ybc" and "-p2ybc" find the same entry.
    const std::string want = squeeze(hallsymbol);
    // An empty or all-blank symbol returns 0 without scanning the table.
    if (want.empty()) return 0;
    for (int hall = 1; hall <= 530; ++hall) {
        if (squeeze(spg_get_spacegroup_type(hall).hall_symbol) == want) return hall;
    }
    return 0;
}

namespace {

// The Hermann-Mauguin names of one setting (Hall number), squeezed: the group's standard short symbol when
// `withgroup`, then this setting's full symbol and its parts ("P 2_1/c = P 1 2_1/n 1"), and a monoclinic
// setting's short symbol, which leaves out the 1s of its full one ("P 1 2_1/n 1" is "P 2_1/n").
std::vector<std::string> settingnames(int hall, bool withgroup)
{
    const SpglibSpacegroupType type = spg_get_spacegroup_type(hall);
    // The order is the full symbol, then (with withgroup) the short symbol, then the '='-separated
    // parts of spglib's international field.
    std::vector<std::string> names{type.international_full};
    if (withgroup) names.emplace_back(type.international_short);
    for (std::string_view rest = type.international; !rest.empty();) {
        const std::size_t eq = rest.find('=');
        names.emplace_back(rest.substr(0, eq));
        rest = eq == std::string_view::npos ? std::string_view{} : rest.substr(eq + 1);
    }
    // Only groups 3 to 15 (monoclinic) get the extra short name.
    if (type.number >= 3 && type.number <= 15) {
        // Splits the full symbol into words at blanks. "P 1 2_1/n 1" gives P, 1, 2_1/n, 1; the two
        // 1s among the last three words are dropped to give "P2_1/n".
        std::vector<std::string> parts{""};
        for (const char ch : std::string_view(type.international_full)) {
            if (ch != ' ') {
                parts.back().push_back(ch);
            } else if (!parts.back().empty()) {
                parts.emplace_back();
            }
        }
        if (parts.size() == 4 && std::count(parts.begin() + 1, parts.end(), "1") == 2) {
            std::string monoclinic;
            for (const std::string& p : parts) {
                if (p != "1") monoclinic += p;
            }
            names.push_back(monoclinic);
        }
    }
    // Names are squeezed like the wanted symbol, so comparisons ignore blanks, underscores, quotes
    // and case.
    for (std::string& name : names) name = squeeze(name);
    return names;
}

// The text from ':' on is dropped, so "F d -3 m:2" is compared as "fd-3m".
std::string wanted(std::string_view hmsymbol) { return squeeze(hmsymbol.substr(0, hmsymbol.find(':'))); }

}  // namespace

int itnumberfromhmsymbol(std::string_view hmsymbol)
{
    const std::string want = wanted(hmsymbol);
    if (want.empty()) return 0;
    for (int hall = 1; hall <= 530; ++hall) {
        // The first setting with a matching name gives the number, so a name shared by settings of
        // different groups resolves to the lowest Hall number.
        const std::vector<std::string> names = settingnames(hall, true);
        if (std::find(names.begin(), names.end(), want) != names.end()) return spg_get_spacegroup_type(hall).number;
    }
    return 0;
}

bool hmsymbolnamesanothersetting(std::string_view hmsymbol, int itnumber)
{
    const std::string want = wanted(hmsymbol);
    const int standard = standardhallnumber(itnumber);
    if (want.empty() || standard == 0) return false;
    // The group's own short symbol, or any name of its standard setting, stands for that setting.
    const std::vector<std::string> own = settingnames(standard, true);
    // A name of the standard setting returns false before other settings are searched.
    if (std::find(own.begin(), own.end(), want) != own.end()) return false;
    for (int hall = 1; hall <= 530; ++hall) {
        // Only non-standard settings of the same group are searched, and their names are taken
        // without the short symbol.
        if (hall == standard || spg_get_spacegroup_type(hall).number != itnumber) continue;
        const std::vector<std::string> names = settingnames(hall, false);
        if (std::find(names.begin(), names.end(), want) != names.end()) return true;
    }
    return false;
}

void getdatabasesymmetry(crystal::UNITCELL& cell, int hallnumber)
{
    // Hall numbers outside 1..530 are rejected before spglib is called.
    if (hallnumber < 1 || hallnumber > 530) {
        error::fatalerror("getdatabasesymmetry", fmt::format("no space-group setting with Hall number {} for {}",
                                                             hallnumber, cell.fname));
    }
    // 192 entries: 48 point operations times 4 centring translations.
    int rotations[192][3][3];
    double translations[192][3];
    const int n = spg_get_symmetry_from_database(rotations, translations, hallnumber);
    if (n <= 0) {
        error::fatalerror("getdatabasesymmetry",
                          fmt::format("spglib has no operations for Hall number {} ({})", hallnumber, cell.fname));
    }
    // The database operations replace any that the cell already held.
    cell.SYM_ops.clear();
    for (int i = 0; i < n; ++i) {
        crystal::SymOp op;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) op.R(r, c) = rotations[i][r][c];
            op.t[r] = reduce(translations[i][r]);
        }
        cell.SYM_ops.push_back(op);
    }
    const SpglibSpacegroupType type = spg_get_spacegroup_type(hallnumber);
    cell.SYM_hallnum = hallnumber;
    cell.SYM_SGnum = type.number;
    cell.SYM_SGname = type.international_short;
    // SYM_SGnum has just been set from spglib's table, so this call only runs the group test and
    // sets the centrosymmetry flag.
    identifyspacegroup(cell);
}

void identifyspacegroup(crystal::UNITCELL& cell)
{
    // spglib assumes a group: a list that is not one (an operation listed twice, no identity, a missing
    // product) makes it read past its tables. A file whose operations are not a group cannot be used.
    if (std::string why; !checkgroup(cell.SYM_ops, why)) {
        error::fatalerror("identifyspacegroup",
                          fmt::format("\"{}\": the symmetry operations do not form a group: {}", cell.fname, why));
    }
    // The flag is reset first and set when -I is present with any translation, so -x+1/2,-y,-z
    // counts.
    cell.SYM_centrosymmetric = false;
    for (const crystal::SymOp& op : cell.SYM_ops) {
        if (op.R == -Eigen::Matrix3i::Identity()) cell.SYM_centrosymmetric = true;
    }
    // A number already set is kept; spglib is asked only when SYM_SGnum is 0.
    if (cell.SYM_SGnum != 0 || cell.SYM_ops.empty()) return;
    const int n = static_cast<int>(cell.SYM_ops.size());
    // Flat arrays laid out as spglib's int[n][3][3] and double[n][3], operation after operation,
    // so the casts below view them in that form.
    std::vector<int> rot(static_cast<std::size_t>(9 * n));
    std::vector<double> trans(static_cast<std::size_t>(3 * n));
    for (int i = 0; i < n; ++i) {
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) rot[static_cast<std::size_t>(9 * i + 3 * r + c)] = cell.SYM_ops[i].R(r, c);
            trans[static_cast<std::size_t>(3 * i + r)] = cell.SYM_ops[i].t[r];
        }
    }
    // Copies cell.dsm element by element, so its columns must be the basis vectors.
    double lattice[3][3];  // basis vectors as columns, as spglib expects
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) lattice[r][c] = cell.dsm(r, c);
    }
    // spglib identifies the group from the operations with tolerance 1e-5.
    const SpglibSpacegroupType type = spg_get_spacegroup_type_from_symmetry(
        reinterpret_cast<int(*)[3][3]>(rot.data()), reinterpret_cast<double(*)[3]>(trans.data()), n, lattice,
        1.0e-5);
    // A result of 0 leaves SYM_SGnum at 0 and SYM_SGname unchanged.
    if (type.number > 0) {
        cell.SYM_SGnum = type.number;
        cell.SYM_SGname = type.international_short;
    }
}

void calcpositions(crystal::UNITCELL& cell, std::string_view sw)
{
    if (sw != "v") {
        error::fatalerror("calcpositions", fmt::format("unknown switch \"{}\" (expected \"v\")", sw));
    }
    if (cell.SYM_ops.empty()) {
        error::fatalerror("calcpositions", fmt::format("no space-group operations in the cell of {}", cell.fname));
    }
    // One list per atom site, emptied first so that a second call does not append.
    cell.apos.assign(cell.atoms.size(), {});
    for (std::size_t i = 0; i < cell.atoms.size(); ++i) {
        std::vector<Eigen::Vector3d>& list = cell.apos[i];
        for (const crystal::SymOp& op : cell.SYM_ops) {
            // Applies each operation to the site's fractional position and keeps only positions
            // not yet in the list. An atom at the origin under x,y,z and -x,-y,-z yields a single
            // position.
            const Eigen::Vector3d p = reduce(Eigen::Vector3d(op.R.cast<double>() * cell.atoms[i].pos + op.t));
            bool known = false;
            for (const Eigen::Vector3d& q : list) {
                if (samesite(p, q)) {
                    known = true;
                    break;
                }
            }
            if (!known) list.push_back(p);
        }
    }
}

// Collects pure translations: identity rotation and non-zero reduced translation, with duplicates
// merged. An I-centred cell gives (0.5, 0.5, 0.5).
std::vector<Eigen::Vector3d> centringvectors(const crystal::UNITCELL& cell)
{
    std::vector<Eigen::Vector3d> out;
    for (const crystal::SymOp& op : cell.SYM_ops) {
        if (op.R != Eigen::Matrix3i::Identity()) continue;
        const Eigen::Vector3d t = reduce(op.t);
        if (samesite(t, Eigen::Vector3d::Zero())) continue;
        bool known = false;
        for (const Eigen::Vector3d& q : out) known = known || samesite(t, q);
        if (!known) out.push_back(t);
    }
    return out;
}

bool isgallowed(const crystal::UNITCELL& cell, const std::array<int, 3>& g)
{
    for (const Eigen::Vector3d& t : centringvectors(cell)) {
        const double phase = g[0] * t[0] + g[1] * t[1] + g[2] * t[2];
        if (std::abs(phase - std::round(phase)) > kPositionTolerance) return false;
    }
    return true;
}

}  // namespace symmetry
