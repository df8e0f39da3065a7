// The status macros of <sys/wait.h> for the death tests' exit predicates in
// the Windows build, where GoogleTest passes a death test's exit code as the
// status. A Windows process always ends with an exit code: a crash ends it
// with the exception's code (0xC0000005 and the like), which is not zero, so
// "exited with a non-zero status" covers every abnormal end.
#pragma once

#define WIFEXITED(status) 1
#define WEXITSTATUS(status) (status)
#define WIFSIGNALED(status) 0
