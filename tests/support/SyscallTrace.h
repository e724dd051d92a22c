// Checks on what a program asked of its serial port, from an strace log of its system calls.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// strace's arguments for a log that CheckDrainBeforeClose reads; the program and its
// arguments follow them.
QStringList StraceArgs(const QString& strLogPath);
// env for a program run under strace: LeakSanitizer (sanitizer builds) stops the threads with
// ptrace at exit, which a traced process cannot allow, so its check is left to untraced runs.
QProcessEnvironment TracedEnvironment(QProcessEnvironment env);

// Whether, after the last write to strDevice, the program waited for the system's output queue
// (TIOCOUTQ reading 0, or tcdrain) before it changed the line's settings, flushed its output or
// closed it, and closed it in the end. With strMarker, that the line of standard error holding
// it came only after the close. Empty when all holds, otherwise what went wrong.
QString CheckDrainBeforeClose(const QString& strLog, const QString& strDevice,
                              const QString& strMarker = QString());
