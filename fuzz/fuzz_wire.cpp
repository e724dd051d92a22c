// Fuzz target: the wire line parser and the framers. The input is a wire line, a newline, and a
// stream; the line must read back from what it writes, and the framer must give the same events
// however the stream is cut, with frames of the shape their framing promises and bounded memory.
// The stream also serves as a damage script for good frames of the line's format: every frame no
// damage touched must come out, and no more frames be lost than there were damage events.
#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "frames/WireFramer.h"
#include "frames/WireHexText.h"
#include "fuzz/FuzzCheck.h"

namespace {

// Frames larger than this are left out: the fuzzer looks for faults, not for memory.
constexpr int64_t kMaxFuzzFrame = int64_t{1} << 20;
// Hex text whose "*" lines stand for more bytes than this is left out too: a few hundred bytes
// of text can say megabytes of tiny frames, and four runs of those say nothing more than one.
constexpr int64_t kMaxFuzzHexBytes = int64_t{1} << 18;

int64_t HexTextBytes(const QByteArray& stream) {
    CWireHexText text;
    std::vector<CWireHexText::CPiece> pieces;
    text.Feed(reinterpret_cast<const uint8_t*>(stream.constData()), stream.size(), pieces);
    text.Finish(pieces);
    int64_t nBytes = 0;
    for (const CWireHexText::CPiece& piece : pieces) {
        if (piece.m_kind == CWireHexText::CPiece::EKind::Bytes) nBytes += piece.m_bytes.size();
    }
    return nBytes;
}

struct CEvents {
    std::vector<CWireEvent> m_events;
    CWireStats m_stats;
    int64_t m_nMaxHeld = 0;
};

CEvents Run(const CWireFormat& format, const QByteArray& stream, size_t nPiece) {
    CWireFramer framer(format);
    CEvents result;
    for (int64_t nAt = 0; nAt < stream.size(); nAt += static_cast<int64_t>(nPiece)) {
        const int64_t n = std::min<int64_t>(static_cast<int64_t>(nPiece), stream.size() - nAt);
        framer.Feed(stream.constData() + nAt, n, 0, result.m_events);
        result.m_nMaxHeld = std::max(result.m_nMaxHeld, framer.HeldBytes());
    }
    framer.Finish(result.m_events);
    result.m_stats = framer.Stats();
    return result;
}

bool SameEvents(const CEvents& a, const CEvents& b) {
    if (a.m_events.size() != b.m_events.size()) return false;
    for (size_t i = 0; i < a.m_events.size(); ++i) {
        const CWireEvent& x = a.m_events[i];
        const CWireEvent& y = b.m_events[i];
        if (x.m_kind != y.m_kind || x.m_bytes != y.m_bytes || x.m_bad != y.m_bad ||
            x.m_nOffset != y.m_nOffset || x.m_nValue != y.m_nValue) {
            return false;
        }
    }
    return a.m_stats.m_nFrames == b.m_stats.m_nFrames &&
           a.m_stats.m_nSkipped == b.m_stats.m_nSkipped &&
           a.m_stats.m_nTextLines == b.m_stats.m_nTextLines && a.m_stats.m_nBad == b.m_stats.m_nBad;
}

// Good frames of format (fixed size, or a small JPEG-shaped payload for length framing is left
// out: the script damages fixed-size frames), damaged as the script says: byte pairs of frame,
// kind and place. Checks that the frames no damage touched come out, in order.
void CheckDamageScript(const CWireFormat& format, const QByteArray& script) {
    const int64_t nFrameBytes = format.FrameBytes();
    const CWirePattern& start =
        format.m_framing == EFraming::Marker ? format.m_marker : format.m_sync;
    // Without pauses gap framing has no place to find; a one-byte start is too often in the
    // pixels right after a frame to confirm anything.
    if (format.m_framing == EFraming::Gap || format.m_bHex || nFrameBytes <= 0 ||
        nFrameBytes > 4096 || script.isEmpty() || start.Size() < 2) {
        return;
    }
    constexpr int kFrames = 8;
    std::vector<QByteArray> payloads;
    std::vector<QByteArray> wires;
    uint32_t nState = static_cast<uint32_t>(script.size()) * 2654435761u + 1;
    for (int i = 0; i < kFrames; ++i) {
        QByteArray payload(static_cast<int>(nFrameBytes), '\0');
        for (char& c : payload) {
            nState = nState * 1664525u + 1013904223u;
            c = static_cast<char>(nState >> 24);
        }
        payloads.push_back(payload);
        QByteArray wire = start.m_bytes;
        if (format.m_framing == EFraming::Length) {
            for (int k = 0; k < format.m_nLengthBytes; ++k) {
                const int nShift =
                    8 * (format.m_bLengthBigEndian ? format.m_nLengthBytes - 1 - k : k);
                wire += static_cast<char>((nFrameBytes >> nShift) & 0xFF);
            }
        }
        wire += QByteArray(format.m_nSkip, 'h') + payload + format.m_trailer.m_bytes;
        wires.push_back(wire);
    }
    std::vector<bool> touched(kFrames, false);
    std::vector<QByteArray> before(kFrames);
    int nEvents = 1;  // the join
    touched[0] = true;
    wires[0] = wires[0].mid(1 + static_cast<uint8_t>(script[0]) % (wires[0].size() - 1));
    for (qsizetype i = 1; i + 2 < script.size() && nEvents < 6; i += 3) {
        const int k = 1 + static_cast<uint8_t>(script.at(i)) % (kFrames - 1);
        const int nKind = static_cast<uint8_t>(script.at(i + 1)) % 4;
        QByteArray& wire = wires[k];
        if (wire.size() < 2) continue;  // lost all but a byte already
        const qsizetype nAt = 1 + static_cast<uint8_t>(script.at(i + 2)) * 7 % (wire.size() - 1);
        ++nEvents;
        if (nKind == 3) {
            before[k] += start.m_bytes + script.mid(i, 3);  // garbage that starts like a frame
            continue;
        }
        touched[k] = true;
        if (nKind == 0) wire.remove(nAt, 1);
        if (nKind == 1) wire.insert(nAt, script.at(i + 2));
        if (nKind == 2) wire.data()[nAt] = static_cast<char>(wire.at(nAt) ^ 0x5A);
    }
    QByteArray stream;
    for (int k = 0; k < kFrames; ++k) stream += before[k] + wires[k];
    const CEvents run = Run(format, stream, 61);
    const size_t nEventCount = run.m_events.size();
    const auto Find = [&](const QByteArray& payload, size_t nFrom, size_t nTo) {
        for (size_t j = nFrom; j < nTo; ++j) {
            if (run.m_events[j].m_kind == CWireEvent::EKind::Frame &&
                run.m_events[j].m_bytes == payload) {
                return j;
            }
        }
        return nTo;
    };
    // The untouched frames in order first: a touched frame's payload may equal a later one's
    // (one-byte frames), and must not take its event. Touched frames count only between them.
    std::vector<size_t> at(kFrames, nEventCount);
    size_t nGot = 0;
    for (int k = 0; k < kFrames; ++k) {
        if (touched[k]) continue;
        at[k] = Find(payloads[k], nGot, nEventCount);
        FuzzRequire(at[k] < nEventCount, "a frame no damage touched did not come out");
        nGot = at[k] + 1;
    }
    int nFound = 0;
    size_t nFrom = 0;
    for (int k = 0; k < kFrames; ++k) {
        if (!touched[k]) {
            ++nFound;
            nFrom = at[k] + 1;
            continue;
        }
        size_t nTo = nEventCount;
        for (int m = k + 1; m < kFrames && nTo == nEventCount; ++m) {
            if (!touched[m]) nTo = at[m];
        }
        const size_t j = Find(payloads[k], nFrom, nTo);
        if (j < nTo) {
            ++nFound;
            nFrom = j + 1;
        }
    }
    FuzzRequire(kFrames - nFound <= nEvents, "more frames lost than damage events");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize > (size_t{1} << 20)) return 0;
    const auto* pEnd = static_cast<const uint8_t*>(std::memchr(pData, '\n', nSize));
    const size_t nLine = pEnd == nullptr ? nSize : static_cast<size_t>(pEnd - pData);
    const QString strLine =
        QString::fromLatin1(reinterpret_cast<const char*>(pData), static_cast<int>(nLine));
    QString strError;
    const std::optional<CWireFormat> format = ParseWireLine(strLine, &strError);
    if (!format) {
        FuzzRequire(!strError.isEmpty(), "a refused line without a reason");
        return 0;
    }
    const std::optional<CWireFormat> again = ParseWireLine(WireLine(*format), &strError);
    FuzzRequire(again.has_value() && *again == *format, "the written line does not read back");
    if (format->FrameBytes() > kMaxFuzzFrame || pEnd == nullptr) return 0;

