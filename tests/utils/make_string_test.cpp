// make_string is the only way messages are composed, so its stream semantics matter.
#include "utils/make_string.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(MakeString, JoinsArgumentsInOrderWithDecimalNumbers) {
    const uint32_t date = 5032024;
    EXPECT_EQ(str::make_string("a", 1, "-", -5, std::string("x"), date), "a1--5x5032024");
    EXPECT_EQ(str::make_string("only"), "only");
}
