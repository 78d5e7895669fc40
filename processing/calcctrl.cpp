// Calculator panel.
#include "processing/calcctrl.h"

#include "app/notices.h"
#include "data/tddata.h"
#include "processing/formula.h"
#include "ui_calcctrl.h"
#include "workspace/datactrl.h"
#include "workspace/datactrls.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

namespace {

// The callback lets the parser tell existing rows from missing ones. It uses dcs unchecked, so
// callers test for null first.
ParsedFormula parseLine(const QString& text, const DataCtrls* dcs) {
    return parseFormula(text, [dcs](int n) { return dcs->dcByNumber(n) != nullptr; });
}

// Numbers of the rows whose flag is set, in list order.
QList<int> selectedNumbers(const DataCtrls* dcs, const QList<bool>& sels) {
    QList<int> numbers;
    // The flags and the rows may differ in number; whatever exceeds the shorter list is ignored.
    const int n = std::min<int>(sels.size(), dcs->dcs.size());
    for (int i = 0; i < n; ++i)
        if (sels[i]) numbers.append(dcs->dcs[i]->number());
    return numbers;
}

const char* const fieldStyle = "background-color: rgb(255, 255, 221);";
const char* const badFieldStyle = "background-color: rgb(255, 192, 192);";

} // namespace

CalcCtrl::CalcCtrl(QWidget* parent) : QFrame(parent), ui(new Ui_CalcCtrl) {
    ui->setupUi(this);
    connect(ui->Gen, &QPushButton::clicked, this, &CalcCtrl::calc);
    // A marked field is plain again once its text changes.
    for (QLineEdit* e : {ui->Numerators, ui->Denominators})
        connect(e, &QLineEdit::textChanged, e,
                [e] { e->setStyleSheet(QString::fromLatin1(fieldStyle)); });
}

// A reading error takes precedence over missing rows, so one call reports at most one problem per
// field.
bool CalcCtrl::checkFormula(QLineEdit* field, const QString& name, const ParsedFormula& f) {
    QString problem;
    const QString text = field->text();
    // With the stop at the end of the text there is no remainder to quote. Otherwise the position
    // is shown counting from 1: stoppedAt 3 reads as character 4, followed by the text from there
    // on.
    if (f.unreadable() && f.stoppedAt >= text.size())
        problem = tr("%1: the formula ends inside a term: \"%2\"").arg(name, text.trimmed());
    else if (f.unreadable())
        problem = tr("%1: reading stopped at character %2: \"%3\"")
                      .arg(name)
                      .arg(f.stoppedAt + 1)
                      .arg(text.mid(f.stoppedAt));
    else if (!f.missingRows.isEmpty()) {
        problem = tr("%1: there is no row %2").arg(name, f.missingRows.join(QStringLiteral(", ")));
    }
    if (problem.isEmpty()) return true;
    field->setStyleSheet(QString::fromLatin1(badFieldStyle));
    // The start is capped to stay within the text. The length may overshoot, since the selection
    // ends with the text.
    if (f.unreadable())
        field->setSelection(int(std::min<qsizetype>(f.stoppedAt, text.size())), int(text.size()));
    Notices::post(tr("No result: %1").arg(problem), Notices::Error);
    return false;
}

CalcCtrl::~CalcCtrl() {
    delete ui;
}

void CalcCtrl::show(bool f) {
    setVisible(f);
}

