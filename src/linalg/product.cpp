// The two products between matrices: the matrix product and the column-wise
// scaling of a matrix by a vector.
#include "core/exact_fp.h"

#include <memory>
#include <new>

#include "core/matrix.h"
#include "linalg/kernels.h"

namespace {

// R(i, j) += A(i, k) B(k, j) for k = 0, 1, ... in turn, element by element,
// B read down column j: the product as written. R holds zeros on entry.
// Kept out of line, compiled on its own as the form it stands for.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
void multiply_in_order(matrix const& A, matrix const& B, matrix& R) {
  for (int i = 0; i < A.nrow; ++i)
    for (int j = 0; j < B.ncol; ++j) {
      double sum = R.data[i * R.ncol + j];
      for (int k = 0; k < B.nrow; ++k)
        sum += A.data[i * A.ncol + k] * B.data[k * B.ncol + j];
      R.data[i * R.ncol + j] = sum;
    }
}

#if TORVEX_LANES

// Operands of one product: A is m x p, B is p x n, C is m x n, all
// row-major and dense.
struct operands {
  int m, n, p;
  double const* a;
  double const* b;
  double* c;
};

// Row by row of C, k by k: C(i, j) += A(i, k) B(k, j) for a whole row of B
// at a time. Each element still adds its terms in ascending k.
TORVEX_INLINE void multiply_rows(operands const& o) {
  for (int i = 0; i < o.m; ++i) {
    double* c = o.c + static_cast<long>(i) * o.n;
    for (int k = 0; k < o.p; ++k) {
      double aik = o.a[static_cast<long>(i) * o.p + k];
      torvex::add_scaled(c, aik, o.b + static_cast<long>(k) * o.n, o.n);
    }
  }
}

// Blocking of the packed product: tiles of mr rows by 4 * NV columns of C
// are held in registers while kc terms of each element are added; A is
// packed mc rows by kc terms, B kc terms by nc columns.
constexpr int kc_max = 256;
constexpr int mc_max = 96;
constexpr int nc_max = 2048;

// c (row stride ldc) += the kc terms of an mr x 4 NV tile, a packed as mr
// rows of kc values, b as kc groups of 4 NV values. The rows of a lie kc
// apart so that each value is broadcast straight from memory: adjacent, the
// compiler would load them as one vector and permute it, at a third of the
// speed.
template <int mr, int NV>
TORVEX_INLINE void tile(int kc, double const* a, double const* b, double* c,
                        long ldc) {
  lanes4 acc[mr][NV];
  TORVEX_UNROLL
  for (int r = 0; r < mr; ++r) TORVEX_UNROLL
  for (int v = 0; v < NV; ++v) torvex::load4(acc[r][v], c + r * ldc + 4 * v);
  for (int k = 0; k < kc; ++k) {
    lanes4 bv[NV];
    TORVEX_UNROLL
    for (int v = 0; v < NV; ++v) torvex::load4(bv[v], b + (k * NV + v) * 4);
    TORVEX_UNROLL
    for (int r = 0; r < mr; ++r) {
      lanes4 av;
      torvex::splat4(av, a[r * kc + k]);
      TORVEX_UNROLL
      for (int v = 0; v < NV; ++v) {
        lanes4 t = av * bv[v];
        acc[r][v] = acc[r][v] + t;
      }
    }
  }
  TORVEX_UNROLL
  for (int r = 0; r < mr; ++r) TORVEX_UNROLL
  for (int v = 0; v < NV; ++v) torvex::store4(c + r * ldc + 4 * v, acc[r][v]);
}

// The packed product. Over the blocks of kc terms, in ascending order, each
// element of C goes on from the sum the previous block left in it, so its
// terms are still added one at a time in ascending k, starting from the
// zero of newmat. Padding of partial tiles with zeros only feeds lanes that
// are never stored.
template <int mr, int NV>
TORVEX_INLINE void multiply_packed(operands const& o, double* apack,
                                   double* bpack) {
  constexpr int nr = 4 * NV;
  double edge[mr * nr];
  for (int jc = 0; jc < o.n; jc += nc_max) {
    int nc = o.n - jc < nc_max ? o.n - jc : nc_max;
    for (int pc = 0; pc < o.p; pc += kc_max) {
      int kc = o.p - pc < kc_max ? o.p - pc : kc_max;
      for (int jr = 0; jr < nc; jr += nr) {
        double* dst = bpack + static_cast<long>(jr / nr) * kc * nr;
        int cols = nc - jr < nr ? nc - jr : nr;
        for (int k = 0; k < kc; ++k) {
          double const* src = o.b + static_cast<long>(pc + k) * o.n + jc + jr;
          for (int c = 0; c < nr; ++c)
            dst[k * nr + c] = c < cols ? src[c] : 0.0;
        }
      }
      for (int ic = 0; ic < o.m; ic += mc_max) {
        int mc = o.m - ic < mc_max ? o.m - ic : mc_max;
        for (int ir = 0; ir < mc; ir += mr) {
          double* dst = apack + static_cast<long>(ir / mr) * kc * mr;
          int rows = mc - ir < mr ? mc - ir : mr;
          TORVEX_UNROLL
          for (int r = 0; r < mr; ++r) {
            double const* src = o.a + static_cast<long>(ic + ir + r) * o.p + pc;
            for (int k = 0; k < kc; ++k)
              dst[r * kc + k] = r < rows ? src[k] : 0.0;
          }
        }
        for (int jr = 0; jr < nc; jr += nr) {
          double const* bp = bpack + static_cast<long>(jr / nr) * kc * nr;
          int cols = nc - jr < nr ? nc - jr : nr;
          for (int ir = 0; ir < mc; ir += mr) {
            double const* ap = apack + static_cast<long>(ir / mr) * kc * mr;
            int rows = mc - ir < mr ? mc - ir : mr;
            double* c = o.c + static_cast<long>(ic + ir) * o.n + jc + jr;
            if (rows == mr && cols == nr) {
              tile<mr, NV>(kc, ap, bp, c, o.n);
              continue;
            }
            TORVEX_UNROLL
            for (int r = 0; r < mr; ++r)
              for (int q = 0; q < nr; ++q)
                edge[r * nr + q] = r < rows && q < cols
                                       ? c[static_cast<long>(r) * o.n + q]
                                       : 0.0;
            tile<mr, NV>(kc, ap, bp, edge, nr);
            for (int r = 0; r < rows; ++r)
              for (int q = 0; q < cols; ++q)
                c[static_cast<long>(r) * o.n + q] = edge[r * nr + q];
          }
        }
      }
    }
  }
}

// Small products go row by row; larger ones packed, when the packing
// buffers can be had.
template <int mr, int NV>
TORVEX_INLINE void multiply_fast(operands const& o) {
  long work = static_cast<long>(o.m) * o.n * o.p;
  if (work >= 48L * 48 * 48 && o.p >= 16 && o.n >= 4 * NV && o.m >= mr) {
    int kc = o.p < kc_max ? o.p : kc_max;
    int nc = o.n < nc_max ? o.n : nc_max;
    long bsize = static_cast<long>(kc) * (nc + 4 * NV);
    long asize = static_cast<long>(kc) * (mc_max + mr);
    std::unique_ptr<double[]> bpack(new (std::nothrow) double[bsize]);
    std::unique_ptr<double[]> apack(new (std::nothrow) double[asize]);
    if (bpack && apack) {
      multiply_packed<mr, NV>(o, apack.get(), bpack.get());
      return;
    }
  }
  multiply_rows(o);
}

#if TORVEX_AVX2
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
#if TORVEX_LANES
  operands o{A.nrow, B.ncol, A.ncol, A.data, B.data, R.data};
#if TORVEX_AVX2
  if (isa != 0 && have_avx2()) {
    multiply_avx2(o);
    return;
  }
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
  torvex::multiply_fast(A, B, R, 1);
  // Only a NaN's payload can depend on the order of the operands, so a
  // result with a NaN is made again exactly as written.
  if (torvex::any_nan(R.data, static_cast<long>(R.nrow) * R.ncol)) {
    for (long k = 0; k < static_cast<long>(R.nrow) * R.ncol; ++k)
      R.data[k] = 0.0;
    multiply_in_order(A, B, R);
  }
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
