/*
 * Passes the arguments to cli_main and exits with its result.
 */
#include "cli.h"

int main(int argc, char** argv) { return corvane::audio::cli_main(argc, argv); }
