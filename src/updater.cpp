/*
 * Finds a newer release in a JSON manifest and replaces the installed program with its package
 * once the signature has been verified. Creation parses the key and the running version and sets
 * up two HTTP clients, so later calls work on values already checked. A check walks the endpoints
 * until one answers with success, then compares versions and picks the package for the configured
 * target. Installation streams that package into a temporary file beside the program while hashing
 * it, verifies the hash, and only then renames the file into place. The minisign, version and date
 * parsers used on the way take text from outside and report bad input as a failure or an empty
 * result.
 */
#include "updater.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "json/record.hpp"
#include "platform/fs.hpp"

namespace quillbox::updater::wire {

struct Package {
  std::string url;
  std::string signature;
};
// The manifest as read from JSON, before any meaning is checked: version and pub_date stay text
// here and are parsed in Updater::check.
struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Keyed by target name, the form that platform_target returns.
  std::map<std::string, Package> platforms;
};

}  // namespace quillbox::updater::wire

namespace quillbox::json {

// Ties JSON keys to members for json::read_text. The quoted names are the published format, so
// renaming a member must leave them alone.
template <>
struct Describe<updater::wire::Package> {
  using R = updater::wire::Package;
  static constexpr std::string_view name = "Package";
  static constexpr auto fields = std::make_tuple(field("url", &R::url), field("signature", &R::signature));
};
template <>
struct Describe<updater::wire::Manifest> {
  using R = updater::wire::Manifest;
  static constexpr std::string_view name = "Manifest";
  static constexpr auto fields = std::make_tuple(field("version", &R::version), field("notes", &R::notes),
                                                 field("pub_date", &R::pub_date), field("platforms", &R::platforms));
};

}  // namespace quillbox::json

namespace quillbox::updater {
namespace {

bool sodium_ready() {
  // Runs once, on first use, and the outcome is kept. sodium_init returns 1 when the library was
  // already initialized, which also counts as ready.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Decoded data is never longer than its Base64 text, so the input length is room enough; the
  // true length is set afterwards.
  std::string out(text.size(), '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Because an end pointer is passed, libsodium stops at the first foreign character without
  // failing. Comparing that pointer with the end of the text refuses trailing data, a final line
  // break included.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

/// The lines of a minisign file, without line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the given text and must not outlive it. Empty lines inside are kept, so
  // line positions hold, but a final line break adds no extra line: "a\n\nb\n" gives "a", "" and
  // "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string hex(const std::array<std::uint8_t, 8>& key_id) {
  // minisign shows key ids as the little-endian number in upper-case hexadecimal.
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // Byte 0 is the lowest, so the walk starts at byte 7: the bytes 01 02 03 04 05 06 07 08 read
  // "0807060504030201".
  for (int i = 7; i >= 0; --i) {
    out += digits[key_id[static_cast<size_t>(i)] >> 4];
    out += digits[key_id[static_cast<size_t>(i)] & 15];
  }
  return out;
}

// Empty text is not a number, which callers rely on for absent parts and headers.
bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Reads a fixed-width field, or none when the text ends too early or holds a non-digit. The
// callers ask for at most four digits, so the value cannot overflow.
std::optional<unsigned> number(std::string_view text, size_t at, size_t length) {
  if (at + length > text.size() || !all_digits(text.substr(at, length))) return std::nullopt;
  unsigned value = 0;
  for (char c : text.substr(at, length)) value = value * 10 + static_cast<unsigned>(c - '0');
  return value;
}

bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be within 1 to 12, as it indexes the table. February has 29 days in 2024
// and 2000, but 28 in 1900.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap_year(year) ? 29 : days[month - 1];
}

/// A minisign file given as Base64: its lines, and the Base64 payload of its second line decoded.
struct MinisignFile {
  std::vector<std::string> lines;
  std::string payload;
};

// Shared by keys and signatures, which are Base64 twice over: the whole file, and the payload on
// its second line. At least two lines must be asked for, since the second is read without a
// further test. `what` only words the messages.
Result<MinisignFile> read_minisign_file(std::string_view base64_file, size_t lines_needed, std::string_view what) {
  if (!sodium_ready()) return fail("libsodium could not be initialized");
  auto text = base64_decode(base64_file);
  if (!text) return fail("the " + std::string(what) + " is not valid Base64");
  MinisignFile file;
  // Copies each line, because the decoded text ends with this function.
  for (auto line : lines_of(*text)) file.lines.emplace_back(line);
  if (file.lines.size() < lines_needed) return fail("the " + std::string(what) + " file is incomplete");
  auto payload = base64_decode(file.lines[1]);
  if (!payload) return fail("the " + std::string(what) + " line is malformed");
  file.payload = std::move(*payload);
  return file;
}

/// Removes the temporary package unless it was installed.
struct PendingFile {
  std::string path;
  bool keep = false;
  ~PendingFile() {
    if (!keep && !path.empty()) (void)platform::fs::remove_file(path);
  }
};

}  // namespace

Result<PublicKey> parse_public_key(std::string_view base64_file) {
  auto file = QB_TRY(read_minisign_file(base64_file, 2, "public key"));
  const std::string& key = file.payload;
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key itself.
  if (key.size() != 42 || key.substr(0, 2) != "Ed") return fail("the public key is not an Ed25519 minisign key");
  PublicKey out;
  std::copy_n(key.begin() + 2, 8, out.key_id.begin());
  std::copy_n(key.begin() + 10, 32, out.key.begin());
  return out;
}

// Unkeyed and in one call; the same bytes hashed piece by piece during a download give the same
// digest.
Digest digest(std::string_view bytes) {
  Digest out{};
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                     nullptr, 0);
  return out;
}

