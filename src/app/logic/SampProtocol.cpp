/*
 * Turns SAMP traffic into text and back, and decides what an incoming message asks for. XML-RPC
 * calls, responses and faults are written by appending, and read through a small bounded element
 * reader (TXmlReader) whose tree ReadValue turns into TSampValue maps, lists and strings. HTTP
 * messages are framed only by Content-Length, so ParseHttpMessage can be fed a growing buffer
 * until it reports Complete. The hub is found through the SAMP_HUB reference or the .samp file in
 * the home folder, read by ParseSampLockFile, and ClassifySampMessage maps each received message
 * onto one action, refusing any image that is not local.
 */
#include "logic/SampProtocol.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

#include "base/TextCoding.h"

namespace orlu {

// ============================================================================ values

TSampValue TSampValue::MakeList(std::vector<TSampValue> items) {
  // Only Kind and List are set; Str and Map keep their default, empty values.
  TSampValue v;
  v.Kind = TKind::List;
  v.List = std::move(items);
  return v;
}

TSampValue TSampValue::MakeMap(std::vector<std::pair<std::string, TSampValue>> entries) {
  TSampValue v;
  v.Kind = TKind::Map;
  v.Map = std::move(entries);
  return v;
}

// Linear search in entry order, so with duplicate keys the first entry wins; any value that is not
// a map finds nothing.
const TSampValue* TSampValue::Find(std::string_view key) const {
  if (Kind != TKind::Map) return nullptr;
  for (const auto& [k, v] : Map)
    if (k == key) return &v;
  return nullptr;
}

// Yields an empty string both when the key is missing and when its value is a list or a map, so
// callers cannot tell those cases from an empty string.
std::string TSampValue::StringAt(std::string_view key) const {
  const TSampValue* v = Find(key);
  return v && v->IsString() ? v->Str : std::string();
}

// Compares every field whatever the kind, so two values of the same kind are equal only when their
// unused fields are also equal.
bool TSampValue::operator==(const TSampValue& o) const {
  return Kind == o.Kind && Str == o.Str && List == o.List && Map == o.Map;
}

// ============================================================================ XML

namespace {

// Escapes the four characters that could end or break element text; everything else, including
// non-ASCII bytes, is copied unchanged.
void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

// Every string is written with an explicit <string> type; lists become <array><data> and maps
// become <struct> members, recursing for nested values.
void AppendValue(std::string& out, const TSampValue& v) {
  out += "<value>";
  switch (v.Kind) {
    case TSampValue::TKind::String:
      out += "<string>";
      AppendEscaped(out, v.Str);
      out += "</string>";
      break;
    case TSampValue::TKind::List:
      out += "<array><data>";
      for (const TSampValue& item : v.List) AppendValue(out, item);
      out += "</data></array>";
      break;
    case TSampValue::TKind::Map:
      out += "<struct>";
      for (const auto& [k, item] : v.Map) {
        out += "<member><name>";
        AppendEscaped(out, k);
        out += "</name>";
        AppendValue(out, item);
        out += "</member>";
      }
      out += "</struct>";
      break;
  }
  out += "</value>";
}

// A small element tree: what XML-RPC needs (elements and text), nothing more. Attributes
// are skipped; a document type declaration is refused, so no entity can be defined.
struct TNode {
  // Element name as read, without namespace handling; NameChar decides where it ends.
  std::string Name;
  // Also collects whitespace between child elements, which is why ReadValue checks that a typed
  // <value> holds only whitespace text.
  std::string Text;  // character data directly inside
  std::vector<std::unique_ptr<TNode>> Children;
};

// Single-pass recursive reader over one borrowed buffer; S_ must outlive it, and P_ only moves
// forward.
class TXmlReader {
 public:
  explicit TXmlReader(std::string_view s) : S_(s) {}

  // A prolog of whitespace, comments and processing instructions may come before and after the
  // single root element; anything else after it is refused.
  std::unique_ptr<TNode> Document(std::string& error) {
    std::unique_ptr<TNode> root;
    if (!SkipMisc(error)) return nullptr;
    if (!At('<')) return Fail(error, "no root element");
    root = Element(0, error);
    if (!root) return nullptr;
    if (!SkipMisc(error)) return nullptr;
    if (P_ != S_.size()) return Fail(error, "text after the root element");
    return root;
  }

 private:
  // Each SAMP value level costs three elements (value plus array/data or struct/member), and the
  // margin covers the methodCall/params/param or fault envelope.
  static constexpr int kMaxElementDepth = 3 * kSampMaxDepth + 8;
  static constexpr size_t kMaxElements = 6 * kSampMaxValues;

