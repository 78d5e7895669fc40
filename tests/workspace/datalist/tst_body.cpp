// Main window: loading a mixed list of files, saving single and selected rows, filter
// progress fields, window sizes from the configuration.
#include "app/config.h"
#include "data/tddata.h"
#include "workspace/body.h"
#include "workspace/datactrl.h"
#include "workspace/filedialog.h"
#include "workspace/imgdisp.h"
#include "xafs/lcfa.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Values count up from base, and indices 0, 3, 6 and so on are invalid. The object is on the heap:
// tests delete it themselves unless they hand it to a row or a signal.
TDDataWL* grid(int w, int h, const QString& name, double base) {
    auto* d = new TDDataWL(w, h);
    for (int i = 0; i < w * h; ++i)
        d->setVal(i, base + i, i % 3 != 0); // some invalid pixels: the importers would lose them
    d->dataId = name;
    return d;
}

template <class T> T* child(QObject* o, const char* name) {
    // The search is recursive, so a name used more than once below o may give the wrong widget.
    // The assertion stops a debug build at a missing name rather than at a later use of the null
    // pointer.
    T* c = o->findChild<T*>(QLatin1String(name));
    Q_ASSERT(c);
    return c;
}

// A panel switch of the main window's own form (the panels hold widgets of the same names).
QCheckBox* panelSwitch(Body& body, const char* name) {
    // Only direct children of the two frames are looked at, which keeps the panels' own widgets
    // out. A frame has to exist once it is reached, since its pointer is used at once; when
    // neither holds the switch, the caller gets null.
    for (const char* frame : {"frame_3", "FilterCBFrame"})
        if (auto* cb = body.findChild<QFrame*>(QLatin1String(frame))
                           ->findChild<QCheckBox*>(QLatin1String(name), Qt::FindDirectChildrenOnly))
            return cb;
    return nullptr;
}

QString rowName(DataCtrl* dc) {
    return child<QLineEdit>(dc, "FName")->text();
}

} // namespace

// Each test builds its own Body, but config and the default grey scale of ImgDisp are shared by
// the whole process. Tests that touch them set a known value first so that the order of the slots
// does not matter.
class TstBody : public QObject {
    Q_OBJECT
private slots:
    void panelsFollowTheirSwitches();
    void loadsMixedFilesOnePerPass();
    void saveSingleWritesOwnFormatUnderChosenName();
    void saveSelectedNames_data();
    void saveSelectedNames();
    void saveSelectedGoesOnAfterAFailure();
    void saveSelectedKeepsRowsOfTheSameName();
    void filterProgressFields_data();
    void filterProgressFields();
    void calculatedDataBecomesARow();
    void greySwitchAppliesToNewDisplaysOnly();
    void setSizesFromConfig();
    void lcfWindowsWorkOnCopies();
    void closingClosesEveryWindow();
};

void TstBody::panelsFollowTheirSwitches() {
    Body body;
    // A child widget reports itself visible only while its window is shown, so without this call
    // the checks after the first click would fail.
    body.show();
    const QList<QPair<const char*, QWidget*>> panels{{"Copy", &body.copyCtrl},
                                                     {"Calc", &body.calcCtrl},
                                                     {"Filter", &body.filterCtrl},
                                                     {"Composite", &body.compositeCtrl}};
    for (const auto& [name, panel] : panels) {
        QVERIFY2(!panel->isVisible(), name);
        // The panel must be embedded in the main window; isAncestorOf is false for a widget that
        // is a window of its own.
        QVERIFY2(body.isAncestorOf(panel), name);
        QCheckBox* sw = panelSwitch(body, name);
        QVERIFY2(sw && !sw->isChecked(), name);
        sw->click();
        QVERIFY2(panel->isVisible(), name);
        sw->click();
        QVERIFY2(!panel->isVisible(), name);
    }
}