// Two signatures must hold: the one on line two over the package digest, and the global one on
// line four over the first signature and the trusted comment. The format and key id are tested
// first so that a wrong file or key gets its own message.
Result<void> verify_signature(const PublicKey& key, std::string_view signature_base64, const Digest& digest) {
  auto file = QB_TRY(read_minisign_file(signature_base64, 4, "signature"));
  const std::string& signature = file.payload;
  // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature. The case of
  // the second letter matters: "ED" is the prehashed form, "Ed" the legacy one.
  if (signature.size() != 74) return fail("the signature line is malformed");
  const std::string_view algorithm = std::string_view(signature).substr(0, 2);
  if (algorithm == "Ed") return fail("legacy signatures over the whole file are not accepted");
  if (algorithm != "ED") return fail("the signature uses an unknown algorithm");
  std::array<std::uint8_t, 8> key_id{};
  std::copy_n(signature.begin() + 2, 8, key_id.begin());
  // The id only selects the message; it proves nothing, and the check with the key itself still
  // follows.
  if (key_id != key.key_id)
    return fail("the package was signed with key " + hex(key_id) + ", not with the update key " + hex(key.key_id));
  const auto* signature_bytes = reinterpret_cast<const unsigned char*>(signature.data() + 10);
  if (crypto_sign_verify_detached(signature_bytes, digest.data(), digest.size(), key.key.data()) != 0)
    return fail("the package signature does not match its content");

  constexpr std::string_view trusted_prefix = "trusted comment: ";
  const std::string_view comment_line = file.lines[2];
  if (!comment_line.starts_with(trusted_prefix)) return fail("the signature has no trusted comment");
  const std::string_view trusted_comment = comment_line.substr(trusted_prefix.size());
  auto global = base64_decode(file.lines[3]);
  if (!global || global->size() != 64) return fail("the global signature is malformed");
  // The signed message is the 64 raw signature bytes followed by the comment without its prefix.
  // Including the prefix or the algorithm and key id would make valid files fail.
  std::string signed_text(reinterpret_cast<const char*>(signature_bytes), 64);
  signed_text.append(trusted_comment);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size(),
                                  key.key.data()) != 0)
    return fail("the trusted comment of the signature was altered");
  return {};
}