  // Keeps only the first message, so the deepest failing step reports its cause and outer returns
  // do not overwrite it.
  std::nullptr_t Fail(std::string& error, const char* why) {
    if (error.empty()) error = std::string("malformed XML: ") + why;
    return nullptr;
  }
  bool At(char c) const { return P_ < S_.size() && S_[P_] == c; }
  bool StartsWith(std::string_view t) const { return S_.substr(P_, t.size()) == t; }
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  // Whitespace, comments and processing instructions between elements.
  bool SkipMisc(std::string& error) {
    // Loops because comments and processing instructions may follow each other with whitespace
    // between them; the first other character ends the skip.
    for (;;) {
      while (P_ < S_.size() && IsSpace(S_[P_])) ++P_;
      if (StartsWith("<?")) {
        if (!SkipPast("?>")) return Fail(error, "unterminated processing instruction"), false;
      } else if (StartsWith("<!--")) {
        if (!SkipPast("-->")) return Fail(error, "unterminated comment"), false;
      } else if (StartsWith("<!")) {
        return Fail(error, "declarations are not accepted"), false;
      } else {
        return true;
      }
    }
  }
  // On failure P_ stays where it was; on success it lands just past the terminator.
  bool SkipPast(std::string_view end) {
    const size_t at = S_.find(end, P_);
    if (at == std::string_view::npos) return false;
    P_ = at + end.size();
    return true;
  }
  // Accepts ASCII letters, digits and . - _ : only, so names with other characters end early and
  // then fail as a bad tag.
  static bool NameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_' || c == ':';
  }

  // Called with P_ on '<'; returns with P_ past the matching end tag or the "/>", or nullptr with
  // error set.
  std::unique_ptr<TNode> Element(int depth, std::string& error) {
    if (depth > kMaxElementDepth) return Fail(error, "nested too deeply");
    if (++Elements_ > kMaxElements) return Fail(error, "too many elements");
    // Counting happens before the name is read, so even a refused element uses up part of
    // kMaxElements for the whole document.
    ++P_;  // '<'
    auto node = std::make_unique<TNode>();
    while (P_ < S_.size() && NameChar(S_[P_])) node->Name += S_[P_++];
    if (node->Name.empty()) return Fail(error, "element without a name");
    // Attributes: skipped, quotes respected.
    char quote = 0;
    // Stops at the first unquoted '>' or '/'; quoted attribute values may contain either. An
    // unquoted '/' followed by anything but '>' then fails as an unterminated tag.
    while (P_ < S_.size()) {
      const char c = S_[P_];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>' || c == '/') {
        break;
      } else if (c == '<') {
        return Fail(error, "'<' inside a tag");
      }
      ++P_;
    }
    // An empty element gets no text and no children; ReadValue reads <value/> as an empty string.
    if (StartsWith("/>")) {
      P_ += 2;
      return node;
    }
    if (!At('>')) return Fail(error, "unterminated tag");
    ++P_;
    // Content loop: text, entities, CDATA and child elements accumulate until the end tag; running
    // out of input anywhere is an error.
    for (;;) {
      if (P_ >= S_.size()) return Fail(error, "unterminated element");
      // The end tag must repeat the name exactly; whitespace is allowed only between the name and
      // '>'.
      if (StartsWith("</")) {
        P_ += 2;
        const size_t start = P_;
        while (P_ < S_.size() && NameChar(S_[P_])) ++P_;
        if (S_.substr(start, P_ - start) != node->Name) return Fail(error, "mismatched end tag");
        while (P_ < S_.size() && IsSpace(S_[P_])) ++P_;
        if (!At('>')) return Fail(error, "unterminated end tag");
        ++P_;
        return node;
      }
      // 9 is the length of "<![CDATA["; the section is copied into Text verbatim, with no entity
      // decoding.
      if (StartsWith("<![CDATA[")) {
        const size_t end = S_.find("]]>", P_ + 9);
        if (end == std::string_view::npos) return Fail(error, "unterminated CDATA");
        node->Text.append(S_.substr(P_ + 9, end - P_ - 9));
        P_ = end + 3;
      } else if (StartsWith("<!--")) {
        if (!SkipPast("-->")) return Fail(error, "unterminated comment");
      } else if (StartsWith("<?")) {
        if (!SkipPast("?>")) return Fail(error, "unterminated processing instruction");
      } else if (StartsWith("<!")) {
        return Fail(error, "declarations are not accepted");
      } else if (At('<')) {
        // Depth grows by one per nesting level, so the kMaxElementDepth check bounds recursion on
        // hostile input.
        std::unique_ptr<TNode> child = Element(depth + 1, error);
        if (!child) return nullptr;
        node->Children.push_back(std::move(child));
      } else if (At('&')) {
        if (!Entity(node->Text)) return Fail(error, "unknown or bad entity");
      } else {
        // Bytes are copied one by one, so multibyte UTF-8 passes through untouched.
        node->Text += S_[P_++];
      }
    }
  }

