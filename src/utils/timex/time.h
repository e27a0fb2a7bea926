// Instants with a zone, over the full signed 64-bit range of Unix seconds.
//
// A Time is a Unix second (signed 64 bits), a nanosecond within it and a
// zone. Every second from -2^63 to 2^63-1 is a valid instant; the civil date
// arithmetic uses 64-bit years in the proleptic Gregorian calendar, so it
// never overflows, not even at the far ends (the value model's never times
// sit at Unix second 2^63-1 and -(2^63-1)).
//
// A Zone is UTC, a fixed offset with a name, or the process's local zone.
// The local zone is read through the C library (TZ, else /etc/localtime);
// instants the C library cannot convert take the offset of the nearest
// instant it can. Programs that change TZ call tzset() afterwards.
//
// Times and zones are immutable values; they may be shared between threads.
//
// The namespace is timex_ rather than timex: the C library declares a
// global `struct timex` (clock adjustment) in <time.h> whenever _GNU_SOURCE
// is on, which it always is for C++ with glibc, so a namespace of that name
// cannot exist.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "utils/multierr/error.h"

namespace timex_ {

inline constexpr int64_t kNanosPerSecond = 1'000'000'000;
inline constexpr int64_t kSecondsPerDay = 86'400;
// Unix second of 0001-01-01T00:00:00Z, the zero time.
inline constexpr int64_t kZeroTimeUnix = -62'135'596'800;
// Unix second of 0000-01-01T00:00:00Z, the origin of durations.
inline constexpr int64_t kYearZeroUnix = -62'167'219'200;

class Zone;
using ZonePtr = std::shared_ptr<const Zone>;

// The abbreviation and offset (seconds east of UTC) in force at an instant.
struct ZoneOffset {
  std::string abbrev;
  int32_t offset = 0;
};

class Zone {
 public:
  enum class Kind : uint8_t { UTC, Fixed, Local };

  // The shared UTC and local zones; built once, never freed.
  static const ZonePtr& UTC();
  static const ZonePtr& Local();
  // A zone with a constant offset (seconds east of UTC) and a name, which is
  // also its abbreviation (it may be empty).
  static ZonePtr Fixed(std::string name, int32_t offset_seconds);

  Kind kind() const { return kind_; }
  // "UTC", "Local", or the fixed zone's name.
  const std::string& Name() const { return name_; }

  // The abbreviation and offset in force at Unix second `unix`.
  ZoneOffset Lookup(int64_t unix) const;

  // The offset that the abbreviation `abbrev` stands for in this zone near
  // Unix second `unix`, when the zone uses that abbreviation there (for the
  // local zone: at that instant or about half a year before or after it, so
  // both standard and daylight time are found). nullopt when it does not.
  std::optional<int32_t> LookupAbbrev(std::string_view abbrev, int64_t unix) const;

  // Use the factories above.
  Zone(Kind kind, std::string name, int32_t offset);

 private:
  Kind kind_;
  std::string name_;
  int32_t offset_;
};

// A date and time of day as read on the clock of a zone.
struct Civil {
  int64_t year = 1;
  int month = 1;   // 1 to 12
  int day = 1;     // 1 to 31
  int hour = 0;    // 0 to 23
  int minute = 0;  // 0 to 59
  int second = 0;  // 0 to 59
  uint32_t nanosecond = 0;
  int weekday = 1;     // 0 Sunday to 6 Saturday
  int yday = 1;        // 1 to 366
  int32_t offset = 0;  // seconds east of UTC
  std::string abbrev;
};

class Time {
 public:
  // The zero time: 0001-01-01T00:00:00Z.
  Time();

  // The instant `sec` seconds and `nsec` nanoseconds after the Unix epoch,
  // in `zone` (null means UTC). Nanoseconds outside [0, 1e9) carry into the
  // seconds; a carry beyond the 64-bit range stops at its end.
  static Time FromUnix(int64_t sec, int64_t nsec = 0, ZonePtr zone = Zone::Local());

  // The instant at the given clock reading in `zone` (null means UTC). Fields
  // out of their ranges are normalised (month 13 is January of the next
  // year, second 60 the next minute, ...). Where the clock of a local zone
  // is ambiguous or skipped, one of the candidate instants is chosen. A
  // reading beyond the 64-bit range of seconds stops at its end.
  static Time Date(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second,
                   int64_t nanosecond, ZonePtr zone);

  // The current instant.
  static Time Now(ZonePtr zone = Zone::Local());

  int64_t Unix() const { return sec_; }
  uint32_t Nanosecond() const { return nsec_; }
  // Never null.
  const ZonePtr& zone() const { return zone_; }

  // The same instant in another zone (null means UTC).
  Time In(ZonePtr zone) const;
  Time UTC() const { return In(Zone::UTC()); }
  Time Local() const { return In(Zone::Local()); }

  // The clock reading in the time's zone.
  Civil ToCivil() const;
  // The offset and abbreviation in force at this instant.
  ZoneOffset Offset() const { return zone_->Lookup(sec_); }

  // True for the instant 0001-01-01T00:00:00Z, whatever the zone.
  bool IsZero() const { return sec_ == kZeroTimeUnix && nsec_ == 0; }

  // Comparisons of the instant; the zone plays no part.
  bool Equal(const Time& o) const { return sec_ == o.sec_ && nsec_ == o.nsec_; }
  bool Before(const Time& o) const { return Compare(o) < 0; }
  bool After(const Time& o) const { return Compare(o) > 0; }
  // -1, 0 or 1.
  int Compare(const Time& o) const;

  // The instant moved by a number of seconds and nanoseconds; a result
  // beyond the 64-bit range of seconds stops at its end.
  Time Add(int64_t seconds, int64_t nanoseconds = 0) const;

  // The default text: "2006-01-02 15:04:05.999999999 -0700 MST". The
  // fraction has no trailing zeros and is left out when zero; the year has
  // at least four digits and a "-" when negative; without an abbreviation
  // the offset is written again in its place.
  std::string String() const;
  // RFC 3339 with nanoseconds: "2006-01-02T15:04:05.999999999Z07:00" (the
  // fraction as in String; "Z" for offset 0). Written for any year.
  std::string FormatRFC3339Nano() const;
  void AppendRFC3339Nano(std::string* out) const;
  // As FormatRFC3339Nano, but fails with "year outside of range [0,9999]"
  // for the years that RFC 3339 cannot express.
  multierr::Result<std::string> MarshalRFC3339Nano() const;

 private:
  Time(int64_t sec, uint32_t nsec, ZonePtr zone) : sec_(sec), nsec_(nsec), zone_(std::move(zone)) {}

  int64_t sec_;
  uint32_t nsec_;
  ZonePtr zone_;
};

// Calendar helpers (proleptic Gregorian, astronomical year numbering: the
// year before 1 is 0).
bool IsLeap(int64_t year);
// Days in `month` (1 to 12) of `year`; 0 for a month out of range.
int DaysIn(int month, int64_t year);
// Days from 1970-01-01 to the given date (month 1 to 12, day 1 to 31; other
// values are not normalised). Exact for every year whose days fit 64 bits.
int64_t DaysFromCivil(int64_t year, int month, int day);

struct CivilDate {
  int64_t year;
  int month;
  int day;
};
// The date `days` days after 1970-01-01.
CivilDate CivilFromDays(int64_t days);

}  // namespace timex_
