/*
 * Turns calendar readings into instants and back, and renders them as text. An instant is Unix
 * seconds, a nanosecond part from 0 to 999999999 and a shared zone that affects only how the
 * instant is read and shown. Date, FromUnix and Add normalise their input by floor division and
 * stop at the ends of the 64-bit range instead of wrapping. Going out, ToCivil asks the zone for
 * its offset at the instant and splits the shifted seconds into fields, which the formatters then
 * print. Local offsets come from the C library on each look-up, so they can differ from instant to
 * instant.
 */
#include "utils/timex/time.h"

#include <array>
#include <chrono>
#include <climits>
#include <ctime>
#include <limits>

namespace timex_ {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// C++ division truncates toward zero, which would put times before 1970 on the wrong day: -1 /
// 86400 is 0, while the floor is -1. `b` must not be zero.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// a - FloorDiv(a, b) * b, from 0 to b-1 for b > 0.
int64_t FloorMod(int64_t a, int64_t b) {
  int64_t r = a % b;
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

// Saturating arithmetic: a result beyond the 64-bit range stops at its end
// and sets *sat to +1 or -1 (a saturated input stays saturated).
int64_t SatAdd(int64_t a, int64_t b, int* sat) {
  int64_t r;
  // An addition overflows only when both operands have the same sign, so the sign of `b` alone
  // tells which end was passed.
  if (__builtin_add_overflow(a, b, &r)) {
    *sat = b > 0 ? 1 : -1;
    return b > 0 ? kMax : kMin;
  }
  return r;
}

int64_t SatMul(int64_t a, int64_t b, int* sat) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) {
    bool neg = (a < 0) != (b < 0);
    *sat = neg ? -1 : 1;
    return neg ? kMin : kMax;
  }
  return r;
}

// The range of seconds the C library converts for the local zone: the
// width of time_t, and a year that fits the int of struct tm.
constexpr int64_t LocalMin() {
  // 2^55 seconds is about 1.14 billion years, which still fits the 32-bit year field of struct tm.
  if constexpr (sizeof(time_t) >= 8) return -(int64_t{1} << 55);
  return std::numeric_limits<int32_t>::min();
}
constexpr int64_t LocalMax() {
  if constexpr (sizeof(time_t) >= 8) return int64_t{1} << 55;
  return std::numeric_limits<int32_t>::max();
}

// Instants outside the convertible range take the offset in force at the nearer end, and a failed
// conversion falls back to UTC, so callers get a usable offset in either case.
ZoneOffset LocalLookup(int64_t unix) {
  if (unix < LocalMin()) unix = LocalMin();
  if (unix > LocalMax()) unix = LocalMax();
  time_t t = static_cast<time_t>(unix);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return {"UTC", 0};
  return {tm.tm_zone ? std::string(tm.tm_zone) : std::string(), static_cast<int32_t>(tm.tm_gmtoff)};
}

// `width` counts digits without the sign, so -5 at width 4 becomes "-0005". Longer numbers are not
// cut.
void AppendInt(std::string* out, int64_t v, int width) {
  // Digits of |v| without overflow at the smallest number.
  uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  if (v < 0) out->push_back('-');
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  for (int i = n; i < width; ++i) out->push_back('0');
  while (n > 0) out->push_back(buf[--n]);
}

// `v` must be from 0 to 99; anything else yields characters that are not digits.
void Append2(std::string* out, int v) {
  out->push_back(static_cast<char>('0' + v / 10));
  out->push_back(static_cast<char>('0' + v % 10));
}

// ".123" for 123000000 ns: up to nine digits, trailing zeros dropped, nothing
// for zero.
void AppendFraction(std::string* out, uint32_t nanos) {
  if (nanos == 0) return;
  char digits[9];
  // Filling from the right keeps leading zeros: 5000000 ns becomes "005000000", which is then
  // trimmed to ".005".
  for (int i = 8; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + nanos % 10);
    nanos /= 10;
  }
  int n = 9;
  while (n > 0 && digits[n - 1] == '0') --n;
  out->push_back('.');
  out->append(digits, n);
}