  // Called with P_ on '&'; on success P_ is past the ';' and the decoded character has been
  // appended to out.
  bool Entity(std::string& out) {
    const size_t end = S_.find(';', P_);
    // A ';' more than 12 bytes away is refused, which bounds the name and rejects a stray '&'
    // without a nearby ';'.
    if (end == std::string_view::npos || end - P_ > 12) return false;
    const std::string_view name = S_.substr(P_ + 1, end - P_ - 1);
    P_ = end + 1;
    if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "amp") out += '&';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (name.size() > 1 && name[0] == '#') {
      // For example "&#65;" and "&#x41;" both give "A"; the x must directly follow '#'.
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      uint32_t cp = 0;
      const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
      if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return false;
      // Refuses NUL, values beyond the Unicode range and UTF-16 surrogate halves, so AppendUtf8
      // only gets scalar values.
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      AppendUtf8(out, cp);
    } else {
      return false;
    }
    return true;
  }

  std::string_view S_;
  size_t P_ = 0;
  size_t Elements_ = 0;
};

// Returns the first child with that name; callers that must refuse extra children also compare
// Children.size().
const TNode* Child(const TNode& n, std::string_view name) {
  for (const auto& c : n.Children)
    if (c->Name == name) return c.get();
  return nullptr;
}

bool OnlyWhitespace(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// count is shared across one whole params list or fault, so kSampMaxValues limits the total number
// of values, not each branch.
bool ReadValue(const TNode& value, int depth, size_t& count, TSampValue& out, std::string& error) {
  if (depth > kSampMaxDepth) return error = "values nested too deeply", false;
  if (++count > kSampMaxValues) return error = "too many values", false;
  if (value.Name != "value") return error = "expected <value>, found <" + value.Name + ">", false;
  // XML-RPC reads a <value> without a type element as a string, whitespace included.
  if (value.Children.empty()) {
    out = TSampValue(value.Text);  // untyped: a string
    return true;
  }
  if (value.Children.size() != 1 || !OnlyWhitespace(value.Text))
    return error = "a <value> holds one typed value", false;
  // All scalar types, including int, double, boolean and dateTime, are kept as their raw text; no
  // number is parsed here.
  const TNode& t = *value.Children.front();
  static constexpr std::string_view kScalars[] = {"string", "int", "i4", "i8", "boolean", "double",
                                                  "dateTime.iso8601", "base64"};
  if (std::find(std::begin(kScalars), std::end(kScalars), t.Name) != std::end(kScalars)) {
    if (!t.Children.empty()) return error = "<" + t.Name + "> holds elements", false;
    out = TSampValue(t.Text);
    return true;
  }
  // <nil> becomes a default-constructed TSampValue.
  if (t.Name == "nil") {
    out = TSampValue();
    return true;
  }
  if (t.Name == "array") {
    const TNode* data = Child(t, "data");
    // Exactly one child, and it must be <data>; each child of <data> must itself be a <value>.
    if (!data || t.Children.size() != 1) return error = "<array> without one <data>", false;
    out = TSampValue::MakeList({});
    for (const auto& c : data->Children) {
      TSampValue item;
      if (!ReadValue(*c, depth + 1, count, item, error)) return false;
      out.List.push_back(std::move(item));
    }
    return true;
  }
  // Member order and duplicate names are kept as they come; Find later picks the first match.
  if (t.Name == "struct") {
    out = TSampValue::MakeMap({});
    for (const auto& m : t.Children) {
      if (m->Name != "member") return error = "<struct> holds <" + m->Name + ">", false;
      const TNode* name = Child(*m, "name");
      const TNode* v = Child(*m, "value");
      // size() == 2 together with both Child lookups ensures exactly one <name> and one <value>;
      // the name must be plain text.
      if (!name || !v || m->Children.size() != 2 || !name->Children.empty())
        return error = "<member> needs one <name> and one <value>", false;
      TSampValue item;
      if (!ReadValue(*v, depth + 1, count, item, error)) return false;
      out.Map.emplace_back(name->Text, std::move(item));
    }
    return true;
  }
  return error = "unknown value type <" + t.Name + ">", false;
}

// The size limit is checked before any parsing, so a huge buffer costs no work.
std::unique_ptr<TNode> ParseDocument(std::string_view xml, std::string& error) {
  if (xml.size() > kSampMaxMessageBytes) {
    error = "message too large";
    return nullptr;
  }
  return TXmlReader(xml).Document(error);
}

// <params><param><value>…</value></param>…</params>
bool ReadParams(const TNode& params, std::vector<TSampValue>& out, std::string& error) {
  // One count for all parameters of the message; each param must hold exactly one element, which
  // ReadValue then requires to be <value>.
  size_t count = 0;
  for (const auto& p : params.Children) {
    if (p->Name != "param" || p->Children.size() != 1) return error = "bad <param>", false;
    TSampValue v;
    if (!ReadValue(*p->Children.front(), 0, count, v, error)) return false;
    out.push_back(std::move(v));
  }
  return true;
}

}  // namespace