    const QByteArray stream(reinterpret_cast<const char*>(pEnd + 1),
                            static_cast<int>(nSize - nLine - 1));
    if (format->m_bHex && HexTextBytes(stream) > kMaxFuzzHexBytes) return 0;
    const CEvents whole = Run(*format, stream, stream.size() + 1);
    for (size_t nPiece : {size_t{1}, size_t{3}, size_t{64}}) {
        FuzzRequire(SameEvents(whole, Run(*format, stream, nPiece)),
                    "the events depend on how the stream was cut");
    }
    FuzzRequire(whole.m_stats.m_nBytes == stream.size(), "bytes fed miscounted");
    FuzzRequire(whole.m_stats.m_nSkipped >= 0, "negative skipped count");
    FuzzRequire(whole.m_nMaxHeld <= 2 * std::max(format->FrameBytes(), kMaxWireFrameBytes) + 65536,
                "the framer holds more than its bound");
    int64_t nFrames = 0;
    for (const CWireEvent& event : whole.m_events) {
        if (event.m_kind != CWireEvent::EKind::Frame) continue;
        ++nFrames;
        if (format->m_pixel != EPixelFormat::Jpeg) {
            FuzzRequire(event.m_bytes.size() == format->FrameBytes(), "a frame of the wrong size");
        } else if (format->m_framing == EFraming::Jpeg) {
            FuzzRequire(
                event.m_bytes.startsWith("\xFF\xD8\xFF") && event.m_bytes.endsWith("\xFF\xD9"),
                "a JPEG frame that does not start and end as one");
        } else {
            FuzzRequire(event.m_bytes.startsWith("\xFF\xD8"), "a length-framed JPEG without SOI");
        }
    }
    FuzzRequire(nFrames == whole.m_stats.m_nFrames, "frames miscounted");
    CheckDamageScript(*format, stream);
    return 0;
}
