// CReceiveLayout: paragraphs at CR LF, lines wrapped by arithmetic inside each paragraph.
#include "app/ReceiveLayout.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// Splits text into paragraphs and answers where visual lines start and where a position shows,
// without storing the lines themselves. Reset starts with one empty paragraph, counted as one
// line, and lets Append do the rest. The last paragraph stays open: Append takes its lines out of
// m_nLineCount, adds the paragraphs it finds and counts the new last one at the end. Lookups go
// through FindLine from a line and through ParagraphOf from a position, then divide or multiply by
// the width. No text is kept, so growth must be reported through Append before lookups can cover
// it.
void CReceiveLayout::Reset(const QByteArray& text, int nCharsPerLine) {
    m_nCharsPerLine = std::max(1, nCharsPerLine);
    m_nSize = 0;
    m_nLineCount = 1;
    m_anParaStart.assign(1, 0);
    m_anBlockLine.assign(1, 0);
    Append(text);
}

void CReceiveLayout::Append(const QByteArray& text) {
    const int nOldSize = m_nSize;
    if (text.size() < nOldSize) {
        Reset(text, m_nCharsPerLine);  // not a growth: lay out anew rather than guess
        return;
    }
    // The open last paragraph is counted again once it has its new end.
    m_nLineCount -= LinesOf(ParagraphCount() - 1);
    m_nSize = text.size();
    const char* pText = text.constData();
    // An LF can only complete a break whose CR is in the last paragraph.
    int nFrom = std::max(nOldSize, m_anParaStart.back() + 1);
    while (nFrom < m_nSize) {
        const auto* pLf =
            static_cast<const char*>(std::memchr(pText + nFrom, '\n', m_nSize - nFrom));
        if (!pLf) break;
        const int nLf = static_cast<int>(pLf - pText);
        // In "ab" CR LF "cd" the LF is at 3, so a paragraph starts at 4. An LF without a CR stays
        // content and takes a cell.
        if (pText[nLf - 1] == '\r' && nLf - 1 >= m_anParaStart.back()) AddParagraph(nLf + 1);
        nFrom = nLf + 1;
    }
    m_nLineCount += LinesOf(ParagraphCount() - 1);
}

// Paragraph starts do not depend on the width, so only the line counts are worked out again.
void CReceiveLayout::SetCharsPerLine(int nCharsPerLine) {
    m_nCharsPerLine = std::max(1, nCharsPerLine);
    RebuildBlocks();
}

int CReceiveLayout::LineStart(int nLine) const {
    int nPara = 0;
    int nFirst = 0;
    FindLine(nLine, &nPara, &nFirst);
    return m_anParaStart[nPara] +
           (std::clamp(nLine, 0, m_nLineCount - 1) - nFirst) * m_nCharsPerLine;
}

int CReceiveLayout::LineLength(int nLine) const {
    int nPara = 0;
    int nFirst = 0;
    FindLine(nLine, &nPara, &nFirst);
    const int nOffset = (std::clamp(nLine, 0, m_nLineCount - 1) - nFirst) * m_nCharsPerLine;
    // With 100 bytes at 80 cells the lines have 80 and 20; an empty paragraph's line has 0.
    return std::clamp(ContentLength(nPara) - nOffset, 0, m_nCharsPerLine);
}

CReceiveLayout::CCell CReceiveLayout::CellOf(int nPos, bool bLineEnd) const {
    nPos = std::clamp(nPos, 0, m_nSize);
    const int nPara = ParagraphOf(nPos);
    const int nLength = ContentLength(nPara);
    // Between CR and LF, or on the CR: the caret shows at the paragraph's end.
    const int nOffset = std::min(nPos - m_anParaStart[nPara], nLength);
    CCell cell{FirstLineOf(nPara) + nOffset / m_nCharsPerLine, nOffset % m_nCharsPerLine};
    // A paragraph end that fills its last line has no line of its own below.
    if (cell.nColumn == 0 && nOffset > 0 && (bLineEnd || nOffset == nLength)) {
        --cell.nLine;
        cell.nColumn = m_nCharsPerLine;
    }
    return cell;
}