int compare_versions(const config::SemanticVersion& a, const config::SemanticVersion& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A pre-release sorts before its release; build metadata does not count.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // Both empty means equal; otherwise the side without a pre-release is newer, so 1.0.0 comes
    // after 1.0.0-rc.1.
    if (a.pre_release.empty() == b.pre_release.empty()) return 0;
    return a.pre_release.empty() ? 1 : -1;
  }
  std::string_view left = a.pre_release, right = b.pre_release;
  while (true) {
    // Compares one dot-separated identifier per round; without a dot, find returns npos and substr
    // takes the rest.
    const std::string_view x = left.substr(0, left.find('.'));
    const std::string_view y = right.substr(0, right.find('.'));
    const bool x_number = all_digits(x), y_number = all_digits(y);
    int order = 0;
    if (x_number && y_number) {
      // Numbers are ordered by length and then as text, which avoids overflow on long ones: in
      // rc.2 against rc.10 the first round ties, then one digit against two makes rc.2 older.
      order = x.size() != y.size() ? (x.size() < y.size() ? -1 : 1) : x.compare(y);
    } else if (x_number != y_number) {
      // A numeric identifier sorts before one with letters.
      order = x_number ? -1 : 1;
    } else {
      order = x.compare(y);
    }
    if (order != 0) return order < 0 ? -1 : 1;
    const bool left_more = x.size() < left.size(), right_more = y.size() < right.size();
    // All identifiers so far were equal, so the side with more of them is newer: rc.1 comes after
    // rc.
    if (!left_more || !right_more) return left_more == right_more ? 0 : (left_more ? 1 : -1);
    left.remove_prefix(x.size() + 1);
    right.remove_prefix(y.size() + 1);
  }
}

// Keeps build metadata although compare_versions ignores it.
std::string version_text(const config::SemanticVersion& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  if (!version.pre_release.empty()) text += "-" + version.pre_release;
  if (!version.build.empty()) text += "+" + version.build;
  return text;
}

std::optional<models::OffsetDateTime> parse_rfc3339(std::string_view text) {
  auto year = number(text, 0, 4), month = number(text, 5, 2), day = number(text, 8, 2);
  auto hour = number(text, 11, 2), minute = number(text, 14, 2), second = number(text, 17, 2);
  // A present second proves that the text has at least 19 characters, so the separators may be
  // indexed after the tests for missing fields. The order of these conditions matters.
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  // The month is tested before days_in_month uses it. A leap second written as 60 is refused.
  if (*month < 1 || *month > 12 || *day < 1 || static_cast<int>(*day) > days_in_month(static_cast<int>(*year), static_cast<int>(*month)) ||
      *hour > 23 || *minute > 59 || *second > 59)
    return std::nullopt;
  models::OffsetDateTime time;
  time.year = static_cast<std::int32_t>(*year);
  time.month = static_cast<std::uint8_t>(*month);
  time.day = static_cast<std::uint8_t>(*day);
  time.hour = static_cast<std::uint8_t>(*hour);
  time.minute = static_cast<std::uint8_t>(*minute);
  time.second = static_cast<std::uint8_t>(*second);
  size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    size_t digits = 0;
    std::uint32_t nanos = 0;
    // Nine digits fill the nanoseconds; further ones are read over and dropped. Shorter fractions
    // are scaled up below: ".25" gives 25 and, after seven multiplications by ten, 250000000.
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits)
      if (digits < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text[at] - '0');
    if (digits == 0) return std::nullopt;
    for (size_t i = digits; i < 9; ++i) nanos *= 10;
    time.nanosecond = nanos;
  }
  const std::string_view zone = text.substr(std::min(at, text.size()));
  if (zone == "Z" || zone == "z") return time;
  // A zone is required, either Z or exactly a sign, two digits, a colon and two digits; text after
  // it makes the date invalid.
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
  auto offset_hours = number(zone, 1, 2), offset_minutes = number(zone, 4, 2);
  if (!offset_hours || !offset_minutes || *offset_hours > 23 || *offset_minutes > 59) return std::nullopt;
  // Seconds east of UTC: "+02:00" gives 7200 and "-05:30" gives -19800.
  const int offset = static_cast<int>(*offset_hours * 3600 + *offset_minutes * 60);
  time.offsetSeconds = zone[0] == '-' ? -offset : offset;
  return time;
}

