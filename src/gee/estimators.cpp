// Moment estimators of the working correlation (independence, exchangeable,
// unstructured) and of the scale, from residuals stacked by cluster.
#include "core/exact_fp.h"

#include <cstdlib>

#include "core/matrix.h"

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
  double N = static_cast<double>(r.nrow);
  double s = elsum(apply_elwise(r, square));
  return s / (N - p);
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
    // elsum(R * transp(R)) without the n x n product: each element (a, b)
    // of the product is its own sum over the columns, and the elements are
    // added in storage order.
    double all = 0.0;
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b) {
        double e = 0.0;
        for (int c = 0; c < w; ++c) e += R.data[a * w + c] * R.data[b * w + c];
        all += e;
      }
    // Element (0, 0) of transp(R) * R: the sum of squares of column 0.
    double first = 0.0;
    for (int a = 0; a < n; ++a) first += R.data[a * w] * R.data[a * w];
    S += 0.5 * (all - first);
    double nd = static_cast<double>(n);
    D += (nd * 0.5) * (nd - 1.0);
  }
  clusters.release();
  return mat11(S / ((D - p) * phi));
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
    int n = Rj.nrow;
    if (n < 2) continue;
    for (int a = 0; a < n; ++a)
      for (int b = a; b < n; ++b) {
        int s = static_cast<int>(Tj.data[a * Tj.ncol]);
        int u = static_cast<int>(Tj.data[b * Tj.ncol]);
        U.data[s * m + u] += Rj.data[a * Rj.ncol] * Rj.data[b * Rj.ncol];
        C.data[s * m + u] += 1.0;
      }
  }
  U = U + transp(U);
  C = C + transp(C);
  for (int i = 0; i < m; ++i) {
    C.data[i * m + i] = static_cast<double>(K);
    U.data[i * m + i] = U.data[i * m + i] * 0.5;
  }
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j)
      U.data[i * m + j] = U.data[i * m + j] / (C.data[i * m + j] - p);
  kill(C);
  R.release();
  T.release();
  return U;
}
