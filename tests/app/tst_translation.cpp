// The embedded Japanese catalogue: found by name, complete, and with the expected texts.
#include "app/startup.h"
#include "tsfile.h"

#include <QCoreApplication>
#include <QSet>
#include <QTest>
#include <QTranslator>

class TstTranslation : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the other tests and fills the catalogue they share. If it fails, Qt Test
    // skips them all.
    void initTestCase();
    void tellingRows_data();
    void tellingRows();
    void catalogueIsComplete();
    void toolTipsMatchTheForms();
    void qtOwnTextsInJapanese();

private:
    // The tests ask this object directly, so the results do not depend on which translators the
    // application has installed.
    QTranslator catalogue;
};

void TstTranslation::initTestCase() {
    QVERIFY(loadJapanese(catalogue, QCoreApplication::applicationDirPath()));
    QCOMPARE(catalogue.language(), QString("ja_JP"));
}

// The file dialog and the standard buttons come from Qt; its Japanese texts are installed
// with the application's packages.
void TstTranslation::qtOwnTextsInJapanese() {
    // A separate translator, so that a text from Qt's own catalogue cannot be mistaken for one of
    // the program's.
    QTranslator qt;
    QVERIFY(loadQtJapanese(qt));
    QCOMPARE(qt.translate("QPlatformTheme", "Cancel"), QString::fromUtf8("キャンセル"));
    QVERIFY(!qt.translate("QFileDialog", "Look in:").isEmpty());
}

void TstTranslation::tellingRows_data() {
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("japanese");
    const char* rows[][3] = {
        {"Body", "Load", "読込"},
        {"Body", "Save", "保存"},
        {"Body", "Calc", "演算(Cl)"},
        {"Body", "Copy", "複製(Cp)"},
        {"Body", "Filter", "フィルタ"},
        {"Body", "Single(S1)", "単一選択(S1)"},
        {"Body", "Selected(A)", "複数選択(A)"},
        {"Body", "Working at Line:", "実行中(ライン)"},
        {"Body", "Elapsed Time", "経過時間"},
        {"Body", "[s]", "[秒]"},
        {"FilterCtrl", "Moving Avr.", "移動平均(MA)"},
        {"FilterCtrl", "Matching", "パタンマッチ(PM)"},
        {"FindPeaksF", "Peaks(%1)", "ピーク探索(%1)"},
        {"ComparePeaksF", "Peaks(%1)", "ピーク探索(%1)"},
    };
    // Context and source together name the row, because "Peaks(%1)" appears under two contexts.
    for (const auto& r : rows)
        QTest::addRow("%s %s", r[0], r[1])
            << QString(r[0]) << QString(r[1]) << QString::fromUtf8(r[2]);
}

void TstTranslation::tellingRows() {
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, japanese);
    QCOMPARE(catalogue.translate(context.toUtf8(), source.toUtf8()), japanese);
}

void TstTranslation::catalogueIsComplete() {
    const QList<TsMessage> all = readTsFile(QStringLiteral(TAVRIX_TS_FILE));
    QVERIFY(!all.isEmpty());
    QSet<QString> contexts;
    QSet<QString> keys;
    int translated = 0;
    for (const TsMessage& m : all) {
        contexts.insert(m.context);
        // The null character keeps the two parts apart. Without it, context "ab" with source "c"
        // and context "a" with source "bc" would give the same key and look like a duplicate.
        keys.insert(m.context + QChar(0) + m.source);
        // The compiled catalogue holds exactly the finished messages; the others stay English.
        const QString t = catalogue.translate(m.context.toUtf8(), m.source.toUtf8());
        // Checks both directions at once: a finished message must have a translation, and an
        // unfinished one must give an empty result.
        QVERIFY2(t.isEmpty() != m.finished, qPrintable(m.context + ": " + m.source));
        translated += m.finished;
    }
    // no message twice, and most of them translated
    QCOMPARE(keys.size(), all.size());
    // The bool m.finished added 1 or 0 per message. The division rounds down: of 5 messages at
    // least 3 must be translated.
    QVERIFY(translated > all.size() / 2);
    for (const char* s : {"Tavrix", "LCFA %1", "--"})
        QVERIFY(catalogue.translate("Body", s).isEmpty());
    QVERIFY(catalogue.translate("MovingAvrF", "%1: MA(%2,%3)").isEmpty());
    QVERIFY(catalogue.translate("LcfACtrl", "9000").isEmpty());
    // Text is looked up by context: the same source elsewhere is not translated.
    QVERIFY(catalogue.translate("MovingAvrF", "Load").isEmpty());
}

// The source text is the lookup key, so it has to match to the last character, entities and stray
// letters included. Tidying the literal would make translate() return an empty string.
void TstTranslation::toolTipsMatchTheForms() {
    // The form strings exactly as uic passes them to translate().
    const char* colorMaxRange =
        "<html><head/><body><p>MaxV := Peak Value of Histgram</p><p>V : Value of Histgram at a "
        "Point</p><p>C := Max Color Value (Typically 255)</p><p>R: = &quot;Color Max. "
        "Range&quot;</p><p>Color value c at a Point is calculated as :</p><p>c := V / ( MaxV * R "
        ") * C ( if c &gt; C =&gt; c = C )W</p></body></html>";
    const QString ja = catalogue.translate("RelationDispCtrlOptions", colorMaxRange);
    QVERIFY(ja.startsWith("<html><head/><body><p>MaxV := "));
    QVERIFY(ja.contains(QString::fromUtf8("色最大範囲")));
    QVERIFY(
        catalogue
            .translate("RelationDispCtrlOptions", "<html><head/><body><p><br/></p></body></html>")
            .isEmpty());
    // The tool tip names this label in its text, so both must use the same Japanese term.
    QVERIFY(catalogue.translate("RelationDispCtrlOptions", "Color Max. Range") ==
            QString::fromUtf8("色最大範囲"));
}

QTEST_GUILESS_MAIN(TstTranslation)
#include "tst_translation.moc"
