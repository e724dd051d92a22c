// End-to-end tests: the real pixlane binary under a private Xvfb, driven by real X input,
// against the device simulator on a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>

#include "E2eSession.h"
#include "serial/PortNaming.h"
#include "tools/devsim/DevSimCore.h"

namespace {

constexpr int kFrameWidth = 160;
constexpr int kFrameHeight = 120;
constexpr int kPort = 8;

// Where the dialog's buttons are, in its own units (the dialog is 176 x 100 of them).
constexpr QSize kDialogUnits(176, 100);
constexpr QRect kOpenButton(130, 5, 39, 22);
constexpr QRect kSendButton(130, 29, 39, 22);
constexpr QRect kSaveButton(130, 72, 39, 22);

CXServer* g_pX = nullptr;

const CXServer& X() {
    return *g_pX;
}

// The largest difference of any channel of any pixel; images of other sizes differ by 255.
double MaxDiff(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return 255;
    return cv::norm(a, b, cv::NORM_INF);
}

// The largest mean difference of one row, so a row that is wrong as a whole shows even
// when the rest of the image is fine.
double WorstRowMeanDiff(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return 255;
    double dWorst = 0;
    for (int y = 0; y < a.rows; ++y) {
        cv::Mat diff;
        cv::absdiff(a.row(y), b.row(y), diff);
        const cv::Scalar mean = cv::mean(diff);
        dWorst = std::max({dWorst, mean[0], mean[1], mean[2]});
    }
    return dWorst;
}

// A 5-6-5 pixel keeps the top 5, 6 and 5 bits of blue, green and red.
cv::Mat Truncated565(const cv::Mat& image) {
    cv::Mat out = image.clone();
    out.forEach<cv::Vec3b>([](cv::Vec3b& pixel, const int*) {
        pixel[0] &= 0xF8;
        pixel[1] &= 0xFC;
        pixel[2] &= 0xF8;
    });
    return out;
}

class PixlaneE2e : public ::testing::Test {
protected:
    static void SetUpTestSuite() { g_pX = new CXServer; }
    static void TearDownTestSuite() {
        delete g_pX;
        g_pX = nullptr;
    }

    void SetUp() override {
        ASSERT_FALSE(X().Display().isEmpty()) << X().Error().toStdString();
        ASSERT_TRUE(m_tmp.isValid());
        const QDir root(m_tmp.path());
        // Qt takes a runtime folder only when it is private to the user.
        ASSERT_TRUE(root.mkdir(QStringLiteral("runtime")));
        ASSERT_TRUE(QFile::setPermissions(
            root.filePath(QStringLiteral("runtime")),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        ASSERT_TRUE(root.mkdir(QStringLiteral("app")));
        ASSERT_TRUE(root.mkdir(QStringLiteral("device")));
        m_strRuntimeDir = root.filePath(QStringLiteral("runtime"));
        m_strAppDir = root.filePath(QStringLiteral("app"));
        m_strDeviceDir = root.filePath(QStringLiteral("device"));
        m_strLink = PortLinkPath(kPort, PortLinkDirIn(m_strRuntimeDir));

        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("DISPLAY"), X().Display());
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_strRuntimeDir);
        // The live view remembers its line: in this run's folder, not the user's.
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_env.remove(QStringLiteral("SESSION_MANAGER"));
    }

    void TearDown() override {
        if (HasFailure()) {
            // The screen and the files the programs wrote, kept beside the test binary.
            const QString strKeep =
                QStringLiteral(E2E_ARTIFACT_DIR "/e2e-failure-%1")
                    .arg(QString::fromUtf8(
                        ::testing::UnitTest::GetInstance()->current_test_info()->name()));
            QDir(strKeep).removeRecursively();
            QDir().mkpath(strKeep);
            X().SaveScreen(strKeep + QStringLiteral("/screen.png"));
            for (const QString& strDir : {m_strAppDir, m_strDeviceDir}) {
                for (const QFileInfo& file : QDir(strDir).entryInfoList(QDir::Files))
                    QFile::copy(file.filePath(), QDir(strKeep).filePath(file.fileName()));
            }
            std::printf("screen and files at the failure: %s\n", qPrintable(strKeep));
            if (m_pApp) std::printf("--- pixlane output\n%s\n", m_pApp->Output().constData());
            if (m_pDevice)
                std::printf("--- pixlane-devsim output\n%s\n", m_pDevice->Output().constData());
        }
        m_pApp.reset();
        if (m_nLine >= 0) close(m_nLine);
        if (m_pDevice) {
            m_pDevice->Terminate();
            m_pDevice->WaitExit(5000);
            m_pDevice.reset();
        }
    }

