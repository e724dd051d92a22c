// Puts characters on free keys of an X server's keyboard map through Xlib.
#include "E2eKeymap.h"

#include <X11/Xlib.h>

bool MapCharactersOnDisplay(const char* pszDisplay, const std::vector<uint32_t>& chars) {
    Display* pDisplay = XOpenDisplay(pszDisplay);
    if (!pDisplay) return false;
    int nMin = 0;
    int nMax = 0;
    XDisplayKeycodes(pDisplay, &nMin, &nMax);
    int nPerCode = 0;
    KeySym* pMap =
        XGetKeyboardMapping(pDisplay, static_cast<KeyCode>(nMin), nMax - nMin + 1, &nPerCode);
    bool bOk = pMap != nullptr;
    auto bFree = [&](int nKey) {
        for (int i = 0; i < nPerCode; ++i) {
            if (pMap[(nKey - nMin) * nPerCode + i] != NoSymbol) return false;
        }
        return true;
    };
    int nCode = nMin;
    for (const uint32_t nChar : chars) {
        if (!bOk) break;
        // Keysyms of Unicode characters beyond Latin-1 are the code point plus 0x1000000.
        const KeySym sym = nChar < 0x100 ? nChar : nChar + 0x1000000;
        if (XKeysymToKeycode(pDisplay, sym) != 0) continue;
        while (nCode <= nMax && !bFree(nCode)) ++nCode;
        if (nCode > nMax) {
            bOk = false;
            break;
        }
        KeySym syms[2] = {sym, sym};  // the same with and without Shift
        XChangeKeyboardMapping(pDisplay, nCode, 2, syms, 1);
        pMap[(nCode - nMin) * nPerCode] = sym;
        XSync(pDisplay, False);
    }
    if (pMap) XFree(pMap);
    XCloseDisplay(pDisplay);
    return bOk;
}
