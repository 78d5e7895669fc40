#include "xafs/lcfa.h"

#include "app/config.h"
#include "app/startup.h"
#include "ui_lcfa.h"
#include "workspace/datactrl.h"
#include "xafs/lcfactrl.h"
#include "xafs/lcfreference.h"

#include <QEvent>
#include <QGridLayout>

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
    const QSize win = configuredSize(config, QStringLiteral("LCFASize"), QStringLiteral("-lcfs"));
    if (!win.isEmpty()) resize(win);
    const QSize base =
        configuredSize(config, QStringLiteral("ImgBaseSize"), QStringLiteral("-ibs"));
    if (!base.isEmpty()) dcs.resizeImgBase(base.width(), base.height());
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
