// Moment estimators of the working correlation (independence, exchangeable,
// unstructured) and of the scale, from residuals stacked by cluster.
#include "core/exact_fp.h"

#include <cstdlib>

#include "core/matrix.h"
#include "gee/kernels.h"

namespace {

// The cluster array that split makes of x by id, owned here: every slot's
// storage and then the block are released when it goes out of scope, also
// when running out of memory unwinds the estimator, or on release().
class cluster_array {
 public:
  // The array of x's clusters, count of them.
  cluster_array(matrix& x, matrix& id, int count)
      : block_(split(x, id)), count_(count) {}
  // count empty slots from calloc, as split allocates them, for the
  // three-argument split to fill. When they cannot be had, other is released
  // before the failure exit with split's code 40.
  cluster_array(int count, cluster_array& other)
      : block_(static_cast<matrix*>(
            std::calloc(static_cast<size_t>(count), sizeof(matrix)))),
        count_(count) {
    if (block_ == nullptr) {
      other.release();
      matrix_fail(40);
    }
  }
  ~cluster_array() { release(); }
  cluster_array(cluster_array const&) = delete;
  void operator=(cluster_array const&) = delete;

  matrix& operator[](int c) { return block_[c]; }
  matrix* slots() { return block_; }
  void release() {
    if (block_ == nullptr) return;
    for (int c = 0; c < count_; ++c) kill(block_[c]);
    std::free(block_);
    block_ = nullptr;
  }

 private:
  matrix* block_;
  int count_;
};

// A time index that addresses a row and column of an m x m matrix with m in
// int range: truncated toward zero it lies in 0 ... INT_MAX - 1. NaN fails.
bool usable_time(double v) {
  return v > -1.0 && v < 2147483647.0;
}

}  // namespace

matrix zeralp(matrix, matrix, matrix, double, int, matrix, double, int) {
  return mat11(0.0);
}

double LZ_scalefun(matrix r, matrix, matrix, int p) {
  // elsum(apply_elwise(r, square)) / (N - p), without the matrix of squares.
  return torvex::gee::scale_estimate(
      r.data, static_cast<std::ptrdiff_t>(r.nrow) * r.ncol, r.nrow, p);
}

matrix LZ_exchalp(matrix r, matrix id, matrix, double phi, int p, matrix,
                  double, int) {
  int k = cluscount(id);
  if (r.nrow != id.nrow) matrix_fail(39);
  // A cluster of two or more rows reads column 0 of its residuals.
  if (r.ncol == 0 && k < r.nrow) matrix_fail(67);
  cluster_array clusters(r, id, k);
  double S = 0.0;
  double D = 0.0;
  for (int j = 0; j < k; ++j) {
    matrix& R = clusters[j];
    int n = R.nrow;
    if (n < 2) continue;
    int w = R.ncol;
    // elsum(R * transp(R)) less element (0, 0) of transp(R) * R, without
    // the products.
    double const* x = R.data;
    S += 0.5 * torvex::gee::exchangeable_products(
                   n, w, 0.0, [x, w](int a, int c) { return x[a * w + c]; });
    D += torvex::gee::exchangeable_pairs(n);
  }
  clusters.release();
  return mat11(torvex::gee::exchangeable_alpha(S, D, p, phi));
}

matrix Heidel_unstr(matrix r, matrix id, matrix t, double, int p, matrix,
                    double, int) {
  int K = cluscount(id);
  // Both row counts are tested before either array is made.
  if (r.nrow != id.nrow) matrix_fail(39);
  if (t.nrow != id.nrow) matrix_fail(39);
  // Every cluster reads column 0 of the times of its last row; clusters of
  // two or more rows read column 0 of their residuals and times.
  if ((t.ncol == 0 && K > 0) || (r.ncol == 0 && K < r.nrow)) matrix_fail(67);
  cluster_array R(r, id, K);
  // The times' array is cut into slots allocated here, so that r's array is
  // not left behind when they cannot be had.
  cluster_array T(K, R);
  split(t, id, T.slots());

  // The time indices that address U and C: the last row of every cluster
  // sets the order m, and every row of a cluster of two or more rows must
  // lie below it.
  int largest = 0;
  bool usable = true;
  for (int j = 0; j < K && usable; ++j) {
    double last = T[j].data[(T[j].nrow - 1) * T[j].ncol];
    usable = usable_time(last);
    int s = usable ? static_cast<int>(last) : 0;
    if (j == 0 || s > largest) largest = s;
  }
  int m = K == 0 ? 1 : largest + 1;
  for (int j = 0; j < K && usable; ++j) {
    if (R[j].nrow < 2) continue;
    for (int a = 0; a < T[j].nrow && usable; ++a) {
      double v = T[j].data[a * T[j].ncol];
      usable = usable_time(v) && static_cast<int>(v) < m;
    }
  }
  if (!usable) {
    R.release();
    T.release();
    matrix_fail(68);
  }

  matrix U = newmat(m, m);
  matrix C = newmat(m, m);
  for (int j = 0; j < K; ++j) {
    matrix& Rj = R[j];
    matrix& Tj = T[j];
    if (Rj.nrow < 2) continue;
    torvex::gee::unstructured_add(Rj.data, Rj.ncol, Tj.data, Tj.ncol, Rj.nrow,
                                  U.data, C.data, m);
  }
  // U + transp(U) and C + transp(C), the diagonals and the quotients, in
  // U's and C's storage.
  torvex::gee::unstructured_finish(U.data, C.data, m, K, p);
  kill(C);
  R.release();
  T.release();
  return U;
}
