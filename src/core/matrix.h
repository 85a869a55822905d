// Torvex: a small dense-matrix library with value semantics, and the row-wise
// regression engine mreg_engine, whose pointer arguments are those of R's .C
// interface (the R package registers it for .C; its mreg() reaches it
// through a .Call routine of its screens).
//
//   #include <torvex/matrix.h>
//
//   matrix A = newmat(2, 2), b = newmat(2, 1);
//   A.data[0] = 4, A.data[1] = 1, A.data[2] = 1, A.data[3] = 3;  // row-major
//   b.data[0] = 1, b.data[1] = 2;
//   matrix x;
//   int code = torvex_try([&] { x = (A ^ -1) * b; });  // solves A x = b
//   if (code != 0) std::printf("%s\n", torvex_code_message(code));
//
//   try {  // the same with exceptions
//     matrix y = torvex::checked([&] { return (A ^ -1) * b; });
//   } catch (torvex::error const& e) {
//     std::printf("code %d: %s\n", e.code(), e.what());
//   }
//
// What a C++ user must know:
//   * An operation that cannot go on takes a failure exit: a longjmp to
//     torvex_env carrying a code from the table under "Failure exit", never
//     a return value or an exception. Call the library under torvex_try or
//     torvex::checked, which establish the environment for the call and put
//     back the caller's afterwards, so that they nest.
//   * A failure exit runs no destructor. Matrices alive in the frames it
//     abandons are never destroyed and their storage is lost: the library's
//     own temporaries, operands passed by value (the copies the caller
//     made) and the matrices local to the function run by torvex_try.
//     Matrices outside that function stay valid, and an operand passed by
//     reference is as it was.
//   * An environment established by setjmp(torvex_env) itself is valid only
//     until the function that established it returns: establish it again
//     before calling on. A failure exit with no valid environment, one never
//     established or restored to its zero bytes by torvex_try, or (with
//     glibc on x86_64 and aarch64) one whose frame lies below the current
//     stack, does not jump: see matrix_fail. A returned frame above the
//     current stack cannot be told from a live one and is jumped into.
//   * C allows setjmp only as the whole controlling expression of an if,
//     switch or loop (if (setjmp(torvex_env)) ..., switch (setjmp(...))),
//     negated by ! or compared with an integer constant there, or as an
//     expression statement. int code = setjmp(torvex_env) is none of these:
//     torvex_try hands back the code instead.
//   * The library serves one thread at a time: there is one torvex_env for
//     the process and no lock. A failure exit in one thread while another
//     has established the environment crashes the process.
//     mreg_engine, which never takes a failure exit and keeps no state, is
//     safe from any thread: calls on different arrays may run at once.
//   * Running out of memory throws std::bad_alloc, which the library does
//     not catch and torvex_try lets through, restoring the environment.
//
// Conventions that hold for every declaration below:
//   * Storage is row-major: element (i, j) of m is m.data[i * m.ncol + j].
//   * Positions count from 0; positions held in doubles are truncated toward
//     zero.
//   * An operand taken by value is a private copy; an operand taken by
//     reference is left unchanged unless its comment says otherwise.
//   * Every returned matrix is a new value that owns its storage.
//   * Sums run one term at a time in ascending index order, starting from 0.
//   * Codes of failure exits are listed beside each operation; an operation
//     whose comment names no code never takes a failure exit.
#ifndef TORVEX_MATRIX_H
#define TORVEX_MATRIX_H

#include <csetjmp>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

// The library's exported names. On Windows its own objects (built with
// TORVEX_BUILDING) export them from the DLL, a program linking the DLL
// imports them, and one linking the static archive (TORVEX_STATIC) needs
// neither; elsewhere they are the visible symbols of the shared library.
// A copy of the library compiled into another shared object (TORVEX_STATIC,
// as the R package's is) marks them for neither, so that with hidden
// visibility they stay inside it.
#if defined(_WIN32)
#if defined(TORVEX_BUILDING)
#define TORVEX_API __declspec(dllexport)
#elif defined(TORVEX_STATIC)
#define TORVEX_API
#else
#define TORVEX_API __declspec(dllimport)
#endif
#elif (defined(__GNUC__) || defined(__clang__)) && !defined(TORVEX_STATIC)
#define TORVEX_API __attribute__((visibility("default")))
#else
#define TORVEX_API
#endif

// ---------------------------------------------------------------------------
// Value type and lifetime

// A dense matrix of doubles. A matrix with elements owns exactly one block of
// nrow * ncol doubles; an empty one (no elements) owns none and has null data.
class TORVEX_API matrix {
 public:
  int nrow;
  int ncol;
  double* data;

