// File faults of 保存 and 发送: a full disk, broken and hostile image files, and frame sizes
// whose byte counts overflow 32 bits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QtEndian>
#include <array>
#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>

#include "frames/FrameCodec.h"
#include "app/Preview.h"
#include "support/DlgFixture.h"
#include "support/FileSizeLimit.h"
#include "support/Pty.h"

// Failure messages show text, not UTF-16 units.
void PrintTo(const QString& strText, std::ostream* pOut) {
    *pOut << strText.toStdString();
}

namespace {

// ---- Measuring memory ----

int64_t StatusKb(const char* pszField) {
    std::ifstream status("/proc/self/status");
    for (std::string strLine; std::getline(status, strLine);) {
        if (strLine.rfind(pszField, 0) == 0) return std::stoll(strLine.substr(strlen(pszField)));
    }
    return -1;
}

// The highest resident memory since Reset, above what was resident then. The kernel's peak
// is reset where it allows; otherwise only a new peak above the old one shows.
class CPeakMemory {
public:
    void Reset() {
        std::ofstream("/proc/self/clear_refs") << "5";
        m_nBaseKb = StatusKb("VmRSS:");
    }
    int64_t GrowthMb() const { return (StatusKb("VmHWM:") - m_nBaseKb) / 1024; }

private:
    int64_t m_nBaseKb = 0;
};

// A decoder that fills a 20000 x 20000 image touches over a gigabyte; files that are refused
// in time cost next to nothing.
constexpr int64_t kMemoryBoundMb = 100;

// ---- Image files ----

QByteArray Encode(const char* pszExt, const cv::Mat& image, const std::vector<int>& params = {}) {
    std::vector<uchar> buffer;
    EXPECT_TRUE(cv::imencode(pszExt, image, buffer, params)) << pszExt;
    return QByteArray(reinterpret_cast<const char*>(buffer.data()),
                      static_cast<int>(buffer.size()));
}

cv::Mat Noise(int nWidth, int nHeight, int nType = CV_8UC3) {
    cv::Mat image(nHeight, nWidth, nType);
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(nType == CV_32FC3 ? 1 : 256));
    return image;
}

void PutBig(QByteArray& bytes, int nOffset, uint32_t nValue, int nCount = 4) {
    for (int i = 0; i < nCount; ++i)
        bytes[nOffset + i] = static_cast<char>(nValue >> (8 * (nCount - 1 - i)));
}
void PutLittle(QByteArray& bytes, int nOffset, uint32_t nValue, int nCount = 4) {
    for (int i = 0; i < nCount; ++i) bytes[nOffset + i] = static_cast<char>(nValue >> (8 * i));
}

uint32_t Crc32(const QByteArray& bytes) {
    uint32_t nCrc = 0xFFFFFFFFu;
    for (char ch : bytes) {
        nCrc ^= static_cast<uint8_t>(ch);
        for (int k = 0; k < 8; ++k) nCrc = (nCrc & 1) ? 0xEDB88320u ^ (nCrc >> 1) : nCrc >> 1;
    }
    return ~nCrc;
}

// A little-endian TIFF of 8-bit RGB pixels with the given directory entries (tag, type,
// count, value or offset) and extra bytes after the directory.
QByteArray Tiff(std::vector<std::array<uint32_t, 4>> entries, const QByteArray& tail,
                uint32_t nTailOffset) {
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    const auto put16 = [&](uint32_t n) {
        tiff.append(static_cast<char>(n)).append(static_cast<char>(n >> 8));
    };
    const auto put32 = [&](uint32_t n) {
        put16(n & 0xFFFF);
        put16(n >> 16);
    };
    put16(static_cast<uint32_t>(entries.size()));
    for (const auto& e : entries) {
        put16(e[0]);
        put16(e[1]);
        put32(e[2]);
        if (e[1] == 3 && e[2] == 1) {
            put16(e[3]);
            put16(0);
        } else {
            put32(e[3]);
        }
    }
    put32(0);
    EXPECT_EQ(static_cast<uint32_t>(tiff.size()), nTailOffset);
    return tiff + tail;
}

