// The command-line tool from its arguments to its exit status: parses them, sets up what the
// run owns (network library, output style, signal handling) and runs one command.
#pragma once

namespace cli {

int run(int argc, char** argv);

}  // namespace cli
