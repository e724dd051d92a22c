// Watches an X server for top-level windows being mapped; kept apart from Qt's headers.
#pragma once

#include <cstdint>
#include <string>

// A connection to the display in DISPLAY that hears of every top-level window being mapped.
class CXMapWatch {
public:
    CXMapWatch();
    ~CXMapWatch();
    CXMapWatch(const CXMapWatch&) = delete;
    CXMapWatch& operator=(const CXMapWatch&) = delete;

    bool IsOpen() const { return m_pDisplay != nullptr; }
    // Forgets the events that arrived so far.
    void DropPending();
    // Waits until a window titled strTitle is mapped or nDeadlineNs (monotonic) passes.
    // Returns the monotonic time at which the map event was read, or 0.
    int64_t WaitForMapped(const std::string& strTitle, int64_t nDeadlineNs);

private:
    std::string WindowTitle(unsigned long window) const;

    void* m_pDisplay = nullptr;
};
