// The working-correlation steps of the row-wise estimating equations, done in
// place on a row's residuals and times: the runs that split cuts, the
// correlation estimates of LZ_exchalp and Heidel_unstr, and the inverses of
// fominv and of the unstructured correlation. The arithmetic is the
// library's own kernels' (gee/kernels.h, which LZ_scalefun, LZ_exchalp,
// Heidel_unstr, exinv and fominv wrap, and the in-place sweep of
// linalg/sweep_internal.h, which isweep wraps); what is here walks a row's
// clusters as runs, so that a fit, which calls them for every cluster of
// every iteration of every row, makes no matrix per cluster. Every function
// here is safe from any thread (the fits run on worker threads): none takes
// the library's failure exit or touches shared state. Called by gee.cpp
// only.
#ifndef TORVEX_SCREEN_GEE_H
#define TORVEX_SCREEN_GEE_H

#include <cfloat>
#include <cmath>
#include <vector>

#include "screen/fixed_exp.h"
#include "screen/glm.h"

namespace torvex {
namespace screen {

// The clusters of a row: the first position and the number of positions of
// each run of equal identifiers.
struct cluster_runs {
  std::vector<int> start, size;
  int count() const { return static_cast<int>(start.size()); }
};

// inverse_link(f, eta) into mu and variance(f, mu) into v, true when
// valid_mean(f, mu): the operations of alogit and muxcomp (binomial), aexp
// (Poisson) and dident (gaussian), with exp from fixed_exp as inverse_link
// takes it, inline, since a fit makes them for every observation of every
// iteration.
inline bool mean_and_variance(glm_family f, double eta, double& mu, double& v) {
  if (f == glm_family::binomial) {
    double e;
    fixed_exp(e, eta);
    mu = e / (1.0 + e);
    if (!(mu > 0.0 && mu < 1.0)) return false;
    double comp = 1.0 - mu;
    v = mu * comp;
    return true;
  }
  if (f == glm_family::poisson) {
    fixed_exp(mu, eta);
    v = mu;
    return mu > 0.0 && mu <= DBL_MAX;
  }
  mu = eta;
  v = 1.0;
  return std::isfinite(mu);
}

// The runs of id[0 ... n - 1] that split(x, id) cuts x into
// (torvex::gee::identifier_runs), for identifiers that are whole numbers in
// int range, into c (what it held before is dropped).
void cut_clusters(double const* id, int n, cluster_runs& c);

// The sum of x over each cluster of c, from 0 in ascending order, into
// out[k] for the k-th; runs of four clusters of one size side by side.
void cluster_totals(double const* x, cluster_runs const& c, double* out);

// The element of LZ_exchalp(r, id, t, phi, p, ...) for the column r cut into
// the clusters c: the sum over clusters of two or more positions of the
// products of their pairs, over (pairs - p) phi.
double exchangeable_estimate(double const* r, cluster_runs const& c, double phi,
                             int p);

// Heidel_unstr(r, id, t, phi, p, ...) for the column r and the times t (whole
// numbers from 0, ascending within each cluster) cut into the clusters c:
// returns its order m and leaves it row-major in u (m * m elements); count
// is work of as many.
int unstructured_estimate(double const* r, double const* t,
                          cluster_runs const& c, int p, std::vector<double>& u,
                          std::vector<double>& count);

// rho^k for a whole k >= 0, by repeated squaring along the binary digits of
// k from the lowest: about log2(k) products, in an order fixed by k alone,
// so the same bits on every machine (pow's are the platform's, and a product
// per unit of k takes a time that grows with k).
inline double whole_power(double rho, long long k) {
  double result = 1.0, base = rho;
  while (k > 0) {
    if (k & 1) result *= base;
    k >>= 1;
    if (k > 0) base *= base;
  }
  return result;
}

// powers[k] = whole_power(rho, k) for k < count (powers resized to count).
void ar1_powers(double rho, int count, std::vector<double>& powers);

// The sweep of the m x m matrix with 1 on its diagonal and powers[|t[a] -
// t[b]|] off it, t whole numbers, into into (resized to m * m, row-major;
// its storage reused): fominv(mat11(rho), m, t)'s kernels with the powers
// of rho taken from the table, so that with powers[k] = pow(rho, k) it
// gives fominv's bits.
void ar1_inverse(double const* powers, int m, double const* t,
                 std::vector<double>& into);

// The sweep of the m x m matrix with 1 on its diagonal and full(t[a], t[b])
// off it (full row-major, occasions x occasions), into into as ar1_inverse:
// the inverse of the unstructured correlation at the times t.
void unstructured_inverse(double const* full, int occasions, double const* t,
                          int m, std::vector<double>& into);

}  // namespace screen
}  // namespace torvex

#endif
