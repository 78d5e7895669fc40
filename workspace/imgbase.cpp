// Tabbed window holding the image displays of the data list.
#include "workspace/imgbase.h"

#include "ui_imgbase.h"

#include "widgets/onscreen.h"

#include <QDragEnterEvent>
#include <QDropEvent>

ImgBase::ImgBase(QWidget* parent) : QFrame(parent), ui(new Ui_ImgBase) {
    ui->setupUi(this);
    while (ui->ImgBaseTab->count() > 0) {
        QWidget* page = ui->ImgBaseTab->widget(0);
        ui->ImgBaseTab->removeTab(0);
        delete page;
    }
    connect(ui->ImgBaseTab, &QTabWidget::tabCloseRequested, this, &ImgBase::closeTab);
    connect(ui->ImgBaseTab, &QTabWidget::currentChanged, this, &ImgBase::currentChanged0);
    setAcceptDrops(true);
}

void ImgBase::dragEnterEvent(QDragEnterEvent* e) {
    acceptFileDrag(e);
}

void ImgBase::dropEvent(QDropEvent* e) {
    const QStringList files = takeFileDrop(e);
    if (!files.isEmpty()) emit filesDropped(files);
}

ImgBase::~ImgBase() {
    delete ui;
}

QTabWidget* ImgBase::tabWidget() const {
    return ui->ImgBaseTab;
}

// Bringing a page to the front switches updates of the whole page stack off and on, which
// walks the widgets of every page: O(pages) per page added. Nothing is painted before the
// event loop comes back, so updates can stay off until then.
void ImgBase::holdUpdates() {
    QTabWidget* tab = ui->ImgBaseTab;
    if (held_ || !tab->updatesEnabled()) return;
    held_ = true;
    tab->setUpdatesEnabled(false);
    QMetaObject::invokeMethod(this, &ImgBase::releaseUpdates, Qt::QueuedConnection);
}

void ImgBase::releaseUpdates() {
    held_ = false;
    ui->ImgBaseTab->setUpdatesEnabled(true);
}

void ImgBase::closeTab(int idx) {
    QWidget* w = ui->ImgBaseTab->widget(idx);
    if (!w) return;
    ui->ImgBaseTab->removeTab(idx);
    // The display lives on as a window of its own, painting even while the pages are held.
    w->setWindowFlags(w->windowFlags() | Qt::Window);
    w->setUpdatesEnabled(true);
    placeBeside(w, this);
    w->show();
    fitOnScreen(w);
}

void ImgBase::currentChanged0(int idx) {
    if (idx < 0) return;
    if (QWidget* w = ui->ImgBaseTab->widget(idx)) w->setVisible(true);
    emit currentChanged(ui->ImgBaseTab->currentWidget());
}

void ImgBase::setCurrentWidget(QWidget* w) {
    ui->ImgBaseTab->setCurrentWidget(w);
}
