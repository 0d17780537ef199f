// What every Unix filter does, whether or not its page says so: it leaves
// signals at their default actions, leaves its descriptors and its terminal
// as it found them (the harness fails any run that does not), leaves what
// it did not use to the next reader, and holds no more memory for a long
// run of blanks than for a short one (a long number takes as much as it has
// digits under libc++, HACKING.md).  Nothing read from the environment is
// DESCRIPTION's, in description_test.cpp.

#include "suite.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace suite;
using harness::Sort3;

// How a signal reaches the program as it waits at the prompt of the
// terminal that controls it.
struct Interrupt {
    const char* what;
    enum How { typed, hung_up, killed } how;
    std::string keys; // typed
    int sent;         // killed
    int ends_it;      // the signal that must end the program
};

void PrintTo(const Interrupt& i, std::ostream* os)
{
    *os << i.what;
}

class Signals : public testing::TestWithParam<Interrupt> {};

TEST_P(Signals, EndTheProgramAtTheirDefaultAction)
{
    if (harness::windows()) GTEST_SKIP() << windows_has_no_signals;
    const Interrupt& i = GetParam();
    Options options = harness::at_terminal();
    options.controlling_terminal = true;
    options.err = harness::Err::pipe;
    Sort3 p(options);
    ASSERT_EQ(p.read_until(prompt), prompt);
    p.wait_asleep();
    switch (i.how) {
    case Interrupt::typed:
        p.send(i.keys);
        break;
    case Interrupt::hung_up:
        p.close_output();
        break;
    case Interrupt::killed:
        p.signal(i.sent);
        break;
    }
    // The screen is not looked at: an emulator says there itself that the
    // signal ended the program.
    const Outcome r = p.wait();
    // As the terminal's other side closes, Linux wakes the program's read,
    // which fails with EIO, before it sends the hang-up's SIGHUP; on a busy
    // machine the program may end on that failure first, as any reader
    // would.  One that ignored SIGHUP is caught where the program is looked
    // into (promises.h).
    if (i.how == Interrupt::hung_up && r.signal == 0 && r.status == 1) {
        const std::string read_failed = read_error("Input/output error");
        EXPECT_EQ(r.err.substr(0, read_failed.size()), read_failed);
        const std::string rest = r.err.substr(std::min(read_failed.size(), r.err.size()));
        if (!rest.empty()) {
            EXPECT_EQ(rest, write_error("Input/output error"));
        }
        return;
    }
    EXPECT_EQ(r.signal, i.ends_it)
        << "status " << r.status << ", stdout " << testing::PrintToString(r.out) << ", stderr "
        << testing::PrintToString(r.err);
}

INSTANTIATE_TEST_SUITE_P(
    AtThePrompt, Signals,
    testing::Values(Interrupt{"ctrl_c", Interrupt::typed, "\x03", 0, SIGINT},
                    Interrupt{"ctrl_backslash", Interrupt::typed, "\x1c", 0, SIGQUIT},
                    Interrupt{"terminal_hangs_up", Interrupt::hung_up, "", 0, SIGHUP},
                    Interrupt{"kill", Interrupt::killed, "", SIGTERM, SIGTERM},
                    Interrupt{"alarm", Interrupt::killed, "", SIGALRM, SIGALRM}),
    named<Interrupt>);

// Fills the pipe that `fd` writes to but for room for the prompt, so that
// the program's answer waits there; what was written, or "" where the
// pipe's size is not to be had.
std::string fill_but_for_the_prompt(int fd)
{
    const int room = fd >= 0 ? fcntl(fd, F_GETPIPE_SZ) : -1;
    if (room < 0) {
        ADD_FAILURE() << "F_GETPIPE_SZ: " << std::strerror(errno);
        return "";
    }
    std::string fill(static_cast<std::size_t>(room) - prompt.size(), 'x');
    harness::write_all(fd, fill);
    return fill;
}