// Produces one complete XML-RPC methodCall; the method name is escaped like any text.
std::string EncodeXmlRpcCall(const TXmlRpcCall& call) {
  std::string out = "<?xml version=\"1.0\"?>\n<methodCall><methodName>";
  AppendEscaped(out, call.Method);
  out += "</methodName><params>";
  for (const TSampValue& p : call.Params) {
    out += "<param>";
    AppendValue(out, p);
    out += "</param>";
  }
  out += "</params></methodCall>\n";
  return out;
}

// A successful response always carries exactly one value, matching what DecodeXmlRpcResponse
// requires.
std::string EncodeXmlRpcResponse(const TSampValue& value) {
  std::string out = "<?xml version=\"1.0\"?>\n<methodResponse><params><param>";
  AppendValue(out, value);
  out += "</param></params></methodResponse>\n";
  return out;
}

// The fault struct carries an <int> faultCode and an escaped faultString, the form that
// DecodeXmlRpcResponse reads back.
std::string EncodeXmlRpcFault(int code, std::string_view text) {
  std::string out = "<?xml version=\"1.0\"?>\n<methodResponse><fault><value><struct>"
                    "<member><name>faultCode</name><value><int>";
  out += std::to_string(code);
  out += "</int></value></member><member><name>faultString</name><value><string>";
  AppendEscaped(out, text);
  out += "</string></value></member></struct></value></fault></methodResponse>\n";
  return out;
}

bool DecodeXmlRpcCall(std::string_view xml, TXmlRpcCall& out, std::string& error) {
  // Cleared first because Fail only fills an empty error; an older message would otherwise mask
  // the new one.
  error.clear();
  const std::unique_ptr<TNode> root = ParseDocument(xml, error);
  if (!root) return false;
  if (root->Name != "methodCall") return error = "not a methodCall", false;
  const TNode* name = Child(*root, "methodName");
  if (!name || !name->Children.empty() || name->Text.empty()) return error = "no methodName", false;
  out.Method = name->Text;
  out.Params.clear();
  // A call without <params> is accepted with no parameters; a <params> present must be well
  // formed.
  if (const TNode* params = Child(*root, "params")) return ReadParams(*params, out.Params, error);
  return true;
}

// Succeeds only with exactly one returned value; a fault never succeeds and instead moves its
// faultString into error.
bool DecodeXmlRpcResponse(std::string_view xml, TSampValue& out, std::string& error) {
  error.clear();
  const std::unique_ptr<TNode> root = ParseDocument(xml, error);
  if (!root) return false;
  if (root->Name != "methodResponse" || root->Children.size() != 1)
    return error = "not a methodResponse", false;
  const TNode& body = *root->Children.front();
  // Any problem inside the fault, however deep, is reported as "malformed fault", replacing the
  // more precise reader message.
  if (body.Name == "fault") {
    TSampValue f;
    size_t count = 0;
    if (body.Children.size() != 1 || !ReadValue(*body.Children.front(), 0, count, f, error))
      return error = "malformed fault", false;
    const std::string text = f.StringAt("faultString");
    error = text.empty() ? std::string("fault without a message") : text;
    return false;
  }
  if (body.Name != "params") return error = "not a methodResponse", false;
  std::vector<TSampValue> values;
  if (!ReadParams(body, values, error)) return false;
  // Zero or several params are refused even when each is well formed.
  if (values.size() != 1) return error = "a response holds one value", false;
  out = std::move(values.front());
  return true;
}

