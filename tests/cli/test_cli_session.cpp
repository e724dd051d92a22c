// pixlane-cli over whole sessions: logged and replayed, decoded with their times, a port lost
// and found again, the README's tour, and the detector's sweep over the baud rates.
#include "CliProgramFixture.h"

namespace {

// The files capture wrote into strDir, in the order it wrote them.
QList<QByteArray> SavedFiles(const QStringList& paths) {
    QList<QByteArray> files;
    for (const QString& strPath : paths) files << ReadAll(strPath);
    return files;
}

// The text lines the device sent between frames, as capture showed them.
QStringList DeviceLines(const QString& strStderr) {
    return strStderr.split('\n').filter(QRegularExpression(QStringLiteral("^设备: ")));
}

// The longest quiet time between two deliveries with nothing sent by the PC between them: a
// pause inside what the device sent for one ask.
int64_t LongestPauseInsideAReply(const CSessionTimes& times) {
    int64_t nLongest = 0;
    const CSessionRecord* pLast = nullptr;
    for (const CSessionRecord& record : times.m_records) {
        if (record.m_kind == CSessionRecord::EKind::Sent) pLast = nullptr;
        if (record.m_kind != CSessionRecord::EKind::Received) continue;
        if (pLast != nullptr) nLongest = std::max(nLongest, record.m_nMs - pLast->m_nMs);
        pLast = &record;
    }
    return nLongest;
}

CSessionTimes ReadTimes(const QString& strName) {
    CSessionTimes times;
    QString strError;
    EXPECT_TRUE(ReadSessionTimes(SessionTimesPath(strName),
                                 QFileInfo(SessionBinPath(strName)).size(), &times, &strError))
        << strError.toStdString();
    return times;
}

TEST_F(CliProgramTest, ALoggedSessionReplaysToTheSameFramesTextAndPauses) {
    // Polled JPEGs with text between them, every third cut short, and a pause inside each.
    constexpr int kPauseMs = 120;
    // Far above the pause, so a loaded machine stretching it cuts no frame.
    const QString strGap = QStringLiteral("600");
    auto pDevice = StartDevice({"--preset", "arducam-jpeg", "--text-between", "--corrupt-every",
                                "3", "--pause-every", "400:" + QString::number(kPauseMs)});
    const QStringList capture{"capture", "--port", "8",    "--preset", "arducam-jpeg", "--count",
                              "3",       "--gap",  strGap, "--format", "raw"};
    CRunning* pFirst = nullptr;
    ASSERT_EQ(
        RunCli(capture + QStringList{"--out", WorkPath("first"), "--log", WorkPath("s1")}, &pFirst),
        0)
        << pFirst->Log();
    pDevice->Process().terminate();
    pDevice->Finish();
    const CSessionTimes first = ReadTimes(WorkPath("s1"));
    ASSERT_TRUE(first.m_bStopped);
    ASSERT_EQ(first.m_strSettings, "115200,n,8,1");
    ASSERT_TRUE(pFirst->Stderr().contains("1 个不完整")) << pFirst->Log();

    // The replay as port 9, captured again the same way.
    CRunning replay(m_env, m_work.path());
    replay.Start(PIXLANE_DEVSIM_PATH, {"--port", "9", "--replay", WorkPath("s1")});
    ASSERT_TRUE(replay.WaitFor([&] { return QFileInfo(LinkPath(9)).exists(); })) << replay.Log();
    QStringList again = capture;
    again[2] = "9";
    CRunning* pSecond = nullptr;
    ASSERT_EQ(
        RunCli(again + QStringList{"--out", WorkPath("second"), "--log", WorkPath("s2")}, &pSecond),
        0)
        << pSecond->Log() << replay.Log();
    EXPECT_EQ(replay.Finish(), 0) << replay.Log();

    ASSERT_EQ(pSecond->OutLines().size(), 3);
    EXPECT_EQ(SavedFiles(pSecond->OutLines()), SavedFiles(pFirst->OutLines()));
    EXPECT_FALSE(DeviceLines(pFirst->Stderr()).isEmpty());
    EXPECT_EQ(DeviceLines(pSecond->Stderr()), DeviceLines(pFirst->Stderr()));
    EXPECT_EQ(ReadAll(SessionBinPath(WorkPath("s2"))), ReadAll(SessionBinPath(WorkPath("s1"))));

    // The device's pause came through the log and the replay.
    const CSessionTimes second = ReadTimes(WorkPath("s2"));
    const int64_t nFirstPause = LongestPauseInsideAReply(first);
    const int64_t nSecondPause = LongestPauseInsideAReply(second);
    EXPECT_GE(nFirstPause, kPauseMs - 10);
    // Generous for a loaded machine; on an idle one they differ by a few ms.
    EXPECT_NEAR(nSecondPause, nFirstPause, 60) << "logged " << nFirstPause << " ms";
}

TEST_F(CliProgramTest, DecodeCutsALoggedGapFramedSessionAsTheCaptureDidOnlyWithItsTimes) {
    // Bare frames on request; the first loses a byte, so only the pause after it shows where
    // the next one starts.
    auto pDevice = StartDevice({"--preset", "raw-grey", "--drop-byte", "100"});
    CRunning* pLive = nullptr;
    ASSERT_EQ(RunCli({"capture", "--port", "8", "--preset", "raw-grey", "--size", kSize, "--count",
                      "2", "--format", "png", "--out", WorkPath("live"), "--log", WorkPath("g")},
                     &pLive),
              0)
        << pLive->Log();
    ASSERT_TRUE(pLive->Stderr().contains("1 个不完整")) << pLive->Log();
    const QStringList live = pLive->OutLines();
    ASSERT_EQ(live.size(), 2);
    const auto SameImage = [](const QString& strA, const QString& strB) {
        const cv::Mat a = cv::imread(strA.toStdString(), cv::IMREAD_UNCHANGED);
        const cv::Mat b = cv::imread(strB.toStdString(), cv::IMREAD_UNCHANGED);
        return !a.empty() && a.size() == b.size() && a.type() == b.type() &&
               cv::norm(a, b, cv::NORM_INF) == 0;
    };

    ASSERT_TRUE(QDir().mkpath(WorkPath("timed")));
    CRunning* pTimed = nullptr;
    ASSERT_EQ(RunCli({"decode", SessionBinPath(WorkPath("g")), "--preset", "raw-grey", "--size",
                      kSize, "--all", "-o", WorkPath("timed/f.png")},
                     &pTimed),
              0)
        << pTimed->Log();
    ASSERT_EQ(pTimed->OutLines().size(), 2) << pTimed->Log();
    for (int n = 0; n < 2; ++n)
        EXPECT_TRUE(SameImage(pTimed->OutLines()[n], live[n])) << "frame " << n + 1;

    // Without the times the dump is cut back to back, and decode says why that may be wrong.
    ASSERT_TRUE(QFile::rename(SessionTimesPath(WorkPath("g")), WorkPath("g.times.away")));
    ASSERT_TRUE(QDir().mkpath(WorkPath("untimed")));
    CRunning* pUntimed = nullptr;
    ASSERT_EQ(RunCli({"decode", SessionBinPath(WorkPath("g")), "--preset", "raw-grey", "--size",
                      kSize, "--all", "-o", WorkPath("untimed/f.png")},
                     &pUntimed),
              0)
        << pUntimed->Log();
    EXPECT_TRUE(pUntimed->Stderr().contains("没有到达时间")) << pUntimed->Log();
    ASSERT_FALSE(pUntimed->OutLines().isEmpty());
    EXPECT_FALSE(SameImage(pUntimed->OutLines()[0], live[0]));
}

TEST_F(CliProgramTest, LogKeepsEveryByteUntilItsTimeOrSizeIsUp) {
    auto pDevice = StartDevice({}, {"--every", "0.2"});
    struct CRow {
        const char* m_pszName;
        QStringList m_args;
        int64_t m_nExactBytes;  // what NAME.bin must hold, 0: at least one frame
    };
    const CRow kRows[] = {
        {"seconds", {"--seconds", "1.5"}, 0},
        {"max-size", {"--max-size", "2K"}, 2048},
    };
    for (const CRow& row : kRows) {
        SCOPED_TRACE(row.m_pszName);
        const QString strName = WorkPath(QString::fromUtf8(row.m_pszName));
        CRunning* pLog = nullptr;
        ASSERT_EQ(
            RunCli(QStringList{"log", "--port", "8"} + row.m_args + QStringList{strName}, &pLog), 0)
            << pLog->Log();
        EXPECT_EQ(pLog->OutLines(),
                  (QStringList{SessionBinPath(strName), SessionTimesPath(strName)}));
        const QByteArray bin = ReadAll(SessionBinPath(strName));
        if (row.m_nExactBytes > 0) {
            EXPECT_EQ(bin.size(), row.m_nExactBytes);
            EXPECT_TRUE(pLog->Stderr().contains("大小上限")) << pLog->Log();
        } else {
            EXPECT_GE(bin.size(), kFrameBytes);
        }
        // The bytes are the device's frames, from wherever the log joined the stream.
        QByteArray stream;
        for (int n = 1; n <= 60; ++n) stream += SentFrame(n);
        EXPECT_TRUE(bin.size() > 0 && stream.contains(bin.left(kFrameBytes / 2)));
        const CSessionTimes times = ReadTimes(strName);
        int64_t nNamed = 0;
        for (const CSessionRecord& record : times.m_records) {
            if (record.m_kind == CSessionRecord::EKind::Received) nNamed += record.m_nBytes;
        }
        EXPECT_EQ(nNamed, bin.size());
        EXPECT_TRUE(times.m_bStopped);
    }
    // An existing log is never replaced.
    CRunning* pAgain = nullptr;
    EXPECT_EQ(RunCli({"log", "--port", "8", "--seconds", "1", WorkPath("seconds")}, &pAgain), 5);
    EXPECT_TRUE(pAgain->Stderr().contains("已存在")) << pAgain->Log();
}

TEST_F(CliProgramTest, DecodeTakesOnlyTheCapturesQuietMarksAsPausesWhereItLeftThem) {
    // Two 32 x 24 grey frames; the first came in two deliveries 500 ms apart (the capture was
    // kept from running, or the line paused: only a quiet mark tells which).
    QByteArray frames(2 * kWidth * kHeight, '\0');
    for (int n = 0; n < frames.size(); ++n) frames[n] = static_cast<char>(n * 7 % 251);
    const QByteArray head =
        "pixlane-session 1 2026-12-17T10:00:00.000\nopen 0 0 115200,n,8,1 COM8\n";
    const struct {
        const char* m_pszName;
        QByteArray m_times;
        int m_nFrames;  // decoded
    } kRows[] = {
        {"marked", head + "r 0 0 400\nr 500 400 368\nq 700 768\nr 800 768 768\n", 2},
        {"unmarked", head + "r 0 0 400\nr 500 400 368\nr 800 768 768\n", 1},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.m_pszName);
        const QString strName = WorkPath(QString::fromUtf8(row.m_pszName));
        for (const auto& [strPath, bytes] : {std::pair{SessionBinPath(strName), frames},
                                             std::pair{SessionTimesPath(strName), row.m_times}}) {
            QFile file(strPath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        CRunning* pRun = nullptr;
        ASSERT_EQ(RunCli({"decode", SessionBinPath(strName), "--preset", "raw-grey", "--size",
                          kSize, "--all", "-o", strName + ".png"},
                         &pRun),
                  0)
            << pRun->Log();
        const QStringList written = pRun->OutLines();
        ASSERT_EQ(written.size(), row.m_nFrames) << pRun->Log();
        // The last frame is whole either way; the first only where the pause was no pause.
        const cv::Mat last = cv::imread(written.last().toStdString(), cv::IMREAD_GRAYSCALE);
        ASSERT_EQ(last.total(), static_cast<size_t>(kWidth * kHeight));
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(last.data), kWidth * kHeight),
                  frames.mid(kWidth * kHeight));
    }
}

