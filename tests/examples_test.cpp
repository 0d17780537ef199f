// EXAMPLES: the two runs the page shows, at a terminal and through a pipe.

#include "suite.h"

#include <gtest/gtest.h>

namespace {

using namespace suite;

TEST(Examples, AtATerminal)
{
    if (harness::windows()) GTEST_SKIP() << "under wine, " << windows_has_no_terminal;
    expect_screen(Typed{"one_line", {"3 1 2\n"}, "3 1 2\r\n", {1, 2, 3}, ""});
}

TEST(Examples, ThroughAPipe)
{
    const Outcome r = run(Options("5 7 x\n"));
    EXPECT_EQ(r.out, "Tre numeri: Numeri ordinati: \n0\n5\n7\n");
    EXPECT_EQ(r.status, 0);
}

} // namespace
