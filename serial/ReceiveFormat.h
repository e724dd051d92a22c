// The display form of received bytes.
#pragma once

#include <QByteArray>

// Appends each byte's display form to strText: "%02X " in hex mode; otherwise the byte as one
// Latin-1 character, with the byte 0 giving nothing.
void AppendReceiveText(QByteArray& strText, const QByteArray& bytes, bool bHex);
