/*
 * Turns date and time text into an instant by reading it against a layout, where parts of a sample
 * date such as 2006, 01 or 15 mark what belongs in each place. The layout is cut into tokens, and
 * a parser walks them with one position in the value, filling fields as they match. The fields
 * become a time only after the last token, because parts may come in any order and depend on one
 * another. Without a format, a fixed list of layouts is tried until one fits.
 */
#include "utils/timex/parse.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "utils/utf8/utf8.h"

namespace timex_ {
namespace {

// The kinds of layout token, each beside the spelling that selects it. Run sends the kinds it
// doesn't name to ClockPart, whose default reads AM or PM, so a new kind needs its own case in
// both.
enum class Elem {
  kLiteral,
  kLongMonth,       // January
  kMonth,           // Jan
  kNumMonth,        // 1
  kZeroMonth,       // 01
  kLongWeekday,     // Monday
  kWeekday,         // Mon
  kDay,             // 2
  kUnderDay,        // _2
  kZeroDay,         // 02
  kHour,            // 15
  kHour12,          // 3
  kZeroHour12,      // 03
  kMinute,          // 4
  kZeroMinute,      // 04
  kSecond,          // 5
  kZeroSecond,      // 05
  kLongYear,        // 2006
  kYear,            // 06
  kPM,              // PM
  kpm,              // pm
  kTZ,              // MST
  kNumTZ,           // -0700
  kNumColonTZ,      // -07:00
  kNumShortTZ,      // -07
  kISO8601TZ,       // Z0700
  kISO8601ColonTZ,  // Z07:00
  kFracSecond0,     // .000 (exactly so many digits)
  kFracSecond9,     // .999 (optional, any digits)
};

// The text is a view into the layout, so a token must not outlive the layout's characters.
struct Token {
  Elem elem;
  std::string_view text;
  int digits = 0;  // fractions: the layout's number of digits
};

// The order matters here and in the short names: the month number is the index plus one.
constexpr std::array<std::string_view, 12> kLongMonths = {"January",   "February", "March",    "April",
                                                          "May",       "June",     "July",     "August",
                                                          "September", "October",  "November", "December"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLetter(char c) { return IsUpper(c) || (c >= 'a' && c <= 'z'); }
char Lower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// Needs pos to be at most s.size(), since the subtraction is unsigned and would wrap.
bool StartsWith(std::string_view s, size_t pos, std::string_view prefix) {
  return s.size() - pos >= prefix.size() && s.compare(pos, prefix.size(), prefix) == 0;
}

// The element that starts at `pos` of the layout, if one does.
std::optional<Token> ElementAt(std::string_view layout, size_t pos) {
  struct Spelling {
    std::string_view text;
    Elem elem;
  };
  // Longer spellings before their prefixes.
  static constexpr Spelling kSpellings[] = {
      {"January", Elem::kLongMonth},
      {"Jan", Elem::kMonth},
      {"Monday", Elem::kLongWeekday},
      {"Mon", Elem::kWeekday},
      {"MST", Elem::kTZ},
      {"01", Elem::kZeroMonth},
      {"02", Elem::kZeroDay},
      {"03", Elem::kZeroHour12},
      {"04", Elem::kZeroMinute},
      {"05", Elem::kZeroSecond},
      {"06", Elem::kYear},
      {"15", Elem::kHour},
      {"1", Elem::kNumMonth},
      {"2006", Elem::kLongYear},
      {"2", Elem::kDay},
      {"_2", Elem::kUnderDay},
      {"3", Elem::kHour12},
      {"4", Elem::kMinute},
      {"5", Elem::kSecond},
      {"PM", Elem::kPM},
      {"pm", Elem::kpm},
      {"-07:00", Elem::kNumColonTZ},
      {"-0700", Elem::kNumTZ},
      {"-07", Elem::kNumShortTZ},
      {"Z07:00", Elem::kISO8601ColonTZ},
      {"Z0700", Elem::kISO8601TZ},
  };
  char c = layout[pos];
  // Fractions are found by hand, as their length is free: ".000" gives kFracSecond0 with 3 digits,
  // and ",99" gives kFracSecond9 with 2.
  if ((c == '.' || c == ',') && pos + 1 < layout.size() && (layout[pos + 1] == '0' || layout[pos + 1] == '9')) {
    char d = layout[pos + 1];
    size_t end = pos + 1;
    while (end < layout.size() && layout[end] == d) ++end;
    // A run of one digit only, not part of a longer number.
    if (end == layout.size() || !IsDigit(layout[end])) {
      return Token{d == '0' ? Elem::kFracSecond0 : Elem::kFracSecond9, layout.substr(pos, end - pos),
                   static_cast<int>(end - pos - 1)};
    }
    // In "15.04" the run "0" is followed by a 4, so the dot stays literal and "04" is then found
    // as the minute.
    return std::nullopt;
  }
  // "_2006" is a literal "_" before a year.
  if (StartsWith(layout, pos, "_2006")) return std::nullopt;
  // The first hit wins, hence the order of the table: with "1" ahead of "15", an hour would turn
  // into a month followed by a second.
  for (const Spelling& s : kSpellings) {
    if (StartsWith(layout, pos, s.text)) return Token{s.elem, layout.substr(pos, s.text.size())};
  }
  return std::nullopt;
}

// Splits the layout without losing a character: "2006-01-02" becomes year, "-", month, "-", day.
// Text that starts no element gathers between `literal` and `pos` until an element or the end
// closes it.
std::vector<Token> Tokenize(std::string_view layout) {
  std::vector<Token> out;
  size_t literal = 0;
  size_t pos = 0;
  while (pos < layout.size()) {
    std::optional<Token> t = ElementAt(layout, pos);
    if (!t) {
      ++pos;
      continue;
    }
    // The waiting literal goes out before the element, so the tokens keep the layout's order.
    if (pos > literal) out.push_back({Elem::kLiteral, layout.substr(literal, pos - literal)});
    out.push_back(*t);
    pos += t->text.size();
    literal = pos;
  }
  if (pos > literal) out.push_back({Elem::kLiteral, layout.substr(literal, pos - literal)});
  return out;
}

// The text in double quotes, safe to show and to carry as UTF-8.
std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
      ++i;
    } else if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
      ++i;
    } else if (const utf8::Decoded d = utf8::Decode(s, i); b >= 0x80 && d.valid) {
      // The test for 0x80 and above keeps control bytes out of this branch even if they decode
      // well; they are escaped below, so a line feed shows as \x0a.
      out.append(s.substr(i, d.width));
      i += d.width;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
      // Moves on by a single byte, so that decoding can pick up again right after a broken one.
      ++i;
    }
  }
  out += '"';
  return out;
}

