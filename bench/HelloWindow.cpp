// The floor program for start-up: the smallest Qt program that shows a window.
#include <QApplication>
#include <QWidget>

#ifdef PIXLANE_HELLO_LINK_IMGCODECS
#include <opencv2/imgcodecs.hpp>
#endif

int main(int argc, char** argv) {
    QApplication app(argc, argv);
#ifdef PIXLANE_HELLO_LINK_IMGCODECS
    // Never true when run by the start-up harness; it only makes the program load the library.
    if (argc > 2) return cv::imread(argv[2]).empty() ? 1 : 0;
#endif
    QWidget window;
    window.setWindowTitle(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("Hello"));
    window.resize(352, 216);
    window.show();
    return app.exec();
}
