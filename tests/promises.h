// The promises that every run is held to, whatever the test is about: how
// each is checked, and exactly where it is not.  A test that meets a broken
// one fails, so a test need not check them again; where one is not checked,
// a test that needs it must.  Included by harness.h: Sort3 (run.h) holds each
// run to them, with the checks below.
//
// 1. Each write is one whole line.  On standard output, the first write may
//    be the prompt instead; every other write holds one line end, at its
//    end (two lines in one write fail too).  check_writes, in Sort3::wait(),
//    on each read of a pipe that keeps writes apart (O_DIRECT; a write over
//    PIPE_BUF, 4 KiB, would show as several).  Checked only for Out::pipe
//    and Out::nonblocking (with Err::output, standard error's writes are
//    among standard output's), Err::pipe and Err::nonblocking; not on a
//    terminal, a file, /dev/null, /dev/full, a closed stream, a pipe whose
//    reader is gone or the test's own descriptor; not under an address
//    space limit (Options::address_space), where the C library may get no
//    buffer.
// 2. The exit status is 0 or 1; with standard error read whole (Err::pipe,
//    Err::nonblocking, Err::file), it is 1 exactly when that holds
//    something, and that is the read failure's line and then the write
//    failure's, each at most once, each alone or with ": " and one of the C
//    library's texts for an error (is_cause: strerror of 1 to 199; under
//    wine, any text), the last one ended.  check_ending, in Sort3::wait().  Not checked where a
//    signal ended the run, nor under an address space limit, where it may
//    not have started and the test says what it must do, nor for a run not
//    over by its deadline (which fails as such).
// 3. While it runs, the program holds no descriptor past 0-2 but those it
//    inherited from this process (open_on_exec: make's jobserver, say),
//    opens none of 0-2 that it was given closed, and has on 0-2 the very
//    files it was given (kcmp), where the harness gave its own descriptor
//    (ChildStreams::given: not a terminal the child opens as its
//    controlling one).  A given stream that it closes is not seen.
//    look_at_descriptors.  Not where this process's environment has
//    LD_PRELOAD (set, even empty), nor under an address space limit, where
//    prlimit(1) and a preloaded library may hold files of their own.
// 4. While it runs, it blocks and catches no signal, and ignores those it
//    was given ignored (SIGPIPE with Options::sigpipe_ignored, SIGXFSZ with
//    Out::short_file and sigxfsz_ignored) and no other: signals 1 to 31
//    alone, as /proc/PID/status gives them.  look_at.
// 5. While it runs with a stream on the terminal, it leaves the terminal's
//    modes as they were (c_iflag, c_oflag, c_cflag, c_lflag and c_cc, as
//    tcgetattr gives them before the program starts, once Options::stty
//    has set them).  look_at.
// 6. It holds less than most_resident_kib resident: the largest VmHWM seen,
//    a high-water mark, fails the run at the end of Sort3::wait().  A peak
//    after the last look is not seen.  Not under an address space limit,
//    where the limit holds the memory.
// 7. Once it has ended, each standard stream that the harness gave from its
//    own descriptor has the file status flags it had before the program
//    started (all of F_GETFL: O_NONBLOCK, O_APPEND), a regular file among
//    them no lock that outlives the program (locked), and a terminal the
//    modes it had: the next program to use them would meet what this one
//    left.  check_left, as this process sees the program's end
//    (Sort3::ended()).
//
// 3 to 6 are looked at (look_at) only as the program waits in a system
// call, its state S, or is stopped, T (a background job at its terminal):
// a look at any other time could find the exec still under way, or the
// program leaving.  Sort3 looks before each poll and then
// once a millisecond while it polls: in wait(), send() and read_until(),
// and once in wait_asleep(); not while the test does anything else between
// those calls.  None of 3 to 6 is looked at where the program cannot be
// looked into (looked_into()): under a launcher (qemu-user, wine, any
// SORT3_LAUNCHER words or the build's emulator), or for the sort3 of the
// sanitizers' build (SORT3_NEEDS_MORE_MEMORY; a SORT3_PROGRAM given to that
// suite is looked into).  1, 2 and 7 hold under a launcher too.
//
// Runs that are held to less: a Sort3 whose wait() is never called, to 3
// to 5 as far as it was looked at, to 7 if its end was seen, and to nothing
// else; a run whose streams are still open at the deadline, to 1 and 3 to 6
// but not 2, and to 7 only if the program itself had ended (if not, it is
// killed); a run in which wine could not start the program
// (wine_could_not_start), to none of 1, 2 and 6, and run() makes it again.

