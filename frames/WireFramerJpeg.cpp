// JPEG by its segments: each marker and length walked, a header cut by the next JPEG's start
// found, and an EXIF thumbnail kept inside its frame.
#include "frames/WireFramerImpl.h"

int64_t CWireFramer::CImpl::StepJpeg(const uint8_t* p, int64_t n, std::vector<CWireEvent>& events) {
    switch (m_state) {
        case EState::ExpectFF:
            if (p[0] != 0xFF) {
                Bad(EWireBad::Broken, events);
                return 0;
            }
            AppendJpegByte(p[0]);
            m_state = EState::AfterFF;
            return 1;
        case EState::AfterFF: {
            const uint8_t c = p[0];
            // 00 and 02-BF are no markers; D8 is the next start.
            if ((c < 0xC0 && c != 0x01) || c == 0xD8) {
                Bad(EWireBad::Broken, events);
                return 0;
            }
            if (OverLimit(1)) {
                Bad(EWireBad::TooLong, events);
                return 0;
            }
            AppendJpegByte(c);
            if (c == 0xFF) return 1;  // fill
            if (c == 0xD9) {
                EndJpeg(events);
            } else if ((c >= 0xD0 && c <= 0xD7) || c == 0x01) {
                m_state = EState::ExpectFF;
            } else {
                StartSegment(c);
            }
            return 1;
        }
        case EState::SegLength: {
            AppendJpegByte(p[0]);
            const bool bCut = m_bCheckCut && CutHeader(p[0]);
            m_nLength = (m_nLength << 8) | p[0];
            if (++m_nLengthHave < 2) return 1;
            // FF D8 as a length is the next JPEG's start after a header that broke off.
            if (m_nLength < 2 || m_nLength == 0xFFD8 || bCut) {
                Bad(EWireBad::Broken, events);
                return 1;
            }
            m_nSkipLeft = static_cast<int64_t>(m_nLength) - 2;
            if (OverLimit(m_nSkipLeft)) {
                Bad(EWireBad::TooLong, events);
                return 1;
            }
            m_state = m_nSkipLeft > 0 ? EState::SegBody : AfterSegment();
            return 1;
        }
        case EState::SegBody: {
            int64_t nTake = std::min<int64_t>(n, m_nSkipLeft);
            if (m_bCheckCut) {
                for (int64_t i = 0; i < nTake; ++i) {
                    if (CutHeader(p[i])) {
                        AppendFrame(p, i + 1);
                        m_nPos += i + 1;
                        Bad(EWireBad::Broken, events);
                        return i + 1;
                    }
                    if (m_nSegBody < 4) m_segId[m_nSegBody] = static_cast<char>(p[i]);
                    if (++m_nSegBody == 4 && HoldsThumbnail()) {
                        m_bCheckCut = false;
                        break;
                    }
                }
            }
            AppendFrame(p, nTake);
            m_nPos += nTake;
            m_nSkipLeft -= nTake;
            if (m_nSkipLeft == 0) m_state = AfterSegment();
            return nTake;
        }
        case EState::Scan: {
            const void* pFF = std::memchr(p, 0xFF, static_cast<size_t>(n));
            const int64_t nTake = pFF == nullptr ? n : static_cast<const uint8_t*>(pFF) - p + 1;
            if (OverLimit(nTake)) {
                Bad(EWireBad::TooLong, events);
                return 0;
            }
            AppendFrame(p, nTake);
            m_nPos += nTake;
            if (pFF != nullptr) m_state = EState::ScanFF;
            return nTake;
        }
        case EState::ScanFF: {
            const uint8_t c = p[0];
            if ((c < 0xC0 && c != 0x00) || c == 0xD8) {
                // Not a marker, or a new start inside the scan: this frame was cut off.
                Bad(EWireBad::Broken, events);
                return 0;
            }
            if (OverLimit(1)) {
                Bad(EWireBad::TooLong, events);
                return 0;
            }
            AppendJpegByte(c);
            if (c == 0x00 || (c >= 0xD0 && c <= 0xD7)) {
                m_state = EState::Scan;
            } else if (c == 0xFF) {
                // fill before a marker
            } else if (c == 0xD9) {
                EndJpeg(events);
            } else {
                StartSegment(c);  // another table or scan (progressive JPEG)
            }
            return 1;
        }
        default:
            return n;
    }
}

// A marker with a length: its two length bytes come next.
void CWireFramer::CImpl::StartSegment(uint8_t nMarker) {
    m_nSegmentMarker = nMarker;
    m_nLengthHave = 0;
    m_nLength = 0;
    m_state = EState::SegLength;
    if (IsSof(nMarker)) m_bSof = true;
    if (nMarker == 0xDA) m_bSos = true;
    // Only EXIF, JFIF extension and Photoshop segments may hold a whole JPEG (a thumbnail);
    // that shows in their first bytes.
    m_bCheckCut = true;
    m_nCut = 0;
    m_nSegBody = 0;
}

// The EOI: a JPEG with a frame and a scan is a frame; one found by hunting waits for a look
// at what follows it.
void CWireFramer::CImpl::EndJpeg(std::vector<CWireEvent>& events) {
    if (!m_bSof || !m_bSos) {
        Bad(EWireBad::Broken, events);
    } else if (m_bTrusted) {
        Emit(events);
    } else {
        m_nLook = 0;
        m_state = EState::Confirm;
    }
}

bool CWireFramer::CImpl::HoldsThumbnail() const {
    const std::string_view id(m_segId.data(), m_segId.size());
    return (m_nSegmentMarker == 0xE1 && id == "Exif") ||
           (m_nSegmentMarker == 0xE0 && id == "JFXX") || (m_nSegmentMarker == 0xED && id == "Phot");
}

CWireFramer::CImpl::EState CWireFramer::CImpl::AfterSegment() const {
    return m_nSegmentMarker == 0xDA ? EState::Scan : EState::ExpectFF;
}
