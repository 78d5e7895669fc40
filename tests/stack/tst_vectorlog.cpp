// The vectorised logarithm against std::log over every class of float, and the same bits
// whether a value goes through the vector body of the loop or its remainder.
#include "stack/vectorlog.h"

#include <QTest>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

int32_t bitsOf(float x) {
    int32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

float fromBits(uint32_t b) {
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// Whether got is std::log(x) within one unit in the last place, of the same class.
bool closeToStd(float x, float got, QString& why) {
    const float want = std::log(x);
    if (std::isnan(want) || std::isnan(got) || std::isinf(want) || std::isinf(got)) {
        if (std::isnan(want) == std::isnan(got) && (std::isnan(want) || want == got)) return true;
    } else if (std::abs(bitsOf(want) - bitsOf(got)) <= 1 &&
               std::signbit(want) == std::signbit(got)) {
        return true;
    }
    why = QString("ln %1 (bits %2): %3, std::log %4")
              .arg(double(x), 0, 'g', 9)
              .arg(uint32_t(bitsOf(x)), 8, 16, QChar('0'))
              .arg(double(got), 0, 'g', 9)
              .arg(double(want), 0, 'g', 9);
    return false;
}

} // namespace

class TstVectorLog : public QObject {
    Q_OBJECT
private slots:
    void classes_data();
    void classes();
    void everyRangeOfFloats();
    void sameBitsInEveryLane();
};

void TstVectorLog::classes_data() {
    QTest::addColumn<float>("x");
    constexpr float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        float x;
    } rows[] = {{"zero", 0.0f},
                {"negative zero", -0.0f},
                {"smallest subnormal", std::numeric_limits<float>::denorm_min()},
                {"largest subnormal", fromBits(0x007fffff)},
                {"smallest normal", std::numeric_limits<float>::min()},
                {"one", 1.0f},
                {"just below one", std::nextafter(1.0f, 0.0f)},
                {"just above one", std::nextafter(1.0f, 2.0f)},
                {"e", 2.7182818f},
                {"square root of two", 1.41421356f},
                {"largest", std::numeric_limits<float>::max()},
                {"infinity", inf},
                {"negative", -2.5f},
                {"negative subnormal", -std::numeric_limits<float>::denorm_min()},
                {"negative infinity", -inf},
                {"quiet NaN", std::numeric_limits<float>::quiet_NaN()},
                {"negative NaN", -std::numeric_limits<float>::quiet_NaN()},
                {"signalling NaN", std::numeric_limits<float>::signaling_NaN()}};
    for (const auto& r : rows)
        QTest::newRow(r.name) << r.x;
}

void TstVectorLog::classes() {
    QFETCH(float, x);
    float got = 0;
    vmath::logf(&x, &got, 1);
    QString why;
    QVERIFY2(closeToStd(x, got, why), qPrintable(why));
}

// Bit patterns spread over all floats (every exponent, both signs, NaNs among them).
void TstVectorLog::everyRangeOfFloats() {
    std::vector<float> in;
    for (uint64_t b = 0; b < (uint64_t(1) << 32); b += 4093)
        in.push_back(fromBits(uint32_t(b)));
    std::vector<float> out(in.size());
    vmath::logf(in.data(), out.data(), in.size());
    int wrong = 0;
    QString first;
    for (size_t i = 0; i < in.size(); ++i) {
        QString why;
        if (!closeToStd(in[i], out[i], why) && wrong++ == 0) first = why;
    }
    QVERIFY2(wrong == 0, qPrintable(QString("%1 values off, the first %2").arg(wrong).arg(first)));
}

// Each value alone, in the vector body and in the remainder of longer calls, at any alignment:
// the same bits (in place too).
void TstVectorLog::sameBitsInEveryLane() {
    std::vector<float> in(203);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = std::ldexp(1.0f + float(i) / 203.0f, int(i % 40) - 20);
    std::vector<float> alone(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        vmath::logf(&in[i], &alone[i], 1);
    for (size_t offset : {0, 1, 3}) {
        for (size_t n : {size_t(7), size_t(64), in.size() - offset}) {
            std::vector<float> out(in.begin() + std::ptrdiff_t(offset),
                                   in.begin() + std::ptrdiff_t(offset + n));
            vmath::logf(out.data(), out.data(), n);
            QVERIFY(std::memcmp(out.data(), alone.data() + offset, n * sizeof(float)) == 0);
        }
    }
}

QTEST_APPLESS_MAIN(TstVectorLog)
#include "tst_vectorlog.moc"
