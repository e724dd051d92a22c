// Process-wide receive state shared by the receive path and the save command.
#pragma once

#include <QByteArray>
#include <cstdint>

// Every byte received since the last save, in arrival order, zero bytes included. The hex or
// character text of the same bytes is CMainDlg::m_strReceive; the two are one store in two
// forms, and these rules keep them so (all on the UI thread):
// - Only CMainDlg::StoreReceived appends, to both together: a failed append takes back the
//   text's part (ReceiveFormat.h sizes their growth). Nothing else writes into either.
// - Only 保存 empties it, after its file is written, together with m_strReceive. Whatever else
//   empties one must empty both: storing resumes after a stop only when both are empty.
// - Readers (CFrameMeter, CLiveView, CLiveFrame) read it during a call and keep neither a
//   copy nor a pointer past the next event, except CLiveView's pointer for hovering, renewed
//   by every Refresh. A kept copy would share the data, and the next append would then copy
//   up to kMaxReceiveBytes.
extern QByteArray g_strRawData;
// Where 保存's decode stopped: 0 while it decodes, then the bytes of g_strRawData it used.
// Only 保存 sets it; it says nothing about the buffer once that is emptied or grows again.
extern int32_t g_nRawPos;
// Every byte that arrived since the program started, stored or dropped at the receive limit
// (the rate and the time of the last byte in 保存's tooltip). Only StoreReceived adds to it.
extern int64_t g_nReceivedTotal;
