// Footprint harness: the real pixlane under a private Xvfb, its resident memory idle and after
// ten 640 x 480 frames received in HEX mode through a pseudo-terminal, and its first 保存.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <iostream>
#include <opencv2/imgcodecs.hpp>

#include "bench/BenchUtil.h"
#include "e2e/E2eSession.h"
#include "frames/FrameCodec.h"
#include "support/Pty.h"

namespace {

constexpr int kPort = 8;
constexpr int kFrames = 10;
constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 480;
// The fields keep their start values, so 保存 decodes the first 160 x 120 pixels.
constexpr int kSaveWidth = 160;
constexpr int kSaveHeight = 120;

// VmRSS of a process in MB (10^6 bytes); negative when it cannot be read.
double ResidentMb(pid_t nPid) {
    QFile file(QStringLiteral("/proc/%1/status").arg(nPid));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.startsWith("VmRSS:")) continue;
        const QList<QByteArray> parts = line.simplified().split(' ');
        return parts.size() >= 2 ? parts[1].toDouble() * 1024 / 1e6 : -1;
    }
    return -1;
}

// Shared libraries mapped into a process.
int MappedLibraries(pid_t nPid) {
    QFile file(QStringLiteral("/proc/%1/maps").arg(nPid));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    QSet<QByteArray> libraries;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const int nSlash = line.indexOf('/');
        if (nSlash < 0) continue;
        const QByteArray path = line.mid(nSlash);
        if (path.contains(".so")) libraries.insert(path);
    }
    return libraries.size();
}

// The first JPEG in strDir that is not in before, waiting up to nTimeoutMs; empty if none.
QString WaitNewJpeg(const QString& strDir, const QStringList& before, int nTimeoutMs) {
    QString strFound;
    WaitUntil(
        [&] {
            for (const QString& strName : QDir(strDir).entryList({QStringLiteral("*.jpg")})) {
                if (!before.contains(strName)) {
                    strFound = strName;
                    return true;
                }
            }
            return false;
        },
        nTimeoutMs, 1);
    return strFound;
}

class CRound {
public:
    CRound(const CXServer& x, const QString& strPixlane, const QString& strRuntimeDir,
           const QByteArray& frames)
        : m_x(x), m_strPixlane(strPixlane), m_strRuntimeDir(strRuntimeDir), m_frames(frames) {}
    ~CRound() {
        if (m_nLine >= 0) close(m_nLine);
    }

