/*
 * Turns the command line of tavrix-map into a MapOptions, and holds the help text and the reading
 * of memory sizes. Parsing has two passes: a loop takes the arguments in any order and checks each
 * value by itself, then a chain of checks looks at the combinations. The small readers at the top
 * share one habit: they return false on bad text and may already have changed their output, so
 * callers store a value only after success. The first failure ends the parsing with its reason in
 * the error string. No file is opened here, so limits that depend on the stack, such as its number
 * of rows or images, are not checked.
 */
#include "map/mapoptions.h"

#include <QRegularExpression>

#include <cmath>

namespace {

// Qt also reads words such as "inf" and "nan" as numbers, and isfinite refuses them, so the
// comparisons made by callers never meet a NaN. On text that is no number v becomes 0.
bool toDouble(const QString& s, double& v) {
    bool ok = false;
    v = s.toDouble(&ok);
    return ok && std::isfinite(v);
}

// Takes whole decimal numbers only: "2.5", empty text and values beyond the range of int are
// refused, and v is then 0.
bool toInt(const QString& s, int& v) {
    bool ok = false;
    v = s.toInt(&ok);
    return ok;
}

// The ends may be negative or fractional but must differ: "7000:7100" passes, "7100:7000" and
// "7100:7100" do not. On failure r may hold one new end, so it must not be used.
bool toRange(const QString& s, MapRange& r) {
    const QStringList p = s.split(':');
    return p.size() == 2 && toDouble(p[0], r.from) && toDouble(p[1], r.to) && r.from < r.to;
}

// "A:B" with 0 <= A < B.
bool toSpan(const QString& s, std::pair<int, int>& span) {
    // Both ends are read into locals and copied only when the whole text is good, so span keeps
    // its old value on failure. The smallest span is one wide, such as "0:1".
    const QStringList p = s.split(':');
    int a = 0, b = 0;
    if (p.size() != 2 || !toInt(p[0], a) || !toInt(p[1], b) || a < 0 || b <= a) return false;
    span = {a, b};
    return true;
}

} // namespace

// Reads a size with an optional one-letter unit in either case, in steps of 1024. For "1.5G" the
// unit is 1024 to the power 3, which gives 1610612736 bytes.
bool parseMemorySize(const QString& text, qint64& bytes) {
    QString t = text.trimmed();
    double unit = 1;
    if (!t.isEmpty()) {
        const QChar last = t.back().toUpper();
        // The position in the string gives the power: K is at 0 and means 1024, T is at 3 and
        // means 1024 to the power 4. A digit is not found, gives -1 and leaves the unit at 1.
        // "1GB" ends in no known letter, so the B stays and the number fails to read.
        const int at = QStringLiteral("KMGT").indexOf(last);
        if (at >= 0) {
            unit = std::pow(1024.0, at + 1);
            t.chop(1);
        }
    }
    double v = 0;
    // The product is compared as a double before the cast, because converting a double beyond the
    // range of qint64 is undefined. The limit lies a little under the largest qint64, about
    // 9.22e18. A lone "G" leaves empty text, which fails here too.
    if (!toDouble(t, v) || v <= 0 || v * unit > 9.0e18) return false;
    bytes = qint64(v * unit);
    // A fraction of a byte is cut off, so "0.5" ends as 0 and is refused, while "0.5K" gives 512.
    return bytes > 0;
}

