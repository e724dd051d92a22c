// Which device a port number opens.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

// Folder of COM<N> links that name ports explicitly (e.g. a simulator's pseudo-terminal):
// "pixlane/ports" under the user's runtime directory.
QString PortLinkDir();

// Device for port nPort. On Windows "COM<N>". Elsewhere the link COM<N> in PortLinkDir() when
// it exists, otherwise 1-32 -> /dev/ttyS0-31, 33-64 -> /dev/ttyUSB0-31, 65-96 -> /dev/ttyACM0-31.
// Any other number gives an empty string and a message in *pError.
QString PortDeviceName(int nPort, QString* pError);

// Ports present right now, with the number that opens each, in number order.
QList<QPair<int, QString>> ListPresentPorts();
