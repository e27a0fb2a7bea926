// IP values on arbitrary bytes: the input read as an address text
// (ParseIP, UnmarshalText) and as an encoded IP message (UnmarshalIP), then
// every text form, mask operation and predicate of both.
//
// Invariants: nothing aborts or reads past the bytes; an encoded IP decodes
// back to the same fields; an address's text reads back to the same
// address; comparison is antisymmetric; masks have the size asked for.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "llx/ip.h"

namespace {

const bool kQuiet = fuzz::Quiet();

void Exercise(const llx::RawIP& ip) {
  (void)ip.Address();
  (void)ip.CIDR();
  (void)ip.String();
  (void)ip.Subnet();
  (void)ip.Prefix();
  (void)ip.Suffix();
  (void)ip.DefaultMask();
  (void)ip.To4();
  (void)ip.To16();
  (void)ip.IsGlobalUnicast();
  (void)ip.IsInterfaceLocalMulticast();
  (void)ip.IsLinkLocalMulticast();
  (void)ip.IsLinkLocalUnicast();
  (void)ip.IsLoopback();
  (void)ip.IsMulticast();
  (void)ip.IsPrivate();
  (void)ip.IsUnspecified();
  (void)ip.InRange(ip);
  FUZZ_CHECK(ip.Cmp(ip) == 0, "an IP differs from itself");
  FUZZ_CHECK(ip.Equal(ip.bytes()), "an IP is not equal to its own address");

  auto bytes = ip.Marshal();
  FUZZ_CHECK(bytes.ok(), "an IP does not encode: " + bytes.error().Text());
  auto back = llx::UnmarshalIP(*bytes);
  FUZZ_CHECK(back.ok(), "an encoded IP does not decode");
  FUZZ_CHECK(back->bytes() == ip.bytes() && back->HasPrefixLength() == ip.HasPrefixLength() &&
                 back->PrefixLength() == ip.PrefixLength() && back->Version() == ip.Version(),
             "an encoded IP decodes to another");

  auto text = ip.MarshalText();
  std::string appended = "x";
  multierr::Error append_err = ip.AppendText(&appended);
  FUZZ_CHECK(text.ok() == !append_err, "MarshalText and AppendText disagree");
  if (text.ok()) {
    FUZZ_CHECK(appended == "x" + *text, "AppendText appends another text");
    llx::RawIP read = ip;
    multierr::Error err = read.UnmarshalText(*text);
    FUZZ_CHECK(!err, "an address text does not read back: " + fuzz::Show(*text));
    FUZZ_CHECK(read.Equal(ip.bytes()), "an address text reads back to another address: " + fuzz::Show(*text));
  } else {
    FUZZ_CHECK(appended == "x", "a failed AppendText changed the buffer");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  llx::RawIP parsed = llx::ParseIP(in);
  FUZZ_CHECK(parsed.bytes().empty() || parsed.bytes().size() == 16, "a parsed address of odd size");
  Exercise(parsed);

  llx::RawIP text_read;
  if (!text_read.UnmarshalText(in)) Exercise(text_read);

  auto decoded = llx::UnmarshalIP(in);
  if (decoded.ok()) {
    Exercise(*decoded);
    int a = parsed.Cmp(*decoded), b = decoded->Cmp(parsed);
    FUZZ_CHECK(a == -b, "comparison is not antisymmetric");
    (void)parsed.InRange(*decoded);
    (void)decoded->InRange(parsed);
    (void)parsed.Equal(decoded->bytes());
    (void)decoded->Equal(parsed.bytes());
  }

  int64_t v = 0;
  for (size_t i = 0; i < size && i < 8; ++i) v = v << 8 | data[i];
  Exercise(llx::ParseIntIP(v));

  fuzz::Reader r(data, size);
  auto ones = static_cast<int8_t>(r.Byte());
  auto zeros = static_cast<int8_t>(r.Byte());
  int mask_size = r.Byte() % 33 - 1;
  std::string mask = llx::CreateMask(ones, zeros, mask_size);
  FUZZ_CHECK(mask.size() == static_cast<size_t>(mask_size < 0 ? 0 : mask_size), "a mask of another size");
  (void)llx::Mask2String(mask);
  (void)llx::ApplyMask(parsed.bytes(), mask);
  (void)parsed.Mask(mask);
  if (decoded.ok()) (void)decoded->Mask(mask);
  (void)llx::IPText(r.Rest());
  (void)llx::IsIPv4(in);
  return 0;
}
