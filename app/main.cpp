// CMainApp: starts the application and runs the main window.
#include <QApplication>

#include "app/MainDlg.h"

class CMainApp {
public:
    // Runs the main window; false means there is no further message loop to enter.
    bool InitInstance();
};

bool CMainApp::InitInstance() {
    CMainDlg dlg;
    dlg.exec();
    return false;
}

// The one application object, there before anything runs.
CMainApp theApp;

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    theApp.InitInstance();
    return 0;
}
