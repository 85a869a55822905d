// The failure exit: the one way the library reports that it cannot go on.
#include "core/exact_fp.h"

#include <cstring>

#include "core/matrix.h"
#include "core/platform.h"

jmp_buf torvex_env;

namespace {

// torvex_env holds zero bytes from load until the caller first establishes
// it; an established environment always holds a non-zero return address.
bool env_established() {
  static jmp_buf const never = {};
  return std::memcmp(&torvex_env, &never, sizeof(jmp_buf)) != 0;
}

}  // namespace

void matrix_fail(int code) {
  if (!env_established()) torvex::fail_without_env(code);
  longjmp(torvex_env, code);
}
