#include "providers-sdk/v1/vault/internal/aws/sigv4.h"

#include <gtest/gtest.h>

#include <chrono>

#include "utils/openssl/digest.h"

namespace vault::internal::aws {
namespace {

using std::chrono::system_clock;

// 2015-08-30T12:36:00Z, the instant of the published examples.
system_clock::time_point ExampleTime() { return system_clock::from_time_t(1440938160); }

const Credentials kExampleCreds{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "", "test"};

// The published IAM ListUsers example of the signing documentation, step by
// step: canonical request, string to sign, signing key and signature.
TEST(SigV4Test, PublishedListUsersExample) {
  httpx::Request req{"GET",
                     "https://iam.amazonaws.com/?Action=ListUsers&Version=2010-05-08",
                     {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}}};
  ASSERT_TRUE(SignRequest(req, kExampleCreds, "us-east-1", "iam", ExampleTime()).ok());

  CanonicalHeaders ch = Canonicalize({{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
                                      {"Host", "iam.amazonaws.com"},
                                      {"X-Amz-Date", "20150830T123600Z"}});
  std::string canonical = CanonicalRequest(
      "GET", CanonicalUri("/"), CanonicalQuery("Action=ListUsers&Version=2010-05-08"), ch, Hex(openssl::Sha256("")));
  EXPECT_EQ(canonical,
            "GET\n/\nAction=ListUsers&Version=2010-05-08\n"
            "content-type:application/x-www-form-urlencoded; charset=utf-8\n"
            "host:iam.amazonaws.com\nx-amz-date:20150830T123600Z\n\n"
            "content-type;host;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(openssl::Sha256(canonical)), "f536975d06c0309214f805bb90ccff089219ecd68b2577efef23edd43b7e1a59");
  std::string scope = CredentialScope("20150830", "us-east-1", "iam");
  EXPECT_EQ(StringToSign("20150830T123600Z", scope, canonical),
            "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/iam/aws4_request\n"
            "f536975d06c0309214f805bb90ccff089219ecd68b2577efef23edd43b7e1a59");
  std::string key = DeriveSigningKey(kExampleCreds.secret_access_key, "20150830", "us-east-1", "iam");
  EXPECT_EQ(Hex(key), "c4afb1cc5771d871763a393e44b703571b55cc28424d1a5e86da6ed3c154a4b9");

  EXPECT_EQ(req.headers.size(), 4u);
  EXPECT_EQ(httpx::FindHeader(req.headers, "Host"), "iam.amazonaws.com");
  EXPECT_EQ(httpx::FindHeader(req.headers, "X-Amz-Date"), "20150830T123600Z");
  EXPECT_EQ(httpx::FindHeader(req.headers, "Authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/iam/aws4_request, "
            "SignedHeaders=content-type;host;x-amz-date, "
            "Signature=5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7");
}

// The documentation's key-derivation example (date 20120215, IAM).
TEST(SigV4Test, PublishedSigningKeyExample) {
  EXPECT_EQ(Hex(DeriveSigningKey("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20120215", "us-east-1", "iam")),
            "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

// "get-vanilla" of the published test suite.
TEST(SigV4Test, PublishedGetVanilla) {
  httpx::Request req{"GET", "https://example.amazonaws.com/"};
  ASSERT_TRUE(SignRequest(req, kExampleCreds, "us-east-1", "service", ExampleTime()).ok());
  EXPECT_EQ(httpx::FindHeader(req.headers, "Authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
            "SignedHeaders=host;x-amz-date, "
            "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
}

// Paths are signed as the services resolve them: repeated "/" collapsed,
// "." and ".." segments resolved, then encoded again. The signatures are
// those botocore computes for the same requests; the first is "get-slashes"
// of the published test suite.
TEST(SigV4Test, PathsAreSignedNormalised) {
  struct Case {
    const char* path;
    const char* canonical;
    const char* signature;
  } cases[] = {
      {"//example//", "/example/", "9a624bd73a37c9a373b5312afbebe7a714a789de108f0bdfe846570885f57e84"},
      {"/./a/../b//c/./", "/b/c/", "50179f98f844e58d84850869a9b8bb5bfae7471a0240138c0a946cc651946b53"},
      // The URL parser, and so the request on the wire, already resolves
      // "/a/b/.." to "/a/"; what is signed is that path's canonical form.
      {"/a/b/..", "/a", "694bece1403759d9292850e34a43c38b7accb0d27abd33d0f0c4dd5136372da1"},
      {"/%20/x/../y%2Fz", "/%2520/y%252Fz", "8405985098debe5ba2a00163f6846fffc2d8805c7bbef998f8a6aad8ebe0ad82"},
      // Never above the root: the same as "/" (get-vanilla).
      {"/../..//", "/", "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CanonicalUri(c.path), c.canonical) << c.path;
    std::string url = std::string("https://example.amazonaws.com") + c.path;
    httpx::Request req{"GET", url};
    ASSERT_TRUE(SignRequest(req, kExampleCreds, "us-east-1", "service", ExampleTime()).ok()) << c.path;
    EXPECT_EQ(httpx::FindHeader(req.headers, "Authorization"),
              "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
              "SignedHeaders=host;x-amz-date, Signature=" +
                  std::string(c.signature))
        << c.path;
    // The request goes out with its path as it was given.
    EXPECT_EQ(req.url, url);
  }
  CanonicalHeaders ch = Canonicalize({{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}});
  EXPECT_EQ(CanonicalRequest("GET", CanonicalUri("/./a/../b//c/./"), "", ch, Hex(openssl::Sha256(""))),
            "GET\n/b/c/\n\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\nhost;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(SigV4Test, CanonicalForms) {
  // Query: decoded, encoded again the SigV4 way (blank as %20, upper-case hex), sorted by name then value.
  EXPECT_EQ(CanonicalQuery("b=2&a=z&a=y&c&sp=a%20b&t=%7e~"), "a=y&a=z&b=2&c=&sp=a%20b&t=~~");
  EXPECT_EQ(CanonicalQuery(""), "");
  // Paths are encoded a second time: an escaped "/" inside a segment stays distinguishable.
  EXPECT_EQ(CanonicalUri("/a%2Fb/c d"), "/a%252Fb/c%20d");
  EXPECT_EQ(CanonicalUri(""), "/");
  // Header names lower-cased and sorted, values trimmed with inner blanks
  // collapsed, repeated names joined by ",".
  CanonicalHeaders ch = Canonicalize({{"X-B", "  two   words "}, {"x-a", "1"}, {"X-A", "2"}});
  EXPECT_EQ(ch.block, "x-a:1,2\nx-b:two words\n");
  EXPECT_EQ(ch.signed_headers, "x-a;x-b");
}

TEST(SigV4Test, SignRequestSetsHostPortAndSignsSessionToken) {
  Credentials creds = kExampleCreds;
  creds.session_token = "session/token=";
  httpx::Request req{"POST",
                     "http://127.0.0.1:8443/",
                     {{"X-Amz-Date", "stale"}, {"Authorization", "stale"}, {"User-Agent", "ua"}},
                     "{}"};
  ASSERT_TRUE(SignRequest(req, creds, "eu-west-1", "ssm", ExampleTime()).ok());
  EXPECT_EQ(httpx::FindHeader(req.headers, "Host"), "127.0.0.1:8443");
  EXPECT_EQ(httpx::FindHeader(req.headers, "X-Amz-Date"), "20150830T123600Z");
  EXPECT_EQ(httpx::FindHeader(req.headers, "X-Amz-Security-Token"), "session/token=");
  std::string auth = httpx::FindHeader(req.headers, "Authorization").value_or("");
  EXPECT_NE(auth.find("SignedHeaders=host;x-amz-date;x-amz-security-token,"), std::string::npos) << auth;
  size_t count = 0;
  for (const auto& h : req.headers) count += h.first == "Authorization" || h.first == "X-Amz-Date";
  EXPECT_EQ(count, 2u);
}

TEST(SigV4Test, SignRequestErrors) {
  httpx::Request req{"GET", "https://example.amazonaws.com/"};
  EXPECT_FALSE(SignRequest(req, Credentials{}, "us-east-1", "service", ExampleTime()).ok());
  httpx::Request bad{"GET", "not a url"};
  EXPECT_FALSE(SignRequest(bad, kExampleCreds, "us-east-1", "service", ExampleTime()).ok());
}

}  // namespace
}  // namespace vault::internal::aws