    // One start of pixlane, measured; false with the reason on standard error on failure.
    bool Run(CSamples& samples) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_x.Display());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_strRuntimeDir);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("QT_XCB_GL_INTEGRATION"));
        env.remove(QStringLiteral("SESSION_MANAGER"));
        // Opened here as well, to see from outside when the app has read everything.
        m_nLine = open(QFile::encodeName(m_pty.SlavePath()).constData(),
                       O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_nLine < 0) return Fail("cannot open the terminal");

        CChild app(m_strPixlane, {}, m_dir.path(), env);
        if (!app.Started()) return Fail("pixlane did not start");
        const pid_t nPid = app.Pid();
        const qulonglong nMain = m_x.WaitWindow(QStringLiteral("Pixlane"), 20000);
        if (nMain == 0 || !WaitIdle(nPid, 10000)) return Fail("no Pixlane window");
        // Lazily loaded parts (fonts, input methods) come in with the first paints; let them.
        QThread::msleep(300);
        if (!WaitIdle(nPid, 10000)) return Fail("pixlane stayed busy");
        samples["Footprint/idleMB"].append(ResidentMb(nPid));
        samples["Footprint/idleLibraries"].append(MappedLibraries(nPid));

        // Keyboard only: settings, port, HEX (ticked), received text, then 打开.
        if (!m_x.Focus(nMain) || !m_x.Keys({"Tab", "Tab", "space", "Tab", "Tab", "space"}))
            return Fail("xdotool failed");
        if (!WaitUntil([&] { return OpenFileTargets(nPid).contains(m_pty.SlavePath()); }, 10000))
            return Fail("pixlane did not open the port");
        if (!WaitIdle(nPid, 10000)) return Fail("pixlane stayed busy after opening");

        m_pty.Write(m_frames);
        int nQuiet = 0;
        const bool bTaken = WaitUntil(
            [&] {
                int nWaiting = -1;
                ioctl(m_nLine, FIONREAD, &nWaiting);
                nQuiet = nWaiting == 0 && MainThreadIdle(nPid) ? nQuiet + 1 : 0;
                return nQuiet >= 5;
            },
            60000);
        if (!bTaken) return Fail("pixlane did not take the frames off the line");
        const double dTenFramesMb = ResidentMb(nPid);
        // In HEX mode the raw bytes and their "%02X " text alone take 4 bytes a byte; without
        // HEX, raw bytes and characters (even copied once more) take at most 3.
        if (dTenFramesMb - samples["Footprint/idleMB"].last() < 3.5 * m_frames.size() / 1e6)
            return Fail("the received data takes too little memory: was HEX ticked?");
        samples["Footprint/tenFramesMB"].append(dTenFramesMb);

        // 保存 twice: the first one loads the image module, the second shows the steady cost.
        // The focus stays on 打开 after the keys above; 发送 and then 保存 follow it.
        double dFirstMs = 0;
        if (!Save(nMain, nPid, {"Tab", "Tab"}, &dFirstMs, true)) return false;
        samples["Footprint/afterSaveMB"].append(ResidentMb(nPid));
        samples["Footprint/afterSaveLibraries"].append(MappedLibraries(nPid));
        if (!CloseBoxAndPreview(nMain, nPid)) return false;
        double dSecondMs = 0;
        if (!Save(nMain, nPid, {}, &dSecondMs, false)) return false;
        if (!CloseBoxAndPreview(nMain, nPid)) return false;
        samples["FirstSave/ms"].append(dFirstMs);
        samples["SecondSave/ms"].append(dSecondMs);

        app.Terminate();
        app.WaitExit(10000);
        return true;
    }

private:
    bool Fail(const char* pszWhy) {
        std::cerr << pszWhy << "\n";
        return false;
    }

    // Moves the focus with moveKeys, then times a space on 保存 until its JPEG exists.
    bool Save(qulonglong nMain, pid_t nPid, const QStringList& moveKeys, double* pMs,
              bool bCheckImage) {
        if (!m_x.Focus(nMain)) return Fail("cannot focus the window");
        if (!moveKeys.isEmpty() && !m_x.Keys(moveKeys)) return Fail("xdotool failed");
        if (!WaitIdle(nPid, 10000)) return Fail("pixlane stayed busy");
        const QStringList before = QDir(m_dir.path()).entryList({QStringLiteral("*.jpg")});
        const int64_t nStartNs = MonotonicNs();
        if (!m_x.Keys({"space"})) return Fail("xdotool failed");
        const QString strJpeg = WaitNewJpeg(m_dir.path(), before, 20000);
        *pMs = (MonotonicNs() - nStartNs) / 1e6;
        if (strJpeg.isEmpty()) return Fail("保存 wrote no file");
        if (!bCheckImage) return true;

        // The saved picture is the start of the first frame, as OpenCV's JPEG gives it.
        QFile file(QDir(m_dir.path()).filePath(strJpeg));
        if (!file.open(QIODevice::ReadOnly)) return Fail("cannot read the saved file");
        const QByteArray bytes = file.readAll();
        const cv::Mat saved =
            cv::imdecode(cv::Mat(1, bytes.size(), CV_8UC1, const_cast<char*>(bytes.constData())),
                         cv::IMREAD_COLOR);
        cv::Mat expected(kSaveHeight, kSaveWidth, CV_8UC3);
        DecodeFrame565(m_frames, static_cast<int32_t>(m_frames.size()), expected);
        std::vector<uchar> jpeg;
        cv::imencode(".jpg", expected, jpeg);
        const cv::Mat reference = cv::imdecode(jpeg, cv::IMREAD_COLOR);
        if (saved.size() != reference.size()) return Fail("the saved image has another size");
        if (cv::norm(saved, reference, cv::NORM_INF) > 2) return Fail("the saved image differs");
        return true;
    }

    // Answers 保存成功! and ends the preview with a key.
    bool CloseBoxAndPreview(qulonglong nMain, pid_t nPid) {
        const qulonglong nBox = m_x.WaitWindow(QStringLiteral("pixlane"), 20000);
        if (nBox == 0 || !m_x.Focus(nBox) || !m_x.Keys({"Return"}))
            return Fail("no message box after 保存");
        const qulonglong nPreview = m_x.WaitWindow(QStringLiteral("disp"), 20000);
        if (nPreview == 0 || !m_x.Focus(nPreview) || !m_x.Keys({"space"}))
            return Fail("no preview after 保存");
        if (!m_x.WaitNoWindow(QStringLiteral("disp"), 20000)) return Fail("the preview stayed");
        if (!m_x.Focus(nMain) || !WaitIdle(nPid, 10000)) return Fail("pixlane stayed busy");
        return true;
    }

    const CXServer& m_x;
    QString m_strPixlane;
    QString m_strRuntimeDir;
    const QByteArray& m_frames;
    QTemporaryDir m_dir;  // the app's working folder: the saved files land here
    CPty m_pty;
    CPortLink m_link{kPort, m_pty.SlavePath()};
    int m_nLine = -1;
};

