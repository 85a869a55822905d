// The comparison that orders rows in Msort_on_col. Internal to the library:
// not installed, not exported.
#ifndef TORVEX_SORT_INTERNAL_H
#define TORVEX_SORT_INTERNAL_H

namespace torvex {

// qsort callback on the doubles at a and b: -1 when a < b, 1 when a > b, 0
// otherwise (equal, or either is NaN).
int compare_key(void const* a, void const* b);

}  // namespace torvex

#endif
