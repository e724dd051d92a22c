// Definitions of the process-wide receive state.
#include "app/Globals.h"

QByteArray g_strRawData;
int32_t g_nRawPos = 0;
int64_t g_nReceivedTotal = 0;