// ============================================================================ HTTP

namespace {

// ASCII-only lowering; other bytes compare as they are.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Trailing '\r' is removed too, so a lone CR left at the end of a header value is not part of it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Frames one message at the start of buffer. Incomplete asks for more bytes, Complete fills
// StartLine, Body and Consumed, and Bad sets error. Example: a head ending at offset 40 with
// Content-Length 10 puts the body at 44..53 and Consumed at 54.
THttpParse ParseHttpMessage(std::string_view buffer, bool request, THttpMessage& out,
                            std::string& error) {
  // Until the blank line arrives only the size limit is checked, so a sender cannot grow an
  // endless head.
  const size_t headEnd = buffer.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) {
    if (buffer.size() > kSampMaxHeaderBytes) return error = "HTTP head too large", THttpParse::Bad;
    return THttpParse::Incomplete;
  }
  if (headEnd > kSampMaxHeaderBytes) return error = "HTTP head too large", THttpParse::Bad;
  const std::string_view head = buffer.substr(0, headEnd);
  size_t lineEnd = head.find("\r\n");
  out.StartLine = std::string(head.substr(0, lineEnd));
  // Requests must start with "POST "; responses must start with "HTTP/1.", covering 1.0 and 1.1.
  if (request && out.StartLine.rfind("POST ", 0) != 0)
    return error = "only POST requests are served", THttpParse::Bad;
  if (!request && out.StartLine.rfind("HTTP/1.", 0) != 0)
    return error = "not an HTTP response", THttpParse::Bad;
  bool haveLength = false;
  uint64_t length = 0;
  // Header lines without a colon are passed over; the start line itself was handled above.
  while (lineEnd != std::string_view::npos) {
    const size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string_view line = head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    // Only bodies framed by Content-Length are read, so any Transfer-Encoding header is refused
    // outright.
    if (EqualNoCase(key, "Transfer-Encoding")) return error = "chunked bodies are not accepted", THttpParse::Bad;
    if (EqualNoCase(key, "Content-Length")) {
      uint64_t n = 0;
      const auto r = std::from_chars(value.data(), value.data() + value.size(), n);
      // Repeated Content-Length headers are allowed only when they agree; a value with a sign,
      // blanks inside or extra text fails from_chars' end check.
      if (value.empty() || r.ec != std::errc() || r.ptr != value.data() + value.size() ||
          (haveLength && n != length))
        return error = "bad Content-Length", THttpParse::Bad;
      haveLength = true;
      length = n;
    }
  }
  if (!haveLength) return error = "no Content-Length", THttpParse::Bad;
  if (length > kSampMaxMessageBytes) return error = "message too large", THttpParse::Bad;
  const size_t bodyStart = headEnd + 4;
  // buffer is at least bodyStart long here because the head's blank line was found.
  if (buffer.size() - bodyStart < length) return THttpParse::Incomplete;
  out.Body = std::string(buffer.substr(bodyStart, size_t(length)));
  // Any bytes beyond Consumed belong to the next message and are left to the caller.
  out.Consumed = bodyStart + size_t(length);
  return THttpParse::Complete;
}

// Builds a whole HTTP/1.0 POST with an XML body; an empty path is sent as "/".
std::string HttpPost(std::string_view host, int port, std::string_view path, std::string_view body) {
  std::string out = "POST ";
  out += path.empty() ? std::string_view("/") : path;
  out += " HTTP/1.0\r\nHost: ";
  // A host containing ':' is an IPv6 literal and is put in brackets, for example "::1" and port
  // 21012 give "Host: [::1]:21012".
  const bool v6 = host.find(':') != std::string_view::npos;
  if (v6) out += '[';
  out += host;
  if (v6) out += ']';
  out += ':' + std::to_string(port);
  out += "\r\nUser-Agent: orlu\r\nContent-Type: text/xml\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\n\r\n";
  out += body;
  return out;
}

// Says Connection: close, so each answer ends its connection.
std::string HttpOkResponse(std::string_view body) {
  std::string out = "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\n\r\n";
  out += body;
  return out;
}