// A 20000 x 20000 TIFF of about 160 KB that really decodes: every strip offset points at the
// same deflated row of zeros.
QByteArray TiffBomb() {
    constexpr uint32_t kSide = 20000;
    const QByteArray row = qCompress(QByteArray(kSide * 3, '\0'), 9).mid(4);  // zlib stream
    const uint32_t nTail = 8 + 2 + 10 * 12 + 4;
    const uint32_t nBits = nTail, nOffsets = nBits + 6, nCounts = nOffsets + 4 * kSide;
    const uint32_t nRow = nCounts + 4 * kSide;
    QByteArray offsets(4 * kSide, '\0');
    QByteArray counts(4 * kSide, '\0');
    for (uint32_t i = 0; i < kSide; ++i) {
        PutLittle(offsets, 4 * i, nRow);
        PutLittle(counts, 4 * i, static_cast<uint32_t>(row.size()));
    }
    const QByteArray tail = QByteArray("\x08\0\x08\0\x08\0", 6) + offsets + counts + row;
    return Tiff({{256, 4, 1, kSide},
                 {257, 4, 1, kSide},
                 {258, 3, 3, nBits},
                 {259, 3, 1, 8},
                 {262, 3, 1, 2},
                 {273, 4, kSide, nOffsets},
                 {277, 3, 1, 3},
                 {278, 4, 1, 1},
                 {279, 4, kSide, nCounts},
                 {284, 3, 1, 1}},
                tail, nTail);
}

// A 16 x 16 image in one 16384 x 16384 tile: the decoder sizes its buffer by the tile.
QByteArray TiffHugeTile() {
    const uint32_t nTail = 8 + 2 + 11 * 12 + 4;
    const QByteArray data = qCompress(QByteArray(64, '\0')).mid(4);
    QByteArray tail("\x08\0\x08\0\x08\0", 6);
    return Tiff({{256, 3, 1, 16},
                 {257, 3, 1, 16},
                 {258, 3, 3, nTail},
                 {259, 3, 1, 8},
                 {262, 3, 1, 2},
                 {277, 3, 1, 3},
                 {284, 3, 1, 1},
                 {322, 4, 1, 16384},
                 {323, 4, 1, 16384},
                 {324, 4, 1, nTail + 6},
                 {325, 4, 1, static_cast<uint32_t>(data.size())}},
                tail + data, nTail);
}

QByteArray ReplaceOnce(QByteArray bytes, const QByteArray& from, const QByteArray& to) {
    const int nAt = bytes.indexOf(from);
    EXPECT_GE(nAt, 0) << from.toStdString();
    return nAt < 0 ? bytes : bytes.replace(nAt, from.size(), to);
}

// The codestream's SIZ segment starts at the FF 4F FF 51 marker pair.
QByteArray ClaimJpeg2000(QByteArray bytes) {
    const int nSiz = bytes.indexOf(QByteArray("\xff\x4f\xff\x51"));
    EXPECT_GE(nSiz, 0);
    PutBig(bytes, nSiz + 8, 20000);
    PutBig(bytes, nSiz + 12, 20000);
    return bytes;
}

struct CFormatCase {
    const char* pszFile;
    std::function<QByteArray()> fnReal;  // a small real file, or nothing to check for loading
    std::function<QByteArray(const QByteArray&)> fnHuge;  // a header claiming a huge image
    const char* pszClaim;
};

