// Registration of the native routines that the R package calls, and the
// routine that gives R the screens' shared numbers and codes.
#define R_NO_REMAP
#include <R.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>
#include <Rinternals.h>

#include "core/matrix.h"
#include "screen/constants.h"
#include "screen/glm.h"
#include "screen/source.h"

// These declarations are written out by hand, and extern "C" functions link by name alone, so a
// parameter added to a definition elsewhere draws no error here. Change the definition, this
// declaration and the count in call_methods together.
extern "C" SEXP mreg_call(SEXP X, SEXP y);
extern "C" SEXP constants_call();
extern "C" SEXP screen_fit_call(SEXP X, SEXP model, SEXP layout, SEXP range,
                                SEXP threads);
extern "C" SEXP pairs_call(SEXP X, SEXP x_layout, SEXP range, SEXP Y,
                           SEXP y_layout, SEXP Z, SEXP edges, SEXP t_trans,
                           SEXP t_cis, SEXP cis, SEXP missing, SEXP block,
                           SEXP threads);
extern "C" SEXP pairs_missing_call(SEXP M, SEXP layout);
extern "C" SEXP pairs_fdr_call(SEXP p, SEXP near, SEXP tested);
extern "C" SEXP pairs_p_call(SEXP t, SEXP df);
extern "C" SEXP glm_null_call(SEXP model);
extern "C" SEXP glm_fit_call(SEXP X, SEXP layout, SEXP range, SEXP threads,
                             SEXP model);
extern "C" SEXP gee_fit_call(SEXP X, SEXP layout, SEXP range, SEXP threads,
                             SEXP model);

namespace {

// One name and value pair of a table that codes() turns into a named R vector; Rf_mkChar copies
// the text, so R keeps no pointer to name.
struct code {
  char const* name;
  int value;
};

// An integer vector of the codes, named.
template <int n>
SEXP codes(code const (&all)[n]) {
  // Both vectors stay protected through the loop because each Rf_mkChar may allocate and so start
  // R's collector.
  SEXP out = PROTECT(Rf_allocVector(INTSXP, n));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, n));
  for (int i = 0; i < n; ++i) {
    INTEGER(out)[i] = all[i].value;
    SET_STRING_ELT(names, i, Rf_mkChar(all[i].name));
  }
  Rf_setAttrib(out, R_NamesSymbol, names);
  // The result goes back unprotected, so the caller has to store or protect it before anything
  // else allocates.
  UNPROTECT(2);
  return out;
}

}  // namespace

// The screens' numbers and codes (screen/constants.h and the enumerations
// of the screens' headers), as a named list: R/constants.R reads them from
// here once, so that R never writes one of them again.
extern "C" SEXP constants_call() {
  using namespace torvex::screen;
  code const status[] = {{"fitted", fitted},
                         {"no_slope", no_slope},
                         {"no_se", no_se},
                         {"not_converged", not_converged}};
  code const layouts[] = {
      {"rows", static_cast<int>(layout::predictor_rows)},
      {"columns", static_cast<int>(layout::predictor_columns)}};
  code const families[] = {
      {"binomial", static_cast<int>(glm_family::binomial)},
      {"poisson", static_cast<int>(glm_family::poisson)},
      {"gaussian", static_cast<int>(glm_family::gaussian)}};
  code const structures[] = {
      {"independence", static_cast<int>(corr_structure::independence)},
      {"exchangeable", static_cast<int>(corr_structure::exchangeable)},
      {"ar1", static_cast<int>(corr_structure::ar1)},
      {"unstructured", static_cast<int>(corr_structure::unstructured)}};
  code const pair_block[] = {{"predictors", pair_block_predictors},
                             {"responses", pair_block_responses}};
  // The position of a name here is the index its value is stored under below: "pair_block" is
  // fourth, so its codes go to element 3. Inserting a name means renumbering the SET_VECTOR_ELT
  // calls after it.
  char const* names[] = {"alias_tolerance", "critical_slack", "block_elements",
                         "pair_block",      "status",         "layout",
                         "family",          "corstr"};
  // Taken from the array, so a new name lengthens the list by itself, but its element stays NULL
  // until a SET_VECTOR_ELT fills it.
  int const count = sizeof names / sizeof names[0];
  SEXP out = PROTECT(Rf_allocVector(VECSXP, count));
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, count));
  for (int i = 0; i < count; ++i) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
  Rf_setAttrib(out, R_NamesSymbol, nm);
  SET_VECTOR_ELT(out, 0, Rf_ScalarReal(alias_tolerance));
  SET_VECTOR_ELT(out, 1, Rf_ScalarReal(critical_slack));
  // Passed as a double, which holds whole numbers exactly up to 2^53, beyond the range of R's
  // 32-bit integers.
  SET_VECTOR_ELT(out, 2, Rf_ScalarReal(static_cast<double>(block_elements)));
  // The unprotected vector from codes() is stored at once in out, which is protected, so no
  // allocation comes between.
  SET_VECTOR_ELT(out, 3, codes(pair_block));
  SET_VECTOR_ELT(out, 4, codes(status));
  SET_VECTOR_ELT(out, 5, codes(layouts));
  SET_VECTOR_ELT(out, 6, codes(families));
  SET_VECTOR_ELT(out, 7, codes(structures));
  UNPROTECT(2);
  return out;
}

