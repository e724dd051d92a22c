// Marker, sync, length and gap framing: the hunt for a start (with a trailer, one pass over
// every candidate), the length and skip bytes, the payload and the trailer.
#include <algorithm>

#include "frames/WireFramerImpl.h"

// The marker, the sync or FF D8 FF; the bytes before it are junk.
int64_t CWireFramer::CImpl::StepHunt(const uint8_t* p, int64_t n, std::vector<CWireEvent>& events) {
    if (m_bTrailerHunt) return StepTrailerHunt(p, n, events);
    const int64_t nEnd = m_matcher.Scan(p, n);
    const int64_t nUsed = nEnd < 0 ? n : nEnd;
    m_nPos += nUsed;
    Junk(p, nUsed, events);
    const int nSize = m_matcher.Size();
    if (nEnd < 0) {
        PushTail(p, nUsed);
        return nUsed;
    }
    // The marker's bytes as they came (wildcards too), part of them maybe in an earlier piece.
    std::array<uint8_t, 32> marker{};
    const int64_t nHere = std::min<int64_t>(nSize, nEnd);
    const int64_t nBefore = nSize - nHere;
    for (int64_t k = 0; k < nBefore; ++k) marker[k] = m_tail[m_nTail - nBefore + k];
    std::memcpy(marker.data() + nBefore, p + nEnd - nHere, static_cast<size_t>(nHere));
    m_nTail = 0;
    Begin(marker.data(), nSize);
    if (m_format.m_framing == EFraming::Jpeg) {
        m_nHave = m_nRaw;  // the JPEG's own bytes
        m_nPayloadAt = 0;
        m_state = EState::AfterFF;
    } else if (m_format.m_framing == EFraming::Length) {
        m_state = EState::Length;
    } else if (m_format.m_nSkip > 0) {
        m_nLength = static_cast<uint64_t>(m_format.FrameBytes());
        m_nSkipLeft = m_format.m_nSkip;
        m_state = EState::Skip;
    } else {
        StartPayload(m_format.FrameBytes());
    }
    return nUsed;
}

// A marker found by hunting begins a frame only if the trailer lies where the frame's size
// puts it. Every marker found is a candidate, checked when the stream reaches its trailer:
// one pass, so a stream full of false markers (damage, markers in the pixels) costs no copy
// of a frame per marker. A marker at a boundary is taken at once, as in the other framings.
int64_t CWireFramer::CImpl::StepTrailerHunt(const uint8_t* p, int64_t n,
                                            std::vector<CWireEvent>& events) {
    const int nSize = m_matcher.Size();
    if (m_nWin + static_cast<int64_t>(m_win.size()) != m_nPos) {
        // The stream went on inside a frame, or back: a new hunt begins here.
        m_win.clear();
        m_cands.clear();
        m_nWin = m_nPos;
        m_nJunked = m_nPos;
        m_matcher.Reset();
    }
    // Up to the first candidate's trailer at most: it is decided before the next byte.
    int64_t nDone = 0;
    int64_t nLimit = n;
    while (nDone < nLimit) {
        if (!m_cands.empty()) {
            nLimit = std::min<int64_t>(n, nDone + m_cands.front() + m_nFrameSpan - m_nPos);
        }
        const int64_t nEnd = m_matcher.Scan(p + nDone, nLimit - nDone, true);
        const int64_t nTo = nEnd < 0 ? nLimit : nDone + nEnd;
        m_win.insert(m_win.end(), p + nDone, p + nTo);
        m_nPos += nTo - nDone;
        nDone = nTo;
        if (nEnd < 0) break;
        const int64_t nAt = m_nPos - nSize;
        if (m_cands.empty()) {
            JunkUpTo(nAt, events);
            if (nAt == m_nCleanPos || nAt == m_nCommit) {
                JunkUpTo(m_nPos, events);  // the marker's bytes, as any hunt reads them
                m_nCommit = -1;
                m_matcher.Reset();
                const uint8_t* pMarker = m_win.data() + (nAt - m_nWin);
                Begin(pMarker, nSize);
                if (m_format.m_nSkip > 0) {
                    m_nLength = static_cast<uint64_t>(m_format.FrameBytes());
                    m_nSkipLeft = m_format.m_nSkip;
                    m_state = EState::Skip;
                } else {
                    StartPayload(m_format.FrameBytes());
                }
                return nDone;
            }
        }
        m_cands.push_back(nAt);
    }
    const int nTrailer = static_cast<int>(m_format.m_trailer.Size());
    while (!m_cands.empty() && m_cands.front() + m_nFrameSpan <= m_nPos) {
        const int64_t nAt = m_cands.front();
        const uint8_t* pTrailer = m_win.data() + (nAt + m_nFrameSpan - nTrailer - m_nWin);
        bool bTrailer = true;
        for (int i = 0; i < nTrailer && bTrailer; ++i) {
            bTrailer = Matches(m_format.m_trailer, i, pTrailer[i]);
        }
        if (bTrailer) {
            // Read again from its marker, which is then taken as a frame.
            JunkUpTo(nAt, events);
            const int64_t nFrom = nAt - m_nWin;
            QByteArray back(reinterpret_cast<const char*>(m_win.data()) + nFrom,
                            static_cast<int>(m_nPos - nAt));
            m_win.resize(static_cast<size_t>(nFrom));
            m_cands.clear();
            m_nPos = nAt;
            m_nCommit = nAt;
            m_matcher.Reset();
            PushBack(std::move(back));
            return nDone;
        }
        m_cands.pop_front();
    }
    // What no candidate holds is junk; without one, the last bytes may begin a marker.
    JunkUpTo(m_cands.empty() ? m_nPos - (nSize - 1) : m_cands.front(), events);
    const int64_t nKeep = std::min(m_nJunked, m_cands.empty() ? m_nPos : m_cands.front());
    const int64_t nDrop = nKeep - m_nWin;
    if (nDrop > 4096 && nDrop * 2 > static_cast<int64_t>(m_win.size())) {
        m_win.erase(m_win.begin(), m_win.begin() + nDrop);
        m_nWin = nKeep;
    }
    return nDone;
}

