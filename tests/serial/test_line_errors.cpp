// Line error counts: the text shown beside frames, counts since the port opened, and what a
// pseudo-terminal reports (nothing: it counts no line errors).
#include <gtest/gtest.h>

#include "serial/LineErrors.h"

#ifndef Q_OS_WIN
#include <pty.h>
#include <unistd.h>

#include <QSerialPort>

#include "serial/SerialPort.h"
#endif

namespace {

CLineErrors Counted(qint64 nOverrun, qint64 nBufferOverrun, qint64 nFraming, qint64 nParity,
                    qint64 nBreak) {
    CLineErrors errors;
    errors.bCounted = true;
    errors.nOverrun = nOverrun;
    errors.nBufferOverrun = nBufferOverrun;
    errors.nFraming = nFraming;
    errors.nParity = nParity;
    errors.nBreak = nBreak;
    return errors;
}

TEST(LineErrorsTest, TextNamesEachKindThatOccurred) {
    // Linux counts damaged and dropped characters, overruns and breaks as events; Windows only
    // reports which kinds occurred, so there each count is a report, never bytes.
    const auto reports = [](CLineErrors errors) {
        errors.unit = CLineErrors::EUnit::Reports;
        return errors;
    };
    const struct {
        CLineErrors errors;
        const char* pszText;
    } cases[] = {
        {CLineErrors{}, ""},  // not counted: nothing to show, not "0"
        {Counted(0, 0, 0, 0, 0), "线路错误 0"},
        {reports(Counted(0, 0, 0, 0, 0)), "线路错误 0"},
        {Counted(2, 0, 1, 0, 0), "线路错误 3 (溢出 2 次, 帧错误 1 字节)"},
        {Counted(0, 4, 0, 5, 6), "线路错误 15 (缓冲区满 4 字节, 校验错误 5 字节, 中断 6 次)"},
        {reports(Counted(2, 0, 1, 0, 0)), "线路错误报告 3 次 (溢出 2, 帧错误 1)"},
        {reports(Counted(0, 4, 0, 5, 6)), "线路错误报告 15 次 (缓冲区满 4, 校验错误 5, 中断 6)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.errors.Text(), QString::fromUtf8(c.pszText));
    }
}

TEST(LineErrorsTest, SinceSubtractsTheCountsAtOpen) {
    const CLineErrors now = Counted(5, 1, 7, 0, 2);
    const CLineErrors diff = now.Since(Counted(3, 1, 2, 0, 2));
    EXPECT_EQ(diff.nOverrun, 2);
    EXPECT_EQ(diff.nBufferOverrun, 0);
    EXPECT_EQ(diff.nFraming, 5);
    EXPECT_EQ(diff.Total(), 7);
    // A device that did not count at open (another driver since) gives its own counts.
    EXPECT_EQ(now.Since(CLineErrors{}).Total(), now.Total());
}

#ifndef Q_OS_WIN
TEST(LineErrorsTest, APseudoTerminalCountsNone) {
    int nMaster = -1;
    int nSlave = -1;
    char szName[256] = {};
    ASSERT_EQ(openpty(&nMaster, &nSlave, szName, nullptr, nullptr), 0);
    CSerialPort port;
    EXPECT_FALSE(ReadLineErrors(port).bCounted) << "a closed port";
    port.setPortName(QString::fromLocal8Bit(szName));
    ASSERT_TRUE(port.open(QIODevice::ReadWrite));
    // TIOCGICOUNT is for UARTs; a pty refuses it, and so nothing is shown rather than a 0.
    EXPECT_FALSE(ReadLineErrors(port).bCounted);
    EXPECT_TRUE(ReadLineErrors(port).Text().isEmpty());
    port.close();
    close(nSlave);
    close(nMaster);
}
#endif

}  // namespace
