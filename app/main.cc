// The entry point of kestril.
#include "app/cmdline.h"
#include "app/run.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  OsStartProcess();
  CmdLineSetArguments(argc, argv);
  return Run();
}
