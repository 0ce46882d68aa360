#pragma once

namespace qm::shell {

// The program: opens the database, prepares the assistant server's state, builds the
// application context, hands the shared values to the window and runs its event loop until
// the user quits. A fatal start-up error is written to standard error as "{message}: {debug
// form of the error}" and gives the exit status 101; otherwise the event loop's status.
// `--automation` lets WebKitWebDriver drive the window; without it the web inspector's remote
// server variable is cleared first.
int run(int argc, char** argv);

}  // namespace qm::shell
