// EXIT STATUS: 0 once the answer is written, whatever the input held; 1 when
// standard input cannot be read, with the answer still written, or when
// standard output cannot be written; and SIGPIPE or SIGXFSZ, at their
// default actions, end the program as they would any other filter.

#include "suite.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace {

using namespace suite;
using harness::Sort3;

// A standard stream that fails, In or Out, and the cause that names it.
template <typename Stream> struct Failure {
    const char* what;
    Stream stream;
    Cause cause;
    const char* not_under_wine = nullptr; // why, where cause.windows is null
};

template <typename Stream> void PrintTo(const Failure<Stream>& f, std::ostream* os)
{
    *os << f.what;
}

using ReadFailure = Failure<In>;
using WriteFailure = Failure<Out>;

class UnreadableInput : public testing::TestWithParam<ReadFailure> {};

// The answer is written as it stands, then one line names the cause.
TEST_P(UnreadableInput, IsReportedWithItsCauseAndFails)
{
    const ReadFailure& f = GetParam();
    if (f.cause.here() == nullptr) GTEST_SKIP() << "under wine, " << f.not_under_wine;
    const Outcome r = run(Options("", f.stream));
    EXPECT_EQ(r.out, answer(0, 0, 0));
    EXPECT_EQ(r.err, read_error(f.cause.here()));
    EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, UnreadableInput,
    testing::Values(
        ReadFailure{"closed", In::closed, {"Bad file descriptor", "Invalid argument"}},
        ReadFailure{"directory", In::directory, {"Is a directory", "Invalid argument"}},
        ReadFailure{"write_only", In::write_only, {"Bad file descriptor", "Bad file descriptor"}},
        // as a terminal read from the background, where it cannot stop
        ReadFailure{"input_output_error",
                    In::io_error,
                    {"Input/output error", nullptr},
                    windows_has_no_terminal},
        ReadFailure{"empty_nonblocking_pipe",
                    In::nonblocking,
                    {"Resource temporarily unavailable", nullptr},
                    wine_blocks}),
    named<ReadFailure>);

// A number the error cuts off counts as 0, like the ones after it: its end
// was never seen, and "2" might have gone on as "23".
TEST(UnreadableInput, NumbersReadBeforeTheErrorStand)
{
    if (harness::windows()) GTEST_SKIP() << "under wine, " << wine_blocks;
    const std::array<std::pair<const char*, std::array<std::int64_t, 3>>, 10> cases{{
        {"3", {0, 0, 0}},     // the 3 is cut off
        {"3 1", {0, 0, 3}},   // the 1
        {"3 1 2", {0, 1, 3}}, // the 2
        {"3 1 ", {0, 1, 3}},
        // Cut off out of range, the number still counts as 0, and the line
        // still names the read's cause.
        {"99999999999", {0, 0, 0}},
        {"-99999999999", {0, 0, 0}},
        {"3 1 99999999999", {0, 1, 3}},
        // past 64 bits too, where the C library's own conversion fails
        {"99999999999999999999", {0, 0, 0}},
        {"-99999999999999999999", {0, 0, 0}},
        {"3 1 99999999999999999999", {0, 1, 3}},
    }};
    for (const auto& [input, sorted] : cases) {
        const Outcome r = run(Options(input, In::nonblocking));
        EXPECT_EQ(r.out, answer(sorted)) << "input: " << input;
        EXPECT_EQ(r.err, read_error("Resource temporarily unavailable")) << "input: " << input;
        EXPECT_EQ(r.status, 1) << "input: " << input;
        // A program that waits for more input does so on every case, each
        // a deadline long.
        if (HasFailure()) break;
    }
}

class LostOutput : public testing::TestWithParam<WriteFailure> {};