// Walks the layout's tokens and the value side by side. Every reader works at pos_ and moves it
// past what it matched, and Instant combines the fields at the end. Nothing resets the fields, so
// one object serves one Run, and both texts must outlive it because they are held as views.
class LayoutParser {
 public:
  LayoutParser(std::string_view layout, std::string_view value)
      : layout_(layout), value_(value), tokens_(Tokenize(layout)) {}

  multierr::Result<Time> Run();

 private:
  // Shows the value from pos_ on. A literal that fails midway has already moved pos_, so the
  // message then starts at the character that differs.
  multierr::Error CannotParse(std::string_view element) const {
    return multierr::New("parsing time " + Quote(value_) + " as " + Quote(layout_) + ": cannot parse " +
                         Quote(value_.substr(pos_)) + " as " + Quote(element));
  }
  // For a number that has the right shape but a value that cannot be.
  multierr::Error OutOfRange(std::string_view field) const {
    return multierr::New("parsing time " + Quote(value_) + ": " + std::string(field) + " out of range");
  }

  bool Literal(std::string_view text);
  // Between `min` and `max` digits (greedy) into `out`.
  bool Digits(size_t min, size_t max, int& out);
  // The index of the name at the value's position, matched without case.
  template <size_t N>
  bool Name(const std::array<std::string_view, N>& names, int& index);
  bool Fraction(size_t exact);
  // A sign, two digits of hours and, with `minutes`, two digits of minutes
  // (after a ":" with `colon`); `in_range` tells whether the hours are at
  // most 23 and the minutes at most 59. Nothing is consumed on failure.
  bool Offset(bool colon, bool minutes, int32_t& out, bool& in_range);
  bool ZoneAbbrev();
  // One element of the layout read into the fields: false when the value
  // does not hold it at its position, an error when it holds a number out
  // of range.
  multierr::Result<bool> Number(size_t min_digits, int lo, int hi, std::string_view name, int& field);
  multierr::Result<bool> DatePart(const Token& tok);
  multierr::Result<bool> ClockPart(size_t t);
  multierr::Result<bool> ZonePart(const Token& tok);
  multierr::Result<Time> Instant();

  std::string_view layout_;
  std::string_view value_;
  std::vector<Token> tokens_;
  size_t pos_ = 0;

