/*
 * Resets the global settings and checks their starting values, taking the packed colour apart byte
 * by byte from the low end.
 */
#include "head/globals.h"

#include <gtest/gtest.h>

TEST(Globals, InitialValues)
{
    ResetGlobals();
    EXPECT_EQ(DataCode, 1);
    EXPECT_EQ(TalkCode, 1);
    EXPECT_EQ(IniFileName, QStringLiteral("Tarnix.ini"));
    EXPECT_TRUE(EditorMayCreate[13]);
    EXPECT_EQ(transcolor & 0xFF, 0x30u);
    EXPECT_EQ((transcolor >> 8) & 0xFF, 0x70u);
    EXPECT_EQ((transcolor >> 16) & 0xFF, 0x70u);
}
