// Tests for the hex text reader on dumps made by the tools themselves (xxd, hexdump, od) from a
// real picture's bytes, fed whole and in pieces, and through the framer with pauses.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include "frames/WireFramer.h"
#include "frames/WireHexText.h"

namespace {

using EKind = CWireHexText::CPiece::EKind;

// A program's standard output for input on its standard input; fails the test when it is
// missing (scripts/setup-deps.sh installs xxd, bsdextrautils and imagemagick).
QByteArray ToolOutput(const QString& strProgram, const QStringList& args,
                      const QByteArray& input = {}) {
    if (QStandardPaths::findExecutable(strProgram).isEmpty()) {
        ADD_FAILURE() << strProgram.toStdString() << " is not installed (scripts/setup-deps.sh)";
        return {};
    }
    QProcess process;
    process.start(strProgram, args);
    if (!process.waitForStarted()) {
        ADD_FAILURE() << strProgram.toStdString() << " did not start";
        return {};
    }
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(-1);
    EXPECT_EQ(process.exitCode(), 0)
        << strProgram.toStdString() << " " << args.join(' ').toStdString() << ": "
        << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

// A real photograph's bytes (ImageMagick's built-in rose), as 3 bytes a pixel.
QByteArray Photo(int nWidth, int nHeight) {
    const QByteArray bytes =
        ToolOutput(QStringLiteral("convert"),
                   {QStringLiteral("rose:"), QStringLiteral("-resize"),
                    QStringLiteral("%1x%2!").arg(nWidth).arg(nHeight), QStringLiteral("-depth"),
                    QStringLiteral("8"), QStringLiteral("rgb:-")});
    EXPECT_EQ(bytes.size(), nWidth * nHeight * 3);
    return bytes;
}

// The photo's bytes with what trips dump readers: a line whose ASCII column is all hex digits,
// and runs of identical lines, which hexdump and od leave out as "*" (one at the very end).
QByteArray Tricky() {
    QByteArray bytes = Photo(16, 4).left(160);
    bytes += "ABCDEF0123456789";
    bytes += "0123 abcd  12 34";  // hex-looking groups with blanks inside the ASCII column
    bytes += QByteArray(80, '\x80');
    bytes += Photo(16, 4).mid(7, 101);
    bytes += QByteArray(48, '\0');
    return bytes;
}

struct CRead {
    QByteArray m_bytes;
    QList<QByteArray> m_text;
    int64_t m_nUnexpanded = 0;
};

CRead Read(const QByteArray& text, int nPiece) {
    CWireHexText reader;
    std::vector<CWireHexText::CPiece> pieces;
    const auto* p = reinterpret_cast<const uint8_t*>(text.constData());
    for (int64_t i = 0; i < text.size(); i += nPiece) {
        reader.Feed(p + i, std::min<int64_t>(nPiece, text.size() - i), pieces);
    }
    reader.Finish(pieces);
    CRead read;
    for (const CWireHexText::CPiece& piece : pieces) {
        if (piece.m_kind == EKind::Bytes) read.m_bytes += piece.m_bytes;
        if (piece.m_kind == EKind::Text) read.m_text << piece.m_bytes;
        if (piece.m_kind == EKind::Unexpanded) ++read.m_nUnexpanded;
    }
    EXPECT_EQ(read.m_nUnexpanded, reader.UnexpandedLines());
    return read;
}

TEST(WireHexTextTest, EachToolsDumpReadsBackAsTheBytes) {
    const QByteArray tricky = Tricky();
    const QByteArray photo =
        Photo(16, 8);  // no two 16-byte lines alike: od -An needs none left out
    const QString xxd = QStringLiteral("xxd");
    const QString hexdump = QStringLiteral("hexdump");
    const QString od = QStringLiteral("od");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString strTrickyFile = dir.filePath(QStringLiteral("frame.bin"));
    {
        QFile file(strTrickyFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(tricky), tricky.size());
    }
    const struct {
        const char* m_pszName;
        QString m_strProgram;
        QStringList m_args;
        QByteArray m_bytes;
        QByteArray m_prefix;  // text before the dump
        int m_nTextLines;
    } kCases[] = {
        {"xxd", xxd, {}, tricky, {}, 0},
        {"xxd -g1 -c 12", xxd, {"-g1", "-c", "12"}, tricky, {}, 0},
        {"xxd -a (* for repeats)", xxd, {"-a"}, tricky, {}, 0},
        {"xxd -p", xxd, {"-p"}, tricky, {}, 0},
        {"xxd -i from standard input", xxd, {"-i"}, tricky, {}, 0},
        {"xxd -i FILE", xxd, {"-i", strTrickyFile}, {}, {}, 3},  // declaration, "};", length
        {"hexdump -C", hexdump, {"-C"}, tricky, {}, 0},
        {"hexdump -C -v", hexdump, {"-C", "-v"}, tricky, {}, 0},
        {"od -An -tx1", od, {"-An", "-tx1"}, photo, {}, 0},
        {"od -An -tx1 -v", od, {"-An", "-tx1", "-v"}, tricky, {}, 0},
        {"od -tx1 (octal offsets, *)", od, {"-tx1"}, tricky, {}, 0},
        {"od -Ax -tx1 (*)", od, {"-Ax", "-tx1"}, tricky, {}, 0},
        {"od -Ad -tx1 (*)", od, {"-Ad", "-tx1"}, tricky, {}, 0},
        {"text that starts with a word", od, {"-An", "-tx1"}, photo, "Ready. Sending frame\n", 1},
        {"a word line before xxd", xxd, {}, tricky, "Ready. Sending frame\r\n", 1},
    };
    for (const auto& c : kCases) {
        const QByteArray dump = c.m_prefix + ToolOutput(c.m_strProgram, c.m_args, c.m_bytes);
        ASSERT_FALSE(dump.isEmpty()) << c.m_pszName;
        const QByteArray expected = c.m_bytes.isEmpty() ? tricky : c.m_bytes;
        for (const int nPiece : {1, 5, 64, static_cast<int>(dump.size())}) {
            const CRead read = Read(dump, nPiece);
            EXPECT_EQ(read.m_bytes.toHex().toStdString(), expected.toHex().toStdString())
                << c.m_pszName << ", pieces of " << nPiece;
            EXPECT_EQ(read.m_text.size(), c.m_nTextLines) << c.m_pszName;
            EXPECT_EQ(read.m_nUnexpanded, 0) << c.m_pszName;
        }
    }
}

TEST(WireHexTextTest, RepeatsWithoutOffsetsAreSaidNotGuessed) {
    // od -An leaves out repeated lines too, but gives no offset to say how many.
    const QByteArray bytes = QByteArray(64, '\x11') + QByteArray(16, '\x22');
    const CRead read = Read(ToolOutput(QStringLiteral("od"), {"-An", "-tx1"}, bytes), 7);
    EXPECT_EQ(read.m_nUnexpanded, 1);
    EXPECT_EQ(read.m_bytes, QByteArray(16, '\x11') + QByteArray(16, '\x22'));
}

TEST(WireHexTextTest, LinesReadAsWhatTheyAre) {
    const struct {
        const char* m_pszName;
        QByteArray m_text;
        QByteArray m_bytes;
        QList<QByteArray> m_textLines;
    } kCases[] = {
        {"C literals: 0xNN a byte, 0xHHLL two bytes as printed",
         "0x1, 0x2A, 0xF800, 0x7E0,\n",
         QByteArray("\x01\x2A\xF8\x00\x07\xE0", 6),
         {}},
        {"a comment after the bytes", "12 34 // two bytes\n", "\x12\x34", {}},
        {"a word first: the whole line is text", "Frame 12 34\n", {}, {"Frame 12 34"}},
        {"plain four-digit words are not taken for offsets",
         "F800 07E0\n001F 0000\n",
         QByteArray("\xF8\x00\x07\xE0\x00\x1F\x00\x00", 8),
         {}},
        {"offsets with a colon and 0x", "0x0000: 41 42\n0x0002: 43\n", "ABC", {}},
        {"a lone * with nothing before it is text", "*\n41\n", "A", {"*"}},
        {"a line longer than any dump's, read as it comes",
         QByteArray("AB ").repeated(3000) + "CD\n",
         QByteArray("\xAB").repeated(3000) + "\xCD",
         {}},
        {"a frame as one run of digits with no blanks",
         QByteArray("0fA0").repeated(3000) + "\n",
         QByteArray("\x0f\xA0").repeated(3000),
         {}},
        {"a long line of text is text",
         QByteArray("x").repeated(5000) + "\n41\n",
         "A",
         {QByteArray("x").repeated(256)}},
    };
    for (const auto& c : kCases) {
        for (const int nPiece : {1, 3, static_cast<int>(c.m_text.size())}) {
            const CRead read = Read(c.m_text, nPiece);
            EXPECT_EQ(read.m_bytes.toHex().toStdString(), c.m_bytes.toHex().toStdString())
                << c.m_pszName << ", pieces of " << nPiece;
            EXPECT_EQ(read.m_text, c.m_textLines) << c.m_pszName;
        }
    }
}

// The framer with hex text and pauses: a prompt without a line end, then a pause, then a frame.
TEST(WireHexTextTest, APauseEndsATextLineBeforeTheFrame) {
    const QByteArray pixels = Photo(4, 4).left(16);
    const QByteArray dump = ToolOutput(QStringLiteral("xxd"), {}, pixels);
    for (const char* pszLine :
         {"grey8 4x4 hex gap=300", "grey8 4x4 hex marker=\"FRAME\" gap=300"}) {
        const std::optional<CWireFormat> format = ParseWireLine(pszLine, nullptr);
        ASSERT_TRUE(format.has_value()) << pszLine;
        const bool bMarker = format->m_framing == EFraming::Marker;
        CWireFramer framer(*format);
        std::vector<CWireEvent> events;
        framer.Feed(QByteArray("Press c to capture>"), 0, events);
        const QByteArray frame = (bMarker ? QByteArray("46 52 41 4d 45\n") : QByteArray()) + dump;
        framer.Feed(frame, 1000, events);
        framer.Idle(2000, events);
        QList<QByteArray> frames;
        QList<QByteArray> text;
        for (const CWireEvent& event : events) {
            if (event.m_kind == CWireEvent::EKind::Frame) frames << event.m_bytes;
            if (event.m_kind == CWireEvent::EKind::Text) text << event.m_bytes;
        }
        ASSERT_EQ(frames.size(), 1) << pszLine;
        EXPECT_EQ(frames[0], pixels) << pszLine;
        EXPECT_EQ(text, QList<QByteArray>{"Press c to capture>"}) << pszLine;
        EXPECT_EQ(framer.Stats().BadFrames(), 0) << pszLine;
    }
}

TEST(WireHexTextTest, RepeatsLeftOutEndAGapFrameInsteadOfShiftingIt) {
    // Two 32-byte frames dumped by od -An: the first's repeated line is left out.
    const QByteArray first = QByteArray(32, '\x55');
    const QByteArray second = Photo(4, 4).left(32);
    const std::optional<CWireFormat> format = ParseWireLine("grey8 8x4 hex", nullptr);
    ASSERT_TRUE(format.has_value());
    CWireFramer framer(*format);
    std::vector<CWireEvent> events;
    framer.Feed(ToolOutput(QStringLiteral("od"), {"-An", "-tx1"}, first), 0, events);
    framer.Feed(QByteArray("--- frame ---\n"), 0, events);
    framer.Feed(ToolOutput(QStringLiteral("od"), {"-An", "-tx1"}, second), 0, events);
    framer.Finish(events);
    QList<QByteArray> frames;
    QList<QByteArray> text;
    for (const CWireEvent& event : events) {
        if (event.m_kind == CWireEvent::EKind::Frame) frames << event.m_bytes;
        if (event.m_kind == CWireEvent::EKind::Text) text << event.m_bytes;
    }
    EXPECT_EQ(frames, QList<QByteArray>{second});
    EXPECT_EQ(framer.Stats().m_nBad[static_cast<int>(EWireBad::Incomplete)], 1);
    // The "*" is given out as a line, so that a capture can say why the frame was lost.
    EXPECT_EQ(text, (QList<QByteArray>{"*", "--- frame ---"}));
}

}  // namespace
