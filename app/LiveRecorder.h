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
#include <optional>
#include <thread>

class CVideoFile;

// Each frame becomes one file, numbered and named by its time ("000001-20261216173501.250.png"):
// a PNG of the picture, or the frame's own bytes (a JPEG stays the JPEG it is). Optionally every
// frame also goes into one Motion-JPEG AVI that plays in real time: its rate is the one measured
// (at least 1 frame/s, which the writer needs), and a slow frame is repeated until the next one
// came, as the frames' times say. Files are written whole or not at all (frames/FrameFile). When
// the disk gets full, or a write fails, recording stops and says why; what was written stays.
// Frames wait in a bounded queue: what does not fit is counted, never held.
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
    // The AVI's rate stays within these; between two frames at most kMaxRepeats copies.
    static constexpr double kMinVideoFps = 1;
    static constexpr double kMaxVideoFps = 120;
    static constexpr int64_t kMaxRepeats = 3600;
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
    // Queues a frame: bytes as framed, image 8-bit B, G, R or grey; dFps the rate measured now,
    // 0 when none is yet (the AVI takes the one of its first frame, or the second's distance).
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
    bool OpenVideo(const CItem& first, double dFps, QString* pStop);
    bool AppendVideo(const cv::Mat& bgr, QString* pStop);
    // Writes a frame still waiting for its rate, and finishes the AVI.
    void CloseVideo(QString* pStop);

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
    double m_dVideoFps = 0;
    QDateTime m_videoStart;             // the time of the AVI's first frame
    int64_t m_nVideoSlots = 0;          // frames in the AVI, repeats included
    cv::Mat m_lastVideo;                // the frame written last, repeated until the next one
    std::optional<CItem> m_firstVideo;  // waits for a second frame when no rate was measured
    int64_t m_nLargestFile = 0;
    int64_t m_nNumber = 0;
};
