// CLiveRecorder: writes every frame the live view receives into a folder, on a thread of its own.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <opencv2/core.hpp>
#include <thread>

class CVideoFile;

// Each frame becomes one file, numbered and named by its time ("000001-20261216173501.250.png"):
// a PNG of the picture, or the frame's own bytes (a JPEG stays the JPEG it is). Optionally every
// frame also goes into one Motion-JPEG AVI at the rate given. Files are written whole or not at
// all (frames/FrameFile). When the disk gets full, or a write fails, recording stops and says
// why; what was written stays. Frames wait in a bounded queue: what does not fit is counted,
// never held.
class CLiveRecorder {
public:
    enum class EForm { Png, Raw };
    struct CStatus {
        bool bRunning = false;
        int64_t nFrames = 0;  // frame files written
        int64_t nBytes = 0;   // bytes in them and the video (as far as it is on disk)
        int64_t nVideoFrames = 0;
        int64_t nDropped = 0;  // frames the queue had no room for, or the video could not take
        QString strLastFile;
        QString strVideo;  // the AVI's path, empty without one
        QString strStop;   // why it stopped on its own, empty while running or when stopped
    };
    // Bytes kept free on the disk, besides twice the largest file so far: the AVI's index still
    // has to fit when it is closed.
    static constexpr int64_t kReserveBytes = 256 * 1024;
    // Frames waiting at most.
    static constexpr size_t kMaxQueued = 64;

    CLiveRecorder();
    ~CLiveRecorder();
    CLiveRecorder(const CLiveRecorder&) = delete;
    CLiveRecorder& operator=(const CLiveRecorder&) = delete;

    // Starts recording into strDir; strRawExtension names the raw files (".jpg", ".raw").
    // bVideo adds an AVI named after the start time.
    void Start(const QString& strDir, EForm form, const QString& strRawExtension, bool bVideo);
    // Queues a frame: bytes as framed, image 8-bit B, G, R or grey; dFps the rate measured now
    // (the AVI takes the one of its first frame).
    void Add(const QByteArray& bytes, const cv::Mat& image, const QDateTime& time, double dFps);
    // Writes what is queued, closes the AVI and stops.
    void Stop();
    CStatus Status() const;
    bool IsRunning() const { return Status().bRunning; }

private:
    struct CItem {
        QByteArray bytes;
        cv::Mat image;
        QDateTime time;
        double dFps = 0;
    };
    void Run();
    // Writes one frame; false with *pStop set when recording has to end.
    bool Write(const CItem& item, QString* pStop);
    bool WriteVideo(const CItem& item, QString* pStop);
    void CloseVideo();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<CItem> m_queue;
    bool m_bStopping = false;
    CStatus m_status;
    std::thread m_thread;

    // Used by the thread only.
    QString m_strDir;
    EForm m_form = EForm::Png;
    QString m_strRawExtension;
    bool m_bVideo = false;
    CVideoFile* m_pVideo = nullptr;
    cv::Size m_videoSize;
    int64_t m_nLargestFile = 0;
    int64_t m_nNumber = 0;
};
