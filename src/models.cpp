/*
 * Turns `OffsetDateTime` values into one fixed text form and back, and wraps both directions for
 * JSON, where an absent date is null. `read_date` hands a string to `parse_date_text`, which moves
 * one index through it and gives up at the first mismatch; `write_date` goes through
 * `format_date_text`. The parser insists on the widths and padding the formatter writes, so a
 * change to one needs the same change in the other, or dates already written stop being readable.
 */
#include "models.hpp"

#include <charconv>
#include <cstdlib>

namespace quillbox::models {
namespace {

std::string two_digits(unsigned value) {
  // Pads but never cuts: 7 gives "07", 123 stays "123".
  std::string out = std::to_string(value);
  return out.size() < 2 ? "0" + out : out;
}

// Holds for negative years too, as a zero remainder has no sign: 2000 and -4 are leap years, 1900
// is not.
bool leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, since it indexes the table directly.
unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap_year(year) ? 29 : days[month - 1];
}

// Reads exactly `digits` decimal digits (or, with digits == 0, one or more) at text[i].
std::optional<std::uint64_t> number_at(std::string_view text, std::size_t& i, std::size_t digits) {
  std::size_t start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && (digits == 0 || i - start < digits)) ++i;
  std::size_t n = i - start;
  // Eighteen digits fit 64 bits, so the conversion below cannot overflow and its result goes
  // unchecked.
  if (n == 0 || (digits != 0 && n != digits) || n > 18) return std::nullopt;
  std::uint64_t value = 0;
  std::from_chars(text.data() + start, text.data() + i, value);
  return value;
}

bool expect(std::string_view text, std::size_t& i, char c) {
  // The index moves only on a match, so a failed try can also stand for an optional character,
  // such as the year's minus sign.
  if (i >= text.size() || text[i] != c) return false;
  ++i;
  return true;
}

}  // namespace

std::string_view debug_name(FindingLocation location) {
  return location == FindingLocation::Worktree ? "Worktree" : "History";
}

std::string format_date_text(const OffsetDateTime& t) {
  // Widened first, because the absolute value of the lowest 32-bit year does not fit 32 bits.
  std::string year = std::to_string(std::abs(static_cast<std::int64_t>(t.year)));
  // Padded before the sign goes on: -44 becomes "0044", then "-0044".
  if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
  if (t.year < 0) year.insert(0, "-");
  std::string fraction = std::to_string(t.nanosecond);
  // Leading zeros give each digit its decimal place before trailing ones are dropped: 5000000
  // becomes "005000000", then "005".
  fraction.insert(0, 9 - std::min<std::size_t>(9, fraction.size()), '0');
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  std::int64_t offset = t.offsetSeconds;
  char sign = offset < 0 ? '-' : '+';
  // The sign is taken off first, so the divisions below work on a positive number: -5400 gives
  // "-01:30:00".
  offset = std::abs(offset);
  return year + "-" + two_digits(t.month) + "-" + two_digits(t.day) + " " + std::to_string(t.hour) + ":" +
         two_digits(t.minute) + ":" + two_digits(t.second) + "." + fraction + " " + sign +
         two_digits(static_cast<unsigned>(offset / 3600)) + ":" + two_digits(static_cast<unsigned>(offset / 60 % 60)) +
         ":" + two_digits(static_cast<unsigned>(offset % 60));
}

std::optional<OffsetDateTime> parse_date_text(std::string_view text) {
  std::size_t i = 0;
  bool negative_year = expect(text, i, '-');
  std::size_t start = i;
  auto year = number_at(text, i, 0);
  // More than four digits are accepted only without a leading zero, so "02025" is refused. The
  // upper limit keeps the later cast to 32 bits exact.
  if (!year || i - start < 4 || (i - start > 4 && text[start] == '0') || *year > 999999999) return std::nullopt;
  if (!expect(text, i, '-')) return std::nullopt;
  auto month = number_at(text, i, 2);
  if (!month || !expect(text, i, '-')) return std::nullopt;
  auto day = number_at(text, i, 2);
  if (!day || !expect(text, i, ' ')) return std::nullopt;
  start = i;
  auto hour = number_at(text, i, 0);
  // The width must suit the value: "9" and "10" pass, "09" does not.
  if (!hour || i - start != (*hour >= 10 ? 2u : 1u) || !expect(text, i, ':')) return std::nullopt;
  auto minute = number_at(text, i, 2);
  if (!minute || !expect(text, i, ':')) return std::nullopt;
  auto second = number_at(text, i, 2);
  if (!second || !expect(text, i, '.')) return std::nullopt;
  start = i;
  auto fraction = number_at(text, i, 0);
  std::size_t fraction_digits = i - start;
  // A last digit of zero is refused unless it is the only one: "0" and "05" pass, "50" does not.
  if (!fraction || fraction_digits > 9 || (fraction_digits > 1 && text[i - 1] == '0')) return std::nullopt;
  if (!expect(text, i, ' ') || i >= text.size() || (text[i] != '+' && text[i] != '-')) return std::nullopt;
  bool negative_offset = text[i++] == '-';
  auto oh = number_at(text, i, 2);
  if (!oh || !expect(text, i, ':')) return std::nullopt;
  auto om = number_at(text, i, 2);
  if (!om || !expect(text, i, ':')) return std::nullopt;
  auto os = number_at(text, i, 2);
  if (!os || i != text.size()) return std::nullopt;
  std::int64_t full_year = negative_year ? -static_cast<std::int64_t>(*year) : static_cast<std::int64_t>(*year);
  // The month's range is tested before `days_in_month` uses it as an index. Second 60 is let
  // through for leap seconds.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(full_year, static_cast<unsigned>(*month)) ||
      *hour > 23 || *minute > 59 || *second > 60 || *om > 59 || *os > 59) {
    return std::nullopt;
  }
  std::int64_t offset = static_cast<std::int64_t>(*oh * 3600 + *om * 60 + *os);
  if (negative_offset && offset == 0) return std::nullopt;  // a zero offset is written with "+"
  OffsetDateTime t;
  t.year = static_cast<std::int32_t>(full_year);
  t.month = static_cast<std::uint8_t>(*month);
  t.day = static_cast<std::uint8_t>(*day);
  t.hour = static_cast<std::uint8_t>(*hour);
  t.minute = static_cast<std::uint8_t>(*minute);
  t.second = static_cast<std::uint8_t>(*second);
  std::uint64_t nanos = *fraction;
  // Scales the digits read to nanoseconds: "25" is 25 with two digits, so seven steps give
  // 250000000.
  for (std::size_t k = fraction_digits; k < 9; ++k) nanos *= 10;
  t.nanosecond = static_cast<std::uint32_t>(nanos);
  t.offsetSeconds = static_cast<std::int32_t>(negative_offset ? -offset : offset);
  return t;
}

namespace detail {

// Null is a successful read of no date. A string that does not parse falls through to the same
// error as a value of another type.
Result<std::optional<OffsetDateTime>> read_date(const nlohmann::json& value) {
  if (value.is_null()) return std::optional<OffsetDateTime>();
  if (value.is_string()) {
    if (auto t = parse_date_text(value.get_ref<const std::string&>())) return std::optional<OffsetDateTime>(*t);
  }
  json::ValueInput in(value);
  return fail("invalid value: " + json::detail::unexpected(in) + ", expected a date text");
}

nlohmann::ordered_json write_date(const std::optional<OffsetDateTime>& date) {
  if (!date) return nullptr;
  return format_date_text(*date);
}

}  // namespace detail
}  // namespace quillbox::models
