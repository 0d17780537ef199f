// DESCRIPTION: the prompt, the three numbers put in non-decreasing order, the
// header and the three lines; every line flushed as it is written, the
// prompt on the screen before the program waits; one prompt, one reading,
// one answer; arguments ignored, and nothing read from the environment.

#include "suite.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace suite;
using harness::Sort3;

class Description : public testing::TestWithParam<Case> {};

TEST_P(Description, PutsTheNumbersInNonDecreasingOrder)
{
    expect_answer(GetParam());
}

// Where a comparison of the wrong width or sign, or one made by subtraction,
// goes wrong; the limits themselves, apart, are input_test.cpp's.
INSTANTIATE_TEST_SUITE_P(
    Orders, Description,
    testing::Values(
        Case{"three_one_two", "3 1 2\n", {1, 2, 3}}, Case{"all_equal", "5 5 5\n", {5, 5, 5}},
        Case{"two_equal_low", "2 1 1\n", {1, 1, 2}}, Case{"two_equal_high", "2 2 1\n", {1, 2, 2}},
        Case{"negatives", "-1 -5 0\n", {-5, -1, 0}}, Case{"reversed", "9 8 7\n", {7, 8, 9}},
        Case{"limits_beside_their_neighbours",
             "-2147483647 2147483646 -2147483648\n",
             {min, min + 1, max - 1}},
        Case{"max_and_its_neighbour", "2147483647 2147483646 2147483647\n", {max - 1, max, max}},
        Case{"minus_one_and_max", "2147483647 -1 1\n", {-1, 1, max}},
        Case{"apart_only_above_16_bits", "65536 1 -65536\n", {-65536, 1, 65536}},
        Case{"apart_only_above_8_bits", "256 1 2\n", {1, 2, 256}},
        Case{"one_run_whatever_follows", "3 1 2\n6 5 4\n", {1, 2, 3}}),
    named<Case>);

// A fixed sequence of compare-exchange steps that sorts every triple of 0s
// and 1s sorts every triple.  The 27 triples over 1, 2 and 3 hold all of
// those, every order of three distinct values and every tie.
TEST(Description, EveryTripleOverOneTwoThreeComesOutSorted)
{
    for (int a = 1; a <= 3; ++a)
        for (int b = 1; b <= 3; ++b)
            for (int c = 1; c <= 3; ++c) {
                std::array<std::int64_t, 3> v{a, b, c};
                const std::string input =
                    std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + "\n";
                std::sort(v.begin(), v.end());
                EXPECT_EQ(run(Options(input)).out, answer(v)) << "input: " << input;
            }
}

// The steps themselves are pinned above; this covers the width and the sign
// of the comparisons, as the fixed cases do at the places they go wrong.
TEST(Description, RandomTriplesComeOutSorted)
{
    const std::uint32_t s = seed();
    SCOPED_TRACE(replay(s));
    std::mt19937 rng(s);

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
        const Outcome r = run(Options(input));
        ASSERT_EQ(r.out, answer(v))
            << "input: " << input << "status " << r.status << ", stderr: " << r.err;
        ASSERT_EQ(r.status, 0) << "input: " << input;
    }
}

// The prompt comes before any input, and the answer while the input is
// still open: the program waits for no end of input.
TEST(Description, AnswersWhileTheInputStaysOpen)
{
    Options options;
    options.in = In::held_open;
    Sort3 p(options);
    EXPECT_EQ(p.read_until(prompt), prompt);
    p.wait_asleep();
    p.send("3 1 2\n");
    const Outcome r = p.wait();
    EXPECT_EQ(r.out, answer(1, 2, 3));
    EXPECT_EQ(r.status, 0);
}

// Each line reaches the output as it is written, not all at the end: a pipe
// that keeps the program's writes apart shows each line in a write of its
// own, and none that holds more than one.
TEST(Description, EveryLineIsFlushedAsItIsWritten)
{
    Options options("3 1 2\n");
    const Outcome r = run(options);
    const std::vector<std::string> lines{harness::as_written(prompt), harness::as_written(header),
                                         harness::as_written("1\n"), harness::as_written("2\n"),
                                         harness::as_written("3\n")};
    EXPECT_EQ(r.writes, lines);
    EXPECT_EQ(r.status, 0);
}

TEST(Description, ArgumentsAreIgnored)
{
    // A file that holds numbers of its own, named as a filter's input is.
    std::string file = testing::TempDir() + "sort3-numbers-XXXXXX";
    const int fd = mkstemp(file.data());
    ASSERT_GE(fd, 0) << "mkstemp: " << std::strerror(errno);
    harness::write_all(fd, "9 8 7\n");
    close(fd);
    // Each of what users try alone, then some lists.
    const std::vector<std::vector<std::string>> lists{
        {"--help"},   {"--version"},       {"-h"},          {"-V"}, {"--"}, {"-"}, {file}, {"-n"},
        {"--", file}, {"-r", "--version"}, {"9", "8", "7"}, {""}};
    for (const auto& args : lists) {
        Options options("3 1 2\n");
        options.args = args;
        const Outcome r = run(options);
        EXPECT_EQ(r.out, answer(1, 2, 3)) << "arguments: " << testing::PrintToString(args);
        EXPECT_EQ(r.status, 0) << "arguments: " << testing::PrintToString(args);
    }
    unlink(file.c_str());
}

