// The pseudo-terminal that a run's Out::terminal (and In::terminal,
// Err::terminal) puts the program on.  Included by harness.h.

#ifndef SORT3_TESTS_TERMINAL_H
#define SORT3_TESTS_TERMINAL_H

#include "streams.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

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

} // namespace harness

#endif
