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
    const bool bReports = unit == EUnit::Reports;
    // Linux's unit per kind: overruns and breaks are events (an overrun lost at least one
    // byte, how many the UART does not say), the rest are characters.
    const struct {
        qint64 nCount;
        const char* pszName;
        const char* pszUnit;
    } kinds[] = {{nOverrun, "溢出", " 次"},
                 {nBufferOverrun, "缓冲区满", " 字节"},
                 {nFraming, "帧错误", " 字节"},
                 {nParity, "校验错误", " 字节"},
                 {nBreak, "中断", " 次"}};
    QStringList parts;
    for (const auto& kind : kinds) {
        if (kind.nCount <= 0) continue;
        parts << QStringLiteral("%1 %2%3")
                     .arg(QString::fromUtf8(kind.pszName))
                     .arg(kind.nCount)
                     .arg(bReports ? QString() : QString::fromUtf8(kind.pszUnit));
    }
    if (parts.isEmpty()) return QStringLiteral("线路错误 0");
    const QString strTotal = bReports ? QStringLiteral("线路错误报告 %1 次").arg(Total())
                                      : QStringLiteral("线路错误 %1").arg(Total());
    return QStringLiteral("%1 (%2)").arg(strTotal, parts.join(", "));
}