// Takes the text after the first blank as the status. "HTTP/1.1 200 OK" passes; "HTTP/1.1 404 Not
// Found" yields the error "HTTP 404 Not Found".
bool HttpStatusOk(std::string_view statusLine, std::string& error) {
  const size_t sp = statusLine.find(' ');
  const std::string_view rest = sp == std::string_view::npos ? std::string_view() : statusLine.substr(sp + 1);
  if (rest.substr(0, 4) == "200 " || rest == "200") return true;
  error = rest.empty() ? std::string("bad HTTP status line") : "HTTP " + std::string(rest);
  return false;
}

// ============================================================================ URLs

namespace {

// Like the XML NameChar but for hosts; ':' is allowed so bracketed IPv6 literals pass.
bool NameCharForHost(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == ':' || c == '_';
}

}  // namespace

bool ParseHttpUrl(std::string_view url, THttpUrl& out) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size() || !EqualNoCase(url.substr(0, kScheme.size()), kScheme)) return false;
  std::string_view rest = url.substr(kScheme.size());
  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  // A URL without a path gets "/", matching what HttpPost sends for an empty path.
  out.Path = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view port;
  // Bracketed form: the host is what lies between the brackets, and only ":port" may follow them.
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    out.Host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
    }
  } else {
    const size_t colon = authority.find(':');
    out.Host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (out.Host.empty()) return false;
  for (char c : out.Host)
    if (!NameCharForHost(c)) return false;
  // Port 80 when none is given; a given port must be all digits within 1..65535.
  out.Port = 80;
  if (!port.empty()) {
    int p = 0;
    const auto r = std::from_chars(port.data(), port.data() + port.size(), p);
    if (r.ec != std::errc() || r.ptr != port.data() + port.size() || p < 1 || p > 65535) return false;
    out.Port = p;
  }
  for (char c : out.Path)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
  return true;
}

// Accepts localhost in any case and the two spellings of IPv6 ::1 as written, and 127.x.y.z in
// dotted decimal only.
bool IsLoopbackHost(std::string_view host) {
  if (EqualNoCase(host, "localhost") || host == "::1" || host == "0:0:0:0:0:0:0:1") return true;
  // 127.x.y.z: four decimal parts, the first 127.
  if (host.substr(0, 4) != "127.") return false;
  int parts = 0;
  size_t i = 0;
  // The last part ends at host.size(), which sets i past the end and stops the loop.
  while (i <= host.size()) {
    const size_t dot = std::min(host.find('.', i), host.size());
    const std::string_view part = host.substr(i, dot - i);
    int v = 0;
    const auto r = std::from_chars(part.data(), part.data() + part.size(), v);
    if (part.empty() || part.size() > 3 || r.ec != std::errc() || r.ptr != part.data() + part.size() || v > 255)
      return false;
    ++parts;
    i = dot + 1;
  }
  return parts == 4;
}

// Decodes %hh escapes; '+' is left as it is. out holds partial output when false is returned.
bool PercentDecode(std::string_view text, std::string& out) {
  out.clear();
  const auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Refuses an escape that lacks its two hex digits, such as a trailing "%4".
    if (i + 2 >= text.size()) return false;
    const int h = hex(text[i + 1]), l = hex(text[i + 2]);
    // %00 is refused, so a decoded path can hold no NUL byte.
    if (h < 0 || l < 0 || (h == 0 && l == 0)) return false;
    out += char(h * 16 + l);
    i += 2;
  }
  return true;
}

std::string FileUrl(std::string_view absolutePath) {
  return "file://" + PercentEncode(absolutePath, "/");
}

// ============================================================================ lock file

std::string SampLockFilePath(const char* sampHub, const char* home, std::string& error) {
  // A set SAMP_HUB must be a std-lockurl: with a local file URL; an empty one counts as unset.
  if (sampHub && *sampHub) {
    constexpr std::string_view kPrefix = "std-lockurl:";
    const std::string_view ref(sampHub);
    if (ref.substr(0, kPrefix.size()) != kPrefix) {
      error = "SAMP_HUB names no standard-profile lock file: " + std::string(ref);
      return {};
    }
    const std::string_view url = ref.substr(kPrefix.size());
    constexpr std::string_view kFile = "file://";
    if (url.substr(0, kFile.size()) != kFile) {
      error = "the SAMP lock file is not a local file: " + std::string(url);
      return {};
    }
    std::string_view rest = url.substr(kFile.size());
    // file:///path or file://localhost/path
    if (rest.substr(0, 9) == "localhost") rest.remove_prefix(9);
    std::string path;
    if (rest.empty() || rest.front() != '/' || !PercentDecode(rest, path)) {
      error = "the SAMP lock file is not a local file: " + std::string(url);
      return {};
    }
    return path;
  }
  // Without SAMP_HUB the lock file is .samp in the home folder, which must be an absolute path.
  if (!home || home[0] != '/') {
    error = "no home folder for the SAMP lock file";
    return {};
  }
  // home is known to be non-empty here, so back() is valid.
  std::string path(home);
  if (path.back() != '/') path += '/';
  return path + ".samp";
}

