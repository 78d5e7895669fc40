// What the main window tells the user and the clicks it saves: notices of loads, saves and
// panels without input; drops, Del and Ctrl+Z, ranges of A and B, closing with unsaved rows,
// the S1 exports.
#include "app/notices.h"
#include "composite/compositectrl.h"
#include "data/imgfile.h"
#include "data/tddata.h"
#include "processing/calcctrl.h"
#include "processing/copyctrl.h"
#include "processing/filterctrl.h"
#include "widgets/dispa.h"
#include "workspace/body.h"
#include "workspace/datactrl.h"
#include "workspace/filedialog.h"
#include "workspace/imgdisp.h"
#include "workspace/noticelog.h"

#include <QCheckBox>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cmath>

namespace {

// Gives pixel i the value 1 + i in row-major order and marks pixel 1 invalid. In a 3 x 2 grid,
// column 2 of row 1 is index 5 and holds 6.0, while column 1 of row 0 is the invalid one; the TIFF
// export test relies on both. The caller gets a bare pointer: tests that just save the grid wrap
// it in a QScopedPointer, the others hand it to the main window.
TDDataWL* grid(int w, int h, const QString& name) {
    auto* d = new TDDataWL(w, h);
    for (int i = 0; i < w * h; ++i)
        d->setVal(i, 1.0 + i, i != 1);
    d->dataId = name;
    return d;
}

// The file closes when f goes out of scope, so the bytes are on disk before a test asks the window
// to load it. A failing QVERIFY here leaves this helper alone; the calling test runs on, although
// it is already marked as failed.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QStringList noticeTexts() {
    QStringList t;
    for (const Notice& n : Notices::instance().all())
        t.append(n.text);
    return t;
}

// Fetches the notices anew on each call, so it can be polled by QTRY_VERIFY while a load is still
// running.
bool anyContains(const QString& piece) {
    for (const QString& t : noticeTexts())
        if (t.contains(piece)) return true;
    return false;
}

// Looks the widget up by its object name and returns null when there is none. Renaming a widget in
// the user interface therefore breaks these tests at run time, not at compile time.
template <class T> T* child(QObject* o, const char* name) {
    return o->findChild<T*>(QLatin1String(name));
}

// Plays a drag as Qt delivers it: the enter event has to be accepted before a drop would follow.
// sendEvent returns after the handler has run, so the mime data may live on the stack, and a
// receiver has to take the paths out during the drop.
void dropFiles(QWidget* on, const QStringList& files) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& f : files)
        urls.append(QUrl::fromLocalFile(f));
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(on, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(on, &drop);
    QVERIFY(drop.isAccepted());
}

// The main window's slots for a panel's result and for the save dialog's choice.
void made(Body& body, TDDataWL* d) {
    // The slot is found by its name and argument type at run time; if either changes, invokeMethod
    // returns false and the check fails. In the same thread the call is direct, so the new row is
    // in the list when this returns. The test does not delete d afterwards.
    QVERIFY(QMetaObject::invokeMethod(&body, "calculatedData", Q_ARG(TDDataWL*, d)));
}
void saveAs(Body& body, const QString& fname) {
    QVERIFY(QMetaObject::invokeMethod(&body, "saveFile", Q_ARG(QString, fname)));
}

} // namespace

// Each test builds its own Body and drives it through signals, named slots and named child
// widgets, then reads the outcome from the row list and from Notices. That notice list is the
// state the tests share, so what one test posts would be seen by the next if init() did not empty
// it.
class TstBodyNotices : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and before each row of a data-driven one.
    void init() { Notices::instance().clear(); }
    void mixedLoadNamesEachFailureAndSumsUp();
    void failedSaveNamesFileAndReason();
    void saveAddsTvxWithoutSuffix();
    void exportsS1AsFloatTiffAndView();
    void panelsSayWhatIsMissing_data();
    void panelsSayWhatIsMissing();
    void droppedFilesLoad();
    void delUndoneByCtrlZ();
    void shiftClickSetsRangeAndMenuAllNone();
    void closingAsksWhileRowsAreUnsaved();
};

