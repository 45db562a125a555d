// The run: reads the command line, shows the banner or the usage text and
// converts the source files, returning the process exit status.
#ifndef KESTRIL_APP_RUN_H_
#define KESTRIL_APP_RUN_H_

#include <cstdint>

// The exit status: 0 success, -1 usage text or a failed run; a bad command
// line and every fatal error end the process with 1 before returning.
int32_t Run();

#endif  // KESTRIL_APP_RUN_H_
