// The SAMP protocol without Qt: XML-RPC both ways, hostile bodies, HTTP framing, the hub's
// lock file and what each received message asks of the viewer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/SampProtocol.h"

using namespace orlu;

namespace {

// Nested builds one value that carries a string needing XML escaping (space, ampersand, angle
// brackets, quotes), a map inside a map, and a list holding an empty string and an empty list.
// This lets a single round trip exercise escaping, nesting and empty containers together.
TSampValue Nested() {
  return TSampValue::MakeMap(
      {{"samp.mtype", "image.load.fits"},
       {"samp.params", TSampValue::MakeMap({{"url", "file:///tmp/a b&<c>.fits"}, {"name", "\"x\""}})},
       {"list", TSampValue::MakeList({"", "two", TSampValue::MakeList({})})}});
}

// Call wraps a params fragment in a complete methodCall envelope with method name "m", so each
// case needs to spell out only its own param elements.
std::string Call(const std::string& params) {
  return "<?xml version=\"1.0\"?><methodCall><methodName>m</methodName><params>" + params +
         "</params></methodCall>";
}

}  // namespace

// Encoding and then decoding a call must give back an equal method name and equal params; the
// error text is streamed only when decoding fails.
TEST(SampXmlRpc, CallRoundTrips) {
  const TXmlRpcCall call{"samp.client.receiveCall", {"key", "c1", "msg-7", Nested()}};
  TXmlRpcCall back;
  std::string error;
  ASSERT_TRUE(DecodeXmlRpcCall(EncodeXmlRpcCall(call), back, error)) << error;
  EXPECT_EQ(back.Method, call.Method);
  EXPECT_EQ(back.Params, call.Params);
}

// A response must round-trip to an equal value. A fault makes decoding return false and puts the
// fault string into error; the angle brackets in that string check that escaping on encode is
// undone on decode.
TEST(SampXmlRpc, ResponseRoundTripsAndFaultsFail) {
  TSampValue back;
  std::string error;
  ASSERT_TRUE(DecodeXmlRpcResponse(EncodeXmlRpcResponse(Nested()), back, error)) << error;
  EXPECT_EQ(back, Nested());
  EXPECT_FALSE(DecodeXmlRpcResponse(EncodeXmlRpcFault(1, "no such client <x>"), back, error));
  EXPECT_EQ(error, "no such client <x>");
}

// What other XML-RPC writers send: untyped strings, other scalars, entities, CDATA,
// comments, self-closing empties and whitespace between elements.
TEST(SampXmlRpc, ForeignSpellings) {
  // Each case pairs one raw params fragment with the value it must decode to.
  struct Case {
    std::string Params;
    TSampValue Expected;
  };
  // The decoder keeps every scalar as its text, so int 42 and boolean 1 come back as the strings
  // "42" and "1". A value without a type element is a string, decimal and hex character references
  // are both resolved, and a reference beyond ASCII comes back as its UTF-8 bytes.
  const std::vector<Case> cases = {
      {"<param><value>plain text</value></param>", TSampValue("plain text")},
      {"<param><value><string/></value></param>", TSampValue("")},
      {"<param><value><int>42</int></value></param>", TSampValue("42")},
      {"<param><value><boolean>1</boolean></value></param>", TSampValue("1")},
      {"<param><value>a&lt;&#65;&#x42;&amp;&apos;</value></param>", TSampValue("a<AB&'")},
      {"<param><value>&#x263C;</value></param>", TSampValue("\xE2\x98\xBC")},
      {"<param><value><![CDATA[<raw>&]]></value></param>", TSampValue("<raw>&")},
      {"<param>\n <value>\n  <struct>\n   <member><name>k</name><value>v</value></member>\n"
       "  </struct>\n </value>\n</param><!-- note -->",
       TSampValue::MakeMap({{"k", "v"}})},
      {"<param><value><array><data/></array></value></param>", TSampValue::MakeList({})},
  };
  // Each fragment is wrapped in a full call and must give exactly one param. The ASSERT leaves the
  // test at the first failure, so Params[0] is never read from an empty vector.
  for (const Case& c : cases) {
    TXmlRpcCall call;
    std::string error;
    ASSERT_TRUE(DecodeXmlRpcCall(Call(c.Params), call, error)) << c.Params << ": " << error;
    ASSERT_EQ(call.Params.size(), 1u) << c.Params;
    EXPECT_EQ(call.Params[0], c.Expected) << c.Params;
  }
}

