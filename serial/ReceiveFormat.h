// The display form of received bytes, and how much the receive stores may hold.
#pragma once

#include <QByteArray>
#include <QtGlobal>

// Most bytes kept between two saves. The largest frame we accept is 128 MiB (8192 x 8192
// pixels, 2 bytes each), so a whole frame and then some always fits. The hex text of this many
// bytes is 768 MiB, far below the 2 GiB a Qt 5 byte array can index with int, so no size
// computed on the receive or save path can overflow; and raw buffer plus text stay near 1 GiB.
inline constexpr qsizetype kMaxReceiveBytes = qsizetype{256} << 20;

// Display characters one received byte adds to the text at most.
inline constexpr qsizetype ReceiveTextPerByte(bool bHex) {
    return bHex ? 3 : 1;
}

// How many of nIncoming bytes the stores take: the raw buffer holds at most nLimit bytes and the
// text at most ReceiveTextPerByte(true) * nLimit characters (it can be longer than the raw
// bytes give after the user pasted into the field).
qsizetype ReceiveRoom(qsizetype nRaw, qsizetype nText, qsizetype nIncoming, qsizetype nLimit,
                      bool bHex);

// Appends each byte's display form to strText: "%02X " in hex mode; otherwise the byte as one
// Latin-1 character, with the byte 0 giving nothing. Throws std::bad_alloc, with strText
// unchanged, when the result would not fit a byte array or cannot be allocated.
void AppendReceiveText(QByteArray& strText, const QByteArray& bytes, bool bHex);
