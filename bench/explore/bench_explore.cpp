// PCA and k-means of a 2048 × 2048 × 100 stack whose sample is a disc over 60 % of the image,
// against one vectorised pass reading the stack; writes the analysed pixels and scores for
// vs_sklearn.py, which times the same work in scikit-learn and prints the ratios.
//
// Usage: bench_explore OUTDIR [THREADS]   (prints one JSON line of times and results; THREADS
// sizes the pool, default every core)
#include "explore/explore.h"
#include "parallel/parallelfor.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kW = 2048, kH = 2048, kN = 100;
constexpr int kScores = 4;

double sq(double x) {
    return x * x;
}

// Cu-like edges: step, white line, damped wiggles, a falling background.
double edge(double E, double e0, double wlE, double wlH, double jump) {
    const double step = 0.5 + std::atan((E - e0) / 1.5) / M_PI;
    const double osc = 0.08 * std::sin((E - e0) / 9) * std::exp(-std::abs(E - e0) / 120);
    return 0.4 - 2e-4 * (E - 8900) + jump * (step * (1 + osc) + wlH * std::exp(-sq((E - wlE) / 4)));
}

uint32_t hash(uint32_t h) {
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

// Three species in grains across the disc, thickness varying, noise from a hash.
EnergyStack makeStack() {
    EnergyStack st;
    st.name = "bench";
    st.width = kW;
    st.height = kH;
    for (double e = 8830; e < 8960; e += 10)
        st.energies.push_back(e);
    for (double e = 8960; e < 9005; e += 0.75)
        st.energies.push_back(e);
    for (double e = 9005; st.energies.size() < kN; e += 7)
        st.energies.push_back(e);
    std::vector<double> ref[3];
    for (double E : st.energies) {
        ref[0].push_back(edge(E, 8979, 8983, 0.1, 1.2));
        ref[1].push_back(edge(E, 8981.5, 8995, 0.4, 0.8));
        ref[2].push_back(edge(E, 8984, 8998, 0.6, 2.0));
    }
    st.values.allocateUninitialised(st.pixels() * kN);
    const double r = kW * std::sqrt(0.6 / M_PI);
    par::parallelFor(0, kH, 1, [&](int64_t b, int64_t e) {
        for (int64_t y = b; y < e; ++y)
            for (int x = 0; x < kW; ++x) {
                const size_t p = size_t(y) * kW + size_t(x);
                const bool in = sq(x - kW / 2 + 0.5) + sq(double(y) - kH / 2 + 0.5) < r * r;
                // grains of 64 pixels, each a mix of two of the species
                const uint32_t g = hash(uint32_t(x / 64) * 7919u ^ uint32_t(y / 64) * 104729u);
                const int a = int(g % 3), c = int((g / 3) % 3);
                const double f = double((g >> 8) & 255) / 255.0;
                const double t = 0.7 + 0.6 * double((g >> 16) & 255) / 255.0;
                for (int k = 0; k < kN; ++k) {
                    float& v = st.image(k)[p];
                    if (!in) {
                        v = NAN;
                        continue;
                    }
                    const uint32_t h = hash(uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^
                                            uint32_t(k) * 83492791u);
                    const double noise = 0.004 * (double(h & 0xffff) / 65535.0 - 0.5);
                    v = float(1.0 + t * (f * ref[a][size_t(k)] + (1 - f) * ref[c][size_t(k)]) +
                              noise);
                }
            }
    });
    return st;
}

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define BENCH_AVX2 __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define BENCH_AVX2
#endif

// Every value read once, 16 lanes a row (AVX2 where the processor has it), a row of every
// energy at a time.
BENCH_AVX2 void readRows(const EnergyStack& st, int64_t b, int64_t e, double* rows) {
    for (int64_t y = b; y < e; ++y) {
        float lanes[16] = {};
        for (int k = 0; k < st.count(); ++k) {
            const float* v = st.image(k) + size_t(y) * kW;
            for (int x = 0; x < kW; x += 16)
                for (int l = 0; l < 16; ++l)
                    lanes[l] += v[x + l] == v[x + l] ? v[x + l] : 0.0f;
        }
        double s = 0;
        for (float l : lanes)
            s += l;
        rows[y] = s;
    }
}

double readPass(const EnergyStack& st) {
    std::vector<double> rows(kH);
    par::parallelFor(0, kH, 1, [&](int64_t b, int64_t e) { readRows(st, b, e, rows.data()); });
    double s = 0;
    for (double v : rows)
        s += v;
    return s;
}

template <class F> double bestMs(int runs, F&& f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(
            best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                      .count());
    }
    return best;
}