// Hostile or broken bodies are refused with a reason, never crash or loop.
TEST(SampXmlRpc, HostileBodiesRefused) {
  // deep opens 200 nested array levels and never closes them, and wide packs 120000 empty values
  // into one array; both are expected to be refused with a reason.
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "<value><array><data>";
  std::string wide;
  for (int i = 0; i < 120000; ++i) wide += "<value/>";
  // The cases are: empty input; unclosed, mismatched or trailing elements; a DOCTYPE that declares
  // an entity; an undeclared named entity; character references to zero, a surrogate and an
  // oversized number; a member without a value; an array without data; an element inside base64;
  // two types in one value; an unknown type; a misspelled value tag; a truncated value; and a body
  // longer than kSampMaxMessageBytes.
  const std::vector<std::string> bad = {
      "",
      "<methodCall>",
      "<methodCall><methodName>m</methodName></methodCall><extra/>",
      "<methodCall><methodName>m</methodName><params></param></methodCall>",
      "<!DOCTYPE x [<!ENTITY e \"boom\">]><methodCall><methodName>&e;</methodName></methodCall>",
      Call("<param><value>&e;</value></param>"),
      Call("<param><value>&#0;</value></param>"),
      Call("<param><value>&#xD800;</value></param>"),
      Call("<param><value>&#99999999999;</value></param>"),
      Call("<param><value><struct><member><name>k</name></member></struct></value></param>"),
      Call("<param><value><array></array></value></param>"),
      Call("<param><value><base64><x/></base64></value></param>"),
      Call("<param><value><string>a</string><string>b</string></value></param>"),
      Call("<param><value><blob>1</blob></value></param>"),
      Call("<param><valu>1</valu></param>"),
      Call("<param><value>unterminated"),
      Call("<param>" + deep + "</param>"),
      Call("<param><value><array><data>" + wide + "</data></array></value></param>"),
      "<methodCall><methodName>m</methodName><params>" + std::string(kSampMaxMessageBytes, ' ') +
          "</params></methodCall>",
  };
  // Each body must fail and also leave a non-empty reason. Only the first 120 characters are
  // printed, so the large inputs do not flood the log.
  for (const std::string& xml : bad) {
    TXmlRpcCall call;
    std::string error;
    EXPECT_FALSE(DecodeXmlRpcCall(xml, call, error)) << xml.substr(0, 120);
    EXPECT_FALSE(error.empty()) << xml.substr(0, 120);
  }
  // Each of these responses must be rejected: empty params, a fault followed by params, a fault
  // whose value is a string rather than a struct, and a methodCall root.
  const std::vector<std::string> badResponses = {
      "<methodResponse><params></params></methodResponse>",
      "<methodResponse><fault><value>x</value></fault><params/></methodResponse>",
      "<methodResponse><fault><value><string>x</string></value></fault></methodResponse>",
      "<methodCall><methodName>m</methodName></methodCall>",
  };
  for (const std::string& xml : badResponses) {
    TSampValue v;
    std::string error;
    EXPECT_FALSE(DecodeXmlRpcResponse(xml, v, error)) << xml;
    EXPECT_FALSE(error.empty()) << xml;
  }
}