// Every format the decoder reads: a real file loads, one with a huge header is refused unread.
std::vector<CFormatCase> FormatCases() {
    const cv::Mat image = Noise(48, 32);
    const cv::Mat hdr = Noise(48, 32, CV_32FC3);
    return {
        {"a.png", [=] { return Encode(".png", image); },
         [](QByteArray b) {
             PutBig(b, 16, 20000);
             PutBig(b, 20, 20000);
             PutBig(b, 29, Crc32(b.mid(12, 17)));
             return b;
         },
         "20000 × 20000"},
        {"a.jpg", [=] { return Encode(".jpg", image); },
         [](QByteArray b) {
             const int nSof = b.indexOf(QByteArray("\xff\xc0"));
             PutBig(b, nSof + 5, 20000, 2);
             PutBig(b, nSof + 7, 20000, 2);
             return b;
         },
         "20000 × 20000"},
        {"progressive.jpg",
         [=] {
             return Encode(".jpg", image, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
         },
         [](QByteArray b) {
             const int nSof = b.indexOf(QByteArray("\xff\xc2"));
             PutBig(b, nSof + 5, 20000, 2);
             PutBig(b, nSof + 7, 20000, 2);
             return b;
         },
         "20000 × 20000"},
        {"a.bmp", [=] { return Encode(".bmp", image); },
         [](QByteArray b) {
             PutLittle(b, 18, 20000);
             PutLittle(b, 22, 20000);
             return b;
         },
         "20000 × 20000"},
        {"a.tif", [=] { return Encode(".tiff", image); },
         [](const QByteArray&) { return TiffBomb(); }, "20000 × 20000"},
        {"tile.tif", nullptr, [](const QByteArray&) { return TiffHugeTile(); }, "16384 × 16384"},
        {"lossy.webp",
         [=] {
             return Encode(".webp", image, {cv::IMWRITE_WEBP_QUALITY, 90});
         },
         [](QByteArray b) {
             EXPECT_EQ(b.mid(12, 4), "VP8 ");
             PutLittle(b, 26, 16383, 2);
             PutLittle(b, 28, 16383, 2);
             return b;
         },
         "16383 × 16383"},
        {"lossless.webp", [=] { return Encode(".webp", image); },
         [](QByteArray b) {
             EXPECT_EQ(b.mid(12, 4), "VP8L");
             // Width - 1 and height - 1 in 14 bits each, after the signature byte.
             const uint32_t nBits = qFromLittleEndian<uint32_t>(b.constData() + 21);
             PutLittle(b, 21, (nBits & ~((1u << 28) - 1)) | 16383u | (16383u << 14));
             return b;
         },
         "16384 × 16384"},
        {"a.hdr", [=] { return Encode(".hdr", hdr); },
         [](const QByteArray& b) { return ReplaceOnce(b, "-Y 32 +X 48", "-Y 20000 +X 20000"); },
         "20000 × 20000"},
        {"a.ppm", [=] { return Encode(".ppm", image); },
         [](const QByteArray& b) { return ReplaceOnce(b, "48 32", "20000 20000"); },
         "20000 × 20000"},
        {"a.pam", [=] { return Encode(".pam", image); },
         [](const QByteArray& b) {
             return ReplaceOnce(ReplaceOnce(b, "WIDTH 48", "WIDTH 20000"), "HEIGHT 32",
                                "HEIGHT 20000");
         },
         "20000 × 20000"},
        {"a.pfm", [=] { return Encode(".pfm", hdr); },
         [](const QByteArray& b) { return ReplaceOnce(b, "48 32", "20000 20000"); },
         "20000 × 20000"},
        {"a.ras", [=] { return Encode(".ras", image); },
         [](QByteArray b) {
             PutBig(b, 4, 20000);
             PutBig(b, 8, 20000);
             return b;
         },
         "20000 × 20000"},
        {"a.jp2", [=] { return Encode(".jp2", image); }, ClaimJpeg2000, "20000 × 20000"},
        {"a.j2k",
         [=] {
             const QByteArray jp2 = Encode(".jp2", image);
             return jp2.mid(jp2.indexOf(QByteArray("\xff\x4f\xff\x51")));
         },
         ClaimJpeg2000, "20000 × 20000"},
        {"a.exr", [=] { return Encode(".exr", hdr); },
         [](QByteArray b) {
             const QByteArray attribute("dataWindow\0box2i\0", 17);
             const int nBox = b.indexOf(attribute) + attribute.size() + 4;
             PutLittle(b, nBox + 8, 19999);
             PutLittle(b, nBox + 12, 19999);
             return b;
         },
         "20000 × 20000"},
    };
}

// ---- The fixture ----

class FileFaultTest : public CDlgTest {
protected:
    void SetUp() override {
        m_dlg.m_pfnChooseImageFile = [this](QWidget*) { return m_strPick; };
        Press(IDC_OPEN);
        ASSERT_TRUE(m_dlg.m_ctrlComm.GetPortOpen());
        m_dlg.m_ctrlHex->setChecked(true);
    }
    void TearDown() override { ClosePreview(); }

    QString WriteFile(const QString& strName, const QByteArray& content) {
        const QString strPath = m_files.filePath(strName);
        QFile file(strPath);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << strPath.toStdString();
        EXPECT_EQ(file.write(content), content.size());
        return strPath;
    }
    // Receives bytes as the receive path does in hex mode.
    void Receive(const QByteArray& bytes) {
        g_strRawData += bytes;
        m_dlg.m_strReceive += bytes.toHex(' ').toUpper() + ' ';
        m_dlg.UpdateData(false);
    }
    // Presses 发送 with strPath picked; true when nothing reached the device.
    bool SendsNothing(const QString& strPath) {
        m_strPick = strPath;
        Press(IDC_SEND);
        return m_pty.Read(1, 300).isEmpty();
    }
    // 保存 now writes the JPEG of frame (160 x 120), empties both stores, and the file is
    // removed again for the next case.
    void ExpectSavedAgain(const QByteArray& frame) {
        cv::Mat image = cv::Mat::zeros(120, 160, CV_8UC3);
        DecodeFrame565(frame, static_cast<int32_t>(frame.size()), image);
        const QByteArray expected = Encode(".jpg", image);
        m_watcher.m_boxes.clear();
        Press(IDC_SAVE);
        EXPECT_EQ(OnlyMessage(), "保存成功!");
        const QStringList saved = Entries(m_dir.path());
        ASSERT_EQ(saved.size(), 1);
        QFile file(m_dir.filePath(saved[0]));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll() == expected) << "the file is not the kept frame";
        EXPECT_TRUE(file.remove());
        EXPECT_TRUE(g_strRawData.isEmpty());
        EXPECT_TRUE(m_dlg.m_strReceive.isEmpty());
        EXPECT_TRUE(Field()->Text().isEmpty());
    }
    QStringList Entries(const QString& strDir) const {
        return QDir(strDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                      QDir::NoDotAndDotDot);
    }
    // The one message shown since the last clear, or an empty text.
    QString OnlyMessage() const {
        EXPECT_EQ(m_watcher.m_boxes.size(), 1u) << m_watcher.Texts().join(" | ").toStdString();
        return m_watcher.m_boxes.size() == 1 ? m_watcher.m_boxes[0].strText : QString();
    }

    QTemporaryDir m_files;  // the picked files, apart from where frames are saved
    QString m_strPick;
    CPty m_pty;
    CPortLink m_link{8, m_pty.SlavePath()};
    CPeakMemory m_memory;
};

