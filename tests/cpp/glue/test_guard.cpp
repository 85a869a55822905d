// The .Call roads' error guard (glue/guard.h): every kind of exception a
// routine's C++ work may throw becomes the text of an R error, and none
// leaves the guard.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "glue/guard.h"

namespace {

using torvex::screen::file_truncated;
using torvex::screen::stopped;

// Has no std::exception base, so a handler for std::exception const& does not match it; the table
// below throws it to reach the guard's fallback text.
struct no_standard_exception {};

// What the exception body() throws says, as the standard library words it.
std::string what_of(std::function<void()> const& body) {
  try {
    body();
  } catch (std::exception const& e) {
    // Copied into the returned string here, because the text what() points at may go away with the
    // exception when the handler ends.
    return e.what();
  }
  return "";
}

// One element more than max_size() makes the constructor throw std::length_error before it asks
// for storage, so this is a failure of size and not std::bad_alloc.
void too_long() {
  std::vector<double>(std::vector<double>().max_size() + 1);
}

void busy() {
  throw std::system_error(
      std::make_error_code(std::errc::device_or_resource_busy));
}

// One row of the table: body is run under the guard, returned is the result expected of it, and
// text the message expected, empty when no failure is to be recorded.
struct guard_case {
  char const* label;
  std::function<void()> body;
  bool returned;
  std::string text;
};

TEST(Guard, EveryExceptionBecomesTheTextOfAnError) {
  char const* memory = "not enough memory to fit the rows";
  std::vector<guard_case> const cases = {
      {"returns", [] {}, true, ""},
      {"stopped", [] { throw stopped(); }, false, ""},
      {"truncated", [] { throw file_truncated(7); }, false,
       "file 7 was truncated"},
      {"bad_alloc", [] { throw std::bad_alloc(); }, false, memory},
      {"vector too long", too_long, false, what_of(too_long)},
      {"invalid_argument", [] { throw std::invalid_argument("bad block"); },
       false, "bad block"},
      {"system_error", busy, false, what_of(busy)},
      {"not a std::exception", [] { throw no_standard_exception(); }, false,
       glue::unknown_failure},
      {"an int", [] { throw 42; }, false, glue::unknown_failure},
  };
  for (guard_case const& c : cases) {
    glue::failure f;
    bool returned = glue::guarded(
        f, memory,
        [](file_truncated const& e) {
          return "file " + std::to_string(e.fd) + " was truncated";
        },
        c.body);
    EXPECT_EQ(returned, c.returned) << c.label;
    // A false return does not by itself mean a failure: stopped gives returned == false with an
    // empty text, so failed() is checked against the text instead.
    EXPECT_EQ(f.failed(), !c.text.empty()) << c.label;
    EXPECT_EQ(std::string(f.text()), c.text) << c.label;
  }
}

TEST(Guard, AFailingMessageOfATruncatedFileIsTheMemoryOne) {
  // The message of a truncated file is made while memory may be short.
  glue::failure f;
  // The callback throws in its turn, and the guard must still return false, with the memory text
  // passed as its second argument.
  bool returned = glue::guarded(
      f, "out of memory",
      [](file_truncated const&) -> std::string { throw std::bad_alloc(); },
      [] { throw file_truncated(3); });
  EXPECT_FALSE(returned);
  EXPECT_STREQ(f.text(), "out of memory");
}

TEST(Guard, WithoutFilesATruncationSaysWhatItIs) {
  glue::failure f;
  EXPECT_FALSE(
      glue::guarded(f, "out of memory", [] { throw file_truncated(3); }));
  EXPECT_STREQ(f.text(), "a mapped file was truncated");
  glue::failure g;
  // A second failure object, so that the text left in f by the truncation cannot satisfy this
  // check.
  EXPECT_FALSE(glue::guarded(g, "out of memory", [] { throw 1.5; }));
  EXPECT_STREQ(g.text(), glue::unknown_failure);
}

TEST(Guard, ALongMessageIsCutToTheBuffer) {
  glue::failure f;
  std::string text(5000, 'x');
  glue::guarded(f, "out of memory", [&] { throw std::runtime_error(text); });
  EXPECT_TRUE(f.failed());
  // Of the 5000 characters thrown, the first 1023 must remain, unchanged and in order.
  EXPECT_EQ(std::string(f.text()), text.substr(0, 1023));
}

}  // namespace