// Reads key=value lines; only samp.secret and samp.hub.xmlrpc.url are kept, and both must be
// present.
bool ParseSampLockFile(std::string_view text, TSampHubInfo& out, std::string& error) {
  out = TSampHubInfo();
  // The size bound is derived from the HTTP head limit.
  if (text.size() > kSampMaxHeaderBytes * 4) return error = "the SAMP lock file is too large", false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Lines may end in LF or CRLF; empty lines and lines starting with '#' are skipped.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    // Keys must match exactly with no surrounding blanks; a repeated key keeps its last value.
    if (key == "samp.secret") out.Secret = std::string(value);
    else if (key == "samp.hub.xmlrpc.url") out.XmlRpcUrl = std::string(value);
  }
  if (out.Secret.empty()) return error = "the SAMP lock file gives no samp.secret", false;
  if (out.XmlRpcUrl.empty()) return error = "the SAMP lock file gives no samp.hub.xmlrpc.url", false;
  // The hub address must satisfy ParseHttpUrl; its parts are kept in out.Url for the later
  // connection.
  if (!ParseHttpUrl(out.XmlRpcUrl, out.Url))
    return error = "the SAMP hub address is not an http URL: " + out.XmlRpcUrl, false;
  return true;
}

// ============================================================================ registration

bool ReadRegistration(const TSampValue& answer, TSampRegistration& out, std::string& error) {
  // Needs a map carrying samp.private-key and samp.self-id; samp.hub-id may be missing and is then
  // left empty.
  if (!answer.IsMap()) return error = "the hub's registration answer is not a map", false;
  out.PrivateKey = answer.StringAt("samp.private-key");
  out.SelfId = answer.StringAt("samp.self-id");
  out.HubId = answer.StringAt("samp.hub-id");
  if (out.PrivateKey.empty() || out.SelfId.empty())
    return error = "the hub's registration answer lacks the key or the client id", false;
  return true;
}

TSampValue SampMetadata(std::string_view iconUrl) {
  std::vector<std::pair<std::string, TSampValue>> m = {
      {"samp.name", "Orlu"},
      {"samp.description.text", "Viewer and workbench for astronomical images"},
      {"author.name", "Orlu developers"},
  };
  // The icon entry is added only when a URL is given.
  if (!iconUrl.empty()) m.emplace_back("samp.icon.url", std::string(iconUrl));
  return TSampValue::MakeMap(std::move(m));
}

const std::vector<std::string>& SampSubscribedTypes() {
  static const std::vector<std::string> types = {"image.load.fits", "coord.pointAt.sky",
                                                 "samp.app.ping", "samp.hub.event.shutdown"};
  return types;
}

// Subscribes to each type in SampSubscribedTypes with an empty map as its annotation.
TSampValue SampSubscriptions() {
  std::vector<std::pair<std::string, TSampValue>> m;
  for (const std::string& t : SampSubscribedTypes()) m.emplace_back(t, TSampValue::MakeMap({}));
  return TSampValue::MakeMap(std::move(m));
}

// The reply for a handled message: status samp.ok with an empty result map.
TSampValue SampOk() {
  return TSampValue::MakeMap({{"samp.status", "samp.ok"}, {"samp.result", TSampValue::MakeMap({})}});
}

// An error reply carrying the text under samp.error/samp.errortxt.
TSampValue SampError(std::string_view text) {
  return TSampValue::MakeMap(
      {{"samp.status", "samp.error"},
       {"samp.error", TSampValue::MakeMap({{"samp.errortxt", std::string(text)}})}});
}

// A message offering an image: the mtype is image.load.fits, with url and name as params.
TSampValue ImageLoadMessage(std::string_view url, std::string_view name) {
  return TSampValue::MakeMap(
      {{"samp.mtype", "image.load.fits"},
       {"samp.params", TSampValue::MakeMap({{"url", std::string(url)}, {"name", std::string(name)}})}});
}

// ============================================================================ messages