    // Starts the simulator and waits for its port link; opens the line's terminal end too, to
    // see from outside when the app has read everything sent to it.
    void StartDevice(const QStringList& args) {
        m_pDevice = std::make_unique<CChild>(
            QStringLiteral(PIXLANE_DEVSIM_PATH),
            args + QStringList{QStringLiteral("--out-dir"), m_strDeviceDir}, m_strDeviceDir, m_env);
        ASSERT_TRUE(m_pDevice->Started());
        ASSERT_TRUE(m_pDevice->WaitOutput("名为 recv-NNNN.png", 10000))
            << "pixlane-devsim did not come up: " << m_pDevice->Output().toStdString();
        m_strLine = QFileInfo(m_strLink).symLinkTarget();
        ASSERT_FALSE(m_strLine.isEmpty()) << "no link " << m_strLink.toStdString();
        // Opened before the app takes the port, which it does exclusively.
        m_nLine = open(QFile::encodeName(m_strLine).constData(),
                       O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(m_nLine, 0);
    }

    void StartApp() {
        m_pApp = std::make_unique<CChild>(QStringLiteral(PIXLANE_PATH), QStringList(), m_strAppDir,
                                          m_env);
        ASSERT_TRUE(m_pApp->Started());
        m_nMain = X().WaitWindow(QStringLiteral("Pixlane"), 15000);
        ASSERT_NE(m_nMain, 0u) << "the Pixlane window did not appear";
        ASSERT_TRUE(WaitIdle(m_pApp->Pid()));
        ASSERT_TRUE(X().Focus(m_nMain));
    }

    // Clicks the centre of a button given in dialog units.
    void ClickButton(const QRect& rcUnits) {
        const cv::Size size = X().WindowSize(m_nMain);
        ASSERT_GT(size.width, 0);
        const int nX =
            size.width * (2 * rcUnits.left() + rcUnits.width()) / (2 * kDialogUnits.width());
        const int nY =
            size.height * (2 * rcUnits.top() + rcUnits.height()) / (2 * kDialogUnits.height());
        ASSERT_TRUE(X().Click(m_nMain, nX, nY));
    }

    // The app holds the simulator's line and has finished the command that opened it.
    void WaitPortOpen() {
        ASSERT_TRUE(
            WaitUntil([&] { return OpenFileTargets(m_pApp->Pid()).contains(m_strLine); }, 10000))
            << "pixlane did not open " << m_strLine.toStdString();
        ASSERT_TRUE(WaitIdle(m_pApp->Pid()));
    }

    // Has the simulator send one frame and waits until the app has read and handled all of it.
    void SendFrameFromDevice() {
        ASSERT_TRUE(m_pDevice->Write("\n"));
        ASSERT_TRUE(m_pDevice->WaitOutput("第 1 帧: 已发送 38400 字节", 10000));
        // Nothing left in the terminal's queue while the app sleeps in its event loop, several
        // looks in a row (the kernel hands written bytes on a moment later).
        int nQuiet = 0;
        ASSERT_TRUE(WaitUntil(
            [&] {
                int nWaiting = -1;
                ioctl(m_nLine, FIONREAD, &nWaiting);
                nQuiet = nWaiting == 0 && MainThreadIdle(m_pApp->Pid()) ? nQuiet + 1 : 0;
                return nQuiet >= 5;
            },
            10000))
            << "pixlane did not take the frame off the line";
    }

    // From a fresh start: HEX ticked by keyboard, 打开 clicked, a gradient frame received, 保存
    // pressed and the message box answered. Leaves the preview up and returns its window.
    void ReceiveAndSave(qulonglong* pPreview, QString* pJpeg, QDateTime* pBefore,
                        QDateTime* pAfter) {
        ASSERT_NO_FATAL_FAILURE(
            StartDevice({QStringLiteral("--on-enter"), QStringLiteral("--fast"),
                         QStringLiteral("--pattern"), QStringLiteral("gradient")}));
        ASSERT_NO_FATAL_FAILURE(StartApp());
        // Tab order from the settings field: port, then the HEX box.
        ASSERT_TRUE(
            X().Keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space")}));
        ASSERT_NO_FATAL_FAILURE(ClickButton(kOpenButton));
        ASSERT_NO_FATAL_FAILURE(WaitPortOpen());
        ASSERT_NO_FATAL_FAILURE(SendFrameFromDevice());

        // The click left the focus on 打开; 发送 and then 保存 follow it.
        *pBefore = QDateTime::currentDateTime().addSecs(-1);
        ASSERT_TRUE(X().Focus(m_nMain));
        ASSERT_TRUE(
            X().Keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space")}));
        const qulonglong nBox = X().WaitWindow(QStringLiteral("pixlane"));
        ASSERT_NE(nBox, 0u) << "no message box after 保存";
        *pAfter = QDateTime::currentDateTime().addSecs(1);

        const QStringList jpegs = QDir(m_strAppDir).entryList({QStringLiteral("*.jpg")});
        ASSERT_EQ(jpegs.size(), 1)
            << "JPEGs in the working folder: " << jpegs.join(QLatin1Char(' ')).toStdString();
        *pJpeg = QDir(m_strAppDir).filePath(jpegs.front());

        ASSERT_TRUE(X().Focus(nBox));
        ASSERT_TRUE(X().Keys({QStringLiteral("Return")}));
        ASSERT_TRUE(X().WaitNoWindow(QStringLiteral("pixlane"))) << "the message box stayed";
        *pPreview = X().WaitWindow(QStringLiteral("disp"));
        ASSERT_NE(*pPreview, 0u) << "no preview window after the message box";
    }

    QTemporaryDir m_tmp;
    QString m_strRuntimeDir;
    QString m_strAppDir;
    QString m_strDeviceDir;
    QString m_strLink;
    QString m_strLine;  // the terminal the link leads to
    int m_nLine = -1;
    QProcessEnvironment m_env;
    std::unique_ptr<CChild> m_pDevice;
    std::unique_ptr<CChild> m_pApp;
    qulonglong m_nMain = 0;
};

TEST_F(PixlaneE2e, ReceivedFrameIsSavedAsJpegAndShownInThePreview) {
    qulonglong nPreview = 0;
    QString strJpeg;
    QDateTime before;
    QDateTime after;
    ASSERT_NO_FATAL_FAILURE(ReceiveAndSave(&nPreview, &strJpeg, &before, &after));

    // Named after the moment of saving.
    const QString strName = QFileInfo(strJpeg).fileName();
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^\\d{14}\\.jpg$")).match(strName).hasMatch())
        << strName.toStdString();
    const QDateTime named =
        QDateTime::fromString(strName.left(14), QStringLiteral("yyyyMMddHHmmss"));
    EXPECT_TRUE(named.isValid() && named >= before.addMSecs(-before.time().msec()) &&
                named <= after)
        << strName.toStdString();

    const cv::Mat expected =
        Truncated565(MakePattern(EPattern::Gradient, kFrameWidth, kFrameHeight, 1));

    // The preview shows the decoded frame itself, before any JPEG loss (once it has drawn it:
    // a window is on the screen a moment before its picture).
    cv::Mat shown;
    const bool bShown = WaitUntil(
        [&] {
            shown = X().Grab(nPreview);
            return MaxDiff(shown, expected) == 0;
        },
        5000);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.cols, kFrameWidth);
    EXPECT_EQ(shown.rows, kFrameHeight);
    EXPECT_TRUE(bShown) << "the preview does not show the frame sent; differs by up to "
                        << MaxDiff(shown, expected);

    const cv::Mat saved = cv::imread(strJpeg.toStdString(), cv::IMREAD_COLOR);
    ASSERT_FALSE(saved.empty()) << "the saved file does not decode";
    ASSERT_EQ(saved.cols, kFrameWidth);
    ASSERT_EQ(saved.rows, kFrameHeight);
    // JPEG halves the colour resolution, which smears the sharp edges between the pattern's
    // bands over several rows; the frame through a JPEG of its own shows the same smear. Any
    // quality from 75 up stays inside these bounds; a frame off by one row does not.
    std::vector<uchar> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", expected, jpeg));
    const cv::Mat reference = cv::imdecode(jpeg, cv::IMREAD_COLOR);
    EXPECT_LE(WorstRowMeanDiff(saved, reference), 8.0);
    EXPECT_LE(MaxDiff(saved, reference), 32.0);
}

TEST_F(PixlaneE2e, ThePreviewOfASavedFrameClosesOnAKeyPress) {
    qulonglong nPreview = 0;
    QString strJpeg;
    QDateTime before;
    QDateTime after;
    ASSERT_NO_FATAL_FAILURE(ReceiveAndSave(&nPreview, &strJpeg, &before, &after));

    ASSERT_TRUE(X().Focus(nPreview));
    ASSERT_TRUE(X().Keys({QStringLiteral("space")}));
    EXPECT_TRUE(X().WaitNoWindow(QStringLiteral("disp"), 5000))
        << "the preview window stayed after a key press in it";
    EXPECT_TRUE(m_pApp->Running());
}

TEST_F(PixlaneE2e, PickedImageIsSentToTheDevice) {
    ASSERT_NO_FATAL_FAILURE(StartDevice({QStringLiteral("--on-enter"), QStringLiteral("--fast")}));
    ASSERT_NO_FATAL_FAILURE(StartApp());

    // Larger than the frame, so only its top-left block may go out; channel 0 takes every value,
    // odd ones included, to show the halving.
    cv::Mat image(150, 200, CV_8UC3);
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 5 + y * 3),
                                                  static_cast<uchar>(x), static_cast<uchar>(y));
    }
    const QString strFolder = QDir(m_tmp.path()).filePath(QStringLiteral("图像 文件夹"));
    ASSERT_TRUE(QDir().mkpath(strFolder));
    const QString strImage = QDir(strFolder).filePath(QStringLiteral("帧.png"));
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(strImage).toStdString(), image));

    // Keyboard only: settings, port, HEX, received text, then 打开.
    ASSERT_TRUE(X().Keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
                          QStringLiteral("Tab"), QStringLiteral("space")}));
    ASSERT_NO_FATAL_FAILURE(WaitPortOpen());
    ASSERT_TRUE(X().Keys({QStringLiteral("Tab"), QStringLiteral("space")}));  // 发送

    const qulonglong nDialog = X().WaitWindow(QStringLiteral("打开"));
    ASSERT_NE(nDialog, 0u) << "no file dialog after 发送";
    ASSERT_TRUE(X().MapCharacters(strImage));
    ASSERT_TRUE(X().Focus(nDialog));
    // Idle: the app has also taken in the new keyboard map.
    ASSERT_TRUE(WaitIdle(m_pApp->Pid()));
    ASSERT_TRUE(X().Type(strImage));
    ASSERT_TRUE(WaitIdle(m_pApp->Pid()));
    ASSERT_TRUE(X().Keys({QStringLiteral("Return")}));

    const qulonglong nPreview = X().WaitWindow(QStringLiteral("disp"));
    ASSERT_NE(nPreview, 0u) << "the picked image was not previewed";
    EXPECT_TRUE(X().WaitNoWindow(QStringLiteral("disp"), 10000))
        << "the preview did not close by itself";
    ASSERT_TRUE(m_pDevice->WaitOutput("收到第 1 帧: 19200 字节", 10000))
        << "the device got no frame";

    const cv::Mat received =
        cv::imread(QFile::encodeName(QDir(m_strDeviceDir).filePath(QStringLiteral("recv-0001.png")))
                       .toStdString(),
                   cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(received.empty());
    ASSERT_EQ(received.type(), CV_8UC1);
    cv::Mat expected(kFrameHeight, kFrameWidth, CV_8UC1);
    for (int y = 0; y < kFrameHeight; ++y) {
        for (int x = 0; x < kFrameWidth; ++x)
            expected.at<uchar>(y, x) = static_cast<uchar>(image.at<cv::Vec3b>(y, x)[0] & 0xFE);
    }
    EXPECT_EQ(MaxDiff(received, expected), 0) << "the device got other values";

    // The picked file's folder becomes the current one.
    EXPECT_EQ(QFileInfo(CurrentDir(m_pApp->Pid())).canonicalFilePath().toStdString(),
              QFileInfo(strFolder).canonicalFilePath().toStdString());
    EXPECT_TRUE(m_pApp->Running());
}

