// Input: 32-bit signed decimal numbers in the classic "C" locale, separated
// by white space alone; nothing after the third number used; input read
// ahead in blocks, and what was read past the third number given back to
// the next reader of a file; at a terminal, the input ends with Ctrl-D.

#include "suite.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace suite;
using harness::on_descriptor;
using harness::read_rest;
using harness::temporary_file;

class Input : public testing::TestWithParam<Case> {};

TEST_P(Input, ReadsTheNumbersAsThePageSays)
{
    expect_answer(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, Input,
    testing::Values(
        // separated by any white space, and by nothing else
        Case{"one_per_line", "9\n8\n7\n", {7, 8, 9}},
        Case{"any_white_space", " \t\v\f\r\n3\t\t1\r\n\n2", {1, 2, 3}},
        Case{"no_final_newline", "3 1 2", {1, 2, 3}},
        Case{"nul_is_no_blank", std::string("3\0 1 2\n", 7), {0, 0, 3}},
        Case{"nul_first", std::string("\0 3 1 2\n", 8), {0, 0, 0}},
        Case{"no_break_space_is_no_blank",
             "3\xa0"
             "1 2\n",
             {0, 0, 3}},
        Case{"next_line_is_no_blank",
             "3\x85"
             "1 2\n",
             {0, 0, 3}},
        Case{"file_separator_is_no_blank",
             "3\x1c"
             "1 2\n",
             {0, 0, 3}},
        Case{"delete_is_no_blank",
             "3\x7f"
             "1 2\n",
             {0, 0, 3}},
        // the bytes next to the blanks, on either side of \t-\r and of ' '
        Case{"backspace_is_no_blank", "3\b1 2\n", {0, 0, 3}},
        Case{"shift_out_is_no_blank",
             "3\x0e"
             "1 2\n",
             {0, 0, 3}},
        Case{"unit_separator_is_no_blank",
             "3\x1f"
             "1 2\n",
             {0, 0, 3}},
        Case{"exclamation_mark_is_no_blank", "3!1 2\n", {0, 0, 3}},
        // What a text may begin with is no blank and no digit either: the
        // first number reads as 0, and no more is read.
        Case{"utf8_byte_order_mark",
             "\xef\xbb\xbf"
             "3 1 2\n",
             {0, 0, 0}},
        Case{"utf16_little_endian_byte_order_mark",
             "\xff\xfe"
             "3 1 2\n",
             {0, 0, 0}},
        Case{"utf16_big_endian_byte_order_mark",
             "\xfe\xff"
             "3 1 2\n",
             {0, 0, 0}},
        Case{"byte_order_mark_after_blanks",
             " \n\xef\xbb\xbf"
             "3 1 2\n",
             {0, 0, 0}},
        Case{"byte_order_mark_before_the_second",
             "3 \xef\xbb\xbf"
             "1 2\n",
             {0, 0, 3}},
        Case{"escape_sequence_first", "\x1b[0m3 1 2\n", {0, 0, 0}},
        // the form of a number
        Case{"signs_and_zeros", "+4 007 -0\n", {0, 4, 7}},
        // zero, alone or signed, and leading zeros, in every position; the
        // numbers after each still read
        Case{"zero_first", "0 3 2 1\n", {0, 2, 3}, " 1\n"},
        Case{"zeros_first", "00 3 2 1\n", {0, 2, 3}},
        Case{"minus_zero_first", "-0 3 2 1\n", {0, 2, 3}},
        Case{"plus_zero_second", "3 +0 2 1\n", {0, 2, 3}},
        Case{"minus_zeros_second", "3 -00 2 1\n", {0, 2, 3}},
        // the zero is the last byte of the first 8 KiB block read
        Case{"zero_ends_a_block", std::string(8191, ' ') + "0 3 2 1\n", {0, 2, 3}, " 1\n"},
        Case{"leading_zero_is_decimal", "010 9 1\n", {1, 9, 10}},
        Case{"no_base_prefix", "0x10 5 6\n", {0, 0, 0}},
        Case{"no_digit_grouping", "1,000 2 3\n", {0, 0, 1}},
        Case{"digits_end_at_a_point", "1.5 2 3\n", {0, 0, 1}},
        Case{"limits_read_as_they_are", "2147483647 -2147483648 0\n", {min, 0, max}},
        Case{
            "limits_with_leading_zeros", "-00000000002147483648 +0002147483647 0\n", {min, 0, max}},
        // however long a number is, all of its digits count
        Case{"a_mebibyte_of_zeros_then_5", std::string(mebibyte, '0') + "5 1 2\n", {1, 2, 5}},
        // what follows the third number
        Case{"fourth_number_unread", "3 2 1 0\n", {1, 2, 3}, " 0\n"},
        Case{"trailing_garbage_unread", "3 2 1 x y z\n", {1, 2, 3}, " x y z\n"}),
    named<Case>);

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

// Each kind of input that this test may meet has its fixed case in the
// tables of this file and of bad_input_test.cpp.
TEST(Input, RandomBytesGiveTheNumbersTheRulesRead)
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
            ASSERT_EQ(r.out, answer(v)) << shown;
            ASSERT_EQ(r.status, 0) << shown;
        }
    }
}

