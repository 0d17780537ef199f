// How a run that fails is shown: at the deadline, what the harness saw of
// the program and of the processes that hold its streams.  Included by
// harness.h; the failures of the promises are said where each is checked
// (promises.h).

#ifndef SORT3_TESTS_SHOWN_H
#define SORT3_TESTS_SHOWN_H

#include "program.h"
#include "promises.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace harness {

// At the deadline, what is needed to tell why: whether the program had
// ended, and where it sleeps if not; every other process that holds its
// streams open; and under wine, the processes of the prefix, its server
// among them.  `program` is its pid, `ended` whether it has ended, and
// `input`, `out` and `err` this process's ends of its streams, or -1.
[[nodiscard]] inline std::string state_at_deadline(pid_t program, bool ended, int input, int out,
                                                   int err)
{
    std::ostringstream said;
    if (ended) {
        said << "  the program had ended; its streams were still open\n";
    } else if (program > 0) {
        std::ifstream wchan("/proc/" + std::to_string(program) + "/wchan");
        std::string in;
        std::getline(wchan, in);
        said << "  the program (pid " << program << ") was in state " << state(program) << ", in "
             << (in.empty() ? "?" : in) << "\n";
    }
    struct Stream {
        int fd;
        const char* name;
        struct stat file;
    };
    std::vector<Stream> streams;
    for (const auto& [fd, name] :
         {std::pair{input, "standard input"}, std::pair{out, "standard output"},
          std::pair{err, "standard error"}}) {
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

} // namespace harness

#endif