TEST_F(PixlaneE2e, EscapeEndsTheAppAndTheDeviceLineStaysUsable) {
    ASSERT_NO_FATAL_FAILURE(StartDevice({QStringLiteral("--on-enter"), QStringLiteral("--fast")}));
    ASSERT_NO_FATAL_FAILURE(StartApp());
    ASSERT_NO_FATAL_FAILURE(ClickButton(kOpenButton));
    ASSERT_NO_FATAL_FAILURE(WaitPortOpen());

    ASSERT_TRUE(X().Focus(m_nMain));
    ASSERT_TRUE(X().Keys({QStringLiteral("Escape")}));
    ASSERT_TRUE(m_pApp->WaitExit(10000)) << "pixlane still runs after Escape";
    EXPECT_EQ(m_pApp->ExitCode(), 0);

    // The simulator and its link outlive the app, and the line still carries a frame.
    ASSERT_TRUE(m_pDevice->Running());
    EXPECT_EQ(QFileInfo(m_strLink).symLinkTarget(), m_strLine);
    const QByteArray frame(kFrameWidth * kFrameHeight, 'A');
    qsizetype nWritten = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const ssize_t n = write(m_nLine, frame.constData() + nWritten, frame.size() - nWritten);
            if (n > 0) nWritten += n;
            return nWritten == frame.size();
        },
        10000));
    ASSERT_TRUE(m_pDevice->WaitOutput("收到第 1 帧: 19200 字节", 10000));
    const cv::Mat received =
        cv::imread(QDir(m_strDeviceDir).filePath(QStringLiteral("recv-0001.png")).toStdString(),
                   cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(MaxDiff(received, cv::Mat(kFrameHeight, kFrameWidth, CV_8UC1, cv::Scalar('A' * 2))),
              0);

    m_pDevice->Terminate();
    ASSERT_TRUE(m_pDevice->WaitExit(10000));
    EXPECT_EQ(m_pDevice->ExitCode(), 0);
    EXPECT_FALSE(QFileInfo(m_strLink).exists() || QFileInfo(m_strLink).isSymLink())
        << "the link outlived the simulator";
}

