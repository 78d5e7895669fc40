// k-means: greedy k-means++ starts, each refined by Lloyd's iterations on an evenly spaced
// sample of the points (one start a task); the start of least inertia there goes on over all
// the points, in fixed blocks whose partial sums are added in block order.
#include "explore/chunks.h"
#include "explore/explore.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>

namespace explore {

using detail::text;

namespace {

// The block size is fixed, not derived from the thread count, so the partial sums and their
// rounding stay the same on any number of threads.
constexpr int64_t kPoints = 16384;      // points a task
// A multiple of 8, so only the last group of a range can be shorter than a vector.
constexpr int kSub = 256;               // points measured against the centres at once
constexpr int64_t kSample = 16384;      // points the starts are drawn from
constexpr int64_t kStartPoints = 65536; // points the starts compete on
// Sizes the stack arrays in nearest; kmeans rejects more coordinates before any of that code runs.
constexpr int kMaxDims = 64;

// Keeps the top 53 bits and scales them by 2^-53, giving a value from 0 up to, but not including,
// 1. The mapping is spelled out because the standard library's distributions may differ between
// implementations.
double uniform(std::mt19937_64& rng) {
    return double(rng() >> 11) * 0x1.0p-53;
}

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define TAVRIX_KMEANS_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define TAVRIX_KMEANS_CLONES
#endif

typedef float v8f __attribute__((vector_size(32)));

// For the points [i0, i0 + m) (m ≤ kSub; coordinate k of point i at x[k][i]): the nearest
// centre's index and squared distance, eight points at a time.
TAVRIX_KMEANS_CLONES
void nearest(int dims, int N, const float* const* x, int64_t i0, int m, const float* centres,
             int* label, float* best) {
    // Holds the last group when it has fewer than eight points, since whole vectors are loaded: m
    // = 20 gives groups of 8, 8 and 4, and the third is copied here with zeros behind it.
    float pad[kMaxDims][8];
    for (int b = 0; b < m; b += 8) {
        const int w = std::min(8, m - b);
        const float* xs[kMaxDims];
        for (int k = 0; k < dims; ++k) {
            if (w == 8) {
                xs[k] = x[k] + i0 + b;
            } else {
                std::fill(pad[k], pad[k] + 8, 0.0f);
                std::copy(x[k] + i0 + b, x[k] + i0 + b + w, pad[k]);
                xs[k] = pad[k];
            }
        }
        // bd gets its first value from centre 0, so N must be at least 1; bl already holds index 0
        // for that centre.
        v8f bd, bl = {};
        for (int c = 0; c < N; ++c) {
            v8f d = {};
            for (int k = 0; k < dims; ++k) {
                v8f v;
                std::memcpy(&v, xs[k], sizeof v);
                const float ck = centres[c * dims + k];
                const v8f t = v - v8f{ck, ck, ck, ck, ck, ck, ck, ck};
                d += t * t;
            }
            if (c == 0) {
                bd = d;
                continue;
            }
            // Indices are carried as floats so that they have the lane width of the comparison
            // mask; floats hold integers exactly up to 2^24.
            const float cf = float(c);
            // Strictly less, so a tie goes to the centre with the lower index, and labels do not
            // flip between equally near centres.
            const auto closer = d < bd;
            bd = closer ? d : bd;
            bl = closer ? v8f{cf, cf, cf, cf, cf, cf, cf, cf} : bl;
        }
        // Lanes filled from the padding are not written out.
        for (int l = 0; l < w; ++l) {
            label[b + l] = int(bl[l]);
            best[b + l] = bd[l];
        }
    }
}

// What one range contributes to a round. Ranges can be computed apart and added later, because new
// centres need only the sums and counts.
struct Partial {
    std::vector<double> sums; // N × dims
    std::vector<int64_t> counts;
    int64_t changed = 0;
    double inertia = 0;
};

// Assigns the points [q0, q1) to their nearest centres (labels indexed from q0), adding their
// coordinates, counts, changed labels and squared distances to pa in point order.
void assignRange(const std::vector<const float*>& pts, int N, const std::vector<float>& cf,
                 int64_t q0, int64_t q1, int* labels, Partial& pa) {
    const int dims = int(pts.size());
    // Everything is reset here, so one object can serve round after round without carrying
    // anything over.
    pa.sums.assign(size_t(N) * size_t(dims), 0.0);
    pa.counts.assign(size_t(N), 0);
    pa.changed = 0;
    pa.inertia = 0;
    float best[kSub];
    int lab[kSub];
    for (int64_t a = q0; a < q1; a += kSub) {
        const int m = int(std::min<int64_t>(kSub, q1 - a));
        nearest(dims, N, pts.data(), a, m, cf.data(), lab, best);
        for (int i = 0; i < m; ++i) {
            // labels points at the entry for q0, not for point 0: with q0 = 16384, a = 16640 and i
            // = 3 the entry is 259.
            int& l = labels[a - q0 + i];
            const int c = lab[i];
            // Compares with the previous round's label before overwriting it. Labels start at -1,
            // so the first round counts every point as changed and cannot end the iteration.
            pa.changed += l != c;
            l = c;
            pa.counts[size_t(c)] += 1;
            pa.inertia += double(best[i]);
            double* s = &pa.sums[size_t(c) * size_t(dims)];
            // Distances are measured in float, but the coordinates are summed in double, so large
            // clusters lose little to rounding.
            for (int k = 0; k < dims; ++k)
                s[k] += double(pts[size_t(k)][a + i]);
        }
    }
}

// The new centres from sums and counts (a cluster left empty keeps its centre).
void moveCentres(const Partial& total, int N, int dims, std::vector<double>& centres) {
    // A cluster of three points with coordinate sums 6 and 9 moves to (2, 3). The test on the
    // count also prevents a division by zero.
    for (int c = 0; c < N; ++c)
        if (total.counts[size_t(c)] > 0)
            for (int k = 0; k < dims; ++k)
                centres[size_t(c * dims + k)] =
                    total.sums[size_t(c * dims + k)] / double(total.counts[size_t(c)]);
}

// Lloyd's iteration over all the points. Call assign, then update: the first fills parts, the
// second reduces them to new centres. The points vector is held by reference and must outlive the
// object.
class Lloyd {
public:
    Lloyd(const std::vector<const float*>& p, int64_t count, int clusters)
        : pts(p), n(count), dims(int(p.size())), N(clusters), blocks((n + kPoints - 1) / kPoints),
          parts(size_t(blocks)) {}

