// Runs the built sort3 as a real process, with its standard streams on real
// pipes, files and devices, and checks what it writes and how it ends.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view prompt = "Tre numeri: ";
constexpr std::string_view header = "Numeri ordinati: \n";
constexpr std::string_view read_error = "sort3: errore di lettura dallo standard input: ";
constexpr std::string_view write_error = "sort3: errore di scrittura sullo standard output: ";

// Input is written to its pipe before the program starts, so it must fit.
constexpr std::size_t max_pipe_input = 4096;
// Long enough for any healthy run, short enough not to hang the suite.
constexpr int deadline_ms = 10'000;

enum class In {
    pipe,        // the input is in a pipe whose writer has closed
    file,        // the input is a regular file of its own
    descriptor,  // the test's own descriptor, shared with the program
    closed,      // descriptor 0 is not open
    held_open,   // a pipe the test writes to while the program runs
    nonblocking, // held open, and reads that would wait fail with EAGAIN
    directory,   // reads fail with EISDIR
    write_only,  // descriptor 0 is open for writing only
};

enum class Out {
    pipe,
    dev_full,    // every write fails with ENOSPC
    closed,      // descriptor 1 is not open
    reader_gone, // a pipe whose read end is already closed
};

struct Options {
    In in = In::pipe;
    Out out = Out::pipe;
    std::string input; // what the pipe or the file holds
    std::vector<std::string> args;
    int fd = -1;                  // with In::descriptor
    bool sigpipe_ignored = false; // left ignored, as `trap '' PIPE` leaves it
};

struct Outcome {
    int status = -1; // exit status, or -1 when ended by a signal
    int signal = 0;  // the signal that ended it, or 0
    std::string out;
    std::string err;
};

// The test's own descriptors must not land on 0, 1 or 2, where the child's
// dup2 onto the same number would keep them close-on-exec.  errno is left as
// the call that made `fd` left it.
int lifted(int fd)
{
    if (fd < 0 || fd > 2) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int saved = errno;
    close(fd);
    errno = saved;
    return moved;
}

int checked(int fd, const char* what)
{
    if (fd < 0) ADD_FAILURE() << what << ": " << std::strerror(errno);
    return fd;
}

