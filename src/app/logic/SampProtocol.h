// The SAMP standard profile without Qt: XML-RPC values and their encoding, the hub's lock
// file, the HTTP framing of the calls, and what a received message asks of the viewer.
// Everything that arrives here comes from other processes and is treated as hostile: sizes,
// nesting and counts are bounded, and a malformed input is an error, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orlu {

// Bounds on what a peer may send.
inline constexpr size_t kSampMaxMessageBytes = 4u << 20;  // one XML-RPC body
inline constexpr size_t kSampMaxHeaderBytes = 16u << 10;  // the HTTP head
inline constexpr int kSampMaxDepth = 32;                  // nested arrays and structs
inline constexpr size_t kSampMaxValues = 100000;          // values in one body

// The SAMP value: a string, a list or a map (keys in the order received). The other
// XML-RPC scalars (int, boolean, double) arrive as their text.
struct TSampValue {
  enum class TKind { String, List, Map };
  TKind Kind = TKind::String;
  std::string Str;
  std::vector<TSampValue> List;
  std::vector<std::pair<std::string, TSampValue>> Map;

  TSampValue() = default;
  TSampValue(std::string s) : Str(std::move(s)) {}
  TSampValue(const char* s) : Str(s) {}
  static TSampValue MakeList(std::vector<TSampValue> items);
  static TSampValue MakeMap(std::vector<std::pair<std::string, TSampValue>> entries);

  bool IsString() const { return Kind == TKind::String; }
  bool IsMap() const { return Kind == TKind::Map; }
  bool IsList() const { return Kind == TKind::List; }
  // The entry of a map (first of that key); nullptr when absent or not a map.
  const TSampValue* Find(std::string_view key) const;
  // The string entry of a map, "" when absent or not a string.
  std::string StringAt(std::string_view key) const;
  bool operator==(const TSampValue& o) const;
};

// ---------------------------------------------------------------- XML-RPC
struct TXmlRpcCall {
  std::string Method;
  std::vector<TSampValue> Params;
};

std::string EncodeXmlRpcCall(const TXmlRpcCall& call);
std::string EncodeXmlRpcResponse(const TSampValue& value);
std::string EncodeXmlRpcFault(int code, std::string_view text);
// A methodCall; false with the reason in error.
bool DecodeXmlRpcCall(std::string_view xml, TXmlRpcCall& out, std::string& error);
// A methodResponse; false with the reason in error (a fault gives its faultString).
bool DecodeXmlRpcResponse(std::string_view xml, TSampValue& out, std::string& error);

// ---------------------------------------------------------------- HTTP framing
enum class THttpParse { Incomplete, Complete, Bad };

struct THttpMessage {
  std::string StartLine;  // "POST /xmlrpc HTTP/1.1" or "HTTP/1.1 200 OK"
  std::string Body;
  size_t Consumed = 0;    // bytes of the buffer the message took
};

// One HTTP request (POST with Content-Length) or response at the start of buffer.
// Incomplete while more bytes may complete it; Bad (with error) for a head over
// kSampMaxHeaderBytes, a body over kSampMaxMessageBytes, a missing or unreadable length, a
// request that is not POST, or chunked framing.
THttpParse ParseHttpMessage(std::string_view buffer, bool request, THttpMessage& out,
                            std::string& error);
// The bytes of a POST to path on host:port, and of a 200 response, carrying an XML body.
std::string HttpPost(std::string_view host, int port, std::string_view path, std::string_view body);
std::string HttpOkResponse(std::string_view body);
// "HTTP/1.1 200 OK" gives true; the status text of any other status line goes to error.
bool HttpStatusOk(std::string_view statusLine, std::string& error);

// ---------------------------------------------------------------- URLs
struct THttpUrl {
  std::string Host;
  int Port = 80;
  std::string Path = "/";
};
// "http://host[:port][/path]"; IPv6 hosts in brackets. False for anything else.
bool ParseHttpUrl(std::string_view url, THttpUrl& out);
// localhost, 127.0.0.0/8 or ::1.
bool IsLoopbackHost(std::string_view host);
// %XX decoding; false for a bad escape or an encoded NUL.
bool PercentDecode(std::string_view text, std::string& out);
// "file://" + the percent-encoded absolute path.
std::string FileUrl(std::string_view absolutePath);

// ---------------------------------------------------------------- the hub's lock file
struct TSampHubInfo {
  std::string Secret;     // samp.secret
  std::string XmlRpcUrl;  // samp.hub.xmlrpc.url
  THttpUrl Url;
};

// The lock file: $SAMP_HUB as "std-lockurl:file://PATH", else HOME/.samp. sampHub and
// home are the variables' values (nullptr when unset). "" with the reason in error when
// no lock file can be named (another kind of hub reference, no home).
std::string SampLockFilePath(const char* sampHub, const char* home, std::string& error);
// "key=value" lines, "#" comments. Needs samp.secret and an http samp.hub.xmlrpc.url.
bool ParseSampLockFile(std::string_view text, TSampHubInfo& out, std::string& error);

// ---------------------------------------------------------------- registration
struct TSampRegistration {
  std::string PrivateKey;
  std::string SelfId;
  std::string HubId;
};
// The map samp.hub.register answers.
bool ReadRegistration(const TSampValue& answer, TSampRegistration& out, std::string& error);
// The metadata that names the viewer.
TSampValue SampMetadata(std::string_view iconUrl);
// The message types the viewer answers (samp.hub.event.shutdown included).
const std::vector<std::string>& SampSubscribedTypes();
TSampValue SampSubscriptions();
// Responses to a call: samp.status samp.ok, or samp.error with samp.errortxt.
TSampValue SampOk();
TSampValue SampError(std::string_view text);
// image.load.fits of a file URL, with its name.
TSampValue ImageLoadMessage(std::string_view url, std::string_view name);

// ---------------------------------------------------------------- received messages
enum class TSampActionKind {
  Invalid,      // Error says why
  Ping,         // samp.app.ping: answer samp.ok
  LoadFile,     // image.load.fits of a local file: Path
  LoadHttp,     // image.load.fits from a web server on this host: Url
  PointAt,      // coord.pointAt.sky: Ra, Dec in degrees
  HubShutdown,  // the hub goes away
  Ignore,       // other hub events: nothing to do, nothing to answer with an error
};

struct TSampAction {
  TSampActionKind Kind = TSampActionKind::Invalid;
  std::string Error;
  std::string Path;
  THttpUrl Url;
  std::string Name;  // samp.params name, when given
  double Ra = 0;
  double Dec = 0;
};

// What a message (the map with samp.mtype and samp.params) asks. A URL to another host, a
// relative or unreadable URL, coordinates that are not finite numbers in range, a missing
// parameter or an unknown type give Invalid with a message for the user.
TSampAction ClassifySampMessage(const TSampValue& message);

// The first bytes of a file start a FITS primary header.
bool LooksLikeFits(std::string_view head);

}  // namespace orlu
