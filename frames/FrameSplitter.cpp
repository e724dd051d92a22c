// Cuts a byte stream into fixed-size frames with the wire layer's bare framing.
#include "frames/FrameSplitter.h"

CFrameSplitter::CFrameSplitter(qsizetype nFrameBytes) : m_nFrameBytes(nFrameBytes) {
    if (nFrameBytes <= 0) return;
    // One byte a pixel, one row: a frame is exactly nFrameBytes, with no times looked at.
    CWireFormat format;
    format.m_pixel = EPixelFormat::Grey8;
    format.m_nWidth = static_cast<int32_t>(nFrameBytes);
    format.m_nHeight = 1;
    m_pFramer = std::make_unique<CWireFramer>(format);
}

QList<QByteArray> CFrameSplitter::Append(const QByteArray& bytes) {
    QList<QByteArray> frames;
    if (!m_pFramer) return frames;
    m_pFramer->Feed(bytes, 0, m_events);
    for (CWireEvent& event : m_events) {
        if (event.m_kind == CWireEvent::EKind::Frame) frames.append(std::move(event.m_bytes));
    }
    m_events.clear();
    return frames;
}

qsizetype CFrameSplitter::DropPending() {
    if (!m_pFramer) return 0;
    const qsizetype nDropped = m_pFramer->PendingBytes();
    m_pFramer->Finish(m_events);  // the frame in progress goes as incomplete
    m_events.clear();
    return nDropped;
}

qsizetype CFrameSplitter::PendingBytes() const {
    return m_pFramer ? m_pFramer->PendingBytes() : 0;
}
