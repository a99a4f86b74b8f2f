// The end signals through a pipe: SIGTERM and SIGINT no longer end the
// process but can be read in order, and the handling comes back after other
// code took the signals.
#include <gtest/gtest.h>

#include <csignal>

#include "platform/endsignals.h"

namespace {

volatile sig_atomic_t g_other = 0;
void Other(int) { g_other = 1; }

TEST(EndSignals, ArriveInThePipeInTheirOrder) {
    const int fd = plat::WatchEndSignals();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(plat::WatchEndSignals(), fd) << "one pipe";
    EXPECT_EQ(plat::TakeEndSignal(), 0);
    raise(SIGTERM);
    raise(SIGINT);
    EXPECT_EQ(plat::TakeEndSignal(), SIGTERM);
    EXPECT_EQ(plat::TakeEndSignal(), SIGINT);
    EXPECT_EQ(plat::TakeEndSignal(), 0);

    // Another handler took SIGINT; watching again takes it back.
    signal(SIGINT, Other);
    raise(SIGINT);
    EXPECT_EQ(g_other, 1);
    EXPECT_EQ(plat::TakeEndSignal(), 0);
    EXPECT_EQ(plat::WatchEndSignals(), fd);
    raise(SIGINT);
    EXPECT_EQ(plat::TakeEndSignal(), SIGINT);
}

}  // namespace