// The device pulled: without --reconnect capture ends with the reason in words; with it,
// capture waits, opens the same port again when the device is back and goes on.
TEST_F(CliProgramTest, ALostPortIsSaidAndWithReconnectOpenedAgain) {
    for (const bool bReconnect : {false, true}) {
        SCOPED_TRACE(bReconnect ? "--reconnect" : "without --reconnect");
        auto pDevice = StartDevice();
        QStringList args = {"capture", "--port",   "8",   "--size", kSize,           "--count",
                            "2",       "--format", "raw", "--out",  WorkPath("lost")};
        if (bReconnect) args << "--reconnect";
        auto pCli = StartCli(args);
        ASSERT_TRUE(WaitCaptureOpen(*pCli)) << pCli->Log();
        PressEnter(*pDevice);
        ASSERT_TRUE(pCli->WaitFor([&] { return pCli->OutLines().size() == 1; })) << pCli->Log();
        pDevice->Process().kill();
        pDevice->Process().waitForFinished(kWaitMs);
        ASSERT_TRUE(pCli->WaitForStderr(QStringLiteral("已断开"))) << pCli->Log();
        if (!bReconnect) {
            EXPECT_EQ(pCli->Finish(), 4) << pCli->Log();
            EXPECT_FALSE(pCli->Stderr().contains(QStringLiteral("Resource"))) << pCli->Log();
            continue;
        }
        pDevice = StartDevice();
        ASSERT_TRUE(pCli->WaitForStderr(QStringLiteral("已重新打开"))) << pCli->Log();
        PressEnter(*pDevice);
        ASSERT_EQ(pCli->Finish(), 0) << pCli->Log();
        const QStringList files = pCli->OutLines();
        ASSERT_EQ(files.size(), 2);
        EXPECT_EQ(ReadAll(files[1]), SentFrame(1)) << "the new device's first frame, whole";
    }
}