void TstBody::loadsMixedFilesOnePerPass() {
    QTemporaryDir tmp;
    const QString own = tmp.filePath("first.tvx");
    {
        TDDataWL* d = grid(3, 2, "own/first", 1.0);
        QVERIFY(d->save(own));
        delete d;
    }
    // The name has two dots because the base name is what precedes the first one: "pic", not
    // "pic.sample".
    const QString png = tmp.filePath("pic.sample.png");
    QImage pic(4, 3, QImage::Format_RGB32);
    // 51 / 255 = 0.2 is the value expected below. A weighted grey of this green would come out
    // lower.
    pic.fill(QColor(0, 51, 0));
    QVERIFY(pic.save(png));
    const QString junk = tmp.filePath("junk.dat");
    {
        QFile f(junk);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("no image in here\n");
    }
    const QString own2 = tmp.filePath("second.tvx");
    {
        TDDataWL* d = grid(2, 2, "two", 5.0);
        QVERIFY(d->save(own2));
        delete d;
    }

    Body body;
    // Emitting the dialog's signal stands for the user's choice, so no dialog has to be opened.
    // The unreadable file sits in the middle to show that loading goes on after it.
    emit body.loadDialog->filesSelected({own, junk, png, own2});
    QCOMPARE(body.dataCtrls.dcs.size(), 0); // queued: each file in its own pass
    // The expected message has to be announced before the event loop runs in QTRY_COMPARE; if it
    // never comes, the test fails.
    QTest::ignoreMessage(QtDebugMsg, "it's not img data of HPK or tiff");
    QTRY_COMPARE(body.dataCtrls.dcs.size(), 3);

    // Own files keep their name and valid flags: they never went through the importers.
    TDDataWL* d0 = body.dataCtrls.dcs[0]->data(false);
    QCOMPARE(rowName(body.dataCtrls.dcs[0]), QString("own/first"));
    QCOMPARE(d0->width, 3);
    // grid() marks index 0 invalid, and value 5 is 1.0 + 5 = 6.
    QCOMPARE(d0->valids[0], false);
    QCOMPARE(d0->vals[5], 6.0);
    // The picture is named after the file's base name, every pixel valid.
    TDDataWL* d1 = body.dataCtrls.dcs[1]->data(false);
    QCOMPARE(d1->dataId, QString("pic"));
    QCOMPARE(d1->width, 4);
    QCOMPARE(d1->height, 3);
    QVERIFY(d1->valids[0]);
    QCOMPARE(d1->vals[0], 0.2);
    QCOMPARE(body.dataCtrls.dcs[2]->data(false)->dataId, QString("two"));
    // The fourth file becomes row 3: the file that could not be read uses up no row number.
    QCOMPARE(body.dataCtrls.dcs[2]->number(), 3);
}

void TstBody::saveSingleWritesOwnFormatUnderChosenName() {
    QTemporaryDir tmp;
    Body body;
    // Single mode has to be chosen first, because the window starts in the mode for selected rows.
    child<QRadioButton>(&body, "SaveSingle")->click();
    for (int i = 0; i < 2; ++i) {
        auto* row = new DataCtrl(nullptr);
        row->setData(grid(3, 3, QString("s%1").arg(i), 10.0 * i));
        body.dataCtrls.addDc(row);
    }
    const QString x = tmp.filePath("x.png");
    emit body.saveDialog->fileSelected(x); // no S1 row: nothing written
    QVERIFY(!QFile::exists(x));

    // The second row is picked so that saving the first row by default would be noticed through
    // the name "s1" and the values from 10 up.
    body.dataCtrls.dcs[1]->singleSel1()->click();
    emit body.saveDialog->fileSelected(x);
    TDDataHeader h;
    // The header can be read although the file is called x.png: in this mode the chosen name is
    // kept as it is and the suffix does not change the format.
    QVERIFY(TDData0::readHeader(h, x));
    // The size 0 x 0 is only a start; load() takes the real one from the file.
    TDDataWL back(0, 0);
    QVERIFY(back.load(x));
    QCOMPARE(back.dataId, QString("s1"));
    QCOMPARE(back.vals, body.dataCtrls.dcs[1]->data(false)->vals);
    QCOMPARE(back.valids, body.dataCtrls.dcs[1]->data(false)->valids);
}

