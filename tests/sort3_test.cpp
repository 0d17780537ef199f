// Runs sort3 as its users meet it, as a real process with its standard
// streams on real pipes, files, devices and terminals (harness.h), and
// checks what it writes and how it ends.

#include "harness.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using harness::In;
using harness::on_descriptor;
using harness::Options;
using harness::Out;
using harness::Outcome;
using harness::read_rest;
using harness::run;
using harness::Sort3;
using harness::temporary_file;

constexpr std::string_view prompt = "Tre numeri: ";
constexpr std::string_view header = "Numeri ordinati: \n";
constexpr std::string_view read_error = "sort3: errore di lettura dallo standard input: ";
constexpr std::string_view write_error = "sort3: errore di scrittura sullo standard output: ";

// The whole output of a run whose input nobody echoed: the header follows
// the prompt on the same line.
std::string answer(std::int64_t a, std::int64_t b, std::int64_t c)
{
    std::string text{prompt};
    text += header;
    for (auto n : {a, b, c}) text += std::to_string(n) + "\n";
    return text;
}

// The seed of a randomised test: SORT3_TEST_SEED when set, else a fresh one.
std::uint32_t seed()
{
    constexpr int decimal = 10;
    const char* fixed = std::getenv("SORT3_TEST_SEED");
    return fixed != nullptr ? static_cast<std::uint32_t>(std::strtoul(fixed, nullptr, decimal))
                            : std::random_device{}();
}

std::string replay(std::uint32_t seed)
{
    return "seed " + std::to_string(seed) + " (rerun with SORT3_TEST_SEED=" + std::to_string(seed) +
           ")";
}

// Why some cases cannot be met by a Windows program under wine.
constexpr const char* wine_blocks = "wine ignores O_NONBLOCK on a pipe";
constexpr const char* windows_has_no_terminal =
    "a Windows program at a terminal gets a console of wine's own, drawn with escape sequences";

constexpr std::int64_t max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t min = std::numeric_limits<std::int32_t>::min();

// A parameterised case's name in the test's: what its `what` says.
template <typename Param> std::string named(const testing::TestParamInfo<Param>& param_info)
{
    return param_info.param.what;
}

struct Case {
    const char* what;
    std::string input;
    std::array<std::int64_t, 3> sorted;
    const char* rest = nullptr; // if set, what a file must still hold after the run
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.what;
}

class Dialogue : public testing::TestWithParam<Case> {};

TEST_P(Dialogue, PrintsTheNumbersInOrderAndSucceeds)
{
    const Case& c = GetParam();
    constexpr std::size_t shown = 40;
    const std::string input = "input begins: " + testing::PrintToString(c.input.substr(0, shown));
    const Outcome r = run(Options(c.input));
    EXPECT_EQ(r.out, answer(c.sorted[0], c.sorted[1], c.sorted[2])) << input;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    if (c.rest == nullptr) return;
    const int fd = temporary_file(c.input);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(run(on_descriptor(fd)).out, r.out) << "from a file; " << input;
    EXPECT_EQ(read_rest(fd), c.rest) << "left in the file";
    close(fd);
}

constexpr std::size_t mebibyte = std::size_t{1} << 20;