// The text is fixed and not built from the parser's tables: an option, default or limit changed in
// parseMapOptions or MapOptions has to be changed here by hand as well.
QString mapUsage() {
    return QStringLiteral(
        "Usage: tavrix-map STACK [options] -o OUTDIR\n"
        "       tavrix-map --analysis FILE [--rows Y0:Y1] [output options] -o OUTDIR\n"
        "Loads an imaging-XAFS energy stack and writes what is asked for into OUTDIR.\n"
        "STACK is a multi-page TIFF, an HDF5 file, a folder of images, a text file listing\n"
        "image files, or several image files.\n"
        "\n"
        "Input:\n"
        "  --energies FILE    energy list (eV, or keV when every value is below 100)\n"
        "  --flat FILE        flat-field image(s); --dark FILE  dark image(s)\n"
        "  --flat-index FILE  for each flat image, the index of the image it belongs to\n"
        "  --i0 VALUE         constant I0: mu t = -ln(I / I0) (without a flat)\n"
        "  --h5-data PATH --h5-energy PATH --h5-flat PATH --h5-dark PATH\n"
        "  --h5-flat-index PATH\n"
        "                     HDF5 dataset paths (found by layout when not given)\n"
        "  --bin N            bin N x N pixels at load (1, 2 or 4)\n"
        "  --pixel-size UM    the detector's pixel in micrometres (else the HDF5 file's)\n"
        "Output:\n"
        "  -o OUTDIR          output folder (made when missing)\n"
        "  --mut              OUTDIR/mut.tif (float32, one page per energy, NaN invalid)\n"
        "                     and OUTDIR/energies.txt (eV)\n"
        "Alignment:\n"
        "  --align            register the images and write OUTDIR/shifts.csv\n"
        "  --align-ref INDEX  to image INDEX (default: the one with the most contrast)\n"
        "  --align-chain      each image to its neighbour, shifts accumulated\n"
        "  --align-region X,Y,W,H  region of the reference image to match\n"
        "  --shifts-in FILE   apply the shifts of a CSV file (index, energy, dx, dy)\n"
        "Per-pixel analysis (with at least one --ref):\n"
        "  --ref NAME=FILE    reference spectrum (repeat for each reference)\n"
        "  --ref-shift NAME=DE  shift reference NAME by DE eV (as the window's dE)\n"
        "  --fit-shifts       find each reference's shift that fits best, and use it\n"
        "  --fit-shifts-range DE  search the shifts within +-DE eV (default 5)\n"
        "  --pre E1:E2        pre-edge range (eV); --post E3:E4  post-edge range (eV)\n"
        "  --e0 E             fixed edge energy (default: per pixel, by --e0-rule)\n"
        "  --e0-rule R        half | derivative: E0 at half height (default) or at the\n"
        "                     steepest slope, both over 5 eV\n"
        "  --fit E5:E6        fit range (eV)\n"
        "  --mode M           nonneg | sum1 | both | free (default both)\n"
        "  --victoreen        Victoreen pre- and post-edge lines instead of straight ones\n"
        "  --mask-k K         leave out pixels whose edge jump is below K x pre-edge noise\n"
        "                     (default 3; 0 keeps every pixel with a positive jump)\n"
        "  --max-rfactor R    leave out pixels whose R-factor is above R\n"
        "  --rows Y0:Y1       only rows Y0 to Y1 - 1 (a band of a larger job); only they\n"
        "                     are read\n"
        "  --slices Z0:Z1     only z slices Z0 to Z1 - 1 of a volume stack\n"
        "Exploration (the whole image: refused with --rows; --pre, --post, --e0 and\n"
        "--mask-k as above, taken from the stack's mean spectrum when not given; E0 fixed):\n"
        "  --pca K            principal components: OUTDIR/pca-scores.tif (K pages),\n"
        "                     pca-eigen.csv, pca-components.csv, and with --ref\n"
        "                     target-test.csv (how well K components give each reference)\n"
        "  --pca-range E1:E2  energies analysed (default: all)\n"
        "  --pca-mut          analyse mu t instead of normalised spectra\n"
        "  --pca-uncentred    components of the spectra, not of their spread about the mean\n"
        "                     significant components: eigenvalues above 2 x the mean\n"
        "                     pre-edge noise variance\n"
        "  --clusters N       k-means on the first K scores (without --pca: on the\n"
        "                     significant ones): clusters.tif, cluster-spectra.csv\n"
        "  --seed S           seed of the k-means++ starts (default 1)\n"
        "  --cluster-starts M starts, the best kept (default 10)\n"
        "  --unmix K          non-negative unmixing of K (1 to 6) components, started from\n"
        "                     K clusters: unmix-abundances.tif, unmix-spectra.csv,\n"
        "                     unmix-residual.tif\n"
        "  --unmix-sum1       abundances add up to one\n"
        "  --unmix-tol T      stop when the squared residual falls by less than T times\n"
        "                     itself (default 1e-6)\n"
        "  --unmix-iter I     at most I iterations (default 200)\n"
        "  --threads N        threads to use (default: every core)\n"
        "Larger than memory and clusters:\n"
        "  --memory SIZE      memory to stay within (bytes, or with K, M, G or T); a stack\n"
        "                     that does not fit is analysed band by band\n"
        "                     (default: what the machine has available)\n"
        "  --print-size       print WIDTH HEIGHT ENERGIES [SLICES] of the stack and end\n"
        "Analysis file (HDF5, read by other programs too):\n"
        "  --analysis FILE    run a saved analysis again in place of STACK: its stack, shifts,\n"
        "                     references, settings and exploration (not with --rows); only\n"
        "                     -o, --rows, --threads, --memory and output options may come\n"
        "                     with it\n"
        "  --save-analysis FILE  save the analysis (stack, shifts, references, settings,\n"
        "                     maps, exploration) at the end; not with --rows\n"
        "  --save-stack embed|refer  the stack in the file (default), or its source files by\n"
        "                     path and checksum\n"
        "  --help             this text\n");
}

