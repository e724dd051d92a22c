// The live view's recording: a writer thread, frame files, the AVI and the disk's free space.
#include "app/LiveRecorder.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "frames/FrameFile.h"
#include "frames/FrameProgress.h"
#include "frames/ImageIo.h"

namespace {

QString TimeName(const QDateTime& time) {
    return time.toString(QStringLiteral("yyyyMMddHHmmss.zzz"));
}

}  // namespace

CLiveRecorder::CLiveRecorder() = default;

CLiveRecorder::~CLiveRecorder() {
    Stop();
}

void CLiveRecorder::Start(const QString& strDir, EForm form, const QString& strRawExtension,
                          bool bVideo) {
    Stop();
    m_strDir = strDir;
    m_form = form;
    m_strRawExtension = strRawExtension;
    m_bVideo = bVideo;
    m_videoSize = {};
    m_firstVideo.reset();
    m_nLargestFile = 0;
    m_nNumber = 0;
    // Loaded here rather than on the writer's thread: the loader keeps no lock of its own.
    QString strError;
    ImageIo(&strError);
    std::lock_guard lock(m_mutex);
    m_status = CStatus();
    m_status.bRunning = true;
    m_bStopping = false;
    m_queue.clear();
    m_thread = std::thread(&CLiveRecorder::Run, this);
}

void CLiveRecorder::Add(const QByteArray& bytes, const cv::Mat& image, const QDateTime& time,
                        double dFps) {
    std::lock_guard lock(m_mutex);
    if (!m_status.bRunning || m_bStopping) return;
    if (m_queue.size() >= kMaxQueued) {
        ++m_status.nDropped;
        return;
    }
    // The image is shared with the view, which decodes the next frame into a new one.
    m_queue.push_back({bytes, image, time, dFps});
    m_wake.notify_one();
}

void CLiveRecorder::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_bStopping = true;
        m_wake.notify_one();
    }
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard lock(m_mutex);
    m_status.bRunning = false;
}

CLiveRecorder::CStatus CLiveRecorder::Status() const {
    CStatus status;
    {
        std::lock_guard lock(m_mutex);
        status = m_status;
    }
    if (!status.strVideo.isEmpty()) status.nBytes += QFileInfo(status.strVideo).size();
    return status;
}

void CLiveRecorder::Run() {
    QString strStop;
    for (;;) {
        CItem item;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_bStopping || !m_queue.empty(); });
            if (m_queue.empty()) break;  // stopping, and everything queued is written
            item = std::move(m_queue.front());
            m_queue.pop_front();
        }
        if (!Write(item, &strStop)) break;
    }
    QString strClose;
    CloseVideo(&strClose);
    std::lock_guard lock(m_mutex);
    m_status.strStop = strStop.isEmpty() ? strClose : strStop;
    m_status.bRunning = false;
    m_bStopping = true;
    m_queue.clear();
}

bool CLiveRecorder::Write(const CItem& item, QString* pStop) {
    // Room for twice the largest file so far and the AVI's index, or stop while every file is
    // still whole.
    QStorageInfo storage(m_strDir);
    if (storage.isValid() && storage.bytesAvailable() >= 0 &&
        storage.bytesAvailable() < kReserveBytes + 2 * m_nLargestFile) {
        *pStop = QStringLiteral("磁盘空间不足 (%1 只剩 %2 KiB), 录制已停止。")
                     .arg(QDir::toNativeSeparators(m_strDir))
                     .arg(GroupedNumber(storage.bytesAvailable() / 1024));
        return false;
    }
    ++m_nNumber;
    const bool bPng = m_form == EForm::Png || item.image.empty();
    const QString strExtension = bPng ? QStringLiteral(".png") : m_strRawExtension;
    const QString strName = QStringLiteral("%1-%2%3")
                                .arg(m_nNumber, 6, 10, QLatin1Char('0'))
                                .arg(TimeName(item.time), strExtension);
    const QString strPath = UniqueFramePath(m_strDir, strName);
    QString strError;
    const bool bWritten = bPng && !item.image.empty()
                              ? WriteFrameImage(item.image, strPath, ".png", &strError)
                              : (!bPng ? WriteFrameBytes(item.bytes, strPath, &strError) : false);
    if (!bWritten) {
        *pStop = QStringLiteral("无法写入 %1: %2。录制已停止。")
                     .arg(QDir::toNativeSeparators(strPath), strError);
        return false;
    }
    const int64_t nSize = QFileInfo(strPath).size();
    m_nLargestFile = std::max(m_nLargestFile, nSize);
    {
        std::lock_guard lock(m_mutex);
        ++m_status.nFrames;
        m_status.nBytes += nSize;
        m_status.strLastFile = strPath;
    }
    return !m_bVideo || WriteVideo(item, pStop);
}