// ---- Saving into a full disk ----

TEST_F(FileFaultTest, SavingIntoAFullDiskSaysSoLeavesNoFileAndKeepsTheFrame) {
    // Noise makes a JPEG of tens of kilobytes; a smooth frame one of a few, small enough to
    // sit in a write buffer whole.
    const QByteArray noise(reinterpret_cast<const char*>(Noise(160, 120, CV_8UC2).data), 38400);
    QByteArray smooth(38400, '\0');
    for (int i = 0; i < smooth.size(); i += 2) smooth[i] = static_cast<char>(i / 320);
    const struct {
        const char* pszFrame;
        QByteArray frame;
        rlim_t nRoom;
    } kCases[] = {{"noise", noise, 0},
                  {"noise", noise, 512},
                  {"noise", noise, 8192},
                  {"smooth", smooth, 1024}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.pszFrame << ", room " << c.nRoom);
        m_watcher.m_boxes.clear();
        const int nPreviews = m_watcher.m_nPreviewsAnswered;
        Receive(c.frame);
        {
            CFileSizeLimit full(c.nRoom);
            ASSERT_TRUE(full.IsSet());
            m_watcher.m_fnOnBox = [&](const CSeenBox&) { full.Restore(); };
            Press(IDC_SAVE);
        }
        m_watcher.m_fnOnBox = nullptr;
        const QString strMessage = OnlyMessage();
        EXPECT_EQ(m_watcher.m_boxes.front().icon, QMessageBox::Critical);
        EXPECT_TRUE(strMessage.contains(".jpg")) << strMessage.toStdString();
        EXPECT_TRUE(strMessage.contains(QString::fromLocal8Bit(strerror(EFBIG))))
            << strMessage.toStdString();
        // Neither the frame's name nor a temporary file is left.
        EXPECT_EQ(Entries(m_dir.path()), QStringList());
        EXPECT_EQ(m_watcher.m_nPreviewsAnswered, nPreviews + 1);
        // The frame is kept: with room again, 保存 writes the very same frame.
        EXPECT_TRUE(g_strRawData == c.frame);
        EXPECT_EQ(Field()->Text().size(), c.frame.size() * 3);
        ASSERT_NO_FATAL_FAILURE(ExpectSavedAgain(c.frame));
    }
    // With room again, the same frame saves whole.
    Receive(smooth);
    m_watcher.m_boxes.clear();
    Press(IDC_SAVE);
    EXPECT_EQ(OnlyMessage(), "保存成功!");
    const QStringList saved = Entries(m_dir.path());
    ASSERT_EQ(saved.size(), 1);
    EXPECT_FALSE(cv::imread(QFile::encodeName(m_dir.filePath(saved[0])).toStdString()).empty());
}