INSTANTIATE_TEST_SUITE_P(
    Inputs, Dialogue,
    testing::Values(
        // ordering
        Case{"three_one_two", "3 1 2\n", {1, 2, 3}}, Case{"all_equal", "5 5 5\n", {5, 5, 5}},
        Case{"two_equal_low", "2 1 1\n", {1, 1, 2}}, Case{"two_equal_high", "2 2 1\n", {1, 2, 2}},
        Case{"negatives", "-1 -5 0\n", {-5, -1, 0}}, Case{"reversed", "9 8 7\n", {7, 8, 9}},
        // separators
        Case{"one_per_line", "9\n8\n7\n", {7, 8, 9}},
        Case{"any_white_space", " \t\v\f\r\n3\t\t1\r\n\n2", {1, 2, 3}},
        Case{"no_final_newline", "3 1 2", {1, 2, 3}},
        // the form of a number
        Case{"signs_and_zeros", "+4 007 -0\n", {0, 4, 7}},
        Case{"leading_zero_is_decimal", "010 9 1\n", {1, 9, 10}},
        Case{"no_base_prefix", "0x10 5 6\n", {0, 0, 0}},
        Case{"no_digit_grouping", "1,000 2 3\n", {0, 0, 1}},
        Case{"digits_end_at_a_point", "1.5 2 3\n", {0, 0, 1}},
        // limits and beyond
        Case{"limits_read_as_they_are", "2147483647 -2147483648 0\n", {min, 0, max}},
        Case{"above_range_is_max", "1 2 2147483648\n", {1, 2, max}},
        Case{"below_range_is_min", "1 2 -2147483649\n", {min, 1, 2}},
        Case{"far_above_range_stops_reading", "99999999999999999999999 1 2\n", {0, 0, max}},
        // however long a number is, all of its digits count
        Case{"a_mebibyte_of_digits_is_max", std::string(mebibyte, '9') + " 1 2\n", {0, 0, max}},
        Case{"a_mebibyte_of_digits_is_min",
             "-" + std::string(mebibyte, '9') + " 1 2\n",
             {min, 0, 0}},
        Case{"a_mebibyte_of_zeros_then_5", std::string(mebibyte, '0') + "5 1 2\n", {1, 2, 5}},
        // malformed and missing numbers
        Case{"letter_is_zero", "5 7 x\n", {0, 5, 7}},
        Case{"lone_sign_is_zero", "5 7 -\n", {0, 5, 7}},
        Case{"failure_leaves_the_rest_zero", "2 x 1\n", {0, 0, 2}},
        Case{"two_numbers", "3 2\n", {0, 2, 3}}, Case{"only_blanks", " \n\t\n", {0, 0, 0}},
        Case{"empty", "", {0, 0, 0}},
        // what follows the third number
        Case{"fourth_number_unread", "3 2 1 0\n", {1, 2, 3}, " 0\n"},
        Case{"trailing_garbage_unread", "3 2 1 x y z\n", {1, 2, 3}, " x y z\n"}),
    named<Case>);

// A fixed sequence of compare-exchange steps that sorts every triple of 0s
// and 1s sorts every triple.  The 27 triples over 1, 2 and 3 hold all of
// those, every order of three distinct values and every tie.
TEST(Dialogue, EveryTripleOverOneTwoThreeComesOutSorted)
{
    for (int a = 1; a <= 3; ++a)
        for (int b = 1; b <= 3; ++b)
            for (int c = 1; c <= 3; ++c) {
                std::array<std::int64_t, 3> v{a, b, c};
                const std::string input =
                    std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + "\n";
                std::sort(v.begin(), v.end());
                EXPECT_EQ(run(Options(input)).out, answer(v[0], v[1], v[2])) << "input: " << input;
            }
}

// The steps themselves are pinned above; this covers the width and the sign
// of the comparisons.
TEST(Dialogue, RandomTriplesComeOutSorted)
{
    const std::uint32_t s = seed();
    SCOPED_TRACE(replay(s));
    std::mt19937 rng(s);

    // The limits and their neighbours are where a comparison of the wrong
    // width or sign goes wrong.
    const std::array<std::int64_t, 8> edges{min, min + 1, -1, 0, 1, max - 1, max, 2};
    std::uniform_int_distribution<int> kind(0, 2);
    std::uniform_int_distribution<std::int64_t> small(-3, 3);
    std::uniform_int_distribution<std::size_t> edge(0, edges.size() - 1);
    std::uniform_int_distribution<std::int64_t> any(min, max);
    auto draw = [&] {
        switch (kind(rng)) {
        case 0:
            return small(rng);
        case 1:
            return edges[edge(rng)];
        default:
            return any(rng);
        }
    };

    constexpr int triples = 200;
    for (int i = 0; i < triples; ++i) {
        std::array<std::int64_t, 3> v{draw(), draw(), draw()};
        const std::string input =
            std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]) + "\n";
        std::sort(v.begin(), v.end());
        const Outcome r = run(Options(input));
        ASSERT_EQ(r.out, answer(v[0], v[1], v[2]))
            << "input: " << input << "status " << r.status << ", stderr: " << r.err;
        ASSERT_EQ(r.status, 0) << "input: " << input;
    }
}

