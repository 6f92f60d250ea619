// The machine's time-zone rules, as the date routines need them: the standard
// and daylight biases of the zone and the moments at which daylight time starts
// and ends in a given year. The answers come from the C library's zone (the TZ
// environment variable, else /etc/localtime, both read through tzdata), as it
// stood at the last tzset(); a caller that changes TZ calls tzset() itself.
//
// Biases follow the Windows sign: UTC = local time + bias (a zone east of
// Greenwich has a negative bias).
//
// The switches of a year are kept for reuse, by zone (TZ and what tzset()
// made of it) and year.
//
// Thread safety: every call may run from several threads at once (localtime_r
// and a mutex-guarded cache); changing TZ while another thread converts is
// not safe.
#pragma once

#include <cstdint>

namespace qel {

// The calendar record of the Windows system time, all fields 16 bits, in its
// order. As a daylight rule, month is the month, day the week (1-5, 5 = the
// last), dayOfWeek the weekday (0 = Sunday) and hour the hour of the switch.
struct SystemTime {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t dayOfWeek = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

struct TimeZoneBiases {
  int32_t biasMinutes = 0;          // UTC minus local standard time
  int32_t daylightBiasMinutes = 0;  // added to the bias while daylight time is in force; 0 without it
};

// One daylight-time season of a calendar year, as UTC seconds since
// 1970-01-01 (negative before). When the season spans the turn of the year
// (southern hemisphere) start is later than end: daylight time is in force
// from the start of the year to end and again from start to the end of it.
struct DaylightSwitches {
  int64_t startUtc = 0;  // first moment of daylight time
  int64_t endUtc = 0;    // first moment of standard time again
};

class TimeZoneInfo {
 public:
  // The biases of the zone as it stands in the current year.
  static TimeZoneBiases CurrentBiases();

  // The switch-over moments of the UTC calendar year `year` (1-9999). False
  // when daylight time neither starts nor ends in that year. A season that
  // starts without ending (or ends without starting) in the year runs to the
  // year's end (from its start).
  static bool SwitchesOfYear(int32_t year, DaylightSwitches* out);
};

}  // namespace qel
