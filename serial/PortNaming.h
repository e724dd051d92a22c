// Which device a port number opens.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

// Folder of COM<N> links that name ports explicitly (e.g. a simulator's pseudo-terminal):
// "pixlane/ports" under the user's runtime directory, or under strRuntimeDir. Without
// XDG_RUNTIME_DIR the runtime directory is where Qt itself falls back to, <temp>/runtime-<user>.
QString PortLinkDir();
// Why the link folder is where it is, when that is not plain: empty, or a note for messages.
QString PortLinkDirNote();
QString PortLinkDirIn(const QString& strRuntimeDir);

// The link that makes port nPort open whatever it points to: "COM<N>" in strLinkDir. The window,
// pixlane-cli, the simulator and the tests all name links through this.
QString PortLinkPath(int nPort, const QString& strLinkDir = PortLinkDir());

// Device for port nPort. On Windows "COM<N>". Elsewhere the link COM<N> in PortLinkDir() when
// it exists, otherwise 1-32 -> /dev/ttyS0-31, 33-64 -> /dev/ttyUSB0-31, 65-96 -> /dev/ttyACM0-31.
// Any other number gives an empty string and a message in *pError.
QString PortDeviceName(int nPort, QString* pError);

// Who has strDevice locked or open, as far as the system tells cheaply: its lock file, else a
// look at each process's open files (Linux). "进程 1234 (minicom)", or empty.
QString PortHolder(const QString& strDevice);

// Ports present right now, with the number that opens each, in number order.
QList<QPair<int, QString>> ListPresentPorts();