#ifndef SORT3_TESTS_PROMISES_H
#define SORT3_TESTS_PROMISES_H

#include "program.h"
#include "streams.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ios>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

// The program's own texts that every run is held to.
inline constexpr std::string_view prompt = "Tre numeri: ";
inline constexpr std::string_view read_failed = "sort3: errore di lettura dallo standard input";
inline constexpr std::string_view write_failed = "sort3: errore di scrittura sullo standard output";

// Far above what sort3 holds resident, as look_at reads it (VmHWM, while it
// waits to read): 3.1 MiB at most linked dynamically on libstdc++ and 2.6
// MiB on libc++, where a mebibyte-long number's digits add 1.9 (4.5 MiB in
// all; under libstdc++ they add nothing); a static-pie holds 1.6 to 1.9 MiB
// less.  Over a whole run, as /usr/bin/time -v gives it: 3.2 MiB, and 3.0
// and 4.4 MiB.  (Debian 12 on x86-64: glibc 2.36, libstdc++ 12, libc++ 14.)
constexpr long most_resident_kib = 8L * 1024;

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

constexpr std::uint64_t bit(int sig)
{
    return std::uint64_t{1} << (sig - 1);
}

// A copy of the descriptor that one of the program's standard streams was
// given, and its file status flags as the program found them.
struct Watched {
    int fd = -1;
    int flags = 0;
};

// What a run is held to as it goes: what the program was given, and what
// has been seen of it and said.  Sort3 fills it in as it starts the program.
struct Promises {
    bool under_limit = false; // with Options::address_space
    // What the program was given, to hold it to as it runs.
    std::array<bool, 3> closed{};
    std::vector<int> inherited;
    std::uint64_t ignored = 0; // a bit for each signal, as /proc/PID/status has them
    bool look_at_descriptors = false;
    std::array<Watched, 3> watched{};
    termios modes{}; // the terminal's, as the program found them
    long peak_kib_seen = 0;
    // Each promise broken is said once a run.
    bool said_signals = false;
    bool said_modes = false;
    bool said_descriptors = false;
};