  // 0 x 0, owns nothing.
  matrix();
  // Deep copy. Throws std::bad_alloc when the block cannot be had.
  matrix(matrix const& source);
  // Releases the block, if any.
  ~matrix();
  // Becomes a deep copy of source. The new block is allocated before the old
  // one is released, so a std::bad_alloc leaves this matrix as it was.
  void operator=(matrix source);

  // Rows and columns selected by two index vectors (one row or one column
  // each, a 1 x 1 counting as one row); result R x C, the vectors' element
  // counts, element (i, j) = this(rows[i], cols[j]), positions truncated
  // toward zero, repeats and any order allowed. This matrix is unchanged.
  // Codes, in the order tested: 41 row vector not a vector, 42 column vector
  // not a vector; for the row vector then 49 no elements, 51 a position not
  // finite or below 0 after truncation (x <= -1), 43 largest position past
  // the last row; then the same for the column vector with 50, 52 and 44.
  matrix submat(matrix rows, matrix cols);
  // All rows (the vector 0 ... nrow - 1), the selected columns; the int is
  // ignored. Codes 42, 50, 52, 44, and 49 on a source without rows.
  matrix submat(int unused, matrix cols);
  // The selected rows, all columns (the vector 0 ... ncol - 1); the int is
  // ignored. Codes 41, 49, 51, 43, and 50 on a source without columns.
  matrix submat(matrix rows, int unused);
};

// nrow x ncol matrix of zeros. Throws std::bad_alloc for a negative count or
// one whose element count or byte size overflows; never a smaller block.
TORVEX_API matrix newmat(int nrow, int ncol);
// Releases m's storage and leaves it 0 x 0. Safe to repeat.
TORVEX_API void kill(matrix& m);
// 1 when nrow == ncol (0 x 0 included), else 0.
TORVEX_API int is_square(matrix& m);
// The element count nrow * ncol.
TORVEX_API int length(matrix& m);

// ---------------------------------------------------------------------------
// Failure exit

extern "C" {
// Where every failure exit lands. Zero bytes until the caller establishes it
// with setjmp(torvex_env); a non-zero return of that setjmp is an error code.
TORVEX_API extern jmp_buf torvex_env;
}

// longjmp(torvex_env, code). It does not jump when torvex_env holds no valid
// environment: zero bytes (never established, or restored so by torvex_try),
// or, with glibc on x86_64 and aarch64, a stack pointer below the current
// one, whose frame has returned. The plain build then writes one line naming
// the code to standard error and aborts the process; the R build raises an
// R error naming the code.
[[noreturn]] TORVEX_API void matrix_fail(int code);

