// Tests of CReceiveLayout: wrapping, CR LF line breaks, pieces arriving apart, caret cells.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <vector>

#include "app/ReceiveLayout.h"

namespace {

// Each visual line as "start+length", e.g. {"0+3", "5+0"}.
std::vector<QByteArray> Lines(const CReceiveLayout& layout) {
    std::vector<QByteArray> lines;
    for (int n = 0; n < layout.LineCount(); ++n)
        lines.push_back(QByteArray::number(layout.LineStart(n)) + '+' +
                        QByteArray::number(layout.LineLength(n)));
    return lines;
}

TEST(ReceiveLayoutTest, LinesBreakAtCrLfAndWrapInside) {
    struct CCase {
        const char* pszName;
        QByteArray strText;
        int nCharsPerLine;
        std::vector<QByteArray> expected;
    };
    const std::vector<CCase> cases = {
        {"empty text is one empty line", "", 4, {"0+0"}},
        {"no break wraps arithmetically", "ABCDEFGHIJ", 4, {"0+4", "4+4", "8+2"}},
        {"exactly full line has no empty line below", "ABCD", 4, {"0+4"}},
        {"CR LF starts a line, the pair takes no cell", "OK\r\nOK\r\n", 4, {"0+2", "4+2", "8+0"}},
        {"long paragraph wraps before its break", "ABCDEF\r\nG", 4, {"0+4", "4+2", "8+1"}},
        {"paragraph filling its line then break", "ABCD\r\nE", 4, {"0+4", "6+1"}},
        {"empty paragraphs", "\r\n\r\n", 4, {"0+0", "2+0", "4+0"}},
        {"lone CR keeps its cell", "A\rB", 4, {"0+3"}},
        {"lone LF keeps its cell", "A\nB", 4, {"0+3"}},
        {"LF CR is no break", "A\n\rB", 4, {"0+4"}},
        {"CR CR LF breaks after the second CR", "A\r\r\nB", 4, {"0+2", "4+1"}},
        {"hex text never breaks", "0D 0A 0D 0A ", 6, {"0+6", "6+6"}},
        {"one cell a line", "AB\r\nC", 1, {"0+1", "1+1", "4+1"}},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CReceiveLayout layout;
        layout.Reset(c.strText, c.nCharsPerLine);
        EXPECT_EQ(Lines(layout), c.expected);
        EXPECT_EQ(layout.Size(), c.strText.size());
    }
}

TEST(ReceiveLayoutTest, PiecesLaidOutAsTheyArriveEqualTheWhole) {
    // Every split of the text into two or three pieces, CR and LF apart included.
    const QByteArray strText = "OK\r\nA\rB\r\n\r\nABCDEFGHI\r\nxy\r";
    for (int nCells : {1, 3, 4, 7}) {
        CReceiveLayout whole;
        whole.Reset(strText, nCells);
        for (int nCut1 = 0; nCut1 <= strText.size(); ++nCut1) {
            for (int nCut2 = nCut1; nCut2 <= strText.size(); nCut2 += 3) {
                SCOPED_TRACE(testing::Message()
                             << nCells << " cells, cuts " << nCut1 << ", " << nCut2);
                CReceiveLayout pieces;
                pieces.Reset(strText.left(nCut1), nCells);
                pieces.Append(strText.left(nCut2));
                pieces.Append(strText);
                ASSERT_EQ(Lines(pieces), Lines(whole));
            }
        }
    }
}

TEST(ReceiveLayoutTest, ManyParagraphsAreFoundAcrossIndexBlocks) {
    // More paragraphs than one index block, with lines of varying length.
    QByteArray strText;
    std::vector<int> starts;
    for (int n = 0; n < 300; ++n) {
        starts.push_back(strText.size());
        strText += QByteArray(n % 11, 'x') + "\r\n";
    }
    CReceiveLayout layout;
    layout.Reset(QByteArray(), 5);
    for (int nAt = 0; nAt < strText.size(); nAt += 97) layout.Append(strText.left(nAt));
    layout.Append(strText);
    ASSERT_EQ(layout.ParagraphCount(), 301);
    int nLine = 0;
    for (int n = 0; n < 300; ++n) {
        SCOPED_TRACE(n);
        const int nLength = n % 11;
        const int nLines = nLength == 0 ? 1 : (nLength + 4) / 5;
        ASSERT_EQ(layout.LineStart(nLine), starts[n]);
        ASSERT_EQ(layout.CellOf(starts[n], false).nLine, nLine);
        nLine += nLines;
    }
    EXPECT_EQ(layout.LineCount(), nLine + 1);  // the empty line after the last break
    // A new width lays out the same paragraphs again.
    layout.SetCharsPerLine(100);
    EXPECT_EQ(layout.LineCount(), 301);
    EXPECT_EQ(layout.LineStart(150), starts[150]);
}

TEST(ReceiveLayoutTest, CaretCellsAndStepsAroundBreaks) {
    // "ABCD\r\nEF\r\n" at 4 cells: line 0 "ABCD", line 1 "EF", line 2 empty.
    CReceiveLayout layout;
    layout.Reset("ABCD\r\nEF\r\n", 4);
    struct CCase {
        int nPos;
        bool bLineEnd;
        int nLine;
        int nColumn;
        bool bInsideBreak;
        bool bWrapPoint;
    };
    const std::vector<CCase> cases = {
        {0, false, 0, 0, false, false},  {2, false, 0, 2, false, false},
        {4, false, 0, 4, false, true},  // before the CR of a full line: its end
        {5, false, 0, 4, true, false},  // between CR and LF: shown at the same place
        {6, false, 1, 0, false, false},  {8, true, 1, 2, false, false},
        {9, false, 1, 2, true, false},   {10, false, 2, 0, false, false},
        {99, false, 2, 0, false, false},  // past the end: the end
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.nPos);
        const CReceiveLayout::CCell cell = layout.CellOf(c.nPos, c.bLineEnd);
        EXPECT_EQ(cell.nLine, c.nLine);
        EXPECT_EQ(cell.nColumn, c.nColumn);
        EXPECT_EQ(layout.IsInsideBreak(c.nPos), c.bInsideBreak);
        EXPECT_EQ(layout.IsWrapPoint(c.nPos), c.bWrapPoint);
    }
    // Inside a wrapped paragraph a wrap point shows at either line, as asked.
    layout.Reset("ABCDEFGH", 4);
    EXPECT_EQ(layout.CellOf(4, false).nLine, 1);
    EXPECT_EQ(layout.CellOf(4, true).nLine, 0);
    EXPECT_EQ(layout.CellOf(4, true).nColumn, 4);
    EXPECT_EQ(layout.CellOf(8, false).nColumn, 4);  // the text's end on a full line
}

TEST(ReceiveLayoutTest, AShorterTextIsLaidOutAnew) {
    CReceiveLayout layout;
    layout.Reset("AB\r\nCD\r\nEF", 4);
    ASSERT_EQ(layout.LineCount(), 3);
    layout.Append("AB");
    EXPECT_EQ(Lines(layout), std::vector<QByteArray>{"0+2"});
}

}  // namespace
