// CMainApp: starts the application and runs the main window.
#include <QApplication>
#include <QEventLoop>

#include "app/MainDlg.h"
#include "serial/DrainDlg.h"

class CMainApp {
public:
    // Runs the main window; false means there is no further message loop to enter.
    bool InitInstance();
};

bool CMainApp::InitInstance() {
    CMainDlg dlg;
    // Not exec(): an application-modal main window would block input to every other top-level
    // window, the preview among them, and its wait ends on a key pressed there.
    QEventLoop loop;
    QObject::connect(&dlg, &QDialog::finished, &loop, &QEventLoop::quit);
    dlg.show();
    loop.exec();
    // The window is gone; a frame still on its way out is shown going, not waited on unseen.
    FinishOutput(dlg.m_ctrlComm);
    return false;
}

// The one application object, there before anything runs.
CMainApp theApp;

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    theApp.InitInstance();
    return 0;
}
