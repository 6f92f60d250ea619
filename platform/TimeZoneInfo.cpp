#include "platform/TimeZoneInfo.h"

#include <ctime>

namespace qel {
namespace {

// Daylight seasons last months; a probe a week apart cannot step over one.
constexpr int64_t kProbeStep = 7 * 86400;

struct ZoneState {
  bool daylight = false;
  long offset = 0;  // seconds east of UTC
};

ZoneState StateAt(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm local {};
  if (localtime_r(&tt, &local) == nullptr) return {};
  return {local.tm_isdst > 0, local.tm_gmtoff};
}

int64_t YearStartUtc(int32_t year) {
  struct tm start {};
  start.tm_year = year - 1900;
  start.tm_mday = 1;
  return static_cast<int64_t>(timegm(&start));
}

// The first second after lo whose daylight flag is `daylight`, given that lo
// has the other flag and hi has this one.
int64_t FirstMomentWith(bool daylight, int64_t lo, int64_t hi) {
  while (hi - lo > 1) {
    int64_t mid = lo + (hi - lo) / 2;
    if (StateAt(mid).daylight == daylight) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return hi;
}

struct YearScan {
  bool hasStart = false, hasEnd = false;
  int64_t start = 0, end = 0;
  bool sawStandard = false, sawDaylight = false;
  long standardOffset = 0, daylightOffset = 0;
  int64_t yearStart = 0, yearEnd = 0;
};

YearScan ScanYear(int32_t year) {
  YearScan scan;
  scan.yearStart = YearStartUtc(year);
  scan.yearEnd = YearStartUtc(year + 1);
  int64_t prevTime = scan.yearStart;
  ZoneState prev = StateAt(prevTime);
  for (int64_t t = prevTime;; t += kProbeStep) {
    if (t >= scan.yearEnd) t = scan.yearEnd - 1;
    ZoneState now = StateAt(t);
    if (now.daylight) {
      if (!scan.sawDaylight) scan.daylightOffset = now.offset;
      scan.sawDaylight = true;
    } else {
      if (!scan.sawStandard) scan.standardOffset = now.offset;
      scan.sawStandard = true;
    }
    if (now.daylight != prev.daylight) {
      int64_t moment = FirstMomentWith(now.daylight, prevTime, t);
      if (now.daylight && !scan.hasStart) {
        scan.hasStart = true;
        scan.start = moment;
      } else if (!now.daylight && !scan.hasEnd) {
        scan.hasEnd = true;
        scan.end = moment;
      }
    }
    prev = now;
    prevTime = t;
    if (t == scan.yearEnd - 1) break;
  }
  return scan;
}

}  // namespace

TimeZoneBiases TimeZoneInfo::CurrentBiases() {
  time_t now = time(nullptr);
  struct tm utc {};
  gmtime_r(&now, &utc);
  YearScan scan = ScanYear(utc.tm_year + 1900);
  TimeZoneBiases biases;
  if (scan.sawStandard) {
    biases.biasMinutes = static_cast<int32_t>(-scan.standardOffset / 60);
    if (scan.sawDaylight) {
      biases.daylightBiasMinutes = static_cast<int32_t>(-(scan.daylightOffset - scan.standardOffset) / 60);
    }
  } else {
    biases.biasMinutes = static_cast<int32_t>(-StateAt(now).offset / 60);
  }
  return biases;
}

bool TimeZoneInfo::SwitchesOfYear(int32_t year, DaylightSwitches* out) {
  YearScan scan = ScanYear(year);
  if (!scan.hasStart && !scan.hasEnd) return false;
  out->startUtc = scan.hasStart ? scan.start : scan.yearStart;
  out->endUtc = scan.hasEnd ? scan.end : scan.yearEnd;
  return true;
}

}  // namespace qel
