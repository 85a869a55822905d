#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus into fuzz/corpus: for every operation
family two short inputs that load a few matrices (a 3 x 3 matrix, an index
vector, a cluster identifier column with its residuals and times) and then
call it, so that a run starts with every family reached."""
import hashlib
import os

OPERATIONS = [
    "load", "lifetime", "newmat", "host", "builders", "arith", "maps",
    "reductions", "joins", "submat", "blocks", "patterned", "sort",
    "products", "sweep", "factor", "links", "clusters", "estimators",
    "inverses", "engine",
]


def load(slot, nrow, ncol, values):
    # Values below 160 decode as the small integers value % 10; 160 and up
    # pick special values (169 is NaN, 170 +Inf, 161 -0).
    assert len(values) == nrow * ncol
    return bytes([0, slot, nrow, ncol] + list(values))


PREFIX = (load(0, 3, 3, [4, 2, 1, 2, 5, 3, 1, 3, 6]) +
          load(1, 1, 2, [2, 0]) +
          load(2, 5, 1, [1, 1, 2, 2, 2]) +
          load(3, 5, 1, [1, 2, 3, 4, 5]))

# Operand and choice bytes after the operation's number: slots first, then
# kinds and integers; the second variant picks other operands and kinds.
VARIANTS = [bytes([0, 1, 2, 3, 0, 1, 2, 0, 1, 2]),
            bytes([3, 2, 0, 1, 4, 5, 1, 3, 2, 1])]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "corpus")
    os.makedirs(out, exist_ok=True)
    for index, name in enumerate(OPERATIONS):
        for number, tail in enumerate(VARIANTS):
            data = PREFIX + bytes([index]) + tail
            if name == "clusters":
                data = PREFIX + bytes([index, 3, 2, number + 1])
            if name == "estimators":
                data = PREFIX + bytes([index, 3, 2, 3, 1, 0, number + 2])
            with open(os.path.join(out, f"{name}-{number}"), "wb") as f:
                f.write(data)
    # Hostile values: NaN, infinities and -0 in the 3 x 3 matrix, through
    # the linear algebra and the maps.
    hostile = (load(0, 3, 3, [169, 2, 1, 2, 170, 3, 1, 3, 161]) +
               bytes([OPERATIONS.index("sweep"), 0, 1, 0]) +
               bytes([OPERATIONS.index("factor"), 0, 0]) +
               bytes([OPERATIONS.index("maps"), 0, 0, 5]))
    with open(os.path.join(out, "hostile-values"), "wb") as f:
        f.write(hostile)


if __name__ == "__main__":
    main()