// The rows of the live view's main picture that show the frame, counted from the top, in a grab
// of the view; -1 when the picture is not what a partly received frame looks like (received
// rows that differ from the frame, dark rows above received ones), enlarged by a whole factor.
int ReceivedRowsShown(const cv::Mat& shot, const cv::Mat& expected, int* pScale) {
    *pScale = 0;
    // The picture is found by its rows still to come: the leftmost dark column is its left
    // edge, the lowest dark pixel there its bottom, the dark run along that row its width.
    const cv::Vec3b kDark(48, 32, 32);
    int nLeft = -1;
    for (int x = 0; x < shot.cols && nLeft < 0; ++x)
        for (int y = 0; y < shot.rows; ++y)
            if (shot.at<cv::Vec3b>(y, x) == kDark) {
                nLeft = x;
                break;
            }
    if (nLeft < 0) return -1;
    int nBottom = shot.rows - 1;
    while (nBottom >= 0 && shot.at<cv::Vec3b>(nBottom, nLeft) != kDark) --nBottom;
    int nRight = nLeft;
    while (nRight + 1 < shot.cols && shot.at<cv::Vec3b>(nBottom, nRight + 1) == kDark) ++nRight;
    const int nScale = (nRight - nLeft + 1) / expected.cols;
    *pScale = nScale;
    const int nTop = nBottom + 1 - nScale * expected.rows;
    if (nScale < 1 || nTop < 0) return -1;
    auto Shown = [&](int nX, int nY) {
        return shot.at<cv::Vec3b>(nTop + nY * nScale + nScale / 2,
                                  nLeft + nX * nScale + nScale / 2);
    };
    int nRows = 0;
    bool bDarkSeen = false;
    for (int y = 0; y < expected.rows; ++y) {
        int nMatch = 0;
        int nDark = 0;
        for (int x = 0; x < expected.cols; x += 4) {
            const cv::Vec3b shown = Shown(x, y);
            if (shown == expected.at<cv::Vec3b>(y, x))
                ++nMatch;
            else if (shown == kDark)
                ++nDark;
        }
        const int nSamples = (expected.cols + 3) / 4;
        if (nMatch == nSamples) {
            if (bDarkSeen) return -1;  // a received row below a missing one
            nRows = y + 1;
        } else if (nDark == nSamples || nMatch + nDark == nSamples) {
            bDarkSeen = true;  // the row being received (part dark) or one still to come
        } else {
            return -1;
        }
    }
    return nRows;
}

