// Clocks, process counters and the JSON sample files that the benchmark harnesses write.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <iostream>
#include <opencv2/core.hpp>

// CLOCK_MONOTONIC in nanoseconds; the same clock in every process, so a child can stamp too.
inline int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// User plus system CPU time of this process (children not included).
inline double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

// Resident set size from /proc/self/statm, in bytes.
inline int64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    int64_t nSize = 0;
    int64_t nResident = 0;
    statm >> nSize >> nResident;
    return nResident * sysconf(_SC_PAGESIZE);
}

// Reproducible incompressible bytes, like a noisy camera frame.
inline QByteArray RandomBytes(qsizetype nSize, quint32 nSeed) {
    QByteArray bytes(nSize, Qt::Uninitialized);
    QRandomGenerator generator(nSeed);
    for (char& b : bytes) b = static_cast<char>(generator.bounded(256));
    return bytes;
}

// Named lists of measured values; merged by name when several runs are put together.
using CSamples = QMap<QString, QVector<double>>;

inline QJsonObject SamplesToJson(const CSamples& samples) {
    QJsonObject object;
    for (auto it = samples.begin(); it != samples.end(); ++it) {
        QJsonArray values;
        for (double d : it.value()) values.append(d);
        object.insert(it.key(), values);
    }
    return QJsonObject{{"samples", object}};
}

inline void MergeSamples(CSamples& into, const QJsonObject& object) {
    const QJsonObject samples = object.value("samples").toObject();
    for (auto it = samples.begin(); it != samples.end(); ++it)
        for (const QJsonValue& v : it.value().toArray()) into[it.key()].append(v.toDouble());
}

inline bool WriteSamplesFile(const QString& strPath, const CSamples& samples) {
    std::ofstream out(strPath.toStdString(), std::ios::trunc);
    out << QJsonDocument(SamplesToJson(samples)).toJson().toStdString();
    return static_cast<bool>(out);
}

// Runs this program again with args, drawing offscreen, and adds the samples of the JSON line it
// prints last to *pSamples. False, saying so with pszWhat on stderr, when it fails or is not done
// within nWaitMs.
inline bool RunSelf(const QStringList& args, int nWaitMs, const char* pszWhat, CSamples* pSamples) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), args);
    if (!child.waitForFinished(nWaitMs) || child.exitCode() != 0) {
        std::cerr << pszWhat << " run failed: " << args.join(' ').toStdString() << "\n";
        return false;
    }
    const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
    MergeSamples(*pSamples, QJsonDocument::fromJson(lines.last()).object());
    return true;
}

// A camera-like scene: smooth gradients, hard edges and a little sensor noise. JPEG cost
// depends on content, so neither a flat image nor pure noise.
inline cv::Mat SceneImage(int nWidth, int nHeight) {
    cv::Mat image(nHeight, nWidth, CV_8UC3);
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 255 / nWidth),
                                                  static_cast<uchar>(y * 255 / nHeight),
                                                  static_cast<uchar>((x / 40 + y / 40) % 2 * 200));
    cv::Mat noise(image.size(), CV_16SC3);
    cv::theRNG().state = 5;
    cv::randn(noise, 0, 6);
    cv::Mat noisy;
    image.convertTo(noisy, CV_16SC3);
    noisy += noise;
    noisy.convertTo(image, CV_8UC3);
    return image;
}

// The received text that hex mode shows for bytes: "%02X " each.
inline QByteArray HexForm(const QByteArray& bytes) {
    return bytes.isEmpty() ? QByteArray() : bytes.toHex(' ').toUpper() + ' ';
}

// Records the longest interval between ticks of a 1 ms timer: how long the loop was blocked.
class CLoopProbe {
public:
    CLoopProbe() {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const int64_t nNow = MonotonicNs();
            if (m_nLast != 0) m_nMaxGap = std::max(m_nMaxGap, nNow - m_nLast);
            m_nLast = nNow;
        });
    }
    void Start() {
        m_nLast = MonotonicNs();
        m_nMaxGap = 0;
        m_timer.start(1);
    }
    // The longest gap up to now, the still open one included.
    double StopMs() {
        m_timer.stop();
        m_nMaxGap = std::max(m_nMaxGap, MonotonicNs() - m_nLast);
        return m_nMaxGap / 1e6;
    }

private:
    QTimer m_timer;
    int64_t m_nLast = 0;
    int64_t m_nMaxGap = 0;
};
