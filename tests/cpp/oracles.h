// The literal forms of the restructured kernels, kept as oracles: each runs
// its algorithm step by step, exactly as written, so a faster form must give
// the same bits.
#ifndef TORVEX_TEST_ORACLES_H
#define TORVEX_TEST_ORACLES_H

#include <cmath>

#include "core/matrix.h"

namespace torvex_oracle {

// The regression in fifteen steps, each over every row before the next,
// every intermediate a matrix of its own.
inline void mreg(int G, int N, double* resp, double* pred, double* slope,
                 double* slope_se) {
  matrix X = from_S(pred, G, N);
  matrix y = from_S(resp, N, 1);
  matrix B = from_S(slope, G, 1);
  matrix S = from_S(slope_se, G, 1);
  double n = static_cast<double>(N);
  double df = n - 2.0;
  matrix xbar = newmat(G, 1);
  for (int i = 0; i < G; ++i) {
    double sum = 0.0;
    for (int j = 0; j < N; ++j) sum += X.data[i * N + j];
    xbar.data[i] = sum / n;
  }
  matrix Xc = newmat(G, N);
  for (int i = 0; i < G; ++i)
    for (int j = 0; j < N; ++j)
      Xc.data[i * N + j] = X.data[i * N + j] - xbar.data[i];
  double ysum = 0.0;
  for (int j = 0; j < N; ++j) ysum += y.data[j];
  double ybar = ysum / n;
  matrix yc = newmat(N, 1);
  for (int j = 0; j < N; ++j) yc.data[j] = y.data[j] - ybar;
  matrix SS = newmat(G, 1);
  for (int i = 0; i < G; ++i) {
    double sum = 0.0;
    for (int j = 0; j < N; ++j) sum += Xc.data[i * N + j] * Xc.data[i * N + j];
    SS.data[i] = sum;
  }
  for (int i = 0; i < G; ++i) {
    double sum = B.data[i];
    for (int j = 0; j < N; ++j) sum += Xc.data[i * N + j] * yc.data[j];
    B.data[i] = sum / SS.data[i];
  }
  to_S(B, slope);
  matrix a = newmat(G, 1);
  for (int i = 0; i < G; ++i) a.data[i] = ybar - B.data[i] * xbar.data[i];
  matrix r = newmat(G, N);
  for (int i = 0; i < G; ++i)
    for (int j = 0; j < N; ++j)
      r.data[i * N + j] =
          y.data[j] - (B.data[i] * X.data[i * N + j] + a.data[i]);
  matrix RSS = newmat(G, 1);
  for (int i = 0; i < G; ++i) {
    double sum = 0.0;
    for (int j = 0; j < N; ++j) sum += r.data[i * N + j] * r.data[i * N + j];
    RSS.data[i] = sum;
  }
  matrix s2 = newmat(G, 1);
  for (int i = 0; i < G; ++i) s2.data[i] = RSS.data[i] / df;
  for (int i = 0; i < G; ++i) S.data[i] = std::sqrt(s2.data[i] / SS.data[i]);
  to_S(S, slope_se);
}

}  // namespace torvex_oracle

#endif
