// Opening the simulator's pseudo-terminal and linking it as a port number.
#include "tools/devsim/SimLine.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "serial/PortNaming.h"

namespace {

// Creates the pseudo-terminal and makes it reachable under a port's link name. OpenSimLine sets
// the slave to raw mode and the master to non-blocking, then has Link put the symlink in place,
// closing both ends if that fails. The caller owns the descriptors it gets and later passes the
// line to RemoveSimLink, which compares the link's target with the slave path before deleting.
QString ErrnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Empty when the link cannot be read. readlink adds no terminating zero, so the length it returns
// sets the end of the text.
QString ReadLinkTarget(const QString& strLink) {
    char szTarget[4096];
    const ssize_t n = readlink(QFile::encodeName(strLink).constData(), szTarget, sizeof szTarget);
    return n > 0 ? QFile::decodeName(QByteArray(szTarget, static_cast<int>(n))) : QString();
}

bool Link(int nPort, const char* pszSlave, const std::function<void(const QString&)>& pfnNote,
          CSimLine* pLine, QString* pError) {
    const QString strDir = PortLinkDir();
    if (!QDir().mkpath(strDir)) {
        *pError = QStringLiteral("无法创建端口链接文件夹 %1").arg(strDir);
        return false;
    }
    const QString strLink = PortLinkPath(nPort, strDir);
    const QByteArray linkName = QFile::encodeName(strLink);
    struct stat info {};
    // lstat looks at the link itself, so a link whose target is gone is still found and replaced.
    if (lstat(linkName.constData(), &info) == 0) {
        if (!S_ISLNK(info.st_mode)) {
            *pError = QStringLiteral("%1 已存在且不是链接; 请删除它或换一个 --port。").arg(strLink);
            return false;
        }
        const QString strOld = ReadLinkTarget(strLink);
        if (pfnNote) {
            // exists follows the link: if the old slave device is still there the note is a
            // warning, otherwise the link is called stale.
            pfnNote(QFileInfo::exists(strLink)
                        ? QStringLiteral("警告: COM%1 指向的 %2 仍然存在 "
                                         "(另一个模拟器?); 接管这个端口。")
                              .arg(nPort)
                              .arg(strOld)
                        : QStringLiteral("替换失效的链接 COM%1 -> %2").arg(nPort).arg(strOld));
        }
        // symlink fails on an existing name, so the old link has to go first.
        unlink(linkName.constData());
    }
    if (symlink(pszSlave, linkName.constData()) != 0) {
        *pError = QStringLiteral("无法创建链接 %1: %2").arg(strLink, ErrnoText());
        return false;
    }
    pLine->m_strLinkPath = strLink;
    return true;
}

}  // namespace

bool OpenSimLine(int nPort, unsigned nSpeed, const std::function<void(const QString&)>& pfnNote,
                 CSimLine* pLine, QString* pError) {
    char szName[4096] = {};
    CSimLine line;
    if (openpty(&line.m_nMaster, &line.m_nSlave, szName, nullptr, nullptr) != 0) {
        *pError = QStringLiteral("无法打开伪终端: %1").arg(ErrnoText());
        return false;
    }
    termios attributes{};
    tcgetattr(line.m_nSlave, &attributes);
    // Raw mode stops the terminal from echoing, editing or translating bytes, which would corrupt
    // binary data.
    cfmakeraw(&attributes);
    if (nSpeed != 0) cfsetspeed(&attributes, static_cast<speed_t>(nSpeed));
    tcsetattr(line.m_nSlave, TCSANOW, &attributes);
    // Reading until EAGAIN, as the replay does, would hang in the event loop on a blocking master.
    fcntl(line.m_nMaster, F_SETFL, fcntl(line.m_nMaster, F_GETFL) | O_NONBLOCK);
    fcntl(line.m_nMaster, F_SETFD, FD_CLOEXEC);
    fcntl(line.m_nSlave, F_SETFD, FD_CLOEXEC);
    line.m_strSlavePath = QFile::decodeName(szName);
    if (!Link(nPort, szName, pfnNote, &line, pError)) {
        close(line.m_nMaster);
        close(line.m_nSlave);
        return false;
    }
    *pLine = line;
    return true;
}

void RemoveSimLink(const CSimLine& line) {
    // An empty path means no link was made. The target must equal this slave's path, so a link
    // that now leads to another simulator's terminal stays.
    if (!line.m_strLinkPath.isEmpty() && ReadLinkTarget(line.m_strLinkPath) == line.m_strSlavePath)
        QFile::remove(line.m_strLinkPath);
}
