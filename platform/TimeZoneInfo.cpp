#include "platform/TimeZoneInfo.h"

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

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

// What names the zone the C library converts with: TZ, and what the last
// tzset() made of it (so a TZ changed without tzset() is not mistaken for
// the new zone).
std::string ZoneIdentity() {
  const char* tz = std::getenv("TZ");
  std::string id = tz != nullptr ? tz : "\x01(system zone)";
  id += '\x02';
  id += tzname[0];
  id += '\x02';
  id += tzname[1];
  id += '\x02';
  id += std::to_string(timezone);
  return id;
}

// A year's switches cost about a hundred localtime_r calls; conversions ask
// for the same few years over and over.
class SwitchCache {
 public:
  bool Find(const std::string& zone, int32_t year, YearScan* out) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const Entry& e : entries_) {
      if (e.used && e.year == year && e.zone == zone) {
        *out = e.scan;
        return true;
      }
    }
    return false;
  }
  void Add(const std::string& zone, int32_t year, const YearScan& scan) {
    std::lock_guard<std::mutex> lock(mu_);
    Entry& e = entries_[next_];
    next_ = (next_ + 1) % kEntries;
    e = Entry{true, year, zone, scan};
  }

 private:
  static constexpr size_t kEntries = 16;
  struct Entry {
    bool used = false;
    int32_t year = 0;
    std::string zone;
    YearScan scan;
  };
  std::mutex mu_;
  Entry entries_[kEntries];
  size_t next_ = 0;  // guarded by mu_
};

YearScan ScanYearCached(int32_t year) {
  static SwitchCache cache;
  std::string zone = ZoneIdentity();
  YearScan scan;
  if (!cache.Find(zone, year, &scan)) {
    scan = ScanYear(year);
    cache.Add(zone, year, scan);
  }
  return scan;
}

}  // namespace

TimeZoneBiases TimeZoneInfo::CurrentBiases() {
  time_t now = time(nullptr);
  struct tm utc {};
  gmtime_r(&now, &utc);
  YearScan scan = ScanYearCached(utc.tm_year + 1900);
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
  YearScan scan = ScanYearCached(year);
  if (!scan.hasStart && !scan.hasEnd) return false;
  out->startUtc = scan.hasStart ? scan.start : scan.yearStart;
  out->endUtc = scan.hasEnd ? scan.end : scan.yearEnd;
  return true;
}

}  // namespace qel
