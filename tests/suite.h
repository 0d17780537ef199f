// What the tests of each section of the manual page share: the texts sort3
// writes, the answer a run must give, and the tables' common cases.  Each
// *_test.cpp holds the promises of one section of man/sort3.1,
// habits_test.cpp those that every Unix filter keeps, and wirings_test.cpp
// what each stream shows however a shell wires them.

#ifndef SORT3_TESTS_SUITE_H
#define SORT3_TESTS_SUITE_H

#include "harness.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace suite {

using harness::In;
using harness::Options;
using harness::Out;
using harness::Outcome;
using harness::run;

using harness::prompt;
inline constexpr std::string_view header = "Numeri ordinati: \n";

// The line that each failure puts on standard error, with its cause.
inline std::string read_error(std::string_view cause)
{
    return std::string(harness::read_failed) + ": " + std::string(cause) + "\n";
}

inline std::string write_error(std::string_view cause)
{
    return std::string(harness::write_failed) + ": " + std::string(cause) + "\n";
}

inline constexpr std::int64_t max = std::numeric_limits<std::int32_t>::max();
inline constexpr std::int64_t min = std::numeric_limits<std::int32_t>::min();
inline constexpr std::size_t mebibyte = std::size_t{1} << 20;

// The whole output of a run whose input nobody echoed: the header follows
// the prompt on the same line.
inline std::string answer(std::int64_t a, std::int64_t b, std::int64_t c)
{
    std::string text{prompt};
    text += header;
    for (auto n : {a, b, c}) text += std::to_string(n) + "\n";
    return text;
}

inline std::string answer(const std::array<std::int64_t, 3>& sorted)
{
    return answer(sorted[0], sorted[1], sorted[2]);
}

// Why some cases cannot be met by a Windows program under wine.
inline constexpr const char* wine_blocks = "wine ignores O_NONBLOCK on a pipe";
inline constexpr const char* windows_has_no_terminal =
    "a Windows program at a terminal gets a console of wine's own, drawn with escape sequences";
inline constexpr const char* windows_has_no_signals = "Windows has no Unix signals";

// The seed of a randomised test: SORT3_TEST_SEED when set, else a fresh one.
inline std::uint32_t seed()
{
    constexpr int decimal = 10;
    const char* fixed = std::getenv("SORT3_TEST_SEED");
    return fixed != nullptr ? static_cast<std::uint32_t>(std::strtoul(fixed, nullptr, decimal))
                            : std::random_device{}();
}

inline std::string replay(std::uint32_t seed)
{
    return "seed " + std::to_string(seed) + " (rerun with SORT3_TEST_SEED=" + std::to_string(seed) +
           ")";
}

// A parameterised case's name in the test's: what its `what` says.
template <typename Param> std::string named(const testing::TestParamInfo<Param>& param_info)
{
    return param_info.param.what;
}

// An input and the numbers it must give, sorted.  Bad input is no error, so
// every case ends with status 0 (and so, as the harness holds every run to,
// with nothing on standard error).
struct Case {
    const char* what;
    std::string input;
    std::array<std::int64_t, 3> sorted;
    const char* rest = nullptr; // if set, what a file must still hold after the run
};

inline void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.what;
}

// The case's input through a pipe, and, where it says what is left, from a
// file that the test then reads on from.
inline void expect_answer(const Case& c)
{
    constexpr std::size_t shown = 40;
    const std::string input = "input begins: " + testing::PrintToString(c.input.substr(0, shown));
    const Outcome r = harness::run(Options(c.input));
    EXPECT_EQ(r.out, answer(c.sorted)) << input;
    EXPECT_EQ(r.status, 0);
    if (c.rest == nullptr) return;
    const int fd = harness::temporary_file(c.input);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(harness::run(harness::on_descriptor(fd)).out, r.out) << "from a file; " << input;
    EXPECT_EQ(harness::read_rest(fd), c.rest) << "left in the file; " << input;
    close(fd);
}

// Keys typed at a terminal, in turn, and what the screen must show of them
// and of the answer.
struct Typed {
    const char* what;
    std::vector<std::string> keys;
    std::string echo; // what the terminal echoes of the keys
    std::array<std::int64_t, 3> sorted;
    std::string left; // what the next reader of the terminal gets
};

inline void PrintTo(const Typed& t, std::ostream* os)
{
    *os << t.what;
}

// At a terminal in its default modes, all three streams on it: the prompt
// is on the screen before anything is typed (but what was typed ahead,
// whose echo comes first), the terminal echoes the keys with CRLF line
// ends, and the answer comes once the third number is typed, while the
// terminal stays open.  Nothing else is on the screen.
inline void expect_screen(const Typed& t, const std::string& typed_ahead = "")
{
    Options options = harness::at_terminal();
    options.typed_ahead = typed_ahead;
    harness::Sort3 p(options);
    if (typed_ahead.empty()) {
        ASSERT_EQ(p.read_until(prompt), prompt) << "before anything is typed";
        p.wait_asleep();
    }
    for (const auto& keys : t.keys) {
        if (std::count(keys.begin(), keys.end(), '\n') > 1)
            p.type_ahead(keys);
        else
            p.send(keys);
    }
    const Outcome r = p.wait();
    // The terminal echoed what was typed ahead before the program started.
    std::string screen =
        typed_ahead.empty() ? std::string(prompt) + t.echo : t.echo + std::string(prompt);
    for (const char c : answer(t.sorted).substr(prompt.size())) {
        if (c == '\n') screen += '\r';
        screen += c;
    }
    EXPECT_EQ(r.out, screen);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(p.left_in_terminal(), t.left) << "left to the terminal's next reader";
}

// What the cause of a failure reads as depends on the C library of the
// program under test: msvcrt's texts for a Windows one (as wine gives them),
// else glibc's.  Null where a Windows program cannot meet the case.
struct Cause {
    const char* posix;
    const char* windows;

    [[nodiscard]] const char* here() const { return harness::windows() ? windows : posix; }
};

} // namespace suite

#endif