// Once the numbers are read, as the answer waits for a reader that has
// stalled (a full pipe, a terminal stopped with Ctrl-S), the signals that
// end a filter still end it.
class SignalsWhileTheAnswerWaits : public testing::TestWithParam<int> {};

TEST_P(SignalsWhileTheAnswerWaits, EndTheProgramAtTheirDefaultAction)
{
    if (harness::windows()) GTEST_SKIP() << windows_has_no_signals;
    const int sig = GetParam();
    const auto in = harness::make_pipe();
    const auto out = harness::make_pipe();
    ASSERT_GE(in[0], 0);
    ASSERT_GE(out[0], 0);
    harness::write_all(in[1], "3 1 2\n");
    close(in[1]);
    ASSERT_FALSE(fill_but_for_the_prompt(out[1]).empty());
    Options options = harness::on_descriptor(in[0]);
    options.out = Out::descriptor;
    options.out_fd = out[1];
    Sort3 p(options);
    // Read and writing: the input is gone and the program sleeps.
    int unread = -1;
    (void)harness::wait_until(
        [&] { return ioctl(in[0], FIONREAD, &unread) == 0 && unread <= 0 && p.sleeping(); });
    ASSERT_EQ(unread, 0) << "the program did not read its input";
    p.signal(sig);
    const Outcome r = p.wait();
    EXPECT_EQ(r.signal, sig) << "status " << r.status << ", stderr "
                             << testing::PrintToString(r.err);
    close(in[0]);
    close(out[0]);
    close(out[1]);
}

INSTANTIATE_TEST_SUITE_P(Kill, SignalsWhileTheAnswerWaits,
                         testing::Values(SIGINT, SIGQUIT, SIGHUP, SIGTERM),
                         [](const testing::TestParamInfo<int>& signal) {
                             return std::string(sigabbrev_np(signal.param));
                         });

// Each kind of stream met once: the harness fails a run that leaves any of
// them with other file status flags than it found, or a terminal in other
// modes.  Output to a file shared with what runs before and after goes on
// from the file's offset, as in `{ echo before; sort3; echo after; } >file`,
// and on an O_APPEND file at its end.
TEST(Habits, SharedStreamsAreLeftAsFound)
{
    for (const int append : {0, O_APPEND}) {
        SCOPED_TRACE(append != 0 ? "O_APPEND" : "no O_APPEND");
        const int in = harness::temporary_file("3 1 2\n");
        const int out = harness::temporary_file("before\n");
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        ASSERT_EQ(lseek(out, 0, SEEK_END), 7);
        ASSERT_EQ(fcntl(out, F_SETFL, append), 0) << std::strerror(errno);
        Options options = harness::on_descriptor(in);
        options.out = Out::descriptor;
        options.out_fd = out;
        const Outcome r = run(options);
        EXPECT_EQ(r.status, 0);
        harness::write_all(out, "after\n");
        ASSERT_EQ(lseek(out, 0, SEEK_SET), 0);
        std::string file;
        for (std::string chunk; !(chunk = harness::read_rest(out)).empty();) file += chunk;
        EXPECT_EQ(file, "before\n" + harness::as_written(answer(1, 2, 3)) + "after\n");
        close(in);
        close(out);
    }
}

// The pipe sort3 reads from goes on to the next reader, and sort3 answers
// without waiting for its writer: `(printf '3 1 2\n'; sleep 1; echo more) |
// { sort3; cat; }` gives cat "more".
TEST(Habits, ThePipeGoesOnToTheNextReader)
{
    const auto p = harness::make_pipe();
    ASSERT_GE(p[0], 0);
    ASSERT_GE(p[1], 0);
    harness::write_all(p[1], "3 1 2\n");
    const Outcome r = run(harness::on_descriptor(p[0]));
    EXPECT_EQ(r.out, answer(1, 2, 3));
    EXPECT_EQ(r.status, 0);
    harness::write_all(p[1], "more\n");
    close(p[1]);
    EXPECT_EQ(harness::read_rest(p[0]), "more\n") << "what the next reader of the pipe got";
    close(p[0]);
}

