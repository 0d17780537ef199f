// The pseudo-terminal that a run's streams on a terminal (In::terminal,
// Out::terminal, Err::terminal) share, and the modes it starts in.
// Included by harness.h.

#ifndef SORT3_TESTS_TERMINAL_H
#define SORT3_TESTS_TERMINAL_H

#include "program.h"
#include "streams.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace harness {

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

// Sets the terminal's modes with stty(1) and `words`, as a user does at a
// shell before the program runs: stty names every mode a user may set.
inline void set_modes(const Terminal& t, std::vector<std::string> words)
{
    if (words.empty() || t.terminal < 0) return;
    words.insert(words.begin(), "stty");
    const std::vector<char*> argv = pointers_to(words);
    posix_spawn_file_actions_t actions;
    expect_ok(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    expect_ok(posix_spawn_file_actions_adddup2(&actions, t.terminal, 0),
              "posix_spawn_file_actions_adddup2");
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    expect_ok(posix_spawn_file_actions_destroy(&actions), "posix_spawn_file_actions_destroy");
    int status = 0;
    if (rc != 0)
        ADD_FAILURE() << "posix_spawn stty: " << std::strerror(rc);
    else if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ADD_FAILURE() << "stty did not set the terminal's modes";
}

} // namespace harness

#endif
