// The command line: corvane-audio <devices|serve> [--backend null] | --version
#pragma once

namespace corvane::audio {

// Returns the exit status: 0 after --version, a device listing or the serve
// loop; 1 when the device listing fails; 2 after the usage line.
int cli_main(int argc, char** argv);

}  // namespace corvane::audio