// Memory stays flat however long the input: blanks are read a block at a
// time, and nothing of them is kept.  The program's peak resident memory is
// taken at the prompt, and again once it has read 32 MiB of blanks and
// waits for the numbers.  (A long number is not flat under libc++, which
// keeps all of its digits.)
TEST(Habits, MemoryStaysFlatHoweverLongTheInput)
{
    constexpr long most_kib = 4096; // far below the input, far above a block
    Options options;
    options.in = In::held_open;
    Sort3 p(options);
    ASSERT_EQ(p.read_until(prompt), prompt);
    const long at_the_prompt = p.peak_kib();
    p.send(std::string(32 * mebibyte, ' '));
    const long after_the_blanks = p.peak_kib();
    p.send("3 1 2\n");
    const Outcome r = p.wait();
    EXPECT_EQ(r.out, answer(1, 2, 3));
    ASSERT_GT(at_the_prompt, 0) << "no VmHWM in /proc/PID/status";
    EXPECT_LE(after_the_blanks, at_the_prompt + most_kib)
        << "peak resident memory: " << at_the_prompt << " KiB at the prompt, " << after_the_blanks
        << " KiB after 32 MiB of blanks";
}

// The program's peak resident memory, in KiB, once it has read all of
// `input` from a file of its own: its answer then waits on a pipe with room
// for the prompt alone, and the peak is taken as it waits.  -1 where the
// program did not get so far.
long peak_kib_after_reading_file(const std::string& input)
{
    const int fd = harness::temporary_file(input);
    const auto out = harness::make_pipe();
    const std::string fill = fill_but_for_the_prompt(out[1]);
    if (fd < 0 || fill.empty()) return -1;
    Options options = harness::on_descriptor(fd);
    options.out = Out::descriptor;
    options.out_fd = out[1];
    Sort3 p(options);
    close(out[1]);
    // All is read once the line end after the third number is given back.
    const auto read_to = static_cast<off_t>(input.size() - 1);
    const bool read_all = harness::wait_until([&] { return lseek(fd, 0, SEEK_CUR) == read_to; });
    const long peak = read_all ? p.peak_kib() : -1;
    // The harness keeps a copy of the pipe's end until the program has
    // ended, so the pipe is read for as much as the answer fills, or for
    // as long as the deadline where less comes; and not at all where the
    // program never read so far, which may never write, as where a
    // launcher ran and the program was not there.
    const std::string expected = fill + harness::as_written(answer(1, 2, 3));
    const auto wait_ms = std::chrono::milliseconds(harness::deadline()).count();
    std::string written;
    std::array<char, 4096> block{};
    for (ssize_t n = read_all ? 1 : 0; n > 0 && written.size() < expected.size();) {
        pollfd ready{out[0], POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(wait_ms)) <= 0) break;
        n = read(out[0], block.data(), block.size());
        if (n > 0) written.append(block.data(), static_cast<std::size_t>(n));
    }
    const Outcome r = p.wait();
    EXPECT_EQ(written, expected);
    EXPECT_EQ(r.status, 0);
    close(out[0]);
    close(fd);
    return peak;
}

// The same from a long file, where a reader might size its block to the
// file, or let it grow while each read fills it.
TEST(Habits, MemoryStaysFlatHoweverLongTheFile)
{
    constexpr long most_kib = 4096; // far below the input, far above a block
    const long short_file = peak_kib_after_reading_file("3 1 2\n");
    const long long_file = peak_kib_after_reading_file(std::string(32 * mebibyte, ' ') + "3 1 2\n");
    // -1: the offset never came back to the line end after the numbers.
    ASSERT_GT(short_file, 0) << "no VmHWM in /proc/PID/status, or the short file not read so";
    ASSERT_GT(long_file, 0) << "the long file not read to its numbers and given back so";
    EXPECT_LE(long_file, short_file + most_kib)
        << "peak resident memory: " << short_file << " KiB from a file of \"3 1 2\", " << long_file
        << " KiB from one of 32 MiB of blanks before it";
}

} // namespace
