// CWinPortRules: the Windows port's choices as plain functions of their inputs.
#include "serial/WinPortRules.h"

#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// System error codes, as winerror.h numbers them.
enum : quint32 {
    kErrSuccess = 0,
    kErrFileNotFound = 2,
    kErrPathNotFound = 3,
    kErrAccessDenied = 5,
    kErrInvalidHandle = 6,
    kErrNotReady = 21,
    kErrBadCommand = 22,
    kErrGenFailure = 31,
    kErrSharingViolation = 32,
    kErrNotSupported = 50,
    kErrInvalidParameter = 87,
    kErrSemTimeout = 121,
    kErrInvalidName = 123,
    kErrMoreData = 234,
    kErrNoSuchDevice = 433,  // not in every SDK's winerror.h
    kErrOperationAborted = 995,
    kErrIoPending = 997,
    kErrCounterTimeout = 1121,
    kErrDeviceNotConnected = 1167,
    kErrDeviceRemoved = 1617,
};

// ClearCommError's flags, as winbase.h numbers them.
enum : quint32 {
    // Single bits, as one report can carry several: 0xA is kCeOverrun and kCeFrame together.
    kCeRxOver = 0x1,
    kCeOverrun = 0x2,
    kCeRxParity = 0x4,
    kCeFrame = 0x8,
    kCeBreak = 0x10
};

#ifdef Q_OS_WIN
// A wrong number stops the Windows build; elsewhere nothing checks it. kErrNoSuchDevice stays out,
// since naming a macro the SDK lacks would break the build.
static_assert(kErrFileNotFound == ERROR_FILE_NOT_FOUND &&
              kErrPathNotFound == ERROR_PATH_NOT_FOUND && kErrAccessDenied == ERROR_ACCESS_DENIED &&
              kErrInvalidHandle == ERROR_INVALID_HANDLE && kErrNotReady == ERROR_NOT_READY &&
              kErrBadCommand == ERROR_BAD_COMMAND && kErrGenFailure == ERROR_GEN_FAILURE &&
              kErrSharingViolation == ERROR_SHARING_VIOLATION &&
              kErrNotSupported == ERROR_NOT_SUPPORTED &&
              kErrInvalidParameter == ERROR_INVALID_PARAMETER &&
              kErrSemTimeout == ERROR_SEM_TIMEOUT && kErrInvalidName == ERROR_INVALID_NAME &&
              kErrMoreData == ERROR_MORE_DATA && kErrOperationAborted == ERROR_OPERATION_ABORTED &&
              kErrIoPending == ERROR_IO_PENDING && kErrCounterTimeout == ERROR_COUNTER_TIMEOUT &&
              kErrDeviceNotConnected == ERROR_DEVICE_NOT_CONNECTED &&
              kErrDeviceRemoved == ERROR_DEVICE_REMOVED);
static_assert(kCeRxOver == CE_RXOVER && kCeOverrun == CE_OVERRUN && kCeRxParity == CE_RXPARITY &&
              kCeFrame == CE_FRAME && kCeBreak == CE_BREAK);
// DcbFields writes these values as bare numbers; this and the next check tie them to the Windows
// names.
static_assert(NOPARITY == 0 && ODDPARITY == 1 && EVENPARITY == 2 && MARKPARITY == 3 &&
              SPACEPARITY == 4 && ONESTOPBIT == 0 && ONE5STOPBITS == 1 && TWOSTOPBITS == 2);
static_assert(RTS_CONTROL_DISABLE == 0 && RTS_CONTROL_ENABLE == 1 && RTS_CONTROL_HANDSHAKE == 2 &&
              DTR_CONTROL_DISABLE == 0 && DTR_CONTROL_ENABLE == 1);
#endif

}  // namespace