// ---- Broken and hostile files for 发送 ----

TEST_F(FileFaultTest, BrokenFilesAreRefusedByNameWithoutSendingOrHanging) {
    const QByteArray jpeg = Encode(".jpg", Noise(160, 120));
    const QByteArray png = Encode(".png", Noise(160, 120));
    QByteArray random(5000, '\0');
    QRandomGenerator generator(9);
    for (char& b : random) b = static_cast<char>(generator.bounded(256));

    QDir(m_files.path()).mkdir("folder.jpg");
    const QString strFifo = m_files.filePath("pipe.jpg");
    ASSERT_EQ(mkfifo(QFile::encodeName(strFifo).constData(), 0600), 0);
    const struct {
        QString strPath;
        const char* pszHint;
    } kCases[] = {
        {WriteFile("cut.jpg", jpeg.left(jpeg.size() * 6 / 10)), "不完整"},
        {WriteFile("cut-in-header.jpg", jpeg.left(300)), "不完整"},
        {WriteFile("cut.png", png.left(png.size() * 6 / 10)), "不是可识别的图像"},
        {WriteFile("random.jpg", random), "不是可识别的图像"},
        {WriteFile("png-magic-only.png", png.left(8)), "不是可识别的图像"},
        {m_files.filePath("folder.jpg"), "文件夹"},
        {strFifo, "不是普通文件"},
        {"/dev/zero", "不是普通文件"},
    };

    // Opening a pipe nobody writes to would block for ever: a writer that shows up late
    // unblocks such an open and records that it happened.
    std::atomic<bool> bPipeOpened{false};
    std::jthread rescuer([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            // Succeeds only while some reader has the pipe open.
            const int nFd = open(QFile::encodeName(strFifo).constData(), O_WRONLY | O_NONBLOCK);
            if (nFd >= 0) {
                bPipeOpened = true;
                close(nFd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.strPath.toStdString());
        m_watcher.m_boxes.clear();
        m_memory.Reset();
        EXPECT_TRUE(SendsNothing(c.strPath));
        const QString strMessage = OnlyMessage();
        EXPECT_TRUE(strMessage.contains(QDir::toNativeSeparators(c.strPath)))
            << strMessage.toStdString();
        EXPECT_TRUE(strMessage.contains(QString::fromUtf8(c.pszHint))) << strMessage.toStdString();
        EXPECT_EQ(FindPreviewWindow(), nullptr);
        EXPECT_LT(m_memory.GrowthMb(), kMemoryBoundMb);
    }
    rescuer.request_stop();
    rescuer.join();
    EXPECT_FALSE(bPipeOpened) << "the pipe was opened and waited on";
}

TEST_F(FileFaultTest, EveryFormatLoadsButAHugeHeaderIsRefusedBeforeDecoding) {
    for (const CFormatCase& c : FormatCases()) {
        SCOPED_TRACE(c.pszFile);
        if (c.fnReal) {
            // The header readers must not turn real files away.
            const QByteArray real = c.fnReal();
            const cv::Mat decoded =
                cv::imdecode(cv::Mat(1, real.size(), CV_8UC1, const_cast<char*>(real.constData())),
                             cv::IMREAD_COLOR);
            ASSERT_FALSE(decoded.empty());
            SetField(IDC_WIDTH, QString::number(decoded.cols));
            SetField(IDC_HEIGHT, QString::number(decoded.rows));
            m_watcher.m_boxes.clear();
            m_strPick = WriteFile(QStringLiteral("real-") + c.pszFile, real);
            Press(IDC_SEND);
            const QByteArray expected = EncodeSendFrame(decoded, decoded.cols, decoded.rows);
            EXPECT_EQ(m_pty.Read(expected.size(), 3000), expected);
            EXPECT_TRUE(m_watcher.m_boxes.empty()) << m_watcher.Texts().join(" | ").toStdString();
        }
        const QString strPath = WriteFile(QStringLiteral("huge-") + c.pszFile,
                                          c.fnHuge(c.fnReal ? c.fnReal() : QByteArray()));
        m_watcher.m_boxes.clear();
        m_memory.Reset();
        EXPECT_TRUE(SendsNothing(strPath));
        const QString strMessage = OnlyMessage();
        EXPECT_TRUE(strMessage.contains(QDir::toNativeSeparators(strPath)))
            << strMessage.toStdString();
        EXPECT_TRUE(strMessage.contains(QString::fromUtf8(c.pszClaim))) << strMessage.toStdString();
        EXPECT_EQ(FindPreviewWindow(), nullptr);
        EXPECT_LT(m_memory.GrowthMb(), kMemoryBoundMb);
    }
}

// ---- Frame sizes that overflow 32-bit byte counts ----

TEST_F(FileFaultTest, OverflowingFrameSizesAreRefusedForSaveAndSendAndTheDataIsKept) {
    const struct {
        const char* pszWidth;
        const char* pszHeight;
        const char* pszShown;
    } kCases[] = {
        {"65536", "65536", "65536 × 65536"},        // 2^32 pixels: 0 in 32 bits
        {"2147483647", "2", "2147483647 × 2"},      // -2 in 32 bits
        {"65536", "32768", "65536 × 32768"},        // INT_MIN in 32 bits
        {"46341", "46341", "46341 × 46341"},        // just past INT_MAX
        {"99999999999", "3", "2147483647 × 3"},     // the field clamps, the size is still refused
        {"-2147483648", "-1", "-2147483648 × -1"},  // a positive product from negative sides
        {"8193", "8192", "8193 × 8192"},            // the first size past the frame limit
    };
    m_strPick = WriteFile("frame.png", Encode(".png", Noise(160, 120)));
    Receive(QByteArray(38400, '\x5A'));
    const QByteArray rawBefore = g_strRawData;
    const QByteArray textBefore = m_dlg.m_strReceive;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszShown);
        SetField(IDC_WIDTH, c.pszWidth);
        SetField(IDC_HEIGHT, c.pszHeight);
        for (const int nID : {IDC_SAVE, IDC_SEND}) {
            m_watcher.m_boxes.clear();
            m_memory.Reset();
            Press(nID);
            const QString strMessage = OnlyMessage();
            EXPECT_TRUE(strMessage.contains(QString::fromUtf8(c.pszShown)))
                << strMessage.toStdString();
            EXPECT_TRUE(m_pty.Read(1, 200).isEmpty());
            EXPECT_EQ(FindPreviewWindow(), nullptr);
            EXPECT_LT(m_memory.GrowthMb(), kMemoryBoundMb);
            EXPECT_TRUE(g_strRawData == rawBefore);
            EXPECT_TRUE(m_dlg.m_strReceive == textBefore);
            EXPECT_TRUE(Field()->Text() == textBefore);
        }
    }
    EXPECT_TRUE(QDir(m_dir.path()).entryList({"*.jpg"}, QDir::Files).isEmpty());
}

}  // namespace
