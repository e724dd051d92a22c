// The simulator's side of the line: a pseudo-terminal and the COM<N> link that makes it port N.
#pragma once

#include <QString>
#include <functional>

struct CSimLine {
    int m_nMaster = -1;
    int m_nSlave = -1;
    QString m_strSlavePath;
    QString m_strLinkPath;
};

// Opens a raw pseudo-terminal (both ends close on exec, the master does not block) and links
// port nPort to it. A link left by another simulator is taken over, pfnNote saying so; any other
// file of that name is not touched. nSpeed, when not 0, is the slave's first rate (a termios
// speed code). False with the reason in *pError; then nothing is left open.
bool OpenSimLine(int nPort, unsigned nSpeed, const std::function<void(const QString&)>& pfnNote,
                 CSimLine* pLine, QString* pError);

// Removes the link if it still leads to this line (another simulator may have taken it over).
void RemoveSimLink(const CSimLine& line);