// HttpPost output must parse back as a complete request with an HTTP/1.0 start line and the given
// body. Consumed must equal the whole text, so a caller can remove exactly one message from its
// buffer.
TEST(SampHttp, Framing) {
  const std::string post = HttpPost("127.0.0.1", 2112, "/xmlrpc", "<x/>");
  THttpMessage m;
  std::string error;
  ASSERT_EQ(ParseHttpMessage(post, true, m, error), THttpParse::Complete) << error;
  EXPECT_EQ(m.StartLine, "POST /xmlrpc HTTP/1.0");
  EXPECT_EQ(m.Body, "<x/>");
  EXPECT_EQ(m.Consumed, post.size());
  // Every shorter prefix waits for more.
  for (size_t n = 0; n < post.size(); ++n)
    EXPECT_EQ(ParseHttpMessage(post.substr(0, n), true, m, error), THttpParse::Incomplete) << n;

  // Passing false parses the text as a response. Bytes after the body do not make the parse Bad,
  // and they are kept out of Body.
  ASSERT_EQ(ParseHttpMessage(HttpOkResponse("<r/>") + "junk", false, m, error), THttpParse::Complete);
  EXPECT_EQ(m.Body, "<r/>");
  // HttpStatusOk accepts the start line written by HttpOkResponse. For another status it returns
  // false and writes "HTTP" followed by the code and reason, as the 403 case shows.
  EXPECT_TRUE(HttpStatusOk(m.StartLine, error));
  EXPECT_FALSE(HttpStatusOk("HTTP/1.1 403 Forbidden", error));
  EXPECT_EQ(error, "HTTP 403 Forbidden");

  // Each text must be Bad rather than Incomplete. The cases are: a GET where a request is
  // expected; a POST without Content-Length; negative, non-numeric, duplicate or overflowing
  // lengths; a length one over the limit; chunked encoding; and, parsed as a response, a start
  // line that is not HTTP. The header case has no blank line, so it must be refused on size alone.
  const std::vector<std::pair<std::string, bool>> bad = {
      {"GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", true},
      {"POST / HTTP/1.1\r\n\r\n", true},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", true},
      {"POST / HTTP/1.1\r\nContent-Length: 3x\r\n\r\n", true},
      {"POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n", true},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", true},
      {"POST / HTTP/1.1\r\nContent-Length: " + std::to_string(kSampMaxMessageBytes + 1) + "\r\n\r\n", true},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", true},
      {"POST / HTTP/1.1\r\n" + std::string(kSampMaxHeaderBytes + 1, 'a'), true},
      {"SSH-2.0\r\nContent-Length: 0\r\n\r\n", false},
  };
  for (const auto& [text, request] : bad) {
    // error is cleared so that each non-empty check reflects only the current text.
    error.clear();
    EXPECT_EQ(ParseHttpMessage(text, request, m, error), THttpParse::Bad) << text.substr(0, 60);
    EXPECT_FALSE(error.empty());
  }
}

