// pixlane-cli decode: frames in a dump of the line (raw bytes, or hex text copied from a serial
// terminal), cut by the wire format and decoded as capture decodes them.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <opencv2/core.hpp>
#include <vector>

#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "frames/FrameFile.h"
#include "frames/SessionLog.h"
#include "frames/WireFramer.h"
#include "frames/WireHexText.h"
#include "frames/WirePixels.h"

namespace {

// Turns a dump file into image files in one pass from the skip offset. Run settles how to read it:
// text at that offset switches to hex, and a times file beside a .bin supplies arrival times. It
// then picks one of two paths: RunBackToBack cuts by size alone, while RunFramed pulls pieces from
// NextChunk, feeds them to a CWireFramer and decodes the frames it reports. Both paths end in
// WriteImage and share the open file, whose position records how far reading has come, and m_wire,
// which must be final before either starts.
constexpr qint64 kReadChunk = 1 << 20;
constexpr int kSniffBytes = 4096;

// Text in a file (a dump, a terminal's log): printable characters and line ends only. Whether
// it holds hex is for the hex reader to say; text is never decoded as pixels.
bool LooksLikeText(const QByteArray& head) {
    // An empty head, as when the skip lands at or past the end, counts as binary, so the reading
    // mode stays as the options gave it.
    if (head.isEmpty()) return false;
    for (const char c : head) {
        const auto u = static_cast<uchar>(c);
        // One byte outside tab, line ends and 0x20 to 0x7E makes the whole head binary. That
        // includes the bytes of UTF-8 characters beyond ASCII, so a log holding them is not
        // switched to hex here.
        if (u != '\n' && u != '\r' && u != '\t' && (u < 0x20 || u > 0x7E)) return false;
    }
    return true;
}

// Good for a single Run: the file position, the record index and the hex counts carry on from
// where they stopped. The options and the console are held by reference and must outlive the
// object.
class CDecode {
public:
    CDecode(const CCliOptions& options, CCliConsole& console)
        : m_options(options), m_console(console), m_wire(options.m_wire) {}

    int Run() {
        m_strShown = QDir::toNativeSeparators(m_options.m_strInput);
        if (QFileInfo(m_options.m_strInput).isDir()) {
            m_console.Error(QStringLiteral("无法读取 \"%1\": 这是一个文件夹。").arg(m_strShown));
            return kExitReadFailed;
        }
        m_file.setFileName(m_options.m_strInput);
        if (!m_file.open(QIODevice::ReadOnly)) {
            m_console.Error(
                QStringLiteral("无法打开 \"%1\": %2").arg(m_strShown, m_file.errorString()));
            return kExitReadFailed;
        }
        // Done before the sniff and before any read, so that everything after it, the text test
        // included, sees only what follows the skipped bytes.
        if (!m_file.seek(m_options.m_nSkip)) return ReadFailed();
        // peek leaves the position alone, so the sniffed bytes are read again as data.
        if (!m_wire.m_bHex && LooksLikeText(m_file.peek(kSniffBytes))) {
            m_wire.m_bHex = true;
            m_console.Note(QStringLiteral("\"%1\" 是文本, 按十六进制文本读取 (%2)。")
                               .arg(m_strShown, WireLine(m_wire)));
        }
        // The times must be known before the next two statements: they decide whether the gap
        // keeps its value or becomes 0, and whether gap framing can go through the framer.
        if (const int nExit = ReadTimes(); nExit != kExitOk) return nExit;
        if (!m_bTimed) m_wire.m_nGapMs = 0;  // a file has no pauses: frames lie back to back
        return m_wire.m_framing == EFraming::Gap && !m_wire.m_bHex && !m_bTimed ? RunBackToBack()
                                                                                : RunFramed();
    }

private:
    // NAME.times beside NAME.bin: the pauses cut the dump as they cut the line when it came.
    int ReadTimes() {
        // The test is case-sensitive: for any other ending m_strTimesPath stays empty and the dump
        // is read as untimed. A times file that is absent is no error, but one that exists and
        // cannot be read ends the run rather than falling back to untimed cutting.
        if (!m_options.m_strInput.endsWith(QLatin1String(".bin"))) return kExitOk;
        m_strTimesPath = SessionTimesPath(m_options.m_strInput);
        if (!QFileInfo::exists(m_strTimesPath)) return kExitOk;
        QString strError;
        if (!ReadSessionTimes(m_strTimesPath, m_file.size(), &m_times, &strError)) {
            m_console.Error(strError);
            return kExitReadFailed;
        }
        m_bTimed = true;
        // One quiet mark anywhere changes how NextChunk treats every delivery; a session with none
        // is cut by its recorded times alone.
        for (const CSessionRecord& record : m_times.m_records)
            m_bQuietMarks = m_bQuietMarks || record.m_kind == CSessionRecord::EKind::Quiet;
        // A gap of 0 means none was given. It is then derived from the serial settings stored with
        // the session, or from default settings when those do not parse.
        if (m_wire.m_nGapMs == 0) {
            const std::optional<CSerialSettings> settings =
                ParseSerialSettings(m_times.m_strSettings, nullptr);
            m_wire.m_nGapMs = DefaultGapMs(settings ? *settings : CSerialSettings{});
        }
        m_console.Note(QStringLiteral("按 %1 中的到达时间分帧 (静默超过 %2 ms 即结束一帧)。")
                           .arg(QDir::toNativeSeparators(m_strTimesPath))
                           .arg(m_wire.m_nGapMs));
        return kExitOk;
    }