  // Parts the layout leaves out keep these defaults: "10:30" read as "15:04" is 10:30 on January 1
  // of year 0, in UTC.
  int64_t year_ = 0;
  int month_ = 1;
  int day_ = 1;
  int hour_ = 0;
  int minute_ = 0;
  int second_ = 0;
  uint32_t nanos_ = 0;
  // Kept apart from hour_ until Instant, since a layout may put the AM or PM marker before the
  // hour.
  bool pm_ = false;
  bool am_ = false;
  bool utc_ = false;
  // Optional, because an offset of zero that was read is treated differently from no offset at
  // all.
  std::optional<int32_t> offset_;
  std::optional<std::string> abbrev_;
  std::optional<int32_t> abbrev_offset_;  // for numeric abbreviations
};

// A run of spaces in the layout matches one or more spaces in the value, whatever the two lengths;
// other characters must be equal, case included.
bool LayoutParser::Literal(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      while (i < text.size() && text[i] == ' ') ++i;
      if (pos_ >= value_.size() || value_[pos_] != ' ') return false;
      while (pos_ < value_.size() && value_[pos_] == ' ') ++pos_;
      continue;
    }
    if (pos_ >= value_.size() || value_[pos_] != text[i]) return false;
    ++i;
    ++pos_;
  }
  return true;
}

// Takes at most `max` digits and leaves the rest for the next token: with a limit of 2, "123"
// gives 12 and leaves "3". On failure neither pos_ nor `out` changes. The callers ask for four
// digits at most, so the int cannot overflow.
bool LayoutParser::Digits(size_t min, size_t max, int& out) {
  size_t n = 0;
  int v = 0;
  while (n < max && pos_ + n < value_.size() && IsDigit(value_[pos_ + n])) {
    v = v * 10 + (value_[pos_ + n] - '0');
    ++n;
  }
  if (n < min) return false;
  pos_ += n;
  out = v;
  return true;
}

template <size_t N>
bool LayoutParser::Name(const std::array<std::string_view, N>& names, int& index) {
  // No name in a table begins another one, so the order of the search doesn't affect the match. A
  // short name takes only its own letters: "January" read as "Jan" leaves "uary", which the next
  // token or the final check must deal with.
  for (size_t k = 0; k < N; ++k) {
    std::string_view name = names[k];
    // Skips names longer than the rest of the value, which keeps the indexing below in bounds.
    if (value_.size() - pos_ < name.size()) continue;
    bool match = true;
    for (size_t i = 0; i < name.size() && match; ++i) {
      match = Lower(value_[pos_ + i]) == Lower(name[i]);
    }
    if (match) {
      pos_ += name.size();
      index = static_cast<int>(k);
      return true;
    }
  }
  return false;
}

// A "." or "," and digits: exactly `exact` of them, or with 0 all there are.
bool LayoutParser::Fraction(size_t exact) {
  // A separator without a digit after it is no fraction, and it stays in place for the next token.
  if (pos_ + 1 >= value_.size() || (value_[pos_] != '.' && value_[pos_] != ',') || !IsDigit(value_[pos_ + 1])) {
    return false;
  }
  size_t end = pos_ + 1;
  // The difference end - pos_ is one more than the digits taken so far, so <= stops after exactly
  // `exact` digits.
  while (end < value_.size() && IsDigit(value_[end]) && (exact == 0 || end - pos_ <= exact)) {
    ++end;
  }
  size_t n = end - pos_ - 1;
  if (exact != 0 && n != exact) return false;
  uint32_t nanos = 0;
  // Always builds nine digits, filling with zeros: ".25" gives 250000000. Digits after the ninth
  // are consumed but cut off, not rounded, which also keeps the number within 32 bits.
  for (size_t i = 0; i < 9; ++i) {
    nanos = nanos * 10 + (i < n ? static_cast<uint32_t>(value_[pos_ + 1 + i] - '0') : 0);
  }
  nanos_ = nanos;
  pos_ = end;
  return true;
}