// Chosen when the program is compiled. The result must match a key under the manifest's platforms,
// or a newer version ends in an error for lack of a package.
std::string platform_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

Updater::Updater(Settings settings, PublicKey key, config::SemanticVersion current,
                 std::shared_ptr<http::Client> check_client, std::shared_ptr<http::Client> download_client)
    : settings_(std::move(settings)),
      key_(key),
      current_(std::move(current)),
      check_client_(std::move(check_client)),
      download_client_(std::move(download_client)) {}

// The only way to get an Updater, as the constructor is private. Headers, key, version and
// endpoints are checked before the clients are set up.
Result<Updater> Updater::create(Settings settings) {
  for (const auto& header : settings.headers)
    if (!http::valid_header_value(header.value))
      return fail("the " + header.name + " header holds a character that cannot be sent");
  auto key = parse_public_key(settings.pubkey);
  if (!key) return fail("invalid update key: " + key.error());
  auto current = config::parse_version(settings.current_version);
  if (!current) return fail(current.error());
  if (settings.endpoints.empty()) return fail("no update endpoint is configured");
  const std::string agent = "Quillbox-Updater/" + settings.current_version;
  http::Options check_options;
  check_options.user_agent = agent;
  check_options.timeout = settings.check_timeout;
  check_options.ca_file = settings.ca_file;
  check_options.max_body_bytes = 1 << 20;
  auto check_client = http::Client::create(check_options);
  if (!check_client) return fail(check_client.error());
  // Takes over the user agent and certificate file; only the timeout differs, since a package
  // takes longer than a manifest.
  http::Options download_options = check_options;
  download_options.timeout = settings.download_timeout;
  auto download_client = http::Client::create(download_options);
  if (!download_client) return fail(download_client.error());
  return Updater(std::move(settings), *key, std::move(*current), std::move(*check_client), std::move(*download_client));
}

// The credential origin marks where the Authorization header belongs. Both callers pass the origin
// of the address they request.
http::Request Updater::request_for(const std::string& url, const std::string& credential_origin) const {
  http::Request request;
  request.method = "GET";
  request.url = url;
  request.headers = settings_.headers;
  request.credential_origin = credential_origin;
  // A release asset is answered by a redirect to a storage host; the token stays behind (http.hpp).
  request.redirects = http::Redirects::Anywhere;
  return request;
}

// Three outcomes: an update, an empty optional when the program is current, or a failure. Only a
// failed request or a status outside 200 to 299 moves on to the next endpoint; an unreadable or
// invalid manifest ends the check at once.
Result<std::optional<Update>> Updater::check() const {
  std::string last_error;
  for (const auto& endpoint : settings_.endpoints) {
    auto response = check_client_->send(request_for(endpoint, http::origin_of(endpoint)));
    if (!response) {
      last_error = response.error();
      continue;
    }
    if (response->status < 200 || response->status > 299) {
      last_error = "the update endpoint answered " + http::status_display(response->status);
      continue;
    }
    if (response->body_error) return fail("could not read the update manifest: " + *response->body_error);
    auto manifest = json::read_text<wire::Manifest>(response->body);
    if (!manifest) return fail("invalid update manifest: " + manifest.error());
    auto offered = config::parse_version(manifest->version);
    if (!offered) return fail("invalid update manifest: " + offered.error());
    // Comes before the package lookup, so a current program does not fail over a manifest that
    // lacks its platform.
    if (compare_versions(*offered, current_) <= 0) return std::optional<Update>();
    auto package = manifest->platforms.find(settings_.target);
    if (package == manifest->platforms.end())
      return fail("the update manifest has no package for " + settings_.target);
    Update update;
    update.current_version = version_text(current_);
    update.version = version_text(*offered);
    update.body = manifest->notes;
    if (manifest->pub_date) {
      update.date = parse_rfc3339(*manifest->pub_date);
      if (!update.date) return fail("invalid update manifest: pub_date " + *manifest->pub_date + " is not an RFC 3339 date");
    }
    update.download_url = package->second.url;
    update.signature = package->second.signature;
    return std::optional<Update>(std::move(update));
  }
  // Reached when each endpoint failed; the message is that of the last one. create refuses an
  // empty list, so there is one.
  return fail(last_error);
}

