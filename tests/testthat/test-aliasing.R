# Which covariates are aliased is decided once per screen, by lm()'s QR with
# its tolerance (R/engine.R drop_aliased()), and every screen fits the
# columns it keeps: the compiled basis never decides again.

# Covariates at the very edge of the tolerance: z2 is z1 plus 1e-7 of z1's
# norm along a direction orthogonal to the intercept and z1, where rounding
# decides. On the first lm()'s QR keeps z2 while a Gram-Schmidt test at the
# same tolerance drops it; on the second the other way round.
edge_z1 <- c(3, -1, 4, 1, -5, 9, 2, -6, 5, 3, -5, 8)
edge_z2 <- list(
  as.numeric(c("0x1.7ffff9a726761p+1", "-0x1.0000000164274p+0",
               "0x1.000002ecd37a9p+2", "0x1.ffffe44397a5ap-1",
               "-0x1.3ffffff636352p+2", "0x1.1fffff2aabb7ap+3",
               "0x1.000002217581fp+1", "-0x1.8000001bc6585p+2",
               "0x1.400003b2c6ffp+2", "0x1.7ffffd697abdep+1",
               "-0x1.3ffffeb56f729p+2", "0x1.00000058aa68bp+3")),
  as.numeric(c("0x1.800005dfa4bbcp+1", "-0x1.000008f355b43p+0",
               "0x1.fffffbadf6606p+1", "0x1.fffff74096e3ap-1",
               "-0x1.4000013a42526p+2", "0x1.1ffffe5713362p+3",
               "0x1.000001399289dp+1", "-0x1.7fffffa2950d3p+2",
               "0x1.3fffff222522fp+2", "0x1.800005dfa4bbcp+1",
               "-0x1.3ffffef5bdcbp+2", "0x1.00000181d17d9p+3")))

# Rows that lean on z2's own direction (so that keeping or dropping it
# changes their slope), one with a missing value, and y.
edge_data <- function(z2) {
  set.seed(31)
  away <- (z2 - edge_z1) / sqrt(sum((z2 - edge_z1)^2))
  X <- rbind(away + 0.2 * rnorm(12), rnorm(12), away + rnorm(12))
  X[3, 4] <- NA
  list(X = X, y = 2 * away + rnorm(12))
}

test_that("covariates at the edge of the tolerance are kept as lm()'s QR keeps them", {
  for (k in seq_along(edge_z2)) {
    Z <- cbind(z1 = edge_z1, z2 = edge_z2[[k]])
    d <- edge_data(Z[, 2])
    # lm()'s decision on this machine, which every screen must take
    keeps <- qr(cbind(1, Z), tol = 1e-7)$rank == 3
    label <- sprintf("edge case %d (lm() %s z2)", k,
                     if (keeps) "keeps" else "drops")
    ref <- t(vapply(1:3, function(i) {
      fit <- summary(lm(d$y ~ Z + d$X[i, ]))
      co <- fit$coefficients
      c(co[nrow(co), 1:3], fit$df[2])
    }, numeric(4)))
    expect_identical(is.na(coef(lm(d$y ~ Z))[["Zz2"]]), !keeps, label = label)
    warned <- FALSE
    fit <- withCallingHandlers(mreg(d$X, d$y, Z), warning = function(w) {
      warned <<- grepl("aliased.*: z2$", conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    expect_identical(warned, !keeps, label = label)
    expect_equal(fit$slope, ref[, 1], tolerance = 1e-6, label = label)
    expect_equal(fit$se, ref[, 2], tolerance = 1e-6, label = label)
    expect_equal(fit$p.value, 2 * pt(-abs(ref[, 3]), ref[, 4]),
                 tolerance = 1e-6, label = label)
    # the pair screen, on the same model: every pair reported
    pairs <- suppressWarnings(mreg_pairs(d$X, rbind(d$y), Z, threshold = 1))
    expect_identical(attr(pairs, "df"), 12 - 2 - 1 - as.numeric(keeps),
                     label = label)
    pairs <- pairs[order(pairs$predictor), ]
    expect_equal(pairs$slope, ref[, 1], tolerance = 1e-6, label = label)
    expect_equal(pairs$p.value, 2 * pt(-abs(ref[, 3]), ref[, 4]),
                 tolerance = 1e-6, label = label)
  }
})
