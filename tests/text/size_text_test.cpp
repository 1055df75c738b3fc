/*
 * Checks format_size: the default style writes counts below 1024 as bytes and larger ones in KB,
 * MB or GB with two decimals, while the terse style uses KiB to TiB with one decimal.
 */
#include "text/size_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vellum {
namespace {

TEST(FormatSize, UsesBinaryUnitsWithTwoDecimals) {
  // 1048575 is one byte short of 1 MiB, so it stays in KB, and 1023.999 KB rounds to 1024.00 KB.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"},
      {536870912, "512.00 MB"},
      {3221225472, "3.00 GB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(format_size(n), text) << n;
}

TEST(FormatSize, TheCommandLinesTerseStyleNamesBinaryUnitsWithOneDecimal) {
  // The last case, 2251799813685248 bytes, is 2048 TiB, so the terse style has no unit above TiB.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1536, "1.5 KiB"},
      {4194304, "4.0 MiB"},
      {3221225472, "3.0 GiB"},
      {2199023255552, "2.0 TiB"},
      {2251799813685248, "2048.0 TiB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(format_size(n, SizeStyle::Terse), text) << n;
}

}  // namespace
}  // namespace vellum