TEST(Input, FromAFileReadsAsFromAPipe)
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
    }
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
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(file.ends.at(i))) << "run " << i + 1;
    }
    EXPECT_EQ(read_rest(fd), file.rest);
    close(fd);
}

class InputGivenBack : public testing::TestWithParam<std::size_t> {};

TEST_P(InputGivenBack, EachRunTakesItsOwnThreeNumbers)
{
    expect_each_run_takes_its_own(SharedFile(GetParam()));
}

// Around the 4 KiB and 8 KiB block edges, and well past them.
INSTANTIATE_TEST_SUITE_P(Gaps, InputGivenBack,
                         testing::Values(0, 1, 2040, 2045, 2047, 2048, 2050, 4088, 4091, 4093, 4095,
                                         4096, 4098, 8190, 8192, 20'000));

// CRs still unread in the buffer are where a reader that turns CRLF into LF
// would give back the wrong amount.
TEST(InputGivenBack, CrlfLinesAreHandedOnExactly)
{
    for (const std::size_t gap : std::array<std::size_t, 3>{0, 4093, 8190}) {
        SCOPED_TRACE("gap " + std::to_string(gap));
        expect_each_run_takes_its_own(SharedFile(gap, "\r\n"));
    }
}

TEST(InputGivenBack, TheNextReaderGetsWhatFollowsTheThirdNumber)
{
    using namespace std::string_literals;
    const std::vector<std::pair<std::string, std::string>> cases{
        {"3 1 2\nrest\n", "\nrest\n"},
        {"3 1 2\n", "\n"}, // one byte alone
        {"3 1 2 4 5 6", " 4 5 6"},
        {"5 7 x y", "x y"}, // the character that ended the reading stays
        {"1 2 99999999999 4", " 4"},
        {"3\r\n1\r\n2\r\nrest\r\n", "\r\nrest\r\n"},
        // A NUL is a byte like any other: it ends no block, and stays.
        {"3 1 2\0rest"s, "\0rest"s},
        {"3 1\0 2 4"s, "\0 2 4"s},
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

// Far into a file, past the offsets that 31 and 32 bits hold: a sparse file
// whose numbers lie after 6 GiB of nothing, read from there.
TEST(InputGivenBack, OffsetsPastFourGibibytesAreGivenBackExactly)
{
    constexpr off_t far = (off_t{3} << 31) + 3;
    const std::string text = "3 1 2 rest";
    const int fd = temporary_file("");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, text.data(), text.size(), far), static_cast<ssize_t>(text.size()))
        << std::strerror(errno);
    ASSERT_EQ(lseek(fd, far, SEEK_SET), far);
    const Outcome r = run(on_descriptor(fd));
    EXPECT_EQ(r.out, answer(1, 2, 3));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), far + 5);
    EXPECT_EQ(read_rest(fd), " rest");
    close(fd);
}

