#include "byte_order.h"

#include <gtest/gtest.h>

TEST(ByteOrder, WritersStoreMostSignificantFirstAndReturnWidth)
{
    uint8_t b[8] = {0};
    EXPECT_EQ(put_be16(b, 0x1234), 2);
    EXPECT_EQ(b[0], 0x12);
    EXPECT_EQ(b[1], 0x34);
    EXPECT_EQ(put_be32(b, 0xA1B2C3D4u), 4);
    EXPECT_EQ(get_be32(b), 0xA1B2C3D4u);
    EXPECT_EQ(put_be64(b, 0x0102030405060708ull), 8);
    EXPECT_EQ(get_be64(b), 0x0102030405060708ull);
    EXPECT_EQ(put_u8(b, 0xFE), 1);
    EXPECT_EQ(get_u8(b), 0xFE);
}

TEST(ByteOrder, ReadersNeedNoAlignment)
{
    const uint8_t raw[] = {0xFF, 0x00, 0x00, 0x01, 0x00, 0xAB};
    EXPECT_EQ(get_be32(raw + 1), 256u);
    EXPECT_EQ(get_be16(raw + 4), 0x00ABu);
}