// The three numbers sort3 reads from `input`, sorted: the reading rules in
// short, written apart from the program, to check it against.
std::array<std::int64_t, 3> read_as_sort3_should(std::string_view input)
{
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::array<std::int64_t, 3> v{};
    std::size_t at = 0;
    for (auto& n : v) {
        while (at < input.size() && blank(input[at])) ++at;
        if (at == input.size()) break; // the end: this one and the rest stay 0
        const bool negative = input[at] == '-';
        if (input[at] == '+' || input[at] == '-') ++at;
        if (at == input.size() || !digit(input[at])) break; // no digit: 0, and no more reading
        constexpr std::int64_t beyond = max + 2;            // past both limits, whatever the sign
        constexpr std::int64_t decimal = 10;
        std::int64_t magnitude = 0;
        for (; at < input.size() && digit(input[at]); ++at)
            magnitude = std::min(magnitude * decimal + (input[at] - '0'), beyond);
        const std::int64_t value = negative ? -magnitude : magnitude;
        n = std::clamp(value, min, max);
        if (n != value) break; // out of range: no more reading
    }
    std::sort(v.begin(), v.end());
    return v;
}

TEST(Dialogue, ArbitraryBytesGiveTheNumbersTheRulesRead)
{
    const std::uint32_t s = seed();
    SCOPED_TRACE(replay(s));
    std::mt19937 rng(s);

    // Bytes of every value, with what numbers are made of and what stands
    // between them made common, alone and in runs.
    const std::string_view digits = "0123456789";
    const std::string_view others = "+- \t\n\v\f\r";
    constexpr std::size_t longest_run = 40;
    std::uniform_int_distribution<int> kind(0, 3);
    std::uniform_int_distribution<int> byte(0, std::numeric_limits<unsigned char>::max());
    std::uniform_int_distribution<std::size_t> digit(0, digits.size() - 1);
    std::uniform_int_distribution<std::size_t> other(0, others.size() - 1);
    std::uniform_int_distribution<std::size_t> run_length(1, longest_run);
    auto piece = [&](std::string& to) {
        switch (kind(rng)) {
        case 0:
            to += static_cast<char>(byte(rng));
            break;
        case 1:
            to.append(run_length(rng), digits[digit(rng)]);
            break;
        case 2:
            to.append(run_length(rng), others[other(rng)]);
            break;
        default:
            to += (digit(rng) % 2 == 0 ? digits[digit(rng)] : others[other(rng)]);
            break;
        }
    };
    // Most inputs are short; some cross the 8 KiB the input is read in, or
    // many times that.
    const std::array<std::size_t, 10> sizes{16, 16, 16, 16, 16, 300, 300, 300, 9000, 70'000};
    std::uniform_int_distribution<std::size_t> size(0, sizes.size() - 1);

    constexpr int inputs = 150;
    for (int i = 0; i < inputs; ++i) {
        std::string input;
        for (const std::size_t length = sizes.at(size(rng)); input.size() < length;) piece(input);

        const auto v = read_as_sort3_should(input);
        const Outcome from_file = run(Options(input, In::file));
        const Outcome from_pipe = run(Options(input, In::pipe));
        const std::string shown = "input begins: " + testing::PrintToString(input.substr(0, 200));
        for (const Outcome& r : {from_file, from_pipe}) {
            ASSERT_EQ(r.out, answer(v[0], v[1], v[2])) << shown;
            ASSERT_EQ(r.err, "") << shown;
            ASSERT_EQ(r.status, 0) << shown;
        }
    }
}

TEST(Streams, InputFromAFileReadsAsFromAPipe)
{
    // The last is far more than a pipe holds at once.
    const std::vector<std::string> inputs{"3 1 2\n", "9\n8\n7", "5 7 x", "",
                                          std::string(200'000, ' ') + "3 1 2"};
    for (const auto& input : inputs) {
        const Outcome from_pipe = run(Options(input, In::pipe));
        const Outcome from_file = run(Options(input, In::file));
        constexpr std::size_t shown = 20;
        EXPECT_EQ(from_file.out, from_pipe.out) << "input begins: " << input.substr(0, shown);
        EXPECT_EQ(from_file.status, 0);
        EXPECT_EQ(from_pipe.status, 0);
        EXPECT_EQ(from_file.err, "");
    }
}

// The prompt comes before any input, and the answer while the input is
// still open: the program waits for no end of input.
TEST(Streams, AnswersWhileTheInputStaysOpen)
{
    Options options;
    options.in = In::held_open;
    Sort3 p(options);
    EXPECT_EQ(p.read_until(prompt), prompt);
    p.send("3 1 2\n");
    const Outcome r = p.wait();
    EXPECT_EQ(r.out, answer(1, 2, 3));
    EXPECT_EQ(r.status, 0);
}

// At a terminal, as the README's first example shows it: the prompt is on
// the screen before anything is typed, the terminal echoes what is typed,
// with CRLF line ends, and the answer comes once the third number is typed,
// while the terminal stays open.
struct Typed {
    const char* what;
    std::vector<std::string> keys; // typed in turn
    std::string echo;              // what the screen shows of them
    std::array<std::int64_t, 3> sorted;
};

void PrintTo(const Typed& t, std::ostream* os)
{
    *os << t.what;
}

class Terminal : public testing::TestWithParam<Typed> {};

TEST_P(Terminal, AnswersOnceTheThirdNumberIsTyped)
{
    if (harness::windows()) GTEST_SKIP() << "under wine, " << windows_has_no_terminal;
    const Typed& t = GetParam();
    Options options;
    options.in = In::terminal;
    options.out = Out::terminal;
    Sort3 p(options);
    ASSERT_EQ(p.read_until(prompt), prompt) << "before anything is typed";
    for (const auto& keys : t.keys) p.send(keys);
    const Outcome r = p.wait();
    std::string screen = std::string(prompt) + t.echo;
    for (const char c : answer(t.sorted[0], t.sorted[1], t.sorted[2]).substr(prompt.size())) {
        if (c == '\n') screen += '\r';
        screen += c;
    }
    EXPECT_EQ(r.out, screen);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Terminal,
    testing::Values(Typed{"one_line", {"3 1 2\n"}, "3 1 2\r\n", {1, 2, 3}},
                    Typed{"three_lines", {"9\n", "8\n", "7\n"}, "9\r\n8\r\n7\r\n", {7, 8, 9}},
                    // Ctrl-D, at the start of a line, ends the input.
                    Typed{"ctrl_d_ends_the_input", {"3 1\n", "\x04"}, "3 1\r\n", {0, 1, 3}}),
    named<Typed>);

// What the cause of a failure reads as depends on the C library of the
// program under test: msvcrt's texts for a Windows one (as wine gives them),
// else glibc's.  Null where a Windows program cannot meet the case.
struct Cause {
    const char* posix;
    const char* windows;

    [[nodiscard]] const char* here() const { return harness::windows() ? windows : posix; }
};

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
    EXPECT_EQ(r.err, std::string(read_error) + f.cause.here() + "\n");
    EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, UnreadableInput,
    testing::Values(
        ReadFailure{"closed", In::closed, {"Bad file descriptor", "Invalid argument"}},
        ReadFailure{"directory", In::directory, {"Is a directory", "Invalid argument"}},
        ReadFailure{"write_only", In::write_only, {"Bad file descriptor", "Bad file descriptor"}},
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
    const std::array<std::pair<const char*, std::array<std::int64_t, 3>>, 4> cases{{
        {"3", {0, 0, 0}},     // the 3 is cut off
        {"3 1", {0, 0, 3}},   // the 1
        {"3 1 2", {0, 1, 3}}, // the 2
        {"3 1 ", {0, 1, 3}},
    }};
    for (const auto& [input, sorted] : cases) {
        const Outcome r = run(Options(input, In::nonblocking));
        EXPECT_EQ(r.out, answer(sorted[0], sorted[1], sorted[2])) << "input: " << input;
        EXPECT_EQ(r.err, std::string(read_error) + "Resource temporarily unavailable\n");
        EXPECT_EQ(r.status, 1);
    }
}

class LostOutput : public testing::TestWithParam<WriteFailure> {};

// On /dev/full every write fails, from the prompt on.  The file with room for
// all but the last line fails that line's write alone, which a program that
// looked at its output before the last line would miss.
TEST_P(LostOutput, IsReportedWithItsCauseAndFails)
{
    const WriteFailure& f = GetParam();
    const std::string all = answer(1, 2, 3);
    const std::string all_but_the_last = all.substr(0, all.size() - std::string_view("3\n").size());
    Options options("3 1 2\n", In::pipe, f.stream);
    if (f.stream == Out::short_file)
        options.file_limit = harness::as_written(all_but_the_last).size();
    const Outcome r = run(options);
    EXPECT_EQ(r.err, std::string(write_error) + f.cause.here() + "\n");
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
    EXPECT_EQ(r.err, std::string(write_error) + f.cause.here() + "\n");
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

TEST(LostOutput, ReaderThatHasGoneEndsTheProgramBySigpipe)
{
    if (harness::windows()) GTEST_SKIP() << "Windows has no SIGPIPE";
    const Outcome r = run(Options("3 1 2\n", In::pipe, Out::reader_gone));
    EXPECT_EQ(r.signal, SIGPIPE);
    EXPECT_EQ(r.err, "");
}

TEST(LostOutput, BothFailuresAreReportedReadFirst)
{
    const Outcome r = run(Options("", In::closed, Out::dev_full));
    const Cause closed{"Bad file descriptor", "Invalid argument"};
    EXPECT_EQ(r.err, std::string(read_error) + closed.here() + "\n" + std::string(write_error) +
                         "No space left on device\n");
    EXPECT_EQ(r.status, 1);
}

// Three runs' worth of input, the triples spaced out by `gap` blanks and a
// line end or a tab: the first run's numbers are 3 1 2, the second's 6 5 4,
// the third's 9 8 7.  `ends` says where each run's third number ends.
struct SharedFile {
    std::string text;
    std::array<std::size_t, 3> ends{};
    std::string rest;

    explicit SharedFile(std::size_t gap, const std::string& line_end = "\n")
        : rest(line_end + "rest" + line_end)
    {
        for (std::size_t i = 0; i < 3; ++i) {
            const auto n = [&](std::size_t k) { return std::to_string(3 * i + k); };
            text.append(gap, ' ').append(line_end).append(n(3)).append(line_end).append(n(1));
            text.append(gap, ' ').append("\t").append(n(2));
            ends.at(i) = text.size();
        }
        text += rest;
    }
};

// Each run takes its three numbers and leaves the file's offset right after
// the third one, however the numbers lie across the blocks it reads.
void expect_each_run_takes_its_own(const SharedFile& file)
{
    const int fd = temporary_file(file.text);
    ASSERT_GE(fd, 0);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto low = static_cast<std::int64_t>(3 * i);
        const Outcome r = run(on_descriptor(fd));
        EXPECT_EQ(r.out, answer(low + 1, low + 2, low + 3)) << "run " << i + 1;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(file.ends.at(i))) << "run " << i + 1;
    }
    EXPECT_EQ(read_rest(fd), file.rest);
    close(fd);
}

// A run that a signal ends as it writes its answer has already handed the
// rest of the input on: the prompt fits the file, the header does not.
TEST(SharedInput, ARunEndedBySignalAfterReadingHandsTheRestOn)
{
    if (harness::windows()) GTEST_SKIP() << "Windows has no SIGXFSZ";
    const SharedFile file(0);
    const int fd = temporary_file(file.text);
    ASSERT_GE(fd, 0);
    Options options = on_descriptor(fd);
    options.out = Out::short_file;
    options.file_limit = prompt.size();
    options.sigxfsz_ignored = false;
    const Outcome r = run(options);
    EXPECT_EQ(r.signal, SIGXFSZ);
    EXPECT_EQ(r.out, prompt);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(file.ends[0]));
    close(fd);
}

class SharedInput : public testing::TestWithParam<std::size_t> {};

TEST_P(SharedInput, EachRunTakesItsOwnThreeNumbers)
{
    expect_each_run_takes_its_own(SharedFile(GetParam()));
}

// Around the 4 KiB and 8 KiB block edges, and well past them.
INSTANTIATE_TEST_SUITE_P(Gaps, SharedInput,
                         testing::Values(0, 1, 2040, 2045, 2047, 2048, 2050, 4088, 4091, 4093, 4095,
                                         4096, 4098, 8190, 8192, 20'000));

// CRs still unread in the buffer are where a reader that turns CRLF into LF
// would give back the wrong amount.
TEST(SharedInput, CrlfLinesAreHandedOnExactly)
{
    for (const std::size_t gap : std::array<std::size_t, 3>{0, 4093, 8190}) {
        SCOPED_TRACE("gap " + std::to_string(gap));
        expect_each_run_takes_its_own(SharedFile(gap, "\r\n"));
    }
}

TEST(SharedInput, TheNextReaderGetsWhatFollowsTheThirdNumber)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"3 1 2\nrest\n", "\nrest\n"},
        {"3 1 2 4 5 6", " 4 5 6"},
        {"5 7 x y", "x y"}, // the character that ended the reading stays
        {"1 2 99999999999 4", " 4"},
        {"3\r\n1\r\n2\r\nrest\r\n", "\r\nrest\r\n"},
        // Ctrl-Z is no end of input, and no number: it stays, with all after it.
        {"3 1 2\x1a"
         "4 5 6",
         "\x1a"
         "4 5 6"},
        {"3 1\x1a"
         "2 4",
         "\x1a"
         "2 4"},
    };
    for (const auto& [input, rest] : cases) {
        const int fd = temporary_file(input);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(run(on_descriptor(fd)).status, 0);
        EXPECT_EQ(read_rest(fd), rest) << "input: " << testing::PrintToString(input);
        close(fd);
    }
}

