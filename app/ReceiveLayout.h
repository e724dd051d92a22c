// CReceiveLayout: where the received text's lines start, given a line width in cells.
#pragma once

#include <QByteArray>
#include <vector>

// One byte is one cell. A CR LF pair ends a paragraph and takes no cell; every paragraph wraps
// every CharsPerLine() cells. Text without CR LF (all of the hex form) is one paragraph, so its
// lines are pure arithmetic. Paragraph starts are kept in a list; the first visual line of every
// kBlock-th paragraph is kept beside it, so finding a line costs a binary search and a short walk.
class CReceiveLayout {
public:
    // A caret position on screen: the line and the cell column (CharsPerLine() means line end).
    struct CCell {
        int nLine = 0;
        int nColumn = 0;
    };

    // Lays out text from scratch.
    void Reset(const QByteArray& text, int nCharsPerLine);
    // The text grew at the end since the last Reset or Append. A CR at the old end and an LF at
    // the start of the new part make a break like any other pair.
    void Append(const QByteArray& text);
    void SetCharsPerLine(int nCharsPerLine);

    int Size() const { return m_nSize; }
    int CharsPerLine() const { return m_nCharsPerLine; }
    int LineCount() const { return m_nLineCount; }
    int ParagraphCount() const { return static_cast<int>(m_anParaStart.size()); }

    // First byte of visual line nLine (0 <= nLine < LineCount()) and its cells.
    int LineStart(int nLine) const;
    int LineLength(int nLine) const;
    // Where a caret at nPos shows. With bLineEnd, a position where a paragraph wraps shows at the
    // end of the line before; the end of a paragraph that fills its last line always does.
    CCell CellOf(int nPos, bool bLineEnd) const;
    // nPos lies between the CR and the LF of a break.
    bool IsInsideBreak(int nPos) const;
    // nPos is where a paragraph wraps onto its next line (or its end, on a full last line).
    bool IsWrapPoint(int nPos) const;

private:
    static constexpr int kBlock = 64;

    int ParagraphOf(int nPos) const;
    int ContentLength(int nPara) const;
    int LinesOf(int nPara) const;
    int FirstLineOf(int nPara) const;
    // The paragraph holding visual line nLine, and that paragraph's first line.
    void FindLine(int nLine, int* pnPara, int* pnFirstLine) const;
    void AddParagraph(int nStart);
    void RebuildBlocks();

    int m_nSize = 0;
    int m_nCharsPerLine = 1;
    int m_nLineCount = 1;
    std::vector<int> m_anParaStart{0};  // the first is always 0
    std::vector<int> m_anBlockLine{0};  // first line of paragraphs 0, kBlock, 2 kBlock, ...
};