Result<void> Updater::download_and_install(const Update& update, const PieceCallback& on_piece,
                                           const std::function<void()>& on_finished) const {
  namespace fs = platform::fs;
  const std::string target = settings_.install_path.string();
  const std::string directory = settings_.install_path.parent_path().string();
  // An absent program file is no error; it only means there are no permissions to take over.
  auto target_stat = fs::stat_if_exists(target);
  if (!target_stat) return fail(target_stat.error().message());
  // Created in the program's own directory because a rename is atomic only within one file system.
  // A bare file name has no parent path, hence ".".
  auto temp = fs::create_exclusive_temp(directory.empty() ? "." : directory, ".quillbox-update-");
  if (!temp) return fail("could not create the new program beside " + target + ": " + temp.error().message());
  PendingFile pending{temp->path};

  crypto_generichash_state hash;
  crypto_generichash_init(&hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;
  const std::uint64_t limit = settings_.max_package_bytes;
  http::BodySink sink;
  sink.on_head = [&](const http::Response& head) -> Result<void> {
    if (head.status < 200 || head.status > 299) return fail("the download answered " + http::status_display(head.status));
    const std::string length = head.header("Content-Length");
    // Twenty digits can still exceed 64 bits, so stoull may throw; the total then counts as
    // unknown and the download goes on.
    if (all_digits(length) && length.size() <= 20) {
      try {
        total = std::stoull(length);
      } catch (...) {
        total.reset();
      }
    }
    if (total && *total > limit) return fail("the update package is larger than " + std::to_string(limit) + " bytes");
    return {};
  };
  sink.on_piece = [&](std::string_view piece) -> Result<void> {
    // Counted here as well because the announced length may be absent or wrong. The test precedes
    // the write, so no more than the limit reaches the disk.
    received += piece.size();
    if (received > limit) return fail("the update package is larger than " + std::to_string(limit) + " bytes");
    if (auto written = fs::write_all(temp->fd.get(), piece); !written)
      return fail("could not write the new program: " + written.error().message());
    // The hash takes exactly the bytes written, in the same order, so the digest describes the
    // temporary file without reading it again.
    crypto_generichash_update(&hash, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    if (on_piece) on_piece(piece.size(), total);
    return {};
  };
  auto response = download_client_->send(request_for(update.download_url, http::origin_of(update.download_url)), sink);
  if (!response) return fail(response.error());
  if (response->body_error) return fail(*response->body_error);
  if (response->status < 200 || response->status > 299)
    return fail("the download answered " + http::status_display(response->status));
  if (on_finished) on_finished();

  Digest package_digest{};
  crypto_generichash_final(&hash, package_digest.data(), package_digest.size());
  // Until this passes, the temporary file holds unverified data; it must stay ahead of the rename.
  QB_TRY(verify_signature(key_, update.signature, package_digest));

  // The new program takes the old one's permissions and is at least executable by its owner.
  const mode_t mode = ((*target_stat ? (*target_stat)->mode : 0755) & 07777) | S_IRWXU;
  if (fchmod(temp->fd.get(), mode) != 0) return fail("could not make the new program executable");
  // The content is flushed before the rename; otherwise a crash could leave the program's name on
  // an incomplete file.
  if (auto synced = fs::full_sync(temp->fd.get()); !synced) return fail(synced.error().message());
  if (auto closed = temp->fd.close(); !closed) return fail(closed.error().message());
  if (auto renamed = fs::rename_replace(temp->path, target); !renamed) return fail(renamed.error().message());
  pending.keep = true;
  // Flushes the directory entry so that the rename lasts through a crash. Its result is ignored
  // because the new program is already in place.
  if (auto dir = fs::open_directory(directory.empty() ? "." : directory)) (void)fs::full_sync(dir->get());
  return {};
}

}  // namespace quillbox::updater
