// Message boxes captioned with the application's name.
#pragma once

#include <QMessageBox>
#include <QString>

// The executable's file name without its extension.
QString AppName();

// A modal box with an OK button; without an icon given it shows an exclamation mark.
void PixMessageBox(QWidget* pParent, const QString& strText,
                   QMessageBox::Icon icon = QMessageBox::Warning);