namespace torvex {

// The failure codes by name; the comment above each is its meaning, as
// torvex_code_message gives it.
enum failure : int {
  // chol: the operand is not square
  chol_not_square = 2,
  // chol: a diagonal radicand of the factor is below 0 or not a number
  chol_negative_radicand = 3,
  // chol: a diagonal element of the factor is 0 in a row that has columns
  // to its right
  chol_zero_pivot = 4,
  // cluscount: the identifier column does not have exactly one column
  cluscount_not_one_column = 5,
  // operator||: the left operand has rows, and its row count differs from
  // the right operand's
  join_rows_differ = 8,
  // operator/: the top operand has columns, and its column count differs
  // from the bottom operand's
  stack_columns_differ = 9,
  // delete_col: the operand has at most one column
  delete_col_too_few = 11,
  // delete_row: the operand has at most one row
  delete_row_too_few = 12,
  // extract_diag: the operand is not square
  extract_diag_not_square = 14,
  // form_diag: the operand has more than one row and more than one column
  form_diag_not_vector = 15,
  // matlog: an element is not greater than 0 (not a number included)
  matlog_not_positive = 24,
  // operator^: the power is not -1
  power_not_minus_one = 26,
  // operator-: the shapes differ
  minus_shapes_differ = 28,
  // operator*: the left operand's column count differs from the right
  // operand's row count; mult_like_S: the row counts differ, or neither
  // operand is a one-column vector, or the other operand has no column
  product_shapes_differ = 30,
  // plug: the block does not fit into the destination at the given offset
  plug_does_not_fit = 31,
  // operator+: the shapes differ
  plus_shapes_differ = 32,
  // operator+=: the left operand has rows and the shapes differ
  plus_assign_shapes_differ = 33,
  // rowseg: the segment reaches past the last row, or starts past it
  rowseg_past_end = 36,
  // seq: the step does not lead from the first value towards the last
  seq_wrong_direction = 37,
  // split: the identifier column does not have exactly one column
  split_not_one_column = 38,
  // split, LZ_exchalp, Heidel_unstr: the identifier column and the data
  // differ in their row counts
  cluster_rows_differ = 39,
  // split, LZ_exchalp, Heidel_unstr: a cluster array cannot be allocated
  cluster_array_failed = 40,
  // submat: the row index vector has neither exactly one row nor exactly
  // one column
  submat_rows_not_vector = 41,
  // submat: the column index vector has neither exactly one row nor exactly
  // one column
  submat_cols_not_vector = 42,
  // submat: the largest row position exceeds the last row
  submat_row_past_end = 43,
  // submat: the largest column position exceeds the last column
  submat_col_past_end = 44,
  // toeplitz: the longer dimension is not a multiple of the shorter
  toeplitz_not_multiple = 45,
  // max, min, matmaxabs: the matrix has no elements
  reduction_of_empty = 46,
  // trace: the operand has more rows than columns
  trace_more_rows = 47,
  // dapply_elwise: the second operand has fewer rows or columns
  dapply_second_smaller = 48,
  // submat: the row index vector is empty
  submat_rows_empty = 49,
  // submat: the column index vector is empty
  submat_cols_empty = 50,
  // submat: a row position is not finite or truncates below 0
  submat_row_invalid = 51,
  // submat: a column position is not finite or truncates below 0
  submat_col_invalid = 52,
  // rowseg: a negative first row or count
  rowseg_negative = 53,
  // corner: a negative r or c, or one past the matrix's shape
  corner_out_of_range = 54,
  // plug: a negative row or column offset
  plug_negative_offset = 55,
  // sweep, isweep, operator^: the operand is not square
  sweep_not_square = 56,
  // LDLt: the operand has rows and is not square
  ldlt_not_square = 57,
  // symdet: the operand is not square
  symdet_not_square = 58,
  // lowutri: fewer than nrow - 1 columns
  lowutri_too_few_columns = 59,
  // Msort_on_col: a negative key column
  sort_negative_column = 60,
  // split, LZ_exchalp, Heidel_unstr: an identifier that is not a finite
  // integral value in int range
  identifier_invalid = 66,
  // LZ_exchalp, Heidel_unstr: no column to read residuals or times from
  estimator_no_column = 67,
  // Heidel_unstr: an occasion outside the m x m estimate
  occasion_out_of_range = 68,
  // exinv, fominv: the parameter matrix has no element
  parameter_empty = 69,
  // fominv: the times have fewer than n rows or no column
  fominv_too_few_times = 70,
};

}  // namespace torvex

// The meaning of a failure code as the table above states it, for instance
// "operator+: the shapes differ" for 32; "no operation fails with this code"
// for any other int. The text is static and never null.
TORVEX_API char const* torvex_code_message(int code);

namespace torvex::detail {

// Copies torvex_env when made and puts the copy back when it goes, however
// its scope is left: by a return, a failure exit landing in it, or an
// exception passing through.
class env_keeper {
 public:
  env_keeper() noexcept { std::memcpy(saved_, torvex_env, sizeof saved_); }
  ~env_keeper() { std::memcpy(torvex_env, saved_, sizeof saved_); }
  env_keeper(env_keeper const&) = delete;
  env_keeper& operator=(env_keeper const&) = delete;

 private:
  jmp_buf saved_;
};

// The code of the failure exit that has just landed, which matrix_fail
// keeps for it; -1 when the jump came from elsewhere.
TORVEX_API int take_failure_code() noexcept;

}  // namespace torvex::detail

// Runs f() with torvex_env established and returns 0 when f returns, or the
// code of the failure exit taken in f. The caller's environment, whatever it
// was, zero bytes included, is put back before torvex_try returns, so calls
// nest and an environment never outlives its torvex_try. What f had made
// before a failure exit is lost (see "What a C++ user must know"). An
// exception thrown in f, std::bad_alloc among them, passes through.
template <typename F>
int torvex_try(F&& f) {
  torvex::detail::env_keeper keeper;
  if (setjmp(torvex_env) == 0) {
    std::forward<F>(f)();
    return 0;
  }
  return torvex::detail::take_failure_code();
}

