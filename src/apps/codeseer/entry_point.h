// The program's entry: called by the Windows runtime with the wide command
// line, and by the POSIX main with the widened arguments.
#pragma once

int wmain(int argc, wchar_t* argv[]);