// One stop bit goes with any data bits. Data8 with OneAndHalfStop gives a message, Data5 with
// OneAndHalfStop an empty string.
QString CWinPortRules::RefusedPair(DataBits dataBits, StopBits stopBits) {
    const bool bRefused = (stopBits == OneAndHalfStop && dataBits != Data5) ||
                          (stopBits == TwoStop && dataBits == Data5);
    if (!bRefused) return QString();
    return QStringLiteral("Windows 不支持 %1 个数据位配 %2 个停止位")
        .arg(static_cast<int>(dataBits))
        .arg(stopBits == TwoStop ? QStringLiteral("2") : QStringLiteral("1.5"));
}

// Without the device prefix CreateFile finds COM1 to COM9 but not COM10 and up. COM12 becomes
// \\.\COM12.
QString CWinPortRules::DevicePath(const QString& strName) {
    // A bare name (COM12, CNCA0) is a device; anything with a separator is a path already.
    if (strName.contains(QLatin1Char('\\')) || strName.contains(QLatin1Char('/'))) return strName;
    return QStringLiteral("\\\\.\\") + strName;
}

// Sets every field of SDcbFields, so none of its defaults reaches the result. For 115200 baud, 8
// data bits, even parity, one stop bit and hardware control it gives nParity 2, nStopBits 0 and
// nRtsControl 2.
CWinPortRules::SDcbFields CWinPortRules::DcbFields(const SLine& line, bool bDtr, bool bRts) {
    SDcbFields dcb;
    dcb.nBaudRate = static_cast<quint32>(line.nBaudRate);
    dcb.nByteSize = static_cast<quint8>(line.dataBits);
    dcb.bParity = line.parity != NoParity;
    // The two numberings differ, so a cast would be wrong: OddParity is 3 here but 1 in the DCB,
    // and MarkParity is 5 here but 3 there.
    dcb.nParity = line.parity == OddParity     ? 1
                  : line.parity == EvenParity  ? 2
                  : line.parity == MarkParity  ? 3
                  : line.parity == SpaceParity ? 4
                                               : 0;
    // Again not a cast: OneStop is 1 here and 0 in the DCB, OneAndHalfStop 3 and 1; only TwoStop
    // is 2 in both.
    dcb.nStopBits = line.stopBits == OneAndHalfStop ? 1 : line.stopBits == TwoStop ? 2 : 0;
    const bool bHardware = line.flowControl == HardwareControl;
    dcb.bOutxCtsFlow = bHardware;
    // Hardware flow control overrides bRts; DTR follows the caller under each kind of flow
    // control.
    dcb.nRtsControl = bHardware ? 2 : bRts ? 1 : 0;
    dcb.nDtrControl = bDtr ? 1 : 0;
    dcb.bOutX = dcb.bInX = line.flowControl == SoftwareControl;
    return dcb;
}

qint64 CWinPortRules::DriverQueueBeyond(qint64 nDriverQueue, qint64 nInFlight) {
    // Must come before the clamp, which would turn "cannot tell" into an empty queue. With 4096 in
    // flight, a queue of 6000 gives 1904 and one of 1000 gives 0.
    if (nDriverQueue < 0) return -1;
    return std::max<qint64>(0, nDriverQueue - nInFlight);
}