    // Assigns every point to its nearest centre, with each block's sums; false when cancelled.
    bool assign(const std::vector<double>& centres, std::vector<int>& labels, par::Control* ctl) {
        // The distance loop works in float, while the centres themselves stay in double between
        // rounds.
        const std::vector<float> cf(centres.begin(), centres.end());
        return par::parallelFor(
            0, blocks, 1,
            [&](int64_t b, int64_t e) {
                // A block writes only its own stretch of labels and its own entry in parts, so no
                // locking is needed.
                for (int64_t blk = b; blk < e; ++blk)
                    assignRange(pts, N, cf, blk * kPoints, std::min(n, (blk + 1) * kPoints),
                                labels.data() + blk * kPoints, parts[size_t(blk)]);
            },
            ctl);
    }

    // The new centres; changed labels and inertia.
    void update(std::vector<double>& centres, std::vector<int64_t>& counts, int64_t& changed,
                double& inertia) const {
        // The blocks are added in index order on the calling thread, so the totals do not depend
        // on which finished first. Use this only after assign returned true, as blocks that did
        // not run would still hold older sums.
        Partial total;
        total.sums.assign(size_t(N) * size_t(dims), 0.0);
        total.counts.assign(size_t(N), 0);
        for (const Partial& pa : parts) {
            for (size_t i = 0; i < total.sums.size(); ++i)
                total.sums[i] += pa.sums[i];
            for (int c = 0; c < N; ++c)
                total.counts[size_t(c)] += pa.counts[size_t(c)];
            total.changed += pa.changed;
            total.inertia += pa.inertia;
        }
        moveCentres(total, N, dims, centres);
        counts = total.counts;
        changed = total.changed;
        inertia = total.inertia;
    }

private:
    const std::vector<const float*>& pts;
    int64_t n;
    int dims, N;
    // Rounded up, so 40000 points make three blocks, the last with 7232. parts is sized from this
    // member and has to stay declared after it, since members are initialised in declaration
    // order.
    int64_t blocks;
    std::vector<Partial> parts;
};

// Greedy k-means++ (each new centre the best of 2 + ln N candidates drawn by squared distance)
// on an evenly spaced sample of the points.
std::vector<double> seeds(const std::vector<const float*>& pts, int64_t n, int N,
                          std::mt19937_64& rng) {
    const int dims = int(pts.size());
    const int64_t m = std::min(n, kSample);
    std::vector<double> s(size_t(m) * size_t(dims));
    for (int64_t i = 0; i < m; ++i) {
        // Spreads the picks over the whole range: for n = 100000 and m = 16384, i = 1 takes point
        // 6 and the last i takes point 99993. With m = n it is i itself.
        const int64_t q = i * n / m;
        for (int k = 0; k < dims; ++k)
            s[size_t(i * dims + k)] = double(pts[size_t(k)][q]);
    }
    auto dist = [&](int64_t i, const double* c) {
        double t = 0;
        for (int k = 0; k < dims; ++k) {
            const double d = s[size_t(i * dims + k)] - c[k];
            t += d * d;
        }
        return t;
    };
    // Draws an index with probability D[i] / total by walking the running sum. For D = {1, 0, 3}
    // and a target of 1 the sums are 1, 1 and 4, so index 2 is taken. The strict comparison keeps
    // points of zero weight, such as those already chosen, from being picked in the loop.
    auto pick = [&](const std::vector<double>& D, double total) {
        const double target = uniform(rng) * total;
        double acc = 0;
        for (int64_t i = 0; i < m; ++i) {
            acc += D[size_t(i)];
            if (acc > target) return i;
        }
        return m - 1;
    };
    std::vector<double> centres;
    // The first centre is any sample point with equal chance.
    const int64_t first = std::min<int64_t>(m - 1, int64_t(uniform(rng) * double(m)));
    centres.insert(centres.end(), &s[size_t(first * dims)], &s[size_t(first * dims)] + dims);
    // D holds each sample point's squared distance to its nearest chosen centre, trial the same
    // with one candidate added, and bestD the trial of the best candidate so far.
    std::vector<double> D(static_cast<size_t>(m)), trial(static_cast<size_t>(m)),
        bestD(static_cast<size_t>(m));
    double total = 0;
    for (int64_t i = 0; i < m; ++i)
        total += D[size_t(i)] = dist(i, centres.data());
    // The logarithm is truncated: 8 clusters give 2 + 2 = 4 candidates for each centre.
    const int tries = 2 + int(std::log(double(N)));
    for (int c = 1; c < N; ++c) {
        int64_t best = -1;
        double bestTotal = std::numeric_limits<double>::infinity();
        for (int t = 0; t < tries; ++t) {
            // A total of 0 means every sample point coincides with a chosen centre, so there are
            // no weights to draw by and a point is taken uniformly. The centre is then a duplicate
            // and, as ties go to the lower index, gets no points in the first round.
            const int64_t cand = total > 0 ? pick(D, total) : int64_t(uniform(rng) * double(m));
            double tt = 0;
            for (int64_t i = 0; i < m; ++i)
                tt += trial[size_t(i)] = std::min(D[size_t(i)], dist(i, &s[size_t(cand * dims)]));
            // Swapping keeps the winning distances without a copy; what lands in trial is stale,
            // but the next candidate overwrites it in full.
            if (tt < bestTotal) {
                bestTotal = tt;
                best = cand;
                bestD.swap(trial);
            }
        }
        centres.insert(centres.end(), &s[size_t(best * dims)], &s[size_t(best * dims)] + dims);
        // D and total now include the new centre and must change together, because pick scales its
        // draw by total.
        D.swap(bestD);
        total = bestTotal;
    }
    return centres;
}

} // namespace

// Checks the settings, runs every start on at most kStartPoints points, and keeps the one of least
// inertia. If those were all the points its result is final; otherwise its centres are refined
// over the full set. out is left untouched when a check fails or the starts are cancelled, but a
// later cancel leaves it reset.
bool kmeans(const std::vector<const float*>& points, int64_t n, const KMeansSettings& s,
            KMeansResult& out, par::Control* control, QString& error) {
    const int dims = int(points.size());
    if (s.clusters < 1 || s.starts < 1 || s.maxIterations < 1 || dims < 1 || dims > kMaxDims) {
        error = text(QT_TRANSLATE_NOOP("Explore", "k-means needs at least one cluster, start and "
                                                  "iteration, and 1 to %1 coordinates."))
                    .arg(kMaxDims);
        return false;
    }
    // Together with the check above this ensures at least one point, so the divisions by m are
    // defined.
    if (n < s.clusters) {
        error = text(QT_TRANSLATE_NOOP("Explore", "%1 clusters were asked for, but only %2 pixels "
                                                  "can be analysed."))
                    .arg(s.clusters)
                    .arg(n);
        return false;
    }
    const int N = s.clusters;
    // the sample the starts compete on: every point when there are few
    const int64_t m = std::min(n, kStartPoints);
    std::vector<std::vector<float>> sample;
    // Starts as the caller's pointers and is redirected to the copies only when sampling, so the
    // starts below read spts either way. The copies are laid out one coordinate after another, as
    // nearest expects.
    std::vector<const float*> spts = points;
    if (m < n) {
        sample.assign(size_t(dims), std::vector<float>(static_cast<size_t>(m)));
        for (int k = 0; k < dims; ++k) {
            for (int64_t i = 0; i < m; ++i)
                sample[size_t(k)][size_t(i)] = points[size_t(k)][i * n / m];
            spts[size_t(k)] = sample[size_t(k)].data();
        }
    }
    // One start's state. Its labels cover the m competing points, so they can serve as the final
    // labels only when m equals n.
    struct Start {
        std::vector<double> centres;
        std::vector<int> labels;
        std::vector<int64_t> counts;
        double inertia = 0;
        int iterations = 0;
    };
    std::vector<Start> runs(static_cast<size_t>(s.starts));
    // each start alone on one thread, so its numbers do not depend on the thread count; each
    // round measures against the centres, then moves them; it ends when no label changes, and
    // a last measure gives the labels and inertia of the final centres
    const bool started = par::parallelFor(
        0, s.starts, 1,
        [&](int64_t b, int64_t e) {
            for (int64_t start = b; start < e; ++start) {
                Start& r = runs[size_t(start)];
                // Each start has its own generator, seeded from both halves of the seed and its
                // own index, so raising the number of starts leaves the earlier ones' random
                // sequences unchanged.
                std::seed_seq seq{uint32_t(s.seed), uint32_t(s.seed >> 32), uint32_t(start)};
                std::mt19937_64 rng(seq);
                // Seeds are drawn from the full points through the smaller sample in seeds, not
                // from spts.
                r.centres = seeds(points, n, N, rng);
                r.labels.assign(static_cast<size_t>(m), -1);
                Partial pa;
                while (!(control && control->cancelled())) {
                    const std::vector<float> cf(r.centres.begin(), r.centres.end());
                    assignRange(spts, N, cf, 0, m, r.labels.data(), pa);
                    // The move is made on a copy, so on leaving the loop r.centres are still those
                    // that the labels, counts and inertia were measured against.
                    std::vector<double> moved = r.centres;
                    moveCentres(pa, N, dims, moved);
                    // iterations counts moves, not measurements: a limit of 1 measures, moves
                    // once, measures again and stops.
                    if (pa.changed == 0 || r.iterations == s.maxIterations) break;
                    r.centres.swap(moved);
                    ++r.iterations;
                }
                r.counts = pa.counts;
                r.inertia = pa.inertia;
            }
        },
        control);
    // A start that notices the cancel merely leaves its loop, perhaps with no sums at all, so the
    // flag is tested here as well as the loop's return value.
    if (!started || (control && control->cancelled())) {
        error = detail::cancelled();
        return false;
    }
    size_t bestStart = 0;
    // On equal inertia the lower start index wins, whatever order the starts finished in.
    for (size_t i = 1; i < runs.size(); ++i)
        if (runs[i].inertia < runs[bestStart].inertia) bestStart = i;
    Start& best = runs[bestStart];
    out = KMeansResult();
    // Every point took part, so the labels already have one entry per point and can be moved out.
    if (m == n) {
        out.inertia = best.inertia;
        out.iterations = best.iterations;
        out.centres = best.centres;
        out.counts = best.counts;
        out.labels = std::move(best.labels);
        return true;
    }
    // the best start goes on over every point
    Lloyd lloyd(points, n, N);
    std::vector<double> centres = best.centres;
    std::vector<int> labels(static_cast<size_t>(n), -1);
    std::vector<int64_t> counts;
    int64_t changed = 0;
    double inertia = 0;
    // Counted afresh, so the limit applies anew to this stage and the reported iterations leave
    // out those made on the sample.
    int it = 0;
    while (true) {
        if (!lloyd.assign(centres, labels, control)) {
            error = detail::cancelled();
            return false;
        }
        std::vector<double> moved = centres;
        lloyd.update(moved, counts, changed, inertia);
        // Leaving before the swap discards the last move, as in the starts, so the centres,
        // labels, counts and inertia returned belong together.
        if (changed == 0 || it == s.maxIterations) break;
        centres.swap(moved);
        ++it;
    }
    out.inertia = inertia;
    out.iterations = it;
    out.centres = centres;
    out.counts = counts;
    out.labels = std::move(labels);
    return true;
}

// Clusters the pixels by their first dims PCA scores, renumbers the clusters by size, and then
// reads the stack again to average the spectra in each. The three steps are tied together by
// where, which maps points to pixels, and by out.labels, which the averaging pass uses to find a
// pixel's cluster.
bool clusters(const EnergyStack& stack, const Input& in, const Pca& pca, int dims,
              const KMeansSettings& s, Clusters& out, par::Control* control, QString& error) {
    // Passing this also guarantees that scores[0], read by the next check, exists.
    if (dims < 1 || dims > int(pca.scores.size())) {
        error = text(QT_TRANSLATE_NOOP("Explore", "The clusters need 1 to %1 PCA scores, not %2."))
                    .arg(pca.scores.size())
                    .arg(dims);
        return false;
    }
    const size_t pixels = stack.pixels();
    if (pca.scores[0].size() != pixels) {
        error = text(QT_TRANSLATE_NOOP("Explore", "The PCA scores do not have the stack's size."));
        return false;
    }
    SpectraReader rd;
    if (!rd.prepare(stack.energies, in, error)) return false;
    // The pixel index of each point: if only pixels 0, 2 and 5 have a finite first score, where is
    // {0, 2, 5} and point 1 is pixel 2.
    std::vector<int64_t> where;
    for (size_t p = 0; p < pixels; ++p)
        if (std::isfinite(pca.scores[0][p])) where.push_back(int64_t(p));
    const int64_t n = int64_t(where.size());
    std::vector<std::vector<float>> pts(static_cast<size_t>(dims),
                                        std::vector<float>(static_cast<size_t>(n)));
    // Ranges of points are disjoint, so the tasks write different elements of the same arrays.
    par::parallelFor(0, n, 65536, [&](int64_t b, int64_t e) {
        for (int k = 0; k < dims; ++k)
            for (int64_t i = b; i < e; ++i)
                pts[size_t(k)][size_t(i)] = pca.scores[size_t(k)][size_t(where[size_t(i)])];
    });
    std::vector<const float*> ptr;
    for (const auto& p : pts)
        ptr.push_back(p.data());
    KMeansResult km;
    if (!kmeans(ptr, n, s, km, control, error)) return false;
    // Releases the copied scores before the averaging buffers are allocated; the pointers in ptr
    // are dead from here on.
    pts.clear();
    // clusters numbered by size, the largest first
    const int N = s.clusters;
    // order lists the old cluster numbers by rank, and rank is its inverse. Counts {5, 9, 7} give
    // order {1, 2, 0} and rank {2, 0, 1}. The sort is stable, so clusters of equal size keep their
    // relative order.
    std::vector<int> order(static_cast<size_t>(N)), rank(static_cast<size_t>(N));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return km.counts[size_t(a)] > km.counts[size_t(b)]; });
    for (int r = 0; r < N; ++r)
        rank[size_t(order[size_t(r)])] = r;
    out = Clusters();
    out.width = stack.width;
    out.height = stack.height;
    out.inertia = km.inertia;
    out.iterations = km.iterations;
    // Pixels that were not clustered stay NaN; the others get 1 to N, with 1 for the largest
    // cluster.
    out.labels.assign(pixels, std::numeric_limits<float>::quiet_NaN());
    for (int64_t i = 0; i < n; ++i)
        out.labels[size_t(where[size_t(i)])] = float(rank[size_t(km.labels[size_t(i)])] + 1);
    for (int r = 0; r < N; ++r)
        out.counts.push_back(km.counts[size_t(order[size_t(r)])]);
    // each cluster's mean spectrum (analysed) and mean μt (where valid, at every energy)
    const int P = rd.size(), NE = stack.count();
    // Each chunk's sums lie in one row: N × P spectrum sums, N × NE sums of μt, then N × NE counts
    // of valid values. For N = 3, P = 100 and NE = 120 the row has 1020 entries, with the μt sums
    // from 300 and the counts from 660.
    const size_t stride = size_t(N) * size_t(P + 2 * NE);
    // One row per chunk lets chunks run side by side without sharing sums, and adding the rows in
    // chunk order afterwards keeps the rounding repeatable.
    std::vector<double> parts(detail::chunkCount(pixels) * stride, 0.0);
    constexpr int kB = SpectraReader::kBlock;
    const bool done = detail::forChunks(
        pixels,
        [&](size_t c, size_t p0, size_t p1) {
            std::vector<double> X(size_t(P) * kB);
            int64_t idx[kB];
            double* spec = &parts[c * stride];
            double* mut = spec + size_t(N) * size_t(P);
            double* cnt = mut + size_t(N) * size_t(NE);
            for (size_t b0 = p0; b0 < p1; b0 += kB) {
                // X holds one energy per row, kB apart, and idx[j] names the pixel in column j, so
                // labels and images are looked up through idx and not by counting from b0.
                const int m = rd.read(stack, b0, std::min(p1, b0 + kB), X.data(), kB, idx, nullptr);
                for (int j = 0; j < m; ++j) {
                    const float l = out.labels[size_t(idx[j])];
                    if (!std::isfinite(l)) continue;
                    // Back from the stored label, which starts at 1, to an index from 0.
                    const int r = int(l) - 1;
                    for (int k = 0; k < P; ++k)
                        spec[size_t(r * P + k)] += X[size_t(k) * kB + size_t(j)];
                    for (int k = 0; k < NE; ++k) {
                        const float v = stack.image(k)[idx[j]];
                        // Each energy has its own count, so a gap at one energy does not spoil the
                        // others: values 1, NaN and 3 give a sum of 4 over 2, a mean of 2.
                        if (!std::isfinite(v)) continue;
                        mut[size_t(r * NE + k)] += double(v);
                        cnt[size_t(r * NE + k)] += 1;
                    }
                }
            }
        },
        control);
    // By now out already holds the labels and counts but no spectra, so after false it must not be
    // taken as a complete result.
    if (!done) {
        error = detail::cancelled();
        return false;
    }
    std::vector<double> total(stride, 0.0);
    for (size_t c = 0; c < detail::chunkCount(pixels); ++c)
        for (size_t i = 0; i < stride; ++i)
            total[i] += parts[c * stride + i];
    const double* mut = total.data() + size_t(N) * size_t(P);
    const double* cnt = mut + size_t(N) * size_t(NE);
    for (int r = 0; r < N; ++r) {
        std::vector<double> sp(static_cast<size_t>(P)), mu(static_cast<size_t>(NE));
        // The analysed spectra are divided by the cluster's size, the μt means by the number of
        // valid values at each energy. Where the divisor is 0 the mean is NaN, which cannot be
        // mistaken for a measured zero.
        const double nr = double(out.counts[size_t(r)]);
        for (int k = 0; k < P; ++k)
            sp[size_t(k)] =
                nr > 0 ? total[size_t(r * P + k)] / nr : std::numeric_limits<double>::quiet_NaN();
        for (int k = 0; k < NE; ++k) {
            const double m = cnt[size_t(r * NE + k)];
            mu[size_t(k)] =
                m > 0 ? mut[size_t(r * NE + k)] / m : std::numeric_limits<double>::quiet_NaN();
        }
        out.spectra.push_back(sp);
        out.mut.push_back(mu);
    }
    return true;
}

} // namespace explore