    // The next piece of the dump and when it came: a delivery of the session, or a chunk of a
    // file without times. *pQuiet: the capture that logged it found the line quiet before it.
    // Empty at the end.
    QByteArray NextChunk(int64_t* pMs, bool* pQuiet) {
        *pQuiet = false;
        if (!m_bTimed) return m_file.read(kReadChunk);
        while (m_nNextRecord < m_times.m_records.size()) {
            // The index moves on even for records that are passed over, so each is looked at once.
            // A quiet mark before a passed-over record still counts for the delivery finally
            // returned.
            const CSessionRecord& record = m_times.m_records[m_nNextRecord++];
            if (record.m_kind == CSessionRecord::EKind::Quiet) *pQuiet = true;
            if (record.m_kind != CSessionRecord::EKind::Received) continue;
            const int64_t nEnd = record.m_nOffset + record.m_nBytes;
            // Also passes over records without bytes, which would otherwise return an empty chunk
            // and look like the end of the dump.
            if (nEnd <= m_file.pos()) continue;  // before --skip
            // Where the capture marked its quiet moments, only those were pauses, as live:
            // bytes held while it was kept from running were none.
            *pMs = m_bQuietMarks && !*pQuiet && m_bFed
                       ? std::min(record.m_nMs, m_nLastMs + m_wire.m_nGapMs - 1)
                       : record.m_nMs;
            // Keeps the adjusted time, not the recorded one, so the next delivery is measured from
            // what the framer was told. With a gap of 20 ms and the last delivery at 1000, an
            // unmarked one recorded at 1500 becomes 1019, and the next, recorded at 1510, becomes
            // 1038; neither reaches the gap.
            m_nLastMs = *pMs;
            m_bFed = true;
            // Reads from the current position, not from the record's offset, so a delivery that
            // straddles the skip loses only its front: with a skip of 100, a record of 64 bytes at
            // offset 64 ends at 128 and yields 28 bytes.
            return m_file.read(nEnd - m_file.pos());
        }
        *pMs = m_nLastMs;  // bytes the times do not name came last
        return m_file.read(kReadChunk);
    }

    int ReadFailed() {
        m_console.Error(
            QStringLiteral("无法读取 \"%1\": %2").arg(m_strShown, m_file.errorString()));
        return kExitReadFailed;
    }

