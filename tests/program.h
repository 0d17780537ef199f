// The program under test and how it is started: its command line (the
// program, the launcher before it, its arguments, prlimit(1)), its
// environment, how long a run may take, its state as it runs, and what a
// Windows program run under wine needs: its line ends, and the sign that
// wine could not start it.  Included by harness.h.

#ifndef SORT3_TESTS_PROGRAM_H
#define SORT3_TESTS_PROGRAM_H

#include "streams.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace harness {

// The command line that runs the program under test, less its arguments.
inline const std::vector<std::string>& command()
{
    static const std::vector<std::string> words = [] {
        std::vector<std::string> line;
        if (const char* launcher = std::getenv("SORT3_LAUNCHER")) {
            std::istringstream split(launcher);
            for (std::string word; split >> word;) line.push_back(word);
        } else {
#ifdef SORT3_EMULATOR
            for (const char* word : {SORT3_EMULATOR}) line.emplace_back(word);
#endif
        }
        const char* program = std::getenv("SORT3_PROGRAM");
        line.emplace_back(program != nullptr && *program != '\0' ? program : SORT3_PATH);
        return line;
    }();
    return words;
}

// How long a run may take.  Long enough for any healthy run on a machine
// busy with other suites, and short enough that a run that hangs is named
// before ctest's own timeout, and soon: a hung wrong program costs its
// whole deadline.  Under a launcher (qemu-user, wine), 32 MiB of blanks took
// more than 10 s there.  Run natively, the slowest healthy run seen was
// 0.34 s, the same 32 MiB through a pipe to the libc++ build, with two
// suites at -j15 and 15 busy loops on 15 cores beside it (the sanitizers'
// build took 0.22 s): 5 s is fifteen times that.
inline std::chrono::seconds deadline()
{
    constexpr std::chrono::seconds launched{30};
    constexpr std::chrono::seconds native{5};
    return command().size() > 1 ? launched : native;
}

