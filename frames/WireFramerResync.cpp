// The resync every framing shares: a dropped frame's bytes searched again, a hunted frame
// confirmed or contradicted by what follows it, and junk and text between frames.
#include <algorithm>

#include "frames/WireFramerImpl.h"

namespace {

constexpr std::array<bool, 256> MakePrintable() {
    std::array<bool, 256> printable{};
    for (int c = 0x20; c <= 0x7E; ++c) printable[c] = true;
    printable['\t'] = true;
    return printable;
}
constexpr std::array<bool, 256> kPrintable = MakePrintable();

}  // namespace

// Drops the frame in progress. Its bytes, from one after where it began, are searched again
// before the stream goes on (a good frame may be among them); gap framing has nothing to
// search for.
void CWireFramer::CImpl::Bad(EWireBad reason, std::vector<CWireEvent>& events) {
    // A start found among a dropped frame's bytes that fails too was no frame the device
    // sent: its bytes are skipped, not counted as another bad frame.
    if (m_format.m_framing == EFraming::Gap || m_nFrameStart >= m_nRefedEnd) {
        CWireEvent event;
        event.m_kind = CWireEvent::EKind::Bad;
        event.m_bad = reason;
        event.m_nOffset = m_nFrameStart;
        event.m_nValue = m_nHave;
        events.push_back(std::move(event));
        ++m_stats.m_nBad[static_cast<int>(reason)];
    }
    if (m_format.m_framing == EFraming::Gap) {
        Restart();
        return;
    }
    const int64_t nRaw = m_nPos - m_nFrameStart;
    m_nRefedEnd = std::max(m_nRefedEnd, m_nPos);
    QByteArray back;
    if (nRaw > 1) back = QByteArray(m_frame.constData() + 1, static_cast<int>(nRaw - 1));
    const uint8_t nFirst = nRaw > 0 ? static_cast<uint8_t>(m_frame[0]) : 0;
    m_bLost = true;
    if (nRaw > 0) m_nPos = m_nFrameStart + 1;
    m_nHistory = 0;  // a frame found again begins after this one began
    m_matcher.Reset();
    m_resync.Reset();
    m_nTail = 0;
    Restart();
    if (nRaw > 0) Junk(&nFirst, 1, events);
    PushBack(std::move(back));
}

// Junk whose first byte is at nBase in the stream.
void CWireFramer::CImpl::JunkAt(const uint8_t* p, int64_t n, int64_t nBase,
                                std::vector<CWireEvent>& events) {
    if (m_format.m_bHex) return;  // text lines come from the hex reader
    if (nBase < m_nNoTextBefore) {
        const int64_t nSkip = std::min(n, m_nNoTextBefore - nBase);
        p += nSkip;
        n -= nSkip;
        nBase += nSkip;
    }
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        if (kPrintable[c]) {
            if (m_bLineOk) {
                if (m_nLine == 0) m_nLineStart = nBase + i;
                if (m_nLine < kMaxTextLine) {
                    m_lineText[m_nLine++] = static_cast<char>(c);
                } else {
                    m_bLineOverlong = true;
                }
            }
        } else if (c == '\n') {
            const bool bBlank = m_nLine == 0 && m_bLineOk;
            const bool bText = FlushTextLine(events);
            if (bText || (bBlank && m_nCleanPos >= nBase + i - 1)) m_nCleanPos = nBase + i + 1;
            // After binary bytes no line starts until a frame or a pause: a line break
            // among them is one more random byte.
        } else if (c != '\r') {
            m_nLine = 0;  // binary junk, not text
            m_bLineOverlong = false;
            m_bLineOk = false;
        }
    }
}

// Gives out the line in progress if it is text; whether it was.
bool CWireFramer::CImpl::FlushTextLine(std::vector<CWireEvent>& events) {
    const QByteArray line(m_lineText.data(), m_nLine);
    const bool bText = m_bLineOk && !m_bLineOverlong && line.trimmed().size() > 2;
    if (bText) Text(line, m_nLineStart, events);
    m_nLine = 0;
    m_bLineOverlong = false;
    return bText;
}

int64_t CWireFramer::CImpl::StepConfirm(uint8_t c, std::vector<CWireEvent>& events) {
    if (m_nRaw + 1 > m_frame.size()) m_frame.resize(m_nRaw + kMaxLook);
    m_frame.data()[m_nRaw++] = static_cast<char>(c);
    ++m_nPos;
    ++m_nLook;
    if (m_format.m_framing == EFraming::Jpeg) {
        // FF and a segment's marker right after the EOI: the JPEG was one inside another
        // (an EXIF thumbnail), not a frame.
        if (m_nLook == 1) {
            if (c != 0xFF) Confirmed(events);
        } else if (c >= 0xC0 && c != 0xFF && c != 0xD8 && c != 0xD9 && !(c >= 0xD0 && c <= 0xD7)) {
            Bad(EWireBad::Broken, events);
        } else {
            Confirmed(events);
        }
        return 1;
    }
    if (m_nLook < m_pNext->Size()) return 1;
    if (LookAgrees()) {
        Confirmed(events);
    } else {
        Contradicted(events);
    }
    return 1;
}

