// Turns hexadecimal text (device prints, xxd, xxd -i, hexdump -C, od) back into the bytes it shows.
#include "frames/WireHexText.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace {

// A line is held whole up to this many characters; a longer one (a frame printed on one line) is
// read token by token as it comes.
constexpr size_t kMaxLine = 4096;
constexpr int kMaxTextLine = 256;  // a text line's characters given out
constexpr size_t kMaxToken = 64;
// "*" stands for at most this many bytes: more is an offset that lies, not a dump.
constexpr uint64_t kMaxRepeatBytes = uint64_t{64} << 20;

constexpr std::array<int8_t, 256> MakeHexValues() {
    std::array<int8_t, 256> values{};
    for (int c = 0; c < 256; ++c) {
        values[c] = c >= '0' && c <= '9'   ? static_cast<int8_t>(c - '0')
                    : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
                    : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
                                           : int8_t{-1};
    }
    return values;
}
constexpr std::array<int8_t, 256> kHexValues = MakeHexValues();

int HexValue(char c) {
    return kHexValues[static_cast<uint8_t>(c)];
}

bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '\r';
}

bool AllHex(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (HexValue(p[i]) < 0) return false;
    }
    return n > 0;
}

// Appends the bytes a token stands for; false when it is not hex data.
bool DecodeToken(const char* t, size_t n, QByteArray& out) {
    if (n >= 3 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        const size_t nDigits = n - 2;
        if (nDigits > 4 || !AllHex(t + 2, nDigits)) return false;
        uint32_t nValue = 0;
        for (size_t i = 2; i < n; ++i) nValue = nValue * 16 + HexValue(t[i]);
        if (nDigits > 2) out += static_cast<char>(nValue >> 8);  // a word, as printed
        out += static_cast<char>(nValue & 0xFF);
        return true;
    }
    if (n % 2 != 0 || !AllHex(t, n)) return false;
    for (size_t i = 0; i < n; i += 2) {
        out += static_cast<char>(HexValue(t[i]) * 16 + HexValue(t[i + 1]));
    }
    return true;
}

// The digits of an offset with a colon ("00000010:", "0x0010:"), or nothing.
std::optional<std::string> ColonAddress(const std::string& token) {
    if (token.size() < 2 || token.back() != ':') return std::nullopt;
    size_t nFrom = 0;
    if (token.size() > 3 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) nFrom = 2;
    const size_t nDigits = token.size() - 1 - nFrom;
    if (nDigits > 8 || !AllHex(token.data() + nFrom, nDigits)) return std::nullopt;
    return token.substr(nFrom, nDigits);
}

// Whether a first token may be an offset without a colon (hexdump's 8 digits, od's 7).
bool MayBeAddress(const std::string& token) {
    return token.size() >= 4 && token.size() <= 8 && AllHex(token.data(), token.size());
}

std::optional<uint64_t> Value(const std::string& digits, int nRadix) {
    uint64_t nValue = 0;
    for (const char c : digits) {
        const int nDigit = HexValue(c);
        if (nDigit < 0 || nDigit >= nRadix) return std::nullopt;
        nValue = nValue * static_cast<uint64_t>(nRadix) + static_cast<uint64_t>(nDigit);
    }
    return nValue;
}

struct CToken {
    size_t m_nFrom;
    size_t m_nTo;
};

std::vector<CToken> Tokens(std::string_view line) {
    std::vector<CToken> tokens;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsSeparator(line[i])) ++i;
        if (i >= line.size()) break;
        const size_t nFrom = i;
        while (i < line.size() && !IsSeparator(line[i])) ++i;
        tokens.push_back({nFrom, i});
    }
    return tokens;
}

// The bytes of a line from token nFirst on. A line with an offset may end in an ASCII column:
// hexdump -C's "  |...|", or xxd's, which is as many characters as the bytes before it, after
// two or more blanks. Reading stops at the first token that is not hex (a comment).
QByteArray DataBytes(std::string_view line, const std::vector<CToken>& tokens, size_t nFirst,
                     bool bAddressed) {
    size_t nEnd = line.size();
    if (bAddressed && !line.empty() && line.back() == '|') {
        const size_t nBar = line.find("  |");
        if (nBar != std::string::npos) nEnd = nBar;
    }
    QByteArray out;
    for (size_t k = nFirst; k < tokens.size(); ++k) {
        const CToken& token = tokens[k];
        if (token.m_nTo > nEnd) break;
        if (!DecodeToken(line.data() + token.m_nFrom, token.m_nTo - token.m_nFrom, out)) break;
        if (!bAddressed) continue;
        const auto nBytes = static_cast<size_t>(out.size());
        if (nEnd < nBytes || nEnd - nBytes < token.m_nTo + 2) continue;
        bool bBlanks = true;
        for (size_t i = token.m_nTo; i < nEnd - nBytes && bBlanks; ++i) bBlanks = line[i] == ' ';
        if (bBlanks) break;  // the rest is the ASCII column of these bytes
    }
    return out;
}

