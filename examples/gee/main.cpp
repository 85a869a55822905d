// Residuals of a regression on clustered data (say, repeated measurements on
// each of six patients) share a patient effect, so they are correlated within
// a cluster. This estimates the scale and the exchangeable correlation alpha
// from the stacked residuals, then whitens one cluster's residuals with the
// inverse of its working correlation, as an estimating-equation step does.
#include <torvex/matrix.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Six clusters of 3 to 5 observations: a cluster effect plus noise, from
// fixed numbers so that every run prints the same.
constexpr int kClusters = 6;
constexpr int kSizes[kClusters] = {3, 4, 2, 5, 3, 4};
constexpr double kEffect[kClusters] = {0.9, -0.6, 0.3, 1.2, -1.1, -0.4};

int total_rows() {
  int n = 0;
  for (int c = 0; c < kClusters; ++c) n += kSizes[c];
  return n;
}

bool close(double a, double b) {
  return std::fabs(a - b) <= 1e-12 * (1.0 + std::fabs(b));
}

}  // namespace

// The whole computation; returns the program's exit status.
int estimate() {
  int const n = total_rows();
  int const p = 2;  // the regression's parameters: intercept and slope

  // Stacked residuals r, cluster identifiers id and occasions t (0, 1, ...
  // within each cluster), one row per observation.
  matrix r = newmat(n, 1), id = newmat(n, 1), t = newmat(n, 1);
  for (int c = 0, row = 0; c < kClusters; ++c) {
    for (int k = 0; k < kSizes[c]; ++k, ++row) {
      r.data[row] = kEffect[c] + 0.5 * std::sin(3.0 * row + 1.0);
      id.data[row] = 101 + c;
      t.data[row] = k;
    }
  }

  double phi = LZ_scalefun(r, id, t, p);
  matrix alpha = LZ_exchalp(r, id, t, phi, p, matrix(), 0.0, 0);
  std::printf("%d residuals in %d clusters: scale %.6f, alpha %.6f\n", n,
              cluscount(id), phi, alpha.data[0]);

  // The same estimate by hand, over the pairs a < b within each cluster.
  matrix* cluster = split(r, id);
  int const k = cluscount(id);
  double squares = 0.0, cross = 0.0, pairs = 0.0;
  for (int i = 0; i < n; ++i) squares += r.data[i] * r.data[i];
  for (int c = 0; c < k; ++c) {
    matrix& rc = cluster[c];
    for (int a = 0; a < rc.nrow; ++a)
      for (int b = a + 1; b < rc.nrow; ++b) cross += rc.data[a] * rc.data[b];
    pairs += rc.nrow * (rc.nrow - 1) / 2;
  }
  if (!close(phi, squares / (n - p)) ||
      !close(alpha.data[0], cross / ((pairs - p) * phi))) {
    std::fprintf(stderr, "gee: the estimates disagree with the sums\n");
    return 1;
  }

  // Cluster 1 (four observations): R is 1 on the diagonal and alpha off it.
  matrix& rc = cluster[1];
  int const m = rc.nrow;
  matrix times = rowseg(t, kSizes[0], m);
  matrix Rinv = exinv(alpha, m, times);
  matrix R = newmat(m, m);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j)
      R.data[i * m + j] = i == j ? 1.0 : alpha.data[0];
  matrix check = Rinv * R;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j)
      if (!close(check.data[i * m + j], i == j ? 1.0 : 0.0)) {
        std::fprintf(stderr, "gee: exinv is not the inverse of R\n");
        return 1;
      }

  // The whitened residuals and the cluster's quadratic form r' R^-1 r / phi.
  matrix w = Rinv * rc;
  matrix q = (++rc) * w;
  std::printf("cluster 1: residuals");
  for (int i = 0; i < m; ++i) std::printf(" %.4f", rc.data[i]);
  std::printf("\n           R^-1 r   ");
  for (int i = 0; i < m; ++i) std::printf(" %.4f", w.data[i]);
  std::printf("\n           r' R^-1 r / phi = %.6f\n", q.data[0] / phi);

  for (int c = 0; c < k; ++c) kill(cluster[c]);
  std::free(cluster);
  return 0;
}

int main() {
  // A failure exit anywhere in estimate becomes a torvex::error; what
  // estimate had made by then is lost, which matters little to a program
  // about to end.
  try {
    return torvex::checked(estimate);
  } catch (torvex::error const& e) {
    std::fprintf(stderr, "gee: %s\n", e.what());
    return 1;
  }
}
