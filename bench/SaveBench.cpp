// Save harness: the real dialog's 保存, from the click until the JPEG is on disk.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include "app/Globals.h"
#include "app/MainDlg.h"
#include "app/ReceiveEdit.h"
#include "bench/BenchUtil.h"
#include "frames/FrameCodec.h"
#include "support/ModalWatcher.h"
#include "support/Pty.h"

namespace {

struct CSize {
    int nWidth;
    int nHeight;
};
constexpr CSize kSizes[] = {{160, 120}, {640, 480}};

// Stamps the moment a .jpg appears in a folder. A thread of its own, so the stamp does not wait
// for the busy UI thread. QSaveFile writes an unnamed file and links it in once complete (a
// creation); a rename into place or a finished direct write are caught too.
class CJpegWatch {
public:
    explicit CJpegWatch(const QString& strDir) {
        m_nFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        inotify_add_watch(m_nFd, QFile::encodeName(strDir).constData(),
                          IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
        m_thread = std::thread([this] { Run(); });
    }
    ~CJpegWatch() {
        m_bStop = true;
        m_thread.join();
        close(m_nFd);
    }
    void Arm() {
        m_nStampNs = 0;
        m_bArmed = true;
    }
    // 0 until a .jpg appeared after Arm().
    int64_t StampNs() const { return m_nStampNs; }
    void Disarm() { m_bArmed = false; }

private:
    void Run() {
        alignas(inotify_event) char buffer[4096];
        while (!m_bStop) {
            pollfd pfd{m_nFd, POLLIN, 0};
            if (poll(&pfd, 1, 20) <= 0) continue;
            const int64_t nNow = MonotonicNs();
            const ssize_t n = read(m_nFd, buffer, sizeof buffer);
            for (ssize_t i = 0; i < n;) {
                const auto* pEvent = reinterpret_cast<const inotify_event*>(buffer + i);
                const QByteArray name(pEvent->len > 0 ? pEvent->name : "");
                if (m_bArmed && m_nStampNs == 0 && name.endsWith(".jpg")) m_nStampNs = nNow;
                i += sizeof(inotify_event) + pEvent->len;
            }
        }
    }

    int m_nFd = -1;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bArmed{false};
    std::atomic<int64_t> m_nStampNs{0};
};

void SetField(CMainDlg& dlg, int nID, int nValue) {
    static_cast<QLineEdit*>(dlg.GetDlgItem(nID))->setText(QString::number(nValue));
}

QStringList SavedFiles(const QString& strDir) {
    return QDir(strDir).entryList({"*.jpg"}, QDir::Files, QDir::Name);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " REPS OUT.json\n";
        return 2;
    }
    const int nReps = std::atoi(argv[1]);
    UsePrivateRuntimeDir();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());

    CPty pty;
    CPortLink link(8, pty.SlavePath());
    // Answers the success box and the preview at once: both are outside the timed span.
    CModalWatcher watcher;
    CMainDlg dlg;
    dlg.show();
    if (!QTest::qWaitForWindowExposed(&dlg)) return 1;
    dlg.m_ctrlHex->setChecked(true);
    static_cast<QPushButton*>(dlg.GetDlgItem(IDC_OPEN))->click();
    if (!dlg.m_ctrlComm.GetPortOpen()) {
        std::cerr << "port did not open\n";
        return 1;
    }
    auto* pField = static_cast<CReceiveEdit*>(dlg.GetDlgItem(IDC_RECEIVE));
    auto* pSave = static_cast<QPushButton*>(dlg.GetDlgItem(IDC_SAVE));
    CJpegWatch watch(dir.path());
    CSamples samples;

    for (int nRep = 0; nRep < nReps; ++nRep) {
        for (const CSize size : kSizes) {
            const QString strSize = QStringLiteral("%1x%2").arg(size.nWidth).arg(size.nHeight);
            SetField(dlg, IDC_WIDTH, size.nWidth);
            SetField(dlg, IDC_HEIGHT, size.nHeight);
            const QByteArray raw = EncodeFrame565(SceneImage(size.nWidth, size.nHeight));
            pty.Write(raw);
            if (!QTest::qWaitFor([&] { return pField->Text().size() == 3 * raw.size(); }, 10000)) {
                std::cerr << "frame did not arrive\n";
                return 1;
            }
            QTest::qWait(20);  // let the last paint happen before the click, as for a user

            const size_t nBoxes = watcher.m_boxes.size();
            watch.Arm();
            const int64_t nClickNs = MonotonicNs();
            pSave->click();  // returns once the box and the preview are answered
            // The watch thread may still be reading the event; nothing is stamped later than it.
            const bool bStamped = QTest::qWaitFor([&] { return watch.StampNs() != 0; }, 1000);
            watch.Disarm();
            const int64_t nFileNs = watch.StampNs();

            const QStringList saved = SavedFiles(dir.path());
            if (!bStamped || saved.size() != 1 || watcher.m_boxes.size() != nBoxes + 1 ||
                watcher.m_boxes.back().strText != QStringLiteral("保存成功!") ||
                !g_strRawData.isEmpty()) {
                std::cerr << "save did not go as expected: stamped " << bStamped << ", files "
                          << saved.join(' ').toStdString() << ", boxes "
                          << watcher.Texts().join('|').toStdString() << ", raw left "
                          << g_strRawData.size() << "\n";
                return 1;
            }
            const QString strSaved = dir.filePath(saved.front());
            const cv::Mat image = cv::imread(strSaved.toStdString());
            if (image.cols != size.nWidth || image.rows != size.nHeight) {
                std::cerr << "saved image has the wrong size\n";
                return 1;
            }
            QFile::remove(strSaved);
            samples["SaveHandler/" + strSize].append((nFileNs - nClickNs) / 1e6);

            // The floor, in the same process and moment: OpenCV writing the same image.
            const std::string strFloor = dir.filePath("floor.jpg").toStdString();
            const int64_t nFloor0 = MonotonicNs();
            cv::imwrite(strFloor, image);
            samples["SaveHandlerFloor/" + strSize].append((MonotonicNs() - nFloor0) / 1e6);
            std::remove(strFloor.c_str());
        }
    }
    return WriteSamplesFile(QString::fromLocal8Bit(argv[2]), samples) ? 0 : 1;
}
