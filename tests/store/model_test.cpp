#include "store/model.h"

#include <gtest/gtest.h>

TEST(Placeholder, Builds) { EXPECT_EQ(vellum::default_settings().global_excludes.size(), 13u); }