namespace torvex {

// A failure exit as an exception: code() is the failure code, what() names it
// as "Torvex failure 32: operator+: the shapes differ".
class error : public std::runtime_error {
 public:
  explicit error(int code)
      : std::runtime_error("Torvex failure " + std::to_string(code) + ": " +
                           torvex_code_message(code)),
        code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// Runs f() under torvex_try and returns what f returns (by value); a failure
// exit in f becomes a torvex::error thrown from here. It cleans up nothing
// more than the failure exit itself does: what f had made when it failed,
// the operands it passed by value included, is lost, while the caller's
// matrices outside f stay valid. Keep f to the calls that may fail.
template <typename F>
auto checked(F&& f) -> std::decay_t<std::invoke_result_t<F&>> {
  using result = std::decay_t<std::invoke_result_t<F&>>;
  if constexpr (std::is_void_v<result>) {
    if (int code = torvex_try(f)) throw error(code);
  } else {
    std::optional<result> value;
    if (int code = torvex_try([&] { value.emplace(f()); })) throw error(code);
    return std::move(*value);
  }
}

}  // namespace torvex

// ---------------------------------------------------------------------------
// Host array exchange (column-major arrays, as R passes them)

// nrow x ncol matrix whose element (i, j) is x[j * nrow + i]. Reads exactly
// nrow * ncol doubles; x is not changed.
TORVEX_API matrix from_S(double* x, int nrow, int ncol);
// Writes m column by column: out[j * m.nrow + i] = m(i, j). Nothing else in
// out is touched.
TORVEX_API void to_S(matrix m, double* out);

// ---------------------------------------------------------------------------
// Row-wise regression engine

extern "C" {
// slope is read: on entry its *npred values are the start values of the
// cross-product sums, so pass zeros for ordinary least squares (anything
// else shifts the slopes, without a word). Row-wise simple regression, its
// arguments passed as R's .C passes them: for each of the *npred rows of the
// column-major *npred x *nobs array pred, regresses resp on that row and
// writes the slope to slope[i] and its standard error to slope_se[i]. Never
// takes a failure exit. When the four arrays lie apart it never throws,
// whatever the memory left. An output may share storage with an input or
// with the other output: the results are then those of copying every array
// before writing (slopes first), through a buffer of 2 * npred doubles whose
// allocation may throw std::bad_alloc. The arrays' lengths are not checked.
// A negative *nobs, which counts no observations, writes NaN to every
// element of both output arrays. *npred <= 0 writes nothing.
TORVEX_API void mreg_engine(int* npred, int* nobs, double* resp, double* pred,
                            double* slope, double* slope_se);
}

// ---------------------------------------------------------------------------
// Builders

// 1 x 1 matrix holding x.
TORVEX_API matrix mat11(double x);
// 1 x 1 matrix holding k converted to double (exact for every int).
TORVEX_API matrix mat11(int k);
// 1 x n row of the n arguments in order, n = 1 ... 16.
TORVEX_API matrix make_row(double a1);
TORVEX_API matrix make_row(double a1, double a2);
TORVEX_API matrix make_row(double a1, double a2, double a3);
TORVEX_API matrix make_row(double a1, double a2, double a3, double a4);
TORVEX_API matrix make_row(double a1, double a2, double a3, double a4,
                           double a5);
TORVEX_API matrix make_row(double a1, double a2, double a3, double a4,
                           double a5, double a6);
TORVEX_API matrix make_row(double a1, double a2, double a3, double a4,
                           double a5, double a6, double a7);
TORVEX_API matrix make_row(double a1, double a2, double a3, double a4,
                           double a5, double a6, double a7, double a8);
TORVEX_API matrix make_row(double a1, double a2, double a3, double a4,
                           double a5, double a6, double a7, double a8,
                           double a9);
TORVEX_API matrix make_row(double a1, double a2, double a3, double a4,
                           double a5, double a6, double a7, double a8,
                           double a9, double a10);
TORVEX_API matrix make_row(double a1, double a2, double a3, double a4,
                           double a5, double a6, double a7, double a8,
                           double a9, double a10, double a11);
TORVEX_API matrix make_row(double a1, double a2, double a3, double a4,
                           double a5, double a6, double a7, double a8,
                           double a9, double a10, double a11, double a12);
TORVEX_API matrix make_row(double a1, double a2, double a3, double a4,
                           double a5, double a6, double a7, double a8,
                           double a9, double a10, double a11, double a12,
                           double a13);
TORVEX_API matrix make_row(double a1, double a2, double a3, double a4,
                           double a5, double a6, double a7, double a8,
                           double a9, double a10, double a11, double a12,
                           double a13, double a14);
TORVEX_API matrix make_row(double a1, double a2, double a3, double a4,
                           double a5, double a6, double a7, double a8,
                           double a9, double a10, double a11, double a12,
                           double a13, double a14, double a15);
TORVEX_API matrix make_row(double a1, double a2, double a3, double a4,
                           double a5, double a6, double a7, double a8,
                           double a9, double a10, double a11, double a12,
                           double a13, double a14, double a15, double a16);
// Row from, from + by, ... up to to, which is an element only when
// |to - from| is a multiple of |by|. Code 37, tested before anything is made,
// when by <= 0 and from < to, or by >= 0 and from > to. from == to gives (to)
// whatever the step, 0 included. The span is taken in 64 bits, so extreme
// ints are safe; a row longer than INT_MAX throws std::bad_alloc.
TORVEX_API matrix seq(int from, int to, int by);
// n x n identity.
TORVEX_API matrix ident(int n);
// n x n exchange matrix: ones on the anti-diagonal.
TORVEX_API matrix Kmat(int n);
// n x 1 column of ones.
TORVEX_API matrix col_1s(int n);

// ---------------------------------------------------------------------------
// Elementwise arithmetic

// Elementwise sum left(i, j) + right(i, j). Code 32 when the shapes differ.
TORVEX_API matrix operator+(matrix left, matrix right);
// Elementwise difference left(i, j) - right(i, j); both operands unchanged.
// Code 28 when the shapes differ.
TORVEX_API matrix operator-(matrix& left, matrix& right);
// Adds right into left in place; right is unchanged. A left operand with no
// rows (whatever its columns) becomes a copy of right, whatever right's
// shape. Otherwise code 33 when the shapes differ; left is then unchanged.
TORVEX_API void operator+=(matrix& left, matrix& right);
// Subtracts right from left in place; right is unchanged. When the shapes
// differ (an empty left included) it writes
// "Torvex: -= encounters improp dimensioned args. Die.\n" to standard error
// as one block, leaves left unchanged and returns; no failure exit.
TORVEX_API void operator-=(matrix& left, matrix& right);
// s + m(i, j); m is unchanged.
TORVEX_API matrix operator+(double s, matrix& m);
// s - m(i, j), the scalar minus the element; m is unchanged.
TORVEX_API matrix operator-(double s, matrix& m);
// s * m(i, j).
TORVEX_API matrix operator*(double s, matrix m);
// s * m(i, j), the same bits as s * m.
TORVEX_API matrix operator*(matrix m, double s);

// ---------------------------------------------------------------------------
// Elementwise maps and reductions

// f(m(i, j)); f is called exactly once per element, in storage order, and
// never for an empty m.
TORVEX_API matrix apply_elwise(matrix m, double (*f)(double));
// f(a(i, j), b(i, j)) over a's shape, a's element first, in storage order; b
// is read at a's positions by its own ncol (only its top-left block when it
// is larger). Code 48 when b has fewer rows or fewer columns than a.
TORVEX_API matrix dapply_elwise(matrix a, matrix b,
                                double (*f)(double, double));
// |m(i, j)|, the sign bit cleared: -0 gives +0, NaN stays NaN.
TORVEX_API matrix matabs(matrix& m);
// sqrt(m(i, j)); negative elements give NaN, no failure.
TORVEX_API matrix matsqrt(matrix& m);
// exp(m(i, j)).
TORVEX_API matrix matexp(matrix& m);
// log(m(i, j)). Code 24 at the first element in storage order that is not
// > 0 (NaN included).
TORVEX_API matrix matlog(matrix& m);
// Largest element: starts from the first in storage order and takes an
// element only when strictly greater, so ties keep the earlier one and NaN
// elements are passed over unless the first is NaN. Code 46 when m has no
// elements.
TORVEX_API double max(matrix& m);
// Smallest element, the mirror of max. Code 46 when m has no elements.
TORVEX_API double min(matrix& m);
// Sum of all elements in storage order from 0; 0 for an empty matrix.
TORVEX_API double elsum(matrix m);
// Sum of m(i, i) for i < nrow, from 0; 0 when nrow is 0. Code 47 when m has
// more rows than columns: positions (i, i) past the last column do not exist.
TORVEX_API double trace(matrix m);
// Largest absolute value: max of apply_elwise(m, fabs). Never negative; NaN
// only when the first element is NaN. Code 46 (from max) when m is empty.
TORVEX_API double matmaxabs(matrix m);

// ---------------------------------------------------------------------------
// Transposition and concatenation

// ncol x nrow transpose: t(i, j) = m(j, i).
TORVEX_API matrix transp(matrix m);
// Prefix ++ is the transpose, not an increment (there is no postfix form); m
// itself is not changed.
TORVEX_API matrix operator++(matrix m);
// Side by side: row i is left's row i followed by right's. A left operand
// with no rows (whatever its columns) gives a copy of right, whatever right's
// shape. Code 8 when left has rows and the row counts differ.
TORVEX_API matrix operator||(matrix left, matrix right);
// top stacked on bottom; both are unchanged. A top operand with no columns
// (whatever its rows) gives a copy of bottom, whatever bottom's shape.
// Code 9 when top has columns and the column counts differ.
TORVEX_API matrix operator/(matrix& top, matrix& bottom);

// ---------------------------------------------------------------------------
// Blocks, segments and deletion

// Rows first ... first + count - 1 of m, all columns. Code 36 when
// first + count > nrow or first > nrow (first == nrow with count 0 gives
// 0 x ncol); then code 53 when first or count is negative.
TORVEX_API matrix rowseg(matrix& m, int first, int count);
// Top-left r x c block of m. Code 54 when r or c is negative, r > nrow or
// c > ncol.
TORVEX_API matrix corner(matrix& m, int r, int c);
// Overwrites dest with block at (row, col); the rest of dest is untouched.
// Code 31 when col + block.ncol > dest.ncol, then when row + block.nrow >
// dest.nrow; then code 55 when row or col is negative. Any failure leaves
// dest untouched.
TORVEX_API void plug(matrix block, matrix& dest, int row, int col);
// m without row r; any r outside 0 ... nrow - 1 removes the last row.
// Code 12 when nrow <= 1.
TORVEX_API matrix delete_row(matrix m, int r);
// m without column c; any c outside 0 ... ncol - 1 removes the last column.
// Code 11 when ncol <= 1, never 12.
TORVEX_API matrix delete_col(matrix m, int c);

// ---------------------------------------------------------------------------
// Diagonals and patterned matrices

// The diagonal of a square matrix as an n x 1 column, A(k, k) for k < n
// (0 x 1 for 0 x 0). Code 14 when A is not square; nothing is built.
TORVEX_API matrix extract_diag(matrix A);
// m x m diagonal matrix, m = nrow * ncol, whose (k, k) is v's k-th element
// in storage order; a row and a column give the same matrix, and an operand
// without elements gives 0 x 0. Code 15 when v has more than one row and
// more than one column; nothing is built.
TORVEX_API matrix form_diag(matrix v);
// n x n diagonal matrix of a row or column vector, tested in this order: one
// column and not one row is a column, used as it is; one row (1 x 1 and 1 x 0
// included) is a row, and v is replaced by its transpose, so the caller then
// holds the column. Any other shape (0 x 0 included) writes
// "Torvex: vec2diag: need arg with 1 row or 1 col\n" to standard error as one
// block and returns 0 x 0, leaving v unchanged; no failure exit.
TORVEX_API matrix vec2diag(matrix& v);
// Copy of A, which is unchanged, with 0 at every element where |i - j| >= w:
// w = 1 keeps the diagonal, w = 0 gives all zeros, w >= the order a copy.
// The same rule holds for a non-square A (every row, the rows from ncol on
// too) and for a negative w, which keeps nothing.
TORVEX_API matrix band(matrix& A, int w);
// n x n unit lower-triangular matrix, n = A.nrow, carrying A(j, i) for j > i;
// A's diagonal and upper triangle are not read. Code 59 when n > 1 and A has
// fewer than n - 1 columns, so that the strict lower triangle is not all
// there; nothing is built.
TORVEX_API matrix lowutri(matrix A);
// Block Toeplitz matrix. With more rows than
// columns M is a first block column of q blocks A(p) of b x b (b = ncol):
// block (i, j) is A(i - j) below the diagonal, A(j - i)' above it. Otherwise
// M is a first block row (b = nrow): A(i - j)' below, A(j - i) above. Block
// (i, i) is A(0); a vector v gives v(|i - j|), a square M a copy. Code 45 when
// the longer dimension is not a multiple of the shorter. An M without rows or
// without columns has blocks of size 0 and gives 0 x 0.
TORVEX_API matrix toeplitz(matrix M);

// ---------------------------------------------------------------------------
// Sorting rows by a column

// Copy of m, which is unchanged, with its whole rows in ascending order of
// column k, by qsort, so rows with equal keys come in no particular order.
// Tested in this order: k > ncol gives 0 x 0; k < 0 takes code 60; a matrix
// without rows gives 0 x ncol (k == ncol takes code 44); otherwise k == ncol
// takes code 44 from submat. Rows whose key is NaN, which compares equal to
// every key, are kept out of the sort and follow all the others in their own
// order, so every row of m appears exactly once.
TORVEX_API matrix Msort_on_col(matrix& m, int k);
// Compares the two addresses themselves, as unsigned, not what they point to:
// -1 when a is lower, 1 when higher, 0 when the same. Nothing uses it.
TORVEX_API int compare(void const* a, void const* b);

// ---------------------------------------------------------------------------
// Products

// A.nrow x B.ncol matrix product: element (i, j) starts at 0 and adds
// A(i, k) * B(k, j) for k = 0 ... B.nrow - 1, one term at a time. Code 30
// when A.ncol != B.nrow; nothing is built. Empty inner dimension: zeros.
TORVEX_API matrix operator*(matrix A, matrix B);
// M(i, j) * v(i, 0) for the matrix operand M and the one-column vector v.
// Tested in this order, each failure code 30: the row counts differ; A has
// one column, so A is the vector (also when B has one column too), and B has
// none; neither has one column; B is the vector and A has no column.
TORVEX_API matrix mult_like_S(matrix A, matrix B);

// ---------------------------------------------------------------------------
// Sweep operator and inversion
// The sweep step on pivot k divides row k by d = a(k, k); then for every
// other row i in ascending order, with b = a(i, k), it sets a(i, j) =
// a(i, j) - a(k, j) * b for j = 0 ... n - 1 and then a(i, k) = -b / d; last
// a(k, k) = 1 / d. The full sweep takes k = 0 ... n - 1 once each; it is the
// inverse when every leading principal minor is nonzero. No pivot search and
// no test of d: a zero pivot spreads infinities and NaNs, which are returned
// as they come.

// Copy of A swept on every pivot in turn. Code 56 when A is not square.
TORVEX_API matrix sweep(matrix A);
// Sweeps A in its own storage (its data pointer and shape stay), with the
// bits of sweep. From order 64 on it takes work rows of about 17n doubles
// (33n from order about 3400; at most 1 % of A from order about 1800) and,
// when they cannot be had, goes one pivot at a time without them, so it
// never runs out of memory. Code 56 when A is not square; A is then
// unchanged.
TORVEX_API void isweep(matrix& A);
// The inverse of A, sweep of a copy; A is unchanged. Code 26 when p != -1,
// tested first; then code 56 from sweep when A is not square.
TORVEX_API matrix operator^(matrix& A, int p);

// ---------------------------------------------------------------------------
// Factorisations and determinant
// None pivots or checks symmetry.

// Upper-triangular U with U'U = A, from A's upper triangle and diagonal; the
// result is 0 below the diagonal. Row j: t = A(j, j) minus the sum of the
// squares above it in column j; codes, in the order tested: 2 A not square,
// before anything is made; 3 t < 0 or NaN; 4 t == 0 in a row with columns to
// its right (a zero in the last diagonal place is kept). 0 x 0 gives 0 x 0.
TORVEX_API matrix chol(matrix A);
// A = L D L' from A's lower triangle and diagonal, packed: D on the
// diagonal, L (unit diagonal not stored) below it, A's upper triangle above,
// unchanged. No pivot is tested. An A without rows gives a copy of itself;
// otherwise code 57 when A is not square.
TORVEX_API matrix LDLt(matrix A);
// 1 x 1 determinant as the product d(0) d(1) ... d(n - 1), from the left, of
// the pivots of the full sweep of a copy of A, which is unchanged. A zero
// pivot before the last makes it non-finite. 0 x 0 gives 1, the empty
// product; code 58 when A is not square.
TORVEX_API matrix symdet(matrix& A);

// ---------------------------------------------------------------------------
// Link, variance and quasi-likelihood functions
// Shaped for apply_elwise and dapply_elwise; the quasi-likelihoods take the
// observation y first and the mean mu second. Each is evaluated in the order
// shown, with no special case: IEEE arithmetic and exp, log and sqrt decide
// outside a formula's domain (recip(0) is an infinity, alogit of a large x,
// where exp overflows, is NaN). None takes a failure exit.

TORVEX_API double dident(double x);       // x
TORVEX_API double const1(double x);       // 1, x not read (NaN too)
TORVEX_API double alogit(double x);       // e / (1 + e), e = exp(x)
TORVEX_API double alogitxcomp(double x);  // p * (1 - p), p = alogit(x)
TORVEX_API double recip(double x);        // 1 / x
TORVEX_API double nqrecip(double x);      // -1 / (x * x)
TORVEX_API double muxcomp(double x);      // x * (1 - x)
TORVEX_API double square(double x);       // x * x
TORVEX_API double qrecip(double x);       // 1 / (x * x)
TORVEX_API double reciproot(double x);    // 1 / sqrt(x)
// d * (-d) * 0.5, d = y - mu: variance 1.
TORVEX_API double ql_constv(double y, double mu);
// log(mu) * y - mu: variance mu.
TORVEX_API double ql_identv(double y, double mu);
// log(mu / (1 - mu)) * y + log(1 - mu): variance mu (1 - mu).
TORVEX_API double ql_bincomplv(double y, double mu);
// -(y / mu) - log(mu): variance mu^2.
TORVEX_API double ql_quadrv(double y, double mu);

// ---------------------------------------------------------------------------
// Cluster handling
// A cluster identifier column has one column and one row per observation; a
// cluster is a maximal run of adjacent equal identifiers (1, 2, 1 is three
// clusters), numbered from 0 top to bottom. split takes identifiers that are
// finite integral values in int range, for which its exact comparisons and
// the truncated ones of cluscount find the same runs.

// Number of runs in id: each identifier is compared with the previous run's
// key, the first identifier of that run truncated toward zero, so 1.5, 1.5
// counts 2. An identifier whose truncation is no int (NaN, outside the int
// range) is never converted: its key equals nothing. 0 when id has no rows.
// Code 5 when id does not have exactly one column.
TORVEX_API int cluscount(matrix& id);
// One matrix per cluster of id, the rows of x in order with all its columns,
// in a block of k = cluscount(id) slots from calloc(k, sizeof(matrix)), all
// filled. The caller owns it and releases it: kill(block[c]) for c < k, then
// free(block). Codes, in the order tested, before anything is allocated: 38
// id not one column; 39 id.nrow != x.nrow; 66 an identifier that is not a
// finite integral value in int range; 40 calloc returned null. No rows: the
// zero-length block that calloc(0, ...) gave.
TORVEX_API matrix* split(matrix& x, matrix& id);
// The same into the caller's out, which must hold cluscount(id) valid
// matrices; each written slot is assigned, releasing what it held. Returns
// the number of slots written, 0 for no rows. Codes 38, 39, 66 as above,
// before any slot is written.
TORVEX_API int split(matrix& x, matrix& id, matrix* out);

// ---------------------------------------------------------------------------
// Working-correlation estimators
// One signature for the family, (r, id, t, phi, p, unused, unused, unused):
// residuals r in one column, stacked by the clusters of id; times t, whose
// first column holds 0-based occasions, ascending within a cluster; the
// scale phi; p regression parameters, subtracted from every divisor. The
// last three arguments are read by none. Every cluster array is released
// before the estimator returns. Divisors of 0 are divided by all the same.

// 1 x 1 zero (independence); reads nothing, cannot fail.
TORVEX_API matrix zeralp(matrix r, matrix id, matrix t, double phi, int p,
                         matrix, double, int);
// 1 x 1 exchangeable alpha, S / ((D - p) * phi), over the clusters of two or
// more rows: S adds 0.5 * (elsum(R * R') - (R' * R)(0, 0)) for each
// cluster's R, the sum of r_a * r_b over pairs a < b for one column; D adds
// (n * 0.5) * (n - 1), the pairs. t is not read. Codes, in order: 5 from
// cluscount; 39 r.nrow != id.nrow; 67 r has no column and a cluster has two
// or more rows, whose column 0 would be read; 66, 40 from split.
TORVEX_API matrix LZ_exchalp(matrix r, matrix id, matrix t, double phi, int p,
                             matrix, double, int);
// m x m unstructured estimate, m = 1 + the largest occasion (truncated) in
// the last row of a cluster (1 with no clusters). Over the clusters of two
// or more rows, the pairs a <= b add r_a * r_b to U(s, u) and 1 to C(s, u)
// for their occasions s, u; then U + U', C + C', the diagonal of C set to
// the number of all clusters K and that of U halved, and U(i, j) divided by
// C(i, j) - p. phi is not read. Codes, in order: 5 from cluscount; 39
// r.nrow != id.nrow, then t.nrow != id.nrow, both before any array is made;
// 67 t has no column while there are clusters, or r has none and a cluster
// has two or more rows; 66 from split; 40 when r's array or then t's cannot
// be allocated, r's released first; 68, after both arrays are released, an
// occasion read that is NaN, truncates below 0, is INT_MAX or more, or lies
// past the largest last-row occasion.
TORVEX_API matrix Heidel_unstr(matrix r, matrix id, matrix t, double phi, int p,
                               matrix, double, int);
// Scale: elsum(apply_elwise(r, square)) / (r.nrow - p), all of r's elements
// over its number of rows. Its second and third arguments are not read.
TORVEX_API double LZ_scalefun(matrix r, matrix, matrix, int p);

// ---------------------------------------------------------------------------
// Working-correlation inverses
// One signature for the family, (a, n, t): the parameter a(0, 0), the order
// n >= 0, and the cluster's times in the first column of t. The result is a
// new n x n matrix. No test for singular input: it gives infinities and NaN.

// n x n identity; reads neither matrix.
TORVEX_API matrix mident(matrix a, int n, matrix t);
// Inverse of the n x n exchangeable correlation (1 on the diagonal, alpha =
// a(0, 0) elsewhere): with d = (n - 2) alpha and e = ((n - 1) alpha) alpha -
// d - 1, -(d + 1) / e on the diagonal and alpha / e off it; 0 x 0 for n = 0.
// t is not read. Code 69 when a has no element.
TORVEX_API matrix exinv(matrix a, int n, matrix t);
// Inverse, through sweep, of the n x n matrix with 1 on the diagonal and
// pow(rho, |t(i, 0) - t(j, 0)|) off it, rho = a(0, 0). Codes, in order: 69
// a has no element; 70 n >= 2 and t has fewer than n rows or no column.
TORVEX_API matrix fominv(matrix a, int n, matrix t);

#endif
