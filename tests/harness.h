// Runs the program under test as a real process, with its standard streams
// on real pipes, files, devices and terminals, and collects what it writes
// and how it ends.  A whole run is run(options); a test that talks with the
// program while it runs makes a Sort3 of its own.
//
// The program is the sort3 this suite was built with, unless SORT3_PROGRAM
// names another; the words put before it are the build's emulator, unless
// SORT3_LAUNCHER gives others (split on blanks; set and empty, none).

#ifndef SORT3_TESTS_HARNESS_H
#define SORT3_TESTS_HARNESS_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harness {

// Long enough for any healthy run, even under an emulator; short enough that
// a run that hangs is named long before ctest's own timeout.
constexpr std::chrono::seconds deadline{10};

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
    pipe,
    dev_full,    // every write fails with ENOSPC
    closed,      // descriptor 1 is not open
    reader_gone, // a pipe whose read end is already closed
    short_file,  // a regular file that may grow to `file_limit` bytes only:
                 // the write past it fails with EFBIG, or with SIGXFSZ at
                 // its default action ends the program
    terminal,    // a pseudo-terminal in its default modes, as a terminal
                 // window has it: what the test reads is the screen, the
                 // echo of what is typed and CRLF line ends included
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
    std::string input; // with In::pipe, In::file and In::nonblocking
    std::vector<std::string> args;
    int fd = -1;                  // with In::descriptor
    bool sigpipe_ignored = false; // left ignored, as `trap '' PIPE` leaves it
    rlim_t file_limit = 0;        // with Out::short_file
    bool sigxfsz_ignored = true;  // with Out::short_file
    rlim_t address_space = 0;     // a limit on it in bytes, set by prlimit(1); 0, none
};

// Options whose input is the test's descriptor `fd`, shared with the program.
inline Options on_descriptor(int fd)
{
    Options options;
    options.in = In::descriptor;
    options.fd = fd;
    return options;
}