// One open file on standard input and output, as `sort3 <>file >&0` puts
// it: the prompt moves the offset that the input is read from, and the give
// back still leaves it right after the third number, where the answer
// then goes.
TEST(InputGivenBack, OneFileForInputAndOutputGetsTheAnswerAfterTheNumbers)
{
    const std::string blanks(prompt.size(), ' ');
    const int fd = temporary_file(blanks + "3 1 2\nrest\n");
    ASSERT_GE(fd, 0);
    Options options = on_descriptor(fd);
    options.out = Out::descriptor;
    options.out_fd = fd;
    EXPECT_EQ(run(options).status, 0);
    lseek(fd, 0, SEEK_SET);
    std::string file;
    for (std::string block; !(block = read_rest(fd)).empty();) file += block;
    EXPECT_EQ(file, harness::as_written(std::string(prompt) + "3 1 2" +
                                        answer(1, 2, 3).substr(prompt.size())));
    close(fd);
}

// A run that a signal ends as it writes its answer has already handed the
// rest of the input on: the prompt fits the file, the header does not.
TEST(InputGivenBack, ARunEndedBySignalAfterReadingHandsTheRestOn)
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

TEST(InputGivenBack, APipeGivesTheSameAnswer)
{
    const Outcome r = run(Options(SharedFile(0).text));
    EXPECT_EQ(r.out, answer(1, 2, 3));
    EXPECT_EQ(r.status, 0);
}

// At a terminal the input is read a line at a time, as typed: what follows
// the third number on its line is gone with it, and the lines after it are
// left to the next reader, the shell that started sort3.
class InputAtATerminal : public testing::TestWithParam<Typed> {};

TEST_P(InputAtATerminal, AnswersOnceTheThirdNumberIsTyped)
{
    if (harness::windows()) GTEST_SKIP() << "under wine, " << windows_has_no_terminal;
    expect_screen(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, InputAtATerminal,
    testing::Values(
        Typed{"three_lines", {"9\n", "8\n", "7\n"}, "9\r\n8\r\n7\r\n", {7, 8, 9}, ""},
        Typed{"rest_of_the_line_gone_next_line_left",
              {"3 1 2 4\n5 6\n"},
              "3 1 2 4\r\n5 6\r\n",
              {1, 2, 3},
              "5 6\n"},
        // Ctrl-D at the start of a line ends the input; elsewhere, it hands on
        // the line so far, and a second one ends the input.
        Typed{"ctrl_d_at_the_start_of_a_line", {"3 1\n", "\x04"}, "3 1\r\n", {0, 1, 3}, ""},
        Typed{"ctrl_d_before_anything", {"\x04"}, "", {0, 0, 0}, ""},
        Typed{"ctrl_d_twice_after_the_third_number", {"3 1 2\x04", "\x04"}, "3 1 2", {1, 2, 3}, ""},
        // Once a fourth number has ended the third, one Ctrl-D hands it on,
        // and nothing more is waited for: the rest of the line is gone.
        Typed{"ctrl_d_after_a_fourth_number", {"3 1 2 4\x04"}, "3 1 2 4", {1, 2, 3}, ""},
        // One Ctrl-D after the third number hands it on, and the number may
        // still go on: the program answers no sooner than at a second one.
        Typed{"ctrl_d_once_after_the_third_number_ends_nothing",
              {"3 1 2\x04", "5\n"},
              "3 1 25\r\n",
              {1, 3, 25},
              ""},
        Typed{"ctrl_d_once_ends_nothing", {"3 1\x04", " 2\n"}, "3 1 2\r\n", {1, 2, 3}, ""},
        Typed{"zero_third_then_ctrl_d_twice", {"3 1 0\x04", "\x04"}, "3 1 0", {0, 1, 3}, ""}),
    named<Typed>);

// What was typed before sort3 started, as at a busy shell, is its input.
TEST(InputAtATerminal, WhatWasTypedAheadIsRead)
{
    if (harness::windows()) GTEST_SKIP() << "under wine, " << windows_has_no_terminal;
    expect_screen(Typed{"typed_ahead", {}, "3 1 2\r\n5\r\n", {1, 2, 3}, "5\n"}, "3 1 2\n5\n");
}

} // namespace
