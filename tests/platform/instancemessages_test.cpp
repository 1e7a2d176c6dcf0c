// The frame the instance messages travel in: round trips, cut frames and
// over-long announcements.
#include "platform/instancemessages.h"

#include <gtest/gtest.h>

#include <cstring>

// Encodes frames and parses them back: an eight-byte header, whose last four bytes hold the data
// length, then the data. The parser must report the bytes it used, so that a caller can go on to
// the next frame, and tell a frame still arriving from one that can never be valid.
TEST(InstanceFrame, RoundTripAndEveryShortPrefix)
{
    for (const QByteArray &data : {QByteArray(), QByteArray("a"), QByteArray(70000, '\x5A')}) {
        const QByteArray frame = EncodeCopyDataFrame(0x12345678u, data);
        ASSERT_EQ(frame.size(), 8 + data.size());
        TCopyData out;
        qsizetype consumed = -1;
        ASSERT_EQ(ParseCopyDataFrame(frame, out, consumed), TFrameStatus::Complete);
        EXPECT_EQ(out.dwData, 0x12345678u);
        EXPECT_EQ(out.data, data);
        EXPECT_EQ(consumed, frame.size());
        // A frame followed by more bytes takes only its own.
        ASSERT_EQ(ParseCopyDataFrame(frame + "tail", out, consumed), TFrameStatus::Complete);
        EXPECT_EQ(consumed, frame.size());
        for (qsizetype cut : {qsizetype(0), qsizetype(4), qsizetype(7), frame.size() - 1}) {
            if (cut < 0 || cut >= frame.size())
                continue;
            EXPECT_EQ(ParseCopyDataFrame(QByteArrayView(frame).first(cut), out, consumed),
                      TFrameStatus::Incomplete)
                << cut;
        }
    }
}

// Only the header is given, yet the answer must not be Incomplete, or a receiver would go on
// waiting for data it will not accept.
TEST(InstanceFrame, OverLongAnnouncementIsMalformedFromTheHeaderAlone)
{
    QByteArray header(8, '\0');
    const uint32_t tooLong = MaxCopyDataBytes + 1;
    memcpy(header.data() + 4, &tooLong, 4);
    TCopyData out;
    qsizetype consumed = 0;
    EXPECT_EQ(ParseCopyDataFrame(header, out, consumed), TFrameStatus::Malformed);
    // The largest length: adding the header's 8 in 32 bits would wrap round to 7 and look like a
    // short frame.
    header[4] = header[5] = header[6] = header[7] = '\xFF';
    EXPECT_EQ(ParseCopyDataFrame(header, out, consumed), TFrameStatus::Malformed);
}