namespace {

// Surrounding blanks and one leading '+' are accepted, which from_chars alone would refuse;
// infinities and NaN fail.
bool ReadNumber(const std::string& text, double& out) {
  const std::string_view s = Trim(text);
  if (s.empty()) return false;
  const char* first = s.data();
  if (*first == '+') ++first;
  const auto r = std::from_chars(first, s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(out);
}

// Only Error is set; Kind stays at its default.
TSampAction Invalid(std::string text) {
  TSampAction a;
  a.Error = std::move(text);
  return a;
}

// Local files become LoadFile with a decoded Path; http URLs become LoadHttp only on a loopback
// host; every other URL is refused with an explanation.
TSampAction ClassifyImageUrl(const std::string& url) {
  TSampAction a;
  constexpr std::string_view kFile = "file://";
  if (url.size() >= kFile.size() && EqualNoCase(std::string_view(url).substr(0, kFile.size()), kFile)) {
    std::string_view rest = std::string_view(url).substr(kFile.size());
    // file:///path or file://localhost/path; any other host is another machine.
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return Invalid("Not a file URL: " + url);
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !EqualNoCase(host, "localhost"))
      return Invalid("The image is on another host: " + url);
    rest.remove_prefix(slash);
    // Query and fragment are refused before decoding, so an encoded %3F stays part of the file
    // name.
    if (rest.find_first_of("?#") != std::string_view::npos) return Invalid("Not a file URL: " + url);
    if (!PercentDecode(rest, a.Path)) return Invalid("Not a file URL: " + url);
    a.Kind = TSampActionKind::LoadFile;
    return a;
  }
  if (ParseHttpUrl(url, a.Url)) {
    if (!IsLoopbackHost(a.Url.Host)) return Invalid("The image is on another host: " + url);
    a.Kind = TSampActionKind::LoadHttp;
    return a;
  }
  return Invalid("Only file and local http URLs are opened: " + url);
}

}  // namespace

// The order matters: samp.hub.event.shutdown must be checked before the samp.hub. prefix, which
// silently ignores all other hub events.
TSampAction ClassifySampMessage(const TSampValue& message) {
  if (!message.IsMap()) return Invalid("Malformed message: not a map");
  const std::string mtype = message.StringAt("samp.mtype");
  if (mtype.empty()) return Invalid("Malformed message: no samp.mtype");
  const TSampValue* params = message.Find("samp.params");
  // A message without samp.params is treated as having an empty map, so ping and shutdown need
  // none.
  static const TSampValue kNoParams = TSampValue::MakeMap({});
  if (!params) params = &kNoParams;
  if (!params->IsMap()) return Invalid("Malformed message: samp.params is not a map");
  if (mtype == "samp.app.ping") {
    TSampAction a;
    a.Kind = TSampActionKind::Ping;
    return a;
  }
  if (mtype == "samp.hub.event.shutdown") {
    TSampAction a;
    a.Kind = TSampActionKind::HubShutdown;
    return a;
  }
  if (mtype.rfind("samp.hub.", 0) == 0) {
    TSampAction a;
    a.Kind = TSampActionKind::Ignore;
    return a;
  }
  if (mtype == "image.load.fits") {
    const std::string url = params->StringAt("url");
    if (url.empty()) return Invalid("Malformed message: image.load.fits without a url");
    TSampAction a = ClassifyImageUrl(url);
    // The name is copied even onto an Invalid result from ClassifyImageUrl.
    a.Name = params->StringAt("name");
    return a;
  }
  if (mtype == "coord.pointAt.sky") {
    TSampAction a;
    // ra and dec arrive as strings, as SAMP values are strings; both must be finite numbers.
    if (!ReadNumber(params->StringAt("ra"), a.Ra) || !ReadNumber(params->StringAt("dec"), a.Dec))
      return Invalid("Malformed message: coord.pointAt.sky needs ra and dec in degrees");
    if (a.Ra < 0 || a.Ra > 360 || a.Dec < -90 || a.Dec > 90)
      return Invalid("Position out of range: ra " + params->StringAt("ra") + ", dec " +
                     params->StringAt("dec"));
    // 360 is accepted and wrapped to 0, so the kept range is 0 ≤ ra < 360.
    if (a.Ra == 360) a.Ra = 0;
    a.Kind = TSampActionKind::PointAt;
    return a;
  }
  return Invalid("Message type not served: " + mtype);
}

// A FITS primary header starts with "SIMPLE" padded to eight columns and then "=", so nine bytes
// are enough to tell.
bool LooksLikeFits(std::string_view head) { return head.substr(0, 9) == "SIMPLE  ="; }

}  // namespace orlu
