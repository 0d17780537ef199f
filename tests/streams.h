// The wiring of the program's standard streams: what each of them is
// connected to (In, Out, Err), the Options of a run and the Outcome it
// gives, the test's own descriptors, and ChildStreams, which hands them to
// the child as posix_spawn starts it.  Included by harness.h.

#ifndef SORT3_TESTS_STREAMS_H
#define SORT3_TESTS_STREAMS_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harness {

// Each standard stream is wired to one of these, as Options says, each
// apart from the others, as a shell's redirections make them.  The streams
// on the terminal share the run's one pseudo-terminal.  The few choices that
// cannot go together fail the test, saying why (Sort3::check).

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
    dev_null,    // /dev/null: the input ends at once
    io_error,    // reads fail with EIO: the controlling side of a pseudo-
                 // terminal whose terminal side has closed, as a terminal
                 // read from the background fails where it cannot stop
    terminal,    // the run's pseudo-terminal, typed at with send()
};

enum class Out {
    pipe,        // a pipe that keeps each write apart (O_DIRECT): Outcome::writes
    dev_full,    // every write fails with ENOSPC
    closed,      // descriptor 1 is not open
    reader_gone, // a pipe whose read end is already closed
    short_file,  // a regular file that may grow to `file_limit` bytes only:
                 // the write past it fails with EFBIG, or with SIGXFSZ at
                 // its default action ends the program
    file,        // a regular file of its own, as `>file` makes it
    dev_null,    // /dev/null, which takes every write
    nonblocking, // a pipe as Out::pipe, in non-blocking mode, as a program
                 // that shares it may leave it
    terminal,    // the run's pseudo-terminal, in its default modes as a
                 // terminal window has it (unless Options::stty says): what
                 // the test reads is the screen, the echo of what is typed
                 // and CRLF line ends included
    descriptor,  // the test's own descriptor, shared with the program
};

enum class Err {
    pipe,        // a pipe of its own, which keeps each write apart: Outcome::err
    output,      // where standard output goes, as 2>&1 puts it
    terminal,    // the run's pseudo-terminal, as a shell leaves it
    closed,      // descriptor 2 is not open: what it would say is lost
    file,        // a regular file of its own: Outcome::err
    dev_null,    // /dev/null: what it says is taken, and lost
    dev_full,    // every write fails with ENOSPC: what it would say is lost
    nonblocking, // a pipe as Err::pipe, in non-blocking mode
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
    // With a stream on the terminal: the modes it starts in, as stty(1) sets
    // them from these words, such as {"-echo"}: as a user may have left it.
    std::vector<std::string> stty;
    // With a stream on the terminal: the terminal controls the program's
    // session, as a shell's terminal controls the programs it runs in the
    // foreground, so that Ctrl-C sends SIGINT, Ctrl-\ SIGQUIT and a hang-up
    // SIGHUP, and /dev/tty is it.
    bool controlling_terminal = false;
    // With a stream on the terminal, and in place of controlling_terminal:
    // the program is a background job of the terminal's session, as
    // `sort3 <file &` at an interactive shell starts it.  A keeper of the
    // harness's, like the shell, leads the session, holds the terminal's
    // foreground and waits for the job, which has a process group of its
    // own.  What a background job may not do at its terminal (read from it,
    // write to it under `stty tostop`, change its modes, wait for it to
    // drain) stops the program: Outcome::stopped.
    bool background = false;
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

// Whether any of the streams is on the terminal.
inline bool on_terminal(const Options& options)
{
    return options.in == In::terminal || options.out == Out::terminal ||
           options.err == Err::terminal;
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
    std::string err;                 // with Err::pipe, Err::nonblocking and Err::file
    std::vector<std::string> writes; // with Out::pipe, standard output write by write
    // With a stream on the terminal: all that it showed, the echo of what
    // was typed and CRLF line ends included (with Out::terminal, `out`).
    std::string screen;
    // With Options::background: the signal that stopped the program, as a
    // shell's `jobs` would show it, or 0.  The harness then kills it, so
    // that `signal` is SIGKILL.
    int stopped = 0;
    // Under wine, where wine could not start the program (wine_could_not_start):
    // its line.  The program never ran, so what it wrote and its status are
    // not held to the promises (only what it left of its streams is).
    std::string wine_failed;
};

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

} // namespace harness

#endif