std::string Trimmed(std::string_view line) {
    size_t nFrom = 0;
    size_t nTo = line.size();
    while (nFrom < nTo && (line[nFrom] == ' ' || line[nFrom] == '\t' || line[nFrom] == '\r')) {
        ++nFrom;
    }
    while (nTo > nFrom &&
           (line[nTo - 1] == ' ' || line[nTo - 1] == '\t' || line[nTo - 1] == '\r')) {
        --nTo;
    }
    return std::string(line.substr(nFrom, nTo - nFrom));
}

}  // namespace

void CWireHexText::Feed(const uint8_t* p, int64_t n, std::vector<CPiece>& pieces) {
    int64_t i = 0;
    while (i < n) {
        // A frame printed on one line, "HH " at a time: most of such a stream.
        if (m_long == ELong::Hex && m_token.empty()) {
            QByteArray& out = Out(pieces);
            out.reserve(out.size() + (n - i) / 3 + 1);
            const int64_t nFrom = i;
            while (i + 2 < n) {
                const int nHigh = kHexValues[p[i]];
                const int nLow = kHexValues[p[i + 1]];
                if (nHigh < 0 || nLow < 0 || !IsSeparator(static_cast<char>(p[i + 2]))) break;
                out += static_cast<char>(nHigh * 16 + nLow);
                i += 3;
            }
            m_nPos += i - nFrom;
            if (i >= n) break;
        }
        AddChar(p[i++], pieces);
    }
}

QByteArray& CWireHexText::Out(std::vector<CPiece>& pieces) {
    if (pieces.empty() || pieces.back().m_kind != CPiece::EKind::Bytes) pieces.push_back(CPiece{});
    return pieces.back().m_bytes;
}

void CWireHexText::AddChar(uint8_t c, std::vector<CPiece>& pieces) {
    ++m_nPos;
    if (c == '\n') {
        EndOfLine(pieces);
        return;
    }
    switch (m_long) {
        case ELong::No:
            m_line += static_cast<char>(c);
            if (m_line.size() > kMaxLine) LongLine(pieces);
            return;
        case ELong::Hex:
            if (IsSeparator(static_cast<char>(c))) {
                LongToken(pieces);
            } else {
                m_token += static_cast<char>(c);
                if (m_token.size() > kMaxToken) LongRun(pieces);
            }
            return;
        case ELong::Done:
        case ELong::Text:
            return;
    }
}

void CWireHexText::EndOfLine(std::vector<CPiece>& pieces) {
    const int64_t nChars = m_nPos - m_nLineStart;
    switch (m_long) {
        case ELong::No:
            TakeLine(m_line, m_nLineStart, nChars, pieces);
            break;
        case ELong::Hex:
            LongToken(pieces);
            break;
        case ELong::Done:
            break;
        case ELong::Text:
            TextLine(m_line, m_nLineStart, nChars, pieces);
            break;
    }
    m_long = ELong::No;
    m_line.clear();
    m_token.clear();
    m_nLineStart = m_nPos;
}

void CWireHexText::EndLine(std::vector<CPiece>& pieces) {
    if (!m_line.empty() || m_long != ELong::No) EndOfLine(pieces);
    m_nLineStart = m_nPos;
    if (m_bHeld) ResolveHeld(nullptr, pieces);
}

void CWireHexText::Finish(std::vector<CPiece>& pieces) {
    EndLine(pieces);
    EndRun(pieces);
}

int64_t CWireHexText::Held() const {
    return static_cast<int64_t>(m_line.capacity() + m_held.capacity() + m_token.capacity()) +
           m_lastLine.capacity();
}