void TstBody::saveSelectedNames_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("dataId");
    QTest::addColumn<QString>("expected");
    // The result is the chosen path without its last suffix, a hyphen, the cleaned data name and
    // ".tvx".
    QTest::newRow("plain") << "/r/out.tvx"
                           << "s1"
                           << "/r/out-s1.tvx";
    // A slash in a data name would start a new folder, so it turns into "div".
    QTest::newRow("slash in name") << "/r/out.tvx"
                                   << "s/2"
                                   << "/r/out-sdiv2.tvx";
    QTest::newRow("other suffix") << "/out/run.png"
                                  << "a/b"
                                  << "/out/run-adivb.tvx";
    QTest::newRow("last suffix only") << "/o/a.b.c"
                                      << "n"
                                      << "/o/a.b-n.tvx";
    // A doubled underscore in the data name is reduced to one. Without a suffix nothing is cut
    // from the chosen path.
    QTest::newRow("no suffix") << "/o/plain"
                               << "n__m"
                               << "/o/plain-n_m.tvx";
}

void TstBody::saveSelectedNames() {
    QFETCH(QString, chosen);
    QFETCH(QString, dataId);
    QFETCH(QString, expected);
    TDDataWL d(1, 1);
    d.dataId = dataId;
    // Only strings are built here, so the folders in the table need not exist. fileNameBase()
    // cleans the data name and selectedSaveName() joins it to the chosen path.
    QCOMPARE(selectedSaveName(chosen, d.fileNameBase()), expected);
}

void TstBody::saveSelectedGoesOnAfterAFailure() {
    QTemporaryDir tmp;
    Body body;
    // Selected mode is the state at start, so this test and the next one need no click on the
    // switch.
    QVERIFY(child<QRadioButton>(&body, "SaveSelected")->isChecked());
    // "bad" comes first so that its failure happens before the other rows are written; "skip" is
    // the one row left unselected.
    const QStringList names{"bad", "s1", "skip", "s/2"};
    for (const QString& n : names) {
        auto* row = new DataCtrl(nullptr);
        row->setData(grid(2, 2, n, 1.0));
        body.dataCtrls.addDc(row);
        if (n != "skip") row->multiSelA()->click();
    }
    // A folder where the first row's file would go makes that row fail.
    QVERIFY(QDir(tmp.path()).mkdir("out-bad.tvx"));
    // The failing row reports itself through a debug message, and the test fails if that message
    // does not come.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("can't open"));
    emit body.saveDialog->fileSelected(tmp.filePath("out.tvx"));
    QVERIFY(QFile::exists(tmp.filePath("out-s1.tvx")));
    QVERIFY(QFile::exists(tmp.filePath("out-sdiv2.tvx")));
    QVERIFY(!QFile::exists(tmp.filePath("out-skip.tvx")));
    // In this mode the chosen name is only a pattern, so no file of exactly that name appears.
    QVERIFY(!QFile::exists(tmp.filePath("out.tvx")));
}

// Two selected rows named alike must not end up as one file, the later over the earlier.
void TstBody::saveSelectedKeepsRowsOfTheSameName() {
    QTemporaryDir tmp;
    Body body;
    for (int i = 0; i < 3; ++i) {
        auto* row = new DataCtrl(nullptr);
        // The bases are 10 apart and each grid has 4 pixels, so no value occurs in two rows and a
        // mixed-up or overwritten file is found by its content.
        row->setData(grid(2, 2, "same", 10.0 * i));
        body.dataCtrls.addDc(row);
        row->multiSelA()->click();
    }
    emit body.saveDialog->fileSelected(tmp.filePath("out.tvx"));
    // The first row keeps the plain name and later ones count from 2, in the order of the list.
    const QStringList names{"out-same.tvx", "out-same-2.tvx", "out-same-3.tvx"};
    for (int i = 0; i < 3; ++i) {
        TDDataWL back(0, 0);
        QVERIFY2(back.load(tmp.filePath(names[i])), qPrintable(names[i]));
        QCOMPARE(back.vals, body.dataCtrls.dcs[i]->data(false)->vals);
    }
}

void TstBody::filterProgressFields_data() {
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("lineText");
    QTest::addColumn<qlonglong>("ms");
    QTest::addColumn<QString>("timeText");
    QTest::newRow("idle") << -1 << "--" << qlonglong(0) << "0";
    // Milliseconds come in and seconds are shown: 1234 / 1000 = 1.234.
    QTest::newRow("running") << 17 << "17" << qlonglong(1234) << "1.234";
    // 1234567.89 seconds are printed with six significant digits, which switches to the exponent
    // form.
    QTest::newRow("long run") << 0 << "0" << qlonglong(1234567890) << "1.23457e+06";
}

