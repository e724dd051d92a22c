// Process-wide receive state shared by the receive path and the save command.
#pragma once

#include <QByteArray>
#include <cstdint>

// Every byte received since the last save, in arrival order, zero bytes included.
extern QByteArray g_strRawData;
// Index of the next byte of g_strRawData to decode.
extern int32_t g_nRawPos;