// The README's tour, each pair of commands run as written (the programs from this build): the
// capture ends on its own with the frames it was asked for.
TEST_F(CliProgramTest, TheReadmeTourRunsAsWritten) {
    QFile readme(QStringLiteral(PIXLANE_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QString strText = QString::fromUtf8(readme.readAll());
    const qsizetype nFrom = strText.indexOf(QStringLiteral("Each pair below is one terminal"));
    ASSERT_GE(nFrom, 0);
    const qsizetype nBlock = strText.indexOf(QStringLiteral("```sh\n"), nFrom);
    const qsizetype nEnd = strText.indexOf(QStringLiteral("```\n"), nBlock + 6);
    ASSERT_TRUE(nBlock > 0 && nEnd > nBlock);
    QStringList commands;
    for (const QString& strLine : strText.mid(nBlock + 6, nEnd - nBlock - 6).split('\n')) {
        if (!strLine.isEmpty() && !strLine.startsWith('#')) commands << strLine;
    }
    ASSERT_GE(commands.size(), 2);
    ASSERT_EQ(commands.size() % 2, 0) << "a simulator and a capture each";
    for (qsizetype i = 0; i < commands.size(); i += 2) {
        SCOPED_TRACE(commands[i + 1].toStdString());
        const QStringList device = QProcess::splitCommand(commands[i]);
        const QStringList cli = QProcess::splitCommand(commands[i + 1]);
        ASSERT_EQ(device.value(0), QStringLiteral("build/tools/pixlane-devsim"));
        ASSERT_EQ(cli.value(0), QStringLiteral("build/cli/pixlane-cli"));
        const qsizetype nCount = cli.indexOf(QStringLiteral("--count"));
        ASSERT_GT(nCount, 0) << "a capture that ends by itself";
        auto pDevice = std::make_unique<CRunning>(m_env, m_work.path());
        pDevice->Start(PIXLANE_DEVSIM_PATH, device.mid(1));
        ASSERT_TRUE(WaitLinked(*pDevice)) << pDevice->Log();
        CRunning* pCli = nullptr;
        EXPECT_EQ(RunCli(cli.mid(1), &pCli), 0) << pCli->Log() << pDevice->Log();
        EXPECT_TRUE(pCli->Stderr().contains(QStringLiteral("保存了 %1 帧").arg(cli[nCount + 1])))
            << pCli->Log();
        pDevice->Process().terminate();
        pDevice->Finish();
    }
}

// The README's detector example: the simulator and detect as written, and the line it shows
// first is the one detect prints first.
TEST_F(CliProgramTest, TheReadmeDetectExampleRunsAsWritten) {
    QFile readme(QStringLiteral(PIXLANE_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QString strText = QString::fromUtf8(readme.readAll());
    const qsizetype nFrom = strText.indexOf(QStringLiteral("## Which line is it?"));
    ASSERT_GE(nFrom, 0);
    const qsizetype nBlock = strText.indexOf(QStringLiteral("```sh\n"), nFrom);
    const qsizetype nEnd = strText.indexOf(QStringLiteral("```\n"), nBlock + 6);
    ASSERT_TRUE(nBlock > 0 && nEnd > nBlock);
    const QStringList commands =
        strText.mid(nBlock + 6, nEnd - nBlock - 6).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(commands.size(), 2) << "a simulator and a detect";
    const qsizetype nShown = strText.indexOf(QStringLiteral("```text\n"), nEnd);
    const qsizetype nShownEnd = strText.indexOf(QStringLiteral("```\n"), nShown + 8);
    ASSERT_TRUE(nShown > 0 && nShownEnd > nShown);
    QStringList shown;
    for (const QString& strLine : strText.mid(nShown + 8, nShownEnd - nShown - 8).split('\n')) {
        if (QRegularExpression(QStringLiteral("^\\d+\\. ")).match(strLine).hasMatch()) {
            shown << strLine;
        }
    }
    ASSERT_FALSE(shown.isEmpty());

    const QStringList device = QProcess::splitCommand(commands[0]);
    const QStringList cli = QProcess::splitCommand(commands[1]);
    ASSERT_EQ(device.value(0), QStringLiteral("build/tools/pixlane-devsim"));
    ASSERT_EQ(cli.value(0), QStringLiteral("build/cli/pixlane-cli"));
    auto pDevice = std::make_unique<CRunning>(m_env, m_work.path());
    pDevice->Start(PIXLANE_DEVSIM_PATH, device.mid(1));
    ASSERT_TRUE(WaitLinked(*pDevice)) << pDevice->Log();
    CRunning* pCli = nullptr;
    ASSERT_EQ(RunCli(cli.mid(1), &pCli), 0) << pCli->Log();
    EXPECT_EQ(pCli->OutLines().value(0), shown.first()) << pCli->Log();
    pDevice->Process().terminate();
    pDevice->Finish();
}

TEST_F(CliProgramTest, DetectSweepFindsTheDevicesRateAndLineFromMisreadBytes) {
    // A UART at 230400: at every other rate the PC reads cut characters, as a real port would.
    const QString strLine = QStringLiteral("grey8 96x96 marker=55AA");
    // The line's own size: the fixture's 32 x 24 is too small a picture to tell from chance.
    auto pDevice = std::make_unique<CRunning>(m_env, m_work.path());
    pDevice->Start(PIXLANE_DEVSIM_PATH,
                   {"--port", QString::number(kPort), "--wire", strLine, "--pattern", "gradient",
                    "--baud", "230400", "--uart", "--every", "0.6"});
    ASSERT_TRUE(WaitLinked(*pDevice)) << pDevice->Log();
    // Eleven rates of 2 seconds: longer than the usual limit for a program to end.
    m_runs.push_back(StartCli(
        {"detect", "--port", "8", "--settings", "9600,n,8,1", "--sweep", "--seconds", "2"}));
    CRunning* pCli = m_runs.back().get();
    ASSERT_TRUE(pCli->Process().waitForFinished(4 * kWaitMs)) << pCli->Log();
    ASSERT_EQ(pCli->Finish(), 0) << pCli->Log();
    // The bytes the sweep rejected were the device's, cut as a UART at the wrong rate cuts them.
    EXPECT_TRUE(pDevice->WaitForStderr(QStringLiteral("电脑按 "))) << pDevice->Log();
    const QStringList lines = pCli->OutLines();
    ASSERT_GE(lines.size(), 2) << pCli->Log();
    EXPECT_EQ(lines[0], QStringLiteral("settings: 230400,n,8,1")) << pCli->Log();
    EXPECT_EQ(lines[1], QStringLiteral("1. ") + strLine) << pCli->Log();
}

}  // namespace
