// Every test binary runs in a fixed zone and the C locale, so time texts and
// system error messages are the same on every machine. The POSIX zone
// string needs no tzdata.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
#ifdef _WIN32
  _putenv_s("TZ", "CST-8");
  _putenv_s("LC_ALL", "C");
  _tzset();
#else
  ::setenv("TZ", "CST-8", 1);
  ::setenv("LC_ALL", "C", 1);
  ::tzset();
#endif
  std::setlocale(LC_ALL, "C");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
