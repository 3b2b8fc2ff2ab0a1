#include <gtest/gtest.h>
#include "app/Conversions.h"
TEST(Conversions, Placeholder) { EXPECT_EQ(conv::RoundHalfEven(2.5), 2.0); }