// A frame paced at 38400 baud (ten seconds) is looked at mid-way: 保存 is filled as far as the
// frame has come, and the live view shows the rows received so far and dark rows below them.
TEST_F(PixlaneE2e, MidFrameTheSaveButtonFillsAndTheLiveViewShowsTheRowsIn) {
    ASSERT_NO_FATAL_FAILURE(StartDevice({QStringLiteral("--on-enter"), QStringLiteral("--baud"),
                                         QStringLiteral("38400"), QStringLiteral("--pattern"),
                                         QStringLiteral("gradient")}));
    ASSERT_NO_FATAL_FAILURE(StartApp());
    ASSERT_TRUE(X().Keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space")}));
    ASSERT_NO_FATAL_FAILURE(ClickButton(kOpenButton));
    ASSERT_NO_FATAL_FAILURE(WaitPortOpen());

    ASSERT_TRUE(X().Focus(m_nMain));
    ASSERT_TRUE(X().Keys({QStringLiteral("ctrl+l")}));
    const qulonglong nView = X().WaitWindow(QStringLiteral("实时预览"));
    ASSERT_NE(nView, 0u) << "Ctrl+L opened no live view";
    // Side by side: a 1024-pixel screen has no room beside the centred window, and a grab shows
    // what is on the screen, windows in front included.
    const cv::Size mainSize = X().WindowSize(m_nMain);
    ASSERT_TRUE(X().Run(QStringLiteral("xdotool"),
                        {QStringLiteral("windowmove"), QString::number(m_nMain), "0", "0"})
                    .Ok());
    ASSERT_TRUE(
        X().Run(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), QString::number(nView),
                                            QString::number(mainSize.width + 8), "0"})
            .Ok());
    // Opened beside the centred window, the view took the room there; moved, it gets more.
    ASSERT_TRUE(X().Run(QStringLiteral("xdotool"),
                        {QStringLiteral("windowsize"), QString::number(nView), "700", "600"})
                    .Ok());
    ASSERT_TRUE(WaitIdle(m_pApp->Pid()));  // both repainted where they are now

    // The button before anything arrived, and where it is in the window.
    const cv::Mat before = X().Grab(m_nMain);
    ASSERT_FALSE(before.empty());
    const cv::Rect rcSave(before.cols * kSaveButton.left() / kDialogUnits.width(),
                          before.rows * kSaveButton.top() / kDialogUnits.height(),
                          before.cols * kSaveButton.width() / kDialogUnits.width(),
                          before.rows * kSaveButton.height() / kDialogUnits.height());
    // A line a little below the button's top, clear of its centred caption.
    const int nProbeY = rcSave.y + rcSave.height / 4;

    ASSERT_TRUE(m_pDevice->Write("\n"));
    const cv::Mat expected =
        Truncated565(MakePattern(EPattern::Gradient, kFrameWidth, kFrameHeight, 1));
    cv::Mat view;
    cv::Mat main;
    int nRows = 0;
    int nScale = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            view = X().Grab(nView);
            main = X().Grab(m_nMain);
            if (view.empty() || main.empty()) return false;
            nRows = ReceivedRowsShown(view, expected, &nScale);
            return nRows >= kFrameHeight / 4;
        },
        30000, 200))
        << "the live view never showed a quarter of the frame; last count " << nRows << " at scale "
        << nScale;
    ASSERT_LT(nRows, kFrameHeight * 3 / 4) << "looked too late: the frame was nearly in";
    EXPECT_GE(nScale, 2) << "a 160-pixel frame should be drawn enlarged";

    // The fill runs from the left to about the share received (the two grabs are moments apart).
    const double dShare = static_cast<double>(nRows) / kFrameHeight;
    auto Filled = [&](double dAt) {
        const int nX = rcSave.x + static_cast<int>(dAt * rcSave.width);
        return main.at<cv::Vec3b>(nProbeY, nX) != before.at<cv::Vec3b>(nProbeY, nX);
    };
    EXPECT_TRUE(Filled(0.15)) << "保存 shows no fill at its left";
    EXPECT_TRUE(Filled(std::max(0.15, dShare - 0.1))) << "the fill stops short of " << dShare;
    EXPECT_FALSE(Filled(std::min(0.95, dShare + 0.25))) << "the fill runs past " << dShare;
    cv::imwrite(QStringLiteral(E2E_ARTIFACT_DIR "/e2e-mid-frame-view.png").toStdString(), view);
    cv::imwrite(QStringLiteral(E2E_ARTIFACT_DIR "/e2e-mid-frame-main.png").toStdString(), main);
}

TEST_F(PixlaneE2e, EnterInAFieldEndsTheApp) {
    ASSERT_NO_FATAL_FAILURE(StartApp());
    ASSERT_TRUE(X().Keys({QStringLiteral("Return")}));  // the settings field has the focus
    ASSERT_TRUE(m_pApp->WaitExit(10000)) << "pixlane still runs after Enter";
    EXPECT_EQ(m_pApp->ExitCode(), 0);
}

}  // namespace

int main(int argc, char** argv) {
    // QProcess wants an application object; the tests open no window of their own.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
