# The argument checks at the door of mreg(): every bad argument stops with the
# package's error naming it, before anything reaches compiled code.

set.seed(20)
good_X <- matrix(rnorm(3 * 8, mean = 1), nrow = 3)
good_y <- rnorm(8)

# The one table of bad arguments: list(label, the arguments of mreg(), the
# argument the message must name).
bad_cases <- list(
  list("character X", list(matrix(letters[1:24], nrow = 3), good_y), "X"),
  list("factor X", list(factor(1:8), good_y), "X"),
  list("list X", list(as.list(1:24), good_y), "X"),
  list("NULL X", list(NULL, good_y), "X"),
  list("complex X",
       list(matrix(complex(real = 1:24, imaginary = 1), nrow = 3), good_y),
       "X"),
  list("raw X", list(matrix(as.raw(1:24), nrow = 3), good_y), "X"),
  list("data.frame X with a text column",
       list(data.frame(a = c("p", "q", "r"), b = 1:3, c = 4:6), good_y[1:2]),
       "X"),
  list("data.frame X with a factor column",
       list(data.frame(a = factor(c("p", "q", "r")), b = 1:3, c = 4:6),
            good_y[1:2]), "X"),
  list("vector X", list(rnorm(8), good_y), "X"),
  list("three-way array X", list(array(rnorm(24), c(3, 4, 2)), good_y), "X"),
  list("X with 0 columns",
       list(matrix(numeric(0), nrow = 3, ncol = 0), numeric(0)), "y"),
  list("y of another length", list(good_X, good_y[-1]), "y"),
  list("y longer than a row", list(good_X, c(good_y, 1)), "y"),
  list("1 observation", list(good_X[, 1, drop = FALSE], good_y[1]), "y"),
  list("2 observations", list(good_X[, 1:2], good_y[1:2]), "y"),
  list("character y", list(good_X, letters[1:8]), "y"),
  list("factor y", list(good_X, factor(1:8)), "y"),
  list("list y", list(good_X, as.list(good_y)), "y"),
  list("NULL y", list(good_X, NULL), "y"),
  list("complex y", list(good_X, complex(real = good_y)), "y"),
  list("Date y", list(good_X, as.Date("2020-01-01") + 0:7), "y"),
  list("two-column y", list(good_X, cbind(good_y, good_y)), "y"),
  list("NA in y, rows ended by a missing value",
       list(good_X, replace(good_y, 3, NA), missing = "row"), "y"),
  list("NaN in y, rows ended by a missing value",
       list(good_X, replace(good_y, 1, NaN), missing = "row"), "y"),
  list("Inf in y, rows ended by a missing value",
       list(good_X, replace(good_y, 8, Inf), missing = "row"), "y"),
  list("-Inf in y, rows ended by a missing value",
       list(good_X, replace(good_y, 5, -Inf), missing = "row"), "y"),
  list("y with fewer than 3 finite values",
       list(good_X, c(1, 2, rep(NA, 6))), "y"),
  list("constant y", list(good_X, rep(2, 8)), "y"),
  list("y constant to lm()'s tolerance", list(good_X, rep(0.1, 8)), "y"),
  list("y constant where the covariates are finite",
       list(good_X, c(1, 1, 1, 1, 5, 6, 7, 8), covariates = c(1:4, rep(NA, 4))),
       "y"),
  list("covariates of another length", list(good_X, good_y, covariates = 1:7),
       "covariates"),
  list("a covariate matrix of the wrong rows",
       list(good_X, good_y, covariates = matrix(rnorm(18), 9)), "covariates"),
  list("a covariate matrix transposed",
       list(good_X, good_y, covariates = matrix(rnorm(16), 2)), "covariates"),
  list("a character covariate matrix",
       list(good_X, good_y, covariates = matrix(letters[1:16], 8)),
       "covariates"),
  list("a complex covariate matrix",
       list(good_X, good_y, covariates = matrix(complex(real = 1:16), 8)),
       "covariates"),
  list("a list of covariates",
       list(good_X, good_y, covariates = list(a = rnorm(8), b = rnorm(8))),
       "covariates"),
  list("a three-way array of covariates",
       list(good_X, good_y, covariates = array(rnorm(16), c(8, 1, 2))),
       "covariates"),
  list("a Date covariate",
       list(good_X, good_y, covariates = as.Date("2020-01-01") + 0:7),
       "covariates"),
  list("a data.frame of the wrong rows",
       list(good_X, good_y, covariates = data.frame(a = rnorm(7))),
       "covariates"),
  list("a data.frame with a Date column",
       list(good_X, good_y,
            covariates = data.frame(a = rnorm(8),
                                    d = as.Date("2020-01-01") + 0:7)),
       "covariates"),
  list("a data.frame with a list column",
       list(good_X, good_y,
            covariates = local({
              f <- data.frame(a = rnorm(8))
              f$l <- as.list(1:8)
              f
            })), "covariates"),
  list("a data.frame with a matrix column",
       list(good_X, good_y,
            covariates = local({
              f <- data.frame(a = rnorm(8))
              f$m <- matrix(rnorm(16), 8)
              f
            })), "covariates"),
  list("a data.frame with a complex column",
       list(good_X, good_y,
            covariates = data.frame(z = complex(real = rnorm(8)))),
       "covariates"),
  list("more covariates than the observations allow",
       list(good_X, good_y, covariates = matrix(rnorm(48), 8)), "covariates"),
  list("covariates leaving too few finite observations",
       list(good_X, good_y, covariates = c(1, 2, rep(NA, 6))), "covariates"),
  list("NA in covariates, rows ended by a missing value",
       list(good_X, good_y, covariates = c(NA, rnorm(7)), missing = "row"),
       "covariates"),
  list("Inf in a covariate column, rows ended by a missing value",
       list(good_X, good_y, covariates = cbind(rnorm(8), c(Inf, rnorm(7))),
            missing = "row"), "covariates"),
  list("an unknown missing", list(good_X, good_y, missing = "pairwise"),
       "missing"),
  list("missing as a number", list(good_X, good_y, missing = 1), "missing"),
  list("missing NA", list(good_X, good_y, missing = NA_character_), "missing"),
  list("two values of missing", list(good_X, good_y, missing = c("row", "omit")),
       "missing"),
  list("an unknown layout", list(good_X, good_y, layout = "transposed"),
       "layout"),
  list("layout NA", list(good_X, good_y, layout = NA_character_), "layout"),
  list("layout as a number", list(good_X, good_y, layout = 2), "layout"),
  list("threads 0", list(good_X, good_y, threads = 0), "threads"),
  list("fractional threads", list(good_X, good_y, threads = 2.5), "threads"),
  list("threads NA", list(good_X, good_y, threads = NA), "threads"),
  list("two values of threads", list(good_X, good_y, threads = 1:2), "threads"),
  list("threads as text", list(good_X, good_y, threads = "4"), "threads"),
  list("y named in another order than X's samples",
       list(`colnames<-`(good_X, letters[1:8]),
            setNames(good_y, letters[8:1])), "y"),
  list("y with names X's samples lack",
       list(`colnames<-`(good_X, letters[1:8]),
            setNames(good_y, LETTERS[1:8])), "y"),
  list("covariates named in another order than X's samples",
       list(`rownames<-`(t(good_X), letters[1:8]), good_y,
            covariates = matrix(rnorm(8), 8, dimnames = list(letters[8:1], "a")),
            layout = "columns"), "covariates"),
  list("a character matrix in columns",
       list(t(matrix(letters[1:24], nrow = 3)), good_y, layout = "columns"),
       "X"),
  list("a complex matrix in columns",
       list(t(matrix(complex(real = 1:24), nrow = 3)), good_y,
            layout = "columns"), "X"),
  list("binomial y outside 0 and 1",
       list(good_X, c(0, 1, 2, 0, 1, 0, 1, 1), family = binomial()), "y"),
  list("binomial y of fractions",
       list(good_X, c(0, 1, 0.5, 0, 1, 0, 1, 1), family = binomial()), "y"),
  list("binomial y a factor of three levels",
       list(good_X, factor(c(1:3, 1:3, 1:2)), family = binomial()), "y"),
  list("binomial y all 0", list(good_X, rep(0, 8), family = binomial()), "y"),
  list("negative Poisson y",
       list(good_X, c(0, 1, -2, 0, 1, 0, 3, 1), family = poisson()), "y"),
  list("non-integer Poisson y",
       list(good_X, c(0, 1, 2.5, 0, 1, 0, 3, 1), family = poisson()), "y"),
  list("Poisson y of Inf",
       list(good_X, c(0, 1, Inf, 0, 1, 0, 3, 1), family = poisson()), "y"),
  list("a family whose link is not offered",
       list(good_X, c(0, 1, 1, 0, 1, 0, 1, 1), family = binomial("probit")),
       "family"),
  list("a family not offered",
       list(good_X, abs(good_y) + 1, family = Gamma()), "family"),
  list("family as a number", list(good_X, good_y, family = 1), "family"),
  list("an unknown family name", list(good_X, good_y, family = "normal"),
       "family"),
  list("id of the wrong length", list(good_X, good_y, id = 1:7), "id"),
  list("id with a missing value",
       list(good_X, good_y, id = c(1, 1, NA, 2, 2, 3, 3, 3)), "id"),
  list("id a list", list(good_X, good_y, id = as.list(1:8)), "id"),
  list("id of one cluster", list(good_X, good_y, id = rep(5, 8)), "id"),
  list("an unknown corstr",
       list(good_X, good_y, id = rep(1:4, each = 2), corstr = "toeplitz"),
       "corstr"),
  list("an unknown corstr without id", list(good_X, good_y, corstr = "ar2"),
       "corstr"),
  list("corstr NA",
       list(good_X, good_y, id = rep(1:4, each = 2), corstr = NA_character_),
       "corstr"),
  list("waves without id", list(good_X, good_y, waves = 1:8), "waves"),
  list("waves of the wrong length",
       list(good_X, good_y, id = rep(1:4, each = 2), waves = 1:7), "waves"),
  list("waves not whole numbers",
       list(good_X, good_y, id = rep(1:4, each = 2), waves = 1:8 / 3),
       "waves"),
  list("waves not finite",
       list(good_X, good_y, id = rep(1:4, each = 2), corstr = "ar1",
            waves = c(1, 2, 1, Inf, 1, 2, 1, 2)), "waves"),
  list("waves NaN",
       list(good_X, good_y, id = rep(1:4, each = 2), corstr = "ar1",
            waves = c(1, 2, 1, NaN, 1, 2, 1, 2)), "waves"),
  list("waves spanning more occasions than int range, unstructured",
       list(good_X, good_y, id = rep(1:4, each = 2), corstr = "unstructured",
            waves = rep(c(1, 2^31 + 2), 4)), "waves"),
  list("waves not increasing within a cluster",
       list(good_X, good_y, id = rep(1:4, each = 2), waves = rep(2:1, 4)),
       "waves")
)
# A file-backed matrix whose backing file is gone.
if (requireNamespace("bigstatsr", quietly = TRUE)) {
  gone <- bigstatsr::FBM(8, 3, init = t(good_X))
  unlink(gone$backingfile)
  bad_cases <- c(bad_cases, list(list("an FBM whose file is gone",
                                      list(gone, good_y), "X")))
}
if (requireNamespace("bigmemory", quietly = TRUE)) {
  gone <- bigmemory::filebacked.big.matrix(
    3, 8, backingfile = "gone.bin", descriptorfile = "gone.desc",
    backingpath = tempdir())
  unlink(file.path(tempdir(), "gone.bin"))
  bad_cases <- c(bad_cases, list(list("a big.matrix whose file is gone",
                                      list(gone, good_y), "X")))
}

