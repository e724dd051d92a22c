// The image module: everything that needs OpenCV's imgcodecs and highgui, loaded on first use.
#include <exception>
#include <memory>
#include <new>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>
#if defined(PIXLANE_HAVE_VIDEOIO)
#include <opencv2/videoio.hpp>
#endif

#include "frames/imageio/ImageIoApi.h"

#if defined(_WIN32)
#define PIXLANE_IMAGEIO_EXPORT __declspec(dllexport)
#else
#define PIXLANE_IMAGEIO_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// Runs fn; any exception becomes its reason in *pError and the fallback value. OpenCV throws
// cv::Exception for refused input and window errors, and anything may run out of memory.
template <typename T, typename Fn>
T Guarded(std::string* pError, T fallback, Fn fn) {
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        if (pError != nullptr) *pError = "内存不足";
    } catch (const std::exception& e) {
        if (pError != nullptr) *pError = e.what();
    } catch (...) {
        if (pError != nullptr) *pError = "未知错误";
    }
    return fallback;
}

#if defined(PIXLANE_HAVE_VIDEOIO)
class CVideoFileImpl final : public CVideoFile {
public:
    cv::VideoWriter m_writer;

    bool Write(const cv::Mat& image, std::string* pError) override {
        return Guarded(pError, false, [&] {
            m_writer.write(image);
            return true;
        });
    }

    void Close() override {
        // The file ends where it ends; the object goes all the same.
        Guarded(nullptr, 0, [&] {
            m_writer.release();
            return 0;
        });
        delete this;
    }
};
#endif

class CImageIoImpl final : public CImageIo {
public:
    cv::Mat DecodeImage(const cv::Mat& encoded, std::string* pError) override {
        // OpenCV refuses images past its own pixel limits by throwing.
        return Guarded(pError, cv::Mat(), [&] { return cv::imdecode(encoded, cv::IMREAD_COLOR); });
    }

    bool EncodeImage(const char* pszExtension, const cv::Mat& image, std::vector<uchar>* pEncoded,
                     std::string* pError) override {
        return Guarded(pError, false, [&] { return cv::imencode(pszExtension, image, *pEncoded); });
    }

    CVideoFile* OpenMjpegAvi(const char* pszPath, double dFps, int nWidth, int nHeight,
                             std::string* pError) override {
#if !defined(PIXLANE_HAVE_VIDEOIO)
        (void)pszPath, (void)dFps, (void)nWidth, (void)nHeight;
        *pError = "this build's OpenCV has no video module";
        return nullptr;
#else
        return Guarded(pError, static_cast<CVideoFile*>(nullptr), [&]() -> CVideoFile* {
            auto pFile = std::make_unique<CVideoFileImpl>();
            // OpenCV's own AVI writer, not whatever FFmpeg or GStreamer offer.
            if (pFile->m_writer.open(pszPath, cv::CAP_OPENCV_MJPEG,
                                     cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), dFps,
                                     cv::Size(nWidth, nHeight), true))
                return pFile.release();
            *pError = "the Motion-JPEG writer did not open the file";
            return nullptr;
        });
#endif
    }

    bool ShowWindow(const char* pszName, const cv::Mat& image, std::string* pError) override {
        return Guarded(pError, false, [&] {
            cv::namedWindow(pszName, cv::WINDOW_AUTOSIZE | cv::WINDOW_GUI_NORMAL);
            cv::imshow(pszName, image);
            return true;
        });
    }

    int WaitKey(int nMilliseconds, std::string* pError) override {
        return Guarded(pError, kWaitKeyFailed, [&] { return cv::waitKey(nMilliseconds); });
    }

    bool WindowVisible(const char* pszName) override {
        return Guarded(nullptr, false,
                       [&] { return cv::getWindowProperty(pszName, cv::WND_PROP_VISIBLE) >= 1; });
    }

    void DestroyWindow(const char* pszName) override {
        // No such window, or none can be destroyed: nothing to close.
        Guarded(nullptr, 0, [&] {
            cv::destroyWindow(pszName);
            return 0;
        });
    }
};

}  // namespace

extern "C" PIXLANE_IMAGEIO_EXPORT CImageIo* PixlaneImageIo(int nVersion) {
    static CImageIoImpl s_io;
    return nVersion == kImageIoVersion ? &s_io : nullptr;
}
