// tavrix-map's input options as a stack request, and the "--stack" groups of tavrix.
#include "map/stackargs.h"

#include <QCoreApplication>

namespace {

// Each option listed takes one value. Any other argument ends the group of its stack.
bool isInputOption(const QString& a) {
    static const QStringList withValue{
        "--energies",  "--flat",    "--dark",    "--flat-index",    "--i0",  "--h5-data",
        "--h5-energy", "--h5-flat", "--h5-dark", "--h5-flat-index", "--bin", "--pixel-size"};
    return withValue.contains(a);
}

} // namespace

// An i0 or pixel size that was not given becomes 0.0, so the request cannot tell it from an
// explicit zero.
StackRequest stackRequestOf(const MapOptions& o) {
    StackRequest req;
    req.files = o.stack;
    req.energyFile = o.energies;
    req.flatFile = o.flat;
    req.darkFile = o.dark;
    req.flatIndexFile = o.flatIndex;
    req.h5Data = o.h5Data;
    req.h5Energy = o.h5Energy;
    req.h5Flat = o.h5Flat;
    req.h5Dark = o.h5Dark;
    req.h5FlatIndex = o.h5FlatIndex;
    req.i0 = o.i0.value_or(0.0);
    req.bin = o.bin;
    req.pixelSizeUm = o.pixelSizeUm.value_or(0.0);
    return req;
}

std::vector<StackArgument> stackArguments(const QStringList& args) {
    std::vector<StackArgument> out;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] != QLatin1String("--stack")) continue;
        StackArgument one;
        // i is not advanced, so the next argument is still examined: "--stack --stack a.tif" gives
        // one error and then a.tif.
        if (i + 1 >= args.size() || args[i + 1].startsWith(QLatin1String("--"))) {
            one.error = QCoreApplication::translate("EnergyStack", "--stack needs a stack file");
            out.push_back(one);
            continue;
        }
        // the stack, its input options, and what tavrix-map needs besides to accept them
        QStringList mapArgs{args[++i]};
        // For "--stack a.tif --bin 2 b.tif" the group is a.tif, --bin and 2; b.tif ends it and the
        // outer loop passes over it.
        while (i + 1 < args.size() && isInputOption(args[i + 1])) {
            mapArgs << args[++i];
            // A following "--stack" is not swallowed as a value, so the next group survives an
            // option left without one.
            if (i + 1 < args.size() && args[i + 1] != QLatin1String("--stack"))
                mapArgs << args[++i];
        }
        // These do not reach the result, as stackRequestOf() copies neither mut nor outDir.
        mapArgs << QStringLiteral("--mut") << QStringLiteral("-o") << QStringLiteral(".");
        MapOptions o;
        QString why;
        if (parseMapOptions(mapArgs, o, why))
            one.req = stackRequestOf(o);
        else
            one.error = QCoreApplication::translate("EnergyStack", "--stack %1: %2")
                            .arg(mapArgs.first(), why);
        out.push_back(one);
    }
    return out;
}