void TstBodyNotices::mixedLoadNamesEachFailureAndSumsUp() {
    QTemporaryDir tmp;
    const QString good = tmp.filePath("good.tvx");
    {
        QScopedPointer<TDDataWL> d(grid(3, 2, "good"));
        QVERIFY(d->save(good));
    }
    const QString text = tmp.filePath("notes.tif");
    // Plain text under an image suffix: the load must fail on the content, with another reason
    // than the file below that does not exist.
    writeFile(text, "beamtime notes, not an image\n");
    const QString gone = tmp.filePath("gone.tif");

    Body body;
    // Emitting the dialog's signal stands for the user's choice, so no dialog has to open. The
    // three paths go in as one batch, which is what leads to a sum-up at the end.
    emit body.loadDialog->filesSelected({good, text, gone});
    // The load may end after the signal has returned, so the test waits for the sum-up. It is the
    // last notice of the batch, which lets the checks below run without waiting.
    QTRY_VERIFY(anyContains("files loaded"));
    QCOMPARE(body.dataCtrls.dcs.size(), 1);
    QVERIFY(anyContains("Cannot load notes.tif: not an image of a known kind"));
    QVERIFY(anyContains("Cannot load gone.tif: cannot open the file"));
    const Notice last = Notices::instance().last();
    // One of the three paths loads; the two failures appear by file name, in the order they were
    // given.
    QCOMPARE(last.text, QString("1 of 3 files loaded; not loaded: notes.tif, gone.tif"));
    QCOMPARE(last.level, Notices::Warning);
    // the status line shows it, the log lists every notice with its time
    QCOMPARE(child<QLabel>(&body, "LastNotice")->text(), last.text);
    QListWidget* log = body.noticeLog()->list();
    QCOMPARE(log->count(), int(Notices::instance().all().size()));
    // A log line is the time followed by the notice text, hence the comparison of the end alone.
    QVERIFY(log->item(log->count() - 1)->text().endsWith(last.text));
    QVERIFY(log->item(0)->text().contains(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d  ")));

    // one file alone: its notice only
    Notices::instance().clear();
    emit body.loadDialog->filesSelected({good});
    // The same file may be loaded again: it adds a second row and does not replace the first.
    QTRY_COMPARE(body.dataCtrls.dcs.size(), 2);
    QCOMPARE(noticeTexts(), QStringList{"Loaded good.tvx"});
}

void TstBodyNotices::failedSaveNamesFileAndReason() {
    QTemporaryDir tmp;
    Body body;
    made(body, grid(2, 2, "r"));
    body.dataCtrls.dcs[0]->singleSel1()->setChecked(true);
    child<QRadioButton>(&body, "SaveSingle")->setChecked(true);
    // The folder "missing" is never created, so the file cannot be opened for writing.
    const QString where = tmp.filePath("missing/x.tvx");
    saveAs(body, where);
    const Notice n = Notices::instance().last();
    QCOMPARE(n.level, Notices::Error);
    // The notice shows the path with the platform's separators, so the expected text is converted
    // too. The conversion swaps characters one for one, which is why the length check below can
    // use the unconverted path.
    QVERIFY2(n.text.startsWith("Cannot save " + QDir::toNativeSeparators(where) + ": "),
             qPrintable(n.text));
    QVERIFY(n.text.size() > QString("Cannot save " + where + ": ").size()); // a reason follows

    // selected rows: each failure named, then the count
    child<QRadioButton>(&body, "SaveSelected")->setChecked(true);
    // With one row in set A and the same unwritable path, two notices are due: the failure and
    // then the count, 0 of 1.
    body.dataCtrls.dcs[0]->multiSelA()->setChecked(true);
    Notices::instance().clear();
    saveAs(body, where);
    QCOMPARE(Notices::instance().all().size(), 2);
    QVERIFY(noticeTexts()[0].startsWith("Cannot save "));
    QCOMPARE(noticeTexts()[1], QString("0 of 1 rows saved"));
    // and nothing to save says so
    body.dataCtrls.dcs[0]->multiSelA()->setChecked(false);
    saveAs(body, tmp.filePath("y.tvx"));
    QCOMPARE(Notices::instance().last().text, QString("Nothing saved: no row is in set A"));
    body.compositeCtrl.saveCompositeImg(tmp.filePath("c.png"));
    QVERIFY(Notices::instance().last().text.startsWith("Composite: nothing to save"));
}

void TstBodyNotices::saveAddsTvxWithoutSuffix() {
    // Only a missing suffix is filled in, and it is judged on the file name: the dot in the folder
    // "/d.x" does not count as one.
    QCOMPARE(withTvxSuffix("/d/run"), QString("/d/run.tvx"));
    QCOMPARE(withTvxSuffix("/d/run.png"), QString("/d/run.png")); // own format under that name
    QCOMPARE(withTvxSuffix("/d.x/run"), QString("/d.x/run.tvx"));
    QTemporaryDir tmp;
    Body body;
    made(body, grid(2, 2, "r"));
    body.dataCtrls.dcs[0]->singleSel1()->setChecked(true);
    child<QRadioButton>(&body, "SaveSingle")->setChecked(true);
    saveAs(body, tmp.filePath("out"));
    QVERIFY(QFileInfo::exists(tmp.filePath("out.tvx")));
    // The bare name must not be left behind as a second file.
    QVERIFY(!QFileInfo::exists(tmp.filePath("out")));
    QCOMPARE(Notices::instance().last().level, Notices::Info);
}

void TstBodyNotices::exportsS1AsFloatTiffAndView() {
    QTemporaryDir tmp;
    Body body;
    const QStringList filters = body.saveDialog->nameFilters();
    QCOMPARE(filters.size(), 5);
    QCOMPARE(filters[0], QString("2D Data File (*.tvx)")); // the own format stays first
    // The filter chosen in the dialog decides what saveFile writes. Index 3 is the float TIFF and
    // index 4 the picture of the display, so the order of the filters matters here.
    body.saveDialog->selectNameFilter(filters[3]);
    saveAs(body, tmp.filePath("none"));
    QCOMPARE(Notices::instance().last().text,
             QString("Nothing exported: no row is selected as S1"));

    made(body, grid(3, 2, "r"));
    body.dataCtrls.dcs[0]->singleSel1()->setChecked(true);
    // The filter set above still holds, and the name has no suffix: the export adds ".tif" itself.
    saveAs(body, tmp.filePath("s1"));
    ImgFile back;
    QVERIFY2(back.load(tmp.filePath("s1.tif")), qPrintable(back.errorString));
    QCOMPARE(back.sampleType, SampleType::F32);
    QCOMPARE(back.width, 3u);
    // Column 2, row 1 is index 1 * 3 + 2 = 5, and grid() stored 1 + 5 there.
    QCOMPARE(back.value(2, 1), 6.0);
    QVERIFY(std::isnan(back.value(1, 0))); // the invalid pixel

    body.saveDialog->selectNameFilter(filters[4]);
    // The exported picture has the size of the display surface, not that of the 3 x 2 grid, so the
    // display gets a size of its own first.
    body.dataCtrls.dcs[0]->imgDisp.resize(300, 200);
    saveAs(body, tmp.filePath("view"));
    const QImage view(tmp.filePath("view.png"));
    QVERIFY(!view.isNull());
    QCOMPARE(view.size(), body.dataCtrls.dcs[0]->imgDisp.dispA()->size());
}

// "panel" picks both the widget searched for the button and some of the set-up: "copy+s2" also
// selects S2, and "simplecopy" switches the copy mode. "said" is a piece of the expected notice,
// not its whole text.
void TstBodyNotices::panelsSayWhatIsMissing_data() {
    QTest::addColumn<QString>("panel");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("withS1");
    QTest::addColumn<QString>("said");
    QTest::newRow("moving average, no S1")
        << "filter"
        << "MovingAvrExecB" << false << "Moving Avr.: nothing to work on; select a row as S1";
    QTest::newRow("matching, no region") << "filter"
                                         << "MatchingExecB" << true << "Matching: no template";
    QTest::newRow("compare peaks, empty A")
        << "filter"
        << "ComparePeaksExecB" << true << "nothing to compare; put rows into set A";
    QTest::newRow("copy around peaks, no S2")
        << "copy"
        << "ExecCopy" << true << "Copy: nothing copied; select a row as S2";
    // The row is S1 and S2 at once, so the missing S2 no longer stops the copy and the check for
    // peaks is reached.
    QTest::newRow("copy around peaks, no peaks") << "copy+s2"
                                                 << "ExecCopy" << true << "S1 carries no peaks";
    QTest::newRow("simple copy, no region")
        << "simplecopy"
        << "ExecCopy" << true << "draw a region on the display of S1";
    QTest::newRow("calculator, nothing in A or B") << "calc"
                                                   << "Gen" << false << "both formulas are empty";
    QTest::newRow("composite, empty A") << "composite"
                                        << "Set" << false << "set A is empty";
    QTest::newRow("LCF, empty A") << "lcf"
                                  << "LCFA" << false << "nothing to analyse";
}

void TstBodyNotices::panelsSayWhatIsMissing() {
    QFETCH(QString, panel);
    QFETCH(QString, button);
    QFETCH(bool, withS1);
    QFETCH(QString, said);
    Body body;
    made(body, grid(4, 4, "a"));
    if (withS1) body.dataCtrls.dcs[0]->singleSel1()->setChecked(true);
    if (panel == "copy+s2") body.dataCtrls.dcs[0]->singleSel2()->setChecked(true);
    if (panel == "simplecopy") child<QRadioButton>(&body.copyCtrl, "SimpleCopy")->setChecked(true);
    // The test for "copy" matches "copy", "copy+s2" and "simplecopy"; a name that fits no branch
    // ends at the composite panel. The casts give the branches one common type, which the
    // conditional operator needs. For "lcf" the whole window is searched.
    QWidget* in = panel.startsWith("filter") ? static_cast<QWidget*>(&body.filterCtrl)
                  : panel.contains("copy")   ? static_cast<QWidget*>(&body.copyCtrl)
                  : panel == "calc"          ? static_cast<QWidget*>(&body.calcCtrl)
                  : panel == "lcf"           ? static_cast<QWidget*>(&body)
                                             : static_cast<QWidget*>(&body.compositeCtrl);
    const int rows = int(body.dataCtrls.dcs.size());
    // Drops what the set-up may have posted, so the level checked below belongs to the click.
    Notices::instance().clear();
    QPushButton* b = child<QPushButton>(in, qPrintable(button));
    QVERIFY(b);
    b->click();
    QVERIFY2(anyContains(said), qPrintable(noticeTexts().join(" | ")));
    QCOMPARE(Notices::instance().last().level, Notices::Warning);
    QCOMPARE(int(body.dataCtrls.dcs.size()), rows); // and nothing was made
}

void TstBodyNotices::droppedFilesLoad() {
    QTemporaryDir tmp;
    QStringList files;
    for (const char* name : {"a.tvx", "b.tvx"}) {
        QScopedPointer<TDDataWL> d(grid(2, 2, name));
        files.append(tmp.filePath(name));
        QVERIFY(d->save(files.last()));
    }
    Body body;
    dropFiles(&body, files);
    QTRY_COMPARE(body.dataCtrls.dcs.size(), 2);
    // The tab window takes drops as well as the main window, and its file is added after the two
    // rows already there.
    dropFiles(&body.dataCtrls.imgBase, {files[1]});
    QTRY_COMPARE(body.dataCtrls.dcs.size(), 3);
    QCOMPARE(body.dataCtrls.dcs[2]->data(false)->dataId, QString("b.tvx"));
    // a tab shows the row's name, its tool tip the number and the name
    QTabWidget* tab = body.dataCtrls.imgBase.tabWidget();
    QCOMPARE(tab->tabText(2), QString("b.tvx"));
    QCOMPARE(tab->tabToolTip(2), QString("3: b.tvx"));
}

void TstBodyNotices::delUndoneByCtrlZ() {
    Body body;
    for (const char* n : {"a", "b", "c"})
        made(body, grid(2, 2, n));
    DataCtrls& list = body.dataCtrls;
    DataCtrl* b = list.dcs[1];
    // Both pointers are kept to compare identity later: undo must bring back the same row object
    // with the same data set, not a copy.
    TDDataWL* bData = b->data(false);
    child<QPushButton>(b, "Del")->click();
    QCOMPARE(list.dcs.size(), 2);
    QCOMPARE(list.imgBase.tabWidget()->count(), 2);
    QCOMPARE(list.undoableCount(), 1);
    // The shortcut needs a shown window, so the key is sent after the window is exposed.
    body.show();
    QVERIFY(QTest::qWaitForWindowExposed(&body));
    QTest::keyClick(&body, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(list.dcs.size(), 3);
    QCOMPARE(list.dcs[1], b); // at its place, with its number and its data
    QCOMPARE(b->number(), 2);
    QCOMPARE(b->data(false), bData);
    QCOMPARE(list.imgBase.tabWidget()->count(), 3);
    QVERIFY(!b->isHidden());
    QCOMPARE(list.undoableCount(), 0);
    list.undoDelete(); // nothing left to undo
    QCOMPARE(list.dcs.size(), 3);
    // a new row still gets the next number
    made(body, grid(2, 2, "d"));
    // Rows a, b and c took the numbers 1 to 3; deleting and restoring b used up none.
    QCOMPARE(list.dcs.last()->number(), 4);
}

void TstBodyNotices::shiftClickSetsRangeAndMenuAllNone() {
    Body body;
    for (int i = 0; i < 6; ++i)
        made(body, grid(2, 2, QString::number(i)));
    DataCtrls& list = body.dataCtrls;
    body.show();
    QVERIFY(QTest::qWaitForWindowExposed(&body));
    auto inA = [&list] {
        QList<int> on;
        for (int i = 0; i < list.dcs.size(); ++i)
            if (list.dcs[i]->inA()) on.append(i);
        return on;
    };
    // Clicks near the left edge at mid height, where the box is drawn. The centre of a stretched
    // check box can lie outside the area that reacts.
    auto click = [](QCheckBox* box, Qt::KeyboardModifiers m) {
        QTest::mouseClick(box, Qt::LeftButton, m, QPoint(4, box->height() / 2));
    };
    click(list.dcs[1]->multiSelA(), Qt::NoModifier);
    // The plain click on row 1 is the anchor. The range from there to row 4 takes the new state of
    // the clicked box, here on.
    click(list.dcs[4]->multiSelA(), Qt::ShiftModifier);
    QCOMPARE(inA(), (QList<int>{1, 2, 3, 4}));
    click(list.dcs[2]->multiSelA(), Qt::ShiftModifier); // off, from 4 down to 2
    // Indices count from 0 and row numbers from 1, so index 1 is I[2] in the calculator's formula.
    QCOMPARE(inA(), (QList<int>{1}));
    // the calculator's numerator follows
    QCOMPARE(child<QLineEdit>(&body.calcCtrl, "Numerators")->text(), QString("I[2]"));
    list.setAllA(true);
    QCOMPARE(inA().size(), 6);
    list.setAllA(false);
    QVERIFY(inA().isEmpty());
    // Set B has a range of its own: from row 0 to row 5 gives six rows.
    click(list.dcs[0]->multiSelB(), Qt::NoModifier);
    click(list.dcs[5]->multiSelB(), Qt::ShiftModifier);
    QCOMPARE(list.selectedB().size(), 6);
}

void TstBodyNotices::closingAsksWhileRowsAreUnsaved() {
    {
        // the default question needs a screen: headless, the window closes without it
        Body headless;
        made(headless, grid(2, 2, "made"));
        headless.show();
        QVERIFY(headless.close());
    }
    QTemporaryDir tmp;
    Body body;
    int asked = 0, unsaved = 0;
    bool answer = false;
    // Replaces the question to the user. The locals are captured by reference, so setting answer
    // later changes what the window is told.
    body.askToClose = [&](int n) {
        ++asked;
        unsaved = n;
        return answer;
    };
    QSignalSpy finishing(&body, &Body::finishing);
    body.show();
    QVERIFY(body.close()); // nothing made: no question
    QCOMPARE(asked, 0);
    body.show();
    made(body, grid(2, 2, "made"));
    QVERIFY(!body.close()); // declined: the window stays
    QCOMPARE(asked, 1);
    QCOMPARE(unsaved, 1);
    // The first close, with no rows, emitted finishing once; the declined one must not add to it.
    QCOMPARE(finishing.size(), 1);
    // Accepting lets the window close, but the row stays in the list and is still unsaved; the
    // last part saves that same row.
    answer = true;
    QVERIFY(body.close());
    QCOMPARE(finishing.size(), 2);
    // once saved, closing asks nothing
    body.show();
    body.dataCtrls.dcs[0]->singleSel1()->setChecked(true);
    child<QRadioButton>(&body, "SaveSingle")->setChecked(true);
    saveAs(body, tmp.filePath("made.tvx"));
    QCOMPARE(body.unsavedCount(), 0);
    QVERIFY(body.close());
    QCOMPARE(asked, 2);
}

// Makes the application object that widgets need and runs the slots. The moc include has to follow
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TstBodyNotices)
#include "tst_bodynotices.moc"
