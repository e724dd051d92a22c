// CMainApp: starts the application and runs the main window.
#include <QApplication>

#include "app/MainDlg.h"
#include "frames/DllSearch.h"
#include "app/DrainDlg.h"

class CMainApp {
public:
    // Runs the main window; false means there is no further message loop to enter.
    bool InitInstance();
};

bool CMainApp::InitInstance() {
    CMainDlg dlg;
    // Not exec(): an application-modal main window would block input to every other top-level
    // window, the preview among them, and its wait ends on a key pressed there.
    bool bFinished = false;
    QObject::connect(&dlg, &QDialog::finished, [&bFinished] {
        bFinished = true;
        QCoreApplication::exit(0);
    });
    dlg.show();
    // The application's own loop, and only the main window ends it. Run in a loop of its own,
    // the window went with the first preview closed under Wine: destroying OpenCV's window
    // quit every running loop there. Should a quit still come from elsewhere, the loop is
    // entered again (a plain event loop could not be: it ends at once after a quit).
    while (!bFinished) QCoreApplication::exec();
    // The window is gone; a frame still on its way out is shown going, not waited on unseen.
    FinishOutput(dlg.m_ctrlComm);
    return false;
}

// The one application object, there before anything runs.
CMainApp theApp;

int main(int argc, char* argv[]) {
    RestrictDllSearch();
    // Nothing here draws with OpenGL (the preview is a plain widget), so Qt's xcb plugin need
    // not load libGL and Mesa at start-up; a choice the user made still wins.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    QApplication app(argc, argv);
    LoadImageModuleBeforeAnyPort();
    theApp.InitInstance();
    return 0;
}
