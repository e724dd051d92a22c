// Cuts a byte stream without framing into frames of a fixed size: the wire layer's bare framing
// behind a list-in, list-out interface.
#pragma once

#include <QByteArray>
#include <QList>
#include <memory>

#include "frames/WireFramer.h"

// Used by the simulator for the frames the PC sends it.
class CFrameSplitter {
public:
    explicit CFrameSplitter(qsizetype nFrameBytes);
    // The frames that bytes complete, in order; the rest waits for more.
    QList<QByteArray> Append(const QByteArray& bytes);
    // Throws away the frame in progress (the line went quiet inside it, so it lost bytes) and
    // returns how many bytes it had; the next byte starts a new frame.
    qsizetype DropPending();
    qsizetype PendingBytes() const;
    qsizetype FrameBytes() const { return m_nFrameBytes; }

private:
    qsizetype m_nFrameBytes;
    std::unique_ptr<CWireFramer> m_pFramer;  // none for a size that makes no frame
    std::vector<CWireEvent> m_events;
};
