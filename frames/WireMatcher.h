// Finds a wire pattern (wildcards allowed) in bytes fed piece by piece.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "frames/WireFormat.h"

// Finds a pattern (with wildcards) in a stream fed piece by piece: one bit per pattern byte
// matched so far (shift-and), so nothing seen is ever looked at again.
class CWireMatcher {
public:
    void Init(const CWirePattern& pattern) {
        m_nSize = static_cast<int>(pattern.Size());
        m_masks.fill(0);
        for (int i = 0; i < m_nSize; ++i) {
            const uint32_t nBit = uint32_t{1} << i;
            if (pattern.m_any[i] != '\0') {
                for (uint32_t& nMask : m_masks) nMask |= nBit;
            } else {
                m_masks[static_cast<uint8_t>(pattern.m_bytes[i])] |= nBit;
            }
        }
        m_nFirst = m_nSize > 0 ? static_cast<uint8_t>(pattern.m_bytes[0]) : 0;
        m_nAccept = m_nSize > 0 ? uint32_t{1} << (m_nSize - 1) : 0;
        m_nState = 0;
    }
    // Scans p[0, n); the index just past the first match's end, or -1 (state kept). With
    // bOverlap a match that begins inside the one found is found next.
    int64_t Scan(const uint8_t* p, int64_t n, bool bOverlap = false) {
        int64_t i = 0;
        while (i < n) {
            if (m_nState == 0) {
                const void* pFound = std::memchr(p + i, m_nFirst, static_cast<size_t>(n - i));
                if (pFound == nullptr) return -1;
                i = static_cast<const uint8_t*>(pFound) - p;
            }
            m_nState = ((m_nState << 1) | 1) & m_masks[p[i]];
            ++i;
            if ((m_nState & m_nAccept) != 0) {
                m_nState = bOverlap ? m_nState & ~m_nAccept : 0;
                return i;
            }
        }
        return -1;
    }
    void Reset(uint32_t nState = 0) { m_nState = nState; }
    int Size() const { return m_nSize; }

private:
    std::array<uint32_t, 256> m_masks{};
    uint32_t m_nAccept = 0;
    uint32_t m_nState = 0;
    int m_nSize = 0;
    uint8_t m_nFirst = 0;
};