void CalcCtrl::calc() {
    if (!dcs) return;
    const ParsedFormula numF = parseLine(ui->Numerators->text(), dcs);
    const ParsedFormula denF = parseLine(ui->Denominators->text(), dcs);
    // A formula that is only partly read would give a plausible but wrong image.
    const bool numOk = checkFormula(ui->Numerators, tr("Numerator(s)"), numF);
    // Both fields are checked before leaving, so one click marks and reports the problems of both.
    const bool denOk = checkFormula(ui->Denominators, tr("Denominator(s)"), denF);
    if (!numOk || !denOk) return;
    const QList<FormulaTerm>& numTerms = numF.terms;
    const QList<FormulaTerm>& denTerms = denF.terms;
    // One empty set is accepted here; only two empty ones end the calculation.
    if (numTerms.isEmpty() && denTerms.isEmpty()) {
        Notices::post(tr("No result: both formulas are empty; put rows into set A or B"),
                      Notices::Warning);
        return;
    }

    // Start values for the running minimum and maximum. The result covers the size common to all
    // inputs: 100 x 80 with 90 x 120 gives 90 x 80.
    int width = 1000000, height = 1000000, level = INT_MIN;
    std::vector<CalcInput> num, den;
    // Used for both sets, so the numerator and denominator together decide the size and level of
    // the result.
    auto take = [&](const QList<FormulaTerm>& terms, std::vector<CalcInput>& inputs) {
        for (const FormulaTerm& t : terms) {
            DataCtrl* row = dcs->dcByNumber(t.number);
            TDDataWL* d = row ? row->data(true) : nullptr;
            if (!d) continue; // a row without a data set counts like a missing row
            CalcInput in;
            in.coef = t.coef;
            // Borrowed pointers into the data sets, not copies: the sets must stay alive and
            // unchanged until evaluateFormula returns.
            in.vals = d->vals.constData();
            in.valids = d->valids.constData();
            // Each input carries its own size, which may be larger than that of the result.
            in.width = d->width;
            in.height = d->height;
            const ImgDisp& disp = row->imgDisp;
            in.hasRegion = disp.regionState != 0;
            // The two corners can lie in either order, so they are sorted per axis: (8, 2) and (3,
            // 6) become x 3..8 and y 2..6.
            in.x0 = std::min(disp.cornerA.x(), disp.cornerB.x());
            in.x1 = std::max(disp.cornerA.x(), disp.cornerB.x());
            in.y0 = std::min(disp.cornerA.y(), disp.cornerB.y());
            in.y1 = std::max(disp.cornerA.y(), disp.cornerB.y());
            inputs.push_back(in);
            width = std::min(width, d->width);
            height = std::min(height, d->height);
            level = std::max(level, d->level);
        }
    };
    take(numTerms, num);
    take(denTerms, den);
    // Rows without data were skipped above, so formulas that read correctly can still leave
    // nothing to compute. Data in one of the sets is enough to go on.
    if (num.empty() && den.empty()) {
        Notices::post(tr("No result: the rows of the formulas hold no data"), Notices::Warning);
        return;
    }

    // The cast comes first so that the product is formed in size_t and not in int.
    const size_t count = static_cast<size_t>(width) * height;
    std::vector<double> out(count);
    // A plain array, because std::vector<bool> packs its flags and has no bool pointer to pass on.
    std::unique_ptr<bool[]> valid(new bool[count]);
    evaluateFormula(num, den, width, height, ui->Log->isChecked(), ui->Neg->isChecked(), out.data(),
                    valid.get());

    auto* result = new TDDataWL(width, height);
    // Only valid pixels are written; the others stay as the new data set was constructed.
    for (size_t i = 0; i < count; ++i)
        if (valid[i]) result->setVal(static_cast<int>(i), out[i], true);
    result->level = level + 1;
    // The label is built from the text as typed and the two switches, so it reflects the fields
    // and not the parsed terms.
    result->dataId =
        tr("Cl[%1]").arg(calcResultBody(ui->Numerators->text(), ui->Denominators->text(),
                                        ui->Log->isChecked(), ui->Neg->isChecked()));
    emit newDataGenerated(result);
}

// Reads the present terms before overwriting the fields, so rewriteFormula receives the typed
// coefficients along with the newly selected rows.
void CalcCtrl::selsChanged(int, int, QList<bool> selsA, QList<bool> selsB) {
    if (!dcs) return;
    const QList<FormulaTerm> oldNum = parseLine(ui->Numerators->text(), dcs).terms;
    const QList<FormulaTerm> oldDen = parseLine(ui->Denominators->text(), dcs).terms;
    // When the text changes, setText also triggers the handler from the constructor, which removes
    // an error mark from the field.
    ui->Numerators->setText(rewriteFormula(oldNum, selectedNumbers(dcs, selsA)));
    ui->Denominators->setText(rewriteFormula(oldDen, selectedNumbers(dcs, selsB)));
}