// This process's descriptors past the standard three that a program it
// runs inherits: make's jobserver pipe, say, when the suite runs under
// make.
inline std::vector<int> open_on_exec()
{
    const std::vector<int> all = descriptors_in("/proc/self/fd");
    std::vector<int> open;
    std::copy_if(all.begin(), all.end(), std::back_inserter(open),
                 [](int fd) { return fd > 2 && (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0; });
    return open;
}

// Keeps a descriptor for what each of the child's standard streams will
// have open, and its file status flags now.
inline void watch(const ChildStreams& streams, Promises& held)
{
    for (std::size_t target = 0; target < held.watched.size(); ++target) {
        const int fd = streams.given().at(target);
        if (fd < 0) continue;
        held.watched.at(target).fd = copy_of(fd);
        held.watched.at(target).flags = fcntl(fd, F_GETFL);
    }
}

[[nodiscard]] inline bool same_modes(int terminal, const termios& modes)
{
    termios now{};
    return tcgetattr(terminal, &now) != 0 ||
           (now.c_iflag == modes.c_iflag && now.c_oflag == modes.c_oflag &&
            now.c_cflag == modes.c_cflag && now.c_lflag == modes.c_lflag &&
            std::equal(std::begin(now.c_cc), std::end(now.c_cc), std::begin(modes.c_cc)));
}

// Whether the regular file that `fd` has open holds a lock that outlives
// its process: flock(2)'s, or fcntl(2)'s on the open file (F_OFD_SETLK),
// both of which belong to the open file that the program shared with this
// process.  A fresh open of it is tried against them.
inline bool locked(int fd)
{
    struct stat st = {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int fresh = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    if (fresh < 0) return false;
    bool held = flock(fresh, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (!held && fcntl(fresh, F_OFD_GETLK, &whole) == 0) held = whole.l_type != F_UNLCK;
    close(fresh);
    return held;
}

// Once the child has ended: its standard streams must have the file status
// flags it found and no lock it took, each of which this process then lets
// go of, and the terminal, where there is one, the modes it had.
inline void check_left(Promises& held, int terminal)
{
    constexpr std::array<const char*, 3> names{"standard input", "standard output",
                                               "standard error"};
    for (std::size_t target = 0; target < held.watched.size(); ++target) {
        Watched& w = held.watched.at(target);
        if (w.fd < 0) continue;
        const int flags = fcntl(w.fd, F_GETFL);
        if (flags != w.flags)
            ADD_FAILURE() << "the program left " << names.at(target) << "'s file status flags "
                          << std::hex << std::showbase << flags << " where it found " << w.flags;
        if (locked(w.fd)) ADD_FAILURE() << "the program left a lock on " << names.at(target);
        close(w.fd);
        w.fd = -1;
    }
    if (terminal >= 0 && !same_modes(terminal, held.modes))
        ADD_FAILURE() << "the program left the terminal in other modes than it found";
}

// The descriptors that /proc/PID/fd lists for the program, held to those it
// was given (look_at).
inline void look_at_descriptors(const std::string& proc, pid_t pid, Promises& held)
{
    for (const int fd : descriptors_in(proc + "/fd")) {
        std::string why;
        if (fd > 2 &&
            std::find(held.inherited.begin(), held.inherited.end(), fd) == held.inherited.end())
            why = "holds descriptor " + std::to_string(fd) + ", which it was not given";
        else if (fd <= 2 && held.closed.at(static_cast<std::size_t>(fd)))
            why = "opened standard stream " + std::to_string(fd) + ", which it was given closed";
        else if (fd <= 2 && held.watched.at(static_cast<std::size_t>(fd)).fd >= 0 &&
                 syscall(SYS_kcmp, getpid(), pid, KCMP_FILE,
                         held.watched.at(static_cast<std::size_t>(fd)).fd, fd) > 0)
            why =
                "has another file on standard stream " + std::to_string(fd) + " than it was given";
        if (!why.empty() && !held.said_descriptors) {
            held.said_descriptors = true;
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

// Holds the program to what it must hold and leave be while it runs:
// its memory, its descriptors, its signals and a terminal's modes.  It
// is looked at as it waits in a system call (to read, say), or stopped,
// and only then: the spawn returns while the exec is still under way, with this
// process's memory and the descriptors that close on exec, and a look
// taken as the program exits may find them already gone.
inline void look_at(pid_t pid, Promises& held, int terminal)
{
    if (!looked_into() || pid <= 0) return;
    const std::string proc = "/proc/" + std::to_string(pid);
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
        if (field("State:"))
            waits = line.find("S (sleeping)") != std::string::npos ||
                    line.find("T (stopped)") != std::string::npos;
        if (field("VmHWM:")) peak = std::strtol(value, nullptr, decimal);
        if (field("SigBlk:")) blocked = std::strtoull(value, nullptr, hexadecimal);
        if (field("SigIgn:")) ignored = std::strtoull(value, nullptr, hexadecimal);
        if (field("SigCgt:")) caught = std::strtoull(value, nullptr, hexadecimal);
    }
    if (!waits) return;
    // Under a limit, the limit holds the memory.
    if (!held.under_limit) held.peak_kib_seen = std::max(held.peak_kib_seen, peak);
    // Signals 1 to 31 alone: glibc's posix_spawn leaves the two real-time
    // signals that it takes for itself ignored in the child.
    constexpr int first_real_time = 32;
    constexpr std::uint64_t classic = bit(first_real_time) - 1;
    blocked &= classic;
    ignored &= classic;
    caught &= classic;
    if ((blocked != 0 || ignored != held.ignored || caught != 0) && !held.said_signals) {
        held.said_signals = true;
        ADD_FAILURE() << std::hex << std::showbase << "the program's signals as it ran: blocked "
                      << blocked << ", ignored " << ignored << " (given " << held.ignored
                      << "), caught " << caught;
    }
    if (terminal >= 0 && !same_modes(terminal, held.modes) && !held.said_modes) {
        held.said_modes = true;
        ADD_FAILURE() << "the program changed the terminal's modes as it ran";
    }
    if (held.look_at_descriptors) look_at_descriptors(proc, pid, held);
}

// Each write the prompt, where `prompt_first` lets it be the first, or
// one whole line.
inline void check_writes(const std::vector<std::string>& writes, const char* stream,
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
inline void check_ending(const Outcome& r, bool running, bool under_limit, bool err_read)
{
    if (r.signal != 0 || running || under_limit) return;
    if (r.status != 0 && r.status != 1)
        ADD_FAILURE() << "exit status " << r.status << ", neither 0 nor 1";
    if (!err_read) return;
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

} // namespace harness

#endif
