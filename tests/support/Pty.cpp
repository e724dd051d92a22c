// Test peers on real pseudo-terminals.
#include "support/Pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <stdexcept>

#include "serial/PortNaming.h"

// Plays the device end of a serial line from the thread that also runs the program's Qt event
// loop. The master is non-blocking, so Write and Read alternate between moving bytes, processing
// events and a short poll, which gives the program its turn. CPortLink then makes a port number
// lead to such a line, after UsePrivateRuntimeDir has moved the link folder.
CPty::CPty() {
    char szName[256] = {};
    if (openpty(&m_nMaster, &m_nSlave, szName, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    termios attributes{};
    tcgetattr(m_nSlave, &attributes);
    // Raw mode stops the terminal from echoing or translating bytes, so binary data passes
    // unchanged.
    cfmakeraw(&attributes);
    tcsetattr(m_nSlave, TCSANOW, &attributes);
    fcntl(m_nMaster, F_SETFL, fcntl(m_nMaster, F_GETFL) | O_NONBLOCK);
    m_strSlavePath = QString::fromLocal8Bit(szName);
}

CPty::~CPty() {
    CloseMaster();
    if (m_nSlave >= 0) close(m_nSlave);
}

void CPty::Write(const QByteArray& bytes) {
    qsizetype nDone = 0;
    while (nDone < bytes.size()) {
        const ssize_t n = write(m_nMaster, bytes.constData() + nDone, bytes.size() - nDone);
        if (n > 0) {
            nDone += n;
        } else if (n < 0 && errno == EAGAIN) {
            // The line is full until the program reads: let it.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            pollfd pfd{m_nMaster, POLLOUT, 0};
            poll(&pfd, 1, 1);
        } else if (n < 0 && errno != EINTR) {
            throw std::runtime_error("write to pseudo-terminal failed");
        }
    }
}

QByteArray CPty::ReadAvailable() {
    QByteArray result;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(m_nMaster, buffer, sizeof buffer);
        // An empty line (EAGAIN), a hang-up and an error all end the loop alike, keeping what was
        // read.
        if (n <= 0) break;
        result.append(buffer, n);
    }
    return result;
}

QByteArray CPty::Read(qsizetype nBytes, int nTimeoutMs) {
    QByteArray result;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    while (result.size() < nBytes && sinceProgress.elapsed() < nTimeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const QByteArray chunk = ReadAvailable();
        if (!chunk.isEmpty()) {
            result.append(chunk);
            // The timeout runs from the last bytes: at 3000 ms, a reply arriving in pieces 2 s
            // apart is still read whole.
            sinceProgress.restart();
        } else {
            pollfd pfd{m_nMaster, POLLIN, 0};
            poll(&pfd, 1, 2);
        }
    }
    // Can exceed nBytes, as ReadAvailable takes all that waits, or fall short after a timeout.
    return result;
}

termios CPty::SlaveAttributes() const {
    termios attributes{};
    tcgetattr(m_nSlave, &attributes);
    return attributes;
}

void CPty::CloseMaster() {
    if (m_nMaster >= 0) close(m_nMaster);
    // Keeps the destructor from closing the number again.
    m_nMaster = -1;
}

CPortLink::CPortLink(int nPort, const QString& strTarget) {
    QDir().mkpath(PortLinkDir());
    m_strPath = PortLinkPath(nPort);
    // QFile::link does not overwrite, so a leftover link must go first.
    QFile::remove(m_strPath);
    if (!QFile::link(strTarget, m_strPath)) throw std::runtime_error("cannot create port link");
}

CPortLink::~CPortLink() {
    QFile::remove(m_strPath);
}

void UsePrivateRuntimeDir() {
    // Static, so the folder lasts until the process exits.
    static QTemporaryDir s_dir;
    QFile::setPermissions(s_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(s_dir.path()));
    // What the program remembers between runs (the live view's line) stays with this run too.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(s_dir.filePath(QStringLiteral("config"))));
}
