// Cuts a byte stream into fixed-size frames.
#include "frames/FrameSplitter.h"

QList<QByteArray> CFrameSplitter::Append(const QByteArray& bytes) {
    QList<QByteArray> frames;
    if (m_nFrameBytes <= 0) return frames;
    m_pending.append(bytes);
    qsizetype nStart = 0;
    while (m_pending.size() - nStart >= m_nFrameBytes) {
        frames.append(m_pending.mid(nStart, m_nFrameBytes));
        nStart += m_nFrameBytes;
    }
    m_pending.remove(0, nStart);
    return frames;
}

qsizetype CFrameSplitter::DropPending() {
    const qsizetype nDropped = m_pending.size();
    m_pending.clear();
    return nDropped;
}
