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
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view prompt = "Tre numeri: ";
constexpr std::string_view header = "Numeri ordinati: \n";

// Input is written to its pipe before the program starts, so it must fit.
constexpr std::size_t max_pipe_input = 4096;
// Long enough for any healthy run, short enough not to hang the suite.
constexpr int deadline_ms = 10'000;

enum class In {
    pipe,      // the input is in a pipe whose writer has closed
    file,      // the input is a regular file
    closed,    // descriptor 0 is not open
    held_open, // a pipe the test writes to while the program runs
};

enum class Out {
    pipe,
    dev_full,    // every write fails with ENOSPC
    closed,      // descriptor 1 is not open
    reader_gone, // a pipe whose read end is already closed
};

struct Outcome {
    int status = -1; // exit status, or -1 when ended by a signal
    int signal = 0;  // the signal that ended it, or 0
    std::string out;
    std::string err;
};

// The test's own descriptors must not land on 0, 1 or 2, where the child's
// dup2 onto the same number would keep them close-on-exec.
int lifted(int fd)
{
    if (fd > 2) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

std::array<int, 2> make_pipe()
{
    std::array<int, 2> fds{-1, -1};
    if (pipe2(fds.data(), O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return {lifted(fds[0]), lifted(fds[1])};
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

// One run of sort3.  The child gets SIGPIPE at its default action, as from a
// shell, whatever the test process does with it.
class Sort3 {
public:
    Sort3(In in, Out out, const std::string& input = "", std::vector<std::string> args = {})
    {
        (void)std::signal(SIGPIPE, SIG_IGN); // a child that ends early must not end the test

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int child_in = -1;
        int child_out = -1;

        switch (in) {
        case In::pipe:
        case In::held_open: {
            const auto p = make_pipe();
            child_in = p[0];
            input_ = p[1];
            // Small enough to fit the pipe, so it is all there before the child starts.
            EXPECT_LT(input.size(), max_pipe_input);
            write_all(input_, input);
            if (in == In::pipe) close_input();
            break;
        }
        case In::file: {
            std::string name = "/tmp/sort3-test-XXXXXX";
            child_in = lifted(mkostemp(name.data(), O_CLOEXEC));
            if (child_in < 0) ADD_FAILURE() << "mkostemp: " << std::strerror(errno);
            unlink(name.c_str());
            write_all(child_in, input);
            lseek(child_in, 0, SEEK_SET);
            break;
        }
        case In::closed:
            posix_spawn_file_actions_addclose(&actions, 0);
            break;
        }
        if (child_in >= 0) posix_spawn_file_actions_adddup2(&actions, child_in, 0);

        switch (out) {
        case Out::pipe:
        case Out::reader_gone: {
            const auto p = make_pipe();
            child_out = p[1];
            if (out == Out::pipe)
                out_ = p[0];
            else
                close(p[0]);
            break;
        }
        case Out::dev_full:
            child_out = lifted(open("/dev/full", O_WRONLY | O_CLOEXEC));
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
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

        std::vector<char*> argv{const_cast<char*>(SORT3_PATH)};
        std::transform(args.begin(), args.end(), std::back_inserter(argv),
                       [](std::string& arg) { return arg.data(); });
        argv.push_back(nullptr);

        const int rc = posix_spawn(&pid_, SORT3_PATH, &actions, &attr, argv.data(), environ);
        EXPECT_EQ(rc, 0) << "posix_spawn " << SORT3_PATH << ": " << std::strerror(rc);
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

    void send(std::string_view text) const { write_all(input_, text); }

    void close_input()
    {
        close(input_);
        input_ = -1;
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

    // Closes the input, reads both output streams to their end and reaps
    // the child.
    Outcome wait()
    {
        if (input_ >= 0) close_input();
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
    Outcome collected_;
};

Outcome run(const std::string& input, In in = In::pipe, Out out = Out::pipe,
            std::vector<std::string> args = {})
{
    return Sort3(in, out, input, std::move(args)).wait();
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

TEST(Dialogue, RandomTriplesComeOutSorted)
{
    const char* fixed = std::getenv("SORT3_TEST_SEED");
    const auto seed = fixed != nullptr
                          ? static_cast<std::uint32_t>(std::strtoul(fixed, nullptr, 10))
                          : std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed) +
                 " (rerun with SORT3_TEST_SEED=" + std::to_string(seed) + ")");
    std::mt19937 rng(seed);

    // Small values make ties likely; the limits and their neighbours are
    // where a comparison of the wrong width or sign goes wrong.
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
    Sort3 p(In::held_open, Out::pipe);
    EXPECT_EQ(p.read_until(prompt), prompt);
    p.send("3 1 2\n");
    const Outcome r = p.wait();
    EXPECT_EQ(r.out, answer(1, 2, 3));
    EXPECT_EQ(r.status, 0);
}

TEST(Streams, ClosedInputReadsAsNoNumbers)
{
    const Outcome r = run("", In::closed);
    EXPECT_EQ(r.out, answer(0, 0, 0));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(Streams, LostOutputIsReportedOnceAndFails)
{
    for (const Out out : {Out::dev_full, Out::closed}) {
        SCOPED_TRACE(out == Out::dev_full ? "standard output on /dev/full"
                                          : "standard output closed");
        const Outcome r = run("3 1 2\n", In::pipe, out);
        EXPECT_EQ(r.status, 1);
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
        EXPECT_EQ(r.err.rfind("sort3: ", 0), 0U) << r.err;
    }
}

TEST(Streams, GoneReaderEndsTheProgramBySigpipe)
{
    const Outcome r = run("3 1 2\n", In::pipe, Out::reader_gone);
    EXPECT_EQ(r.signal, SIGPIPE);
    EXPECT_EQ(r.err, "");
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