namespace {

// The argument types of mreg_engine, in order, which R checks on a .C call; there must be as many
// as the 6 given in c_methods.
R_NativePrimitiveArgType mreg_engine_types[] = {INTSXP,  INTSXP,  REALSXP,
                                                REALSXP, REALSXP, REALSXP};

// R reads each table up to its row with a null name, so that row has to stay last.
R_CMethodDef const c_methods[] = {
    {"mreg_engine", reinterpret_cast<DL_FUNC>(&mreg_engine), 6,
     mreg_engine_types},
    {nullptr, nullptr, 0, nullptr}};

// The number is the count of SEXP arguments, checked by R at each .Call: pairs_call takes 13, from
// X to threads. A count that differs from the definition would have the routine called with the
// wrong arguments.
R_CallMethodDef const call_methods[] = {
    {"mreg_call", reinterpret_cast<DL_FUNC>(&mreg_call), 2},
    {"constants_call", reinterpret_cast<DL_FUNC>(&constants_call), 0},
    {"screen_fit_call", reinterpret_cast<DL_FUNC>(&screen_fit_call), 5},
    {"pairs_call", reinterpret_cast<DL_FUNC>(&pairs_call), 13},
    {"pairs_missing_call", reinterpret_cast<DL_FUNC>(&pairs_missing_call), 2},
    {"pairs_fdr_call", reinterpret_cast<DL_FUNC>(&pairs_fdr_call), 3},
    {"pairs_p_call", reinterpret_cast<DL_FUNC>(&pairs_p_call), 2},
    {"glm_null_call", reinterpret_cast<DL_FUNC>(&glm_null_call), 1},
    {"glm_fit_call", reinterpret_cast<DL_FUNC>(&glm_fit_call), 5},
    {"gee_fit_call", reinterpret_cast<DL_FUNC>(&gee_fit_call), 5},
    {nullptr, nullptr, 0}};

}  // namespace

// R finds this by its name, R_init_ followed by the library's name, and runs it on loading;
// attribute_visible keeps it exported even when other symbols are hidden.
extern "C" attribute_visible void R_init_torvex(DllInfo* dll) {
  // The two null tables are those for .Fortran and .External, which have no routines here.
  R_registerRoutines(dll, c_methods, call_methods, nullptr, nullptr);
  // Limits lookup to the registered routines, so one left out of the tables can't be found by
  // name.
  R_useDynamicSymbols(dll, FALSE);
  // FALSE still lets R code name a routine by a character string as well as by a symbol object.
  R_forceSymbols(dll, FALSE);
}
