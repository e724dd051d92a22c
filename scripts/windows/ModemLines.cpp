// ModemLines: an LD_PRELOAD library that gives a pseudo-terminal the modem lines it lacks.
//
// A pty refuses TIOCMGET/TIOCMSET/TIOCMBIS/TIOCMBIC with ENOTTY (or EINVAL). Wine's wait for
// comm events gives up when it cannot read the lines, and DTR/RTS changes fail on a pty, so
// only those four requests, and only when the real call fails so, are answered here: the lines
// are kept per descriptor, starting with DTR, RTS, CTS, DSR and CD up. Real ports are untouched.
// When PIXLANE_MODEM_LOG names a file, each change of DTR or RTS (and the first setting of each
// on a descriptor) appends one line to it: "<device> DTR 1" (the device as /proc/self/fd names
// it, 1 = up, 0 = down). PIXLANE_MODEM_START=down starts DTR and RTS down instead, as a port
// left by a close that dropped them: then every raise an open makes shows in the log.
// PIXLANE_REFUSE_BAUD="<link>:<baud>" makes tcsetattr refuse that baud rate (EINVAL) on the
// device the link points at, as an adapter that cannot make the rate does; other devices take it.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <mutex>
#include <utility>

namespace {

using IoctlFn = int (*)(int, unsigned long, ...);

constexpr int kMaxFd = 4096;
constexpr int kAlwaysUp = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
constexpr int kOutputs = TIOCM_DTR | TIOCM_RTS;

// The emulated lines of one descriptor; rdev tells a reused descriptor from the old one.
struct SLines {
    dev_t rdev = 0;
    int nKnown = 0;  // outputs set at least once through us; their first setting is logged
    int nBits = 0;
};

std::mutex g_mutex;
SLines g_lines[kMaxFd];

IoctlFn RealIoctl() {
    static IoctlFn pReal = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
    return pReal;
}

dev_t DeviceOf(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? st.st_rdev : 0;
}

int StartBits() {
    const char* pszStart = getenv("PIXLANE_MODEM_START");
    const bool bDown = pszStart && strcmp(pszStart, "down") == 0;
    return (bDown ? 0 : kOutputs) | kAlwaysUp;
}

SLines& LinesOf(int fd) {
    SLines& lines = g_lines[fd];
    const dev_t rdev = DeviceOf(fd);
    if (lines.rdev != rdev) lines = SLines{rdev, 0, StartBits()};
    return lines;
}

void LogChange(int fd, const char* pszLine, bool bUp) {
    const char* pszLog = getenv("PIXLANE_MODEM_LOG");
    if (!pszLog || !*pszLog) return;
    char szProc[64];
    char szDevice[256] = "?";
    snprintf(szProc, sizeof szProc, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(szProc, szDevice, sizeof szDevice - 1);
    if (n > 0) szDevice[n] = '\0';
    char szText[320];
    const int nLen = snprintf(szText, sizeof szText, "%s %s %d\n", szDevice, pszLine, bUp ? 1 : 0);
    // One write on an O_APPEND descriptor: lines of several processes never interleave.
    const int nLog = open(pszLog, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (nLog < 0) return;
    if (write(nLog, szText, static_cast<size_t>(nLen)) < 0) {
        // Nothing to report to: the log is a test aid.
    }
    close(nLog);
}

// nTouched: the outputs the request names; nNewBits: the lines as they are afterwards.
void SetOutputs(int fd, SLines& lines, int nTouched, int nNewBits) {
    const int nOld = lines.nBits;
    lines.nBits = (nNewBits & kOutputs) | kAlwaysUp;
    for (const auto& [nBit, pszName] : {std::pair{TIOCM_DTR, "DTR"}, std::pair{TIOCM_RTS, "RTS"}}) {
        if (!(nTouched & nBit)) continue;
        if (!(lines.nKnown & nBit) || (nOld & nBit) != (lines.nBits & nBit)) {
            LogChange(fd, pszName, (lines.nBits & nBit) != 0);
        }
        lines.nKnown |= nBit;
    }
}

// Answers one modem-line request the device refused; false when it is not one of ours.
bool Emulate(int fd, unsigned long nRequest, int* pnArg) {
    if (fd < 0 || fd >= kMaxFd || !pnArg) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    SLines& lines = LinesOf(fd);
    switch (nRequest) {
        case TIOCMGET:
            *pnArg = lines.nBits;
            return true;
        case TIOCMSET:
            SetOutputs(fd, lines, kOutputs, *pnArg);
            return true;
        case TIOCMBIS:
            SetOutputs(fd, lines, *pnArg, lines.nBits | *pnArg);
            return true;
        case TIOCMBIC:
            SetOutputs(fd, lines, *pnArg, lines.nBits & ~*pnArg);
            return true;
        default:
            return false;
    }
}

// The device behind a descriptor or a link, as the kernel names it.
bool SameDevice(int fd, const char* pszLink) {
    char szProc[64];
    char szFd[256] = "";
    char szLink[PATH_MAX] = "";
    snprintf(szProc, sizeof szProc, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(szProc, szFd, sizeof szFd - 1);
    if (n <= 0 || !realpath(pszLink, szLink)) return false;
    szFd[n] = '\0';
    return strcmp(szFd, szLink) == 0;
}

bool RefusedSpeed(int fd, const termios* pTermios) {
    const char* pszRefuse = getenv("PIXLANE_REFUSE_BAUD");
    if (!pszRefuse || !*pszRefuse || !pTermios) return false;
    const char* pszColon = strrchr(pszRefuse, ':');
    if (!pszColon) return false;
    const long nBaud = strtol(pszColon + 1, nullptr, 10);
    const struct {
        long nBaud;
        speed_t speed;
    } speeds[] = {{921600, B921600}, {2000000, B2000000}, {3000000, B3000000}, {4000000, B4000000}};
    bool bMatch = false;
    for (const auto& entry : speeds)
        bMatch |= entry.nBaud == nBaud && cfgetospeed(pTermios) == entry.speed;
    if (!bMatch) return false;
    char szLink[PATH_MAX];
    snprintf(szLink, sizeof szLink, "%.*s", static_cast<int>(pszColon - pszRefuse), pszRefuse);
    return SameDevice(fd, szLink);
}

}  // namespace

extern "C" int tcsetattr(int fd, int nActions, const termios* pTermios) {
    using TcsetattrFn = int (*)(int, int, const termios*);
    static TcsetattrFn pReal = reinterpret_cast<TcsetattrFn>(dlsym(RTLD_NEXT, "tcsetattr"));
    if (!pReal) {
        errno = ENOSYS;
        return -1;
    }
    if (RefusedSpeed(fd, pTermios)) {
        errno = EINVAL;
        return -1;
    }
    return pReal(fd, nActions, pTermios);
}

extern "C" int ioctl(int fd, unsigned long nRequest, ...) {
    va_list args;
    va_start(args, nRequest);
    void* pArg = va_arg(args, void*);
    va_end(args);
    const IoctlFn pReal = RealIoctl();
    if (!pReal) {
        errno = ENOSYS;
        return -1;
    }
    const int nResult = pReal(fd, nRequest, pArg);
    if (nResult != -1 || (errno != ENOTTY && errno != EINVAL)) return nResult;
    const bool bModem = nRequest == TIOCMGET || nRequest == TIOCMSET || nRequest == TIOCMBIS ||
                        nRequest == TIOCMBIC;
    if (!bModem) return nResult;
    const int nSavedErrno = errno;
    if (Emulate(fd, nRequest, static_cast<int*>(pArg))) return 0;
    errno = nSavedErrno;
    return nResult;
}
