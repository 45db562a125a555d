// The entry point of kestril.
#include "app/cmdline.h"
#include "app/run.h"

int main(int argc, char** argv) {
  CmdLineSetArguments(argc, argv);
  return Run();
}