void AppendDateClock(std::string* out, const Civil& c, char sep) {
  AppendInt(out, c.year, 4);
  out->push_back('-');
  Append2(out, c.month);
  out->push_back('-');
  Append2(out, c.day);
  out->push_back(sep);
  Append2(out, c.hour);
  out->push_back(':');
  Append2(out, c.minute);
  out->push_back(':');
  Append2(out, c.second);
  AppendFraction(out, c.nanosecond);
}

// "-0700" (with_colon false) or "-07:00"; seconds of the offset are dropped.
void AppendOffset(std::string* out, int32_t offset, bool with_colon) {
  // Division truncates toward zero, so -19800 gives -330 and "-0530", while an offset of -30
  // seconds gives 0 and prints as "+0000".
  int32_t minutes = offset / 60;
  if (minutes < 0) {
    out->push_back('-');
    minutes = -minutes;
  } else {
    out->push_back('+');
  }
  AppendInt(out, minutes / 60, 2);
  if (with_colon) out->push_back(':');
  Append2(out, minutes % 60);
}

}  // namespace

// ---- calendar -------------------------------------------------------------

bool IsLeap(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysIn(int month, int64_t year) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && IsLeap(year)) return 29;
  return kDays[month - 1];
}

// Days since 1970-01-01, negative before it, worked out in 400-year eras of 146097 days. For
// 1970-01-01 itself: y = 1969, era = 4, yoe = 369, doy = 306, doe = 135080, and 584388 + 135080 -
// 719468 = 0.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Years counted from March, so the leap day ends the year.
  const int64_t y = month <= 2 ? year - 1 : year;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;                          // 0 to 399
  const int64_t mp = month > 2 ? month - 3 : month + 9;       // 0 to 11
  // With March as month 0, (153 * mp + 2) / 5 is the number of days before month mp: 0, 31, 61, 92
  // and so on.
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;           // 0 to 365
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;  // 0 to 146096
  return era * 146097 + doe - 719468;
}

