// Puts characters on free keys of an X server's keyboard map; kept apart from Qt, whose names
// Xlib's macros would clash with.
#pragma once

#include <cstdint>
#include <vector>

// Binds each Unicode character in chars that the keyboard map of display pszDisplay lacks to a
// key with nothing on it. False when the display cannot be opened or no free key is left.
bool MapCharactersOnDisplay(const char* pszDisplay, const std::vector<uint32_t>& chars);
