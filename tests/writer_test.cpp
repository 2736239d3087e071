#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "files.h"
#include "imagelib.h"
#include "run.h"
#include "tiff_check.h"

TEST(Writer, Compiles) { EXPECT_EQ(std::string(SIF_F_form), "%lf\t%lf"); }