// On /dev/full every write fails, from the prompt on.  The file with room for
// all but the last line fails that line's write alone, which a program that
// looked at its output before the last line would miss.  The input ends
// with the third number, so that its end is read after the prompt's failed
// write: the end is no read error, whatever errno the write left.
TEST_P(LostOutput, IsReportedWithItsCauseAndFails)
{
    const WriteFailure& f = GetParam();
    const std::string all = answer(1, 2, 3);
    const std::string all_but_the_last = all.substr(0, all.size() - std::string_view("3\n").size());
    Options options("3 1 2", In::pipe, f.stream);
    if (f.stream == Out::short_file)
        options.file_limit = harness::as_written(all_but_the_last).size();
    const Outcome r = run(options);
    EXPECT_EQ(r.err, write_error(f.cause.here()));
    EXPECT_EQ(r.status, 1);
    if (f.stream == Out::short_file) {
        EXPECT_EQ(r.out, all_but_the_last);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, LostOutput,
    testing::Values(
        WriteFailure{
            "full_device", Out::dev_full, {"No space left on device", "No space left on device"}},
        WriteFailure{"closed", Out::closed, {"Bad file descriptor", "Bad file descriptor"}},
        // With SIGXFSZ ignored, as the harness leaves it unless asked.
        WriteFailure{
            "no_room_for_the_last_line", Out::short_file, {"File too large", "Invalid argument"}}),
    named<WriteFailure>);

// The output goes once the prompt has shown, before the numbers come: a
// pipe's reader leaves (with SIGPIPE ignored, only the program can tell),
// or a terminal hangs up, as when its window is closed.
class LostAfterThePrompt : public testing::TestWithParam<WriteFailure> {};

TEST_P(LostAfterThePrompt, IsReportedWithItsCauseAndFails)
{
    const WriteFailure& f = GetParam();
    if (f.cause.here() == nullptr) GTEST_SKIP() << "under wine, " << f.not_under_wine;
    Options options;
    options.in = In::held_open;
    options.out = f.stream;
    options.sigpipe_ignored = true;
    Sort3 p(options);
    ASSERT_EQ(p.read_until(prompt), prompt);
    p.close_output();
    p.send("3 1 2\n");
    const Outcome r = p.wait();
    EXPECT_EQ(r.err, write_error(f.cause.here()));
    EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, LostAfterThePrompt,
    testing::Values(WriteFailure{"reader_leaves", Out::pipe, {"Broken pipe", "Invalid argument"}},
                    WriteFailure{"terminal_hangs_up",
                                 Out::terminal,
                                 {"Input/output error", nullptr},
                                 windows_has_no_terminal}),
    named<WriteFailure>);

// At its default action, SIGPIPE ends the program with no line, whether
// the reader had gone before the prompt or leaves after it.
TEST(ExitStatus, AReaderThatHasGoneEndsTheProgramBySigpipe)
{
    if (harness::windows()) GTEST_SKIP() << windows_has_no_signals;
    const Outcome before = run(Options("3 1 2\n", In::pipe, Out::reader_gone));
    EXPECT_EQ(before.signal, SIGPIPE) << "status " << before.status;
    EXPECT_EQ(before.err, "");

    Options options;
    options.in = In::held_open;
    Sort3 p(options);
    ASSERT_EQ(p.read_until(prompt), prompt);
    p.wait_asleep();
    p.close_output();
    p.send("3 1 2\n");
    const Outcome after = p.wait();
    EXPECT_EQ(after.signal, SIGPIPE) << "status " << after.status;
    EXPECT_EQ(after.err, "");
}

// At its default action, SIGXFSZ ends the program at the write past the
// file size limit, with no line.
TEST(ExitStatus, AFileSizeLimitEndsTheProgramBySigxfsz)
{
    if (harness::windows()) GTEST_SKIP() << windows_has_no_signals;
    const std::string all = answer(1, 2, 3);
    const std::string all_but_the_last = all.substr(0, all.size() - std::string_view("3\n").size());
    Options options("3 1 2\n", In::pipe, Out::short_file);
    options.file_limit = all_but_the_last.size();
    options.sigxfsz_ignored = false;
    const Outcome r = run(options);
    EXPECT_EQ(r.signal, SIGXFSZ) << "status " << r.status;
    EXPECT_EQ(r.out, all_but_the_last);
    EXPECT_EQ(r.err, "");
}

// Under a limit on its address space, once the program can start at all, it
// answers, or fails with status 1 and its line; it never aborts.  The limits
// are stepped a page at a time around the least one at which it answers,
// where the C and C++ libraries' own allocations fail.  A C++ library may
// keep all the digits of a number, and fail to read a long one there: that
// is a read error with no cause known, and the answer is still written.
TEST(ExitStatus, NoAddressSpaceLimitMakesItAbort)
{
    constexpr rlim_t kib = 1024;
    constexpr rlim_t page = 4 * kib;
    constexpr rlim_t coarse = 64 * kib;
    constexpr rlim_t most = 64 * kib * kib;
    const auto limited = [](rlim_t limit, Options options) {
        options.address_space = limit;
        return run(options);
    };
    const Options good_input("3 1 2\n");
    const Options unreadable_input("", In::directory);
    const Options long_number(std::string(mebibyte, '9') + " 1 2\n");
    const auto answers = [](const Outcome& r) { return r.status == 0 && r.out == answer(1, 2, 3); };

    const Outcome unlimited = run(good_input);
    ASSERT_TRUE(answers(unlimited))
        << "with no limit: status " << unlimited.status << ", signal " << unlimited.signal
        << ", stdout " << testing::PrintToString(unlimited.out) << ", stderr "
        << testing::PrintToString(unlimited.err);
    if (harness::command().size() > 1)
        GTEST_SKIP() << "under " << harness::command().front()
                     << ", the limit would be the emulator's";
    rlim_t least = coarse;
    while (least <= most && !answers(limited(least, good_input))) least += coarse;
    if (least > most) {
        // Known only of the sanitizers' build.
        // cppcheck-suppress knownConditionTrueFalse
        if (const char* why = harness::needs_more_memory())
            GTEST_SKIP() << "this build does not start within " << most / kib << " KiB: " << why;
        FAIL() << "sort3 answers with no limit, but not within " << most / kib
               << " KiB of address space";
    }

    bool started = false;
    for (rlim_t limit = least > 8 * coarse ? least - 8 * coarse : page; limit <= least + 4 * coarse;
         limit += page) {
        SCOPED_TRACE("address space limited to " + std::to_string(limit / kib) + " KiB");
        const Outcome good = limited(limit, good_input);
        const Outcome unreadable = limited(limit, unreadable_input);
        const Outcome long_one = limited(limit, long_number);
        EXPECT_NE(good.signal, SIGABRT) << good.err;
        EXPECT_NE(unreadable.signal, SIGABRT) << unreadable.err;
        EXPECT_NE(long_one.signal, SIGABRT) << long_one.err;
        started = started || answers(good);
        if (!started) continue;
        EXPECT_TRUE(answers(good))
            << "status " << good.status << ", signal " << good.signal << ", stderr: " << good.err;
        EXPECT_EQ(unreadable.status, 1) << "signal " << unreadable.signal;
        EXPECT_EQ(unreadable.err, read_error("Is a directory"));
        if (long_one.status == 0) {
            EXPECT_EQ(long_one.out, answer(0, 0, max)); // the rest unread
        } else {
            EXPECT_EQ(long_one.status, 1) << "signal " << long_one.signal;
            EXPECT_EQ(long_one.out, answer(0, 0, 0));
            EXPECT_EQ(long_one.err, std::string(harness::read_failed) + "\n");
        }
        if (HasFailure()) return;
    }
}

} // namespace
