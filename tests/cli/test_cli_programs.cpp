// pixlane-cli against the real device simulator on a pseudo-terminal: capture, a lost byte,
// send, decode of a dump, and the exit code of each way a run can fail.
#include "CliProgramFixture.h"

namespace {

TEST_F(CliProgramTest, CapturesEachFrameAsTheDeviceSentItInEveryFormat) {
    const struct {
        const char* m_pszFormat;
        const char* m_pszExtension;
    } kCases[] = {{"jpg", "jpg"}, {"png", "png"}, {"raw", "raw"}};
    // One device serves all three captures and goes on counting its frames, so the second capture
    // receives frames 4 to 6 and the third 7 to 9. nSent follows that count.
    auto pDevice = StartDevice();
    int nSent = 0;
    for (const auto& c : kCases) {
        // A folder for each format, so that the count of three files below is not disturbed by the
        // capture before.
        const QString strOut = WorkPath(QStringLiteral("out-%1").arg(c.m_pszFormat));
        auto pCli = StartCli({"capture", "--port", "8", "--size", kSize, "--count", "3", "--format",
                              c.m_pszFormat, "--out", strOut, "--gap", "2000"});
        // The key press makes the device send at once, so the capture must have the port open
        // first, or the frame could be gone before it listens.
        ASSERT_TRUE(WaitCaptureOpen(*pCli)) << pCli->Log();
        for (int n = 1; n <= 3; ++n) {
            PressEnter(*pDevice);
            ++nSent;
            // After the first two frames the test waits for the path on stdout, so each frame is
            // saved before the next is sent. After the third the program ends by itself because of
            // --count 3, and Finish does the waiting.
            if (n < 3) {
                ASSERT_TRUE(pCli->WaitFor([&] { return pCli->OutLines().size() == n; }))
                    << pCli->Log();
            }
        }
        ASSERT_EQ(pCli->Finish(), 0) << pCli->Log();
        const QStringList files = pCli->OutLines();
        ASSERT_EQ(files.size(), 3) << pCli->Log();
        // Named as 保存 names them: the local time, then _1, _2 for the same second.
        const QRegularExpression name(
            QStringLiteral("^\\d{14}(_\\d+)?\\.%1$").arg(c.m_pszExtension));
        // Counted in the folder itself, so a file that was written but not printed on stdout would
        // show up.
        EXPECT_EQ(QDir(strOut).entryList(QDir::Files).size(), 3);
        for (int i = 0; i < 3; ++i) {
            const QString& strPath = files[i];
            EXPECT_TRUE(name.match(QFileInfo(strPath).fileName()).hasMatch())
                << strPath.toStdString();
            EXPECT_EQ(QFileInfo(strPath).absolutePath(), QDir(strOut).absolutePath());
            // Number of the device's frame behind file i. After the second format nSent is 6, so i
            // = 0, 1, 2 gives frames 4, 5, 6.
            const int nFrame = nSent - 2 + i;
            const QByteArray bytes = ReadAll(strPath);
            if (QLatin1String(c.m_pszFormat) == QLatin1String("raw")) {
                EXPECT_EQ(bytes, SentFrame(nFrame)) << strPath.toStdString();
            } else if (QLatin1String(c.m_pszFormat) == QLatin1String("png")) {
                // PNG is lossless, so the decoded pixels have to match exactly, while the file's
                // bytes may differ with the compression used.
                EXPECT_TRUE(SameImage(cv::imread(strPath.toStdString()), SavedImage(nFrame)))
                    << strPath.toStdString();
            } else {
                // The JPEG that 保存 writes for the same frame, byte for byte.
                std::vector<uchar> jpeg;
                // JPEG is lossy, so the decoded pixels would not equal the source. Encoding the
                // expected image with the same library and its default settings gives the bytes to
                // compare instead.
                ASSERT_TRUE(cv::imencode(".jpg", SavedImage(nFrame), jpeg));
                EXPECT_EQ(bytes, QByteArray(reinterpret_cast<const char*>(jpeg.data()),
                                            static_cast<int>(jpeg.size())))
                    << strPath.toStdString();
            }
        }
        EXPECT_TRUE(pCli->Stderr().contains("保存了 3 帧, 丢弃了 0 个")) << pCli->Log();
    }
}

TEST_F(CliProgramTest, AByteLostMidStreamCostsOneFrameNotTheRest) {
    // The line loses byte 100 of the device's second frame.
    auto pDevice = StartDevice({"--drop-byte", QString::number(kFrameBytes + 100)});
    // The gap of 500 ms is what saves the later frames: silence that long ends an incomplete
    // frame. Without it the first byte of frame 3 would complete frame 2, and each frame after
    // that would be shifted by one byte.
    auto pCli = StartCli({"capture", "--port", "8", "--size", kSize, "--count", "3", "--format",
                          "raw", "--out", WorkPath("frames"), "--gap", "500"});
    ASSERT_TRUE(WaitCaptureOpen(*pCli)) << pCli->Log();

    PressEnter(*pDevice);
    ASSERT_TRUE(pCli->WaitFor([&] { return pCli->OutLines().size() == 1; })) << pCli->Log();
    PressEnter(*pDevice);  // one byte short: the quiet line after it ends it
    // Frame 3 may be sent only after this message. Sent sooner, its bytes would arrive before the
    // line had been quiet for the gap and would be taken as the end of frame 2.
    ASSERT_TRUE(pCli->WaitForStderr(
        QStringLiteral("一帧不完整: 只收到 %1 / %2 字节").arg(kFrameBytes - 1).arg(kFrameBytes)))
        << pCli->Log();
    PressEnter(*pDevice);
    ASSERT_TRUE(pCli->WaitFor([&] { return pCli->OutLines().size() == 2; })) << pCli->Log();
    // A fourth press is needed because --count 3 counts saved frames, and the short one was
    // dropped.
    PressEnter(*pDevice);
    ASSERT_EQ(pCli->Finish(), 0) << pCli->Log();

    const QStringList files = pCli->OutLines();
    ASSERT_EQ(files.size(), 3);
    EXPECT_EQ(ReadAll(files[0]), SentFrame(1));
    // The second file holds the device's third frame, as the second was discarded whole instead of
    // being padded.
    EXPECT_EQ(ReadAll(files[1]), SentFrame(3));
    EXPECT_EQ(ReadAll(files[2]), SentFrame(4));
    EXPECT_TRUE(pCli->Stderr().contains("保存了 3 帧, 丢弃了 1 个")) << pCli->Log();
}

TEST_F(CliProgramTest, SendsTheFrameOfSendAndTheDeviceGetsItByteForByte) {
    auto pDevice = StartDevice({"--raw", "--out-dir", WorkPath("device")});
    ASSERT_TRUE(QDir().mkpath(WorkPath("device")));
    // Larger than the frame: only the top-left block goes; channel 0 covers 0-255.
    cv::Mat image(kHeight + 7, kWidth + 5, CV_8UC3);
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            // Channel 0 is blue in OpenCV's order and the only one that gets sent. The other two
            // hold the coordinates, so a program that took the wrong channel would fail the
            // comparison.
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>((y * 37 + x * 11) % 256),
                                                  static_cast<uchar>(x), static_cast<uchar>(y));
        }
    }
    // Set after the loop, which would overwrite them. They are the ends of the range in pairs:
    // halving makes 255 and 254 both 127, and 1 and 0 both 0.
    image.at<cv::Vec3b>(0, 0)[0] = 255;
    image.at<cv::Vec3b>(0, 1)[0] = 254;
    image.at<cv::Vec3b>(0, 2)[0] = 1;
    image.at<cv::Vec3b>(0, 3)[0] = 0;
    // The name has Chinese characters and a blank, so the path also tests how arguments and file
    // names are passed on.
    const QString strImage = WorkPath("发送 image.png");
    ASSERT_TRUE(cv::imwrite(strImage.toStdString(), image));

    CRunning* pCli = nullptr;
    ASSERT_EQ(RunCli({"send", strImage, "--port", "8", "--size", kSize}, &pCli), 0) << pCli->Log();
    // A sent frame has one byte for each pixel, so its length is width times height.
    EXPECT_TRUE(pCli->Stderr().contains(QStringLiteral("已发出 %1 字节").arg(kWidth * kHeight)))
        << pCli->Log();
    // The end of the program says nothing about how far the device has got, so its own message is
    // awaited before its file is read.
    ASSERT_TRUE(pDevice->WaitForStderr(QStringLiteral("收到第 1 帧:"))) << pDevice->Log();

    const QByteArray received = ReadAll(WorkPath("device/recv-0001.raw"));
    ASSERT_EQ(received.size(), kWidth * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Rows follow each other without padding, so pixel (x, y) is at y * kWidth + x. Each
            // value is the image's channel 0 shifted right by one, which keeps it within 0 to 127.
            ASSERT_EQ(static_cast<uchar>(received[y * kWidth + x]),
                      image.at<cv::Vec3b>(y, x)[0] >> 1)
                << "pixel " << x << ", " << y;
        }
    }
    // The length 4 has to be given: without it QByteArray would stop at the first zero byte and
    // hold only two bytes.
    EXPECT_EQ(received.left(4), QByteArray("\x7f\x7f\x00\x00", 4));

    // An image smaller than the frame is refused with 发送's words, and nothing goes out.
    const QString strSmall = WorkPath("small.png");
    // One column too narrow and exactly high enough, so the refusal depends on the width alone.
    ASSERT_TRUE(cv::imwrite(strSmall.toStdString(), image(cv::Rect(0, 0, kWidth - 1, kHeight))));
    EXPECT_EQ(RunCli({"send", strSmall, "--port", "8", "--size", kSize}, &pCli), 6);
    EXPECT_TRUE(pCli->Stderr().contains(QStringLiteral("只有 %1 × %2, 小于帧尺寸 %3 × %4, 未发送")
                                            .arg(kWidth - 1)
                                            .arg(kHeight)
                                            .arg(kWidth)
                                            .arg(kHeight)))
        << pCli->Log();
    // The device is ended before its log is searched for what must be absent; while it still ran,
    // a second frame might just not have been reported yet.
    pDevice->Process().terminate();
    ASSERT_EQ(pDevice->Finish(), 0);
    EXPECT_FALSE(pDevice->Stderr().contains(QStringLiteral("收到第 2 帧"))) << pDevice->Log();
    EXPECT_FALSE(pDevice->Stderr().contains(QStringLiteral("不完整"))) << pDevice->Log();
}

