// Each thread's error text, as threads come and go past the bound.

#include "replay/core/LastErrors.h"

#include <gtest/gtest.h>

TEST(LastErrors, TheThreadThatSetItsTextLongestAgoMakesWayPastTheBound) {
    LastErrors errors(2);
    errors.Set(1, "one");
    errors.Set(2, "two");
    errors.Set(1, "one again"); // thread 2 is now the one longest ago
    errors.Set(3, "three");
    EXPECT_EQ(errors.Of(1), "one again");
    EXPECT_EQ(errors.Of(2), "");
    EXPECT_EQ(errors.Of(3), "three");
}
