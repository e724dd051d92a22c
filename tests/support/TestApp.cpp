// The QApplication that widget tests run in.
#include "support/TestApp.h"

#include <QApplication>

#include "support/Pty.h"

void EnsureTestApp() {
    if (QApplication::instance()) return;
    UsePrivateRuntimeDir();
    static int s_argc = 1;
    static char s_name[] = "pixlane-test";
    static char* s_argv[] = {s_name, nullptr};
    new QApplication(s_argc, s_argv);
}