    // Bare frames: whole frames from the (skipped) start, the first or all of them.
    int RunBackToBack() {
        const int64_t nFrameBytes = m_wire.FrameBytes();
        const int64_t nSize = m_file.size();
        // A skip beyond the end gives 0 rather than a negative count, and so ends in the message
        // below.
        const int64_t nUsable = std::max<int64_t>(0, nSize - m_options.m_nSkip);
        const int64_t nFrames = nUsable / nFrameBytes;
        if (nFrames == 0) {
            m_console.Error(
                QStringLiteral(
                    "\"%1\" 有 %2 字节, 跳过 %3 字节后不够一帧 (%4 %5 × %6 需 %7 字节)。")
                    .arg(m_strShown)
                    .arg(nSize)
                    .arg(m_options.m_nSkip)
                    .arg(PixelFormatName(m_wire.m_pixel))
                    .arg(m_wire.m_nWidth)
                    .arg(m_wire.m_nHeight)
                    .arg(nFrameBytes));
            return kExitReadFailed;
        }
        // For 1000 bytes, a skip of 100 and frames of 400, 900 bytes are usable and hold 2 frames.
        // With --all both are written and 100 bytes are left; without it one is written, and the
        // note reports 500 bytes left with 1 whole frame among them.
        const int64_t nWanted = m_options.m_bAll ? nFrames : 1;
        for (int64_t n = 1; n <= nWanted; ++n) {
            const QByteArray frame = m_file.read(nFrameBytes);
            if (frame.size() != nFrameBytes) {
                m_console.Error(QStringLiteral("读取 \"%1\" 的第 %2 帧失败: %3")
                                    .arg(m_strShown)
                                    .arg(n)
                                    .arg(m_file.errorString()));
                return kExitReadFailed;
            }
            // A frame that fails to decode or to be written ends the run here, whereas RunFramed
            // skips an undecodable one and goes on. Images already written stay.
            if (const int nExit = Write(frame, static_cast<int>(n)); nExit != kExitOk) return nExit;
        }
        const int64_t nLeft = nUsable - nWanted * nFrameBytes;
        if (nLeft > 0) {
            m_console.Note(
                m_options.m_bAll
                    ? QStringLiteral("文件末尾还有 %1 字节, 不够一帧, 未解码。").arg(nLeft)
                    : QStringLiteral("只解码了第一帧; 文件中还有 %1 字节 (%2 个完整的帧), "
                                     "--all 写出所有完整的帧。")
                          .arg(nLeft)
                          .arg(nFrames - 1));
        }
        m_console.Note(
            QStringLiteral("注意: 没有到达时间 (%1 不存在), 只能按帧紧挨着切分; 实时接收时"
                           "按静默分帧, 若当时有不完整的帧, 这里切出的帧会与当时不同。")
                .arg(QDir::toNativeSeparators(m_strTimesPath.isEmpty()
                                                  ? SessionTimesPath(m_options.m_strInput)
                                                  : m_strTimesPath)));
        return kExitOk;
    }

    // Framed frames (marker, JPEG, length, hex text): through the framer, as capture cuts them.
    int RunFramed() {
        CWireFramer framer(m_wire);
        std::vector<CWireEvent> events;
        int nWritten = 0;
        bool bMore = false;  // frames left when only the first was wanted
        bool bEnd = false;
        while (!bEnd) {
            int64_t nMs = 0;
            bool bQuiet = false;
            // Taken before NextChunk, which overwrites m_nLastMs with the time of the new
            // delivery.
            const int64_t nLastMs = m_nLastMs;
            const QByteArray chunk = NextChunk(&nMs, &bQuiet);
            // Tells the framer of the pause at the moment it reached the gap, counted from the
            // previous delivery. This has to come before Feed, so that a frame the pause ended is
            // closed before the new bytes arrive.
            if (bQuiet) framer.Idle(nLastMs + m_wire.m_nGapMs, events);
            if (chunk.isEmpty()) {
                // An empty chunk can mean the end or a failed read; only at the end may the framer
                // finish what it holds.
                if (!m_file.atEnd() && m_file.error() != QFileDevice::NoError) return ReadFailed();
                framer.Finish(events);
                bEnd = true;
            } else {
                framer.Feed(chunk, nMs, events);
                if (m_wire.m_bHex) {
                    // A second reader only counts what the text holds, for the summary.
                    m_hexCount.Feed(reinterpret_cast<const uint8_t*>(chunk.constData()),
                                    chunk.size(), m_hexPieces);
                    m_hexPieces.clear();
                }
            }
            for (const CWireEvent& event : events) {
                if (event.m_kind != CWireEvent::EKind::Frame) continue;
                // Without --all, reading goes on after the first image until a second frame turns
                // up or the dump ends; that is how the closing note knows whether more was there.
                // The second frame is not decoded.
                if (nWritten > 0 && !m_options.m_bAll) {
                    bMore = true;
                    continue;
                }
                cv::Mat image;
                QString strError;
                if (!DecodeWireFrame(m_wire, event.m_bytes, event.m_header, image, &strError)) {
                    framer.CountBad(EWireBad::Undecodable);
                    m_console.Note(QStringLiteral("第 %1 字节处的帧无法解码, 已跳过: %2")
                                       .arg(event.m_nOffset)
                                       .arg(strError));
                    continue;
                }
                // Numbered by images written, not by frames found, so skipped frames leave no
                // holes in the output numbers.
                if (const int nExit = WriteImage(image, nWritten + 1); nExit != kExitOk) {
                    return nExit;
                }
                ++nWritten;
            }
            // The vector is reused, and a frame left in it would be written again on the next
            // pass.
            events.clear();
            if (bMore) break;
        }
        const CWireStats& stats = framer.Stats();
        QString strDetails;
        if (stats.BadFrames() > 0) {
            strDetails += QStringLiteral(", 丢弃 %1 个帧 (%2)")
                              .arg(stats.BadFrames())
                              .arg(WireBadSummary(stats));
        }
        if (stats.m_nSkipped > 0)
            strDetails += QStringLiteral(", 跳过 %1 字节").arg(stats.m_nSkipped);
        if (stats.m_nTextLines > 0) {
            strDetails += QStringLiteral(", 帧之间有 %1 行文本").arg(stats.m_nTextLines);
        }
        if (m_wire.m_bHex) {
            m_hexCount.Finish(m_hexPieces);
            m_hexPieces.clear();
            // Comes before the general check for no frames, so that plain text gets this more
            // exact message.
            if (m_hexCount.HexLines() == 0) {
                m_console.Error(QStringLiteral("\"%1\" 是文本, 但其中没有十六进制数据 (%2 行文本), "
                                               "不能当作像素解码。")
                                    .arg(m_strShown)
                                    .arg(m_hexCount.TextLines()));
                return kExitReadFailed;
            }
            if (m_hexCount.UnexpandedLines() > 0) {
                m_console.Note(
                    QStringLiteral(
                        "\"%1\" 中有 %2 行 \"*\" (省略了重复的行) 没有偏移列说明省略了"
                        "多少行, 无法还原; 用 od -v 或 hexdump -v 重新导出, 或保留偏移列。")
                        .arg(m_strShown)
                        .arg(m_hexCount.UnexpandedLines()));
            }
        }
        if (nWritten == 0) {
            m_console.Error(QStringLiteral("\"%1\" 中没有找到 %2 的完整的帧%3。")
                                .arg(m_strShown, WireLine(m_wire), strDetails));
            return kExitReadFailed;
        }
        // The details are left out here because reading stopped early and the counts cover only
        // part of the dump.
        if (bMore) {
            m_console.Note(QStringLiteral("只解码了第一帧; --all 写出文件中所有完整的帧。"));
        } else if (!strDetails.isEmpty()) {
            m_console.Note(QStringLiteral("解码了 %1 帧%2。").arg(nWritten).arg(strDetails));
        }
        return kExitOk;
    }

