// The session log: what a port on a real pseudo-terminal passed, written and read back; its size
// limit, a full disk, and the reader on logs cut off or broken.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "frames/SessionLog.h"
#include "serial/MSComm.h"
#include "support/FileSizeLimit.h"
#include "support/Pty.h"

namespace {

// gtest_main makes no application, and the log's flushing and the port need an event loop.
class CAppEnvironment : public testing::Environment {
public:
    // QCoreApplication keeps references to argc and argv for as long as it lives, so they are
    // static members and not locals of this function.
    void SetUp() override { m_pApp = std::make_unique<QCoreApplication>(s_nArgc, s_apArgv); }
    // Destroys the application while main is still running, not during the teardown of static
    // objects.
    void TearDown() override { m_pApp.reset(); }

private:
    static inline int s_nArgc = 1;
    static inline char s_szName[] = "test_session_log";
    static inline char* s_apArgv[] = {s_szName, nullptr};
    std::unique_ptr<QCoreApplication> m_pApp;
};
// Registered during static initialisation, before gtest_main runs the tests. gtest takes ownership
// of the environment, so it must not be deleted here; the variable exists to have the call made.
const auto* const g_pAppEnvironment = testing::AddGlobalTestEnvironment(new CAppEnvironment);

// A file that can't be opened reads as empty, so a comparison with expected content fails without
// a separate check.
QByteArray ReadAll(const QString& strPath) {
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An ASSERT failure here leaves only this helper; the calling test goes on.
void WriteFile(const QString& strPath, const QByteArray& bytes) {
    QFile file(strPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Passes the real size of the .bin file, because the reader checks the records against the bytes
// that are there. A failed read is reported as a test failure, and the caller still gets the
// object.
CSessionTimes ReadBack(const QString& strName) {
    CSessionTimes times;
    QString strError;
    EXPECT_TRUE(ReadSessionTimes(SessionTimesPath(strName),
                                 QFileInfo(SessionBinPath(strName)).size(), &times, &strError))
        << strError.toStdString();
    return times;
}

// Counts Received records only, since the .bin file holds what came in and not what was sent. The
// sum should therefore equal that file's size.
int64_t BytesNamed(const CSessionTimes& times) {
    int64_t nBytes = 0;
    for (const CSessionRecord& record : times.m_records) {
        if (record.m_kind == CSessionRecord::EKind::Received) nBytes += record.m_nBytes;
    }
    return nBytes;
}

class SessionLogTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // Gives the common name without a suffix; SessionBinPath and SessionTimesPath derive the two
    // files from it.
    QString Name(const char* pszName) const { return m_dir.filePath(QLatin1String(pszName)); }
    QTemporaryDir m_dir;
};

TEST_F(SessionLogTest, KeepsWhatThePortPassedInOrderWithItsTimes) {
    CPty pty;
    CMSComm comm;
    comm.SetCommDevice(pty.SlavePath());
    comm.SetPortOpen(true);
    comm.SetSettings(QStringLiteral("57600,n,8,1"));
    CSessionLog log;
    QString strError;
    ASSERT_TRUE(log.Start(Name("s"), 0, &strError)) << strError.toStdString();
    // The port is already open at this point, yet an Open record is expected first below, so
    // attaching has to note the port's present state.
    log.Attach(&comm);

    // The length is given explicitly because the piece starts with a zero byte, at which a plain C
    // string would end. Zero, 0xFF and CR LF would also reveal any text conversion on the way to
    // the file.
    const QByteArray pieces[] = {QByteArray("\x00\x01\xFF text\r\n", 10), QByteArray(5000, 'x'),
                                 QByteArray("end")};
    QByteArray all;
    for (const QByteArray& piece : pieces) {
        pty.Write(piece);
        all += piece;
        QByteArray got;
        // The condition is evaluated again and again while events are processed: each time it adds
        // what has arrived, then compares the length. Waiting for the whole piece fixes the order
        // of the records, as the send or the next piece follows only afterwards.
        QTRY_VERIFY_WITH_TIMEOUT((got += comm.GetInput(), got.size() >= piece.size()), 10000);
        if (&piece == &pieces[0]) comm.SetOutput(QByteArray("\x10\x00", 2));
    }
    // The order of these calls is what the checks on the last four records rely on: Dtr, Rts,
    // Close, Stop.
    comm.SetDTREnable(false);
    comm.SetRTSEnable(true);
    comm.SetPortOpen(false);
    log.Stop();
    EXPECT_FALSE(log.IsRunning());
    EXPECT_TRUE(log.StopReason().isEmpty()) << "the user's stop is no failure";

    EXPECT_EQ(ReadAll(SessionBinPath(Name("s"))), all);
    const CSessionTimes times = ReadBack(Name("s"));
    EXPECT_TRUE(times.m_bStopped);
    EXPECT_EQ(times.m_strSettings, "57600,n,8,1");
    EXPECT_TRUE(times.m_started.isValid());
    using EKind = CSessionRecord::EKind;
    std::vector<EKind> kinds;
    int64_t nLastMs = 0;
    int64_t nNext = 0;
    for (const CSessionRecord& record : times.m_records) {
        kinds.push_back(record.m_kind);
        // Equal times are allowed, since several events can fall within one millisecond.
        EXPECT_GE(record.m_nMs, nLastMs);
        nLastMs = record.m_nMs;
        if (record.m_kind == EKind::Received) {
            // Received records must join without gap or overlap, however the port splits the data.
            // The three pieces start at 0, 10 and 5010, and the total is 5013.
            EXPECT_EQ(record.m_nOffset, nNext);
            nNext += record.m_nBytes;
        }
        if (record.m_kind == EKind::Sent) {
            EXPECT_EQ(record.m_bytes, QByteArray("\x10\x00", 2));
            // A sent record's offset is the number of bytes received before it, here the 10 of the
            // first piece.
            EXPECT_EQ(record.m_nOffset, pieces[0].size()) << "sent after the first piece came";
        }
        if (record.m_kind == EKind::Dtr) {
            EXPECT_FALSE(record.m_bOn);
        }
        if (record.m_kind == EKind::Rts) {
            EXPECT_TRUE(record.m_bOn);
        }
        if (record.m_kind == EKind::Open) {
            EXPECT_EQ(record.m_strText, pty.SlavePath());
        }
    }
    EXPECT_EQ(nNext, all.size());
    // Open first; the PC's send, the lines and the close where they happened; stop last.
    ASSERT_GE(kinds.size(), 7u);
    EXPECT_EQ(kinds.front(), EKind::Open);
    EXPECT_EQ(kinds.back(), EKind::Stop);
    EXPECT_EQ(kinds[kinds.size() - 2], EKind::Close);
    EXPECT_EQ(kinds[kinds.size() - 3], EKind::Rts);
    EXPECT_EQ(kinds[kinds.size() - 4], EKind::Dtr);
}

TEST_F(SessionLogTest, IsOnTheDiskWithinASecondWhileRunning) {
    CSessionLog log;
    QString strError;
    ASSERT_TRUE(log.Start(Name("live"), 0, &strError));
    log.Received("first");
    log.Sent("\x01");
    EXPECT_EQ(ReadAll(SessionBinPath(Name("live"))), "first") << "the bytes go out at once";
    // The .times file is written out from the event loop, which this macro keeps running. The sent
    // record comes after the received one, so once a line starting with "s" is there, the earlier
    // record is on the disk as well.
    QTRY_VERIFY_WITH_TIMEOUT(ReadAll(SessionTimesPath(Name("live"))).contains("\ns "), 5000);
    const CSessionTimes times = ReadBack(Name("live"));
    // Without Stop there is no stop line, and the reader must still accept the log as it stands.
    EXPECT_FALSE(times.m_bStopped);
    EXPECT_EQ(BytesNamed(times), 5);
}

TEST_F(SessionLogTest, LineErrorsAreKeptAsTheyRiseOnly) {
    CSessionLog log;
    QString strError;
    ASSERT_TRUE(log.Start(Name("errors"), 0, &strError));
    const auto Errors = [](qint64 nOverrun, qint64 nFraming, bool bCounted) {
        CLineErrors errors;
        errors.nOverrun = nOverrun;
        errors.nFraming = nFraming;
        errors.bCounted = bCounted;
        return errors;
    };
    // Of these five calls two may leave a record: the first rise of nOverrun and the later rise of
    // nFraming. The last has higher counts on purpose, so it would show up as a third record if
    // bCounted were ignored.
    log.LineErrorsNow(Errors(0, 0, true));  // none yet
    log.LineErrorsNow(Errors(1, 0, true));
    log.LineErrorsNow(Errors(1, 0, true));  // the same again
    log.Received("x");
    log.LineErrorsNow(Errors(1, 2, true));
    log.LineErrorsNow(Errors(9, 9, false));  // a driver that does not count
    log.Stop();
    std::vector<CLineErrors> seen;
    for (const CSessionRecord& record : ReadBack(Name("errors")).m_records) {
        if (record.m_kind == CSessionRecord::EKind::LineErrors) seen.push_back(record.m_errors);
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].nOverrun, 1);
    EXPECT_EQ(seen[0].nFraming, 0);
    // Records hold totals, not increases: nOverrun is still 1 although only nFraming rose.
    EXPECT_EQ(seen[1].nOverrun, 1);
    EXPECT_EQ(seen[1].nFraming, 2);
    EXPECT_TRUE(seen[1].bCounted);
}

TEST_F(SessionLogTest, StopsAtItsSizeLimitWithExactlyThatMuch) {
    CSessionLog log;
    QString strReason;
    log.SetStopHandler([&](const QString& strWhy) { strReason = strWhy; });
    QString strError;
    ASSERT_TRUE(log.Start(Name("limited"), 10, &strError));
    log.Received("123456");
    EXPECT_TRUE(log.IsRunning());
    // Six of the ten bytes are used, so four of these six still fit: "789a" is kept and "bc"
    // dropped. The log then stops by itself and calls the handler, and the next delivery must
    // change nothing.
    log.Received("789abc");
    EXPECT_FALSE(log.IsRunning());
    log.Received("more");
    EXPECT_TRUE(strReason.contains("大小上限 10")) << strReason.toStdString();
    EXPECT_EQ(ReadAll(SessionBinPath(Name("limited"))), "123456789a");
    const CSessionTimes times = ReadBack(Name("limited"));
    EXPECT_EQ(BytesNamed(times), 10);
    EXPECT_TRUE(times.m_bStopped);
}

TEST_F(SessionLogTest, AFullDiskStopsItWithBothFilesWholeAndReadable) {
    CSessionLog log;
    QString strReason;
    log.SetStopHandler([&](const QString& strWhy) { strReason = strWhy; });
    QString strError;
    ASSERT_TRUE(log.Start(Name("full"), 0, &strError));
    const QByteArray piece(1000, 'p');
    {
        // Four pieces of 1000 bytes fit below 4500; the fifth would end at 5000 and fails part
        // way. The .bin file must nevertheless end at 4000, so that it agrees with the records.
        // The block ends the limit's lifetime before the files are read back.
        CFileSizeLimit limit(4500);
        ASSERT_TRUE(limit.IsSet());
        for (int n = 0; n < 10 && log.IsRunning(); ++n) log.Received(piece);
    }
    EXPECT_FALSE(log.IsRunning());
    EXPECT_TRUE(strReason.contains(QDir::toNativeSeparators(SessionBinPath(Name("full")))))
        << strReason.toStdString();
    // Looks for a word of the system's "File too large" message, to show that the cause is passed
    // on.
    EXPECT_TRUE(strReason.contains("large")) << "the system's reason: " << strReason.toStdString();
    const QByteArray bin = ReadAll(SessionBinPath(Name("full")));
    EXPECT_EQ(bin, piece.repeated(4)) << "whole deliveries only";
    const CSessionTimes times = ReadBack(Name("full"));
    EXPECT_EQ(BytesNamed(times), bin.size());
    ASSERT_TRUE(times.m_bStopped);
    // The Stop record is the last one and carries the reason, so the log itself tells why it
    // ended.
    EXPECT_TRUE(times.m_records.back().m_strText.contains("无法写入"));
}

TEST_F(SessionLogTest, NeverReplacesAnExistingLog) {
    for (const char* pszExisting : {"old.bin", "old.times"}) {
        SCOPED_TRACE(pszExisting);
        // A new folder for each round keeps the two cases apart: either file alone must be enough
        // to refuse the start.
        QTemporaryDir dir;
        WriteFile(dir.filePath(QLatin1String(pszExisting)), "keep");
        CSessionLog log;
        QString strError;
        EXPECT_FALSE(log.Start(dir.filePath("old"), 0, &strError));
        EXPECT_TRUE(strError.contains("已存在")) << strError.toStdString();
        EXPECT_EQ(ReadAll(dir.filePath(QLatin1String(pszExisting))), "keep");
        // Counts the files to make sure that the refused start left no new partner beside the old
        // one.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
    }
}

TEST_F(SessionLogTest, NamesWithOrWithoutTheirSuffixMeanTheSamePair) {
    for (const char* pszName : {"a/run", "a/run.bin", "a/run.times"}) {
        EXPECT_EQ(SessionBinPath(pszName), "a/run.bin");
        EXPECT_EQ(SessionTimesPath(pszName), "a/run.times");
    }
}

TEST_F(SessionLogTest, TheReaderTakesLogsCutOffAndRefusesBrokenOnes) {
    const QByteArray head = "pixlane-session 1 2026-12-17T10:00:00.000\n";
    struct CRow {
        const char* m_pszName;
        QByteArray m_times;
        // Handed to the reader directly, so no .bin file has to be made.
        int64_t m_nBinBytes;
        bool m_bReads;
        int64_t m_nBytesNamed;  // when it reads
        const char* m_pszLine;  // in the error when it does not: the line named
    };
    // In "r 5 0 4" the numbers are time, offset and length. A last line without its newline is
    // left out, so 4 bytes remain named although the .bin has 6. If the .bin is shorter than the
    // records say, the last one is trimmed: with 5 bytes, 4 + 2 becomes 4 + 1. A record at offset
    // 5 after only 4 bytes is a gap and is refused.
    const CRow kRows[] = {
        {"whole", head + "open 0 0 9600,n,8,1 COM1\nr 5 0 4\nr 9 4 2\nstop 10 6 x\n", 6, true, 6,
         ""},
        {"last line cut off while written", head + "r 5 0 4\nr 9 4", 6, true, 4, ""},
        {"bin cut shorter than named", head + "r 5 0 4\nr 9 4 2\n", 5, true, 5, ""},
        {"kind from a later version", head + "zz 1 0 what\nr 5 0 4\n", 4, true, 4, ""},
        {"no header", "r 5 0 4\n", 4, false, 0, "第 1 行"},
        {"gap in the offsets", head + "r 5 0 4\nr 9 5 2\n", 7, false, 0, "第 3 行"},
        {"time going back", head + "r 5 0 4\nr 4 4 2\n", 6, false, 0, "第 3 行"},
        {"sent bytes not hex", head + "s 5 0 zz\n", 0, false, 0, "第 2 行"},
        {"modem line not 0 or 1", head + "dtr 5 0 2\n", 0, false, 0, "第 2 行"},
    };
    for (const CRow& row : kRows) {
        SCOPED_TRACE(row.m_pszName);
        const QString strPath = Name("reader.times");
        QFile::remove(strPath);
        WriteFile(strPath, row.m_times);
        CSessionTimes times;
        QString strError;
        // A mismatch ends the whole test, so the rows after it are not tried.
        ASSERT_EQ(ReadSessionTimes(strPath, row.m_nBinBytes, &times, &strError), row.m_bReads)
            << strError.toStdString();
        if (row.m_bReads) {
            EXPECT_EQ(BytesNamed(times), row.m_nBytesNamed);
        } else {
            EXPECT_TRUE(strError.contains(QString::fromUtf8(row.m_pszLine)))
                << strError.toStdString();
        }
    }
}

}  // namespace