std::array<int, 2> make_pipe()
{
    std::array<int, 2> fds{-1, -1};
    if (pipe2(fds.data(), O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return {checked(lifted(fds[0]), "pipe2"), checked(lifted(fds[1]), "pipe2")};
}

void write_all(int fd, std::string_view data)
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
int temporary_file(std::string_view text)
{
    std::string name = testing::TempDir() + "sort3-test-XXXXXX";
    const int fd = checked(lifted(mkostemp(name.data(), O_CLOEXEC)), "mkostemp");
    if (fd < 0) return fd;
    unlink(name.c_str());
    write_all(fd, text);
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// One run of sort3.  The child gets SIGPIPE at its default action, as from a
// shell, unless the options say otherwise.
class Sort3 {
public:
    explicit Sort3(const Options& options)
    {
        (void)std::signal(SIGPIPE, SIG_IGN); // a child that ends early must not end the test

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int child_in = -1;
        int child_out = -1;

        switch (options.in) {
        case In::pipe:
        case In::held_open:
        case In::nonblocking: {
            const auto p = make_pipe();
            child_in = p[0];
            input_ = p[1];
            // Small enough to fit the pipe, so it is all there before the child starts.
            EXPECT_LT(options.input.size(), max_pipe_input);
            write_all(input_, options.input);
            if (options.in == In::pipe) close_input();
            if (options.in == In::nonblocking) {
                // Kept open until the program ends, so that a read finds no
                // data rather than the end of the input.
                hold_input_ = true;
                if (fcntl(child_in, F_SETFL, O_NONBLOCK) != 0)
                    ADD_FAILURE() << "fcntl: " << std::strerror(errno);
            }
            break;
        }
        case In::file:
            child_in = temporary_file(options.input);
            break;
        case In::descriptor:
            posix_spawn_file_actions_adddup2(&actions, options.fd, 0);
            break;
        case In::closed:
            posix_spawn_file_actions_addclose(&actions, 0);
            break;
        case In::directory:
            child_in = checked(
                lifted(open(testing::TempDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
                "open the temporary folder");
            break;
        case In::write_only:
            child_in = checked(lifted(open("/dev/null", O_WRONLY | O_CLOEXEC)), "open /dev/null");
            break;
        }
        if (child_in >= 0) posix_spawn_file_actions_adddup2(&actions, child_in, 0);

        switch (options.out) {
        case Out::pipe:
        case Out::reader_gone: {
            const auto p = make_pipe();
            child_out = p[1];
            if (options.out == Out::pipe)
                out_ = p[0];
            else
                close(p[0]);
            break;
        }
        case Out::dev_full:
            child_out = checked(lifted(open("/dev/full", O_WRONLY | O_CLOEXEC)), "open /dev/full");
            break;
        case Out::closed:
            posix_spawn_file_actions_addclose(&actions, 1);
            break;
        }
        if (child_out >= 0) posix_spawn_file_actions_adddup2(&actions, child_out, 1);

        const auto e = make_pipe();
        err_ = e[0];
        posix_spawn_file_actions_adddup2(&actions, e[1], 2);

        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        if (!options.sigpipe_ignored) {
            sigset_t defaults;
            sigemptyset(&defaults);
            sigaddset(&defaults, SIGPIPE);
            posix_spawnattr_setsigdefault(&attr, &defaults);
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        }

        // Built for another machine, sort3 runs through the emulator.
        std::vector<char*> argv;
#ifdef SORT3_EMULATOR
        for (const char* word : {SORT3_EMULATOR}) argv.push_back(const_cast<char*>(word));
#endif
        argv.push_back(const_cast<char*>(SORT3_PATH));
        std::vector<std::string> args = options.args;
        std::transform(args.begin(), args.end(), std::back_inserter(argv),
                       [](std::string& arg) { return arg.data(); });
        argv.push_back(nullptr);

        const int rc = posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), environ);
        EXPECT_EQ(rc, 0) << "posix_spawn " << argv[0] << ": " << std::strerror(rc);
        if (rc != 0) pid_ = -1;

        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        for (int fd : {child_in, child_out, e[1]})
            if (fd >= 0) close(fd);
    }

    Sort3(const Sort3&) = delete;
    Sort3& operator=(const Sort3&) = delete;

    ~Sort3()
    {
        for (int fd : {input_, out_, err_})
            if (fd >= 0) close(fd);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    void send(std::string_view text) const
    {
        write_all(input_, text);
    }

    void close_input()
    {
        close(input_);
        input_ = -1;
    }

    // The reader of standard output goes away.
    void close_output()
    {
        close(out_);
        out_ = -1;
    }

    // Reads standard output until it holds `wanted`, or until nothing has
    // come for the deadline.  Returns what was read.
    std::string read_until(std::string_view wanted)
    {
        while (out_ >= 0 && collected_.out.size() < wanted.size()) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, deadline_ms) <= 0) break;
            if (!drain(out_, collected_.out)) break;
        }
        return collected_.out;
    }

    // Closes the input (a non-blocking one once the program has ended),
    // reads both output streams to their end and reaps the child.
    Outcome wait()
    {
        if (input_ >= 0 && !hold_input_) close_input();
        while (out_ >= 0 || err_ >= 0) {
            std::vector<pollfd> fds;
            for (int fd : {out_, err_})
                if (fd >= 0) fds.push_back({fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
            for (const auto& p : fds) {
                if (p.revents == 0) continue;
                const bool is_out = p.fd == out_;
                int& fd = is_out ? out_ : err_;
                if (!drain(fd, is_out ? collected_.out : collected_.err)) {
                    close(fd);
                    fd = -1;
                }
            }
        }
        int raw = 0;
        if (pid_ > 0 && waitpid(pid_, &raw, 0) == pid_) {
            pid_ = -1;
            if (WIFEXITED(raw)) collected_.status = WEXITSTATUS(raw);
            if (WIFSIGNALED(raw)) collected_.signal = WTERMSIG(raw);
        }
        return collected_;
    }

private:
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
    bool hold_input_ = false;
    Outcome collected_;
};

Outcome run(const std::string& input, In in = In::pipe, Out out = Out::pipe,
            std::vector<std::string> args = {})
{
    Options options;
    options.in = in;
    options.out = out;
    options.input = input;
    options.args = std::move(args);
    return Sort3(options).wait();
}

// What is left to read from `fd`, up to 64 bytes.
std::string read_rest(int fd)
{
    std::string text(64, '\0');
    const ssize_t n = read(fd, text.data(), text.size());
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

// A run whose standard input is the test's descriptor `fd`.
Outcome run_on(int fd)
{
    Options options;
    options.in = In::descriptor;
    options.fd = fd;
    return Sort3(options).wait();
}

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

constexpr std::int64_t max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t min = std::numeric_limits<std::int32_t>::min();

struct Case {
    const char* what;
    std::string input;
    std::array<std::int64_t, 3> sorted;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.what;
}

class Dialogue : public testing::TestWithParam<Case> {};

TEST_P(Dialogue, PrintsTheNumbersInOrderAndSucceeds)
{
    const Case& c = GetParam();
    const Outcome r = run(c.input);
    EXPECT_EQ(r.out, answer(c.sorted[0], c.sorted[1], c.sorted[2])) << "input: " << c.input;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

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
        // malformed and missing numbers
        Case{"letter_is_zero", "5 7 x\n", {0, 5, 7}},
        Case{"lone_sign_is_zero", "5 7 -\n", {0, 5, 7}},
        Case{"failure_leaves_the_rest_zero", "2 x 1\n", {0, 0, 2}},
        Case{"two_numbers", "3 2\n", {0, 2, 3}}, Case{"only_blanks", " \n\t\n", {0, 0, 0}},
        Case{"empty", "", {0, 0, 0}},
        // what follows the third number
        Case{"fourth_number_unread", "3 2 1 0\n", {1, 2, 3}},
        Case{"trailing_garbage_unread", "3 2 1 x y z\n", {1, 2, 3}}),
    [](const testing::TestParamInfo<Case>& param_info) {
        return std::string(param_info.param.what);
    });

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
                EXPECT_EQ(run(input).out, answer(v[0], v[1], v[2])) << "input: " << input;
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
        const Outcome r = run(input);
        ASSERT_EQ(r.out, answer(v[0], v[1], v[2])) << "input: " << input;
        ASSERT_EQ(r.status, 0) << "input: " << input;
    }
}

// The number on the line of `text` that starts at `at`, if it is one in
// sort3's form: an optional minus, no leading zero, within 32 bits.  `at`
// moves to the next line.
std::optional<std::int64_t> take_number(std::string_view text, std::size_t& at)
{
    constexpr std::size_t most_digits = 10; // as in 2147483648
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(at, end - at);
    const std::string_view digits = line.substr(!line.empty() && line[0] == '-' ? 1 : 0);
    if (digits.empty() || digits.size() > most_digits || (digits[0] == '0' && line.size() > 1) ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    at = end + 1;
    const std::int64_t value = std::stoll(std::string(line));
    if (value < min || value > max) return std::nullopt;
    return value;
}

TEST(Dialogue, ArbitraryBytesGiveThreeSortedNumbers)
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

    const std::string start = std::string(prompt) + std::string(header);
    constexpr int inputs = 150;
    for (int i = 0; i < inputs; ++i) {
        std::string input;
        for (const std::size_t length = sizes.at(size(rng)); input.size() < length;) piece(input);

        const Outcome r = run(input, In::file);
        const std::string shown = testing::PrintToString(input.substr(0, 200));
        ASSERT_EQ(r.status, 0) << "input begins: " << shown;
        ASSERT_EQ(r.err, "") << "input begins: " << shown;
        ASSERT_EQ(r.out.substr(0, start.size()), start);
        std::size_t at = start.size();
        std::array<std::int64_t, 3> v{};
        for (auto& n : v) {
            const auto number = take_number(r.out, at);
            ASSERT_TRUE(number) << "output: " << testing::PrintToString(r.out)
                                << "\ninput begins: " << shown;
            n = *number;
        }
        ASSERT_EQ(at, r.out.size()) << "output: " << testing::PrintToString(r.out);
        ASSERT_TRUE(std::is_sorted(v.begin(), v.end()))
            << "output: " << testing::PrintToString(r.out);
    }
}

TEST(Streams, InputFromAFileReadsAsFromAPipe)
{
    for (const std::string input : {"3 1 2\n", "9\n8\n7", "5 7 x", ""}) {
        const Outcome from_pipe = run(input, In::pipe);
        const Outcome from_file = run(input, In::file);
        EXPECT_EQ(from_file.out, from_pipe.out) << "input: " << input;
        EXPECT_EQ(from_file.status, 0);
        EXPECT_EQ(from_file.err, "");
    }
}

TEST(Streams, PromptIsWrittenBeforeTheProgramWaitsForInput)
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

struct ReadFailure {
    const char* what;
    In in;
    const char* cause;
};

void PrintTo(const ReadFailure& f, std::ostream* os)
{
    *os << f.what;
}

class UnreadableInput : public testing::TestWithParam<ReadFailure> {};

// The answer is written as it stands, then one line names the cause.
TEST_P(UnreadableInput, IsReportedWithItsCauseAndFails)
{
    const ReadFailure& f = GetParam();
    const Outcome r = run("", f.in);
    EXPECT_EQ(r.out, answer(0, 0, 0));
    EXPECT_EQ(r.err, std::string(read_error) + f.cause + "\n");
    EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Inputs, UnreadableInput,
                         testing::Values(ReadFailure{"closed", In::closed, "Bad file descriptor"},
                                         ReadFailure{"directory", In::directory, "Is a directory"},
                                         ReadFailure{"write_only", In::write_only,
                                                     "Bad file descriptor"},
                                         ReadFailure{"empty_nonblocking_pipe", In::nonblocking,
                                                     "Resource temporarily unavailable"}),
                         [](const testing::TestParamInfo<ReadFailure>& param_info) {
                             return std::string(param_info.param.what);
                         });

TEST(UnreadableInput, NumbersReadBeforeTheErrorStand)
{
    Options options;
    options.in = In::nonblocking;
    options.input = "3 1 ";
    const Outcome r = Sort3(options).wait();
    EXPECT_EQ(r.out, answer(0, 1, 3));
    EXPECT_EQ(r.err, std::string(read_error) + "Resource temporarily unavailable\n");
    EXPECT_EQ(r.status, 1);
}

TEST(LostOutput, IsReportedWithItsCauseAndFails)
{
    const std::array<std::pair<Out, const char*>, 2> outs{
        {{Out::dev_full, "No space left on device"}, {Out::closed, "Bad file descriptor"}}};
    for (const auto& [out, cause] : outs) {
        SCOPED_TRACE(cause);
        const Outcome r = run("3 1 2\n", In::pipe, out);
        EXPECT_EQ(r.err, std::string(write_error) + cause + "\n");
        EXPECT_EQ(r.status, 1);
    }
}

// The answer comes after the prompt was read; with SIGPIPE ignored, only the
// program can tell that it was lost.
TEST(LostOutput, ReaderThatLeavesAfterThePromptIsReported)
{
    Options options;
    options.in = In::held_open;
    options.sigpipe_ignored = true;
    Sort3 p(options);
    EXPECT_EQ(p.read_until(prompt), prompt);
    p.close_output();
    p.send("3 1 2\n");
    const Outcome r = p.wait();
    EXPECT_EQ(r.err, std::string(write_error) + "Broken pipe\n");
    EXPECT_EQ(r.status, 1);
}

TEST(LostOutput, ReaderThatHasGoneEndsTheProgramBySigpipe)
{
    const Outcome r = run("3 1 2\n", In::pipe, Out::reader_gone);
    EXPECT_EQ(r.signal, SIGPIPE);
    EXPECT_EQ(r.err, "");
}

TEST(LostOutput, BothFailuresAreReportedReadFirst)
{
    const Outcome r = run("", In::closed, Out::dev_full);
    EXPECT_EQ(r.err, std::string(read_error) + "Bad file descriptor\n" + std::string(write_error) +
                         "No space left on device\n");
    EXPECT_EQ(r.status, 1);
}

// Three runs' worth of input, the triples spaced out by `gap` blanks and a
// line end or a tab: the first run's numbers are 3 1 2, the second's 6 5 4,
// the third's 9 8 7.  `ends` says where each run's third number ends.
struct SharedFile {
    std::string text;
    std::array<std::size_t, 3> ends{};

    explicit SharedFile(std::size_t gap)
    {
        for (std::size_t i = 0; i < 3; ++i) {
            const auto n = [&](std::size_t k) { return std::to_string(3 * i + k); };
            text += std::string(gap, ' ') + "\n" + n(3) + "\n" + n(1) + std::string(gap, ' ') +
                    "\t" + n(2);
            ends.at(i) = text.size();
        }
        text += "\nrest\n";
    }
};

class SharedInput : public testing::TestWithParam<std::size_t> {};

// Each run takes its three numbers and leaves the file's offset right after
// the third one, however the numbers lie across the blocks it reads.
TEST_P(SharedInput, EachRunTakesItsOwnThreeNumbers)
{
    const SharedFile file(GetParam());
    const int fd = temporary_file(file.text);
    ASSERT_GE(fd, 0);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto low = static_cast<std::int64_t>(3 * i);
        const Outcome r = run_on(fd);
        EXPECT_EQ(r.out, answer(low + 1, low + 2, low + 3)) << "run " << i + 1;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(file.ends.at(i))) << "run " << i + 1;
    }
    EXPECT_EQ(read_rest(fd), "\nrest\n");
    close(fd);
}