// Reports the range through `in_range` and leaves the verdict to the caller: ZonePart turns a bad
// range into an error, ZoneAbbrev into a mismatch.
bool LayoutParser::Offset(bool colon, bool minutes, int32_t& out, bool& in_range) {
  size_t start = pos_;
  if (pos_ >= value_.size() || (value_[pos_] != '+' && value_[pos_] != '-')) return false;
  bool negative = value_[pos_] == '-';
  ++pos_;
  int hours = 0;
  int mins = 0;
  bool ok = Digits(2, 2, hours);
  if (ok && minutes) {
    if (colon) ok = pos_ < value_.size() && value_[pos_++] == ':';
    ok = ok && Digits(2, 2, mins);
  }
  if (!ok) {
    // ZoneAbbrev relies on this: its second attempt has to start at the sign again.
    pos_ = start;
    return false;
  }
  // The sign covers hours and minutes together: "-0730" gives -(25200 + 1800) = -27000 seconds.
  int32_t seconds = hours * 3600 + mins * 60;
  out = negative ? -seconds : seconds;
  in_range = hours <= 23 && mins <= 59;
  return true;
}

// Three to five letters, the first upper case; or a numeric abbreviation
// (sign and two or four digits).
bool LayoutParser::ZoneAbbrev() {
  size_t n = 0;
  while (pos_ + n < value_.size() && IsLetter(value_[pos_ + n])) ++n;
  // All letters in a row are counted first, so a word of six letters is refused instead of being
  // cut to five.
  if (n >= 3 && n <= 5 && IsUpper(value_[pos_])) {
    abbrev_ = std::string(value_.substr(pos_, n));
    pos_ += n;
    return true;
  }
  if (n != 0) return false;
  size_t start = pos_;
  int32_t off = 0;
  bool in_range = false;
  // The four-digit form goes first; the other way round "+0530" would match as "+05" and leave
  // "30" behind.
  if (Offset(false, true, off, in_range) || Offset(false, false, off, in_range)) {
    if (!in_range) {
      pos_ = start;
      return false;
    }
    abbrev_ = std::string(value_.substr(start, pos_ - start));
    // Set only for numeric abbreviations, whose text itself tells the offset; Instant falls back
    // on it when the local zone doesn't know the abbreviation.
    abbrev_offset_ = off;
    return true;
  }
  return false;
}

// One or two digits (at least `min_digits`) into `field`, which must lie
// between `lo` and `hi`.
multierr::Result<bool> LayoutParser::Number(size_t min_digits, int lo, int hi, std::string_view name, int& field) {
  int n = 0;
  // Missing digits are a mismatch (false), while digits outside the limits are an error: for a
  // month, "x" cannot be parsed and "13" is out of range.
  if (!Digits(min_digits, 2, n)) return false;
  if (n < lo || n > hi) return OutOfRange(name);
  field = n;
  return true;
}

// A month, weekday, day or year.
multierr::Result<bool> LayoutParser::DatePart(const Token& tok) {
  int n = 0;
  bool ok = true;
  switch (tok.elem) {
    case Elem::kLongMonth:
      ok = Name(kLongMonths, n);
      // On a mismatch n is still 0 and the month becomes 1, which has no effect because Run stops
      // at false.
      month_ = n + 1;
      return ok;
    case Elem::kMonth:
      ok = Name(kMonths, n);
      month_ = n + 1;
      return ok;
    case Elem::kNumMonth:
    case Elem::kZeroMonth:
      return Number(tok.elem == Elem::kZeroMonth ? 2 : 1, 1, 12, "month", month_);
    case Elem::kLongWeekday:
      // The weekday must be a real name, but its index is dropped: it isn't compared with the
      // date.
      return Name(kLongDays, n);
    case Elem::kWeekday:
      return Name(kDays, n);
    case Elem::kUnderDay:
      // Lets a space stand for the tens digit, as in " 5". After a literal space there is nothing
      // left to skip, since Literal has taken the whole run.
      if (pos_ < value_.size() && value_[pos_] == ' ') ++pos_;
      [[fallthrough]];
    case Elem::kDay:
    case Elem::kZeroDay:
      // Checks against 31 only, because the month and year may not have been read yet; Instant
      // checks the month's real length.
      return Number(tok.elem == Elem::kZeroDay ? 2 : 1, 1, 31, "day", day_);
    case Elem::kLongYear:
      ok = Digits(4, 4, n);
      year_ = n;
      return ok;
    default:  // Elem::kYear
      ok = Digits(2, 2, n);
      // Two-digit years cover 1969 to 2068: 69 gives 1969 and 68 gives 2068.
      year_ = n >= 69 ? 1900 + n : 2000 + n;
      return ok;
  }
}

