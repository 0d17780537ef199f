// A run of the program: the Sort3 class, which starts it with its streams
// wired as the Options say, talks with it, holds it to the promises of
// promises.h and collects its Outcome; and run(), a whole run in one call.
// Included by harness.h.

#ifndef SORT3_TESTS_RUN_H
#define SORT3_TESTS_RUN_H

#include "program.h"
#include "promises.h"
#include "shown.h"
#include "streams.h"
#include "terminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

// One run of the program.  The child starts as from a shell: every signal
// at its default action and none blocked, unless the options say otherwise.
// Its input is written as it reads, so input of any size is fed without
// blocking the test.
//
// Every run, whatever the test is about, is held to the promises that hold
// for all runs (promises.h), and the test fails where one is broken.
class Sort3 {
public:
    explicit Sort3(const Options& options) : pending_(options.input)
    {
        (void)std::signal(SIGPIPE, SIG_IGN); // a child that ends early must not end the test
        check(options);
        ChildStreams streams;
        if (on_terminal(options)) {
            terminal_ = open_terminal();
            set_modes(terminal_, options.stty);
            if (tcgetattr(terminal_.terminal, &promises_.modes) != 0)
                ADD_FAILURE() << "tcgetattr: " << std::strerror(errno);
            // Where standard output is not on it, the screen is read apart.
            if (options.out != Out::terminal) screen_ = terminal_.controller;
        }
        give_input(options, streams);
        give_output(options, streams);
        give_error(options, streams);
        promises_.closed = {options.in == In::closed, options.out == Out::closed,
                            options.err == Err::closed};
        out_writes_ = options.out == Out::pipe || options.out == Out::nonblocking;
        promises_.under_limit = options.address_space > 0;
        // prlimit(1) may hold a locale file open as it starts, and a
        // preloaded library one of its own.
        promises_.look_at_descriptors =
            !promises_.under_limit && std::getenv("LD_PRELOAD") == nullptr;
        promises_.ignored = 0;
        if (options.sigpipe_ignored) promises_.ignored |= bit(SIGPIPE);
        if (options.out == Out::short_file && options.sigxfsz_ignored)
            promises_.ignored |= bit(SIGXFSZ);
        watch(streams, promises_);
        spawn(options, streams);
    }

    Sort3(const Sort3&) = delete;
    Sort3& operator=(const Sort3&) = delete;
    Sort3(Sort3&&) = delete;
    Sort3& operator=(Sort3&&) = delete;