// Around the 4 KiB and 8 KiB block edges, and well past them.
INSTANTIATE_TEST_SUITE_P(Gaps, SharedInput,
                         testing::Values(0, 1, 2040, 2045, 2047, 2048, 2050, 4088, 4091, 4093, 4095,
                                         4096, 4098, 8190, 8192, 20'000));

TEST(SharedInput, TheNextReaderGetsWhatFollowsTheThirdNumber)
{
    const std::array<std::pair<std::string, std::string>, 4> cases{{
        {"3 1 2\nrest\n", "\nrest\n"},
        {"3 1 2 4 5 6", " 4 5 6"},
        {"5 7 x y", "x y"}, // the character that ended the reading stays
        {"1 2 99999999999 4", " 4"},
    }};
    for (const auto& [input, rest] : cases) {
        const int fd = temporary_file(input);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(run_on(fd).status, 0);
        EXPECT_EQ(read_rest(fd), rest) << "input: " << input;
        close(fd);
    }
}

TEST(SharedInput, APipeGivesTheSameAnswer)
{
    const Outcome r = run(SharedFile(0).text);
    EXPECT_EQ(r.out, answer(1, 2, 3));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(Arguments, ChangeNothing)
{
    const std::vector<std::vector<std::string>> lists{
        {"--help"}, {"-n"}, {"-r", "--version"}, {"9", "8", "7"}, {""}};
    for (const auto& args : lists) {
        const Outcome r = run("3 1 2\n", In::pipe, Out::pipe, args);
        EXPECT_EQ(r.out, answer(1, 2, 3)) << "first argument: " << args.front();
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

} // namespace