struct Outcome {
    int status = -1; // exit status, or -1 when ended by a signal
    int signal = 0;  // the signal that ended it, or 0
    std::string out;
    std::string err;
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
// overwrite another that is still to be passed.  errno is left as the call
// that made `fd` left it.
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

inline std::array<int, 2> make_pipe()
{
    std::array<int, 2> fds{-1, -1};
    if (pipe2(fds.data(), O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2: " << std::strerror(errno);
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
// side, the program's.  It is no one's controlling terminal, so that closing
// the test's side hangs it up with no SIGHUP sent.
inline std::array<int, 2> open_terminal()
{
    const int controller =
        checked(lifted(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)), "posix_openpt");
    if (controller < 0) return {-1, -1};
    std::array<char, 64> name{};
    if (grantpt(controller) != 0 || unlockpt(controller) != 0 ||
        ptsname_r(controller, name.data(), name.size()) != 0) {
        ADD_FAILURE() << "the pseudo-terminal's other side: " << std::strerror(errno);
        return {controller, -1};
    }
    return {controller, opened(name.data(), O_RDWR | O_NOCTTY)};
}

// The child's standard streams as posix_spawn sets them up: the dup2 and
// close actions, and this process's copies of what it passes, closed once
// the child has its own.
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
    }

    // The child's descriptor `target` is not open.
    void close_in_child(int target)
    {
        expect_ok(posix_spawn_file_actions_addclose(&actions_, target),
                  "posix_spawn_file_actions_addclose");
    }

    [[nodiscard]] const posix_spawn_file_actions_t* actions() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    std::vector<int> passed_;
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

// One run of the program.  The child gets SIGPIPE at its default action, as
// from a shell, unless the options say otherwise.  Its input is written as
// it reads, so input of any size is fed without blocking the test.
class Sort3 {
public:
    explicit Sort3(const Options& options) : pending_(options.input)
    {
        (void)std::signal(SIGPIPE, SIG_IGN); // a child that ends early must not end the test
        check(options);
        ChildStreams streams;
        const auto terminal =
            options.out == Out::terminal ? open_terminal() : std::array<int, 2>{-1, -1};
        give_input(options, streams, terminal);
        give_output(options, streams, terminal);
        const auto e = make_pipe();
        err_ = e[0];
        streams.pass(e[1], 2);
        spawn(options, streams);
    }

    Sort3(const Sort3&) = delete;
    Sort3& operator=(const Sort3&) = delete;
    Sort3(Sort3&&) = delete;
    Sort3& operator=(Sort3&&) = delete;

    ~Sort3()
    {
        for (int fd : {input_, out_, err_, out_file_})
            if (fd >= 0) close(fd);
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
        while (!pending_.empty() && input_ >= 0) {
            pollfd p{input_, POLLOUT, 0};
            if (poll(&p, 1, remaining_ms()) <= 0) break;
            feed();
        }
    }

    // The reader of standard output goes away: a pipe's is gone, a terminal
    // hangs up.
    void close_output()
    {
        close(out_);
        out_ = -1;
    }

    // Reads standard output until it holds `wanted`, or until the deadline.
    // Returns what was read.
    std::string read_until(std::string_view wanted)
    {
        while (out_ >= 0 && collected_.out.size() < wanted.size()) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, remaining_ms()) <= 0) break;
            if (!drain(out_, collected_.out)) break;
        }
        return collected_.out;
    }

    // Writes the rest of the input and closes it (a held one only once the
    // program has ended), reads both output streams to their end and reaps
    // the child.  A child still running at the deadline is killed, and the
    // test fails with what it had written.
    Outcome wait()
    {
        if (input_ >= 0 && !hold_input_ && pending_.empty()) close_input();
        bool late = false;
        // A held input is never written here, so it keeps nothing waiting.
        while (out_ >= 0 || err_ >= 0 || (input_ >= 0 && !hold_input_)) {
            std::vector<pollfd> fds;
            for (int fd : {out_, err_})
                if (fd >= 0) fds.push_back({fd, POLLIN, 0});
            if (input_ >= 0 && !hold_input_) fds.push_back({input_, POLLOUT, 0});
            const int ready = poll(fds.data(), fds.size(), remaining_ms());
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) {
                late = ready == 0;
                break;
            }
            for (const auto& p : fds) {
                if (p.revents == 0) continue;
                if (p.fd == input_) {
                    feed();
                    continue;
                }
                const bool is_out = p.fd == out_;
                int& fd = is_out ? out_ : err_;
                if (!drain(fd, is_out ? collected_.out : collected_.err)) {
                    close(fd);
                    fd = -1;
                }
            }
        }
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
        plain_line_ends(collected_.out, "standard output");
        plain_line_ends(collected_.err, "standard error");
        if (late)
            ADD_FAILURE() << command().back() << " had not ended after " << deadline.count()
                          << " s and was killed; it had written\n  to standard output: "
                          << testing::PrintToString(collected_.out)
                          << "\n  to standard error: " << testing::PrintToString(collected_.err);
        return collected_;
    }

