// DIAGNOSTICS: each failure puts one line on standard error, which is
// otherwise never used; the lines come after the answer, the read error's
// first; each ends in the C library's text for its cause.  With standard
// error closed the lines are lost, and the answer and the exit status are
// as they would be.

#include "suite.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using namespace suite;

TEST(Diagnostics, BothFailuresAreReportedReadFirst)
{
    const Outcome r = run(Options("", In::closed, Out::dev_full));
    const Cause closed{"Bad file descriptor", "Invalid argument"};
    EXPECT_EQ(r.err, read_error(closed.here()) + write_error("No space left on device"));
    EXPECT_EQ(r.status, 1);

    // The prompt written, the read failed, then the answer: each line keeps
    // its own cause, though the write's failure came last.
    Options later("", In::directory, Out::short_file);
    later.file_limit = harness::as_written(prompt).size();
    const Outcome l = run(later);
    const Cause directory{"Is a directory", "Invalid argument"};
    const Cause too_large{"File too large", "Invalid argument"};
    EXPECT_EQ(l.err, read_error(directory.here()) + write_error(too_large.here()));
    EXPECT_EQ(l.out, prompt);
    EXPECT_EQ(l.status, 1);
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

// As `sort3 2>&-` runs it: a program that took the failure to write its
// line, or to close standard error at exit, for a failure of its own would
// fail a good run, and one whose status followed the lines it wrote would
// end a failed one with 0.
TEST(Diagnostics, AClosedStandardErrorChangesNeitherAnswerNorStatus)
{
    struct Run {
        const char* what;
        In in;
        Out out;
        std::string answer; // with Out::pipe
        int status;
    };
    const std::array<Run, 3> runs{{
        {"good input", In::pipe, Out::pipe, answer(1, 2, 3), 0},
        {"unreadable input", In::directory, Out::pipe, answer(0, 0, 0), 1},
        {"output on a full device", In::pipe, Out::dev_full, "", 1},
    }};
    for (const Run& run_case : runs) {
        Options options(run_case.in == In::pipe ? "3 1 2\n" : "", run_case.in, run_case.out);
        options.err = harness::Err::closed;
        const Outcome r = run(options);
        if (run_case.out == Out::pipe) {
            EXPECT_EQ(r.out, run_case.answer) << run_case.what;
        }
        EXPECT_EQ(r.status, run_case.status) << run_case.what << ", signal " << r.signal;
    }
}

} // namespace
