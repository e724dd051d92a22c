// Test peers on real pseudo-terminals: the device end of a line, and its COM<N> link.
#pragma once

#include <termios.h>

#include <QByteArray>
#include <QString>

// A pseudo-terminal pair. The test holds the master (the device side); the program under test
// opens the slave by path or through a link.
class CPty {
public:
    CPty();
    ~CPty();
    CPty(const CPty&) = delete;
    CPty& operator=(const CPty&) = delete;

    const QString& SlavePath() const { return m_strSlavePath; }
    int MasterFd() const { return m_nMaster; }

    // Writes all of bytes to the line (blocking until the kernel took them).
    void Write(const QByteArray& bytes);
    // Reads what the program sent, running the Qt event loop, until nBytes arrived or
    // nTimeoutMs passed without any progress.
    QByteArray Read(qsizetype nBytes, int nTimeoutMs = 3000);
    // Whatever is waiting now, without blocking.
    QByteArray ReadAvailable();
    // The line settings as the program left them.
    termios SlaveAttributes() const;
    // Hangs up the device side: the program's reads fail from now on.
    void CloseMaster();

private:
    int m_nMaster = -1;
    int m_nSlave = -1;  // held so the line stays up while the program reopens it
    QString m_strSlavePath;
};

// Makes port nPort open strTarget: the COM<N> link in the port link folder.
class CPortLink {
public:
    CPortLink(int nPort, const QString& strTarget);
    ~CPortLink();
    const QString& Path() const { return m_strPath; }

private:
    QString m_strPath;
};

// Points the runtime directory (and so the port link folder) and the configuration folder at a
// private temporary folder.
// Call once, before anything asks Qt for standard paths.
void UsePrivateRuntimeDir();