bool CLiveRecorder::WriteVideo(const CItem& item, QString* pStop) {
    if (item.image.empty()) return true;
    if (!m_pVideo) {
        if (!m_firstVideo) {
            if (item.dFps > 0) return OpenVideo(item, item.dFps, pStop);
            // No rate yet: the distance to the next frame gives it.
            m_firstVideo = item;
            return true;
        }
        // The frame that waited opens the video, at the rate measured now or the distance.
        const CItem first = *m_firstVideo;
        m_firstVideo.reset();
        const int64_t nMs = std::max<int64_t>(1, first.time.msecsTo(item.time));
        const double dFps = item.dFps > 0 ? item.dFps : 1000.0 / static_cast<double>(nMs);
        if (!OpenVideo(first, dFps, pStop)) return false;
    }
    cv::Mat bgr = item.image;
    if (bgr.channels() == 1) cv::cvtColor(item.image, bgr, cv::COLOR_GRAY2BGR);
    // One AVI has one frame size: frames of another size stay in their files only.
    if (bgr.size() != m_videoSize) {
        std::lock_guard lock(m_mutex);
        ++m_status.nDropped;
        return true;
    }
    // The slot of the frame's time: the one before it shows until then. A frame early for its
    // slot is written all the same; the next pause takes the lead back.
    const int64_t nSlot =
        std::llround(static_cast<double>(m_videoStart.msecsTo(item.time)) * m_dVideoFps / 1000.0);
    for (int64_t nRepeat = std::min(nSlot - m_nVideoSlots, kMaxRepeats); nRepeat > 0; --nRepeat)
        if (!AppendVideo(m_lastVideo, pStop)) return false;
    if (!AppendVideo(bgr, pStop)) return false;
    m_lastVideo = bgr;
    std::lock_guard lock(m_mutex);
    ++m_status.nVideoFrames;
    return true;
}

bool CLiveRecorder::OpenVideo(const CItem& first, double dFps, QString* pStop) {
    m_dVideoFps = std::clamp(dFps, kMinVideoFps, kMaxVideoFps);
    cv::Mat bgr = first.image;
    if (bgr.channels() == 1) cv::cvtColor(first.image, bgr, cv::COLOR_GRAY2BGR);
    QString strError;
    CImageIo* pIo = ImageIo(&strError);
    const QString strPath =
        UniqueFramePath(m_strDir, QStringLiteral("%1.avi").arg(TimeName(first.time).left(14)));
    std::string strWhy;
    if (pIo) {
        m_pVideo = pIo->OpenMjpegAvi(QFile::encodeName(strPath).constData(), m_dVideoFps, bgr.cols,
                                     bgr.rows, &strWhy);
    } else {
        strWhy = strError.toStdString();
    }
    if (!m_pVideo) {
        // A writer that gave up may leave its empty file behind.
        if (QFileInfo(strPath).exists() && QFileInfo(strPath).size() == 0) QFile::remove(strPath);
        *pStop = QStringLiteral("无法创建视频 %1: %2。录制已停止。")
                     .arg(QDir::toNativeSeparators(strPath), QString::fromStdString(strWhy));
        return false;
    }
    m_videoSize = bgr.size();
    m_videoStart = first.time;
    m_nVideoSlots = 0;
    {
        std::lock_guard lock(m_mutex);
        m_status.strVideo = strPath;
    }
    if (!AppendVideo(bgr, pStop)) return false;
    m_lastVideo = bgr;
    std::lock_guard lock(m_mutex);
    ++m_status.nVideoFrames;
    return true;
}

bool CLiveRecorder::AppendVideo(const cv::Mat& bgr, QString* pStop) {
    std::string strWhy;
    if (!m_pVideo->Write(bgr, &strWhy)) {
        *pStop =
            QStringLiteral("无法写入视频: %1。录制已停止。").arg(QString::fromStdString(strWhy));
        return false;
    }
    ++m_nVideoSlots;
    return true;
}

void CLiveRecorder::CloseVideo(QString* pStop) {
    // A single frame with no rate to go by: a one-second video of it.
    if (m_firstVideo) {
        const CItem first = *m_firstVideo;
        m_firstVideo.reset();
        OpenVideo(first, kMinVideoFps, pStop);
    }
    m_lastVideo.release();
    if (!m_pVideo) return;
    m_pVideo->Close();
    m_pVideo = nullptr;
}
