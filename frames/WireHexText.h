// Reads bytes that a device or a dump tool wrote as hexadecimal text, line by line, piece by piece.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What the text says: pairs ("41 42"), runs ("4142", xxd's groups and -p lines), C literals
// ("0x41," one byte, "0x4142" two bytes in the order printed), with an offset column before them
// (with a colon, or without one when the offsets rise line by line by the line's byte count, in
// hex, octal or decimal) and an ASCII column after them (xxd's, hexdump -C's |...|), and "*"
// lines, which stand for copies of the line before, as many as the next offset says. A line that
// does not start with hex is text.
class CWireHexText {
public:
    struct CPiece {
        enum class EKind : uint8_t {
            Bytes,      // m_bytes: bytes the text holds
            Text,       // m_bytes: a line of text, trimmed, not hex
            Unexpanded  // a "*" line with no offsets to say how many lines it stands for
        };
        EKind m_kind = EKind::Bytes;
        QByteArray m_bytes;
        int64_t m_nOffset = 0;  // Text, Unexpanded: where the line began in the text
        int64_t m_nChars = 0;   // Text, Unexpanded: its characters, the line end included
    };

    // Appends what the characters complete to pieces, in order. The first line of a dump whose
    // offsets have no colon is held until the next line shows whether they are offsets.
    void Feed(const uint8_t* p, int64_t n, std::vector<CPiece>& pieces);
    // A pause on the line: the line in progress ends, and a held line is given out.
    void EndLine(std::vector<CPiece>& pieces);
    // The text ended: as EndLine, and a "*" still waiting for an offset is given up.
    void Finish(std::vector<CPiece>& pieces);

    int64_t HexLines() const { return m_nHexLines; }
    int64_t TextLines() const { return m_nTextLines; }
    int64_t UnexpandedLines() const { return m_nUnexpanded; }
    // Characters held (a line in progress, a held line, the line a "*" repeats).
    int64_t Held() const;

private:
    void AddChar(uint8_t c, std::vector<CPiece>& pieces);
    void EndOfLine(std::vector<CPiece>& pieces);
    void TakeLine(std::string_view line, int64_t nOffset, int64_t nChars,
                  std::vector<CPiece>& pieces);
    void ResolveHeld(const std::string* pNextAddress, std::vector<CPiece>& pieces);
    void AddressedLine(uint64_t nAddress, int nRadix, const QByteArray& bytes,
                       std::vector<CPiece>& pieces);
    void PlainLine(std::string_view line, int64_t nOffset, int64_t nChars,
                   std::vector<CPiece>& pieces);
    void TextLine(std::string_view line, int64_t nOffset, int64_t nChars,
                  std::vector<CPiece>& pieces);
    void EndRun(std::vector<CPiece>& pieces);
    void GiveUpRepeat(std::vector<CPiece>& pieces);
    void Emit(const QByteArray& bytes, std::vector<CPiece>& pieces);
    void EmitRepeated(const QByteArray& line, int64_t nBytes, std::vector<CPiece>& pieces);
    static QByteArray& Out(std::vector<CPiece>& pieces);
    void LongLine(std::vector<CPiece>& pieces);
    void LongToken(std::vector<CPiece>& pieces);
    void LongRun(std::vector<CPiece>& pieces);

    std::string m_line;  // the line in progress
    int64_t m_nLineStart = 0;
    int64_t m_nPos = 0;  // characters fed

    // A line too long to hold: its tokens are read as they come.
    enum class ELong : uint8_t { No, Hex, Done, Text };
    ELong m_long = ELong::No;
    std::string m_token;

    // A line whose first token may be an offset without a colon.
    bool m_bHeld = false;
    std::string m_held;
    int64_t m_nHeldOffset = 0;
    int64_t m_nHeldChars = 0;

    // The run of hex lines: offsets seen, and what a "*" would copy.
    bool m_bAddressed = false;
    int m_nRadix = 16;
    uint64_t m_nNextAddress = 0;
    QByteArray m_lastLine;
    bool m_bRepeat = false;
    int64_t m_nRepeatOffset = 0;
    int64_t m_nRepeatChars = 0;

    int64_t m_nHexLines = 0;
    int64_t m_nTextLines = 0;
    int64_t m_nUnexpanded = 0;
};
