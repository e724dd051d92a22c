// pixlane-cli and the simulator over every board's wire format: presets, awkward devices, text
// markers, pauses, modem lines and hex dumps.
#include "CliProgramFixture.h"

namespace {

// What the simulator started with deviceArgs sends as frame nFrame, as the CLI should save it.
QByteArray WirePayload(const QStringList& deviceArgs, int nFrame) {
    CDevSimOptions options;
    // EXPECT rather than ASSERT is used on the result below, because a fatal assertion needs a
    // function returning void and this one returns the payload.
    QString strError;
    EXPECT_EQ(ParseDevSimArgs(deviceArgs, false, &options, &strError), EParseResult::Run)
        << strError.toStdString();
    // Frames are built from the same arguments the simulator was started with, so the expected
    // bytes need no stored sample. m_payload is the image data alone, while the decode test at the
    // end writes m_line, the frame as it goes over the line with its text.
    return MakeWireFrame(options, cv::Mat(), nFrame).m_payload;
}

TEST_F(CliProgramTest, EveryPresetIsCapturedExactlyAsTheDeviceSentIt) {
    // The flags say what sets a frame off. With both false the test presses Enter on the simulator
    // for each of the two frames. With m_bPolled the CLI's own request does it and the test
    // presses nothing. With m_bStream as well, the simulator runs on a timer instead of waiting
    // for Enter.
    struct CRow {
        const char* m_pszPreset;
        bool m_bPolled;  // the CLI's poll brings each frame
        bool m_bStream;  // one poll starts a stream
    };
    const CRow kRows[] = {
        {"raw-rgb565", false, false},       {"raw-grey", true, false},
        {"raw-yuyv", false, false},         {"hm01b0-grey", false, false},
        {"rdy-grey", false, false},         {"rdy-bayer", false, false},
        {"rdy-yuyv", false, false},         {"pico-hm01b0", false, false},
        {"arducam-jpeg", true, false},      {"arducam-stream", true, true},
        {"esp32-jpeg", false, false},       {"arducam-bmp", false, false},
        {"openmv-snap", true, false},       {"arducam-mega", false, false},
        {"arducam-mega-old", false, false}, {"unitv", false, false},
        {"esp32-length", false, false},     {"spresense", false, false},
        {"hex-rgb565", false, false},       {"hex-grey", false, false},
    };
    // A preset added to the library without a row here makes the counts differ and stops the test,
    // so the table has to grow along with WirePresets().
    ASSERT_EQ(std::size(kRows), WirePresets().size());
    for (const CRow& row : kRows) {
        SCOPED_TRACE(row.m_pszPreset);
        const QString strPreset = QString::fromUtf8(row.m_pszPreset);
        // The pixel format decides two things below: a JPEG carries its own dimensions, so the CLI
        // gets no --size, and its file ends in .jpg even though --format raw is asked for. The
        // preset's name must exist, because the result of FindWirePreset is used unchecked.
        const bool bJpeg = ParseWireLine(FindWirePreset(strPreset)->m_pszLine, nullptr)->m_pixel ==
                           EPixelFormat::Jpeg;
        const QStringList when =
            row.m_bStream ? QStringList{"--every", "0.3"} : QStringList{"--on-enter"};
        // The arguments are kept as well as passed on, since WirePayload parses them again later
        // to rebuild frames 1 and 2.
        const QStringList deviceArgs = DeviceArgs({"--preset", strPreset}, when);
        auto pDevice = StartDevice({"--preset", strPreset}, when);
        const QString strOut = WorkPath("wire-" + strPreset);
        QStringList cliArgs{"capture",  "--port", "8",     "--preset", strPreset, "--count", "2",
                            "--format", "raw",    "--out", strOut,     "--gap",   "2000"};
        if (!bJpeg) cliArgs << "--size" << kSize;
        auto pCli = StartCli(cliArgs);
        // The port has to be open before the first Enter; a frame sent earlier would have no
        // reader, and the CLI would then wait for a second frame that never comes.
        ASSERT_TRUE(WaitCaptureOpen(*pCli)) << pCli->Log();
        if (!row.m_bPolled) {
            PressEnter(*pDevice);
            // A line on standard output is the path of a saved file, so one line means frame 1 is
            // on disk. Only then is frame 2 sent, which keeps the two apart even in formats that
            // have nothing but silence between frames.
            ASSERT_TRUE(pCli->WaitFor([&] { return pCli->OutLines().size() == 1; }))
                << pCli->Log() << pDevice->Log();
            PressEnter(*pDevice);
        }
        // No wait is needed after the second frame: --count 2 makes the CLI end by itself, and
        // Finish gives its exit code.
        ASSERT_EQ(pCli->Finish(), 0) << pCli->Log() << pDevice->Log();
        const QStringList files = pCli->OutLines();
        // This check is fatal because the loop below indexes files by frame number.
        ASSERT_EQ(files.size(), 2) << pCli->Log();
        for (int n = 1; n <= 2; ++n) {
            const QString& strPath = files[n - 1];
            EXPECT_TRUE(strPath.endsWith(bJpeg ? ".jpg" : ".raw")) << strPath.toStdString();
            const QByteArray expected = WirePayload(deviceArgs, n);
            // An empty expected payload would equal an empty file, and the comparison below would
            // then pass without proving anything.
            ASSERT_FALSE(expected.isEmpty());
            EXPECT_EQ(ReadAll(strPath), expected) << "frame " << n << "\n" << pCli->Log();
        }
        // The expected text stops right after the count, because the noun that follows differs
        // between summaries, as the cases of the next test show.
        EXPECT_TRUE(pCli->Stderr().contains("保存了 2 帧, 丢弃了 0 个")) << pCli->Log();
        pDevice->Process().terminate();
        // The simulator must be gone before the next row starts another one for the same port.
        pDevice->Finish();
    }
}

TEST_F(CliProgramTest, AwkwardDevicesGiveTheRightFramesAndHonestCounts) {
    struct CCase {
        const char* m_pszName;
        QStringList m_deviceArgs;
        QStringList m_cliArgs;
        int m_nSend;                     // frames the device sends, one per Enter
        // The size of this list is also passed as --count, so the CLI leaves once the last of
        // these frames is saved. The last entry should therefore equal m_nSend, as in 3 sent with
        // {1, 3} saved; otherwise the CLI would be gone before the later frames are sent.
        std::vector<int> m_savedFrames;  // the device's frames the CLI must save, in order
        const char* m_pszSummary;
        const char* m_pszAlsoSaid;  // a note the CLI must give, or ""
    };
    // The numbers follow from the sizes. In the third case 32x24 grey is 768 bytes, so frame 1 is
    // over before byte 900 is lost; frame 2 then arrives with 767 of 768 and is dropped, leaving
    // {1, 3}. In the last case an RGB565 frame is 32 * 24 * 2 = 1536 bytes, so it is interrupted
    // seven times, after 200 up to 1400 bytes, and must still be saved as one frame.
    const CCase kCases[] = {
        {"JPEG with text between frames, a thumbnail in each, every 2nd cut short",
         {"--preset", "esp32-jpeg", "--text-between", "--thumbnail", "--corrupt-every", "2"},
         {"--preset", "esp32-jpeg"},
         3,
         {1, 3},
         "保存了 2 帧, 丢弃了 1 个帧",
         "设备: ACK CMD frame 1"},
        {"JPEG frames in a length format, the 2nd whole but undecodable",
         {"--preset", "esp32-length", "--garble-every", "2"},
         {"--preset", "esp32-length"},
         3,
         {1, 3},
         "保存了 2 帧, 丢弃了 1 个帧 (1 个无法解码)",
         "无法解码, 已丢弃"},
        {"a marker format that loses a byte",
         {"--preset", "rdy-grey", "--drop-byte", "900"},
         {"--preset", "rdy-grey", "--size", "32x24"},
         3,
         {1, 3},
         "保存了 2 帧, 丢弃了 1 个帧 (1 个不完整)",
         "一帧不完整: 只收到 767 / 768 字节"},
        {"bare frames paused inside every 200 bytes",
         {"--preset", "raw-rgb565", "--pause-every", "200:30"},
         {"--preset", "raw-rgb565", "--size", "32x24"},
         2,
         {1, 2},
         "保存了 2 帧, 丢弃了 0 个不完整的帧",
         ""},
    };
    for (const CCase& c : kCases) {
        SCOPED_TRACE(c.m_pszName);
        auto pDevice = StartDevice(c.m_deviceArgs);
        // The distance from the start of the table is the case's index, which gives each case its
        // own output name. It works only while c is a reference into kCases; a copy would have an
        // unrelated address.
        const QString strOut = WorkPath(QStringLiteral("awkward-%1").arg(&c - kCases));
        // Dropped frames do not count towards --count: with {1, 3} it is 2, and the CLI has to go
        // on past the bad frame 2 to reach it.
        auto pCli = StartCli(QStringList{"capture", "--port", "8", "--format", "raw", "--out",
                                         strOut, "--gap", "500", "--count",
                                         QString::number(c.m_savedFrames.size())} +
                             c.m_cliArgs);
        ASSERT_TRUE(WaitCaptureOpen(*pCli)) << pCli->Log();
        for (int n = 1; n <= c.m_nSend; ++n) {
            PressEnter(*pDevice);
            // Each frame has come and gone (its bad ones dropped) before the next starts.
            const QString strSent = QStringLiteral("第 %1 帧: 已发送").arg(n);
            ASSERT_TRUE(pDevice->WaitForStderr(strSent)) << pDevice->Log();
            // A frame is dealt with once the CLI has reported it as saved, dropped or undecodable.
            // The note for an undecodable frame contains two of these texts and adds 2 to the sum,
            // so the test is >= and not ==. After the last saved frame the CLI may already have
            // exited, which also ends the wait.
            ASSERT_TRUE(pCli->WaitFor([&] {
                return pCli->Process().state() == QProcess::NotRunning ||
                       pCli->Stderr().count(QStringLiteral("已保存第")) +
                               pCli->Stderr().count(QStringLiteral("已丢弃")) +
                               pCli->Stderr().count(QStringLiteral("无法解码")) >=
                           n;
            })) << pCli->Log();
        }
        ASSERT_EQ(pCli->Finish(), 0) << pCli->Log() << pDevice->Log();
        const QStringList files = pCli->OutLines();
        ASSERT_EQ(files.size(), static_cast<int>(c.m_savedFrames.size())) << pCli->Log();
        const QStringList deviceArgs = DeviceArgs(c.m_deviceArgs);
        for (size_t i = 0; i < c.m_savedFrames.size(); ++i) {
            // The position in the list is the file and the value is the frame: in the {1, 3} cases
            // the second file must equal frame 3, which shows that it was frame 2 that was
            // dropped.
            EXPECT_EQ(ReadAll(files[static_cast<int>(i)]),
                      WirePayload(deviceArgs, c.m_savedFrames[i]))
                << "saved file " << i << "\n"
                << pCli->Log();
        }
        EXPECT_TRUE(pCli->Stderr().contains(QString::fromUtf8(c.m_pszSummary))) << pCli->Log();
        EXPECT_TRUE(pCli->Stderr().contains(QString::fromUtf8(c.m_pszAlsoSaid))) << pCli->Log();
        pDevice->Process().terminate();
        pDevice->Finish();
    }
}

TEST_F(CliProgramTest, ATextMarkerIsTheMarkerNotDeviceText) {
    // The backslash and the n reach the program as two characters, and it is the wire format's
    // parser that turns them into a line end. The simulator and the CLI get the same text, and as
    // it includes 32x24 no --size is needed.
    const QString strLine = QStringLiteral("grey8 32x24 marker=\"FRAME\\n\"");
    auto pDevice = std::make_unique<CRunning>(m_env, m_work.path());
    pDevice->Start(PIXLANE_DEVSIM_PATH, {"--port", QString::number(kPort), "--fast", "--on-enter",
                                         "--text-between", "--wire", strLine});
    ASSERT_TRUE(WaitLinked(*pDevice)) << pDevice->Log();
    auto pCli = StartCli({"capture", "--port", "8", "--format", "raw", "--out", WorkPath("marked"),
                          "--count", "2", "--wire", strLine});
    ASSERT_TRUE(WaitCaptureOpen(*pCli)) << pCli->Log();
    for (int n = 1; n <= 2; ++n) {
        PressEnter(*pDevice);
        ASSERT_TRUE(pDevice->WaitForStderr(QStringLiteral("第 %1 帧: 已发送").arg(n)))
            << pDevice->Log();
    }
    ASSERT_EQ(pCli->Finish(), 0) << pCli->Log() << pDevice->Log();
    EXPECT_EQ(pCli->OutLines().size(), 2) << pCli->Log();
    // The device's own text lines are shown; the marker, a line of text too, is not.
    EXPECT_TRUE(pCli->Stderr().contains(QStringLiteral("设备: ACK CMD frame 1"))) << pCli->Log();
    EXPECT_FALSE(pCli->Stderr().contains(QStringLiteral("设备: FRAME"))) << pCli->Log();
    pDevice->Process().terminate();
    pDevice->Finish();
}

TEST_F(CliProgramTest, FramesBackToBackAreSaidToHaveNoPause) {
    // The README's old pairing: frames started more often than the line can carry them, so
    // they follow each other without a pause and nothing shows where one starts.
    auto pDevice = StartDevice({"--baud", "115200"}, {"--every", "0.1"});
    CRunning* pCli = nullptr;
    // With ten bits to a byte, 115200 baud carries about 11520 bytes a second, or 1152 in 0.1 s. A
    // larger frame is still being sent when the next one is due, so the line never falls silent.
    ASSERT_EQ(RunCli({"capture", "--port", "8", "--size", kSize, "--count", "3", "--format", "raw",
                      "--out", WorkPath("b2b")},
                     &pCli),
              0);
    EXPECT_TRUE(pCli->Stderr().contains("帧一个接一个地到达")) << pCli->Log();
    EXPECT_TRUE(pCli->Stderr().contains("帧之间没有见到静默")) << pCli->Log();

    // A pause after every frame: no such word.
    pDevice->Process().terminate();
    pDevice->Finish();
    // Half a second is room for about 5760 bytes, so the line is silent for the rest of each
    // period and the CLI can see where a frame ends.
    pDevice = StartDevice({"--baud", "115200"}, {"--every", "0.5"});
    ASSERT_EQ(RunCli({"capture", "--port", "8", "--size", kSize, "--count", "2", "--format", "raw",
                      "--out", WorkPath("paused")},
                     &pCli),
              0);
    EXPECT_FALSE(pCli->Stderr().contains("帧一个接一个地到达")) << pCli->Log();
}

TEST_F(CliProgramTest, ModemLinesAreSetAsAskedWhenThePortOpens) {
    // A pseudo-terminal has no modem lines; the interposer gives it some and logs each change.
    const QString strLog = WorkPath("modem.log");
    m_env.insert("LD_PRELOAD", PIXLANE_MODEMLINES_PATH);
    // Under AddressSanitizer the interposer comes before its runtime; that is fine here.
    const QString strAsan = m_env.value("ASAN_OPTIONS");
    // Options already set are kept and joined with a colon: detect_leaks=0 becomes
    // detect_leaks=0:verify_asan_link_order=0. With none set, the colon is left out.
    m_env.insert("ASAN_OPTIONS",
                 strAsan + (strAsan.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
    m_env.insert("PIXLANE_MODEM_LOG", strLog);
    auto pDevice = StartDevice();
    CRunning* pCli = nullptr;
    // No Enter is pressed, so no frame comes and the run ends at its 0.3 s limit with exit code 7.
    // That is enough here, as only the opening of the port matters.
    EXPECT_EQ(
        RunCli({"capture", "--port", "8", "--preset", "esp32-jpeg", "--timeout", "0.3"}, &pCli), 7)
        << pCli->Log();
    QStringList lines = QString::fromUtf8(ReadAll(strLog)).split('\n', Qt::SkipEmptyParts);
    // Exactly two changes are allowed, DTR and then RTS, each to 0. On many ESP32 boards these
    // lines drive reset and boot mode, so an extra pulse while the port opens could restart the
    // board.
    ASSERT_EQ(lines.size(), 2) << lines.join('|').toStdString();
    EXPECT_TRUE(lines[0].endsWith(" DTR 0")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" RTS 0")) << lines[1].toStdString();
    EXPECT_TRUE(lines[0].startsWith("/dev/pts/")) << lines[0].toStdString();

    // Without the interposer the same run works: the pty's refusal is no fault.
    m_env.remove("LD_PRELOAD");
    // Here --dtr on asks for a change that the pseudo-terminal cannot make. The run must still end
    // with 7, the time limit, and not with an error of its own.
    EXPECT_EQ(RunCli({"capture", "--port", "8", "--preset", "esp32-jpeg", "--dtr", "on",
                      "--timeout", "0.3"},
                     &pCli),
              7)
        << pCli->Log();
    EXPECT_FALSE(pCli->Stderr().contains("出错")) << pCli->Log();
}

TEST_F(CliProgramTest, DecodesAPastedHexDumpAndAFramedFile) {
    // The text a board prints, pasted into a file: two frames of 0xHHLL words.
    const QStringList deviceArgs = DeviceArgs({"--preset", "hex-rgb565"});
    CDevSimOptions options;
    QString strError;
    ASSERT_EQ(ParseDevSimArgs(deviceArgs, false, &options, &strError), EParseResult::Run);
    QFile text(WorkPath("pasted.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    // The greeting stands for what a board prints before its first frame. It must be skipped as
    // text and not read as pixels, so exactly two images are expected.
    text.write("Camera ready\r\n" + MakeWireFrame(options, {}, 1).m_line +
               MakeWireFrame(options, {}, 2).m_line);
    // Closing flushes the text to disk; the decoder is another process and would otherwise find
    // the file empty or cut short.
    text.close();
    CRunning* pRun = nullptr;
    // The board's preset without its hex word: the file is text, so it is read as hex.
    ASSERT_EQ(
        RunCli({"decode", WorkPath("pasted.txt"), "--wire",
                QStringLiteral("rgb565le %1").arg(kSize), "--all", "-o", WorkPath("pasted.png")},
               &pRun),
        0)
        << pRun->Log();
    EXPECT_TRUE(pRun->Stderr().contains("十六进制文本")) << pRun->Log();
    // One -o name serves both frames, so the real file names are taken from standard output and
    // not assumed.
    ASSERT_EQ(pRun->OutLines().size(), 2) << pRun->Log();
    for (int n = 1; n <= 2; ++n) {
        EXPECT_TRUE(SameImage(cv::imread(pRun->OutLines()[n - 1].toStdString()), SavedImage(n)))
            << n;
    }

    // A raw dump of a framed format: JPEGs found by their structure between text lines.
    const QStringList jpegArgs = DeviceArgs({"--preset", "esp32-jpeg", "--text-between"});
    ASSERT_EQ(ParseDevSimArgs(jpegArgs, false, &options, &strError), EParseResult::Run);
    QFile dump(WorkPath("jpegs.bin"));
    ASSERT_TRUE(dump.open(QIODevice::WriteOnly));
    for (int n = 1; n <= 3; ++n) dump.write(MakeWireFrame(options, {}, n).m_line);
    dump.close();
    ASSERT_EQ(RunCli({"decode", WorkPath("jpegs.bin"), "--preset", "esp32-jpeg", "--all", "-o",
                      WorkPath("jpegs.png")},
                     &pRun),
              0)
        << pRun->Log();
    EXPECT_EQ(pRun->OutLines().size(), 3) << pRun->Log();
    // With --text-between each frame's m_line brings two lines of text, so three frames make 3 * 2
    // = 6. The count shows that the text was recognised and kept out of the pictures.
    EXPECT_TRUE(pRun->Stderr().contains("帧之间有 6 行文本")) << pRun->Log();
}

}  // namespace