void CWireHexText::TakeLine(std::string_view line, int64_t nOffset, int64_t nChars,
                            std::vector<CPiece>& pieces) {
    std::string_view text = line;
    while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    const std::vector<CToken> tokens = Tokens(text);
    if (tokens.empty()) return;  // a blank line
    if (tokens.size() == 1 && tokens[0].m_nTo - tokens[0].m_nFrom == 1 &&
        text[tokens[0].m_nFrom] == '*') {
        if (m_lastLine.isEmpty() && !m_bHeld) {
            TextLine(text, nOffset, nChars, pieces);
            return;
        }
        m_bRepeat = true;
        m_nRepeatOffset = nOffset;
        m_nRepeatChars = nChars;
        // Without offsets nothing says how many lines it stands for.
        if (!m_bAddressed && !m_bHeld) GiveUpRepeat(pieces);
        return;
    }
    const std::string first(text.substr(tokens[0].m_nFrom, tokens[0].m_nTo - tokens[0].m_nFrom));
    const std::optional<std::string> colon = ColonAddress(first);
    const bool bMayBeAddress = !colon && MayBeAddress(first);
    if (m_bHeld) ResolveHeld(colon ? &*colon : bMayBeAddress ? &first : nullptr, pieces);
    if (colon) {
        AddressedLine(*Value(*colon, 16), 16, DataBytes(text, tokens, 1, true), pieces);
        return;
    }
    if (bMayBeAddress) {
        if (m_bAddressed) {
            const std::optional<uint64_t> nValue = Value(first, m_nRadix);
            if (nValue && (*nValue == m_nNextAddress || *nValue == 0 ||
                           (m_bRepeat && *nValue > m_nNextAddress))) {
                AddressedLine(*nValue, m_nRadix, DataBytes(text, tokens, 1, true), pieces);
                return;
            }
        } else {
            // The next line tells whether this one starts with an offset.
            m_bHeld = true;
            m_held = std::string(text);
            m_nHeldOffset = nOffset;
            m_nHeldChars = nChars;
            return;
        }
    }
    PlainLine(text, nOffset, nChars, pieces);
}

void CWireHexText::ResolveHeld(const std::string* pNextAddress, std::vector<CPiece>& pieces) {
    m_bHeld = false;
    const std::vector<CToken> tokens = Tokens(m_held);
    const std::string first = m_held.substr(tokens[0].m_nFrom, tokens[0].m_nTo - tokens[0].m_nFrom);
    const QByteArray bytes = DataBytes(m_held, tokens, 1, true);
    const auto nBytes = static_cast<uint64_t>(bytes.size());
    // The held line's own offset comes before a "*" that may follow it.
    const bool bRepeat = m_bRepeat;
    m_bRepeat = false;
    bool bAddressed = false;
    // od writes 7-digit offsets, octal unless told otherwise; the other tools hex. The order
    // matters only when a "*" between the lines lets more than one radix fit.
    const std::array<int, 3> kOdRadixes{8, 10, 16};
    const std::array<int, 3> kRadixes{16, 8, 10};
    for (const int nRadix : first.size() == 7 ? kOdRadixes : kRadixes) {
        const std::optional<uint64_t> nThis = Value(first, nRadix);
        if (!nThis || pNextAddress == nullptr) continue;
        const std::optional<uint64_t> nNext = Value(*pNextAddress, nRadix);
        if (!nNext || *nNext < *nThis + nBytes) continue;
        const uint64_t nGap = *nNext - *nThis - nBytes;
        if (nGap == 0 || (bRepeat && nBytes > 0 && nGap % nBytes == 0)) {
            AddressedLine(*nThis, nRadix, bytes, pieces);
            bAddressed = true;
            break;
        }
    }
    // Alone, a line counts as a dump's first when it starts at offset 0 as the tools write it.
    if (!bAddressed && pNextAddress == nullptr && first.size() >= 7 && Value(first, 16) == 0u) {
        AddressedLine(0, 16, bytes, pieces);
        bAddressed = true;
    }
    if (!bAddressed) PlainLine(m_held, m_nHeldOffset, m_nHeldChars, pieces);
    m_bRepeat = bRepeat;
    if (m_bRepeat && !m_bAddressed) GiveUpRepeat(pieces);
    m_held.clear();
}

void CWireHexText::AddressedLine(uint64_t nAddress, int nRadix, const QByteArray& bytes,
                                 std::vector<CPiece>& pieces) {
    if (m_bRepeat) {
        const auto nLast = static_cast<uint64_t>(m_lastLine.size());
        const uint64_t nGap = nAddress - m_nNextAddress;
        if (m_bAddressed && nAddress > m_nNextAddress && nLast > 0 && nGap % nLast == 0 &&
            nGap <= kMaxRepeatBytes) {
            EmitRepeated(m_lastLine, static_cast<int64_t>(nGap), pieces);
            m_bRepeat = false;
        } else {
            GiveUpRepeat(pieces);
        }
    }
    if (!bytes.isEmpty()) {
        Emit(bytes, pieces);
        m_lastLine = bytes;
        ++m_nHexLines;
    }
    m_bAddressed = true;
    m_nRadix = nRadix;
    m_nNextAddress = nAddress + static_cast<uint64_t>(bytes.size());
}

void CWireHexText::PlainLine(std::string_view line, int64_t nOffset, int64_t nChars,
                             std::vector<CPiece>& pieces) {
    const QByteArray bytes = DataBytes(line, Tokens(line), 0, false);
    if (bytes.isEmpty()) {
        TextLine(line, nOffset, nChars, pieces);
        return;
    }
    if (m_bRepeat) GiveUpRepeat(pieces);
    m_bAddressed = false;
    Emit(bytes, pieces);
    m_lastLine = bytes;
    ++m_nHexLines;
}

