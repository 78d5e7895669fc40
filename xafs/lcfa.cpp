#include "xafs/lcfa.h"

#include "app/config.h"
#include "ui_lcfa.h"
#include "workspace/datactrl.h"
#include "xafs/lcfactrl.h"
#include "xafs/lcfreference.h"

#include <QEvent>
#include <QGridLayout>

bool parseLcfSize(const QString& s, int& w, int& h) {
    const int x = s.indexOf(QLatin1Char('x'));
    if (x < 0) {
        w = h = s.trimmed().toInt();
    } else {
        w = s.left(x).trimmed().toInt();
        h = s.mid(x + 1).trimmed().toInt();
    }
    return w > 0 && h > 0;
}

LcfA::LcfA(QWidget* parent) : QFrame(parent), ui(new Ui_LcfA) {
    ui->setupUi(this);
    ui->CScrollA->setWidget(&dcs);
    reference = new LCFReference(ui->LCFReferenceBase);
    ui->LCFReferenceLayout->addWidget(reference);
    connect(&callButton, &QPushButton::clicked, this, [this] {
        show();
        raise();
        activateWindow();
    });
    dcs.showImgBase(ui->ShowImgBase->isChecked());
    connect(ui->ShowImgBase, &QCheckBox::toggled, this, &LcfA::showImgBase);
    connect(&dcs, &DataCtrls::dcRemoved, this, &LcfA::rowRemoved);
    // the main window adopts callButton into its panel; see eventFilter
    callButton.installEventFilter(this);
}

LcfA::~LcfA() {
    delete ui;
}

void LcfA::addData(DataCtrl* dc) {
    auto* ctrl = new LcfACtrl;
    ctrl->dc = dc;
    const int i = dcs.addDc(dc);
    dcs.imgListBase()->addWidget(ctrl, i, 1);
    ctrls.append(ctrl);
}

void LcfA::setSizes() {
    int w = 0, h = 0;
    const QString s = config.lookup(QStringLiteral("800x800"), QStringLiteral("LCFASize"),
                                    QStringLiteral("-lcfs"));
    if (!s.isEmpty() && parseLcfSize(s, w, h)) resize(w, h);
    const QString si = config.lookup(QStringLiteral("800x800"), QStringLiteral("ImgBaseSize"),
                                     QStringLiteral("-ibs"));
    if (!si.isEmpty() && parseLcfSize(si, w, h)) dcs.resizeImgBase(w, h);
}

void LcfA::showImgBase(bool f) {
    dcs.showImgBase(f);
}

bool LcfA::eventFilter(QObject* watched, QEvent* event) {
    // callButton is a member, yet its new parent would delete it as a child: when that parent
    // goes first (the main window at exit), take the button back before it does.
    if (watched == &callButton && event->type() == QEvent::ParentChange) {
        QObject* p = callButton.parent();
        if (p && p != buttonParent) {
            buttonParent = p;
            connect(p, &QObject::destroyed, this, [this](QObject* gone) {
                if (callButton.parent() == gone) callButton.setParent(nullptr);
            });
        }
    }
    return QFrame::eventFilter(watched, event);
}

void LcfA::rowRemoved(DataCtrl* dc) {
    // the energy field goes with its row
    for (int i = ctrls.size() - 1; i >= 0; --i) {
        LcfACtrl* ctrl = ctrls[i];
        if (ctrl->dc == dc || ctrl->dc.isNull()) {
            dcs.imgListBase()->removeWidget(ctrl);
            ctrl->hide();
            ctrl->deleteLater();
            ctrls.removeAt(i);
        }
    }
}