// An hour, minute, second, fraction or AM/PM; the token at `t`, whose next
// token says whether the layout spells out a fraction after the seconds.
multierr::Result<bool> LayoutParser::ClockPart(size_t t) {
  const Token& tok = tokens_[t];
  switch (tok.elem) {
    case Elem::kHour:
      return Number(1, 0, 23, "hour", hour_);
    case Elem::kHour12:
    case Elem::kZeroHour12:
      return Number(tok.elem == Elem::kZeroHour12 ? 2 : 1, 0, 12, "hour", hour_);
    case Elem::kMinute:
    case Elem::kZeroMinute:
      return Number(tok.elem == Elem::kZeroMinute ? 2 : 1, 0, 59, "minute", minute_);
    case Elem::kSecond:
    case Elem::kZeroSecond: {
      auto read = Number(tok.elem == Elem::kZeroSecond ? 2 : 1, 0, 59, "second", second_);
      // When the layout has its own fraction token next, the digits are left to it. Otherwise a
      // fraction in the value is accepted unasked, so "10:00:05.123" fits "15:04:05".
      bool layout_fraction = t + 1 < tokens_.size() &&
                             (tokens_[t + 1].elem == Elem::kFracSecond0 || tokens_[t + 1].elem == Elem::kFracSecond9);
      if (read.ok() && *read && !layout_fraction) Fraction(0);
      return read;
    }
    case Elem::kFracSecond0:
      return Fraction(static_cast<size_t>(tok.digits));
    case Elem::kFracSecond9:
      // The result is ignored because this fraction may be absent; nanos_ then stays 0.
      Fraction(0);
      return true;
    default:  // Elem::kPM, Elem::kpm
      // The length test comes first to keep both reads in bounds. Either case is accepted,
      // whichever of PM and pm the layout uses.
      if (value_.size() - pos_ >= 2 && Lower(value_[pos_ + 1]) == 'm' &&
          (Lower(value_[pos_]) == 'a' || Lower(value_[pos_]) == 'p')) {
        (Lower(value_[pos_]) == 'p' ? pm_ : am_) = true;
        pos_ += 2;
        return true;
      }
      return false;
  }
}

// A zone abbreviation, "Z" or a numeric offset.
multierr::Result<bool> LayoutParser::ZonePart(const Token& tok) {
  if (tok.elem == Elem::kTZ) return ZoneAbbrev();
  // Only the two Z elements accept a "Z" in the value; without one they read a numeric offset like
  // the others.
  if ((tok.elem == Elem::kISO8601TZ || tok.elem == Elem::kISO8601ColonTZ) && pos_ < value_.size() &&
      value_[pos_] == 'Z') {
    ++pos_;
    utc_ = true;
    return true;
  }
  bool colon = tok.elem == Elem::kNumColonTZ || tok.elem == Elem::kISO8601ColonTZ;
  int32_t off = 0;
  bool in_range = false;
  // The short form reads hours alone, so any minutes in the value stay unread for the tokens that
  // follow.
  bool ok = Offset(colon, tok.elem != Elem::kNumShortTZ, off, in_range);
  if (ok && !in_range) return OutOfRange("time zone offset");
  if (ok) offset_ = off;
  return ok;
}

// Gives each token to its reader and stops at the first one that fails. An error from a reader is
// passed on as it is, while a plain false becomes a message naming the layout piece that was
// expected.
multierr::Result<Time> LayoutParser::Run() {
  for (size_t t = 0; t < tokens_.size(); ++t) {
    const Token& tok = tokens_[t];
    multierr::Result<bool> read = true;
    switch (tok.elem) {
      case Elem::kLiteral:
        read = Literal(tok.text);
        break;
      case Elem::kLongMonth:
      case Elem::kMonth:
      case Elem::kNumMonth:
      case Elem::kZeroMonth:
      case Elem::kLongWeekday:
      case Elem::kWeekday:
      case Elem::kUnderDay:
      case Elem::kDay:
      case Elem::kZeroDay:
      case Elem::kLongYear:
      case Elem::kYear:
        read = DatePart(tok);
        break;
      case Elem::kTZ:
      case Elem::kISO8601TZ:
      case Elem::kISO8601ColonTZ:
      case Elem::kNumTZ:
      case Elem::kNumColonTZ:
      case Elem::kNumShortTZ:
        read = ZonePart(tok);
        break;
      default:
        read = ClockPart(t);
    }
    if (!read.ok()) return read.error();
    if (!*read) return CannotParse(tok.text);
  }
  // The value must be used up: "2024-01-02x" read as "2006-01-02" fails on the extra "x".
  if (pos_ < value_.size()) {
    return multierr::New("parsing time " + Quote(value_) + ": extra text: " + Quote(value_.substr(pos_)));
  }
  return Instant();
}