// Each case holds a URL, whether ParseHttpUrl accepts it, and the host, port and path it must give
// when accepted.
TEST(SampUrls, HttpAndLoopback) {
  struct Case {
    const char* Url;
    bool Ok;
    const char* Host;
    int Port;
    const char* Path;
  };
  // The scheme is matched in any case, a missing port becomes 80 and a missing path "/", IPv6
  // brackets are stripped, and the query stays in Path. Ports 0 and 70000, userinfo, an empty
  // host, spaces and any scheme other than http are refused.
  const Case cases[] = {
      {"http://127.0.0.1:21012/xmlrpc", true, "127.0.0.1", 21012, "/xmlrpc"},
      {"HTTP://localhost", true, "localhost", 80, "/"},
      {"http://[::1]:8080/a?b=c", true, "::1", 8080, "/a?b=c"},
      {"http://host:0/", false, "", 0, ""},
      {"http://host:70000/", false, "", 0, ""},
      {"http://user@host/", false, "", 0, ""},
      {"http://:80/", false, "", 0, ""},
      {"http://ho st/", false, "", 0, ""},
      {"http://host/a b", false, "", 0, ""},
      {"https://host/", false, "", 0, ""},
      {"ftp://host/", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    THttpUrl u;
    ASSERT_EQ(ParseHttpUrl(c.Url, u), c.Ok) << c.Url;
    if (!c.Ok) continue;
    EXPECT_EQ(u.Host, c.Host);
    EXPECT_EQ(u.Port, c.Port);
    EXPECT_EQ(u.Path, c.Path);
  }
  for (const char* h : {"localhost", "LOCALHOST", "127.0.0.1", "127.1.2.3", "::1"})
    EXPECT_TRUE(IsLoopbackHost(h)) << h;
  for (const char* h : {"", "example.org", "127.0.0.1.example.org", "127.0.0", "127.0.0.256",
                        "128.0.0.1", "localhost.evil", "10.0.0.1"})
    EXPECT_FALSE(IsLoopbackHost(h)) << h;
  // FileUrl percent-encodes the space, each UTF-8 byte of the accented letter and the percent
  // sign, while keeping the slashes; PercentDecode must reverse this exactly.
  EXPECT_EQ(FileUrl("/tmp/a b/é%.fits"), "file:///tmp/a%20b/%C3%A9%25.fits");
  std::string back;
  ASSERT_TRUE(PercentDecode("/tmp/a%20b/%C3%A9%25.fits", back));
  EXPECT_EQ(back, "/tmp/a b/é%.fits");
  // PercentDecode fails on a truncated escape, a non-hex escape and an escape that yields a zero
  // byte.
  for (const char* bad : {"%", "%4", "%zz", "a%00b"}) EXPECT_FALSE(PercentDecode(bad, back)) << bad;
}

TEST(SampLockFile, PathAndContents) {
  std::string error;
  // When the first argument is null or empty, the path is the home directory joined with ".samp",
  // and a trailing slash on home is not doubled.
  EXPECT_EQ(SampLockFilePath(nullptr, "/home/u", error), "/home/u/.samp");
  EXPECT_EQ(SampLockFilePath("", "/home/u/", error), "/home/u/.samp");
  // A std-lockurl value holding a file URL with no host or localhost gives the percent-decoded
  // local path. An http URL, another profile or another file host gives an empty path with a
  // reason.
  EXPECT_EQ(SampLockFilePath("std-lockurl:file:///tmp/my%20hub", "/home/u", error), "/tmp/my hub");
  EXPECT_EQ(SampLockFilePath("std-lockurl:file://localhost/tmp/h", nullptr, error), "/tmp/h");
  for (const char* bad : {"std-lockurl:http://evil/lock", "web-profile", "std-lockurl:file://other/tmp/h"}) {
    error.clear();
    EXPECT_EQ(SampLockFilePath(bad, "/home/u", error), "") << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
  // Without a home directory, or with a relative one, no default path is formed and the result is
  // empty.
  EXPECT_EQ(SampLockFilePath(nullptr, nullptr, error), "");
  EXPECT_EQ(SampLockFilePath(nullptr, "relative", error), "");

  // Parsing skips the comment line and accepts CRLF endings. The secret keeps its later '=', so
  // each line is split at its first '='. The hub URL comes back as parsed host, port and path.
  TSampHubInfo hub;
  ASSERT_TRUE(ParseSampLockFile("# SAMP lock file\r\nsamp.secret=abc=d\r\nsamp.hub.xmlrpc.url="
                                "http://127.0.0.1:4242/xmlrpc\r\nsamp.profile.version=1.3\r\n",
                                hub, error))
      << error;
  EXPECT_EQ(hub.Secret, "abc=d");
  EXPECT_EQ(hub.Url.Port, 4242);
  EXPECT_EQ(hub.Url.Path, "/xmlrpc");
  // Parsing fails with a reason when either key is missing or the hub URL is not http.
  for (const char* bad : {"", "samp.secret=x\n", "samp.hub.xmlrpc.url=http://h/\n",
                          "samp.secret=x\nsamp.hub.xmlrpc.url=file:///etc/passwd\n"}) {
    error.clear();
    EXPECT_FALSE(ParseSampLockFile(bad, hub, error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

TEST(SampMessages, Registration) {
  TSampRegistration r;
  std::string error;
  // ReadRegistration fills the key and id from the map; a map missing samp.private-key, or a value
  // that is not a map, fails.
  ASSERT_TRUE(ReadRegistration(TSampValue::MakeMap({{"samp.private-key", "k"},
                                                    {"samp.self-id", "c3"},
                                                    {"samp.hub-id", "hub"}}),
                               r, error));
  EXPECT_EQ(r.PrivateKey, "k");
  EXPECT_EQ(r.SelfId, "c3");
  EXPECT_FALSE(ReadRegistration(TSampValue::MakeMap({{"samp.self-id", "c3"}}), r, error));
  EXPECT_FALSE(ReadRegistration(TSampValue("k"), r, error));
  // The subscriptions must include, as keys, the four mtypes that the classifier turns into
  // actions.
  const TSampValue subs = SampSubscriptions();
  for (const char* t : {"image.load.fits", "coord.pointAt.sky", "samp.app.ping", "samp.hub.event.shutdown"})
    EXPECT_NE(subs.Find(t), nullptr) << t;
  EXPECT_EQ(SampMetadata("file:///i.png").StringAt("samp.name"), "Orlu");
  EXPECT_EQ(SampError("why").Find("samp.error")->StringAt("samp.errortxt"), "why");
  EXPECT_EQ(SampOk().StringAt("samp.status"), "samp.ok");
}

TEST(SampMessages, Classify) {
  // msg builds a message map from an mtype and a samp.params map made of the given pairs.
  const auto msg = [](const char* mtype, std::vector<std::pair<std::string, TSampValue>> params) {
    return TSampValue::MakeMap({{"samp.mtype", mtype}, {"samp.params", TSampValue::MakeMap(std::move(params))}});
  };
  using K = TSampActionKind;
  // Detail is the expected path for LoadFile, the host for LoadHttp, or an expected substring of
  // the error for Invalid; for other kinds it is not used.
  struct Case {
    TSampValue Message;
    K Kind;
    const char* Detail;  // the path, the host, or a part of the error
  };
  // File URLs with no host or localhost are percent-decoded into a path, and http URLs go through
  // only to loopback hosts. pointAt needs finite dotted decimals with ra and dec in range, and 360
  // and +90 are accepted. Ping works without params, register events are ignored, and unknown
  // mtypes are not served.
  const std::vector<Case> cases = {
      {msg("image.load.fits", {{"url", "file:///data/m%2031.fits"}, {"name", "M31"}}), K::LoadFile, "/data/m 31.fits"},
      {msg("image.load.fits", {{"url", "file://localhost/data/a.fits"}}), K::LoadFile, "/data/a.fits"},
      {msg("image.load.fits", {{"url", "http://127.0.0.1:8000/a.fits"}}), K::LoadHttp, "127.0.0.1"},
      {msg("image.load.fits", {{"url", "http://localhost/a.fits"}}), K::LoadHttp, "localhost"},
      {msg("image.load.fits", {{"url", "http://example.org/a.fits"}}), K::Invalid, "another host"},
      {msg("image.load.fits", {{"url", "file://server/share/a.fits"}}), K::Invalid, "another host"},
      {msg("image.load.fits", {{"url", "https://127.0.0.1/a.fits"}}), K::Invalid, "Only file"},
      {msg("image.load.fits", {{"url", "a.fits"}}), K::Invalid, "Only file"},
      {msg("image.load.fits", {{"url", "file:///a%00.fits"}}), K::Invalid, "Not a file URL"},
      {msg("image.load.fits", {{"url", "file:///a.fits?x"}}), K::Invalid, "Not a file URL"},
      {msg("image.load.fits", {}), K::Invalid, "without a url"},
      {msg("image.load.fits", {{"url", TSampValue::MakeList({"file:///a"})}}), K::Invalid, "without a url"},
      {msg("coord.pointAt.sky", {{"ra", "83.8"}, {"dec", "-5.4"}}), K::PointAt, ""},
      {msg("coord.pointAt.sky", {{"ra", "360"}, {"dec", "+90"}}), K::PointAt, ""},
      {msg("coord.pointAt.sky", {{"ra", "nan"}, {"dec", "0"}}), K::Invalid, "needs ra and dec"},
      {msg("coord.pointAt.sky", {{"ra", "1e999"}, {"dec", "0"}}), K::Invalid, "needs ra and dec"},
      {msg("coord.pointAt.sky", {{"ra", "10,5"}, {"dec", "0"}}), K::Invalid, "needs ra and dec"},
      {msg("coord.pointAt.sky", {{"ra", "10"}}), K::Invalid, "needs ra and dec"},
      {msg("coord.pointAt.sky", {{"ra", "400"}, {"dec", "0"}}), K::Invalid, "out of range"},
      {msg("coord.pointAt.sky", {{"ra", "10"}, {"dec", "-90.5"}}), K::Invalid, "out of range"},
      {msg("samp.app.ping", {}), K::Ping, ""},
      {TSampValue::MakeMap({{"samp.mtype", "samp.app.ping"}}), K::Ping, ""},
      {msg("samp.hub.event.shutdown", {}), K::HubShutdown, ""},
      {msg("samp.hub.event.register", {{"id", "c9"}}), K::Ignore, ""},
      {msg("table.load.votable", {}), K::Invalid, "not served"},
      {TSampValue::MakeMap({{"samp.params", TSampValue::MakeMap({})}}), K::Invalid, "no samp.mtype"},
      {TSampValue::MakeMap({{"samp.mtype", "samp.app.ping"}, {"samp.params", "x"}}), K::Invalid, "not a map"},
      {TSampValue("image.load.fits"), K::Invalid, "not a map"},
  };
  for (const Case& c : cases) {
    const TSampAction a = ClassifySampMessage(c.Message);
    const std::string what = c.Message.StringAt("samp.mtype") + " " + c.Detail;
    ASSERT_EQ(a.Kind, c.Kind) << what << " / " << a.Error;
    // Only the field that matches the expected kind is compared.
    if (c.Kind == K::LoadFile) {
      EXPECT_EQ(a.Path, c.Detail);
    } else if (c.Kind == K::LoadHttp) {
      EXPECT_EQ(a.Url.Host, c.Detail);
    } else if (c.Kind == K::Invalid) {
      EXPECT_NE(a.Error.find(c.Detail), std::string::npos) << a.Error;
    }
  }
  // An ra of 360 comes back as 0 while dec passes through unchanged. The name parameter of a load
  // message is carried in Name.
  const TSampAction p = ClassifySampMessage(msg("coord.pointAt.sky", {{"ra", "360"}, {"dec", "-5.25"}}));
  EXPECT_EQ(p.Ra, 0);
  EXPECT_EQ(p.Dec, -5.25);
  EXPECT_EQ(ClassifySampMessage(msg("image.load.fits", {{"url", "file:///a"}, {"name", "M31"}})).Name, "M31");
}

// LooksLikeFits accepts a head that begins with the uppercase SIMPLE card. It rejects an empty
// head, the bare keyword, lowercase, another binary header and an extension header.
TEST(SampMessages, FitsMagic) {
  EXPECT_TRUE(LooksLikeFits("SIMPLE  =                    T"));
  for (const char* head : {"", "SIMPLE", "simple  =  T", "\x89PNG\r\n", "XTENSION= 'IMAGE'"})
    EXPECT_FALSE(LooksLikeFits(head)) << head;
}