TEST(SharedInput, APipeGivesTheSameAnswer)
{
    const Outcome r = run(Options(SharedFile(0).text));
    EXPECT_EQ(r.out, answer(1, 2, 3));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(Arguments, ChangeNothing)
{
    const std::vector<std::vector<std::string>> lists{
        {"--help"}, {"-n"}, {"-r", "--version"}, {"9", "8", "7"}, {""}};
    for (const auto& args : lists) {
        Options options("3 1 2\n");
        options.args = args;
        const Outcome r = run(options);
        EXPECT_EQ(r.out, answer(1, 2, 3)) << "first argument: " << args.front();
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// Under a limit on its address space, once the program can start at all, it
// answers, or fails with status 1 and its line; it never aborts.  The limits
// are stepped a page at a time around the least one at which it answers,
// where the C and C++ libraries' own allocations fail.  A C++ library may
// keep all the digits of a number, and fail to read a long one there.
TEST(Memory, NoAddressSpaceLimitMakesItAbort)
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
    if (least > most)
        GTEST_SKIP() << "sort3 answers with no limit, but does not start within " << most / kib
                     << " KiB (a sanitizer's reserves more)";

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
        EXPECT_EQ(unreadable.err, std::string(read_error) + "Is a directory\n");
        if (long_one.status == 0)
            EXPECT_EQ(long_one.out, answer(0, 0, max)); // the rest unread
        else
            EXPECT_EQ(long_one.err, "sort3: errore di lettura dallo standard input\n")
                << "status " << long_one.status << ", signal " << long_one.signal;
        if (HasFailure()) return;
    }
}

} // namespace