// Reads the hunt's bytes up to stream position nTo as junk (text lines among them).
void CWireFramer::CImpl::JunkUpTo(int64_t nTo, std::vector<CWireEvent>& events) {
    if (nTo <= m_nJunked) return;
    JunkAt(m_win.data() + (m_nJunked - m_nWin), nTo - m_nJunked, m_nJunked, events);
    m_nJunked = nTo;
}

// The stream paused or ended: candidates still waiting for their trailer are junk.
void CWireFramer::CImpl::DropCandidates(std::vector<CWireEvent>& events) {
    if (!m_bTrailerHunt || m_state != EState::Hunt ||
        m_nWin + static_cast<int64_t>(m_win.size()) != m_nPos) {
        return;
    }
    JunkUpTo(m_nPos, events);
    m_cands.clear();
}

void CWireFramer::CImpl::PushTail(const uint8_t* p, int64_t n) {
    const int64_t nKeep = static_cast<int64_t>(m_tail.size());
    if (n >= nKeep) {
        std::memcpy(m_tail.data(), p + n - nKeep, static_cast<size_t>(nKeep));
        m_nTail = nKeep;
        return;
    }
    const int64_t nOld = std::min<int64_t>(m_nTail, nKeep - n);
    std::memmove(m_tail.data(), m_tail.data() + m_nTail - nOld, static_cast<size_t>(nOld));
    std::memcpy(m_tail.data() + nOld, p, static_cast<size_t>(n));
    m_nTail = nOld + n;
}

int64_t CWireFramer::CImpl::StepLength(const uint8_t* p, int64_t n,
                                       std::vector<CWireEvent>& events) {
    if (m_nLengthHave == 0 && m_format.m_sync.IsEmpty()) Begin(p, 0);
    int64_t i = 0;
    while (i < n && m_nLengthHave < m_format.m_nLengthBytes) {
        const uint64_t nByte = p[i++];
        m_nLength = m_format.m_bLengthBigEndian ? (m_nLength << 8) | nByte
                                                : m_nLength | (nByte << (8 * m_nLengthHave));
        ++m_nLengthHave;
    }
    AppendRaw(p, i);
    m_nPayloadAt = m_nRaw;
    m_nPos += i;
    if (m_nLengthHave == m_format.m_nLengthBytes) CheckLength(events);
    return i;
}