CivilDate CivilFromDays(int64_t days) {
  // Shifting by 719468 cannot overflow for days derived from 64-bit seconds.
  const int64_t z = days + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // The corrections take out the leap days so that the last day of a leap year does not spill into
  // the next year: doe 1460 gives (1460 - 1) / 365 = 3, and doe 146096 gives 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close a year counted from March, so they belong to the next civil year.
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// ---- zones ----------------------------------------------------------------

Zone::Zone(Kind kind, std::string name, int32_t offset) : kind_(kind), name_(std::move(name)), offset_(offset) {}

// The pointer is never deleted, so the zone stays usable while other static objects are being
// destroyed.
const ZonePtr& Zone::UTC() {
  static const ZonePtr* z = new ZonePtr(std::make_shared<const Zone>(Kind::UTC, "UTC", 0));
  return *z;
}

const ZonePtr& Zone::Local() {
  static const ZonePtr* z = new ZonePtr(std::make_shared<const Zone>(Kind::Local, "Local", 0));
  return *z;
}

ZonePtr Zone::Fixed(std::string name, int32_t offset_seconds) {
  return std::make_shared<const Zone>(Kind::Fixed, std::move(name), offset_seconds);
}

ZoneOffset Zone::Lookup(int64_t unix) const {
  switch (kind_) {
    case Kind::UTC:
      return {"UTC", 0};
    case Kind::Fixed:
      return {name_, offset_};
    case Kind::Local:
      return LocalLookup(unix);
  }
  return {"UTC", 0};
}

// Finds the offset an abbreviation stands for in this zone, matching case exactly. For the local
// zone the answer depends on `unix`: where summer time is in use, "EDT" asked about in January is
// found by the probe half a year earlier.
std::optional<int32_t> Zone::LookupAbbrev(std::string_view abbrev, int64_t unix) const {
  switch (kind_) {
    case Kind::UTC:
      if (abbrev == "UTC") return 0;
      return std::nullopt;
    case Kind::Fixed:
      if (abbrev == name_) return offset_;
      return std::nullopt;
    case Kind::Local: {
      // The instant itself first, then either side of it by half a year.
      constexpr int64_t kHalfYear = 183 * kSecondsPerDay;
      int sat = 0;
      // The order matters, since a match at the instant itself wins over one from another season.
      // A probe that saturates is still a valid instant to look up, so `sat` is not examined.
      for (int64_t probe : {unix, SatAdd(unix, -kHalfYear, &sat), SatAdd(unix, kHalfYear, &sat)}) {
        ZoneOffset z = LocalLookup(probe);
        if (z.abbrev == abbrev) return z.offset;
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// ---- times ----------------------------------------------------------------

Time::Time() : sec_(kZeroTimeUnix), nsec_(0), zone_(Zone::UTC()) {}

Time Time::FromUnix(int64_t sec, int64_t nsec, ZonePtr zone) {
  // A null zone becomes UTC because ToCivil dereferences the zone without a check.
  if (!zone) zone = Zone::UTC();
  int sat = 0;
  int64_t s = SatAdd(sec, FloorDiv(nsec, kNanosPerSecond), &sat);
  if (sat > 0) return Time(kMax, 0, std::move(zone));
  if (sat < 0) return Time(kMin, 0, std::move(zone));
  // A negative `nsec` borrows from the seconds: FromUnix(10, -1) is second 9 with 999999999 ns.
  return Time(s, static_cast<uint32_t>(FloorMod(nsec, kNanosPerSecond)), std::move(zone));
}

// Fields may lie outside their usual ranges and carry over into larger ones, so month 14 of 2023
// is February 2024. The fields are a clock reading in `zone`, not in UTC.
Time Time::Date(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second,
                int64_t nanosecond, ZonePtr zone) {
  if (!zone) zone = Zone::UTC();
  int sat = 0;
  // Month into 1..12, carrying whole years.
  int64_t years = FloorDiv(month, 12);
  int m = static_cast<int>(FloorMod(month, 12));
  // Remainder 0 stands for December of the year before: month 12 gives years = 1 and m = 0,
  // corrected to 0 and 12, and month 0 gives December of the previous year.
  if (m == 0) {
    m = 12;
    --years;
  }
  int64_t y = SatAdd(year, years, &sat);
  // Years beyond what 64-bit seconds can reach end at the range's ends.
  constexpr int64_t kYearLimit = int64_t{1} << 40;
  if (y > kYearLimit) return Time(kMax, 0, std::move(zone));
  if (y < -kYearLimit) return Time(kMin, 0, std::move(zone));

  // The day is added to the first of the month, so any day number works: day 0 of March 2024 is 29
  // February.
  int64_t days = SatAdd(SatAdd(DaysFromCivil(y, m, 1), day, &sat), -1, &sat);
  int64_t secs = SatMul(days, kSecondsPerDay, &sat);
  secs = SatAdd(secs, SatMul(hour, 3600, &sat), &sat);
  secs = SatAdd(secs, SatMul(minute, 60, &sat), &sat);
  secs = SatAdd(secs, second, &sat);
  secs = SatAdd(secs, FloorDiv(nanosecond, kNanosPerSecond), &sat);
  if (sat > 0) return Time(kMax, 0, std::move(zone));
  if (sat < 0) return Time(kMin, 0, std::move(zone));

  // `secs` is the clock reading taken as UTC; find the zone's offset at the
  // instant it denotes, correcting once when the first guess lands on the
  // other side of an offset change.
  int32_t off = zone->Lookup(secs).offset;
  // With offset 0 the second look-up would hit the same instant, so it is skipped. Example: 04:00
  // in New York on 2024-03-10 first finds -5 h, as 04:00 UTC precedes the change at 07:00 UTC; the
  // retry at 09:00 UTC finds -4 h, giving 08:00 UTC.
  if (off != 0) {
    int32_t off2 = zone->Lookup(SatAdd(secs, -int64_t{off}, &sat)).offset;
    if (off2 != off) off = off2;
  }
  // Cleared so that only the subtraction of the final offset decides saturation, not the trial one
  // above.
  sat = 0;
  secs = SatAdd(secs, -int64_t{off}, &sat);
  if (sat > 0) return Time(kMax, 0, std::move(zone));
  if (sat < 0) return Time(kMin, 0, std::move(zone));
  return Time(secs, static_cast<uint32_t>(FloorMod(nanosecond, kNanosPerSecond)), std::move(zone));
}

Time Time::Now(ZonePtr zone) {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return FromUnix(0, ns, std::move(zone));
}

Time Time::In(ZonePtr zone) const {
  if (!zone) zone = Zone::UTC();
  return Time(sec_, nsec_, std::move(zone));
}

Civil Time::ToCivil() const {
  ZoneOffset z = zone_->Lookup(sec_);
  // Split before applying the offset, so nothing overflows at the ends.
  int64_t days = FloorDiv(sec_, kSecondsPerDay);
  // The sum can fall below 0 or pass the end of the day, and the next two lines carry that into
  // `days`. Second 0 at offset -18000 gives day -1 and 68400, that is 19:00 on 1969-12-31.
  int64_t rem = FloorMod(sec_, kSecondsPerDay) + z.offset;
  days += FloorDiv(rem, kSecondsPerDay);
  rem = FloorMod(rem, kSecondsPerDay);

  CivilDate d = CivilFromDays(days);
  Civil c;
  c.year = d.year;
  c.month = d.month;
  c.day = d.day;
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem / 60 % 60);
  c.second = static_cast<int>(rem % 60);
  c.nanosecond = nsec_;
  // Sunday is 0. The inner FloorMod keeps the sum small and non-negative before the shift by 4.
  c.weekday = static_cast<int>(FloorMod(FloorMod(days, 7) + 4, 7));  // 1970-01-01 was a Thursday
  c.yday = static_cast<int>(days - DaysFromCivil(d.year, 1, 1) + 1);
  c.offset = z.offset;
  c.abbrev = std::move(z.abbrev);
  return c;
}

// Orders by instant only, so two times in different zones compare equal when they denote the same
// moment.
int Time::Compare(const Time& o) const {
  if (sec_ != o.sec_) return sec_ < o.sec_ ? -1 : 1;
  if (nsec_ != o.nsec_) return nsec_ < o.nsec_ ? -1 : 1;
  return 0;
}

// Nanoseconds of either sign carry into the seconds; taking 1 ns from a time with nanosecond 0
// gives the previous second with 999999999. The zone is kept.
Time Time::Add(int64_t seconds, int64_t nanoseconds) const {
  int sat = 0;
  int64_t ns = SatAdd(int64_t{nsec_}, nanoseconds, &sat);
  int64_t s = SatAdd(SatAdd(sec_, seconds, &sat), FloorDiv(ns, kNanosPerSecond), &sat);
  if (sat > 0) return Time(kMax, 0, zone_);
  if (sat < 0) return Time(kMin, 0, zone_);
  return Time(s, static_cast<uint32_t>(FloorMod(ns, kNanosPerSecond)), zone_);
}

std::string Time::String() const {
  Civil c = ToCivil();
  std::string out;
  out.reserve(48);
  AppendDateClock(&out, c, ' ');
  out.push_back(' ');
  AppendOffset(&out, c.offset, false);
  out.push_back(' ');
  // A zone without an abbreviation shows its offset in that place too, as in "+0530 +0530".
  if (c.abbrev.empty()) {
    AppendOffset(&out, c.offset, false);
  } else {
    out += c.abbrev;
  }
  return out;
}

void Time::AppendRFC3339Nano(std::string* out) const {
  Civil c = ToCivil();
  AppendDateClock(out, c, 'T');
  // The offset decides, not the kind of zone, so a local zone that is at offset 0 at this instant
  // is also written with "Z".
  if (c.offset == 0) {
    out->push_back('Z');
  } else {
    AppendOffset(out, c.offset, true);
  }
}

std::string Time::FormatRFC3339Nano() const {
  std::string out;
  out.reserve(36);
  AppendRFC3339Nano(&out);
  return out;
}

multierr::Result<std::string> Time::MarshalRFC3339Nano() const {
  Civil c = ToCivil();
  // The year tested is the one read in the time's own zone, so near a range end the same instant
  // can pass in one zone and fail in another. AppendRFC3339Nano makes no such check.
  if (c.year < 0 || c.year > 9999) return multierr::New("year outside of range [0,9999]");
  return FormatRFC3339Nano();
}

}  // namespace timex_
