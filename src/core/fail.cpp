// The failure exit: the one way the library reports that it cannot go on.
#include "core/exact_fp.h"

#include <cstdint>
#include <cstring>

#include "core/matrix.h"
#include "core/platform.h"

jmp_buf torvex_env;

namespace {

// The code of the failure exit in progress, for torvex_try: the value that
// setjmp returns may only be tested, never stored.
int pending_code = 0;

// torvex_env holds zero bytes from load until the caller first establishes
// it, and again after torvex_try restores an environment that was never
// established; an established environment always holds a non-zero return
// address.
bool env_established() {
  static jmp_buf const never = {};
  return std::memcmp(&torvex_env, &never, sizeof(jmp_buf)) != 0;
}

// Whether the stack pointer that torvex_env holds lies below the current
// one, so that the frame which established it has certainly returned (the
// stack grows down on the platforms below).
//
// glibc stores that stack pointer mangled (PTR_MANGLE): exclusive-or with a
// per-process guard, and on x86_64 then rotated left by 17 bits. The guard is
// found as ThreadSanitizer finds it: by a setjmp whose plain stack pointer is
// known, read next to it. A second such setjmp, one frame deeper, must then
// demangle to its own stack pointer; when it does not (another layout, an
// interposed setjmp), no frame is taken for dead and the jump goes ahead as
// before. A frame that is dead but lies above the current stack pointer is
// not detected.
#if defined(__GLIBC__) && !defined(__ILP32__) && \
    (defined(__x86_64__) || defined(__aarch64__))

#if defined(__x86_64__)
constexpr int kStackSlot = 6;  // JB_RSP
#define TORVEX_READ_SP(sp) asm volatile("mov %%rsp, %0" : "=r"(sp)::"memory")
std::uintptr_t unrotate(std::uintptr_t v) {
  return (v >> 17) | (v << 47);
}
#else
constexpr int kStackSlot = 13;  // JB_SP
#define TORVEX_READ_SP(sp) asm volatile("mov %0, sp" : "=r"(sp)::"memory")
std::uintptr_t unrotate(std::uintptr_t v) {
  return v;
}
#endif

std::uintptr_t saved_sp_word(jmp_buf const& env) {
  std::uintptr_t word;
  std::memcpy(&word,
              reinterpret_cast<unsigned char const*>(&env) +
                  kStackSlot * sizeof(std::uintptr_t),
              sizeof word);
  return word;
}

struct sp_sample {
  std::uintptr_t mangled;
  std::uintptr_t plain;
};

// A setjmp's mangled stack pointer and the stack pointer itself, which stays
// the same throughout the body of a function that makes no variable-sized
// allocation.
[[gnu::noinline]] sp_sample sample_sp() {
  jmp_buf env;
  setjmp(env);
  sp_sample s;
  TORVEX_READ_SP(s.plain);
  s.mangled = saved_sp_word(env);
  return s;
}

// The same one frame deeper, at another stack pointer.
[[gnu::noinline]] sp_sample sample_sp_deeper() {
  volatile char pad[48];
  pad[0] = 0;
  sp_sample s = sample_sp();
  pad[1] = pad[0];
  return s;
}

bool env_frame_is_dead() {
  sp_sample first = sample_sp();
  std::uintptr_t guard = unrotate(first.mangled) ^ first.plain;
  sp_sample second = sample_sp_deeper();
  if ((unrotate(second.mangled) ^ guard) != second.plain) return false;
  std::uintptr_t target = unrotate(saved_sp_word(torvex_env)) ^ guard;
  std::uintptr_t current;
  TORVEX_READ_SP(current);
  return target < current;
}

#undef TORVEX_READ_SP

#else

bool env_frame_is_dead() {
  return false;
}

#endif

}  // namespace

void matrix_fail(int code) {
  if (!env_established() || env_frame_is_dead()) torvex::fail_without_env(code);
  pending_code = code != 0 ? code : 1;  // as setjmp will return it
  longjmp(torvex_env, code);
}

namespace torvex::detail {

int take_failure_code() noexcept {
  int code = pending_code;
  pending_code = 0;
  return code != 0 ? code : -1;
}

}  // namespace torvex::detail