void CWireFramer::CImpl::CheckLength(std::vector<CWireEvent>& events) {
    const int64_t nLength = static_cast<int64_t>(m_nLength);
    const bool bTooLong = nLength > kMaxWireFrameBytes;
    const bool bWrongSize = !m_bJpegPayload && nLength != m_format.FrameBytes();
    if (nLength == 0 || bTooLong || bWrongSize || (m_bJpegPayload && nLength < 4)) {
        Bad(bTooLong ? EWireBad::TooLong : EWireBad::Broken, events);
        return;
    }
    m_bLost = false;
    if (m_format.m_nSkip > 0) {
        m_nSkipLeft = m_format.m_nSkip;
        m_state = EState::Skip;
    } else {
        StartPayload(nLength);
    }
}

int64_t CWireFramer::CImpl::StepSkip(const uint8_t* p, int64_t n) {
    const int64_t nTake = std::min<int64_t>(n, m_nSkipLeft);
    AppendRaw(p, nTake);
    m_nPayloadAt = m_nRaw;
    m_nSkipLeft -= nTake;
    m_nPos += nTake;
    if (m_nSkipLeft == 0) StartPayload(static_cast<int64_t>(m_nLength));
    return nTake;
}

// Room for a payload of nBytes after the framing already held, its trailer and a look at
// what follows.
void CWireFramer::CImpl::StartPayload(int64_t nBytes) {
    m_nLength = nBytes;
    m_nHave = 0;
    // A length may lie: its payload's room grows as bytes come.
    const int64_t nRoom = m_format.m_framing == EFraming::Length
                              ? std::min<int64_t>(nBytes, int64_t{64} << 10)
                              : nBytes;
    const int64_t nNeed = m_nRaw + nRoom + m_format.m_trailer.Size() + kMaxLook;
    if (m_frame.size() < nNeed || m_frame.size() > nNeed + 4096) {
        QByteArray fresh(nNeed, Qt::Uninitialized);
        if (m_nRaw > 0) std::memcpy(fresh.data(), m_frame.constData(), m_nRaw);
        m_frame = std::move(fresh);
    }
    m_nPayloadAt = m_nRaw;
    m_state = EState::Payload;
}

int64_t CWireFramer::CImpl::StepPayload(const uint8_t* p, int64_t n,
                                        std::vector<CWireEvent>& events) {
    if (m_format.m_framing == EFraming::Gap && m_nHave == 0) {
        Begin(p, 0);
        StartPayload(m_format.FrameBytes());
    }
    const int64_t nWant = m_format.m_framing == EFraming::Gap ? m_format.FrameBytes()
                                                              : static_cast<int64_t>(m_nLength);
    // A length-framed JPEG must start as one; otherwise the length was not a length.
    if (m_bJpegPayload && m_format.m_framing == EFraming::Length && m_nHave < 2) {
        const uint8_t nExpected = m_nHave == 0 ? 0xFF : 0xD8;
        if (p[0] != nExpected) {
            Bad(EWireBad::Broken, events);
            return 0;
        }
        m_frame.data()[m_nRaw++] = static_cast<char>(p[0]);
        ++m_nHave;
        ++m_nPos;
        if (m_nHave == nWant) FinishPayload(events);
        return 1;
    }
    const int64_t nTake = std::min<int64_t>(n, nWant - m_nHave);
    Room(nTake);
    std::memcpy(m_frame.data() + m_nRaw, p, static_cast<size_t>(nTake));
    m_nRaw += nTake;
    m_nHave += nTake;
    m_nPos += nTake;
    if (m_nHave == nWant) FinishPayload(events);
    return nTake;
}