// Whether the bytes looked at after the frame begin the next start (all of it, or as much
// as came before a pause).
bool CWireFramer::CImpl::LookAgrees() const {
    if (m_pNext == nullptr) return true;
    for (int i = 0; i < m_nLook; ++i) {
        if (!Matches(*m_pNext, i,
                     static_cast<uint8_t>(m_frame.constData()[m_nRaw - m_nLook + i]))) {
            return false;
        }
    }
    return true;
}

void CWireFramer::CImpl::Contradicted(std::vector<CWireEvent>& events) {
    // Something else follows. A marker inside the frame's bytes may be where a frame really
    // began: one found by hunting is dropped for it (it may have begun inside another
    // frame's pixels); one that began at a boundary goes out, and the bytes from that marker
    // on are searched again (a frame cut short, or pixels that look like a marker).
    // With a trailer the frame goes out either way (its trailer matched), and the bytes
    // from the marker are searched again: a false start whose trailer matched by chance ran
    // into the frame that marker begins.
    const bool bTrailer = !m_format.m_trailer.IsEmpty();
    const int64_t nFrom = 1;
    m_inner.Reset();
    int64_t nEnd =
        m_inner.Scan(reinterpret_cast<const uint8_t*>(m_frame.constData()) + nFrom, m_nRaw - nFrom);
    if (nEnd >= 0) nEnd += nFrom - 1;
    if (nEnd < 0) {
        Confirmed(events);
    } else if (!m_bTrusted && !bTrailer) {
        Bad(EWireBad::Broken, events);
    } else {
        const int64_t nInner = 1 + nEnd - m_pNext->Size();
        const int64_t nFrameEnd = m_nRaw - m_nLook;
        QByteArray back(m_frame.constData() + nInner, static_cast<int>(m_nRaw - nInner));
        m_nPos -= m_nLook;
        m_nRaw = nFrameEnd;
        m_nLook = 0;
        Emit(events);
        ReadFrameAgain(nFrameEnd - nInner);
        PushBack(std::move(back));
    }
}

int64_t CWireFramer::CImpl::StepAfterVouched(uint8_t c) {
    m_after[m_nAfter++] = c;
    if (m_nAfter == m_pNext->Size()) ResolveAfterVouched();
    return 1;
}

// What followed a frame its trailer vouched for (a start's length of bytes, or fewer before
// a pause) decides whether all was as it looked: the next start right there, or nothing
// that says otherwise. Else a start may begin inside the frame: in its trailer (a byte lost,
// the next start's first bytes taken as the trailer's last) or in its pixels (the frame
// began at a false start and its trailer matched by chance). The bytes from that start on
// are read again, found by hunting; the looked bytes are read again in every case.
void CWireFramer::CImpl::ResolveAfterVouched() {
    m_state = EState::Hunt;
    const CWirePattern& next = *m_pNext;
    const int64_t nRaw = m_nVouchedRaw;
    const auto* pFrame = reinterpret_cast<const uint8_t*>(m_vouched.constData());
    bool bAgrees = true;
    for (int i = 0; i < m_nAfter && bAgrees; ++i) bAgrees = Matches(next, i, m_after[i]);
    int64_t nInner = -1;
    if (!bAgrees) {
        m_inner.Reset();
        int64_t nEnd = m_inner.Scan(pFrame + 1, nRaw - 1, true);
        if (nEnd >= 0) {
            nEnd += 1;
        } else {
            nEnd = m_inner.Scan(m_after.data(), m_nAfter);
            if (nEnd >= 0) nEnd += nRaw;
        }
        // One that begins after the frame is the hunt's to find.
        if (nEnd >= 0 && nEnd - next.Size() < nRaw) nInner = nEnd - next.Size();
    }
    QByteArray back;
    if (nInner >= 0) {
        const int64_t nAgain = nRaw - nInner;
        back = m_vouched.mid(static_cast<int>(nInner), static_cast<int>(nAgain));
        ReadFrameAgain(nAgain);
    }
    back.append(reinterpret_cast<const char*>(m_after.data()), m_nAfter);
    m_nAfter = 0;
    m_vouched = QByteArray();
    PushBack(std::move(back));
}

// The last nAgain bytes of the frame just given out are read again (the caller pushes them
// back), and what begins there is found by hunting.
void CWireFramer::CImpl::ReadFrameAgain(int64_t nAgain) {
    m_nPos -= nAgain;
    m_nFramed -= nAgain;
    m_nFrameStart = m_nPos;
    m_nCleanPos = -1;
    // They were a frame's: no text among them, and the line after them is still one.
    m_nNoTextBefore = m_nPos + nAgain;
}

// The frame waiting in Confirm is one: out it goes, and what was looked at after it is read
// again.
void CWireFramer::CImpl::Confirmed(std::vector<CWireEvent>& events) {
    QByteArray back(m_frame.constData() + m_nRaw - m_nLook, static_cast<int>(m_nLook));
    m_nRaw -= m_nLook;
    m_nPos -= m_nLook;
    m_nLook = 0;
    Emit(events);
    PushBack(std::move(back));
}
