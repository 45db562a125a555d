// The bounds report of the containers' guarded access.
#include "core/container.h"

#include <cxxabi.h>

#include <cstdlib>

void IndexOutOfRange(const std::type_info& type, int32_t index, int32_t count) {
  // The element type by its source name ("String"), or by the runtime's
  // own name when it cannot be turned back into one.
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  FatalPrintfA("Vector<%s>[%d]\r\nmax_index = %d", status == 0 ? name : type.name(), index,
               count - 1);
}