test_that("bad arguments stop with an error naming the argument", {
  for (case in bad_cases) {
    expect_error(do.call(mreg, case[[2]]), sprintf("^Argument '%s' ", case[[3]]),
                 class = "torvex_bad_argument", label = case[[1]])
  }
  # A classed vector is named by its class, not by its storage type.
  expect_error(mreg(good_X, as.Date("2020-01-01") + 0:7),
               "not an object of class 'Date'", class = "torvex_bad_argument")
})

# The bad arguments of mreg_pairs(): list(label, its arguments, the argument
# the message must name).
pair_Y <- matrix(rnorm(2 * 8), nrow = 2)
pair_cis <- list(predictors = data.frame(chr = 1, pos = c(1, 2, 3)),
                 responses = data.frame(chr = 1, start = c(1, 5), end = c(2, 6)))
with_part <- function(part, value) {
  cis <- pair_cis
  cis[[part]] <- value
  cis
}
bad_pair_cases <- list(
  list("character X", list(matrix(letters[1:24], 3), pair_Y), "X"),
  list("Y of another sample count", list(good_X, pair_Y[, -1]), "Y"),
  list("character Y", list(good_X, matrix(letters[1:16], 2)), "Y"),
  list("factor Y", list(good_X, factor(1:8)), "Y"),
  list("list Y", list(good_X, as.list(1:8)), "Y"),
  list("NULL Y", list(good_X, NULL), "Y"),
  list("data.frame Y with a text column",
       list(good_X, data.frame(a = letters[1:2], b = 1:2)), "Y"),
  list("NA in the covariates with missing = \"row\"",
       list(good_X, pair_Y, covariates = c(NA, rnorm(7)), missing = "row"),
       "covariates"),
  list("covariates missing at all but 2 samples",
       list(good_X, pair_Y, covariates = c(rep(NA, 6), 1, 2)), "covariates"),
  list("covariates that leave too few samples for their columns",
       list(good_X, pair_Y, covariates = cbind(c(NA, NA, rnorm(6)),
                                               rnorm(8), rnorm(8), rnorm(8))),
       "covariates"),
  list("threshold 0", list(good_X, pair_Y, threshold = 0), "threshold"),
  list("threshold above 1", list(good_X, pair_Y, threshold = 1.5), "threshold"),
  list("threshold NA", list(good_X, pair_Y, threshold = NA_real_), "threshold"),
  list("two thresholds", list(good_X, pair_Y, threshold = c(0.1, 0.2)),
       "threshold"),
  list("character threshold", list(good_X, pair_Y, threshold = "0.1"),
       "threshold"),
  list("cis not a list", list(good_X, pair_Y, cis = 1e6), "cis"),
  list("cis without responses",
       list(good_X, pair_Y, cis = pair_cis["predictors"]), "cis"),
  list("cis with an unknown part",
       list(good_X, pair_Y, cis = c(pair_cis, list(windw = 1))), "cis"),
  list("cis predictors without pos",
       list(good_X, pair_Y, cis = with_part("predictors", data.frame(chr = 1:3))),
       "cis"),
  list("cis predictors of another count",
       list(good_X, pair_Y,
            cis = with_part("predictors", data.frame(chr = 1, pos = 1:2))),
       "cis"),
  list("a missing position",
       list(good_X, pair_Y,
            cis = with_part("predictors", data.frame(chr = 1, pos = c(1, NA, 3)))),
       "cis"),
  list("an unknown chromosome",
       list(good_X, pair_Y,
            cis = with_part("responses", data.frame(chr = c("1", NA), start = 1:2,
                                                    end = 3:4))), "cis"),
  list("a start after the end",
       list(good_X, pair_Y,
            cis = with_part("responses", data.frame(chr = 1, start = 5:6,
                                                    end = 1:2))), "cis"),
  list("a negative window",
       list(good_X, pair_Y, cis = with_part("window", -1)), "cis"),
  list("a cis threshold of 0",
       list(good_X, pair_Y, cis = with_part("threshold", 0)), "cis"),
  list("an unknown layout", list(good_X, pair_Y, layout = "wide"), "layout"),
  list("threads 0", list(good_X, pair_Y, threads = 0), "threads"),
  list("threads 1.5", list(good_X, pair_Y, threads = 1.5), "threads"),
  list("a block of 0 rows", list(good_X, pair_Y, block = 0), "block"),
  list("three block sizes", list(good_X, pair_Y, block = c(1, 2, 3)), "block"),
  list("a cluster that is not one", list(good_X, pair_Y, cl = list(1)), "cl"),
  list("cores with a cluster",
       list(good_X, pair_Y, cl = structure(list(1), class = "cluster"),
            cores = 2), "cores"),
  list("covariates of another length",
       list(good_X, pair_Y, covariates = 1:7), "covariates"),
  list("too many covariates",
       list(good_X, pair_Y, covariates = matrix(rnorm(48), 8)), "covariates"),
  list("an unknown missing", list(good_X, pair_Y, missing = "pairwise"),
       "missing"),
  list("Y of another sample count, a column per response",
       list(t(good_X), t(pair_Y)[-1, ], layout = "columns"), "Y"),
  list("logical matrix Y of another sample count",
       list(good_X, pair_Y[, -1] > 0), "Y"),
  list("Y with 2 samples", list(good_X[, 1:2], pair_Y[, 1:2]), "Y"),
  list("Y a classed list", list(good_X, structure(list(1), class = "foo")),
       "Y")
)
# File-backed sides: another sample count, a type the screen does not read,
# a big.matrix in memory, an FBM in the wrong layout, a file that is gone.
if (requireNamespace("bigmemory", quietly = TRUE) &&
    .Platform$OS.type != "windows") {
  pair_dir <- tempfile()
  dir.create(pair_dir)
  file_side <- function(values, type, name) {
    bm <- bigmemory::filebacked.big.matrix(
      nrow(values), ncol(values), type = type, backingfile = name,
      descriptorfile = paste0(name, ".desc"), backingpath = pair_dir)
    if (type == "integer") storage.mode(values) <- "integer"
    if (type != "char") bm[, ] <- values
    bm
  }
  gone <- file_side(good_X, "double", "gone.bin")
  unlink(file.path(pair_dir, "gone.bin"))
  bad_pair_cases <- c(bad_pair_cases, list(
    list("file-backed Y of another sample count",
         list(good_X, file_side(pair_Y[, -1], "double", "short.bin")), "Y"),
    list("file-backed Y of characters",
         list(good_X, file_side(matrix(0, 2, 8), "char", "char.bin")), "Y"),
    list("file-backed X of another sample count",
         list(file_side(round(good_X[, -1]), "integer", "x.bin"), pair_Y), "Y"),
    list("big.matrix Y in memory", list(good_X, bigmemory::big.matrix(2, 8)),
         "Y"),
    list("file-backed X whose file is gone", list(gone, pair_Y), "X")
  ))
}
if (requireNamespace("bigstatsr", quietly = TRUE) &&
    .Platform$OS.type != "windows") {
  bad_pair_cases <- c(bad_pair_cases, list(
    list("FBM Y of another sample count",
         list(good_X, bigstatsr::FBM(7, 2, init = 1)), "Y"),
    list("FBM Y with layout rows",
         list(good_X, bigstatsr::FBM(8, 2, init = 1), layout = "rows"),
         "layout")
  ))
}

test_that("bad arguments of mreg_pairs() stop with an error naming them", {
  for (case in bad_pair_cases) {
    expect_error(do.call(mreg_pairs, case[[2]]),
                 sprintf("^Argument '%s' ", case[[3]]),
                 class = "torvex_bad_argument", label = case[[1]])
  }
})
