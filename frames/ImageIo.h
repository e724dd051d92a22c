// Finds and loads the image module (pixlane_imageio) on first use. OpenCV's image codecs pull
// in some 140 shared libraries on Debian; the window starts and runs without them until an
// image is first read, written or shown.
#pragma once

#include <QString>
#include <QStringList>

#include "frames/imageio/ImageIoApi.h"

// The module's file name: pixlane_imageio.so, or pixlane_imageio.dll on Windows.
QString ImageIoFileName();

// Folders searched for the module, in order: the program's own folder, then ../lib/pixlane
// beside it (the installed layout).
QStringList ImageIoSearchDirs();
// Searches dirs instead (a test's choice); an empty list brings back the default folders.
void SetImageIoSearchDirs(const QStringList& dirs);

// The module, loaded on the first call. nullptr when it cannot be loaded, with a message that
// names the file and the loader's reason in *pError; the next call tries again.
CImageIo* ImageIo(QString* pError);
// The module when it is loaded already; never loads it.
CImageIo* LoadedImageIo();