private:
    // An option that the chosen input or output has no use for fails the test.
    static void check(const Options& options)
    {
        const bool takes_input =
            options.in == In::pipe || options.in == In::file || options.in == In::nonblocking;
        if (!takes_input && !options.input.empty())
            ADD_FAILURE() << "this kind of standard input takes no Options::input";
        if (options.in == In::terminal && options.out != Out::terminal)
            ADD_FAILURE() << "In::terminal goes with Out::terminal";
        if ((options.in == In::descriptor) != (options.fd >= 0))
            ADD_FAILURE() << "Options::fd goes with In::descriptor, and only with it";
        if (options.out != Out::short_file && (options.file_limit != 0 || !options.sigxfsz_ignored))
            ADD_FAILURE() << "Options::file_limit and sigxfsz_ignored go with Out::short_file";
    }

    // `terminal`: the controlling and terminal sides of Out::terminal's.
    void give_input(const Options& options, ChildStreams& streams, std::array<int, 2> terminal)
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
            streams.pass(terminal[1], 0);
            input_ = copy_of(terminal[0]);
            hold_input_ = true;
            break;
        }
    }

    void give_output(const Options& options, ChildStreams& streams, std::array<int, 2> terminal)
    {
        switch (options.out) {
        case Out::pipe:
        case Out::reader_gone: {
            const auto p = make_pipe();
            streams.pass(p[1], 1);
            if (options.out == Out::pipe)
                out_ = p[0];
            else
                close(p[0]);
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
            streams.pass(terminal[1], 1);
            out_ = terminal[0];
            break;
        }
    }

    void spawn(const Options& options, const ChildStreams& streams)
    {
        posix_spawnattr_t attr;
        expect_ok(posix_spawnattr_init(&attr), "posix_spawnattr_init");
        sigset_t defaults;
        sigemptyset(&defaults);
        if (!options.sigpipe_ignored) sigaddset(&defaults, SIGPIPE);
        if (!options.sigxfsz_ignored) sigaddset(&defaults, SIGXFSZ);
        expect_ok(posix_spawnattr_setsigdefault(&attr, &defaults), "posix_spawnattr_setsigdefault");
        expect_ok(posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF),
                  "posix_spawnattr_setflags");

        std::vector<std::string> words = command_line(options);
        std::vector<char*> argv;
        argv.reserve(words.size() + 1);
        std::transform(words.begin(), words.end(), std::back_inserter(argv),
                       [](std::string& word) { return word.data(); });
        argv.push_back(nullptr);

        const std::string& program = command().back();
        if (program.find('/') != std::string::npos &&
            access(program.c_str(), command().size() > 1 ? R_OK : X_OK) != 0)
            ADD_FAILURE() << "the program under test, " << program
                          << ", cannot be run: " << std::strerror(errno);

        // The child takes the file size limit and an ignored SIGXFSZ from
        // this process, which gets its own back at once.
        rlimit own{};
        void (*own_xfsz)(int) = SIG_DFL;
        if (options.out == Out::short_file) {
            EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &own), 0) << std::strerror(errno);
            rlimit limited = own;
            limited.rlim_cur = options.file_limit;
            EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0) << std::strerror(errno);
            if (options.sigxfsz_ignored) own_xfsz = std::signal(SIGXFSZ, SIG_IGN);
        }
        const int rc = posix_spawnp(&pid_, argv[0], streams.actions(), &attr, argv.data(), environ);
        if (options.out == Out::short_file) {
            EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &own), 0) << std::strerror(errno);
            if (options.sigxfsz_ignored) (void)std::signal(SIGXFSZ, own_xfsz);
        }
        EXPECT_EQ(rc, 0) << "posix_spawn " << argv[0] << ": " << std::strerror(rc);
        if (rc != 0) pid_ = -1;
        started_ = std::chrono::steady_clock::now();
        expect_ok(posix_spawnattr_destroy(&attr), "posix_spawnattr_destroy");
    }

    [[nodiscard]] int remaining_ms() const
    {
        const auto left = deadline - (std::chrono::steady_clock::now() - started_);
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
        const ssize_t n = write(input_, pending_.data(), pending_.size());
        if (n > 0) pending_.erase(0, static_cast<std::size_t>(n));
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            if (errno != EPIPE) ADD_FAILURE() << "write: " << std::strerror(errno);
            pending_.clear();
        }
        if (pending_.empty() && !hold_input_) close_input();
    }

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

    pid_t pid_ = -1;
    int input_ = -1;
    int out_ = -1;
    int err_ = -1;
    int out_file_ = -1; // with Out::short_file, what the program wrote
    bool hold_input_ = false;
    std::string pending_; // input not yet written
    std::chrono::steady_clock::time_point started_;
    Outcome collected_;
};

// Under wine, about one run in a few thousand ends with status 1 and nothing
// on either stream, as if the program's standard handles had never been set
// up; sort3 itself never ends with status 1 without its line.  Such a run of
// a Windows program is made once more, and said so on standard output.
inline bool wine_start_up_failure(const Outcome& r)
{
    return windows() && r.status == 1 && r.out.empty() && r.err.empty();
}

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
    if (!wine_start_up_failure(r)) return r;
    std::cout << "[  RETRY   ] wine's start-up failure (status 1 with nothing written, in "
              << testing::UnitTest::GetInstance()->current_test_info()->name() << "): run again\n";
    log_wine_run("again");
    return Sort3(options).wait();
}

} // namespace harness

#endif
