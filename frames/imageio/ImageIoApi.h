// The interface of the image module (pixlane_imageio): OpenCV's image codecs and its windows.
// Shared by the module and by the loader in frames/ImageIo.cpp; plain C++ and OpenCV only.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

// A Motion-JPEG AVI file being written by OpenCV's own writer (no other library). Nothing throws
// across it either.
class CVideoFile {
public:
    // Appends a frame of the size and kind the file was opened with (8-bit B, G, R).
    virtual bool Write(const cv::Mat& image, std::string* pError) = 0;
    // Finishes the file (its index) and frees the object.
    virtual void Close() = 0;

protected:
    ~CVideoFile() = default;
};

// What the module does. Nothing throws across it (not even std::bad_alloc): failures come back
// as false, an empty Mat, nullptr or kWaitKeyFailed, with the reason in *pError (UTF-8). The
// object lives as long as the process.
class CImageIo {
public:
    // Decodes an image file's bytes, in any format the library reads, as 8-bit B, G, R. An
    // empty result without *pError set means the bytes are no image the library knows.
    virtual cv::Mat DecodeImage(const cv::Mat& encoded, std::string* pError) = 0;
    // Encodes image in the format that pszExtension names (".jpg": JPEG at the library's
    // default quality).
    virtual bool EncodeImage(const char* pszExtension, const cv::Mat& image,
                             std::vector<uchar>* pEncoded, std::string* pError) = 0;

    // Starts a Motion-JPEG AVI at pszPath of nWidth x nHeight colour frames; nullptr when the
    // writer cannot open it.
    virtual CVideoFile* OpenMjpegAvi(const char* pszPath, double dFps, int nWidth, int nHeight,
                                     std::string* pError) = 0;

    // A named window sized to its image, drawn in the application's own Qt event loop.
    virtual bool ShowWindow(const char* pszName, const cv::Mat& image, std::string* pError) = 0;
    // Runs the event loop up to nMilliseconds (0: until a key); the key, -1 on time-out, or
    // kWaitKeyFailed with the reason in *pError.
    virtual int WaitKey(int nMilliseconds, std::string* pError) = 0;
    // False also when the window cannot be asked.
    virtual bool WindowVisible(const char* pszName) = 0;
    // Destroys the window; nothing happens when there is none or it cannot be destroyed.
    virtual void DestroyWindow(const char* pszName) = 0;

protected:
    ~CImageIo() = default;
};

// Raised with every change to CImageIo, so that a module from another build is refused
// rather than called through a different table.
inline constexpr int kImageIoVersion = 3;

// What WaitKey returns when waiting failed.
inline constexpr int kWaitKeyFailed = -1000;

// The module's one export, extern "C": its CImageIo when nVersion is its own, else nullptr.
inline constexpr char kImageIoEntry[] = "PixlaneImageIo";
using PFN_PIXLANE_IMAGE_IO = CImageIo* (*)(int nVersion);
