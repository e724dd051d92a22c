// Cuts a byte stream without framing into frames of a fixed size.
#pragma once

#include <QByteArray>
#include <QList>

// Shared by pixlane-cli (frames from the device) and the simulator (frames from the PC).
class CFrameSplitter {
public:
    explicit CFrameSplitter(qsizetype nFrameBytes) : m_nFrameBytes(nFrameBytes) {}
    // The frames that bytes complete, in order; the rest waits for more.
    QList<QByteArray> Append(const QByteArray& bytes);
    // Throws away the frame in progress (the line went quiet inside it, so it lost bytes) and
    // returns how many bytes it had; the next byte starts a new frame.
    qsizetype DropPending();
    qsizetype PendingBytes() const { return m_pending.size(); }
    qsizetype FrameBytes() const { return m_nFrameBytes; }

private:
    qsizetype m_nFrameBytes;
    QByteArray m_pending;
};
