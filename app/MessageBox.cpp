// Message boxes captioned with the application's name.
#include "app/MessageBox.h"

#include <QCoreApplication>
#include <QFileInfo>

// Captions modal message boxes with the running executable's base name, so renaming the program
// changes the caption.
QString AppName() {
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

void PixMessageBox(QWidget* pParent, const QString& strText, QMessageBox::Icon icon) {
    QMessageBox box(icon, AppName(), strText, QMessageBox::Ok, pParent);
    // Runs a nested event loop, so timers and other events still fire before this returns.
    box.exec();
}