void TstBody::filterProgressFields() {
    QFETCH(int, line);
    QFETCH(QString, lineText);
    QFETCH(qlonglong, ms);
    QFETCH(QString, timeText);
    Body body;
    QCOMPARE(child<QLabel>(&body, "FilteringLine")->text(), QString("--"));
    // The slot is called by name, so a changed name or argument type still compiles but makes
    // invokeMethod return false here.
    QVERIFY(QMetaObject::invokeMethod(&body, "noticedFilteringLine", Q_ARG(int, line)));
    QVERIFY(QMetaObject::invokeMethod(&body, "noticedFilterProcTime", Q_ARG(qlonglong, ms)));
    QCOMPARE(child<QLabel>(&body, "FilteringLine")->text(), lineText);
    QCOMPARE(child<QLabel>(&body, "FilterElapsedTime")->text(), timeText);
}

void TstBody::calculatedDataBecomesARow() {
    Body body;
    // A null result is accepted and adds no row.
    QVERIFY(QMetaObject::invokeMethod(&body, "calculatedData", Q_ARG(TDDataWL*, nullptr)));
    QCOMPARE(body.dataCtrls.dcs.size(), 0);
    TDDataWL* d = grid(2, 2, "r", 0.0);
    d->level = 1;
    QVERIFY(QMetaObject::invokeMethod(&body, "calculatedData", Q_ARG(TDDataWL*, d)));
    QCOMPARE(body.dataCtrls.dcs.size(), 1);
    // The row holds the very object that was passed in, not a copy, so the test must not delete
    // it.
    QCOMPARE(body.dataCtrls.dcs[0]->data(false), d);
    // Level 1 shows as an indent: the padding label in front of the row may be 8 pixels wide.
    QCOMPARE(child<QLabel>(body.dataCtrls.dcs[0], "Padding")->maximumWidth(), 8);
}

void TstBody::greySwitchAppliesToNewDisplaysOnly() {
    // The value is set opposite to the switch of a new window, so the check after the constructor
    // proves that Body overwrites it.
    ImgDisp::setDefaultGrayScale(true); // the main window starts from its own switch
    Body body;
    QVERIFY(!ImgDisp::defaultGrayScaleOn());
    QVERIFY(
        QMetaObject::invokeMethod(&body, "calculatedData", Q_ARG(TDDataWL*, grid(2, 2, "c", 0))));
    // The click falls between the two rows on purpose: the first is made in colour, the second in
    // grey.
    child<QCheckBox>(&body, "DefaultColorScaleIsGrey")->click();
    QVERIFY(
        QMetaObject::invokeMethod(&body, "calculatedData", Q_ARG(TDDataWL*, grid(2, 2, "g", 0))));
    DataCtrl* colour = body.dataCtrls.dcs[0];
    DataCtrl* grey = body.dataCtrls.dcs[1];
    // The image format tells how a row was drawn: RGB888 in colour, Indexed8 in grey.
    QCOMPARE(colour->data(false)->img->format(), QImage::Format_RGB888);
    QVERIFY(!child<QCheckBox>(&colour->imgDisp, "GrayScale")->isChecked());
    QCOMPARE(grey->data(false)->img->format(), QImage::Format_Indexed8);
    QVERIFY(child<QCheckBox>(&grey->imgDisp, "GrayScale")->isChecked());
    // Switching back changes the default for later displays, while the grey row keeps its image.
    child<QCheckBox>(&body, "DefaultColorScaleIsGrey")->click();
    QVERIFY(!ImgDisp::defaultGrayScaleOn());
    QCOMPARE(grey->data(false)->img->format(), QImage::Format_Indexed8);
}

void TstBody::setSizesFromConfig() {
    // config is global, so it is emptied here and again at the end; otherwise sizes from this test
    // would reach other tests.
    config = Config();
    config.add("BodySize", "1024x768");
    config.add("ImgBaseSize", "640x500");
    Body body;
    body.setSizes();
    QCOMPARE(body.size(), QSize(1024, 768));
    QCOMPARE(body.dataCtrls.imgBase.size(), QSize(640, 500));

    // "BodySize" is still present with 1024x768, and setSizes() reads config anew on each call, so
    // the second result shows which key wins.
    config.add("-bs", "700x650"); // the option wins over the file key
    body.setSizes();
    QCOMPARE(body.size(), QSize(700, 650));
    config = Config();
}

