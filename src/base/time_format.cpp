#include "base/time_format.h"

#include <cstdio>

namespace kovo {

namespace {

struct Civil {
  int year;
  unsigned month, day;
  long long hour, minute, second;
  long long nanos;
};

Civil toCivil(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns = time_point_cast<nanoseconds>(t);
  const auto day = floor<days>(ns);
  const year_month_day ymd{day};
  const auto rest = ns - day;  // non-negative after floor
  const long long total = duration_cast<nanoseconds>(rest).count();
  const long long secs = total / 1'000'000'000;
  return Civil{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
               static_cast<unsigned>(ymd.day()), secs / 3600, secs / 60 % 60, secs % 60,
               total % 1'000'000'000};
}

}  // namespace

std::string formatRfc3339Utc(std::chrono::system_clock::time_point t) {
  const Civil c = toCivil(t);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ", c.year, c.month, c.day,
                c.hour, c.minute, c.second);
  return buf;
}

std::string formatRfc3339Utc(std::chrono::sys_seconds t) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> time{t - day};
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return buf;
}

std::string formatRfc3339NanoUtc(std::chrono::system_clock::time_point t) {
  const Civil c = toCivil(t);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", c.year, c.month, c.day,
                c.hour, c.minute, c.second);
  std::string out = buf;
  if (c.nanos != 0) {
    std::snprintf(buf, sizeof buf, ".%09lld", c.nanos);
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  out += 'Z';
  return out;
}

std::string formatLogTimestamp(std::chrono::system_clock::time_point t) {
  const Civil c = toCivil(t);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d/%02u/%02u %02lld:%02lld:%02lld", c.year, c.month, c.day,
                c.hour, c.minute, c.second);
  return buf;
}

std::int64_t elapsedMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

}  // namespace kovo