void CWireFramer::CImpl::FinishPayload(std::vector<CWireEvent>& events) {
    if (m_format.m_framing == EFraming::Gap) {
        if (m_nPausedAt > 0) {
            m_state = EState::GapHold;  // the next pause, or the next byte, decides
        } else {
            Emit(events);
        }
        return;
    }
    // A length-framed JPEG must end as one: a length too short or too long shows here.
    if (m_bJpegPayload && m_format.m_framing == EFraming::Length &&
        !(m_nHave >= 4 && static_cast<uint8_t>(m_frame.constData()[m_nRaw - 2]) == 0xFF &&
          static_cast<uint8_t>(m_frame.constData()[m_nRaw - 1]) == 0xD9)) {
        Bad(EWireBad::Broken, events);
        return;
    }
    if (m_format.m_trailer.IsEmpty()) {
        Complete(events);
    } else {
        m_nTrailerHave = 0;
        m_state = EState::Trailer;
    }
}

int64_t CWireFramer::CImpl::StepTrailer(uint8_t c, std::vector<CWireEvent>& events) {
    if (!Matches(m_format.m_trailer, m_nTrailerHave, c)) {
        Bad(EWireBad::NoTrailer, events);
        return 0;  // the byte may begin the next frame
    }
    AppendRaw(&c, 1);
    ++m_nPos;
    if (++m_nTrailerHave == m_format.m_trailer.Size()) Complete(events);
    return 1;
}

// A frame with its framing is whole. Without a trailer only the next marker (or sync) right
// after it, or a pause, says that no byte was lost or added inside it.
void CWireFramer::CImpl::Complete(std::vector<CWireEvent>& events) {
    // A frame that began where the last one ended and whose trailer matches is vouched for:
    // out at once, so a device that waits for the next poll is asked without a pause.
    const bool bVouched = m_bTrusted && !m_format.m_trailer.IsEmpty();
    if (m_pNext == nullptr || bVouched) {
        // What follows still has a say (ResolveAfterVouched): the frame's bytes are kept
        // (shared, not copied) until it has.
        if (m_pNext != nullptr) {
            m_vouched = m_frame;
            m_nVouchedRaw = m_nRaw;
        }
        Emit(events);
        if (m_pNext != nullptr) {
            m_nAfter = 0;
            m_state = EState::AfterVouched;
        }
        return;
    }
    m_nLook = 0;
    m_state = EState::Confirm;
}

// Length without sync, after a bad length: the next FF D8 FF, and the length bytes (and
// skip bytes) just before it, put the stream back in step.
int64_t CWireFramer::CImpl::StepHuntJpeg(const uint8_t* p, int64_t n,
                                         std::vector<CWireEvent>& events) {
    const int64_t nEnd = m_resync.Scan(p, n);
    const int64_t nUsed = nEnd < 0 ? n : nEnd;
    PushHistory(p, nUsed);
    m_nPos += nUsed;
    Junk(p, nUsed, events);
    if (nEnd < 0) return nUsed;
    const int nBack = 3 + m_format.m_nSkip + m_format.m_nLengthBytes;
    if (m_nHistory < nBack) return nUsed;
    std::array<uint8_t, 3 + kMaxResyncSkip + 4> framing{};
    for (int k = 0; k < nBack; ++k) {
        framing[k] = m_history[(m_nHistory - nBack + k) % m_history.size()];
    }
    uint64_t nLength = 0;
    for (int k = 0; k < m_format.m_nLengthBytes; ++k) {
        const uint64_t nByte = framing[k];
        nLength =
            m_format.m_bLengthBigEndian ? (nLength << 8) | nByte : nLength | (nByte << (8 * k));
    }
    if (nLength < 4 || static_cast<int64_t>(nLength) > kMaxWireFrameBytes) return nUsed;
    Begin(framing.data(), nBack);
    m_nRaw -= 3;  // FF D8 FF is the payload's
    m_bLost = false;
    StartPayload(static_cast<int64_t>(nLength));
    AppendRaw(framing.data() + nBack - 3, 3);
    m_nHave = 3;
    return nUsed;
}

void CWireFramer::CImpl::PushHistory(const uint8_t* p, int64_t n) {
    for (int64_t i = std::max<int64_t>(0, n - static_cast<int64_t>(m_history.size())); i < n; ++i) {
        m_history[m_nHistory % m_history.size()] = p[i];
        ++m_nHistory;
    }
}