void TstBody::lcfWindowsWorkOnCopies() {
    Body body;
    auto* lcfButton = child<QPushButton>(&body, "LCFA");
    lcfButton->click(); // no A rows: nothing
    QCOMPARE(body.lcfAs.size(), 0);
    // A click without selected rows must not use up a number, because the first real window is
    // expected to be called "LCFA 1".
    QCOMPARE(body.lcfCount, 0);

    for (int i = 0; i < 3; ++i) {
        auto* row = new DataCtrl(nullptr);
        row->setData(grid(4, 4, QString("d%1").arg(i), i));
        body.dataCtrls.addDc(row);
    }
    // Rows 0 and 2 are chosen, leaving a gap, so index 1 in the analysis window has to be "d2" and
    // not simply the second row of the main list.
    body.dataCtrls.dcs[0]->multiSelA()->click();
    body.dataCtrls.dcs[2]->multiSelA()->click();
    // The region lies inside the 4 x 4 grid and is looked for below as the one overlay of the
    // copy.
    body.dataCtrls.dcs[2]->imgDisp.setCurrentRegion(QRect(1, 1, 2, 2));

    lcfButton->click();
    lcfButton->click();
    QCOMPARE(body.lcfAs.size(), 2);
    // Opening windows adds nothing to the main list.
    QCOMPARE(body.dataCtrls.dcs.size(), 3);
    for (int k = 0; k < 2; ++k) {
        LcfA* w = body.lcfAs[k];
        QCOMPARE(w->callButton.text(), QString("LCFA %1").arg(k + 1));
        // The button that brings a window back sits in the main window, so it stays within reach
        // while the analysis window is hidden.
        QVERIFY(body.isAncestorOf(&w->callButton));
        QCOMPARE(w->dcs.dcs.size(), 2);
        TDDataWL* copy = w->dcs.dcs[1]->data(false);
        // A different pointer means that the analysis cannot change the data of the main row.
        QVERIFY(copy != body.dataCtrls.dcs[2]->data(false));
        QCOMPARE(copy->dataId, QString("d2"));
        QCOMPARE(copy->level, 0);
        QCOMPARE(copy->overlays.size(), 1); // the row's region came along
    }
    // The two windows do not share data with each other either, although both were made from the
    // same rows.
    QVERIFY(body.lcfAs[0]->dcs.dcs[0]->data(false) != body.lcfAs[1]->dcs.dcs[0]->data(false));
    // A hidden window comes back through its button.
    body.lcfAs[0]->hide();
    body.lcfAs[0]->callButton.click();
    QVERIFY(body.lcfAs[0]->isVisible());
    // the maps of a window's analysis become rows of the main list
    emit body.lcfAs[1]->newMapData(grid(4, 4, "d: jump", 1));
    QCOMPARE(body.dataCtrls.dcs.size(), 4);
    QCOMPARE(body.dataCtrls.dcs[3]->data(false)->dataId, QString("d: jump"));
}

void TstBody::closingClosesEveryWindow() {
    Body body;
    // The test makes this connection itself, and the other windows close through it: close() emits
    // finishing, which calls closeAllWindows().
    QObject::connect(&body, &Body::finishing, qApp, &QApplication::closeAllWindows);
    // The switch has to be changed before addDc(), since it decides where the display of the next
    // row goes.
    child<QCheckBox>(&body, "InTab")->click(); // the next row's display is a window of its own
    auto* row = new DataCtrl(nullptr);
    row->setData(grid(3, 3, "w", 1.0));
    body.dataCtrls.addDc(row);
    body.show();
    QVERIFY(body.dataCtrls.imgBase.isVisible());
    QVERIFY(row->imgDisp.isWindow() && row->imgDisp.isVisible());

    // The spy must exist before close(), or the signal would be missed.
    QSignalSpy spy(&body, &Body::finishing);
    QVERIFY(body.close());
    // finishing comes exactly once, even though closeAllWindows() runs while the main window
    // itself is closing.
    QCOMPARE(spy.size(), 1);
    QVERIFY(!body.isVisible());
    QVERIFY(!body.dataCtrls.imgBase.isVisible());
    // The row and its display are closed but not deleted, so they can still be asked here.
    QVERIFY(!row->imgDisp.isVisible());
}

QTEST_MAIN(TstBody)
#include "tst_body.moc"