// What `words` writes on standard output and error, run with `environment`
// as the whole of its environment, when it ends with status 0; else the
// test fails with what it wrote.
std::string output_of(std::vector<std::string> words, std::vector<std::string> environment,
                      bool may_fail = false)
{
    const auto out = harness::make_pipe();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    const std::vector<char*> argv = harness::pointers_to(words);
    const std::vector<char*> envp = harness::pointers_to(environment);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string said;
    for (std::string chunk; !(chunk = harness::read_rest(out[0])).empty();) said += chunk;
    close(out[0]);
    int status = -1;
    if (rc == 0) waitpid(pid, &status, 0);
    if (!may_fail) {
        EXPECT_EQ(status, 0) << words[0] << " failed: " << (rc != 0 ? std::strerror(rc) : said);
    }
    return said;
}

// A locale that groups digits, it_IT.UTF-8, the locale of sort3's own users:
// its environment entries for the program.  The machine's own, if it has
// one; else one built by localedef (package locales) into a folder of the
// test's, found through LOCPATH.  Either way, locale(1) must find that it
// groups thousands with a point, so that a test under it cannot pass for
// want of it.
std::vector<std::string> italian_locale()
{
    static const std::vector<std::string> entries = [] {
        const std::string name = "it_IT.UTF-8";
        std::vector<std::string> set{"LC_ALL=" + name, "LANG=" + name};
        const auto groups = [](const std::vector<std::string>& locale) {
            std::vector<std::string> environment = locale;
            environment.emplace_back("PATH=/usr/bin:/bin");
            return output_of({"locale", "thousands_sep"}, environment, true) == ".\n";
        };
        if (groups(set)) return set;
        // Removed when the test program ends.
        struct Folder {
            std::string path = testing::TempDir() + "sort3-locale-XXXXXX";
            Folder()
            {
                if (mkdtemp(path.data()) == nullptr)
                    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
            }
            Folder(const Folder&) = delete;
            Folder& operator=(const Folder&) = delete;
            Folder(Folder&&) = delete;
            Folder& operator=(Folder&&) = delete;
            ~Folder()
            {
                std::error_code ignored;
                std::filesystem::remove_all(path, ignored);
            }
        };
        static const Folder folder;
        (void)output_of({"localedef", "-i", "it_IT", "-f", "UTF-8", folder.path + "/" + name},
                        {"PATH=/usr/bin:/bin"});
        set.push_back("LOCPATH=" + folder.path);
        EXPECT_TRUE(groups(set)) << "the machine has no " << name << ", and localedef did not "
                                 << "make one that groups digits (package locales)";
        return set;
    }();
    return entries;
}

// The environment changes nothing: under the Italian locale, which groups
// digits by points, sort3 reads and writes numbers as in the classic "C"
// locale, and names causes in the C library's own words; under an English
// one, its texts stay Italian.  Beside them, other variables that some
// programs read.
TEST(Description, NothingIsReadFromTheEnvironment)
{
    std::vector<std::string> italian = italian_locale();
    ASSERT_FALSE(HasFailure());
    italian.insert(italian.end(), {"LANGUAGE=it", "POSIXLY_CORRECT=1", "TZ=Europe/Rome",
                                   "COLUMNS=3", "TERM=dumb"});
    const std::vector<std::string> english{"LANG=en_US.UTF-8", "LC_ALL=en_US.UTF-8", "LANGUAGE=en"};

    const std::array<Case, 4> cases{{
        {"written_as_they_are", "2000000000 -2000000000 1234\n", {-2000000000, 1234, 2000000000}},
        {"a_point_ends_a_number", "1.000 2 3\n", {0, 0, 1}},
        {"a_comma_ends_a_number", "1,5 2 3\n", {0, 0, 1}},
        {"grouped_digits_end_at_a_point", "2.147.483.648 1 2\n", {0, 0, 2}},
    }};
    for (const auto& environment : {italian, english}) {
        const std::string under = "under " + environment.front();
        for (const Case& c : cases) {
            Options options(c.input);
            options.environment = environment;
            const Outcome r = run(options);
            EXPECT_EQ(r.out, answer(c.sorted)) << c.what << ", " << under;
            EXPECT_EQ(r.status, 0) << c.what << ", " << under;
        }

        Options unreadable("", In::directory);
        unreadable.environment = environment;
        const Outcome r = run(unreadable);
        const Cause directory{"Is a directory", "Invalid argument"};
        EXPECT_EQ(r.err, read_error(directory.here())) << under;
        EXPECT_EQ(r.status, 1) << under;
    }
}

} // namespace