bool CReceiveLayout::IsInsideBreak(int nPos) const {
    if (nPos <= 0 || nPos >= m_nSize) return false;
    const int nPara = ParagraphOf(nPos);
    return nPara + 1 < ParagraphCount() && nPos == m_anParaStart[nPara + 1] - 1;
}

bool CReceiveLayout::IsWrapPoint(int nPos) const {
    if (nPos <= 0 || nPos > m_nSize) return false;
    const int nPara = ParagraphOf(nPos);
    const int nOffset = nPos - m_anParaStart[nPara];
    return nOffset > 0 && nOffset <= ContentLength(nPara) && nOffset % m_nCharsPerLine == 0;
}

int CReceiveLayout::ParagraphOf(int nPos) const {
    // Finds the first start beyond nPos and steps back one: starts 0, 4, 9 and position 4 give
    // paragraph 1. The first start is 0, so there is one to step back to.
    const auto it = std::upper_bound(m_anParaStart.begin(), m_anParaStart.end(), nPos);
    return static_cast<int>(it - m_anParaStart.begin()) - 1;
}

int CReceiveLayout::ContentLength(int nPara) const {
    // A closed paragraph leaves out its CR LF. The open last one has no break yet, so a CR at its
    // end counts as content until an LF follows.
    const int nEnd = nPara + 1 < ParagraphCount() ? m_anParaStart[nPara + 1] - 2 : m_nSize;
    return nEnd - m_anParaStart[nPara];
}

int CReceiveLayout::LinesOf(int nPara) const {
    const int nLength = ContentLength(nPara);
    // Rounds up, and an empty paragraph still takes a line: at 80 cells, lengths 0 and 80 give 1,
    // and 81 gives 2. The sum is 64-bit because a length near the int limit would overflow.
    return nLength <= 0
               ? 1
               : static_cast<int>((int64_t{nLength} + m_nCharsPerLine - 1) / m_nCharsPerLine);
}

int CReceiveLayout::FirstLineOf(int nPara) const {
    const int nBlock = nPara / kBlock;
    int nLine = m_anBlockLine[nBlock];
    // Walks at most kBlock - 1 paragraphs: for 130 it starts at 128 and adds the lines of 128 and
    // 129.
    for (int n = nBlock * kBlock; n < nPara; ++n) nLine += LinesOf(n);
    return nLine;
}

void CReceiveLayout::FindLine(int nLine, int* pnPara, int* pnFirstLine) const {
    nLine = std::clamp(nLine, 0, m_nLineCount - 1);
    const auto it = std::upper_bound(m_anBlockLine.begin(), m_anBlockLine.end(), nLine);
    int nPara = static_cast<int>(it - m_anBlockLine.begin() - 1) * kBlock;
    int nFirst = *(it - 1);
    // Starts at the last block that begins at or before nLine and steps on while the current
    // paragraph ends before it.
    for (int nLines = LinesOf(nPara); nPara + 1 < ParagraphCount() && nFirst + nLines <= nLine;
         nLines = LinesOf(nPara)) {
        nFirst += nLines;
        ++nPara;
    }
    *pnPara = nPara;
    *pnFirstLine = nFirst;
}

void CReceiveLayout::AddParagraph(int nStart) {
    // The paragraph before is complete now; count its lines, then open the new one.
    m_anParaStart.push_back(nStart);
    const int nPara = ParagraphCount() - 1;
    m_nLineCount += LinesOf(nPara - 1);
    // The new paragraph's own lines are not in m_nLineCount yet, so the count equals the number of
    // its first line.
    if (nPara % kBlock == 0) m_anBlockLine.push_back(m_nLineCount);
}

void CReceiveLayout::RebuildBlocks() {
    m_anBlockLine.clear();
    int nLine = 0;
    for (int nPara = 0; nPara < ParagraphCount(); ++nPara) {
        if (nPara % kBlock == 0) m_anBlockLine.push_back(nLine);
        nLine += LinesOf(nPara);
    }
    m_nLineCount = nLine;
}