// Works in two steps: the first switch settles codes that say something by themselves, and what
// breaks out of it gets its kind from the action alone in the second. A new code needs a case only
// where the action's own kind would mislead.
CWinPortRules::SerialPortError CWinPortRules::ErrorKind(EAction action, quint32 nCode,
                                                        bool bOwnHandleLingers) {
    const bool bOpen = action == EAction::Open;
    switch (nCode) {
        // Overlapped I/O that has merely begun, or a result with more to come, is not a failure.
        case kErrSuccess:
        case kErrIoPending:
        case kErrMoreData:
            return NoError;
        case kErrFileNotFound:
        case kErrPathNotFound:
        case kErrInvalidName:
        case kErrNoSuchDevice:
        case kErrDeviceNotConnected:
        case kErrDeviceRemoved:
            // Once the port is open, the same codes mean the device has gone, and ErrorText then
            // says so.
            return bOpen ? DeviceNotFoundError : ResourceError;
        case kErrAccessDenied:
        case kErrSharingViolation:
            // At open another holder; later, a handle whose adapter was pulled out (as Qt
            // takes it).
            if (!bOpen) return ResourceError;
            // ErrorText looks for this OpenError together with the flag to say that the port is
            // still closing, so both calls need the same flag.
            return bOwnHandleLingers ? OpenError : PermissionError;
        case kErrInvalidHandle:
        case kErrBadCommand:
        case kErrNotReady:
            return bOpen ? OpenError : ResourceError;
        case kErrOperationAborted:
            // Callers first drop what a purge or a close of their own aborted; the rest was
            // ended by the driver, as an unplugged adapter's are.
            return bOpen ? OpenError : ResourceError;
        case kErrGenFailure:
            // Some USB drivers refuse a baud rate so; on I/O it is the device failing.
            return action == EAction::Configure ? UnsupportedOperationError
                   : bOpen                      ? OpenError
                                                : ResourceError;
        case kErrInvalidParameter:
        case kErrNotSupported:
            if (action == EAction::Configure || action == EAction::ModemLine)
                return UnsupportedOperationError;
            // For the other actions the code says only that the call failed, so the action
            // decides: 87 on a read gives ReadError.
            break;
        case kErrSemTimeout:
        case kErrCounterTimeout:
            return TimeoutError;
        default:
            break;
    }
    // There is no default label, so a compiler can warn when EAction gains a value that is not
    // handled here.
    switch (action) {
        case EAction::Open:
            return OpenError;
        case EAction::Configure:
        case EAction::ModemLine:
            return UnsupportedOperationError;
        case EAction::Read:
            return ReadError;
        case EAction::Write:
            return WriteError;
        case EAction::Wait:
            return ResourceError;
    }
    return UnknownError;
}

// Expects the kind ErrorKind gave for the same action. Both special texts keep the system's reason
// in brackets; otherwise it is returned unchanged, even when empty.
QString CWinPortRules::ErrorText(SerialPortError error, EAction action, const QString& strSystem,
                                 bool bOwnHandleLingers) {
    if (error == OpenError && action == EAction::Open && bOwnHandleLingers) {
        return QStringLiteral(
                   "串口还在关闭: 上次关闭时驱动程序没有及时结束读写, 设备仍由本程序占用, "
                   "请稍后再试 (%1)")
            .arg(strSystem);
    }
    if (error == ResourceError && action != EAction::Open)
        return QStringLiteral("设备已拔出或不再响应 (%1)").arg(strSystem);
    return strSystem;
}

void CWinPortRules::CLingeringPorts::Note(const std::shared_ptr<void>& pIo,
                                          const QString& strPath) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stored as a weak_ptr: a shared one would keep the object alive, and StillHeld would never
    // see it expire.
    m_ports.emplace_back(pIo, strPath);
}

bool CWinPortRules::CLingeringPorts::StillHeld(const QString& strPath) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The ones whose driver has let go are forgotten here.
    std::erase_if(m_ports, [](const auto& port) { return port.first.expired(); });
    // Only case is ignored, so Note and StillHeld need the same form of path: "COM3" does not
    // match "\\.\COM3".
    return std::any_of(m_ports.begin(), m_ports.end(), [&](const auto& port) {
        return port.second.compare(strPath, Qt::CaseInsensitive) == 0;
    });
}

// Flags 0xA add one to nOverrun and one to nFraming. The counts are changed without a lock here;
// ClearErrors holds the mutex around the call.
void CWinPortRules::CountErrorReport(CLineErrors& errors, quint32 nFlags) {
    errors.bCounted = true;
    // Marks the numbers as reports, not single errors, since one report may cover many bytes.
    errors.unit = CLineErrors::EUnit::Reports;
    errors.nOverrun += (nFlags & kCeOverrun) != 0;
    // The two are easily swapped: kCeOverrun is a character lost before the driver took it,
    // kCeRxOver a full input queue.
    errors.nBufferOverrun += (nFlags & kCeRxOver) != 0;
    errors.nFraming += (nFlags & kCeFrame) != 0;
    errors.nParity += (nFlags & kCeRxParity) != 0;
    errors.nBreak += (nFlags & kCeBreak) != 0;
}
