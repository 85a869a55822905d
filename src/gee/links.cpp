// Inverse links and their derivatives, variance functions and
// quasi-likelihoods, each evaluated in one fixed order of operations.
#include "core/exact_fp.h"

#include <cmath>

#include "core/matrix.h"

double dident(double x) {
  return x;
}

double const1(double) {
  return 1.0;
}

double alogit(double x) {
  double e = std::exp(x);
  return e / (1.0 + e);
}

// Derivative of alogit, formed from its value p: x = 0 gives p = 0.5, hence 0.25.
double alogitxcomp(double x) {
  double p = alogit(x);
  return p * (1.0 - p);
}

double recip(double x) {
  return 1.0 / x;
}

// Derivative of recip: x = 2 gives -1 / 4.
double nqrecip(double x) {
  double sq = x * x;
  return -1.0 / sq;
}

double muxcomp(double x) {
  double comp = 1.0 - x;
  return x * comp;
}

double square(double x) {
  return x * x;
}

double qrecip(double x) {
  double sq = x * x;
  return 1.0 / sq;
}

double reciproot(double x) {
  double root = std::sqrt(x);
  return 1.0 / root;
}

// Minus half the squared residual: y = 3, mu = 1 gives 2 * (-2) * 0.5 = -2.
double ql_constv(double y, double mu) {
  double d = y - mu;
  return d * (-d) * 0.5;
}

// Needs mu > 0 even when y = 0, since log(0) * 0 is NaN.
double ql_identv(double y, double mu) {
  return std::log(mu) * y - mu;
}

// Needs 0 < mu < 1; its slope in mu is (y - mu) / muxcomp(mu).
double ql_bincomplv(double y, double mu) {
  return std::log(mu / (1.0 - mu)) * y + std::log(1.0 - mu);
}

// For mu > 0 the slope in mu is (y - mu) / square(mu), zero at mu = y.
double ql_quadrv(double y, double mu) {
  return -(y / mu) - std::log(mu);
}