// The texts are the comments above the codes in core/matrix.h, word for
// word; a test reads the header to hold the two together.
char const* torvex_code_message(int code) {
  switch (code) {
    case torvex::chol_not_square:
      return "chol: the operand is not square";
    case torvex::chol_negative_radicand:
      return "chol: a diagonal radicand of the factor is below 0 or not a "
             "number";
    case torvex::chol_zero_pivot:
      return "chol: a diagonal element of the factor is 0 in a row that has "
             "columns to its right";
    case torvex::cluscount_not_one_column:
      return "cluscount: the identifier column does not have exactly one "
             "column";
    case torvex::join_rows_differ:
      return "operator||: the left operand has rows, and its row count differs "
             "from the right operand's";
    case torvex::stack_columns_differ:
      return "operator/: the top operand has columns, and its column count "
             "differs from the bottom operand's";
    case torvex::delete_col_too_few:
      return "delete_col: the operand has at most one column";
    case torvex::delete_row_too_few:
      return "delete_row: the operand has at most one row";
    case torvex::extract_diag_not_square:
      return "extract_diag: the operand is not square";
    case torvex::form_diag_not_vector:
      return "form_diag: the operand has more than one row and more than one "
             "column";
    case torvex::matlog_not_positive:
      return "matlog: an element is not greater than 0 (not a number included)";
    case torvex::power_not_minus_one:
      return "operator^: the power is not -1";
    case torvex::minus_shapes_differ:
      return "operator-: the shapes differ";
    case torvex::product_shapes_differ:
      return "operator*: the left operand's column count differs from the "
             "right operand's row count; mult_like_S: the row counts differ, "
             "or neither operand is a one-column vector, or the other operand "
             "has no column";
    case torvex::plug_does_not_fit:
      return "plug: the block does not fit into the destination at the given "
             "offset";
    case torvex::plus_shapes_differ:
      return "operator+: the shapes differ";
    case torvex::plus_assign_shapes_differ:
      return "operator+=: the left operand has rows and the shapes differ";
    case torvex::rowseg_past_end:
      return "rowseg: the segment reaches past the last row, or starts past it";
    case torvex::seq_wrong_direction:
      return "seq: the step does not lead from the first value towards the "
             "last";
    case torvex::split_not_one_column:
      return "split: the identifier column does not have exactly one column";
    case torvex::cluster_rows_differ:
      return "split, LZ_exchalp, Heidel_unstr: the identifier column and the "
             "data differ in their row counts";
    case torvex::cluster_array_failed:
      return "split, LZ_exchalp, Heidel_unstr: a cluster array cannot be "
             "allocated";
    case torvex::submat_rows_not_vector:
      return "submat: the row index vector has neither exactly one row nor "
             "exactly one column";
    case torvex::submat_cols_not_vector:
      return "submat: the column index vector has neither exactly one row nor "
             "exactly one column";
    case torvex::submat_row_past_end:
      return "submat: the largest row position exceeds the last row";
    case torvex::submat_col_past_end:
      return "submat: the largest column position exceeds the last column";
    case torvex::toeplitz_not_multiple:
      return "toeplitz: the longer dimension is not a multiple of the shorter";
    case torvex::reduction_of_empty:
      return "max, min, matmaxabs: the matrix has no elements";
    case torvex::trace_more_rows:
      return "trace: the operand has more rows than columns";
    case torvex::dapply_second_smaller:
      return "dapply_elwise: the second operand has fewer rows or columns";
    case torvex::submat_rows_empty:
      return "submat: the row index vector is empty";
    case torvex::submat_cols_empty:
      return "submat: the column index vector is empty";
    case torvex::submat_row_invalid:
      return "submat: a row position is not finite or truncates below 0";
    case torvex::submat_col_invalid:
      return "submat: a column position is not finite or truncates below 0";
    case torvex::rowseg_negative:
      return "rowseg: a negative first row or count";
    case torvex::corner_out_of_range:
      return "corner: a negative r or c, or one past the matrix's shape";
    case torvex::plug_negative_offset:
      return "plug: a negative row or column offset";
    case torvex::sweep_not_square:
      return "sweep, isweep, operator^: the operand is not square";
    case torvex::ldlt_not_square:
      return "LDLt: the operand has rows and is not square";
    case torvex::symdet_not_square:
      return "symdet: the operand is not square";
    case torvex::lowutri_too_few_columns:
      return "lowutri: fewer than nrow - 1 columns";
    case torvex::sort_negative_column:
      return "Msort_on_col: a negative key column";
    case torvex::identifier_invalid:
      return "split, LZ_exchalp, Heidel_unstr: an identifier that is not a "
             "finite integral value in int range";
    case torvex::estimator_no_column:
      return "LZ_exchalp, Heidel_unstr: no column to read residuals or times "
             "from";
    case torvex::occasion_out_of_range:
      return "Heidel_unstr: an occasion outside the m x m estimate";
    case torvex::parameter_empty:
      return "exinv, fominv: the parameter matrix has no element";
    case torvex::fominv_too_few_times:
      return "fominv: the times have fewer than n rows or no column";
  }
  return "no operation fails with this code";
}
