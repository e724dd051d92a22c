// Where Windows looks for DLLs, and which one is missing when a module will not load.
#pragma once

#include <QString>

// Limits the DLL search to the program's folder and the system's: 发送's file dialog moves the
// current folder into the user's folders, and a DLL planted there must not be loaded. Call first
// thing in main(). Nothing to do outside Windows.
void RestrictDllSearch();

// The DLL that keeps strModule from loading: the first one in its import tree that is neither
// loaded, beside the program, nor a system DLL, as "libpng16-16.dll" or "libpng16-16.dll (需要
// 它的是 opencv_imgcodecs460.dll)". Empty when none is missing, or outside Windows, where the
// loader's own message names it.
QString MissingDll(const QString& strModule);

// Under Wine, loads the image module now, before any serial port opens. Wine 8 crashes the
// process when a DLL with thread-local storage (Qt's, OpenCV's) is loaded while its thread
// that waits for comm events runs; on Windows the module is loaded when first used.
void LoadImageModuleBeforeAnyPort();