// A slow device (1,000 bytes a read): "已发出" comes only after the system reported its output
// queue empty, and the port is not closed, flushed or set otherwise before that.
TEST_F(CliProgramTest, SendSaysSentOnlyOnceTheSystemHasDrainedTheLine) {
    constexpr int kW = 200;
    constexpr int kH = 100;  // 20,000 bytes: more than a pseudo-terminal takes at once
    cv::Mat image(kH, kW, CV_8UC3);
    // The upper bound of randu is exclusive, so 256 gives values from 0 to 255. Random content
    // makes a lost, repeated or swapped block show up in the comparison.
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(256));
    const QString strImage = WorkPath("frame.png");
    ASSERT_TRUE(cv::imwrite(strImage.toStdString(), image));
    // The expected bytes come from the program's own encoder, as this test is about their
    // delivery; the pixel values are checked in the send test above.
    const QByteArray expected = EncodeSendFrame(image, kW, kH);

    // Declared before pCli and so destroyed after it: the device's end of the line outlives the
    // program that uses it.
    CPty pty;
    const QString strLog = WorkPath("send.strace");
    // Built by hand instead of through StartCli because the process started is strace, which runs
    // pixlane-cli and logs its system calls.
    auto pCli = std::make_unique<CRunning>(TracedEnvironment(m_env), m_work.path());
    pCli->Start("strace",
                StraceArgs(strLog) + QStringList{PIXLANE_CLI_PATH, "send", strImage, "--device",
                                                 pty.SlavePath(), "--size",
                                                 QStringLiteral("%1x%2").arg(kW).arg(kH)});
    // Between reads the device waits for the program's next words, or 10 ms.
    QByteArray received;
    // The condition itself plays the device: each time it is evaluated it takes at most 1000 bytes
    // from the line. It also stops when the process has ended, so a send that fails early is
    // reported by Finish instead of by a timeout.
    ASSERT_TRUE(pCli->WaitFor([&] {
        char buffer[1000];
        const ssize_t n = read(pty.MasterFd(), buffer, sizeof buffer);
        if (n > 0) received.append(buffer, static_cast<int>(n));
        return received.size() >= expected.size() ||
               pCli->Process().state() == QProcess::NotRunning;
    })) << pCli->Log();
    ASSERT_EQ(pCli->Finish(), 0) << pCli->Log();
    // If the loop stopped because the process had ended, bytes may still be waiting in the
    // terminal; they are collected here before the comparison.
    received += pty.Read(expected.size() - received.size(), 5000);
    EXPECT_EQ(received.size(), expected.size());
    // Compared inside EXPECT_TRUE so that a mismatch prints this sentence and not two blocks of
    // 20,000 bytes.
    EXPECT_TRUE(received == expected) << "the frame was cut, doubled or reordered";
    const QString strSent = QStringLiteral("已发出 %1 字节").arg(expected.size());
    EXPECT_TRUE(pCli->Stderr().contains(strSent)) << pCli->Log();
    // Checks the traced calls for their order and returns a description of what is out of place,
    // or an empty string if nothing is.
    const QString strFault = CheckDrainBeforeClose(strLog, pty.SlavePath(), strSent);
    EXPECT_TRUE(strFault.isEmpty()) << strFault.toStdString();
}

