// Runs the program under test as a real process, with its standard streams
// on real pipes, files, devices and terminals, and collects what it writes
// and how it ends.  A whole run is run(options); a test that talks with the
// program while it runs makes a Sort3 of its own.  Whatever a test is about,
// every run is held to the promises that hold for all of them (promises.h).
//
// The program is the sort3 this suite was built with, unless SORT3_PROGRAM
// names another; the words put before it are the build's emulator, unless
// SORT3_LAUNCHER gives others (split on blanks; set and empty, none).
//
// It is the one header that the tests include, and is made of parts, each
// a header of its own:
// - streams.h: the wiring of the standard streams (In, Out, Err, Options,
//   Outcome), the test's own descriptors, and ChildStreams;
// - terminal.h: the pseudo-terminal;
// - program.h: the program's command line, launcher and environment, the
//   deadline, and wine;
// - promises.h: the promises that every run is held to, how each is
//   checked and where it is not;
// - shown.h: what a run that missed its deadline shows;
// - run.h: the Sort3 class and run().

#ifndef SORT3_TESTS_HARNESS_H
#define SORT3_TESTS_HARNESS_H

#include "program.h"  // IWYU pragma: export
#include "promises.h" // IWYU pragma: export
#include "run.h"      // IWYU pragma: export
#include "shown.h"    // IWYU pragma: export
#include "streams.h"  // IWYU pragma: export
#include "terminal.h" // IWYU pragma: export

#endif
