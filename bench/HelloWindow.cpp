// The floor program for start-up: the smallest Qt program that shows a window.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("Hello"));
    window.resize(352, 216);
    window.show();
    return app.exec();
}
