// Regresses a response on two predictor rows through the engine, then takes
// failure exits on purpose and catches them: once through torvex_try, once
// as a torvex::error thrown by torvex::checked.
#include <torvex/matrix.h>

#include <cmath>
#include <cstdio>

int main() {
  int G = 2, N = 4;
  double pred[] = {0, 3, 1, 1, 2, 4, 3, 2};  // column-major, rows 0 and 1
  double resp[] = {1, 3, 2, 5};
  // slope is read as the start values of the sums: zeros give least squares.
  double slope[2] = {0, 0}, se[2];
  mreg_engine(&G, &N, resp, pred, slope, se);
  std::printf("slopes %.6f %.6f, standard errors %.6f %.6f\n", slope[0],
              slope[1], se[0], se[1]);
  if (std::fabs(slope[0] - 1.1) > 1e-12 ||
      std::fabs(se[0] - std::sqrt(0.27)) > 1e-12)
    return 1;

  matrix X = from_S(pred, G, N);
  if (X.nrow != 2 || X.data[1] != 1.0 || length(X) != 8) return 1;

  // A step that leads away from the last value: code 37.
  int code = torvex_try([] { seq(1, 5, -1); });
  std::printf("torvex_try: failure exit %d, %s\n", code,
              torvex_code_message(code));
  if (code != torvex::seq_wrong_direction) return 1;

  // A shape mismatch, as an exception. The operands go by reference, so the
  // failure abandons nothing.
  matrix y = from_S(resp, N, 1);
  try {
    matrix wrong = torvex::checked([&] { return X - y; });
    return 1;
  } catch (torvex::error const& e) {
    std::printf("torvex::checked: %s\n", e.what());
    if (e.code() != torvex::minus_shapes_differ) return 1;
  }
  return 0;
}
