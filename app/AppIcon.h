// The application icon, drawn rather than shipped so every size is sharp.
#pragma once

#include <QIcon>
#include <QPixmap>

// The icon at nSize x nSize pixels.
QPixmap DrawAppIcon(int nSize);
// The icon with the usual sizes (16 to 256).
QIcon CreateAppIcon();
