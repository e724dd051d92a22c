// Reads strace logs written with StraceArgs: one call a line, descriptors with their paths.
#include "support/SyscallTrace.h"

#include <QFile>
#include <QRegularExpression>

// Judges from a log of system calls whether a program let its serial output drain before closing
// the port. CheckDrainBeforeClose gathers the calls made on the device, walks on from the last
// write to find the drain and the close, then looks for the marker on standard error. It relies on
// the options set here: its pattern needs the paths that -y adds, and its marker search needs the
// bytes that -x writes.
QStringList StraceArgs(const QString& strLogPath) {
    // -y names each descriptor's file, -x writes texts with other than ASCII as \xNN bytes.
    return {"-f", "-y", "-x", "-s", "96", "-e", "trace=openat,write,ioctl,close", "-o", strLogPath};
}

QProcessEnvironment TracedEnvironment(QProcessEnvironment env) {
    const QString strOld = env.value(QStringLiteral("ASAN_OPTIONS"));
    // Added at the end because the sanitizer lets a later setting override an earlier one: "a=1"
    // becomes "a=1:detect_leaks=0".
    env.insert(QStringLiteral("ASAN_OPTIONS"), strOld.isEmpty()
                                                   ? QStringLiteral("detect_leaks=0")
                                                   : strOld + QStringLiteral(":detect_leaks=0"));
    return env;
}

namespace {

// strace -x writes a text as \xNN bytes once any of it is not plain ASCII.
QString HexForm(const QString& strText) {
    QString strHex;
    // Two lower-case digits a byte, as strace prints them: 中 gives \xe4\xb8\xad.
    for (const char c : strText.toUtf8())
        strHex += QStringLiteral("\\x%1").arg(static_cast<uchar>(c), 2, 16, QLatin1Char('0'));
    return strHex;
}

}  // namespace

QString CheckDrainBeforeClose(const QString& strLog, const QString& strDevice,
                              const QString& strMarker) {
    QFile file(strLog);
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("no trace at ") + strLog;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // "1234 ioctl(5</dev/pts/3>, TIOCOUTQ, [0]) = 0"
    const QRegularExpression call(QStringLiteral("^(?:\\d+\\s+)?(\\w+)\\((\\d+)<([^>]*)>(.*)$"));
    struct CCall {
        int nLine;
        QString strName;
        int nFd;
        QString strRest;
    };
    QList<CCall> calls;
    int nLastWrite = -1;
    int nPortFd = -1;
    for (int i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = call.match(lines[i]);
        if (!m.hasMatch() || m.captured(3) != strDevice) continue;
        calls.append({i, m.captured(1), m.captured(2).toInt(), m.captured(4)});
        if (m.captured(1) == QLatin1String("write")) {
            nLastWrite = calls.size() - 1;
            // The last write picks the descriptor to follow; calls on the device through another
            // one are skipped below.
            nPortFd = calls.back().nFd;
        }
    }
    if (nLastWrite < 0) return QStringLiteral("nothing was written to ") + strDevice;

    int nDrainLine = -1;
    int nCloseLine = -1;
    // Stops at the first close, since the number may be reused for another file afterwards.
    for (int i = nLastWrite + 1; i < calls.size() && nCloseLine < 0; ++i) {
        const CCall& c = calls[i];
        if (c.nFd != nPortFd) continue;
        const QString strWhat = QStringLiteral("line %1: %2").arg(c.nLine + 1).arg(lines[c.nLine]);
        if (c.strName == QLatin1String("write"))
            return QStringLiteral("a write after the last one? ") + strWhat;
        if (c.strName == QLatin1String("close")) {
            if (nDrainLine < 0)
                return QStringLiteral("closed before the queue drained: ") + strWhat;
            nCloseLine = c.nLine;
        } else if (c.strName == QLatin1String("ioctl") && nDrainLine < 0) {
            // tcdrain shows up as TCSBRK with argument 1. A queue reading such as [12] is no
            // drain, and the walk goes on.
            if (c.strRest.contains(QLatin1String("TCSBRK, 1")) ||
                c.strRest.contains(QLatin1String("TIOCOUTQ, [0]"))) {
                nDrainLine = c.nLine;
            } else if (c.strRest.contains(QLatin1String("TCSETS")) ||
                       c.strRest.contains(QLatin1String("TCOFLUSH")) ||
                       c.strRest.contains(QLatin1String("TCIOFLUSH"))) {
                // Reached only while no drain has been seen, so settings may be restored after it.
                return QStringLiteral(
                           "settings changed or output flushed before the queue "
                           "drained: ") +
                       strWhat;
            }
        }
    }
    if (nDrainLine < 0) return QStringLiteral("the queue was never seen drained");
    if (nCloseLine < 0) return QStringLiteral("the port was never closed");
    if (!strMarker.isEmpty()) {
        const QString strHex = HexForm(strMarker);
        for (int i = 0; i < lines.size(); ++i) {
            if (!lines[i].contains(QLatin1String("write(2<")) || !lines[i].contains(strHex))
                continue;
            if (i < nCloseLine)
                return QStringLiteral("\"%1\" at line %2, before the close at line %3")
                    .arg(strMarker)
                    .arg(i + 1)
                    .arg(nCloseLine + 1);
            return QString();
        }
        return QStringLiteral("\"%1\" never written").arg(strMarker);
    }
    return QString();
}