// Expects the arguments without the program's name, since a word that is no option is taken as
// part of STACK. When an option is repeated the last value wins, but --ref, --ref-shift and stack
// files add up. The options are filled in as they are read, so after a false return they are half
// set and must not be used.
bool parseMapOptions(const QStringList& args, MapOptions& o, QString& error) {
    // Takes the argument after option i and moves i onto it, so that the loop does not read the
    // value as an option of its own. The value may begin with a dash, which lets "--align-region
    // -5,0,20,20" through to its own check.
    auto value = [&](int& i, const QString& name, QString& v) {
        if (i + 1 >= args.size()) {
            error = QStringLiteral("%1 needs a value").arg(name);
            return false;
        }
        v = args[++i];
        return true;
    };
    QStringList given; // the options, for what may come with --analysis
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args[i];
        // Values never get here because value() has stepped over them. A lone "-" does not count
        // as an option and ends up in the stack list.
        if (a.startsWith('-') && a.size() > 1) given << a;
        QString v;
        // Scratch for the readers, made anew for each argument so that nothing carries over from
        // the option before.
        double d = 0;
        int n = 0;
        MapRange r;
        if (a == "--help" || a == "-h") {
            // Parsing goes on after this, so a faulty option later in the line is still reported
            // instead of the help.
            o.help = true;
        } else if (a == "--mut") {
            o.mut = true;
        } else if (a == "--align") {
            o.align = true;
        } else if (a == "--align-chain") {
            o.alignChain = true;
        } else if (a == "--victoreen") {
            o.victoreen = true;
        } else if (a == "--fit-shifts") {
            o.fitShifts = true;
        } else if (a == "--fit-shifts-range" || a == "--max-rfactor") {
            if (!value(i, a, v)) return false;
            if (!toDouble(v, d) || d <= 0) {
                error = QStringLiteral("%1 needs a positive number, not \"%2\"").arg(a, v);
                return false;
            }
            if (a == "--max-rfactor")
                o.maxRFactor = d;
            else
                o.fitShiftsRange = d;
        } else if (a == "--e0-rule") {
            if (!value(i, a, v)) return false;
            if (v != "half" && v != "derivative") {
                error = QStringLiteral("--e0-rule takes half or derivative, not \"%1\"").arg(v);
                return false;
            }
            o.e0Rule = v;
        } else if (a == "--ref-shift") {
            if (!value(i, a, v)) return false;
            // Split at the last equals sign, since the shift after it is a number and cannot hold
            // one. A result of -1 means no sign at all and 0 an empty name, and both are refused.
            const int eq = v.lastIndexOf('=');
            if (eq <= 0 || !toDouble(v.mid(eq + 1), d)) {
                error =
                    QStringLiteral("--ref-shift needs NAME=DE with DE in eV, not \"%1\"").arg(v);
                return false;
            }
            // The name is compared with the references only after the loop, so --ref-shift may
            // stand before its --ref.
            o.refShifts.emplace_back(v.left(eq), d);
        } else if (a == "--pca-mut" || a == "--pca-uncentred" || a == "--unmix-sum1") {
            (a == "--pca-mut"         ? o.pcaMut
             : a == "--pca-uncentred" ? o.pcaUncentred
                                      : o.unmixSum1) = true;
        } else if (a == "--pca" || a == "--clusters" || a == "--unmix" || a == "--cluster-starts" ||
                   a == "--unmix-iter") {
            if (!value(i, a, v)) return false;
            // The upper limit is 6 for --unmix and 1048576 for the other counts, which keeps
            // absurd values from reaching the analysis.
            const int most = a == "--unmix" ? 6 : 1 << 20;
            if (!toInt(v, n) || n < 1 || n > most) {
                error = a == "--unmix"
                            ? QStringLiteral("--unmix needs 1 to 6 components, not \"%1\"").arg(v)
                            : QStringLiteral("%1 needs a count of 1 or more, not \"%2\"").arg(a, v);
                return false;
            }
            if (a == "--pca")
                o.pca = n;
            else if (a == "--clusters")
                o.clusters = n;
            else if (a == "--unmix")
                o.unmix = n;
            else if (a == "--cluster-starts")
                o.clusterStarts = n;
            else
                o.unmixIter = n;
        } else if (a == "--pca-range") {
            if (!value(i, a, v)) return false;
            if (!toRange(v, r)) {
                error = QStringLiteral("%1 needs FROM:TO in eV with FROM below TO, not \"%2\"")
                            .arg(a, v);
                return false;
            }
            o.pcaRange = r;
        } else if (a == "--seed") {
            if (!value(i, a, v)) return false;
            bool ok = false;
            // Read as an unsigned 64-bit number rather than through toInt, so seeds above the
            // range of int work and a negative one is refused.
            o.seed = v.toULongLong(&ok);
            if (!ok) {
                error =
                    QStringLiteral("--seed needs a whole number of 0 or more, not \"%1\"").arg(v);
                return false;
            }
        } else if (a == "--unmix-tol") {
            if (!value(i, a, v)) return false;
            // Unlike the options that need a positive number, 0 is allowed here.
            if (!toDouble(v, d) || d < 0) {
                error =
                    QStringLiteral("--unmix-tol needs a number of 0 or more, not \"%1\"").arg(v);
                return false;
            }
            o.unmixTol = d;
        } else if (a == "-o" || a == "--energies" || a == "--flat" || a == "--dark" ||
                   a == "--h5-data" || a == "--h5-energy" || a == "--h5-flat" || a == "--h5-dark" ||
                   a == "--flat-index" || a == "--h5-flat-index" || a == "--shifts-in") {
            if (!value(i, a, v)) return false;
            // One branch serves every option that simply stores text, by choosing the address of
            // its field. The last field is the fall-through: an option added to the condition
            // above without an arm of its own here would overwrite the --shifts-in file.
            QString* dst = a == "-o"                ? &o.outDir
                           : a == "--energies"      ? &o.energies
                           : a == "--flat"          ? &o.flat
                           : a == "--dark"          ? &o.dark
                           : a == "--h5-data"       ? &o.h5Data
                           : a == "--h5-energy"     ? &o.h5Energy
                           : a == "--h5-flat"       ? &o.h5Flat
                           : a == "--h5-dark"       ? &o.h5Dark
                           : a == "--flat-index"    ? &o.flatIndex
                           : a == "--h5-flat-index" ? &o.h5FlatIndex
                                                    : &o.shiftsIn;
            *dst = v;
        } else if (a == "--i0") {
            if (!value(i, a, v)) return false;
            // I0 divides the intensity inside a logarithm, so zero and negative values have no
            // meaning.
            if (!toDouble(v, d) || d <= 0) {
                error = QStringLiteral("--i0 needs a positive number, not \"%1\"").arg(v);
                return false;
            }
            o.i0 = d;
        } else if (a == "--pixel-size") {
            if (!value(i, a, v)) return false;
            if (!toDouble(v, d) || d <= 0) {
                error = QStringLiteral("--pixel-size needs a positive number of micrometres, "
                                       "not \"%1\"")
                            .arg(v);
                return false;
            }
            o.pixelSizeUm = d;
        } else if (a == "--bin") {
            if (!value(i, a, v)) return false;
            if (!toInt(v, n) || (n != 1 && n != 2 && n != 4)) {
                error = QStringLiteral("--bin takes 1, 2 or 4, not \"%1\"").arg(v);
                return false;
            }
            o.bin = n;
        } else if (a == "--align-ref") {
            if (!value(i, a, v)) return false;
            // Only negative numbers can be refused here, because the number of images is not known
            // before the stack is opened.
            if (!toInt(v, n) || n < 0) {
                error = QStringLiteral("--align-ref needs an image index, not \"%1\"").arg(v);
                return false;
            }
            o.alignRef = n;
        } else if (a == "--align-region") {
            if (!value(i, a, v)) return false;
            const QStringList p = v.split(',');
            std::vector<int> rect;
            // Parts that are no whole numbers are dropped, so the count of rect shows whether
            // every part was read.
            for (const QString& s : p)
                if (toInt(s, n)) rect.push_back(n);
            // Both counts are needed: "1,2,x,3,4" leaves four numbers from five parts, and
            // "1,x,3,4" three from four. They also come first so that rect[2] and rect[3] exist
            // when they are read. X and Y may be negative at this point.
            if (p.size() != 4 || rect.size() != 4 || rect[2] <= 0 || rect[3] <= 0) {
                error = QStringLiteral("--align-region needs X,Y,W,H with W and H above 0, "
                                       "not \"%1\"")
                            .arg(v);
                return false;
            }
            o.alignRegion = rect;
        } else if (a == "--ref") {
            if (!value(i, a, v)) return false;
            // Split at the first equals sign, so the file's path may hold more of them:
            // "Fe=a=b.txt" is the reference Fe from a=b.txt. The name itself therefore cannot
            // contain one.
            const int eq = v.indexOf('=');
            if (eq <= 0 || eq == v.size() - 1) {
                error = QStringLiteral("--ref needs NAME=FILE, not \"%1\"").arg(v);
                return false;
            }
            const QString name = v.left(eq);
            // The name becomes part of the file name of the reference's map, so a separator or a
            // dot folder could lead out of OUTDIR. Both kinds of slash are refused on every
            // platform. Repeated names are not looked for here.
            if (name.contains(QRegularExpression(QStringLiteral("[/\\\\]"))) || name == "." ||
                name == "..") {
                error = QStringLiteral("a reference name may not hold a path: \"%1\"").arg(name);
                return false;
            }
            o.refs.emplace_back(name, v.mid(eq + 1));
        } else if (a == "--pre" || a == "--post" || a == "--fit") {
            if (!value(i, a, v)) return false;
            // Each range is checked by itself: whether the pre-edge, post-edge and fit ranges suit
            // one another or the energies is not decided here.
            if (!toRange(v, r)) {
                error = QStringLiteral("%1 needs FROM:TO in eV with FROM below TO, not \"%2\"")
                            .arg(a, v);
                return false;
            }
            (a == "--pre" ? o.pre : a == "--post" ? o.post : o.fit) = r;
        } else if (a == "--e0" || a == "--mask-k") {
            if (!value(i, a, v)) return false;
            // An edge energy may be any finite number here, while the noise factor may not be
            // negative. A factor of 0 is a real setting and must pass.
            if (!toDouble(v, d) || (a == "--mask-k" && d < 0)) {
                error = QStringLiteral("%1 needs a number, not \"%2\"").arg(a, v);
                return false;
            }
            (a == "--e0" ? o.e0 : o.maskK) = d;
        } else if (a == "--mode") {
            if (!value(i, a, v)) return false;
            if (v != "nonneg" && v != "sum1" && v != "both" && v != "free") {
                error =
                    QStringLiteral("--mode takes nonneg, sum1, both or free, not \"%1\"").arg(v);
                return false;
            }
            o.mode = v;
        } else if (a == "--rows") {
            if (!value(i, a, v)) return false;
            const QStringList p = v.split(':');
            int y0 = 0, y1 = 0;
            // Y1 is exclusive, so "0:256" means rows 0 to 255. It is not held against the height
            // of the image, which is unknown here; a band that reaches past the last row ends
            // there.
            if (p.size() != 2 || !toInt(p[0], y0) || !toInt(p[1], y1) || y0 < 0 || y1 <= y0) {
                error = QStringLiteral("--rows needs Y0:Y1 with 0 <= Y0 < Y1, not \"%1\"").arg(v);
                return false;
            }
            o.rows = std::make_pair(y0, y1);
        } else if (a == "--slices") {
            if (!value(i, a, v)) return false;
            std::pair<int, int> span;
            // The same rule as for --rows, counted in slices: "4:8" means slices 4 to 7.
            if (!toSpan(v, span)) {
                error = QStringLiteral("--slices needs Z0:Z1 with 0 <= Z0 < Z1, not \"%1\"").arg(v);
                return false;
            }
            o.slices = span;
        } else if (a == "--memory") {
            if (!value(i, a, v)) return false;
            qint64 bytes = 0;
            // The size goes into a local first, because parseMemorySize can leave a 0 behind when
            // it fails.
            if (!parseMemorySize(v, bytes)) {
                error = QStringLiteral("--memory needs a size in bytes, with K, M, G or T, not "
                                       "\"%1\"")
                            .arg(v);
                return false;
            }
            o.memory = bytes;
        } else if (a == "--print-size") {
            o.printSize = true;
        } else if (a == "--threads") {
            if (!value(i, a, v)) return false;
            if (!toInt(v, n) || n < 1) {
                error = QStringLiteral("--threads needs a count of 1 or more, not \"%1\"").arg(v);
                return false;
            }
            o.threads = n;
        } else if (a == "--analysis" || a == "--save-analysis") {
            if (!value(i, a, v)) return false;
            (a == "--analysis" ? o.analysis : o.saveAnalysis) = v;
        } else if (a == "--save-stack") {
            if (!value(i, a, v)) return false;
            if (v != "embed" && v != "refer") {
                error = QStringLiteral("--save-stack takes embed or refer, not \"%1\"").arg(v);
                return false;
            }
            o.saveStack = v;
        } else if (a.startsWith('-') && a.size() > 1) {
            // Has to stay behind every named option, since it catches whatever still begins with a
            // dash. It also makes a mistyped option an error instead of a stack file; a file with
            // such a name can be given as ./-name.
            error = QStringLiteral("unknown option %1 (see --help)").arg(a);
            return false;
        } else {
            // Several files are kept in the order of the command line.
            o.stack << a;
        }
    }
    // Comes before the checks of combinations, so that --help works without a STACK or an output
    // folder.
    if (o.help) return true;
    // Stands ahead of the --analysis branch because that branch returns by itself, and the rule
    // holds for both kinds of run.
    if (!o.saveAnalysis.isEmpty() && o.rows) {
        error = QStringLiteral("--save-analysis saves a whole analysis: not with --rows");
        return false;
    }
    // This branch ends the checking for a saved analysis. The later checks on alignment, slices
    // and reference shifts are not needed for it, since the list below already refuses the options
    // they concern.
    if (!o.analysis.isEmpty()) {
        // the file holds the input and the analysis: what may come with it runs or writes it
        static const QStringList allowed{"--analysis", "-o",    "--rows",          "--threads",
                                         "--memory",   "--mut", "--save-analysis", "--save-stack"};
        // A new option is refused together with --analysis until it is added to the list. The
        // first one refused, in the order of the command line, is named in the message.
        for (const QString& a : given)
            if (!allowed.contains(a)) {
                error = QStringLiteral("%1 cannot come with --analysis, whose file holds the "
                                       "stack, its shifts, references and settings")
                            .arg(a);
                return false;
            }
        if (!o.stack.isEmpty()) {
            error = QStringLiteral("--analysis takes the place of STACK: give one of them");
            return false;
        }
        // The output folder may be left out when the run only saves an analysis file, which has a
        // path of its own, and no exploration is asked for.
        if (o.outDir.isEmpty() && (o.saveAnalysis.isEmpty() || o.explore())) {
            error = QStringLiteral("no output folder given: -o OUTDIR");
            return false;
        }
        // Nothing more has to be asked for: unlike a run on STACK, "--analysis FILE -o OUTDIR" is
        // complete, because the file brings the work with it.
        return true;
    }
    if (o.stack.isEmpty()) {
        error = QStringLiteral("no STACK given (see --help)");
        return false;
    }
    // Asking for the size needs only a STACK. Returning here spares the caller an output folder,
    // and the combinations below are not checked because no analysis follows.
    if (o.printSize) return true;
    if (o.slices && o.rows) {
        error = QStringLiteral("--slices and --rows exclude each other: a volume's bands are "
                               "slices");
        return false;
    }
    // Each band would be registered from its own rows and could get other shifts than its
    // neighbours, so the joined maps would not fit together at the seams.
    if (o.align && o.rows) {
        error = QStringLiteral("--align does not run in a band: align once (with --align-region "
                               "or --bin) and give the bands its shifts.csv with --shifts-in");
        return false;
    }
    if (o.outDir.isEmpty()) {
        error = QStringLiteral("no output folder given: -o OUTDIR");
        return false;
    }
    if (o.alignRef && o.alignChain) {
        error = QStringLiteral("--align-ref and --align-chain exclude each other");
        return false;
    }
    // For the same reason as with --align: shifts fitted band by band could differ, and bands can
    // be joined only when they come from one analysis.
    if (o.fitShifts && o.rows) {
        error = QStringLiteral("--fit-shifts fits the whole stack; a band (--rows) takes the "
                               "fitted values with --ref-shift");
        return false;
    }
    // Names must match exactly, including upper and lower case. Without this check a mistyped name
    // would go unnoticed and its reference would be fitted unshifted.
    for (const auto& [name, dE] : o.refShifts) {
        bool known = false;
        for (const auto& r : o.refs)
            known = known || r.first == name;
        if (!known) {
            error = QStringLiteral("--ref-shift names %1, which no --ref gives").arg(name);
            return false;
        }
    }
    // Options that only tune a step, such as --mode, --bin or --threads, do not count as work. A
    // new option that produces output by itself has to be added to this condition, or a run with
    // it alone is refused.
    if (!o.mut && !o.align && o.shiftsIn.isEmpty() && o.refs.empty() && o.saveAnalysis.isEmpty() &&
        !o.explore()) {
        error = QStringLiteral("nothing to do: give --mut, --align, --ref, --save-analysis, --pca, "
                               "--clusters or --unmix");
        return false;
    }
    // Components and clusters are found from the pixels together, so each band would get its own
    // set and the results could not be joined.
    if (o.rows && o.explore()) {
        error = QStringLiteral("--pca, --clusters and --unmix need the whole image: they cannot "
                               "run on a band of rows (--rows)");
        return false;
    }
    return true;
}
