// Runs the program under test as a real process, with its standard streams
// on real pipes, files, devices and terminals, and collects what it writes
// and how it ends.  A whole run is run(options); a test that talks with the
// program while it runs makes a Sort3 of its own.  Whatever a test is about,
// every run is held to the promises that hold for all of them (Sort3).
//
// The program is the sort3 this suite was built with, unless SORT3_PROGRAM
// names another; the words put before it are the build's emulator, unless
// SORT3_LAUNCHER gives others (split on blanks; set and empty, none).

#ifndef SORT3_TESTS_HARNESS_H
#define SORT3_TESTS_HARNESS_H

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace harness {

// The program's own texts that every run is held to.
inline constexpr std::string_view prompt = "Tre numeri: ";
inline constexpr std::string_view read_failed = "sort3: errore di lettura dallo standard input";
inline constexpr std::string_view write_failed = "sort3: errore di scrittura sullo standard output";

// Far above what sort3 holds resident: 3.3 MiB at most, linked dynamically,
// and a mebibyte-long number's digits under libc++ add 1.7.
constexpr long most_resident_kib = 8L * 1024;

// Each standard stream is wired to one of these, as Options says.

enum class In {
    pipe,        // the input is in a pipe, closed once all of it is written
    file,        // the input is a regular file of its own
    descriptor,  // the test's own descriptor, shared with the program
    closed,      // descriptor 0 is not open
    held_open,   // a pipe the test writes to while the program runs, open
                 // until the program has ended: there is no end of input
    nonblocking, // the input is in the pipe before the program starts, the
                 // pipe stays open and reads that would wait fail with EAGAIN
    directory,   // reads fail with EISDIR
    write_only,  // descriptor 0 is open for writing only
    terminal,    // the pseudo-terminal of Out::terminal, typed at with send()
};

enum class Out {
    pipe,        // a pipe that keeps each write apart (O_DIRECT): Outcome::writes
    dev_full,    // every write fails with ENOSPC
    closed,      // descriptor 1 is not open
    reader_gone, // a pipe whose read end is already closed
    short_file,  // a regular file that may grow to `file_limit` bytes only:
                 // the write past it fails with EFBIG, or with SIGXFSZ at
                 // its default action ends the program
    terminal,    // a pseudo-terminal in its default modes, as a terminal
                 // window has it: what the test reads is the screen, the
                 // echo of what is typed and CRLF line ends included
    descriptor,  // the test's own descriptor, shared with the program
};

enum class Err {
    pipe,     // a pipe of its own, which keeps each write apart: Outcome::err
    output,   // where standard output goes, as 2>&1 puts it
    terminal, // the terminal of Out::terminal, as a shell leaves it
    closed,   // descriptor 2 is not open: what it would say is lost
};

// An option that the chosen input or output has no use for fails the test,
// rather than being dropped.
struct Options {
    Options() = default;
    explicit Options(std::string text, In from = In::pipe, Out to = Out::pipe)
        : in(from), out(to), input(std::move(text))
    {
    }

    In in = In::pipe;
    Out out = Out::pipe;
    Err err = Err::pipe;
    std::string input; // with In::pipe, In::file and In::nonblocking
    std::vector<std::string> args;
    std::vector<std::string> environment; // NAME=value, set for the program alone
    int fd = -1;                          // with In::descriptor
    int out_fd = -1;                      // with Out::descriptor
    std::string typed_ahead;              // with In::terminal: typed before the program starts
    // With In::terminal: the terminal controls the program's session, as a
    // shell's terminal controls the programs it runs in the foreground, so
    // that Ctrl-C sends SIGINT, Ctrl-\ SIGQUIT and a hang-up SIGHUP.
    bool controlling_terminal = false;
    bool sigpipe_ignored = false; // left ignored, as `trap '' PIPE` leaves it
    rlim_t file_limit = 0;        // with Out::short_file
    bool sigxfsz_ignored = true;  // with Out::short_file
    rlim_t address_space = 0;     // a limit on it in bytes, set by prlimit(1); 0, none
};

// At a terminal, as a shell runs the program there: all three standard
// streams on it.
inline Options at_terminal()
{
    Options options;
    options.in = In::terminal;
    options.out = Out::terminal;
    options.err = Err::terminal;
    return options;
}

// Options whose input is the test's descriptor `fd`, shared with the program.
inline Options on_descriptor(int fd)
{
    Options options;
    options.in = In::descriptor;
    options.fd = fd;
    return options;
}

struct Outcome {
    int status = -1;                 // exit status, or -1 when ended by a signal
    int signal = 0;                  // the signal that ended it, or 0
    std::string out;                 // with Err::output, standard error's lines too
    std::string err;                 // with Err::pipe
    std::vector<std::string> writes; // with Out::pipe, standard output write by write
    // Under wine, where wine could not start the program (wine_could_not_start):
    // its line; the program never ran, and the run is not held to anything.
    std::string wine_failed;
};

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

// The test's own descriptors must not land on 0, 1 or 2 (the test may start
// with any of them closed), where the child's dup2 of one stream could
// overwrite another that is still to be passed.  Where the call that made
// `fd` failed, or the move did, errno says why: the close leaves it be.
inline int lifted(int fd)
{
    if (fd < 0 || fd > 2) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int saved = errno;
    close(fd);
    errno = saved;
    return moved;
}

inline int checked(int fd, const char* what)
{
    if (fd < 0) ADD_FAILURE() << what << ": " << std::strerror(errno);
    return fd;
}

inline void expect_ok(int rc, const char* what)
{
    EXPECT_EQ(rc, 0) << what << ": " << std::strerror(rc);
}

// `path` opened with `flags`, off descriptors 0-2 and closed on exec.
inline int opened(const std::string& path, int flags)
{
    return checked(lifted(open(path.c_str(), flags | O_CLOEXEC)), ("open " + path).c_str());
}

// A second descriptor for what `fd` has open, off 0-2 and closed on exec.
inline int copy_of(int fd)
{
    return fd >= 0 ? checked(fcntl(fd, F_DUPFD_CLOEXEC, 3), "dup") : -1;
}

inline std::array<int, 2> make_pipe(int flags = 0)
{
    std::array<int, 2> fds{-1, -1};
    if (pipe2(fds.data(), O_CLOEXEC | flags) != 0)
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return {checked(lifted(fds[0]), "pipe2"), checked(lifted(fds[1]), "pipe2")};
}

inline void write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ADD_FAILURE() << "write: " << std::strerror(errno);
            return;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// A temporary file holding `text`, open for reading and writing at offset 0.
// Its name is gone, so it goes when the descriptor is closed.
inline int temporary_file(std::string_view text)
{
    std::string name = testing::TempDir() + "sort3-test-XXXXXX";
    const int fd = checked(lifted(mkostemp(name.data(), O_CLOEXEC)), "mkostemp");
    if (fd < 0) return fd;
    unlink(name.c_str());
    write_all(fd, text);
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// What is left to read from `fd`, up to 64 bytes.
inline std::string read_rest(int fd)
{
    constexpr std::size_t most = 64;
    std::string text(most, '\0');
    const ssize_t n = read(fd, text.data(), text.size());
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

// A new pseudo-terminal: its controlling side, the test's, and its terminal
// side, the program's, with the terminal side's name.  It is no one's
// controlling terminal, so that closing the test's side hangs it up with no
// SIGHUP sent, unless a program's session takes it for its own.
struct Terminal {
    int controller = -1;
    int terminal = -1;
    std::string name;
};

inline Terminal open_terminal()
{
    Terminal t;
    t.controller = checked(lifted(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)), "posix_openpt");
    if (t.controller < 0) return t;
    std::array<char, 64> name{};
    if (grantpt(t.controller) != 0 || unlockpt(t.controller) != 0 ||
        ptsname_r(t.controller, name.data(), name.size()) != 0) {
        ADD_FAILURE() << "the pseudo-terminal's other side: " << std::strerror(errno);
        return t;
    }
    t.name = name.data();
    t.terminal = opened(t.name, O_RDWR | O_NOCTTY);
    return t;
}

// The child's standard streams as posix_spawn sets them up: the dup2, open
// and close actions, and this process's copies of what it passes, closed
// once the child has its own.
class ChildStreams {
public:
    ChildStreams()
    {
        expect_ok(posix_spawn_file_actions_init(&actions_), "posix_spawn_file_actions_init");
    }
    ChildStreams(const ChildStreams&) = delete;
    ChildStreams& operator=(const ChildStreams&) = delete;
    ChildStreams(ChildStreams&&) = delete;
    ChildStreams& operator=(ChildStreams&&) = delete;
    ~ChildStreams()
    {
        expect_ok(posix_spawn_file_actions_destroy(&actions_), "posix_spawn_file_actions_destroy");
        for (int fd : passed_) close(fd);
    }

    // The child's descriptor `target` is `fd`, which this process closes
    // after the spawn; nothing, when `fd` failed to open.
    void pass(int fd, int target)
    {
        share(fd, target);
        if (fd >= 0 && std::find(passed_.begin(), passed_.end(), fd) == passed_.end())
            passed_.push_back(fd);
    }

    // The same, with `fd` left open here.
    void share(int fd, int target)
    {
        if (fd < 0) return;
        expect_ok(posix_spawn_file_actions_adddup2(&actions_, fd, target),
                  "posix_spawn_file_actions_adddup2");
        given_.at(static_cast<std::size_t>(target)) = fd;
    }

    // The child's descriptor `target` is `path`, opened by the child itself.
    void open_in_child(int target, const std::string& path, int flags)
    {
        expect_ok(posix_spawn_file_actions_addopen(&actions_, target, path.c_str(), flags, 0),
                  "posix_spawn_file_actions_addopen");
    }

    // The child's descriptor `target` is a copy of its descriptor `from`.
    void copy_in_child(int from, int target)
    {
        expect_ok(posix_spawn_file_actions_adddup2(&actions_, from, target),
                  "posix_spawn_file_actions_adddup2");
        given_.at(static_cast<std::size_t>(target)) = given_.at(static_cast<std::size_t>(from));
    }

    // The child's descriptor `target` is not open.
    void close_in_child(int target)
    {
        expect_ok(posix_spawn_file_actions_addclose(&actions_, target),
                  "posix_spawn_file_actions_addclose");
    }

    [[nodiscard]] const posix_spawn_file_actions_t* actions() const { return &actions_; }

    // This process's descriptor for what the child's 0, 1 and 2 will have
    // open, or -1 where the child opens its own or has none.
    [[nodiscard]] const std::array<int, 3>& given() const { return given_; }

private:
    posix_spawn_file_actions_t actions_{};
    std::vector<int> passed_;
    std::array<int, 3> given_{-1, -1, -1};
};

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

// The descriptors that a /proc/PID/fd folder lists.
inline std::vector<int> descriptors_in(const std::string& folder)
{
    std::vector<int> fds;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return fds;
    constexpr int decimal = 10;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            fds.push_back(static_cast<int>(std::strtol(entry->d_name, nullptr, decimal)));
    closedir(dir);
    return fds;
}

// Whether the harness can look into the program as it runs: not into an
// emulator, which holds descriptors, handlers and memory of its own, nor
// into a build under a sanitizer, which does too.
inline bool looked_into()
{
    // Known only of the sanitizers' build.
    // cppcheck-suppress knownConditionTrueFalse
    return command().size() == 1 && needs_more_memory() == nullptr;
}

// Whether `text` is one of the C library's texts for an error.  msvcrt's
// are taken as they come.
inline bool is_cause(const std::string& text)
{
    constexpr int most_errno = 200;
    if (windows()) return !text.empty();
    for (int e = 1; e < most_errno; ++e)
        if (text == std::strerror(e)) return true;
    return false;
}

// One run of the program.  The child starts as from a shell: every signal
// at its default action and none blocked, unless the options say otherwise.
// Its input is written as it reads, so input of any size is fed without
// blocking the test.
//
// Every run, whatever the test is about, is held to the promises that hold
// for all runs, and the test fails where one is broken:
// - on a pipe, each write to standard output is the prompt, first, or one
//   whole line; each write to standard error is one whole line (unless it
//   ran under an address space limit);
// - standard error, on a pipe of its own, holds the read failure's line and
//   then the write failure's, each at most once and each with the C
//   library's text for its cause or none; the exit status is 1 with either
//   line, else 0, and never another (unless a signal ended the run, or it
//   ran under an address space limit, where it may not have started and
//   the test says what it must do);
// - as it waits in a system call, looked at once a millisecond, it holds
//   no descriptor but its standard streams, as they were given, and those
//   it inherited; blocks, ignores and catches no signal that it was not
//   given so; leaves a terminal's modes as they were; and holds less than
//   most_resident_kib resident (not where it cannot be looked into);
// - once it has ended, the descriptors it was given have the file status
//   flags it found (O_NONBLOCK, O_APPEND), and a terminal the modes it had:
//   the next program to use them would meet what this one left.
class Sort3 {
public:
    explicit Sort3(const Options& options) : pending_(options.input)
    {
        (void)std::signal(SIGPIPE, SIG_IGN); // a child that ends early must not end the test
        check(options);
        ChildStreams streams;
        if (options.out == Out::terminal) {
            terminal_ = open_terminal();
            if (tcgetattr(terminal_.terminal, &modes_) != 0)
                ADD_FAILURE() << "tcgetattr: " << std::strerror(errno);
        }
        give_input(options, streams);
        give_output(options, streams);
        if (options.err == Err::pipe) {
            const auto e = make_pipe(O_DIRECT);
            err_ = e[0];
            streams.pass(e[1], 2);
            err_pipe_ = true;
        } else if (options.err == Err::closed) {
            streams.close_in_child(2);
        } else {
            streams.copy_in_child(1, 2); // the terminal, where it is standard output's
        }
        closed_ = {options.in == In::closed, options.out == Out::closed,
                   options.err == Err::closed};
        out_writes_ = options.out == Out::pipe;
        under_limit_ = options.address_space > 0;
        // prlimit(1) may hold a locale file open as it starts, and a
        // preloaded library one of its own.
        look_at_descriptors_ = !under_limit_ && std::getenv("LD_PRELOAD") == nullptr;
        ignored_ = 0;
        if (options.sigpipe_ignored) ignored_ |= bit(SIGPIPE);
        if (options.out == Out::short_file && options.sigxfsz_ignored) ignored_ |= bit(SIGXFSZ);
        watch(streams);
        spawn(options, streams);
    }

    Sort3(const Sort3&) = delete;
    Sort3& operator=(const Sort3&) = delete;
    Sort3(Sort3&&) = delete;
    Sort3& operator=(Sort3&&) = delete;

    ~Sort3()
    {
        for (int fd : {input_, out_, err_, out_file_, pidfd_, terminal_.terminal})
            if (fd >= 0) close(fd);
        for (const auto& w : watched_)
            if (w.fd >= 0) close(w.fd);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // With In::held_open: more input; with In::terminal: keys typed.  All of
    // it is written before this returns.
    void send(std::string_view text)
    {
        pending_ = text;
        written_ = 0;
        while (pending() && input_ >= 0) {
            std::vector<pollfd> p{{input_, POLLOUT, 0}};
            if (poll_while_running(p) <= 0) break;
            feed();
        }
    }

    // The reader of standard output goes away: a pipe's is gone, a terminal
    // hangs up, its keyboard with it.
    void close_output()
    {
        close(out_);
        out_ = -1;
        if (typed_at_terminal_) close_input();
    }

    // The most memory the program has held resident so far, in KiB, as its
    // /proc/PID/status gives it; 0 if it cannot be read.  (wait4's figure
    // counts the memory of this process too, which the child shared until
    // its exec.)
    [[nodiscard]] long peak_kib() const
    {
        constexpr std::string_view field = "VmHWM:";
        constexpr int decimal = 10;
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind(field, 0) == 0)
                return std::strtol(line.c_str() + field.size(), nullptr, decimal);
        return 0;
    }

    // Whether the program sleeps in a system call, as /proc/PID/stat says:
    // waiting to read, say, or to write to a full pipe.
    [[nodiscard]] bool sleeping() const { return state() == 'S'; }

    // Waits until the program sleeps, and looks at it there.  Past its
    // prompt, what it does before it reads (to its signals, or to the
    // terminal's modes) is then done and seen: a key typed or a signal sent
    // as soon as the prompt shows may end it before that.
    void wait_asleep()
    {
        (void)wait_until([this] { return sleeping(); });
        look();
    }

    // With In::terminal: lines typed all at once as the program waits, as by
    // a user ahead of a busy program.  The terminal wakes the program at the
    // first line end, and may echo the lines after it only once the program
    // has answered; so the program is held stopped until the terminal has
    // taken all of them, and their echo is on the screen before the answer.
    void type_ahead(const std::string& lines)
    {
        signal(SIGSTOP);
        (void)wait_until([this] { return state() == 'T'; });
        send(lines);
        typed_ahead_taken(lines);
        signal(SIGCONT);
    }

    // Sends the program `sig`, as kill(1) would.
    void signal(int sig) const
    {
        ASSERT_GT(pid_, 0) << "no program to send a signal to";
        EXPECT_EQ(kill(pid_, sig), 0) << "kill: " << std::strerror(errno);
    }

    // Reads standard output until it holds `wanted`, or until the deadline.
    // Returns what was read.
    std::string read_until(std::string_view wanted)
    {
        while (out_ >= 0 && collected_.out.size() < wanted.size()) {
            std::vector<pollfd> p{{out_, POLLIN, 0}};
            if (poll_while_running(p) <= 0 || !take(out_)) break;
        }
        return collected_.out;
    }

    // Writes the rest of the input and closes it (a held one only once the
    // program has ended), reads both output streams to their end and reaps
    // the child.  A child still running at the deadline is killed, and the
    // test fails with what it had written.
    //
    // Under wine, the streams' end is not waited for once the program has
    // ended, since all it wrote is in the pipes by then: a wineserver that
    // a run of wine starts, where none was up for the prefix, inherits the
    // run's standard error and holds it for as long as it serves any
    // program, so that the end of the stream would come long after the
    // deadline.
    Outcome wait()
    {
        if (input_ >= 0 && !hold_input_ && !pending()) close_input();
        bool late = false;
        // A held input is never written here, so it keeps nothing waiting.
        while (out_ >= 0 || err_ >= 0 || (input_ >= 0 && !hold_input_) || pidfd_ >= 0) {
            std::vector<pollfd> fds;
            for (int fd : {out_, err_, pidfd_})
                if (fd >= 0) fds.push_back({fd, POLLIN, 0});
            if (input_ >= 0 && !hold_input_) fds.push_back({input_, POLLOUT, 0});
            const bool over = windows() && ended_;
            const int ready = over ? poll(fds.data(), fds.size(), 0) : poll_looking(fds);
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0 && over) {
                for (int* fd : {&out_, &err_})
                    if (*fd >= 0) {
                        close(*fd);
                        *fd = -1;
                    }
                if (input_ >= 0 && !hold_input_) close_input();
                break;
            }
            if (ready <= 0) {
                late = ready == 0;
                break;
            }
            for (const auto& p : fds) {
                if (p.revents == 0) continue;
                if (p.fd == pidfd_) {
                    ended();
                    continue;
                }
                if (p.fd == input_) {
                    feed();
                    continue;
                }
                int& fd = p.fd == out_ ? out_ : err_;
                if (!take(fd)) {
                    close(fd);
                    fd = -1;
                }
            }
        }
        // Taken before the kill, which changes it.
        const std::string at_deadline = late ? state_at_deadline() : std::string();
        if (late && pid_ > 0) kill(pid_, SIGKILL);
        int raw = 0;
        if (pid_ > 0 && waitpid(pid_, &raw, 0) == pid_) {
            pid_ = -1;
            if (WIFEXITED(raw)) collected_.status = WEXITSTATUS(raw);
            if (WIFSIGNALED(raw)) collected_.signal = WTERMSIG(raw);
        }
        if (out_file_ >= 0) {
            lseek(out_file_, 0, SEEK_SET);
            while (drain(out_file_, collected_.out)) {
            }
        }
        // Wine's line is on standard error, alone, or on standard output
        // where that is where standard error goes.
        if (collected_.status == 1 && (!err_pipe_ || collected_.out.empty())) {
            const std::string& said = err_pipe_ ? collected_.err : collected_.out;
            if (wine_could_not_start(said)) {
                collected_.wine_failed = said.substr(0, said.find_first_of("\r\n"));
                std::cout << "[  WINE    ] wine could not start the program: "
                          << collected_.wine_failed << "\n";
                return collected_;
            }
        }
        // Under a limit, the C library may get no buffer, and write a line
        // in pieces.
        if (out_writes_ && !under_limit_) check_writes(collected_.writes, "standard output", true);
        if (!under_limit_) check_writes(err_writes_, "standard error", false);
        plain_line_ends(collected_.out, "standard output");
        plain_line_ends(collected_.err, "standard error");
        if (late)
            ADD_FAILURE() << command().back() << " had not ended after " << deadline().count()
                          << " s and was killed; it had written\n  to standard output: "
                          << testing::PrintToString(collected_.out)
                          << "\n  to standard error: " << testing::PrintToString(collected_.err)
                          << "\n"
                          << at_deadline;
        else
            check_ending();
        if (peak_kib_seen_ >= most_resident_kib)
            ADD_FAILURE() << "the program held " << peak_kib_seen_ << " KiB resident, "
                          << most_resident_kib << " KiB or more";
        return collected_;
    }

    // With In::terminal, once the program has ended: what the next reader of
    // the terminal gets, the lines typed that the program left unread.
    [[nodiscard]] std::string left_in_terminal() const
    {
        std::string left;
        const int fd = opened(terminal_.name, O_RDONLY | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return left;
        while (drain(fd, left)) {
        }
        close(fd);
        return left;
    }

private:
    // The program's state as /proc/PID/stat gives it: S sleeping, T stopped.
    [[nodiscard]] char state() const
    {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The state follows the command's name, which is in parentheses.
        const std::size_t name_end = line.rfind(')');
        return name_end != std::string::npos && name_end + 2 < line.size() ? line[name_end + 2]
                                                                           : '?';
    }

    // The terminal takes what is typed in a kernel worker of its own, which
    // echoes it; on a busy machine that may come after the program has
    // started and written its prompt, where a shell's user saw the echo
    // first.  So the program starts once the terminal holds all the lines
    // typed ahead: their echo is then written before anything the program
    // writes.
    void typed_ahead_taken(const std::string& typed) const
    {
        if (typed.empty()) return;
        if (typed.back() != '\n') {
            ADD_FAILURE() << "Options::typed_ahead ends in a line end";
            return;
        }
        int held = 0;
        (void)wait_until([&] {
            return ioctl(terminal_.terminal, FIONREAD, &held) != 0 ||
                   static_cast<std::size_t>(held) >= typed.size();
        });
        if (static_cast<std::size_t>(held) < typed.size())
            ADD_FAILURE() << "the terminal holds " << held << " of the " << typed.size()
                          << " characters typed ahead";
    }

    // An option that the chosen input or output has no use for fails the test.
    static void check(const Options& options)
    {
        const bool takes_input =
            options.in == In::pipe || options.in == In::file || options.in == In::nonblocking;
        if (!takes_input && !options.input.empty())
            ADD_FAILURE() << "this kind of standard input takes no Options::input";
        if (options.in == In::terminal && options.out != Out::terminal)
            ADD_FAILURE() << "In::terminal goes with Out::terminal";
        if (options.err == Err::terminal && options.out != Out::terminal)
            ADD_FAILURE() << "Err::terminal goes with Out::terminal";
        if (options.in != In::terminal &&
            (options.controlling_terminal || !options.typed_ahead.empty()))
            ADD_FAILURE() << "Options::controlling_terminal and typed_ahead go with In::terminal";
        if ((options.in == In::descriptor) != (options.fd >= 0))
            ADD_FAILURE() << "Options::fd goes with In::descriptor, and only with it";
        if ((options.out == Out::descriptor) != (options.out_fd >= 0))
            ADD_FAILURE() << "Options::out_fd goes with Out::descriptor, and only with it";
        if (options.out != Out::short_file && (options.file_limit != 0 || !options.sigxfsz_ignored))
            ADD_FAILURE() << "Options::file_limit and sigxfsz_ignored go with Out::short_file";
    }

    void give_input(const Options& options, ChildStreams& streams)
    {
        switch (options.in) {
        case In::pipe:
        case In::held_open:
        case In::nonblocking: {
            const auto p = make_pipe();
            streams.pass(p[0], 0);
            input_ = p[1];
            hold_input_ = options.in != In::pipe;
            if (options.in == In::nonblocking) {
                // What a read finds must be there before the first read, and
                // the pipe stays open until the program ends, so that a read
                // finds no data rather than the end of the input.
                EXPECT_LT(pending_.size(), std::size_t{PIPE_BUF}) << "must fit the pipe";
                write_all(input_, pending_);
                pending_.clear();
                if (fcntl(p[0], F_SETFL, O_NONBLOCK) != 0)
                    ADD_FAILURE() << "fcntl: " << std::strerror(errno);
            } else if (fcntl(input_, F_SETFL, O_NONBLOCK) != 0) {
                ADD_FAILURE() << "fcntl: " << std::strerror(errno);
            }
            break;
        }
        case In::file:
            streams.pass(temporary_file(options.input), 0);
            break;
        case In::descriptor:
            streams.share(options.fd, 0);
            break;
        case In::closed:
            streams.close_in_child(0);
            break;
        case In::directory:
            streams.pass(opened(testing::TempDir(), O_RDONLY | O_DIRECTORY), 0);
            break;
        case In::write_only:
            streams.pass(opened("/dev/null", O_WRONLY), 0);
            break;
        case In::terminal:
            // Opened by the child, a session leader of its own, with no
            // O_NOCTTY, the terminal becomes its session's.
            if (options.controlling_terminal)
                streams.open_in_child(0, terminal_.name, O_RDWR);
            else
                streams.share(terminal_.terminal, 0);
            write_all(terminal_.controller, options.typed_ahead);
            typed_ahead_taken(options.typed_ahead);
            input_ = copy_of(terminal_.controller);
            hold_input_ = true;
            typed_at_terminal_ = true;
            break;
        }
    }

    void give_output(const Options& options, ChildStreams& streams)
    {
        switch (options.out) {
        case Out::pipe:
        case Out::reader_gone: {
            const auto p = make_pipe(O_DIRECT);
            streams.pass(p[1], 1);
            if (options.out == Out::reader_gone)
                close(p[0]);
            else
                out_ = p[0];
            break;
        }
        case Out::dev_full:
            streams.pass(opened("/dev/full", O_WRONLY), 1);
            break;
        case Out::closed:
            streams.close_in_child(1);
            break;
        case Out::short_file: {
            const int file = temporary_file("");
            streams.pass(file, 1);
            out_file_ = copy_of(file);
            break;
        }
        case Out::terminal:
            if (options.controlling_terminal)
                streams.copy_in_child(0, 1);
            else
                streams.share(terminal_.terminal, 1);
            out_ = terminal_.controller;
            break;
        case Out::descriptor:
            streams.share(options.out_fd, 1);
            break;
        }
    }

    // Keeps a descriptor for what each of the child's standard streams will
    // have open, and its file status flags now.
    void watch(const ChildStreams& streams)
    {
        for (std::size_t target = 0; target < watched_.size(); ++target) {
            const int fd = streams.given().at(target);
            if (fd < 0) continue;
            watched_.at(target).fd = copy_of(fd);
            watched_.at(target).flags = fcntl(fd, F_GETFL);
        }
    }

    // Once the child has ended: its descriptors must be as it found them,
    // and this process lets go of its copies, which would otherwise keep a
    // pipe from its end and a terminal from hanging up.
    void ended()
    {
        constexpr std::array<const char*, 3> names{"standard input", "standard output",
                                                   "standard error"};
        for (std::size_t target = 0; target < watched_.size(); ++target) {
            Watched& w = watched_.at(target);
            if (w.fd < 0) continue;
            const int flags = fcntl(w.fd, F_GETFL);
            if (flags != w.flags)
                ADD_FAILURE() << "the program left " << names.at(target) << "'s file status flags "
                              << std::hex << std::showbase << flags << " where it found "
                              << w.flags;
            close(w.fd);
            w.fd = -1;
        }
        if (terminal_.terminal >= 0) {
            if (!same_modes())
                ADD_FAILURE() << "the program left the terminal in other modes than it found";
            close(terminal_.terminal);
            terminal_.terminal = -1;
        }
        close(pidfd_);
        pidfd_ = -1;
        ended_ = true;
    }

    static constexpr std::uint64_t bit(int sig) { return std::uint64_t{1} << (sig - 1); }

    // At the deadline, what is needed to tell why: whether the program had
    // ended, and where it sleeps if not; every other process that holds its
    // streams open; and under wine, the processes of the prefix, its server
    // among them.
    [[nodiscard]] std::string state_at_deadline() const
    {
        std::ostringstream said;
        if (ended_) {
            said << "  the program had ended; its streams were still open\n";
        } else if (pid_ > 0) {
            std::ifstream wchan("/proc/" + std::to_string(pid_) + "/wchan");
            std::string in;
            std::getline(wchan, in);
            said << "  the program (pid " << pid_ << ") was in state " << state() << ", in "
                 << (in.empty() ? "?" : in) << "\n";
        }
        struct Stream {
            int fd;
            const char* name;
            struct stat file;
        };
        std::vector<Stream> streams;
        for (const auto& [fd, name] :
             {std::pair{input_, "standard input"}, std::pair{out_, "standard output"},
              std::pair{err_, "standard error"}}) {
            struct stat file = {};
            if (fd >= 0 && fstat(fd, &file) == 0) streams.push_back({fd, name, file});
        }
        const char* prefix = std::getenv("WINEPREFIX");
        const std::string ours = prefix != nullptr ? std::string("WINEPREFIX=") + prefix : "";
        for (const int pid : descriptors_in("/proc")) {
            if (pid <= 0 || pid == getpid()) continue;
            const std::string proc = "/proc/" + std::to_string(pid);
            std::ifstream line(proc + "/cmdline");
            std::string words;
            std::getline(line, words);
            std::replace(words.begin(), words.end(), '\0', ' ');
            words.erase(words.find_last_not_of(' ') + 1); // wine pads its programs' lines
            const std::string who = "pid " + std::to_string(pid) + " (" + words + ")";
            for (const int fd : descriptors_in(proc + "/fd")) {
                struct stat file = {};
                if (stat((proc + "/fd/" + std::to_string(fd)).c_str(), &file) != 0) continue;
                for (const Stream& s : streams)
                    if (file.st_dev == s.file.st_dev && file.st_ino == s.file.st_ino)
                        said << "  " << who << " holds the program's " << s.name << " as " << fd
                             << "\n";
            }
            if (!windows() || ours.empty()) continue;
            std::ifstream environment(proc + "/environ");
            for (std::string entry; std::getline(environment, entry, '\0');)
                if (entry == ours) said << "  under wine's prefix: " << who << "\n";
        }
        return said.str();
    }

    // poll_looking on `fds`, and on the program's end meanwhile, at which
    // this process lets go of its copies of the program's streams (ended):
    // they would keep its output from its end, and its input from failing
    // to take more, until the deadline.  What poll gives for `fds` alone.
    int poll_while_running(std::vector<pollfd>& fds)
    {
        for (;;) {
            std::vector<pollfd> all = fds;
            if (pidfd_ >= 0) all.push_back({pidfd_, POLLIN, 0});
            const int ready = poll_looking(all);
            if (ready <= 0) return ready;
            std::copy_n(all.begin(), fds.size(), fds.begin());
            if (all.size() > fds.size() && all.back().revents != 0) {
                ended();
                if (ready == 1) continue;
                return ready - 1;
            }
            return ready;
        }
    }

    // poll(2) on `fds` until one is ready or the deadline has passed, 0 then,
    // looking at the program at least once a millisecond meanwhile.
    int poll_looking(std::vector<pollfd>& fds)
    {
        for (;;) {
            look();
            const int left = remaining_ms();
            const bool looking = looked_into() && pidfd_ >= 0;
            const int ready = poll(fds.data(), fds.size(), looking ? std::min(left, 1) : left);
            if (ready != 0 || left == 0) return ready;
        }
    }

    // Holds the program to what it must hold and leave be while it runs:
    // its memory, its descriptors, its signals and a terminal's modes.  It
    // is looked at as it waits in a system call (to read, say), and only
    // then: the spawn returns while the exec is still under way, with this
    // process's memory and the descriptors that close on exec, and a look
    // taken as the program exits may find them already gone.
    void look()
    {
        if (!looked_into() || pidfd_ < 0 || pid_ <= 0) return;
        const std::string proc = "/proc/" + std::to_string(pid_);
        std::ifstream status(proc + "/status");
        std::uint64_t blocked = 0;
        std::uint64_t ignored = 0;
        std::uint64_t caught = 0;
        constexpr int hexadecimal = 16;
        constexpr int decimal = 10;
        bool waits = false;
        long peak = 0;
        for (std::string line; std::getline(status, line);) {
            const auto field = [&](std::string_view name) { return line.rfind(name, 0) == 0; };
            const char* value = line.c_str() + line.find(':') + 1;
            if (field("State:")) waits = line.find("S (sleeping)") != std::string::npos;
            if (field("VmHWM:")) peak = std::strtol(value, nullptr, decimal);
            if (field("SigBlk:")) blocked = std::strtoull(value, nullptr, hexadecimal);
            if (field("SigIgn:")) ignored = std::strtoull(value, nullptr, hexadecimal);
            if (field("SigCgt:")) caught = std::strtoull(value, nullptr, hexadecimal);
        }
        if (!waits) return;
        // Under a limit, the limit holds the memory.
        if (!under_limit_) peak_kib_seen_ = std::max(peak_kib_seen_, peak);
        // Signals 1 to 31 alone: glibc's posix_spawn leaves the two real-time
        // signals that it takes for itself ignored in the child.
        constexpr int first_real_time = 32;
        constexpr std::uint64_t classic = bit(first_real_time) - 1;
        blocked &= classic;
        ignored &= classic;
        caught &= classic;
        if ((blocked != 0 || ignored != ignored_ || caught != 0) && !said_signals_) {
            said_signals_ = true;
            ADD_FAILURE() << std::hex << std::showbase
                          << "the program's signals as it ran: blocked " << blocked << ", ignored "
                          << ignored << " (given " << ignored_ << "), caught " << caught;
        }
        if (terminal_.terminal >= 0 && !same_modes() && !said_modes_) {
            said_modes_ = true;
            ADD_FAILURE() << "the program changed the terminal's modes as it ran";
        }
        if (look_at_descriptors_) look_at_descriptors(proc);
    }

    void look_at_descriptors(const std::string& proc)
    {
        for (const int fd : descriptors_in(proc + "/fd")) {
            std::string why;
            if (fd > 2 && std::find(inherited_.begin(), inherited_.end(), fd) == inherited_.end())
                why = "holds descriptor " + std::to_string(fd) + ", which it was not given";
            else if (fd <= 2 && closed_.at(static_cast<std::size_t>(fd)))
                why =
                    "opened standard stream " + std::to_string(fd) + ", which it was given closed";
            else if (fd <= 2 && watched_.at(static_cast<std::size_t>(fd)).fd >= 0 &&
                     syscall(SYS_kcmp, getpid(), pid_, KCMP_FILE,
                             watched_.at(static_cast<std::size_t>(fd)).fd, fd) > 0)
                why = "has another file on standard stream " + std::to_string(fd) +
                      " than it was given";
            if (!why.empty() && !said_descriptors_) {
                said_descriptors_ = true;
                std::array<char, PATH_MAX> target{};
                const std::string link = proc + "/fd/" + std::to_string(fd);
                const ssize_t n = readlink(link.c_str(), target.data(), target.size());
                ADD_FAILURE() << "the program " << why << " ("
                              << std::string_view(target.data(),
                                                  n > 0 ? static_cast<std::size_t>(n) : 0)
                              << ")";
            }
        }
    }

    [[nodiscard]] bool same_modes() const
    {
        termios now{};
        return tcgetattr(terminal_.terminal, &now) != 0 ||
               (now.c_iflag == modes_.c_iflag && now.c_oflag == modes_.c_oflag &&
                now.c_cflag == modes_.c_cflag && now.c_lflag == modes_.c_lflag &&
                std::equal(std::begin(now.c_cc), std::end(now.c_cc), std::begin(modes_.c_cc)));
    }

    // One read from standard output or error, kept write by write where
    // that is a pipe's; false at the end of the stream.
    bool take(int fd)
    {
        const bool is_out = fd == out_;
        std::string& to = is_out ? collected_.out : collected_.err;
        const std::size_t before = to.size();
        if (!drain(fd, to)) return false;
        if (!is_out)
            err_writes_.push_back(to.substr(before));
        else if (out_writes_)
            collected_.writes.push_back(to.substr(before));
        return true;
    }

    // Each write the prompt, where `prompt_first` lets it be the first, or
    // one whole line.
    static void check_writes(const std::vector<std::string>& writes, const char* stream,
                             bool prompt_first)
    {
        for (std::size_t i = 0; i < writes.size(); ++i) {
            const std::string& w = writes[i];
            const bool line = !w.empty() && w.find('\n') == w.size() - 1;
            if (line || (prompt_first && i == 0 && w == as_written(prompt))) continue;
            ADD_FAILURE() << stream << "'s write " << i + 1 << " is neither "
                          << (prompt_first && i == 0 ? "the prompt nor " : "")
                          << "one whole line: " << testing::PrintToString(writes);
            return;
        }
    }

    // Once the program has exited: its status and its lines on standard
    // error, which come in this order.
    void check_ending() const
    {
        const Outcome& r = collected_;
        if (r.signal != 0 || pid_ > 0 || under_limit_) return;
        if (r.status != 0 && r.status != 1)
            ADD_FAILURE() << "exit status " << r.status << ", neither 0 nor 1";
        if (!err_pipe_) return;
        if ((r.status == 0) != r.err.empty())
            ADD_FAILURE() << "exit status " << r.status << " with standard error "
                          << testing::PrintToString(r.err);
        // The line `failed`, alone or with its cause.
        const auto is = [](const std::string& line, std::string_view failed) {
            if (line == failed) return true;
            const std::string with_cause = std::string(failed) + ": ";
            return line.rfind(with_cause, 0) == 0 && is_cause(line.substr(with_cause.size()));
        };
        std::size_t next = 0;
        const std::array<std::string_view, 2> lines{read_failed, write_failed};
        std::istringstream text(r.err);
        for (std::string line; std::getline(text, line);) {
            while (next < lines.size() && !is(line, lines.at(next))) ++next;
            if (next++ == lines.size()) {
                ADD_FAILURE() << "standard error holds lines other than the program's own, or "
                                 "out of their order: "
                              << testing::PrintToString(r.err);
                return;
            }
        }
        if (!r.err.empty() && r.err.back() != '\n')
            ADD_FAILURE() << "standard error's last line has no line end: "
                          << testing::PrintToString(r.err);
    }

    void spawn(const Options& options, const ChildStreams& streams)
    {
        posix_spawnattr_t attr;
        expect_ok(posix_spawnattr_init(&attr), "posix_spawnattr_init");
        sigset_t defaults;
        sigfillset(&defaults);
        if (options.sigpipe_ignored) sigdelset(&defaults, SIGPIPE);
        if (options.sigxfsz_ignored && options.out == Out::short_file)
            sigdelset(&defaults, SIGXFSZ);
        sigset_t none;
        sigemptyset(&none);
        expect_ok(posix_spawnattr_setsigdefault(&attr, &defaults), "posix_spawnattr_setsigdefault");
        expect_ok(posix_spawnattr_setsigmask(&attr, &none), "posix_spawnattr_setsigmask");
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (options.controlling_terminal) flags |= POSIX_SPAWN_SETSID;
        expect_ok(posix_spawnattr_setflags(&attr, flags), "posix_spawnattr_setflags");

        std::vector<std::string> words = command_line(options);
        std::vector<std::string> environment = environment_of(options);
        const std::vector<char*> argv = pointers_to(words);
        const std::vector<char*> envp = pointers_to(environment);

        const std::string& program = command().back();
        if (program.find('/') != std::string::npos &&
            access(program.c_str(), command().size() > 1 ? R_OK : X_OK) != 0)
            ADD_FAILURE() << "the program under test, " << program
                          << ", cannot be run: " << std::strerror(errno);

        // The child takes the file size limit and an ignored SIGXFSZ from
        // this process, which gets its own back at once.  It takes no core
        // dumps from here on, nor does this process: a program ended by
        // SIGQUIT leaves no core file in the build folder.
        rlimit own{};
        void (*own_xfsz)(int) = SIG_DFL;
        if (options.out == Out::short_file) {
            EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &own), 0) << std::strerror(errno);
            rlimit limited = own;
            limited.rlim_cur = options.file_limit;
            EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0) << std::strerror(errno);
            if (options.sigxfsz_ignored) own_xfsz = std::signal(SIGXFSZ, SIG_IGN);
        }
        rlimit no_core{};
        if (getrlimit(RLIMIT_CORE, &no_core) == 0 && no_core.rlim_cur != 0) {
            no_core.rlim_cur = 0;
            EXPECT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0) << std::strerror(errno);
        }
        inherited_ = open_on_exec();
        const int rc =
            posix_spawnp(&pid_, argv[0], streams.actions(), &attr, argv.data(), envp.data());
        if (options.out == Out::short_file) {
            EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &own), 0) << std::strerror(errno);
            if (options.sigxfsz_ignored) (void)std::signal(SIGXFSZ, own_xfsz);
        }
        EXPECT_EQ(rc, 0) << "posix_spawn " << argv[0] << ": " << std::strerror(rc);
        if (rc != 0) pid_ = -1;
        if (pid_ > 0)
            pidfd_ =
                checked(lifted(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0))), "pidfd_open");
        if (pidfd_ < 0) ended(); // nothing to wait for: let go of the copies now
        started_ = std::chrono::steady_clock::now();
        expect_ok(posix_spawnattr_destroy(&attr), "posix_spawnattr_destroy");
    }

    // This process's descriptors past the standard three that a program it
    // runs inherits: make's jobserver pipe, say, when the suite runs under
    // make.
    static std::vector<int> open_on_exec()
    {
        const std::vector<int> all = descriptors_in("/proc/self/fd");
        std::vector<int> open;
        std::copy_if(all.begin(), all.end(), std::back_inserter(open),
                     [](int fd) { return fd > 2 && (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0; });
        return open;
    }

    [[nodiscard]] int remaining_ms() const
    {
        const auto left = deadline() - (std::chrono::steady_clock::now() - started_);
        return static_cast<int>(std::max<std::chrono::milliseconds::rep>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
    }

    void close_input()
    {
        close(input_);
        input_ = -1;
    }

    // Writes what the pipe takes now; closes it when all is written, or when
    // the program has stopped reading for good.
    void feed()
    {
        const ssize_t n = write(input_, pending_.data() + written_, pending_.size() - written_);
        if (n > 0) written_ += static_cast<std::size_t>(n);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            if (errno != EPIPE) ADD_FAILURE() << "write: " << std::strerror(errno);
            written_ = pending_.size();
        }
        if (!pending() && !hold_input_) close_input();
    }

    [[nodiscard]] bool pending() const { return written_ < pending_.size(); }

    // Appends what one read gives; false at the end of the stream.
    static bool drain(int fd, std::string& to)
    {
        std::array<char, 4096> buf{};
        ssize_t n = 0;
        do n = read(fd, buf.data(), buf.size());
        while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        to.append(buf.data(), static_cast<std::size_t>(n));
        return true;
    }

    struct Watched {
        int fd = -1;
        int flags = 0;
    };

    pid_t pid_ = -1;
    int pidfd_ = -1; // readable once the child has ended
    int input_ = -1;
    int out_ = -1;
    int err_ = -1;
    int out_file_ = -1; // with Out::short_file, what the program wrote
    bool hold_input_ = false;
    bool typed_at_terminal_ = false; // with In::terminal: input_ is the terminal's too
    bool out_writes_ = false;        // with Out::pipe: Outcome::writes
    bool err_pipe_ = false;          // with Err::pipe
    std::vector<std::string> err_writes_;
    bool under_limit_ = false; // with Options::address_space
    // What the program was given, to hold it to as it runs.
    std::array<bool, 3> closed_{};
    std::vector<int> inherited_;
    std::uint64_t ignored_ = 0; // a bit for each signal, as /proc/PID/status has them
    bool look_at_descriptors_ = false;
    long peak_kib_seen_ = 0;
    // Each promise broken is said once a run.
    bool said_signals_ = false;
    bool said_modes_ = false;
    bool said_descriptors_ = false;
    // The input, written up to written_: moving the rest to the front after
    // each write would take seconds over mebibytes, under the sanitizers.
    std::string pending_;
    std::size_t written_ = 0;
    Terminal terminal_; // with Out::terminal
    termios modes_{};   // the terminal's, as the program found them
    std::array<Watched, 3> watched_{};
    bool ended_ = false; // the program has ended, and ended() has run
    std::chrono::steady_clock::time_point started_;
    Outcome collected_;
};

// Each run of a Windows program is a line of $WINEPREFIX.runs: "run", or
// "again" for one made again, and the test's name.  After the suite,
// launcher_retries fails if more than one run in twenty was made again
// (launcher.cmake).
inline void log_wine_run(const char* how)
{
    const char* prefix = std::getenv("WINEPREFIX");
    if (!windows() || prefix == nullptr) return;
    const std::string log = std::string(prefix) + ".runs";
    const int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    write_all(fd, std::string(how) + " " +
                      testing::UnitTest::GetInstance()->current_test_info()->name() + "\n");
    close(fd);
}

inline Outcome run(const Options& options)
{
    Outcome r = Sort3(options).wait();
    log_wine_run("run");
    if (r.wine_failed.empty()) return r;
    std::cout << "[  RETRY   ] wine could not start the program in "
              << testing::UnitTest::GetInstance()->current_test_info()->name() << ": run again\n";
    log_wine_run("again");
    return Sort3(options).wait();
}

} // namespace harness

#endif