// A send whose device takes nothing waits in the drain. Two interrupts that arrive before the
// program can act on the first (it is stopped meanwhile) end it at once, the second saying so.
TEST_F(CliProgramTest, ASecondInterruptEndsASendStuckInTheDrain) {
    // 640 × 480 = 307,200 bytes, far more than a pseudo-terminal buffers, so the send cannot
    // finish while nobody reads.
    cv::Mat image(480, 640, CV_8UC3, cv::Scalar::all(200));
    const QString strImage = WorkPath("big.png");
    ASSERT_TRUE(cv::imwrite(strImage.toStdString(), image));
    CPty pty;  // nobody reads
    auto pCli = StartCli({"send", strImage, "--device", pty.SlavePath(), "--size", "640x480"});
    // The signals must not come before the send is under way, or they would end a program that is
    // still starting.
    ASSERT_TRUE(pCli->WaitForStderr(QStringLiteral("发送 640 × 480"))) << pCli->Log();
    // The stop comes first, so both interrupts are pending when the program continues. They have
    // to be different signals: a second SIGINT would merge with the one already pending, and the
    // program would see a single interrupt.
    const auto pid = static_cast<pid_t>(pCli->Process().processId());
    ::kill(pid, SIGSTOP);
    ::kill(pid, SIGINT);
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);
    const int nExit = pCli->Finish();
    // Which of the two pending signals is handled second is not fixed, so both codes are right:
    // 128 + 15 = 143 for SIGTERM and 128 + 2 = 130 for SIGINT.
    EXPECT_TRUE(nExit == 143 || nExit == 130) << nExit << "\n" << pCli->Log();
    EXPECT_TRUE(pCli->Stderr().contains("再次中断, 立即退出")) << pCli->Log();
    EXPECT_FALSE(pCli->Stderr().contains(QStringLiteral("已发出 %1 字节").arg(640 * 480)))
        << pCli->Log();
}