void CWireHexText::TextLine(std::string_view line, int64_t nOffset, int64_t nChars,
                            std::vector<CPiece>& pieces) {
    EndRun(pieces);
    CPiece piece;
    piece.m_kind = CPiece::EKind::Text;
    const std::string text = Trimmed(line.substr(0, kMaxTextLine));
    piece.m_bytes = QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    piece.m_nOffset = nOffset;
    piece.m_nChars = nChars;
    pieces.push_back(std::move(piece));
    ++m_nTextLines;
}

void CWireHexText::EndRun(std::vector<CPiece>& pieces) {
    if (m_bRepeat) GiveUpRepeat(pieces);
    m_bAddressed = false;
    m_lastLine.clear();
}

void CWireHexText::GiveUpRepeat(std::vector<CPiece>& pieces) {
    m_bRepeat = false;
    ++m_nUnexpanded;
    CPiece piece;
    piece.m_kind = CPiece::EKind::Unexpanded;
    piece.m_bytes = QByteArray("*");
    piece.m_nOffset = m_nRepeatOffset;
    piece.m_nChars = m_nRepeatChars;
    pieces.push_back(std::move(piece));
}

void CWireHexText::Emit(const QByteArray& bytes, std::vector<CPiece>& pieces) {
    Out(pieces) += bytes;
}

// Copies of line making nBytes in all (a whole number of them), in doubling blocks: a "*" over
// megabytes of one-byte lines costs a few copies, not a copy a line.
void CWireHexText::EmitRepeated(const QByteArray& line, int64_t nBytes,
                                std::vector<CPiece>& pieces) {
    QByteArray& out = Out(pieces);
    const qsizetype nFrom = out.size();
    out.resize(nFrom + static_cast<qsizetype>(nBytes));
    char* pAt = out.data() + nFrom;
    qsizetype nDone = std::min<qsizetype>(line.size(), static_cast<qsizetype>(nBytes));
    std::memcpy(pAt, line.constData(), static_cast<size_t>(nDone));
    while (nDone < nBytes) {
        const qsizetype nTake = std::min<qsizetype>(nDone, static_cast<qsizetype>(nBytes) - nDone);
        std::memcpy(pAt + nDone, pAt, static_cast<size_t>(nTake));
        nDone += nTake;
    }
}

void CWireHexText::LongLine(std::vector<CPiece>& pieces) {
    if (m_bHeld) ResolveHeld(nullptr, pieces);
    // The last token may go on in the next characters.
    std::string complete = m_line;
    std::string partial;
    while (!complete.empty() && !IsSeparator(complete.back())) {
        partial.insert(partial.begin(), complete.back());
        complete.pop_back();
    }
    const std::vector<CToken> tokens = Tokens(complete);
    size_t nFirst = 0;
    if (!tokens.empty() &&
        ColonAddress(complete.substr(tokens[0].m_nFrom, tokens[0].m_nTo - tokens[0].m_nFrom))) {
        nFirst = 1;
    }
    QByteArray bytes;
    // One run of digits with no blanks (a frame printed as "%04X" words) is hex too.
    bool bHex = nFirst < tokens.size() || AllHex(partial.data(), partial.size());
    size_t k = nFirst;
    for (; k < tokens.size(); ++k) {
        const CToken& token = tokens[k];
        if (!DecodeToken(complete.data() + token.m_nFrom, token.m_nTo - token.m_nFrom, bytes)) {
            break;
        }
    }
    if (k == nFirst && nFirst < tokens.size()) bHex = false;  // starts with a word: text
    if (!bHex) {
        m_long = ELong::Text;
        m_line.resize(kMaxTextLine);
        return;
    }
    if (m_bRepeat) GiveUpRepeat(pieces);
    m_bAddressed = false;
    m_lastLine.clear();
    ++m_nHexLines;
    Emit(bytes, pieces);
    m_line.clear();
    if (k < tokens.size()) {
        m_long = ELong::Done;  // a comment after the hex
    } else {
        m_long = ELong::Hex;
        m_token = partial;
        LongRun(pieces);
    }
}

void CWireHexText::LongRun(std::vector<CPiece>& pieces) {
    if (m_token.size() <= kMaxToken) return;
    const size_t nEven = m_token.size() & ~size_t{1};
    if (!DecodeToken(m_token.data(), nEven, Out(pieces))) {
        m_long = ELong::Done;
        m_token.clear();
        return;
    }
    m_token.erase(0, nEven);
}

void CWireHexText::LongToken(std::vector<CPiece>& pieces) {
    if (m_token.empty()) return;
    if (m_token.size() > kMaxToken || !DecodeToken(m_token.data(), m_token.size(), Out(pieces))) {
        m_long = ELong::Done;
    }
    m_token.clear();
}
