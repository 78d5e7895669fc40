// Tavrix entry point.
#include <QApplication>
#include <QFrame>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QFrame w;
    w.setWindowTitle(QStringLiteral("Tavrix"));
    w.resize(800, 800);
    w.show();
    return app.exec();
}
