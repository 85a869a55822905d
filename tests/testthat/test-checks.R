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
  list("waves not increasing within a cluster",
       list(good_X, good_y, id = rep(1:4, each = 2), waves = rep(2:1, 4)),
       "waves")
)

test_that("bad arguments stop with an error naming the argument", {
  for (case in bad_cases) {
    expect_error(do.call(mreg, case[[2]]), sprintf("^Argument '%s' ", case[[3]]),
                 class = "torvex_bad_argument", label = case[[1]])
  }
  # A classed vector is named by its class, not by its storage type.
  expect_error(mreg(good_X, as.Date("2020-01-01") + 0:7),
               "not an object of class 'Date'", class = "torvex_bad_argument")
})

test_that("a predictor matrix of more elements than an int counts is refused", {
  # The check sees only the dimensions, so no such matrix is allocated here.
  for (dims in list(c(2^16, 2^15 + 1), c(46341, 46341), c(1, 2^31))) {
    expect_error(torvex:::check_dims(dims[1], dims[2]),
                 "^Argument 'X' has .* more than the 2147483647",
                 class = "torvex_bad_argument")
  }
  for (dims in list(c(1, 2^31 - 1), c(46340, 46340), c(2^16, 2^15 - 1))) {
    expect_true(torvex:::check_dims(dims[1], dims[2]))
  }
})