// Waits a millisecond at a time until `done()`, for the deadline at most;
// whether it came.  Not once the test has failed: where the program could
// not be started, what a test waits for never comes.
template <typename Done> bool wait_until(Done done)
{
    const auto given_up = std::chrono::steady_clock::now() + deadline();
    while (!done()) {
        if (std::chrono::steady_clock::now() >= given_up || testing::Test::HasFailure())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The program's state as /proc/PID/stat gives it: S sleeping, T stopped.
[[nodiscard]] inline char state(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state follows the command's name, which is in parentheses.
    const std::size_t name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() ? line[name_end + 2] : '?';
}

// Why the program under test cannot start within the memory test's limit,
// where that is known of it: of the sort3 this suite was built with, when it
// was built under a sanitizer.  Null for any other.
inline const char* needs_more_memory()
{
#ifdef SORT3_NEEDS_MORE_MEMORY
    const char* program = std::getenv("SORT3_PROGRAM");
    if (program == nullptr || *program == '\0') return SORT3_NEEDS_MORE_MEMORY;
#endif
    return nullptr;
}

// A Windows program (a .exe, run here under wine) writes its standard output
// and error in text mode, so each of its line ends is CRLF.
inline bool windows()
{
    static const bool is = [] {
        std::string program = command().back();
        const std::size_t suffix = std::string_view(".exe").size();
        if (program.size() < suffix) return false;
        program = program.substr(program.size() - suffix);
        std::transform(program.begin(), program.end(), program.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return program == ".exe";
    }();
    return is;
}

// `text` as the program under test writes it.
inline std::string as_written(std::string_view text)
{
    std::string written;
    for (const char c : text) {
        if (c == '\n' && windows()) written += '\r';
        written += c;
    }
    return written;
}

// Turns what a Windows program wrote back into `text` with plain line ends,
// failing the test at any line end that is not CRLF.  The tests then expect
// the same text of every program.
inline void plain_line_ends(std::string& text, const char* stream)
{
    if (!windows()) return;
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            if (i > 0 && text[i - 1] == '\r')
                plain.pop_back();
            else
                ADD_FAILURE() << stream << ": a line end with no CR before it, at byte " << i
                              << " of " << testing::PrintToString(text);
        }
        plain += text[i];
    }
    text = plain;
}

// The words that run the program under test with `options`: the launcher's,
// the program's and its arguments, behind prlimit(1) when the address space
// is limited.  Set in this process, the limit would leave it no room to spawn.
inline std::vector<std::string> command_line(const Options& options)
{
    std::vector<std::string> words = command();
    words.insert(words.end(), options.args.begin(), options.args.end());
    if (options.address_space > 0)
        words.insert(words.begin(),
                     {"prlimit", "--as=" + std::to_string(options.address_space), "--"});
    return words;
}

// Under wine, the program runs with wine's messages off, which would
// otherwise fill its standard error, but for the line that says wine could
// not start it (wine_could_not_start), on wine's channel "virtual".  With
// "-all" first, Debian's wine script does not say there that wine32 is
// missing either.  This is the harness's own doing, whatever WINEDEBUG the
// suite was given, so that the sign is there in every run.
inline constexpr std::string_view wine_debug = "WINEDEBUG=-all,err+virtual";

// The program's environment: this process's, with Options::environment's
// entries in place of any of the same names (and under wine, wine_debug's
// unless a test sets its own).  A library that the dynamic loader preloads
// may open files as it starts, libfaketime its shared memory for one, and
// take a standard descriptor that a test has closed, so that the program
// would find it open: where one is closed, nothing is preloaded.
inline std::vector<std::string> environment_of(const Options& options)
{
    const auto name = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    const bool closes =
        options.in == In::closed || options.out == Out::closed || options.err == Err::closed;
    std::vector<std::string> set = options.environment;
    if (windows() && std::none_of(set.begin(), set.end(), [&](const std::string& entry) {
            return name(entry) == name(wine_debug);
        }))
        set.emplace_back(wine_debug);
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view here(*entry);
        if (closes && name(here) == "LD_PRELOAD") continue;
        if (std::any_of(set.begin(), set.end(),
                        [&](const std::string& given) { return name(given) == name(here); }))
            continue;
        entries.emplace_back(here);
    }
    entries.insert(entries.end(), set.begin(), set.end());
    return entries;
}

// The pointers that exec takes: one to each word, then a null one.
inline std::vector<char*> pointers_to(std::vector<std::string>& words)
{
    std::vector<char*> pointers;
    pointers.reserve(words.size() + 1);
    // Not const: exec takes char*, which only a string's non-const data() gives.
    std::transform(words.begin(), words.end(), std::back_inserter(pointers),
                   // cppcheck-suppress constParameterReference
                   [](std::string& word) { return word.data(); });
    pointers.push_back(nullptr);
    return pointers;
}

// Whether `text`, all that reached the stream standard error went to, is
// wine's own line that it could not start the program, and nothing else.
// Under wine, about one run in seven thousand fails so: wine cannot map the
// page that every Windows process has at 0x7ffe0000, its shared user data,
// and exits with status 1 before it has loaded the program, a few
// milliseconds after it started.  wine64 is loaded at a fixed address below
// that page, and its heap is put anywhere up to a gigabyte above it, which
// now and then takes the page first.  The program's own code never ran, so
// such a run is made again (run), and said so on standard output.  Its line
// is the one sign of it: sort3 itself ends with status 1 and nothing written
// where standard output fails and standard error does too, and such a run
// is held to the promises as any run.  Where standard error goes nowhere the
// harness reads, the sign is lost with it, and the run is taken as it looks.
inline bool wine_could_not_start(std::string_view text)
{
    if (!windows() || text.empty() || text.back() != '\n') return false;
    text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1); // a terminal's line end
    // "err:virtual:FUNCTION wine: failed to ...: STATUS", perhaps after the
    // ids of the process and thread.
    const std::size_t channel = text.find("err:virtual:");
    const std::size_t said = text.find("wine: failed to map the shared user data: ");
    return text.find('\n') == std::string_view::npos && channel != std::string_view::npos &&
           said != std::string_view::npos && channel < said;
}

} // namespace harness

#endif