    int Write(const QByteArray& frame, int nFrame) {
        cv::Mat image;
        QString strError;
        if (!DecodeWireFrame(m_wire, frame, image, &strError)) {
            m_console.Error(strError);
            return kExitReadFailed;
        }
        return WriteImage(image, nFrame);
    }

    int WriteImage(const cv::Mat& image, int nFrame) {
        const QString strPath =
            DecodeOutputPath(m_options.m_strInput, m_options.m_strOutput, m_options.m_bAll, nFrame);
        // Lower-cased from the final path, so "out.PNG" gives ".png". The array is a named
        // variable because constData() points into it during the call.
        const QByteArray extension =
            QStringLiteral(".%1").arg(QFileInfo(strPath).suffix().toLower()).toLatin1();
        QString strError;
        if (!WriteFrameImage(image, strPath, extension.constData(), &strError)) {
            m_console.Error(strError);
            return kExitWriteFailed;
        }
        // Printed only after the write succeeded, so each name on standard output stands for a
        // finished image.
        m_console.Result(QDir::toNativeSeparators(strPath));
        return kExitOk;
    }

    const CCliOptions& m_options;
    CCliConsole& m_console;
    // A copy of the wire format in the options, because Run may switch it to hex and set its gap.
    CWireFormat m_wire;
    CWireHexText m_hexCount;
    std::vector<CWireHexText::CPiece> m_hexPieces;
    QFile m_file;
    QString m_strShown;
    QString m_strTimesPath;
    CSessionTimes m_times;
    bool m_bTimed = false;
    bool m_bQuietMarks = false;
    bool m_bFed = false;  // a delivery was fed: the line is not quiet before the next by itself
    size_t m_nNextRecord = 0;
    // Time given to the framer for the latest delivery; stays 0 for a dump without times.
    int64_t m_nLastMs = 0;
};

}  // namespace

int RunDecode(const CCliOptions& options, CCliConsole& console) {
    CDecode decode(options, console);
    return decode.Run();
}
