// The display form of received bytes, and how much the receive stores may hold.
#pragma once

#include <QByteArray>
#include <QtGlobal>

// Most bytes kept between two saves. The largest frame we accept is 128 MiB (8192 x 8192
// pixels, 2 bytes each), so a whole frame and then some always fits. The hex text of this many
// bytes is 768 MiB, far below the 2 GiB a Qt 5 byte array can index with int, so no size
// computed on the receive or save path can overflow. The stores grow by ReserveReceiveStore,
// never past their share of the limit, so at the limit raw buffer plus text hold 1 GiB of
// capacity (Qt 5's own growth would round each up to a power of two: 1.5 GiB, all of it
// committed memory on Windows). bench_limit measures it.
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

// Makes room for nSize bytes in store. The capacity grows by half at a time (at least 64 KiB)
// and never past nMost when nSize fits in it, instead of Qt 5's doubling to the next power of
// two. Throws std::bad_alloc, with store unchanged, when the memory cannot be had.
void ReserveReceiveStore(QByteArray& store, qsizetype nSize, qsizetype nMost);

// Appends each byte's display form to strText: "%02X " in hex mode; otherwise the byte as one
// Latin-1 character, with the byte 0 giving nothing. The text grows by ReserveReceiveStore up
// to nMostChars. Throws std::bad_alloc, with strText unchanged, when the result would not fit a
// byte array or cannot be allocated.
void AppendReceiveText(QByteArray& strText, const QByteArray& bytes, bool bHex,
                       qsizetype nMostChars = 0);
