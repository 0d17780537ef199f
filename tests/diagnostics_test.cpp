// DIAGNOSTICS: each failure puts one line on standard error, which is
// otherwise never used; the lines come after the answer, the read error's
// first; each ends in the C library's text for its cause.

#include "suite.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace suite;

TEST(Diagnostics, BothFailuresAreReportedReadFirst)
{
    const Outcome r = run(Options("", In::closed, Out::dev_full));
    const Cause closed{"Bad file descriptor", "Invalid argument"};
    EXPECT_EQ(r.err, read_error(closed.here()) + write_error("No space left on device"));
    EXPECT_EQ(r.status, 1);
}

// With both streams on one pipe, as 2>&1 puts them, the answer comes first.
TEST(Diagnostics, TheLineComesAfterTheAnswer)
{
    Options options("", In::directory);
    options.err = harness::Err::output;
    const Outcome r = run(options);
    const Cause directory{"Is a directory", "Invalid argument"};
    EXPECT_EQ(r.out, answer(0, 0, 0) + read_error(directory.here()));
    EXPECT_EQ(r.status, 1);
}

} // namespace
