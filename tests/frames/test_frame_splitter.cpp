// Tests for cutting a byte stream into fixed-size frames.
#include <gtest/gtest.h>

#include <vector>

#include "frames/FrameSplitter.h"

namespace {

TEST(FrameSplitterTest, CutsAnyChunkingIntoWholeFrames) {
    const QByteArray kStream = "abcdefghij";  // frames of 4: abcd, efgh; "ij" waits
    const std::vector<std::vector<int>> kChunkings = {
        {10}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {3, 5, 2}, {4, 4, 2}, {0, 9, 1}};
    for (const std::vector<int>& chunks : kChunkings) {
        CFrameSplitter splitter(4);
        QList<QByteArray> frames;
        int nAt = 0;
        for (int nSize : chunks) {
            frames += splitter.Append(kStream.mid(nAt, nSize));
            nAt += nSize;
        }
        EXPECT_EQ(frames, (QList<QByteArray>{"abcd", "efgh"})) << chunks.size();
        EXPECT_EQ(splitter.PendingBytes(), 2);
    }
}

TEST(FrameSplitterTest, DroppingTheFrameInProgressRealignsOnTheNextByte) {
    CFrameSplitter splitter(4);
    // A frame that lost its last byte on the line: without the drop, the next frame's first
    // byte would complete it and every later frame would be shifted.
    EXPECT_TRUE(splitter.Append("abc").isEmpty());
    EXPECT_EQ(splitter.DropPending(), 3);
    EXPECT_EQ(splitter.PendingBytes(), 0);
    EXPECT_EQ(splitter.Append("wxyz12"), QList<QByteArray>{"wxyz"});
    EXPECT_EQ(splitter.DropPending(), 2);
    EXPECT_EQ(splitter.DropPending(), 0);  // nothing in progress: nothing to drop
    EXPECT_EQ(splitter.Append("5678"), QList<QByteArray>{"5678"});
}

}  // namespace
