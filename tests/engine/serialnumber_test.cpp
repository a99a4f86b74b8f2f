// New serial numbers differ from call to call, also within one second.
#include <gtest/gtest.h>

#include <set>

#include "engine/core/serialnumber.h"

TEST(NewSerialNumber, EveryCallGivesANewNumber) {
    std::set<uint32_t> seen;
    for (int i = 0; i < 1000; i++) {
        const uint32_t s = NewSerialNumber();
        EXPECT_NE(s, 0u);
        EXPECT_TRUE(seen.insert(s).second) << "call " << i << " repeated " << s;
    }
}