// The instant the fields read name: the clock reading in the zone the
// value gave, or in UTC.
multierr::Result<Time> LayoutParser::Instant() {
  if (pm_ && hour_ < 12) hour_ += 12;
  if (am_ && hour_ == 12) hour_ = 0;
  // Catches dates such as February 30, which passed the check against 31.
  if (day_ > DaysIn(month_, year_)) return OutOfRange("day");

  // The clock reading as if it were UTC; the zone's offset comes off it.
  const int64_t clock = DaysFromCivil(year_, month_, day_) * kSecondsPerDay + hour_ * 3600 + minute_ * 60 + second_;
  const ZonePtr& local = Zone::Local();
  // The zone sources are tried in a fixed order: a "Z", then a numeric offset, then an
  // abbreviation alone.
  if (utc_) return Time::FromUnix(clock, nanos_, Zone::UTC());
  if (offset_) {
    // Offsets are positive when ahead of UTC, so 12:00 at +02:00 is 10:00 in UTC.
    const int64_t unix = clock - *offset_;
    if (abbrev_ && *abbrev_ == "UTC" && *offset_ == 0) return Time::FromUnix(unix, nanos_, Zone::UTC());
    // The local zone is used if it has this offset at this very instant and agrees with any
    // abbreviation read. Otherwise the time gets a fixed zone that keeps the offset as written.
    ZoneOffset in_local = local->Lookup(unix);
    if (in_local.offset == *offset_ && (!abbrev_ || in_local.abbrev == *abbrev_)) {
      return Time::FromUnix(unix, nanos_, local);
    }
    return Time::FromUnix(unix, nanos_, Zone::Fixed(abbrev_.value_or(""), *offset_));
  }
  if (abbrev_) {
    if (*abbrev_ == "UTC") return Time::FromUnix(clock, nanos_, Zone::UTC());
    // An abbreviation alone has an offset only if the local zone knows it.
    if (std::optional<int32_t> off = local->LookupAbbrev(*abbrev_, clock)) {
      return Time::FromUnix(clock - *off, nanos_, local);
    }
    // An unknown abbreviation keeps its name in a fixed zone. Its offset is the numeric one, if it
    // had one, and otherwise 0, so the clock reading is then taken as UTC.
    int32_t off = abbrev_offset_.value_or(0);
    return Time::FromUnix(clock - off, nanos_, Zone::Fixed(*abbrev_, off));
  }
  return Time::FromUnix(clock, nanos_, Zone::UTC());
}

// Serves both the lookup by name and the search without a format, so adding or moving an entry
// below also changes which layout wins for a value that fits several.
struct NamedLayout {
  std::string_view name;
  std::string_view layout;
};

// In the order the layouts are tried without a format.
constexpr NamedLayout kNamedLayouts[] = {
    {"rfc3339", kLayoutRFC3339}, {"datetime", kLayoutDateTime}, {"date", kLayoutDate},       {"time", kLayoutTime},
    {"rfc1123", kLayoutRFC1123}, {"rfc1123z", kLayoutRFC1123Z}, {"ansic", kLayoutANSIC},     {"rfc822", kLayoutRFC822},
    {"rfc822z", kLayoutRFC822Z}, {"rfc850", kLayoutRFC850},     {"kitchen", kLayoutKitchen}, {"stamp", kLayoutStamp},
};

}  // namespace

multierr::Result<Time> ParseLayout(std::string_view layout, std::string_view value) {
  return LayoutParser(layout, value).Run();
}

// Names must match exactly, in lower case as listed; nullopt lets Parse take the text as a layout.
std::optional<std::string_view> LayoutOfName(std::string_view name) {
  for (const NamedLayout& n : kNamedLayouts) {
    if (n.name == name) return n.layout;
  }
  return std::nullopt;
}

// A format is first looked up as a name and otherwise used as the layout itself, so a misspelt
// name shows up as a value that doesn't fit. With an empty format the first layout that reads the
// whole value wins, and the errors of the failed attempts are dropped for one general message.
multierr::Result<Time> Parse(std::string_view value, std::string_view format) {
  if (!format.empty()) return ParseLayout(LayoutOfName(format).value_or(format), value);
  for (const NamedLayout& n : kNamedLayouts) {
    auto t = ParseLayout(n.layout, value);
    if (t.ok()) return t;
  }
  return multierr::New("no supported date/time format found");
}

}  // namespace timex_