bool writeRaw(const QString& path, const void* data, size_t bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) &&
           f.write(static_cast<const char*>(data), qint64(bytes)) == qint64(bytes);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_explore OUTDIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    if (argc > 2) par::setThreadCount(std::atoi(argv[2]));
    const EnergyStack st = makeStack();
    QString error;
    explore::Input in;
    if (!explore::defaultInput(st, in, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    in.mut = true; // the values as they are, which scikit-learn gets too
    volatile double sink = 0;
    const double readMs = bestMs(5, [&] { sink = sink + readPass(st); });
    // the stack's mean spectrum, which the defaults of every exploration come from
    const double meanMs = bestMs(3, [&] { sink = sink + explore::meanSpectrum(st)[0]; });
    explore::Pca pca;
    const double pcaMs = bestMs(3, [&] {
        if (!explore::pca(st, in, kScores, true, pca, nullptr, error))
            std::fprintf(stderr, "%s\n", qPrintable(error));
    });
    explore::Input norm = in;
    norm.mut = false;
    explore::Pca pcaNorm;
    const double pcaNormMs = bestMs(3, [&] {
        if (!explore::pca(st, norm, kScores, true, pcaNorm, nullptr, error))
            std::fprintf(stderr, "%s\n", qPrintable(error));
    });

    // the scores of the sample's pixels, as k-means and scikit-learn take them
    std::vector<std::vector<float>> pts(kScores);
    std::vector<float> data; // n × energies, for scikit-learn's PCA
    for (size_t p = 0; p < st.pixels(); ++p)
        if (std::isfinite(pca.scores[0][p])) {
            for (int k = 0; k < kScores; ++k)
                pts[size_t(k)].push_back(pca.scores[size_t(k)][p]);
            for (int k = 0; k < st.count(); ++k)
                data.push_back(st.image(k)[p]);
        }
    const int64_t n = int64_t(pts[0].size());
    std::vector<const float*> ptr;
    for (const auto& v : pts)
        ptr.push_back(v.data());
    explore::KMeansSettings ks;
    ks.clusters = 8;
    ks.starts = 10;
    ks.maxIterations = 30;
    explore::KMeansResult km;
    const double kmMs = bestMs(2, [&] {
        if (!explore::kmeans(ptr, n, ks, km, nullptr, error))
            std::fprintf(stderr, "%s\n", qPrintable(error));
    });

    std::vector<float> scores(size_t(n) * kScores);
    for (int64_t i = 0; i < n; ++i)
        for (int k = 0; k < kScores; ++k)
            scores[size_t(i) * kScores + size_t(k)] = pts[size_t(k)][size_t(i)];
    if (!writeRaw(out + "/data.f32", data.data(), data.size() * sizeof(float)) ||
        !writeRaw(out + "/scores.f32", scores.data(), scores.size() * sizeof(float))) {
        std::fprintf(stderr, "cannot write into %s\n", argv[1]);
        return 1;
    }
    std::printf("{\"threads\": %d, \"pixels\": %lld, \"energies\": %d, \"scores\": %d, "
                "\"read_ms\": %.3f, \"mean_spectrum_ms\": %.3f, \"pca_ms\": %.3f, "
                "\"pca_normalised_ms\": %.3f, "
                "\"kmeans_ms\": %.3f, \"inertia\": %.17g, \"iterations\": %d, \"eigenvalues\": [",
                par::threadCount(), static_cast<long long>(n), st.count(), kScores, readMs, meanMs,
                pcaMs, pcaNormMs, kmMs, km.inertia, km.iterations);
    for (size_t i = 0; i < pca.eigenvalues.size(); ++i)
        std::printf("%s%.17g", i ? ", " : "", pca.eigenvalues[i]);
    std::printf("], \"explained\": [");
    for (size_t i = 0; i < pca.explained.size(); ++i)
        std::printf("%s%.17g", i ? ", " : "", pca.explained[i]);
    std::printf("]}\n");
    return sink == 0.12345 ? 1 : 0;
}
