// The image module: everything that needs OpenCV's imgcodecs and highgui, loaded on first use.
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#if defined(PIXLANE_HAVE_VIDEOIO)
#include <opencv2/videoio.hpp>
#endif

#include <memory>

#include "frames/imageio/ImageIoApi.h"

#if defined(_WIN32)
#define PIXLANE_IMAGEIO_EXPORT __declspec(dllexport)
#else
#define PIXLANE_IMAGEIO_EXPORT __attribute__((visibility("default")))
#endif

namespace {

#if defined(PIXLANE_HAVE_VIDEOIO)
class CVideoFileImpl final : public CVideoFile {
public:
    cv::VideoWriter m_writer;

    bool Write(const cv::Mat& image, std::string* pError) override {
        try {
            m_writer.write(image);
            return true;
        } catch (const std::exception& e) {
            *pError = e.what();
            return false;
        }
    }

    void Close() override {
        try {
            m_writer.release();
        } catch (const std::exception&) {
            // The file ends where it ends; the object goes all the same.
        }
        delete this;
    }
};
#endif

class CImageIoImpl final : public CImageIo {
public:
    cv::Mat DecodeImage(const cv::Mat& encoded, std::string* pError) override {
        try {
            return cv::imdecode(encoded, cv::IMREAD_COLOR);
        } catch (const cv::Exception& e) {
            // OpenCV refuses images past its own pixel limits by throwing.
            *pError = e.what();
            return {};
        }
    }

    bool EncodeImage(const char* pszExtension, const cv::Mat& image, std::vector<uchar>* pEncoded,
                     std::string* pError) override {
        try {
            return cv::imencode(pszExtension, image, *pEncoded);
        } catch (const cv::Exception& e) {
            *pError = e.what();
            return false;
        }
    }

    CVideoFile* OpenMjpegAvi(const char* pszPath, double dFps, int nWidth, int nHeight,
                             std::string* pError) override {
#if !defined(PIXLANE_HAVE_VIDEOIO)
        (void)pszPath, (void)dFps, (void)nWidth, (void)nHeight;
        *pError = "this build's OpenCV has no video module";
        return nullptr;
#else
        try {
            auto pFile = std::make_unique<CVideoFileImpl>();
            // OpenCV's own AVI writer, not whatever FFmpeg or GStreamer offer.
            if (pFile->m_writer.open(pszPath, cv::CAP_OPENCV_MJPEG,
                                     cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), dFps,
                                     cv::Size(nWidth, nHeight), true))
                return pFile.release();
            *pError = "the Motion-JPEG writer did not open the file";
        } catch (const std::exception& e) {
            *pError = e.what();
        }
        return nullptr;
#endif
    }

    void ShowWindow(const char* pszName, const cv::Mat& image) override {
        cv::namedWindow(pszName, cv::WINDOW_AUTOSIZE | cv::WINDOW_GUI_NORMAL);
        cv::imshow(pszName, image);
    }

    int WaitKey(int nMilliseconds) override {
        return cv::waitKey(nMilliseconds);
    }

    bool WindowVisible(const char* pszName) override {
        try {
            return cv::getWindowProperty(pszName, cv::WND_PROP_VISIBLE) >= 1;
        } catch (const cv::Exception&) {
            return false;
        }
    }

    void DestroyWindow(const char* pszName) override {
        try {
            cv::destroyWindow(pszName);
        } catch (const cv::Exception&) {
            // No such window: nothing to close.
        }
    }
};

}  // namespace

extern "C" PIXLANE_IMAGEIO_EXPORT CImageIo* PixlaneImageIo(int nVersion) {
    static CImageIoImpl s_io;
    return nVersion == kImageIoVersion ? &s_io : nullptr;
}
