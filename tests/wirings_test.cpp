// The wirings of the standard streams that users' shells make, each against
// a small model of what the page says each stream shows: the prompt and the
// answer on standard output, the echo of what is typed on the terminal, a
// failure's line on standard error, whatever becomes of it, and the exit
// status.  The harness holds each run to the promises of every run too.

#include "suite.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

namespace {

using namespace suite;
using harness::Err;
using harness::Sort3;

struct Wiring {
    const char* what;
    In in;
    Out out;
    Err err;
    const char* stty = nullptr; // a mode of the terminal, as a user left it
    bool background = false;    // started with `&` by an interactive shell

    [[nodiscard]] bool sets(std::string_view mode) const { return stty != nullptr && stty == mode; }
    // Whether the numbers are typed: not to a job in the background, which
    // the terminal stops as it reads.
    [[nodiscard]] bool typed() const { return in == In::terminal && !background; }
};

void PrintTo(const Wiring& w, std::ostream* os)
{
    *os << w.what;
}

// The numbers, typed or in the input: typed key by key, each of two digits
// is read in two reads.
constexpr std::string_view numbers = "30 10 20\n";

// What each stream shows, as the page says, where the test reads it.
struct Shown {
    std::string out;
    std::string err;
    std::string screen;
    int status = 0;
    int stopped = 0;
};

Shown shown_by(const Wiring& w)
{
    // A terminal turns each line end written to it, or echoed, into CRLF,
    // unless its output is left as it is.
    const auto on_screen = [&](std::string_view text) {
        std::string shown;
        for (const char c : text) {
            if (c == '\n' && !w.sets("-opost")) shown += '\r';
            shown += c;
        }
        return shown;
    };
    // In the background, the program is stopped as it reads from the
    // terminal, or as it writes there under tostop, and nothing is typed.
    int stopped = 0;
    if (w.background && w.sets("tostop") && w.out == Out::terminal)
        stopped = SIGTTOU;
    else if (w.background && w.in == In::terminal)
        stopped = SIGTTIN;
    const bool echoed = w.typed() && !w.sets("-echo");
    // Read key by key, the line end is no line's end, and the terminal
    // echoes it as ^J (echoctl, on by default).
    const std::string echo = w.sets("-icanon")
                                 ? std::string(numbers.substr(0, numbers.size() - 1)) + "^J"
                                 : on_screen(numbers);
    const bool read = w.in == In::terminal || w.in == In::pipe || w.in == In::file;
    const std::string answered = read ? answer(10, 20, 30) : answer(0, 0, 0);
    std::string written = answered;
    if (stopped == SIGTTIN) written = prompt;
    if (stopped == SIGTTOU) written.clear();

    // The read failure's line, then the write failure's, after the answer.
    std::string said;
    if (w.in == In::closed)
        said += read_error(Cause{"Bad file descriptor", "Invalid argument"}.here());
    if (w.out == Out::closed) said += write_error("Bad file descriptor");
    if (w.out == Out::dev_full) said += write_error("No space left on device");

    if (stopped != 0) said.clear();

    Shown s;
    s.status = said.empty() ? 0 : 1;
    if (stopped != 0) s.status = -1; // the harness kills a stopped run
    s.stopped = stopped;
    const bool err_on_screen =
        w.err == Err::terminal || (w.err == Err::output && w.out == Out::terminal);
    if (w.out == Out::terminal && !written.empty()) {
        // The prompt is on the screen before the program reads, so what is
        // typed is echoed after it.
        s.screen =
            std::string(prompt) + (echoed ? echo : "") + on_screen(written.substr(prompt.size()));
    } else {
        s.screen = echoed ? echo : "";
    }
    if (err_on_screen) s.screen += on_screen(said);
    if (w.out == Out::terminal) s.out = s.screen;
    const bool out_read = w.out == Out::pipe || w.out == Out::file || w.out == Out::nonblocking;
    if (out_read) s.out = written + (w.err == Err::output ? said : "");
    if (w.err == Err::pipe || w.err == Err::file || w.err == Err::nonblocking) s.err = said;
    return s;
}

class Wirings : public testing::TestWithParam<Wiring> {};

TEST_P(Wirings, EachStreamShowsWhatThePageSays)
{
    const Wiring& w = GetParam();
    Options options;
    options.in = w.in;
    options.out = w.out;
    options.err = w.err;
    const bool terminal = harness::on_terminal(options);
    if (harness::windows() && terminal) GTEST_SKIP() << "under wine, " << windows_has_no_terminal;
    if (harness::windows() && (w.out == Out::nonblocking || w.err == Err::nonblocking))
        GTEST_SKIP() << "under wine, " << wine_blocks;
    if (w.stty != nullptr) options.stty = {w.stty};
    // A shell's terminal is its session's, and /dev/tty names it.
    options.controlling_terminal = terminal && !w.background;
    options.background = w.background;
    if (w.in == In::pipe || w.in == In::file) options.input = numbers;
    Sort3 p(options);
    if (w.typed()) {
        p.wait_asleep();
        if (!w.sets("-icanon")) {
            p.send(numbers);
        } else {
            // Each key is read as it is typed.
            for (const char key : numbers) {
                p.send(std::string(1, key));
                p.wait_asleep();
            }
        }
    }
    const Outcome r = p.wait();
    const Shown s = shown_by(w);
    EXPECT_EQ(r.out, s.out) << "standard output";
    EXPECT_EQ(r.err, s.err) << "standard error";
    EXPECT_EQ(r.screen, s.screen) << "the terminal";
    EXPECT_EQ(r.status, s.status);
    EXPECT_EQ(r.stopped, s.stopped) << (r.stopped != 0 ? strsignal(r.stopped) : "not stopped");
}

// Named for what the shell's words make of each stream: `sort3 >file` is
// typed at the terminal, which shows the echo and any failure's line.
INSTANTIATE_TEST_SUITE_P(
    Shells, Wirings,
    testing::Values(
        // sort3
        Wiring{"at_a_terminal", In::terminal, Out::terminal, Err::terminal},
        // stty -echo; sort3
        Wiring{"at_a_terminal_with_echo_off", In::terminal, Out::terminal, Err::terminal, "-echo"},
        // stty -icanon: each key is read as it is typed
        Wiring{"at_a_terminal_read_key_by_key", In::terminal, Out::terminal, Err::terminal,
               "-icanon"},
        // stty -opost, as a program that left the terminal raw leaves it
        Wiring{"at_a_terminal_with_output_untranslated", In::terminal, Out::terminal, Err::terminal,
               "-opost"},
        // sort3 <file &, stty tostop; sort3 <file &, sort3 &
        Wiring{"in_the_background_input_from_a_file", In::file, Out::terminal, Err::terminal,
               nullptr, true},
        Wiring{"in_the_background_with_tostop", In::file, Out::terminal, Err::terminal, "tostop",
               true},
        Wiring{"in_the_background_input_typed", In::terminal, Out::terminal, Err::terminal, nullptr,
               true},
        // sort3 >file, sort3 >/dev/null, sort3 | cmd
        Wiring{"typed_output_to_a_file", In::terminal, Out::file, Err::terminal},
        Wiring{"typed_output_to_dev_null", In::terminal, Out::dev_null, Err::terminal},
        Wiring{"typed_output_to_a_pipe", In::terminal, Out::pipe, Err::terminal},
        // sort3 <file, sort3 </dev/null, cmd | sort3
        Wiring{"input_from_a_file_to_the_terminal", In::file, Out::terminal, Err::terminal},
        Wiring{"input_from_dev_null_to_the_terminal", In::dev_null, Out::terminal, Err::terminal},
        Wiring{"input_from_a_pipe_to_the_terminal", In::pipe, Out::terminal, Err::terminal},
        // sort3 <&-, sort3 >&-, sort3 >/dev/full
        Wiring{"input_closed", In::closed, Out::terminal, Err::terminal},
        Wiring{"output_closed", In::terminal, Out::closed, Err::terminal},
        Wiring{"output_to_a_full_device", In::terminal, Out::dev_full, Err::terminal},
        Wiring{"input_and_output_closed", In::closed, Out::closed, Err::terminal},
        // sort3 2>&-, sort3 2>/dev/full, sort3 2>file, sort3 2>/dev/null
        Wiring{"errors_closed", In::terminal, Out::terminal, Err::closed},
        Wiring{"errors_to_a_full_device", In::terminal, Out::terminal, Err::dev_full},
        Wiring{"errors_to_a_file", In::terminal, Out::terminal, Err::file},
        Wiring{"errors_to_dev_null", In::closed, Out::terminal, Err::dev_null},
        Wiring{"output_closed_errors_closed", In::terminal, Out::closed, Err::closed},
        Wiring{"output_to_a_full_device_errors_to_a_full_device", In::terminal, Out::dev_full,
               Err::dev_full},
        // sort3 >file 2>&1, sort3 2>&1 | cmd, cmd | sort3 2>&1 | cmd
        Wiring{"typed_output_and_errors_to_a_file", In::terminal, Out::file, Err::output},
        Wiring{"input_closed_output_and_errors_to_a_pipe", In::closed, Out::pipe, Err::output},
        Wiring{"in_a_pipeline", In::pipe, Out::pipe, Err::terminal},
        Wiring{"in_a_pipeline_errors_with_the_output", In::pipe, Out::pipe, Err::output},
        // a pipeline whose other programs left the pipes non-blocking
        Wiring{"in_a_non_blocking_pipeline", In::pipe, Out::nonblocking, Err::nonblocking},
        Wiring{"in_a_non_blocking_pipeline_input_closed", In::closed, Out::nonblocking,
               Err::nonblocking},
        // sort3 <in >out 2>err, as cron or a script runs it
        Wiring{"files_all_three", In::file, Out::file, Err::file},
        Wiring{"input_closed_errors_to_a_file", In::closed, Out::file, Err::file},
        Wiring{"output_to_a_full_device_errors_to_a_file", In::file, Out::dev_full, Err::file}),
    named<Wiring>);

} // namespace
