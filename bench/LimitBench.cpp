// Receive-limit harness: the real dialog streamed to its receive limit through a pseudo-terminal,
// then what the stores hold and what 保存 costs there.
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "app/Globals.h"
#include "app/MainDlg.h"
#include "bench/BenchUtil.h"
#include "serial/ReceiveFormat.h"
#include "support/ModalWatcher.h"
#include "support/Pty.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr int kWidth = 640;
constexpr int kHeight = 480;

// A field of /proc/self/status in KiB ("VmSize:", "VmHWM:", ...).
int64_t StatusKb(const char* pszField) {
    std::ifstream status("/proc/self/status");
    for (std::string strLine; std::getline(status, strLine);) {
        if (strLine.rfind(pszField, 0) == 0) return std::stoll(strLine.substr(strlen(pszField)));
    }
    return -1;
}

// Restarts the kernel's count of the highest resident memory from what is resident now.
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Runs the event loop until fn holds. Not QTest::qWaitFor: it sleeps 10 ms between rounds of
// events, which would pace the receive path at a few hundred kilobytes a second.
bool WaitUntil(const std::function<bool()>& fn, int nTimeoutMs) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (fn()) loop.quit();
    });
    poll.start(20);
    QTimer::singleShot(nTimeoutMs, &loop, &QEventLoop::quit);
    if (!fn()) loop.exec();
    return fn();
}

class CLimitRun {
public:
    CLimitRun() {
        m_dlg.show();
        m_dlg.m_ctrlHex->setChecked(true);
        static_cast<QLineEdit*>(m_dlg.GetDlgItem(IDC_WIDTH))->setText(QString::number(kWidth));
        static_cast<QLineEdit*>(m_dlg.GetDlgItem(IDC_HEIGHT))->setText(QString::number(kHeight));
        static_cast<QPushButton*>(m_dlg.GetDlgItem(IDC_OPEN))->click();
        m_watcher.m_fnOnBox = [this](const CSeenBox&) { m_nBoxNs = MonotonicNs(); };
    }
    bool IsOpen() const { return m_dlg.m_ctrlComm.GetPortOpen(); }

    // The device sends nBytes of noise as fast as the dialog takes them.
    bool Stream(qsizetype nBytes, qsizetype nExpectKept) {
        const QByteArray noise = RandomBytes(1 << 20, 11);
        std::atomic<bool> bDone{false};
        std::thread device([&] {
            for (qsizetype nDone = 0; nDone < nBytes; nDone += 65536)
                m_pty.Write(
                    noise.mid(nDone % noise.size(), std::min<qsizetype>(65536, nBytes - nDone)));
            bDone = true;
        });
        const bool bKept =
            WaitUntil([&] { return bDone && g_strRawData.size() == nExpectKept; }, 600'000);
        if (!bDone) m_pty.CloseMaster();  // unblock the writer
        device.join();
        // The tail the kernel still held is read (and dropped).
        const int64_t nQuietNs = MonotonicNs() + 200'000'000;
        WaitUntil([&] { return MonotonicNs() > nQuietNs; }, 1000);
        return bKept;
    }

    // Presses 保存; the time from the press to the success box, or -1.
    double SaveMs() {
        m_nBoxNs = 0;
        const int64_t nStart = MonotonicNs();
        static_cast<QPushButton*>(m_dlg.GetDlgItem(IDC_SAVE))->click();
        if (m_nBoxNs == 0 || m_watcher.m_boxes.empty() ||
            m_watcher.m_boxes.back().strText != QStringLiteral("保存成功!") ||
            !g_strRawData.isEmpty())
            return -1;
        return (m_nBoxNs - nStart) / 1e6;
    }

    const QByteArray& Text() const { return m_dlg.m_strReceive; }
    void CloseNotices() {
        for (QWidget* pWidget : QApplication::topLevelWidgets())
            if (pWidget->objectName() == "ReceiveNotice") pWidget->close();
    }

private:
    CPty m_pty;
    CPortLink m_link{8, m_pty.SlavePath()};
    CModalWatcher m_watcher;
    CMainDlg m_dlg;
    int64_t m_nBoxNs = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " ROUNDS OUT.json\n";
        return 2;
    }
    const int nRounds = std::atoi(argv[1]);
    UsePrivateRuntimeDir();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    CSamples samples;

    for (int nRound = 0; nRound < nRounds; ++nRound) {
        CLimitRun run;
        if (!run.IsOpen()) {
            std::cerr << "port did not open\n";
            return 1;
        }
        // The floor: the same save with one frame in the buffer.
        if (!run.Stream(2 * kWidth * kHeight, 2 * kWidth * kHeight)) {
            std::cerr << "frame did not arrive\n";
            return 1;
        }
        const double dFloorMs = run.SaveMs();

        const int64_t nVirtualKb = StatusKb("VmSize:");
        const int64_t nResidentKb = StatusKb("VmRSS:");
        if (!run.Stream(kMaxReceiveBytes + (4 << 20), kMaxReceiveBytes)) {
            std::cerr << "the stores did not stop at the limit: " << g_strRawData.size() << "\n";
            return 1;
        }
        const double dCapacity = (g_strRawData.capacity() + run.Text().capacity()) / kMiB;
        const double dHeld = (g_strRawData.size() + run.Text().size()) / kMiB;
        samples["Limit/capacityMiB"].append(dCapacity);
        samples["Limit/heldMiB"].append(dHeld);
        samples["Limit/virtualGrowthMiB"].append((StatusKb("VmSize:") - nVirtualKb) / 1024.0);
        samples["Limit/residentGrowthMiB"].append((StatusKb("VmRSS:") - nResidentKb) / 1024.0);
        std::cerr << "round " << nRound << ": raw " << g_strRawData.size() / kMiB << " MiB in "
                  << g_strRawData.capacity() / kMiB << ", text " << run.Text().size() / kMiB
                  << " MiB in " << run.Text().capacity() / kMiB << "\n";

        run.CloseNotices();
        ResetPeak();
        const int64_t nBeforeSaveKb = StatusKb("VmRSS:");
        const double dSaveMs = run.SaveMs();
        if (dSaveMs < 0 || dFloorMs < 0) {
            std::cerr << "save did not go as expected\n";
            return 1;
        }
        samples["LimitSave/ms"].append(dSaveMs);
        samples["LimitSaveFloor/ms"].append(dFloorMs);
        samples["LimitSave/peakGrowthMiB"].append((StatusKb("VmHWM:") - nBeforeSaveKb) / 1024.0);
        for (const QString& strName : QDir(dir.path()).entryList({"*.jpg"}, QDir::Files))
            QFile::remove(dir.filePath(strName));
    }
    return WriteSamplesFile(QString::fromLocal8Bit(argv[2]), samples) ? 0 : 1;
}
