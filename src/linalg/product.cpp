// The two products between matrices: the matrix product and the column-wise
// scaling of a matrix by a vector.
#include "core/exact_fp.h"

#include <cstddef>
#include <memory>
#include <new>

#include "core/matrix.h"
#include "linalg/kernels.h"

namespace {

using torvex::lanes4;

// R(i, j) += A(i, k) B(k, j) for k = 0, 1, ... in turn, element by element,
// B read down column j: the product as written. R holds zeros on entry.
// Kept out of line, compiled on its own as the form it stands for.
TORVEX_NOINLINE void multiply_in_order(matrix const& A, matrix const& B,
                                       matrix& R) {
  for (int i = 0; i < A.nrow; ++i)
    for (int j = 0; j < B.ncol; ++j) {
      double sum = R.data[i * R.ncol + j];
      for (int k = 0; k < B.nrow; ++k)
        sum += A.data[i * A.ncol + k] * B.data[k * B.ncol + j];
      R.data[i * R.ncol + j] = sum;
    }
}

#if TORVEX_HAVE_LANES

// Operands of one product: A is m x p, B is p x n, C is m x n, all
// row-major and dense.
struct operands {
  int m, n, p;
  double const* a;
  double const* b;
  double* c;
  double const* a_row(int i) const {
    return a + static_cast<std::ptrdiff_t>(i) * p;
  }
  double const* b_row(int k) const {
    return b + static_cast<std::ptrdiff_t>(k) * n;
  }
  double* c_row(int i) const { return c + static_cast<std::ptrdiff_t>(i) * n; }
};

// Row by row of C, k by k: C(i, j) += A(i, k) B(k, j) for a whole row of B
// at a time. Each element still adds its terms in ascending k.
TORVEX_INLINE void multiply_rows(operands const& o) {
  for (int i = 0; i < o.m; ++i) {
    double* c = o.c + static_cast<std::ptrdiff_t>(i) * o.n;
    for (int k = 0; k < o.p; ++k) {
      double aik = o.a[static_cast<std::ptrdiff_t>(i) * o.p + k];
      torvex::add_scaled(c, aik, o.b + static_cast<std::ptrdiff_t>(k) * o.n,
                         o.n);
    }
  }
}

// Blocking of the packed product: tiles of mr rows by 4 * NV columns of C
// are held in registers while kc terms of each element are added; A is
// packed mc rows by kc terms, B kc terms by nc columns. The sizes keep a
// packed block of A in the inner cache and one of B in the outer cache.
constexpr int kc_max = 256;
constexpr int mc_max = 96;
constexpr int nc_max = 2048;
// Below this many multiply-adds, packing costs more than it saves.
constexpr std::ptrdiff_t packed_work_min = 48 * 48 * 48;
// Below this many terms per element, the rows of B are added whole.
constexpr int packed_terms_min = 16;

// c (row stride ldc) += the kc terms of an mr x 4 NV tile, a packed as mr
// rows of kc values, b as kc groups of 4 NV values. The rows of a lie kc
// apart so that each value is broadcast straight from memory: adjacent, the
// compiler would load them as one vector and permute it, at a third of the
// speed.
template <int mr, int NV>
TORVEX_INLINE void tile(int kc, double const* a, double const* b, double* c,
                        std::ptrdiff_t ldc) {
  lanes4 acc[mr][NV];
  TORVEX_UNROLL
  for (int r = 0; r < mr; ++r) TORVEX_UNROLL
  for (int v = 0; v < NV; ++v) torvex::load(acc[r][v], c + r * ldc + 4 * v);
  for (int k = 0; k < kc; ++k) {
    lanes4 bv[NV];
    TORVEX_UNROLL
    for (int v = 0; v < NV; ++v) torvex::load(bv[v], b + (k * NV + v) * 4);
    TORVEX_UNROLL
    for (int r = 0; r < mr; ++r) {
      lanes4 av;
      torvex::splat(av, a[r * kc + k]);
      TORVEX_UNROLL
      for (int v = 0; v < NV; ++v) {
        lanes4 t = av * bv[v];
        acc[r][v] = acc[r][v] + t;
      }
    }
  }
  TORVEX_UNROLL
  for (int r = 0; r < mr; ++r) TORVEX_UNROLL
  for (int v = 0; v < NV; ++v) torvex::store(c + r * ldc + 4 * v, acc[r][v]);
}

// A tile cut by the edge of C, rows x cols of it inside: through a full
// tile of zeros padding, whose lanes outside are never stored.
template <int mr, int NV>
TORVEX_INLINE void edge_tile(int kc, double const* a, double const* b,
                             double* c, std::ptrdiff_t ldc, int rows,
                             int cols) {
  constexpr int nr = 4 * NV;
  double edge[mr * nr];
  TORVEX_UNROLL
  for (int r = 0; r < mr; ++r)
    for (int q = 0; q < nr; ++q)
      edge[r * nr + q] = r < rows && q < cols ? c[r * ldc + q] : 0.0;
  tile<mr, NV>(kc, a, b, edge, nr);
  for (int r = 0; r < rows; ++r)
    for (int q = 0; q < cols; ++q) c[r * ldc + q] = edge[r * nr + q];
}

// Terms pc ... pc + kc - 1 of columns jc ... jc + nc - 1 of B, packed in
// groups of nr columns: kc runs of nr values each, zeros past the last
// column.
template <int nr>
TORVEX_INLINE void pack_b(operands const& o, int pc, int kc, int jc, int nc,
                          double* bpack) {
  for (int jr = 0; jr < nc; jr += nr) {
    double* dst = bpack + static_cast<std::ptrdiff_t>(jr / nr) * kc * nr;
    int cols = nc - jr < nr ? nc - jr : nr;
    for (int k = 0; k < kc; ++k) {
      double const* src = o.b_row(pc + k) + jc + jr;
      for (int c = 0; c < nr; ++c) dst[k * nr + c] = c < cols ? src[c] : 0.0;
    }
  }
}

// Terms pc ... pc + kc - 1 of rows ic ... ic + mc - 1 of A, packed in groups
// of mr rows: mr runs of kc values each, zeros past the last row.
template <int mr>
TORVEX_INLINE void pack_a(operands const& o, int ic, int mc, int pc, int kc,
                          double* apack) {
  for (int ir = 0; ir < mc; ir += mr) {
    double* dst = apack + static_cast<std::ptrdiff_t>(ir / mr) * kc * mr;
    int rows = mc - ir < mr ? mc - ir : mr;
    TORVEX_UNROLL
    for (int r = 0; r < mr; ++r) {
      double const* src = o.a_row(ic + ir + r) + pc;
      for (int k = 0; k < kc; ++k) dst[r * kc + k] = r < rows ? src[k] : 0.0;
    }
  }
}

// The kc terms of the packed blocks added to rows ic ... ic + mc - 1 and
// columns jc ... jc + nc - 1 of C, tile by tile.
template <int mr, int NV>
TORVEX_INLINE void multiply_block(operands const& o, int ic, int mc, int jc,
                                  int nc, int kc, double const* apack,
                                  double const* bpack) {
  constexpr int nr = 4 * NV;
  for (int jr = 0; jr < nc; jr += nr) {
    double const* bp = bpack + static_cast<std::ptrdiff_t>(jr / nr) * kc * nr;
    int cols = nc - jr < nr ? nc - jr : nr;
    for (int ir = 0; ir < mc; ir += mr) {
      double const* ap = apack + static_cast<std::ptrdiff_t>(ir / mr) * kc * mr;
      int rows = mc - ir < mr ? mc - ir : mr;
      double* c = o.c_row(ic + ir) + jc + jr;
      if (rows == mr && cols == nr)
        tile<mr, NV>(kc, ap, bp, c, o.n);
      else
        edge_tile<mr, NV>(kc, ap, bp, c, o.n, rows, cols);
    }
  }
}

// The packed product. Over the blocks of kc terms, in ascending order, each
// element of C goes on from the sum the previous block left in it, so its
// terms are still added one at a time in ascending k, starting from the
// zero of newmat.
template <int mr, int NV>
TORVEX_INLINE void multiply_packed(operands const& o, double* apack,
                                   double* bpack) {
  for (int jc = 0; jc < o.n; jc += nc_max) {
    int nc = o.n - jc < nc_max ? o.n - jc : nc_max;
    for (int pc = 0; pc < o.p; pc += kc_max) {
      int kc = o.p - pc < kc_max ? o.p - pc : kc_max;
      pack_b<4 * NV>(o, pc, kc, jc, nc, bpack);
      for (int ic = 0; ic < o.m; ic += mc_max) {
        int mc = o.m - ic < mc_max ? o.m - ic : mc_max;
        pack_a<mr>(o, ic, mc, pc, kc, apack);
        multiply_block<mr, NV>(o, ic, mc, jc, nc, kc, apack, bpack);
      }
    }
  }
}

// Small products go row by row; larger ones packed, when the packing
// buffers can be had.
template <int mr, int NV>
TORVEX_INLINE void multiply_fast(operands const& o) {
  std::ptrdiff_t work = static_cast<std::ptrdiff_t>(o.m) * o.n * o.p;
  if (work >= packed_work_min && o.p >= packed_terms_min && o.n >= 4 * NV &&
      o.m >= mr) {
    int kc = o.p < kc_max ? o.p : kc_max;
    int nc = o.n < nc_max ? o.n : nc_max;
    std::ptrdiff_t bsize = static_cast<std::ptrdiff_t>(kc) * (nc + 4 * NV);
    std::ptrdiff_t asize = static_cast<std::ptrdiff_t>(kc) * (mc_max + mr);
    std::unique_ptr<double[]> bpack(new (std::nothrow) double[bsize]);
    std::unique_ptr<double[]> apack(new (std::nothrow) double[asize]);
    if (bpack && apack) {
      multiply_packed<mr, NV>(o, apack.get(), bpack.get());
      return;
    }
  }
  multiply_rows(o);
}

#if TORVEX_HAVE_AVX2
TORVEX_TARGET_AVX2 void multiply_avx2(operands const& o) {
  multiply_fast<4, 2>(o);
}
#endif

void multiply_portable(operands const& o) {
  multiply_fast<4, 1>(o);
}

#endif

}  // namespace