// A port another pixlane-cli holds: refused as in use, naming that process.
TEST_F(CliProgramTest, APortAnotherProgramHoldsIsReportedAsInUseByIt) {
    auto pDevice = StartDevice();
    auto pHolder = StartCli({"capture", "--port", "8", "--size", kSize});
    // The second run may start only once the first really holds the port; otherwise the two would
    // race for it.
    ASSERT_TRUE(WaitCaptureOpen(*pHolder)) << pHolder->Log();
    CRunning* pRun = nullptr;
    // Other failures to open a port also give 3, so the message checked next is what tells a busy
    // port from a missing one.
    EXPECT_EQ(RunCli({"capture", "--port", "8", "--size", kSize}, &pRun), 3) << pRun->Log();
    EXPECT_TRUE(
        pRun->Stderr().contains(QStringLiteral("串口正被其他程序占用: 进程 %1 (pixlane-cli)")
                                    .arg(pHolder->Process().processId())))
        << pRun->Log();
}

TEST_F(CliProgramTest, DecodesAGoldenDumpByThePixelFormula) {
    constexpr int kW = 16;
    constexpr int kH = 8;
    constexpr int kSkip = 5;
    // A header to skip, two whole frames and half of a third; every byte value occurs.
    QByteArray dump("HEAD:");
    // Two and a half frames of 128 pixels make 320 pixels, or 640 bytes: two frames of 256 bytes
    // and 128 bytes left over.
    const int nPixels = kW * kH * 5 / 2;
    // The factors 37 and 91 are odd, so each sequence runs through all 256 byte values before it
    // repeats, and 320 steps are enough for that.
    for (int i = 0; i < nPixels; ++i) {
        dump.append(static_cast<char>((i * 37 + 11) & 0xFF));
        dump.append(static_cast<char>((i * 91 + 3) & 0xFF));
    }
    const QString strDump = WorkPath("dump.bin");
    QFile file(strDump);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(dump);
    file.close();

    // Compares a written picture with the dump. nFrame counts from 0 here, while the file names
    // count from 1. A failed ASSERT inside leaves only this lambda, and the test goes on.
    const auto Expect = [&](const QString& strPath, int nFrame) {
        // Read unchanged, because the default mode would turn a grey or four-channel file into
        // three channels and the type check below could not fail.
        const cv::Mat image = cv::imread(strPath.toStdString(), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(image.type(), CV_8UC3) << strPath.toStdString();
        ASSERT_EQ(image.size(), cv::Size(kW, kH));
        for (int p = 0; p < kW * kH; ++p) {
            // Two bytes for each pixel, after the five bytes of the header: the first pixel of
            // frame 1 starts at 5 + 2 * 128 = 261.
            const auto b0 = static_cast<uchar>(dump[kSkip + 2 * (nFrame * kW * kH + p)]);
            const auto b1 = static_cast<uchar>(dump[kSkip + 2 * (nFrame * kW * kH + p) + 1]);
            // The pair is a big-endian 16-bit value with five bits of blue, six of green and five
            // of red. Each part moves to the top of its byte and the low bits stay zero. The first
            // pixel has the bytes 11 and 3, which give blue 8, green 3 << 5 = 96 and red 3 << 3 =
            // 24.
            const cv::Vec3b expected(b0 & 0xF8, ((b0 & 0x07) << 5) | ((b1 & 0xE0) >> 3),
                                     (b1 & 0x1F) << 3);
            ASSERT_EQ(image.at<cv::Vec3b>(p / kW, p % kW), expected)
                << strPath.toStdString() << " pixel " << p;
        }
    };

    CRunning* pRun = nullptr;
    ASSERT_EQ(RunCli({"decode", strDump, "--size", "16x8", "--skip", "5"}, &pRun), 0)
        << pRun->Log();
    // With neither -o nor --all, one picture is written next to the dump, under the dump's name.
    EXPECT_EQ(pRun->OutLines(), QStringList{WorkPath("dump.png")});
    EXPECT_TRUE(pRun->Stderr().contains("1 个完整的帧")) << pRun->Log();
    Expect(WorkPath("dump.png"), 0);

    ASSERT_EQ(RunCli({"decode", strDump, "--size", "16x8", "--skip", "5", "--all", "-o",
                      WorkPath("all/f.png")},
                     &pRun),
              5)
        << "a folder that is not there cannot be written: " << pRun->Log();
    // The folder is the only thing that changes between the failed run and the next one, so it
    // alone explains the exit code 5.
    ASSERT_TRUE(QDir().mkpath(WorkPath("all")));
    ASSERT_EQ(RunCli({"decode", strDump, "--size", "16x8", "--skip", "5", "--all", "-o",
                      WorkPath("all/f.png")},
                     &pRun),
              0)
        << pRun->Log();
    EXPECT_EQ(pRun->OutLines(),
              (QStringList{WorkPath("all/f-0001.png"), WorkPath("all/f-0002.png")}));
    // The half frame at the end is reported, not written: 64 pixels of two bytes are 128 bytes,
    // which happens to equal kW * kH.
    EXPECT_TRUE(pRun->Stderr().contains(QStringLiteral("还有 %1 字节").arg(kW * kH)))
        << pRun->Log();
    Expect(WorkPath("all/f-0001.png"), 0);
    Expect(WorkPath("all/f-0002.png"), 1);

    // An existing file is never replaced.
    const QByteArray before = ReadAll(WorkPath("dump.png"));
    // The very command that worked at the start now fails, since its dump.png exists; the bytes
    // are compared below to show that the file was not touched.
    EXPECT_EQ(RunCli({"decode", strDump, "--size", "16x8", "--skip", "5"}, &pRun), 5);
    EXPECT_TRUE(pRun->Stderr().contains("已存在")) << pRun->Log();
    EXPECT_EQ(ReadAll(WorkPath("dump.png")), before);
}

TEST_F(CliProgramTest, EachFailureHasItsMessageAndExitCode) {
    // Gives the rows a port 8 that opens. No Enter is pressed in this test, so the device sends
    // nothing and the capture with --timeout 0.3 has to run out of time.
    auto pDevice = StartDevice();
    QFile notAnImage(WorkPath("notes.png"));
    ASSERT_TRUE(notAnImage.open(QIODevice::WriteOnly));
    notAnImage.write("not an image");
    notAnImage.close();
    // Used in two rows: as --out it is a file where a folder is needed, which gives 5, and as a
    // dump it is empty and too short for a frame, which gives 6.
    QFile aFile(WorkPath("a-file"));
    ASSERT_TRUE(aFile.open(QIODevice::WriteOnly));
    aFile.close();
    QFile log(WorkPath("log.txt"));  // a terminal's log without a byte of hex in it
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write("Ready. Sending frame\r\nCamera OK\r\n");
    log.close();
    // A link that leads nowhere: the port is named but its device is gone.
    ASSERT_TRUE(QFile::link("/nonexistent/pixlane-tty", LinkPath(9)));

    // Some rows also fix the order of the checks. A send of notes.png to port 9 has both a bad
    // image and a dead port, and must end with 6, not 3: the image is read before the port is
    // opened.
    const struct {
        QStringList m_args;
        int m_nExit;
        QString m_strMentions;
    } kCases[] = {
        {{}, 2, "缺少命令"},
        {{"capture", "--port", "8"}, 2, "--size"},
        {{"capture", "--port", "300", "--size", kSize}, 2, "1 到 255"},
        {{"capture", "--port", "8", "--size", kSize, "--format", "gif"}, 2, "gif"},
        {{"capture", "--port", "8", "--size", kSize, "--settings", "115200,n,9,1"}, 2, "数据位"},
        {{"capture", "--port", "200", "--size", kSize}, 3, "端口 200 无效"},
        {{"capture", "--port", "9", "--size", kSize}, 3, "无法打开串口 COM9 (" + LinkPath(9)},
        {{"send", WorkPath("notes.png"), "--port", "9", "--size", kSize}, 6, "notes.png"},
        {{"capture", "--device", "/nonexistent/tty", "--size", kSize},
         3,
         "无法打开串口 /nonexistent/tty"},
        {{"capture", "--port", "8", "--size", kSize, "--out", WorkPath("a-file")}, 5, "是一个文件"},
        {{"decode", WorkPath("missing.bin"), "--size", kSize}, 6, "missing.bin"},
        {{"decode", WorkPath("a-file"), "--size", kSize}, 6, "不够一帧"},
        {{"decode", WorkPath("log.txt"), "--size", kSize}, 6, "没有十六进制数据"},
        {{"send", WorkPath("missing.png"), "--port", "8", "--size", kSize}, 6, "missing.png"},
        {{"capture", "--port", "8", "--size", kSize, "--timeout", "0.3"}, 7, "等待超时"},
    };
    for (const auto& c : kCases) {
        CRunning* pRun = nullptr;
        EXPECT_EQ(RunCli(c.m_args, &pRun), c.m_nExit) << c.m_args.join(' ').toStdString();
        // The error line names the program and the problem.
        const QStringList errors =
            pRun->Stderr().split('\n').filter(QRegularExpression("^pixlane-cli: "));
        // The emptiness is tested first because first() may not be called on an empty list. Only
        // the first error line counts, so the cause has to come before anything that follows from
        // it.
        EXPECT_TRUE(!errors.isEmpty() && errors.first().contains(c.m_strMentions))
            << c.m_args.join(' ').toStdString() << "\n"
            << pRun->Log();
        // Stdout carries the paths of written files, so a failed run must leave it empty for a
        // script that reads it.
        EXPECT_TRUE(pRun->Stdout().isEmpty()) << pRun->Log();
    }
    // Neither of the failed sends may have put a frame on the line.
    EXPECT_FALSE(pDevice->Stderr().contains(QStringLiteral("收到第"))) << pDevice->Log();
}

TEST_F(CliProgramTest, CtrlCKeepsTheWrittenFilesWholeAndDropsTheFrameInProgress) {
    auto pDevice = StartDevice();
    // Frames twice the device's: two of its frames make one, a third is half of the next.
    auto pCli = StartCli({"capture", "--port", "8", "--size", "32x48", "--format", "raw", "--out",
                          WorkPath("frames"), "--gap", "60000"});
    ASSERT_TRUE(WaitCaptureOpen(*pCli)) << pCli->Log();
    // Three device frames of 1536 bytes are 4608 bytes: one frame of 32 × 48 × 2 = 3072 and half
    // of another. The gap of 60 seconds keeps that half in progress instead of letting the silence
    // drop it.
    for (int n = 0; n < 3; ++n) PressEnter(*pDevice);
    ASSERT_TRUE(pCli->WaitFor([&] { return pCli->OutLines().size() == 1; })) << pCli->Log();
    // This says the device has written the bytes, not that the capture has read them, which is why
    // the text about a frame in progress is optional below.
    ASSERT_TRUE(pDevice->WaitForStderr(QStringLiteral("第 3 帧: 已发送 1536 字节")))
        << pDevice->Log();

    ::kill(static_cast<pid_t>(pCli->Process().processId()), SIGINT);
    EXPECT_EQ(pCli->Finish(), 130) << pCli->Log();
    EXPECT_TRUE(pCli->Stderr().contains("已中断")) << pCli->Log();
    // Only if the third frame was read before the signal is there a part to report; its size must
    // then be exactly half a frame.
    if (pCli->Stderr().contains("进行中")) {
        EXPECT_TRUE(pCli->Stderr().contains("进行中的一帧 (1536 / 3072 字节) 已丢弃"))
            << pCli->Log();
    }
    EXPECT_EQ(pCli->OutLines().size(), 1);
    // value(0) returns an empty string for an empty list, so a missing path fails the comparison
    // instead of stopping the test program.
    EXPECT_EQ(ReadAll(pCli->OutLines().value(0)), SentFrame(1) + SentFrame(2));
    // Hidden files are counted too, so a temporary file left behind by the dropped frame would be
    // noticed even if its name began with a dot.
    EXPECT_EQ(QDir(WorkPath("frames"))
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                  .size(),
              1);
}

TEST_F(CliProgramTest, ADeviceThatVanishesEndsTheCaptureWithFour) {
    auto pDevice = StartDevice();
    // By its path this time, as --device takes any device.
    auto pCli = StartCli({"capture", "--device", LinkPath(), "--size", kSize});
    ASSERT_TRUE(WaitCaptureOpen(*pCli)) << pCli->Log();
    // One saved frame shows that the line worked, so what follows is the loss of an open port and
    // not a failure to open it, which would give 3.
    PressEnter(*pDevice);
    ASSERT_TRUE(pCli->WaitFor([&] { return pCli->OutLines().size() == 1; })) << pCli->Log();
    // SIGKILL leaves the simulator no chance to say goodbye: the system closes its end of the
    // pseudo-terminal, and the capture meets an error on a port it still holds.
    pDevice->Process().kill();  // the line hangs up
    EXPECT_EQ(pCli->Finish(), 4) << pCli->Log();
    EXPECT_TRUE(pCli->Stderr().contains(QStringLiteral("串口 %1 出错").arg(LinkPath())))
        << pCli->Log();
}

TEST_F(CliProgramTest, HelpAndVersion) {
    CRunning* pRun = nullptr;
    // Covers help as an option and as a command, with and without a command to explain. In each
    // case the text goes to stdout and the run succeeds, so it can be piped, and stderr stays
    // empty.
    for (const QStringList& args : {QStringList{"--help"}, QStringList{"help", "capture"},
                                    QStringList{"decode", "--help"}, QStringList{"send", "-h"}}) {
        ASSERT_EQ(RunCli(args, &pRun), 0);
        EXPECT_TRUE(pRun->Stdout().contains("用法")) << pRun->Log();
        EXPECT_TRUE(pRun->Stderr().isEmpty()) << pRun->Log();
    }
    ASSERT_EQ(RunCli({"--version"}, &pRun), 0);
    // Only the major version is fixed, so a new minor version does not break the test.
    EXPECT_TRUE(pRun->Stdout().startsWith("pixlane-cli 1.")) << pRun->Log();
}

}  // namespace
