// CLineErrors: differences and the text shown beside received frames.
#include "serial/LineErrors.h"

#include <QStringList>

CLineErrors CLineErrors::Since(const CLineErrors& base) const {
    if (!bCounted || !base.bCounted) return *this;
    CLineErrors diff = *this;
    diff.nOverrun -= base.nOverrun;
    diff.nBufferOverrun -= base.nBufferOverrun;
    diff.nFraming -= base.nFraming;
    diff.nParity -= base.nParity;
    diff.nBreak -= base.nBreak;
    return diff;
}

QString CLineErrors::Text() const {
    if (!bCounted) return QString();
    const struct {
        qint64 nCount;
        const char* pszName;
    } kinds[] = {{nOverrun, "溢出"},
                 {nBufferOverrun, "缓冲区满"},
                 {nFraming, "帧错误"},
                 {nParity, "校验错误"},
                 {nBreak, "中断"}};
    QStringList parts;
    for (const auto& kind : kinds) {
        if (kind.nCount > 0)
            parts << QStringLiteral("%1 %2").arg(QString::fromUtf8(kind.pszName)).arg(kind.nCount);
    }
    const QString strTotal = QStringLiteral("线路错误 %1").arg(Total());
    return parts.isEmpty() ? strTotal : QStringLiteral("%1 (%2)").arg(strTotal, parts.join(", "));
}
