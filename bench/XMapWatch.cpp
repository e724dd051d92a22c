// Reads MapNotify events of the root window's children and the titles of those windows.
#include "bench/XMapWatch.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <ctime>

namespace {

// The header keeps the connection as void*, so that it can do without Xlib's headers; this gives
// the type back.
Display* D(void* p) {
    return static_cast<Display*>(p);
}

int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

// When no display opens, m_pDisplay stays null and IsOpen() says so. The other methods use the
// connection unchecked, so ask IsOpen() first.
CXMapWatch::CXMapWatch() {
    Display* pDisplay = XOpenDisplay(nullptr);
    if (pDisplay == nullptr) return;
    // Without a window manager every top-level window is a child of the root.
    XSelectInput(pDisplay, DefaultRootWindow(pDisplay), SubstructureNotifyMask);
    m_pDisplay = pDisplay;
}

CXMapWatch::~CXMapWatch() {
    if (m_pDisplay != nullptr) XCloseDisplay(D(m_pDisplay));
}

void CXMapWatch::DropPending() {
    // XSync waits until the server has answered, so events it has already sent are in the queue
    // and the loop removes them too.
    XSync(D(m_pDisplay), False);
    while (XPending(D(m_pDisplay)) > 0) {
        XEvent event;
        XNextEvent(D(m_pDisplay), &event);
    }
}

int64_t CXMapWatch::WaitForMapped(const std::string& strTitle, int64_t nDeadlineNs) {
    Display* pDisplay = D(m_pDisplay);
    while (NowNs() < nDeadlineNs) {
        // XPending comes first because Xlib may have read events into its own queue, where poll()
        // on the socket cannot see them. The 50 ms limit lets the loop look at the deadline again.
        if (XPending(pDisplay) == 0) {
            pollfd pfd{ConnectionNumber(pDisplay), POLLIN, 0};
            poll(&pfd, 1, 50);
            continue;
        }
        XEvent event;
        XNextEvent(pDisplay, &event);
        if (event.type != MapNotify) continue;
        // Taken before the title is asked for, since that request is a round trip to the server.
        const int64_t nMappedNs = NowNs();
        if (WindowTitle(event.xmap.window) == strTitle) return nMappedNs;
    }
    return 0;
}

std::string CXMapWatch::WindowTitle(unsigned long window) const {
    Display* pDisplay = D(m_pDisplay);
    // _NET_WM_NAME (UTF-8) as Qt sets it, else WM_NAME.
    const Atom netName = XInternAtom(pDisplay, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(pDisplay, "UTF8_STRING", False);
    Atom type = None;
    int nFormat = 0;
    unsigned long nItems = 0;
    unsigned long nAfter = 0;
    unsigned char* pData = nullptr;
    std::string strTitle;
    // The length 1024 counts 32-bit units, so up to 4096 bytes of title are read.
    if (XGetWindowProperty(pDisplay, window, netName, 0, 1024, False, utf8, &type, &nFormat,
                           &nItems, &nAfter, &pData) == Success &&
        pData != nullptr) {
        strTitle.assign(reinterpret_cast<char*>(pData), nItems);
        XFree(pData);
        return strTitle;
    }
    char* pszName = nullptr;
    if (XFetchName(pDisplay, window, &pszName) && pszName != nullptr) {
        strTitle = pszName;
        XFree(pszName);
    }
    return strTitle;
}