// The floor: the smallest Qt program showing a window, idle; bNoGl starts it without Qt's xcb
// GL integration, as pixlane starts itself.
bool MeasureFloor(const CXServer& x, const QString& strHello, bool bNoGl, CSamples& samples) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.Display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("QT_XCB_GL_INTEGRATION"));
    if (bNoGl) env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    const QString strKey =
        bNoGl ? QStringLiteral("FootprintFloorNoGl") : QStringLiteral("FootprintFloor");
    CChild hello(strHello, {QStringLiteral("PixlaneFloor")}, QDir::tempPath(), env);
    if (!hello.Started() || x.WaitWindow(QStringLiteral("PixlaneFloor"), 20000) == 0 ||
        !WaitIdle(hello.Pid(), 10000)) {
        std::cerr << "the floor window did not show\n";
        return false;
    }
    QThread::msleep(300);
    WaitIdle(hello.Pid(), 10000);
    samples[strKey + "/idleMB"].append(ResidentMb(hello.Pid()));
    samples[strKey + "/idleLibraries"].append(MappedLibraries(hello.Pid()));
    hello.Terminate();
    hello.WaitExit(10000);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: " << argv[0] << " ROUNDS OUT.json PIXLANE HELLO\n";
        return 2;
    }
    UsePrivateRuntimeDir();
    QCoreApplication app(argc, argv);
    const int nRounds = std::atoi(argv[1]);
    // Absolute: the programs start in folders of their own.
    const QString strPixlane = QFileInfo(QString::fromLocal8Bit(argv[3])).absoluteFilePath();
    const QString strHello = QFileInfo(QString::fromLocal8Bit(argv[4])).absoluteFilePath();
    CXServer x;
    if (x.Display().isEmpty()) {
        std::cerr << x.Error().toStdString() << "\n";
        return 1;
    }

    // Ten camera-like frames, each a little different, 2 bytes a pixel.
    QByteArray frames;
    for (int n = 0; n < kFrames; ++n) {
        cv::Mat scene = SceneImage(kFrameWidth, kFrameHeight);
        cv::flip(scene, scene, n % 2 == 0 ? 1 : 0);
        frames += EncodeFrame565(scene);
    }

    CSamples samples;
    bool bOk = true;
    for (int nRound = 0; nRound < nRounds && bOk; ++nRound) {
        bOk = MeasureFloor(x, strHello, false, samples) && MeasureFloor(x, strHello, true, samples);
        CRound round(x, strPixlane, qEnvironmentVariable("XDG_RUNTIME_DIR"), frames);
        bOk = bOk && round.Run(samples);
    }
    if (!WriteSamplesFile(QString::fromLocal8Bit(argv[2]), samples)) return 1;
    return bOk ? 0 : 1;
}
