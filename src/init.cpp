// Registration of the native routines that the R package calls.
#define R_NO_REMAP
#include <R.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>
#include <Rinternals.h>

#include "core/matrix.h"

extern "C" SEXP mreg_call(SEXP X, SEXP y);
extern "C" SEXP screen_basis_call(SEXP y, SEXP z);
extern "C" SEXP screen_fit_call(SEXP X, SEXP y, SEXP basis, SEXP omit,
                                SEXP layout, SEXP range, SEXP threads);
extern "C" SEXP pairs_call(SEXP X, SEXP x_layout, SEXP range, SEXP Y,
                           SEXP y_layout, SEXP basis, SEXP edges, SEXP t_trans,
                           SEXP t_cis, SEXP cis, SEXP missing, SEXP block,
                           SEXP threads);
extern "C" SEXP pairs_missing_call(SEXP M, SEXP layout);
extern "C" SEXP pairs_fdr_call(SEXP p, SEXP near, SEXP tested);
extern "C" SEXP pairs_p_call(SEXP t, SEXP df);
extern "C" SEXP glm_null_call(SEXP y, SEXP z, SEXP family);
extern "C" SEXP glm_fit_call(SEXP X, SEXP layout, SEXP range, SEXP threads,
                             SEXP y, SEXP z, SEXP family, SEXP eta0, SEXP beta0,
                             SEXP omit);
extern "C" SEXP gee_fit_call(SEXP X, SEXP layout, SEXP range, SEXP threads,
                             SEXP y, SEXP z, SEXP family, SEXP beta0, SEXP omit,
                             SEXP id, SEXP times, SEXP corstr, SEXP occasions);

namespace {

R_NativePrimitiveArgType mreg_engine_types[] = {INTSXP,  INTSXP,  REALSXP,
                                                REALSXP, REALSXP, REALSXP};

R_CMethodDef const c_methods[] = {
    {"mreg_engine", reinterpret_cast<DL_FUNC>(&mreg_engine), 6,
     mreg_engine_types},
    {nullptr, nullptr, 0, nullptr}};

R_CallMethodDef const call_methods[] = {
    {"mreg_call", reinterpret_cast<DL_FUNC>(&mreg_call), 2},
    {"screen_basis_call", reinterpret_cast<DL_FUNC>(&screen_basis_call), 2},
    {"screen_fit_call", reinterpret_cast<DL_FUNC>(&screen_fit_call), 7},
    {"pairs_call", reinterpret_cast<DL_FUNC>(&pairs_call), 13},
    {"pairs_missing_call", reinterpret_cast<DL_FUNC>(&pairs_missing_call), 2},
    {"pairs_fdr_call", reinterpret_cast<DL_FUNC>(&pairs_fdr_call), 3},
    {"pairs_p_call", reinterpret_cast<DL_FUNC>(&pairs_p_call), 2},
    {"glm_null_call", reinterpret_cast<DL_FUNC>(&glm_null_call), 3},
    {"glm_fit_call", reinterpret_cast<DL_FUNC>(&glm_fit_call), 10},
    {"gee_fit_call", reinterpret_cast<DL_FUNC>(&gee_fit_call), 13},
    {nullptr, nullptr, 0}};

}  // namespace

extern "C" attribute_visible void R_init_torvex(DllInfo* dll) {
  R_registerRoutines(dll, c_methods, call_methods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, FALSE);
}
