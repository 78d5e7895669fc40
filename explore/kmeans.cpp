// k-means: greedy k-means++ starts on a fixed sample of the points, then Lloyd's iterations on
// all of them, in fixed blocks whose partial sums are added in block order.
#include "explore/chunks.h"
#include "explore/explore.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

namespace explore {

using detail::text;

namespace {

constexpr int64_t kPoints = 16384; // points a task
constexpr int kSub = 256;          // points measured against the centres at once
constexpr int64_t kSample = 16384; // points the starts are drawn from
constexpr int kMaxDims = 64;

double uniform(std::mt19937_64& rng) {
    return double(rng() >> 11) * 0x1.0p-53;
}

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define TAVRIX_KMEANS_CLONES __attribute__((target_clones("arch=haswell", "default")))
#else
#define TAVRIX_KMEANS_CLONES
#endif

// For kSub points x (dims rows of kSub): the nearest centre and its squared distance, and
// per centre the sums of its points' coordinates (in float over the kSub points, then added).
TAVRIX_KMEANS_CLONES
void nearest(int dims, int N, const float* x, const float* centres, int* label, float* best,
             double* sums) {
    float d[kSub];
    for (int i = 0; i < kSub; ++i) {
        best[i] = std::numeric_limits<float>::infinity();
        label[i] = 0;
    }
    for (int c = 0; c < N; ++c) {
        for (int i = 0; i < kSub; ++i)
            d[i] = 0;
        for (int k = 0; k < dims; ++k) {
            const float ck = centres[c * dims + k];
            const float* xk = x + k * kSub;
            for (int i = 0; i < kSub; ++i) {
                const float t = xk[i] - ck;
                d[i] += t * t;
            }
        }
        for (int i = 0; i < kSub; ++i) {
            const bool closer = d[i] < best[i];
            best[i] = closer ? d[i] : best[i];
            label[i] = closer ? c : label[i];
        }
    }
    for (int c = 0; c < N; ++c)
        for (int k = 0; k < dims; ++k) {
            const float* xk = x + k * kSub;
            float s[8] = {};
            for (int i = 0; i < kSub; i += 8)
                for (int l = 0; l < 8; ++l)
                    s[l] += label[i + l] == c ? xk[i + l] : 0.0f;
            sums[c * dims + k] +=
                double((s[0] + s[1]) + (s[2] + s[3])) + double((s[4] + s[5]) + (s[6] + s[7]));
        }
}

struct Partial {
    std::vector<double> sums; // N × dims
    std::vector<int64_t> counts;
    int64_t changed = 0;
    double inertia = 0;
};

class Lloyd {
public:
    Lloyd(const std::vector<const float*>& p, int64_t count, int clusters)
        : pts(p), n(count), dims(int(p.size())), N(clusters), blocks((n + kPoints - 1) / kPoints),
          parts(size_t(blocks)) {}

    // Assigns every point to its nearest centre, with each block's sums; false when cancelled.
    bool assign(const std::vector<double>& centres, std::vector<int>& labels, par::Control* ctl) {
        std::vector<float> cf(centres.begin(), centres.end());
        return par::parallelFor(
            0, blocks, 1,
            [&](int64_t b, int64_t e) {
                float x[kMaxDims * kSub];
                float best[kSub];
                int lab[kSub];
                for (int64_t blk = b; blk < e; ++blk) {
                    Partial& pa = parts[size_t(blk)];
                    pa.sums.assign(size_t(N) * size_t(dims), 0.0);
                    pa.counts.assign(size_t(N), 0);
                    pa.changed = 0;
                    pa.inertia = 0;
                    const int64_t q1 = std::min(n, (blk + 1) * kPoints);
                    for (int64_t q0 = blk * kPoints; q0 < q1; q0 += kSub) {
                        const int m = int(std::min<int64_t>(kSub, q1 - q0));
                        for (int k = 0; k < dims; ++k) {
                            std::copy(pts[size_t(k)] + q0, pts[size_t(k)] + q0 + m, x + k * kSub);
                            std::fill(x + k * kSub + m, x + (k + 1) * kSub, 0.0f);
                        }
                        // padding points have coordinates 0: they add nothing to the sums
                        nearest(dims, N, x, cf.data(), lab, best, pa.sums.data());
                        for (int i = 0; i < m; ++i) {
                            int& l = labels[size_t(q0 + i)];
                            pa.changed += l != lab[i];
                            l = lab[i];
                            pa.counts[size_t(lab[i])] += 1;
                            pa.inertia += double(best[i]);
                        }
                    }
                }
            },
            ctl);
    }

