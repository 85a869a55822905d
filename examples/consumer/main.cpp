// Regresses a response on two predictor rows through the engine, then takes a
// failure exit on purpose and catches it.
#include <torvex/matrix.h>

#include <cmath>
#include <cstdio>

int main() {
  int G = 2, N = 4;
  double pred[] = {0, 3, 1, 1, 2, 4, 3, 2};  // column-major, rows 0 and 1
  double resp[] = {1, 3, 2, 5};
  double slope[2] = {0, 0}, se[2];
  mreg_engine(&G, &N, resp, pred, slope, se);
  std::printf("slopes %.6f %.6f, standard errors %.6f %.6f\n", slope[0],
              slope[1], se[0], se[1]);
  if (std::fabs(slope[0] - 1.1) > 1e-12 ||
      std::fabs(se[0] - std::sqrt(0.27)) > 1e-12)
    return 1;

  matrix copy = from_S(pred, G, N);
  if (copy.nrow != 2 || copy.data[1] != 1.0 || length(copy) != 8) return 1;

  int code = setjmp(torvex_env);
  if (code == 0) {
    matrix_fail(37);
    return 1;  // not reached
  }
  std::printf("caught failure exit %d\n", code);
  return code == 37 ? 0 : 1;
}