namespace torvex {

void multiply_fast(matrix const& A, matrix const& B, matrix& R, int isa) {
#if TORVEX_HAVE_LANES
  operands o{A.nrow, B.ncol, A.ncol, A.data, B.data, R.data};
#if TORVEX_HAVE_AVX2
  if (use_avx2(isa)) return multiply_avx2(o);
#endif
  (void)isa;
  multiply_portable(o);
#else
  (void)isa;
  multiply_in_order(A, B, R);
#endif
}

}  // namespace torvex

matrix operator*(matrix A, matrix B) {
  if (A.ncol != B.nrow) matrix_fail(30);
  matrix R = newmat(A.nrow, B.ncol);
  if (R.nrow == 0 || R.ncol == 0 || A.ncol == 0) return R;
  std::ptrdiff_t count = static_cast<std::ptrdiff_t>(R.nrow) * R.ncol;
  torvex::redo_if_nan(
      R.data, count,
      [&] {
        torvex::multiply_fast(A, B, R, torvex::isa_best);
        return true;
      },
      [&] {
        for (std::ptrdiff_t k = 0; k < count; ++k) R.data[k] = 0.0;
        multiply_in_order(A, B, R);
      });
  return R;
}

matrix mult_like_S(matrix A, matrix B) {
  if (A.nrow != B.nrow) matrix_fail(30);
  matrix* v;
  matrix* M;
  if (A.ncol == 1) {
    if (B.ncol < 1) matrix_fail(30);
    v = &A;
    M = &B;
  } else if (B.ncol == 1) {
    if (A.ncol < 1) matrix_fail(30);
    v = &B;
    M = &A;
  } else {
    matrix_fail(30);
  }
  matrix R = newmat(M->nrow, M->ncol);
  for (int i = 0; i < R.nrow; ++i)
    for (int j = 0; j < R.ncol; ++j)
      R.data[i * R.ncol + j] = M->data[i * M->ncol + j] * v->data[i];
  return R;
}