    // The new centres (a cluster left empty keeps its centre); changed labels and inertia.
    void update(std::vector<double>& centres, std::vector<int64_t>& counts, int64_t& changed,
                double& inertia) const {
        std::vector<double> sums(size_t(N) * size_t(dims), 0.0);
        counts.assign(size_t(N), 0);
        changed = 0;
        inertia = 0;
        for (const Partial& pa : parts) {
            for (size_t i = 0; i < sums.size(); ++i)
                sums[i] += pa.sums[i];
            for (int c = 0; c < N; ++c)
                counts[size_t(c)] += pa.counts[size_t(c)];
            changed += pa.changed;
            inertia += pa.inertia;
        }
        for (int c = 0; c < N; ++c)
            if (counts[size_t(c)] > 0)
                for (int k = 0; k < dims; ++k)
                    centres[size_t(c * dims + k)] =
                        sums[size_t(c * dims + k)] / double(counts[size_t(c)]);
    }

private:
    const std::vector<const float*>& pts;
    int64_t n;
    int dims, N;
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
    const int64_t first = std::min<int64_t>(m - 1, int64_t(uniform(rng) * double(m)));
    centres.insert(centres.end(), &s[size_t(first * dims)], &s[size_t(first * dims)] + dims);
    std::vector<double> D(static_cast<size_t>(m)), trial(static_cast<size_t>(m)),
        bestD(static_cast<size_t>(m));
    double total = 0;
    for (int64_t i = 0; i < m; ++i)
        total += D[size_t(i)] = dist(i, centres.data());
    const int tries = 2 + int(std::log(double(N)));
    for (int c = 1; c < N; ++c) {
        int64_t best = -1;
        double bestTotal = std::numeric_limits<double>::infinity();
        for (int t = 0; t < tries; ++t) {
            const int64_t cand = total > 0 ? pick(D, total) : int64_t(uniform(rng) * double(m));
            double tt = 0;
            for (int64_t i = 0; i < m; ++i)
                tt += trial[size_t(i)] = std::min(D[size_t(i)], dist(i, &s[size_t(cand * dims)]));
            if (tt < bestTotal) {
                bestTotal = tt;
                best = cand;
                bestD.swap(trial);
            }
        }
        centres.insert(centres.end(), &s[size_t(best * dims)], &s[size_t(best * dims)] + dims);
        D.swap(bestD);
        total = bestTotal;
    }
    return centres;
}

} // namespace

bool kmeans(const std::vector<const float*>& points, int64_t n, const KMeansSettings& s,
            KMeansResult& out, par::Control* control, QString& error) {
    const int dims = int(points.size());
    if (s.clusters < 1 || s.starts < 1 || s.maxIterations < 1 || dims < 1 || dims > kMaxDims) {
        error = text(QT_TRANSLATE_NOOP("Explore", "k-means needs at least one cluster, start and "
                                                  "iteration, and 1 to %1 coordinates."))
                    .arg(kMaxDims);
        return false;
    }
    if (n < s.clusters) {
        error = text(QT_TRANSLATE_NOOP("Explore", "%1 clusters were asked for, but only %2 pixels "
                                                  "can be analysed."))
                    .arg(s.clusters)
                    .arg(n);
        return false;
    }
    Lloyd lloyd(points, n, s.clusters);
    out = KMeansResult();
    out.inertia = std::numeric_limits<double>::infinity();
    std::vector<int> labels(static_cast<size_t>(n));
    for (int start = 0; start < s.starts; ++start) {
        std::seed_seq seq{uint32_t(s.seed), uint32_t(s.seed >> 32), uint32_t(start)};
        std::mt19937_64 rng(seq);
        std::vector<double> centres = seeds(points, n, s.clusters, rng);
        std::fill(labels.begin(), labels.end(), -1);
        std::vector<int64_t> counts;
        int64_t changed = 0;
        double inertia = 0;
        int it = 0;
        // each round measures against the centres, then moves them; it ends when no label
        // changes, and a last measure gives the labels and inertia of the final centres
        while (true) {
            if (!lloyd.assign(centres, labels, control)) {
                error = detail::cancelled();
                return false;
            }
            std::vector<double> moved = centres;
            lloyd.update(moved, counts, changed, inertia);
            if (changed == 0 || it == s.maxIterations) break;
            centres.swap(moved);
            ++it;
        }
        if (inertia < out.inertia) {
            out.inertia = inertia;
            out.iterations = it;
            out.centres = centres;
            out.counts = counts;
            out.labels = labels;
        }
    }
    return true;
}

bool clusters(const EnergyStack& stack, const Input& in, const Pca& pca, int dims,
              const KMeansSettings& s, Clusters& out, par::Control* control, QString& error) {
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
    std::vector<int64_t> where;
    for (size_t p = 0; p < pixels; ++p)
        if (std::isfinite(pca.scores[0][p])) where.push_back(int64_t(p));
    const int64_t n = int64_t(where.size());
    std::vector<std::vector<float>> pts(static_cast<size_t>(dims),
                                        std::vector<float>(static_cast<size_t>(n)));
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
    pts.clear();
    // clusters numbered by size, the largest first
    const int N = s.clusters;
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
    out.labels.assign(pixels, std::numeric_limits<float>::quiet_NaN());
    for (int64_t i = 0; i < n; ++i)
        out.labels[size_t(where[size_t(i)])] = float(rank[size_t(km.labels[size_t(i)])] + 1);
    for (int r = 0; r < N; ++r)
        out.counts.push_back(km.counts[size_t(order[size_t(r)])]);
    // each cluster's mean spectrum (analysed) and mean μt (where valid, at every energy)
    const int P = rd.size(), NE = stack.count();
    const size_t stride = size_t(N) * size_t(P + 2 * NE);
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
                const int m = rd.read(stack, b0, std::min(p1, b0 + kB), X.data(), kB, idx, nullptr);
                for (int j = 0; j < m; ++j) {
                    const float l = out.labels[size_t(idx[j])];
                    if (!std::isfinite(l)) continue;
                    const int r = int(l) - 1;
                    for (int k = 0; k < P; ++k)
                        spec[size_t(r * P + k)] += X[size_t(k) * kB + size_t(j)];
                    for (int k = 0; k < NE; ++k) {
                        const float v = stack.image(k)[idx[j]];
                        if (!std::isfinite(v)) continue;
                        mut[size_t(r * NE + k)] += double(v);
                        cnt[size_t(r * NE + k)] += 1;
                    }
                }
            }
        },
        control);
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