    ~Sort3()
    {
        // A background job's pid_ names it only until the keeper's pipe
        // closes.
        if (pid_ > 0) kill(pid_, SIGKILL);
        for (int fd :
             {input_, out_, err_, screen_, out_file_, err_file_, pidfd_, terminal_.terminal})
            if (fd >= 0) close(fd);
        for (const auto& w : promises_.watched)
            if (w.fd >= 0) close(w.fd);
        if (pid_ > 0 && keeper_ < 0) waitpid(pid_, nullptr, 0);
        let_keeper_go();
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
        // A shell passes a hang-up on to its jobs; the keeper does not.
        if (keeper_ > 0) ADD_FAILURE() << "a background job's terminal is not hung up here";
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
    [[nodiscard]] bool sleeping() const { return state(pid_) == 'S'; }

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
        (void)wait_until([this] { return state(pid_) == 'T'; });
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
        while (out_ >= 0 || err_ >= 0 || screen_ >= 0 || (input_ >= 0 && !hold_input_) ||
               pidfd_ >= 0) {
            std::vector<pollfd> fds;
            for (int fd : {out_, err_, screen_, pidfd_})
                if (fd >= 0) fds.push_back({fd, POLLIN, 0});
            if (input_ >= 0 && !hold_input_) fds.push_back({input_, POLLOUT, 0});
            const bool over = windows() && ended_;
            const int ready = over ? poll(fds.data(), fds.size(), 0) : poll_looking(fds);
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0 && over) {
                for (int* fd : {&out_, &err_, &screen_})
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
                    if (has_ended()) ended();
                    continue;
                }
                if (p.fd == input_) {
                    feed();
                    continue;
                }
                int& fd = stream(p.fd);
                if (!take(fd)) {
                    close(fd);
                    fd = -1;
                }
            }
        }
        // Taken before the kill, which changes it.
        const std::string at_deadline =
            late ? state_at_deadline(pid_, ended_, input_, out_, err_) : std::string();
        if (late && pid_ > 0) kill(pid_, SIGKILL);
        int raw = 0;
        if (pid_ > 0 && reaped(raw)) {
            pid_ = -1;
            if (WIFEXITED(raw)) collected_.status = WEXITSTATUS(raw);
            if (WIFSIGNALED(raw)) collected_.signal = WTERMSIG(raw);
        }
        for (const auto& [file, to] :
             {std::pair{out_file_, &collected_.out}, std::pair{err_file_, &collected_.err}}) {
            if (file < 0) continue;
            lseek(file, 0, SEEK_SET);
            while (drain(file, *to)) {
            }
        }
        if (out_is_screen_) collected_.screen = collected_.out;
        // Wine's line is on standard error, alone, or on standard output
        // where that is where standard error goes.
        if (collected_.status == 1 && (!err_read_ || collected_.out.empty())) {
            const std::string& said = err_read_ ? collected_.err : collected_.out;
            if (wine_could_not_start(said)) {
                collected_.wine_failed = said.substr(0, said.find_first_of("\r\n"));
                std::cout << "[  WINE    ] wine could not start the program: "
                          << collected_.wine_failed << "\n";
                return collected_;
            }
        }
        // Under a limit, the C library may get no buffer, and write a line
        // in pieces.
        if (out_writes_ && !promises_.under_limit)
            check_writes(collected_.writes, "standard output", true);
        if (!promises_.under_limit) check_writes(err_writes_, "standard error", false);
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
            check_ending(collected_, pid_ > 0, promises_.under_limit, err_read_);
        if (promises_.peak_kib_seen >= most_resident_kib)
            ADD_FAILURE() << "the program held " << promises_.peak_kib_seen << " KiB resident, "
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
        if (options.in != In::terminal && !options.typed_ahead.empty())
            ADD_FAILURE() << "Options::typed_ahead goes with In::terminal";
        if (!on_terminal(options) &&
            (options.controlling_terminal || options.background || !options.stty.empty()))
            ADD_FAILURE() << "Options::controlling_terminal, background and stty go with a "
                             "stream on the terminal";
        if (options.controlling_terminal && options.background)
            ADD_FAILURE() << "Options::background cannot go with controlling_terminal: a "
                             "background job's session is led by its keeper, not by the program";
        // A shell's 2>&1 fails on a closed standard output (EBADF), and then
        // runs no program at all.
        if (options.err == Err::output && options.out == Out::closed)
            ADD_FAILURE() << "Err::output cannot go with Out::closed: 2>&1 copies nothing";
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
                nonblocking(p[0]);
            } else {
                nonblocking(input_);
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
        case In::dev_null:
            streams.pass(opened("/dev/null", O_RDONLY), 0);
            break;
        case In::io_error: {
            // Once its terminal side has closed, a pseudo-terminal's
            // controlling side fails each read with EIO.
            const Terminal gone = open_terminal();
            if (gone.terminal >= 0) close(gone.terminal);
            streams.pass(gone.controller, 0);
            break;
        }
        case In::terminal:
            terminal_stream(options, streams, 0);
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
        case Out::nonblocking:
        case Out::reader_gone: {
            const auto p = make_pipe(O_DIRECT);
            if (options.out == Out::nonblocking) nonblocking(p[1]);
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
        case Out::short_file:
        case Out::file:
            out_file_ = new_file(streams, 1);
            break;
        case Out::dev_null:
            streams.pass(opened("/dev/null", O_WRONLY), 1);
            break;
        case Out::terminal:
            terminal_stream(options, streams, 1);
            out_ = terminal_.controller;
            out_is_screen_ = true;
            break;
        case Out::descriptor:
            streams.share(options.out_fd, 1);
            break;
        }
    }

    void give_error(const Options& options, ChildStreams& streams)
    {
        switch (options.err) {
        case Err::pipe:
        case Err::nonblocking: {
            const auto e = make_pipe(O_DIRECT);
            if (options.err == Err::nonblocking) nonblocking(e[1]);
            streams.pass(e[1], 2);
            err_ = e[0];
            err_read_ = true;
            break;
        }
        case Err::file:
            err_file_ = new_file(streams, 2);
            err_read_ = true;
            break;
        case Err::dev_null:
            streams.pass(opened("/dev/null", O_WRONLY), 2);
            break;
        case Err::dev_full:
            streams.pass(opened("/dev/full", O_WRONLY), 2);
            break;
        case Err::closed:
            streams.close_in_child(2);
            break;
        case Err::output:
            streams.copy_in_child(1, 2);
            break;
        case Err::terminal:
            terminal_stream(options, streams, 2);
            break;
        }
    }

    // The child's descriptor `target` on the terminal.  As the terminal of
    // the program's session, the first of its streams there is opened by
    // the child, a session leader of its own, with no O_NOCTTY, which makes
    // it the session's; the others are copies of that one, as a shell's are.
    void terminal_stream(const Options& options, ChildStreams& streams, int target) const
    {
        if (!options.controlling_terminal) {
            streams.share(terminal_.terminal, target);
            return;
        }
        const std::array<bool, 3> on{options.in == In::terminal, options.out == Out::terminal,
                                     options.err == Err::terminal};
        const int first = static_cast<int>(std::find(on.begin(), on.end(), true) - on.begin());
        if (target == first)
            streams.open_in_child(target, terminal_.name, O_RDWR);
        else
            streams.copy_in_child(first, target);
    }

    // The child's descriptor `target` on an empty file of its own; this
    // process's descriptor for it, to read what the program wrote there.
    static int new_file(ChildStreams& streams, int target)
    {
        const int file = temporary_file("");
        streams.pass(file, target);
        return copy_of(file);
    }

    // O_NONBLOCK added to `fd`'s file status flags, O_DIRECT kept.
    static void nonblocking(int fd)
    {
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
            ADD_FAILURE() << "fcntl: " << std::strerror(errno);
    }

    // Once the child has ended: its descriptors must be as it found them
    // (check_left), and this process lets go of its copies, which would
    // otherwise keep a pipe from its end and a terminal from hanging up.
    void ended()
    {
        check_left(promises_, terminal_.terminal);
        if (terminal_.terminal >= 0) {
            close(terminal_.terminal);
            terminal_.terminal = -1;
        }
        close(pidfd_);
        pidfd_ = -1;
        ended_ = true;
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
                if (has_ended()) ended();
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

    // While the program runs, holds it to what it must hold and leave be
    // (look_at).
    void look()
    {
        if (pidfd_ >= 0) look_at(pid_, promises_, terminal_.terminal);
    }

    // This process's descriptor that reads `fd`: standard output's, standard
    // error's or the screen's.
    int& stream(int fd)
    {
        if (fd == out_) return out_;
        if (fd == err_) return err_;
        return screen_;
    }

    // One read from standard output or error, kept write by write where
    // that is a pipe's; false at the end of the stream.
    bool take(int fd)
    {
        if (fd == screen_) return drain(fd, collected_.screen);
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
        if (options.background) {
            flags |= POSIX_SPAWN_SETPGROUP;
            expect_ok(posix_spawnattr_setpgroup(&attr, 0), "posix_spawnattr_setpgroup");
        }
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
        promises_.inherited = open_on_exec();
        const int rc = options.background ? spawn_in_background(streams, &attr, argv, envp)
                                          : posix_spawnp(&pid_, argv[0], streams.actions(), &attr,
                                                         argv.data(), envp.data());
        if (options.out == Out::short_file) {
            EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &own), 0) << std::strerror(errno);
            if (options.sigxfsz_ignored) (void)std::signal(SIGXFSZ, own_xfsz);
        }
        EXPECT_EQ(rc, 0) << "posix_spawn " << argv[0] << ": " << std::strerror(rc);
        if (rc != 0) pid_ = -1;
        if (pid_ > 0 && !options.background)
            pidfd_ =
                checked(lifted(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0))), "pidfd_open");
        if (pidfd_ < 0) ended(); // nothing to wait for: let go of the copies now
        started_ = std::chrono::steady_clock::now();
        expect_ok(posix_spawnattr_destroy(&attr), "posix_spawnattr_destroy");
    }

    // Starts the program as a background job (Options::background).  A
    // keeper forked from here leads a session of its own, whose controlling
    // terminal it makes the run's by opening it, which puts its own process
    // group in the terminal's foreground; it starts the program in a group
    // of its own and waits for it, as a shell does.  Through a pipe,
    // report_, it hands on posix_spawn's result and the program's process
    // ID, then each stop and the end, as wait statuses.  It reaps the
    // program only once this process closes the pipe, so that pid_ names
    // the program until then.
    int spawn_in_background(const ChildStreams& streams, const posix_spawnattr_t* attr,
                            const std::vector<char*>& argv, const std::vector<char*>& envp)
    {
        const std::array<int, 2> report = make_pipe();
        const pid_t parent = getpid();
        // Not fork(): its handlers hang the child under qemu-user, which
        // runs the arm64 suite.
        keeper_ = _Fork();
        const int forked = errno;
        if (keeper_ == 0) keep(report[1], streams, attr, argv, envp, terminal_.name, parent);
        close(report[1]);
        report_ = report[0];
        std::array<int, 2> started{forked, -1};
        if (keeper_ > 0 && read(report_, started.data(), sizeof started) != sizeof started)
            started[0] = ECHILD;
        if (keeper_ < 0 || started[0] != 0) {
            let_keeper_go();
            return started[0];
        }
        pid_ = started[1];
        pidfd_ = copy_of(report_); // closed by ended(), which leaves report_ open
        return 0;
    }

    // The keeper, in the child of _Fork(): a copy of this process with one
    // thread, where posix_spawn is safe and malloc is not, which it does
    // not call.  It ends with this process.
    [[noreturn]] static void keep(int report, const ChildStreams& streams,
                                  const posix_spawnattr_t* attr, const std::vector<char*>& argv,
                                  const std::vector<char*>& envp, const std::string& terminal,
                                  pid_t parent)
    {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(1);
        pid_t job = -1;
        std::array<int, 2> started{0, -1};
        if (setsid() < 0 || open(terminal.c_str(), O_RDWR | O_CLOEXEC) < 0)
            started[0] = errno;
        else
            started[0] =
                posix_spawnp(&job, argv[0], streams.actions(), attr, argv.data(), envp.data());
        started[1] = job;
        const auto fd = [](int n) { return static_cast<unsigned>(n); };
        const auto id = static_cast<id_t>(job);
        // Its copies of the program's streams would keep them open once the
        // program has closed them, or ended: a pipe from its end.  The
        // session keeps its terminal with no descriptor open on it.
        if (report > 3) (void)close_range(3, fd(report - 1), 0);
        (void)close_range(fd(report + 1), ~0U, 0);
        if (write(report, started.data(), sizeof started) != sizeof started || started[0] != 0)
            _exit(1);
        for (;;) {
            siginfo_t info{};
            if (waitid(P_PID, id, &info, WEXITED | WSTOPPED | WNOWAIT) != 0) {
                if (errno == EINTR) continue;
                _exit(1);
            }
            const int raw = wait_status(info);
            const bool told = write(report, &raw, sizeof raw) == sizeof raw;
            if (info.si_code == CLD_STOPPED && told) {
                // Taken, so that the next wait is for what comes after it.
                (void)waitid(P_PID, id, &info, WSTOPPED | WNOHANG);
                continue;
            }
            // Until this process closes the pipe, which POLLERR then says.
            pollfd closed{report, 0, 0};
            while (told && poll(&closed, 1, -1) < 0 && errno == EINTR) {
            }
            (void)waitpid(job, nullptr, 0);
            _exit(0);
        }
    }

    // The wait status that waitpid would give for what waitid says.
    static int wait_status(const siginfo_t& info)
    {
        if (info.si_code == CLD_EXITED) return W_EXITCODE(info.si_status, 0);
        if (info.si_code == CLD_STOPPED) return W_STOPCODE(info.si_status);
        if (info.si_code == CLD_DUMPED) return info.si_status | WCOREFLAG;
        return info.si_status;
    }

    // Whether the program has ended, now that pidfd_ is readable.  A
    // background job's keeper hands on its stops as well: one by SIGSTOP is
    // the harness's own (type_ahead); any other is the terminal's doing, and
    // ends the run, once the program has been looked at where it stopped.
    bool has_ended()
    {
        if (keeper_ < 0) return true;
        int raw = 0;
        ssize_t n = 0;
        do n = read(report_, &raw, sizeof raw);
        while (n < 0 && errno == EINTR);
        if (n != sizeof raw) return true; // the keeper has gone
        if (!WIFSTOPPED(raw)) {
            job_status_ = raw;
            return true;
        }
        if (WSTOPSIG(raw) != SIGSTOP && collected_.stopped == 0) {
            look();
            collected_.stopped = WSTOPSIG(raw);
            kill(pid_, SIGKILL);
        }
        return false;
    }

    // Waits for the program's end, and gives its wait status: from waitpid,
    // or for a background job from its keeper, which then ends too.
    bool reaped(int& raw)
    {
        if (keeper_ < 0) return waitpid(pid_, &raw, 0) == pid_;
        while (!job_status_ && report_ >= 0)
            if (has_ended()) break;
        if (job_status_) raw = *job_status_;
        let_keeper_go();
        return job_status_.has_value();
    }

    // Closes the keeper's pipe, at which the keeper reaps the program and
    // ends, and reaps the keeper.
    void let_keeper_go()
    {
        if (report_ >= 0) close(report_);
        report_ = -1;
        if (keeper_ > 0) waitpid(keeper_, nullptr, 0);
        keeper_ = -1;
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

    pid_t pid_ = -1;
    int pidfd_ = -1;    // readable once the child has ended, or stopped in the background
    pid_t keeper_ = -1; // with Options::background
    int report_ = -1;   // the keeper's pipe
    std::optional<int> job_status_; // from the keeper
    int input_ = -1;
    int out_ = -1;
    int err_ = -1;
    int screen_ = -1;   // the terminal's screen, where standard output is not on it
    int out_file_ = -1; // with Out::short_file and Out::file, what the program wrote
    int err_file_ = -1; // with Err::file
    bool hold_input_ = false;
    bool typed_at_terminal_ = false; // with In::terminal: input_ is the terminal's too
    bool out_writes_ = false;        // with Out::pipe: Outcome::writes
    bool err_read_ = false;          // Outcome::err is all of standard error
    bool out_is_screen_ = false;     // with Out::terminal
    std::vector<std::string> err_writes_;
    Promises promises_; // what the run is held to (promises.h)
    // The input, written up to written_: moving the rest to the front after
    // each write would take seconds over mebibytes, under the sanitizers.
    std::string pending_;
    std::size_t written_ = 0;
    Terminal terminal_;  // with a stream on the terminal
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
