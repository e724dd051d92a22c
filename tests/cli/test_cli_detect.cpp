// Tests for pixlane-cli detect: its command line and its run over dumps.
#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include "cli/CliOptions.h"
#include "cli/Commands.h"
#include "cli/ExitCodes.h"

namespace {

// Each row parses into a fresh CCliOptions, so a field the line leaves out shows its default: port
// 0 and an empty device when neither is given, and 3 seconds of listening.
TEST(CliDetectTest, ReadsAFileOrAPortToListenTo) {
    struct CCase {
        QStringList m_args;
        QString m_strInput;
        int m_nPort;
        QString m_strDevice;
        // Kept as a fraction of seconds, not turned into milliseconds, so "1.5" has to come
        // through as 1.5.
        double m_dSeconds;
        bool m_bJson;
    };
    const CCase kCases[] = {
        {{"detect", "dump.bin"}, "dump.bin", 0, "", 3, false},
        {{"detect", "dump.bin", "--json"}, "dump.bin", 0, "", 3, true},
        {{"detect", "--port", "8"}, "", 8, "", 3, false},
        {{"detect", "--device", "/dev/ttyUSB0", "--seconds", "1.5", "--json"},
         "",
         0,
         "/dev/ttyUSB0",
         1.5,
         true},
    };
    for (const CCase& test : kCases) {
        CCliOptions options;
        QString strError;
        // A refused line ends the test here, as the fields checked below would mean nothing; the
        // message carries the line and the parser's reason.
        ASSERT_TRUE(ParseCliArgs(test.m_args, &options, &strError))
            << test.m_args.join(' ').toStdString() << ": " << strError.toStdString();
        EXPECT_EQ(options.m_command, ECliCommand::Detect);
        EXPECT_EQ(options.m_strInput, test.m_strInput);
        EXPECT_EQ(options.m_nPort, test.m_nPort);
        EXPECT_EQ(options.m_strDevice, test.m_strDevice);
        EXPECT_DOUBLE_EQ(options.m_dSeconds, test.m_dSeconds);
        EXPECT_EQ(options.m_bJson, test.m_bJson);
    }
}

TEST(CliDetectTest, SweepsOnlyAPort) {
    CCliOptions options;
    QString strError;
    ASSERT_TRUE(
        ParseCliArgs({"detect", "--port", "8", "--sweep", "--seconds", "0.5"}, &options, &strError))
        << strError.toStdString();
    EXPECT_TRUE(options.m_bSweep);
    EXPECT_DOUBLE_EQ(options.m_dSeconds, 0.5);
    // The options object still holds the sweep from the first call. The parser has to reset it, or
    // a plain detect would go on sweeping.
    ASSERT_TRUE(ParseCliArgs({"detect", "--port", "8"}, &options, &strError));
    EXPECT_FALSE(options.m_bSweep);
}

TEST(CliDetectTest, RefusesWhatCannotBeDoneWithAReason) {
    struct CCase {
        QStringList m_args;
        const char* m_pszWhy;  // a part of the message
    };
    // --sweep needs a port, so beside a file it is refused with the same words as a file given
    // together with --port.
    const CCase kCases[] = {
        {{"detect"}, "FILE"},
        {{"detect", "dump.bin", "--port", "8"}, "不能两者都给"},
        {{"detect", "dump.bin", "--sweep"}, "不能两者都给"},
        {{"detect", "a.bin", "b.bin"}, "b.bin"},
        {{"detect", "--port", "8", "--device", "/dev/ttyS0"}, "只能给一个"},
        {{"detect", "--port", "8", "--seconds", "0"}, "--seconds"},
        {{"detect", "--port", "300"}, "--port"},
        {{"detect", "--port", "8", "--size", "160x120"}, "--size"},
    };
    for (const CCase& test : kCases) {
        CCliOptions options;
        QString strError;
        EXPECT_FALSE(ParseCliArgs(test.m_args, &options, &strError))
            << test.m_args.join(' ').toStdString();
        EXPECT_TRUE(strError.contains(QString::fromUtf8(test.m_pszWhy)))
            << test.m_args.join(' ').toStdString() << ": " << strError.toStdString();
    }
}

TEST(CliDetectTest, RunsOverADumpAndNamesAFileItCannotRead) {
    QTemporaryDir dir;
    const QString strDump = dir.filePath(QStringLiteral("dump.bin"));
    QFile file(strDump);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    // Closing flushes QFile's buffer, so RunDetect, which opens the dump by its path, finds all
    // 4096 bytes.
    file.close();
    CCliConsole console(true);
    CCliOptions options;
    QString strError;
    ASSERT_TRUE(ParseCliArgs({"detect", strDump, "--json"}, &options, &strError));
    // Only the exit code is checked, not what detect makes of one byte repeated 4096 times.
    EXPECT_EQ(RunDetect(options, console), kExitOk);
    ASSERT_TRUE(
        ParseCliArgs({"detect", dir.filePath(QStringLiteral("missing.bin"))}, &options, &strError));
    EXPECT_EQ(RunDetect(options, console), kExitReadFailed);
    // A folder passes the parser, which takes any path as FILE, so the refusal has to come from
    // the read in RunDetect, with the same code as a missing file.
    ASSERT_TRUE(ParseCliArgs({"detect", dir.path()}, &options, &strError));
    EXPECT_EQ(RunDetect(options, console), kExitReadFailed);
}

}  // namespace
