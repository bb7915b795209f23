/*
 * Hands the command line to the shell and returns its result as the exit status.
 */
#include "shell/shell.hpp"

int main(int argc, char** argv) { return quillbox::shell::run(argc, argv); }
