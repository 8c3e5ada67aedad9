/*
 * Checks the processing history from both ends: the 72-character record line that each history
 * item writes and parses back, the display and detail text shown to the user, the 199-item cap,
 * whole history files with or without a byte order mark and with either line end, saving and
 * loading through the file system, and HISTORY cards in a FITS header. Record builds expected
 * lines by hand, so each check compares exact characters against what THistoryList and
 * THistoryItem produce.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "header/ImaHeader.h"
#include "history/ImaFilter.h"

using namespace orlu;

namespace {

// Pads the body with spaces to 68 characters and appends the four-character tag, giving the
// 72-character layout checked below; a longer body would be cut at 68.
std::string Record(std::string body, const char* tag) {
  body.resize(68, ' ');
  return body + tag;
}

// The process id in the name keeps concurrent test runs from sharing one file.
std::filesystem::path TempFile(const char* name) {
  return std::filesystem::temp_directory_path() /
         ("orlu-his-" + std::to_string(::getpid()) + "-" + name);
}

TEST(HistoryText, RecordExamplesReadBack) {
  THistoryList list;
  // Code 0 with one parameter records as "Add constant: 100" under tag A000.
  const std::string add = list.Add(0, false, std::vector<double>{100})->RecordLine();
  EXPECT_EQ(add, Record("Add constant: 100", "A000"));
  EXPECT_EQ(add.size(), 72u);
  // A formula holding ":" has both markers: only the code comes back.
  const std::string f = list.Add(58, false, std::string_view("r : g : b"))->RecordLine();
  THistoryItem back;
  ASSERT_TRUE(THistoryItem::ParseRecord(f, back));
  EXPECT_EQ(back.Code, 58);
  EXPECT_FALSE(back.HasText());
  // The formula text is lost, and the first parameter stays at the unset marker rather than zero.
  EXPECT_EQ(back.Params[0], kUnsetParam);
  // CR LF is stored as ` and | and read back as CR LF.
  const std::string two = list.Add(58, false, std::string_view("a\r\nb"))->RecordLine();
  // "a", CR LF, "b" is stored as "a`|b" inside the quotes.
  EXPECT_EQ(two.substr(0, 14), "Formula \"a`|b\"");
  ASSERT_TRUE(THistoryItem::ParseRecord(two, back));
  EXPECT_EQ(back.Text, "a\r\nb");
  // Kind 10 records with A910.
  EXPECT_EQ(list.AddKind(10, false, "1 2  Add 100%")->RecordLine().substr(68), "A910");
}

TEST(HistoryText, NumbersInExponentFormAndCommas) {
  struct Case {
    const char* Line;
    std::vector<double> Want;
  };
  // Exponents in either case and a comma as decimal separator must all parse, e.g. "1,5" gives
  // 1.5.
  const std::vector<Case> cases = {
      {"Saturation: 1E20", {1e20}},
      {"Multiply constant: 1E-5 2e+3", {1e-5, 2000}},
      {"Add constant: -1.5E-7", {-1.5e-7}},
      {"Clamp minimum: 1,5 -2", {1.5, -2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    THistoryItem item;
    ASSERT_TRUE(THistoryItem::ParseRecord(Record(c.Line, "A002"), item));
    for (size_t i = 0; i < c.Want.size(); ++i) EXPECT_DOUBLE_EQ(item.Params[i], c.Want[i]);
    // The slot after the last parsed number must stay unset, so no extra value is invented.
    EXPECT_EQ(item.Params[c.Want.size()], kUnsetParam);
  }
}

TEST(HistoryText, TagsAreThreeDigitsInTheValidRanges) {
  // Accepted tags are A000 to A107 and A900 to A928; a lowercase letter, another letter, a space
  // or sign in the digits, or only two digits are all rejected.
  const std::vector<std::pair<const char*, bool>> tags = {
      {"A000", true},  {"A107", true},  {"A108", false}, {"A899", false}, {"A900", true},
      {"A928", true},  {"A929", false}, {"A0 1", false}, {"A-01", false}, {"a000", false},
      {"B000", false}, {"A99", false},
  };
  for (const auto& [tag, valid] : tags) {
    THistoryItem item;
    EXPECT_EQ(THistoryItem::ParseRecord(std::string(20, ' ') + tag, item), valid) << tag;
  }
}

TEST(HistoryText, EscapesAreOnePass) {
  // Sequential replacements would turn the stored | of a CR into a second line feed.
  THistoryList list;
  // Holds every escaped character at once: |, `, CR LF and double quotes.
  const std::string text = "x|y`z\r\n\"q\"";
  const std::string line = list.Add(58, false, text)->RecordLine();
  // | becomes /, ` becomes ', CR LF becomes `| and " becomes '; done one after another, the |
  // written for the CR LF would be turned into / as well.
  EXPECT_EQ(line.substr(0, 20), "Formula \"x/y'z`|'q'\"");
  THistoryItem back;
  ASSERT_TRUE(THistoryItem::ParseRecord(line, back));
  // The / and ' written for | and ` come back as / and ', not as the original characters; only `|
  // turns back into CR LF.
  EXPECT_EQ(back.Text, "x/y'z\r\n'q'");
}

TEST(HistoryText, DisplayAndDetail) {
  THistoryList list;
  THistoryItem* a = list.Add(0, true, std::vector<double>{100});
  a->Time = 0;
  // Index 0 shows as " 01)" and a masked item ends with "[Mask]".
  EXPECT_EQ(a->DisplayLine(0), " 01)      Add constant    100     [Mask]");
  THistoryItem* b = list.Add(74, false, std::vector<double>{2, 1});
  EXPECT_EQ(b->DetailText(), "2 x 2  [average]");
  THistoryItem* c = list.Add(61, false, std::string_view("/data/dark.fit"));
  // A path parameter is shown by its file name only.
  EXPECT_EQ(c->DetailText(), "dark.fit");
  THistoryItem* d = list.Add(89, false, std::vector<double>{1, 2}, std::string_view("x.fit"));
  // The gap before the ninth parameter comes even when no parameter follows it.
  EXPECT_EQ(d->DetailText(), "x.fit  1  2    ");
  THistoryItem* e = list.Add(58, false, std::string_view("a\r\nb"));
  EXPECT_EQ(e->DetailText(), "a| b");
  e->Ask = true;
  // Setting Ask replaces the whole detail with "?".
  EXPECT_EQ(e->DetailText(), "?");
  // Code 52 groups its parameters after the sixth.
  std::vector<double> p(7, 1);
  EXPECT_EQ(list.Add(52, false, p)->ParamText(), "1  1  1  1  1  1    1  ");
  THistoryItem* k = list.AddKind(1, false, "");
  k->Time = 0;
  EXPECT_EQ(k->DisplayLine(-1), "???");
  THistoryItem* t = list.AddKind(13, false, "x");
  // Time counts days, so a fraction of .5 shows as 12:00:00.
  t->Time = 2.5;  // noon
  EXPECT_EQ(t->DisplayLine(3), " 12:00:00     Histogram stretch    x");
}

TEST(HistoryList, CapsAt199) {
  THistoryList list;
  // Of 200 additions only 199 are kept, and every later Add or AddKind returns null.
  for (int i = 0; i < 200; ++i) list.Add(0, false, std::vector<double>{double(i)});
  EXPECT_EQ(list.Count(), 199);
  EXPECT_EQ(list.Add(1, false), nullptr);
  EXPECT_EQ(list.AddKind(3, false, "x"), nullptr);
  THistoryList read;
  std::vector<std::string> lines(250, Record("Add constant: 1", "A000"));
  read.AddRecordLines(lines);
  // Reading 250 record lines stops at the same cap.
  EXPECT_EQ(read.Count(), 199);
}

TEST(HistoryFile, LineEndsAndByteOrderMark) {
  THistoryList list;
  list.Add(0, false, std::vector<double>{100});
  list.Add(58, true, std::string_view("v + 1"));
  // This item writes no record line, so the expected body holds only the first two.
  list.AddKind(1, false, "no record");
  const std::string text = list.FileText();
  // The written file starts with the UTF-8 byte order mark, then a two-line comment header ending
  // in CR LF.
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(text.substr(3, 36), "# Quorvane 8 Processing history\r\n#\r\n");
  const std::string body = Record("Add constant: 100", "A000") + "\n" +
                           Record("Formula \"v + 1\" [Mask]", "A058") + "\n";
  std::string crlf;
  for (char c : body) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const std::vector<std::pair<const char*, std::string>> files = {
      {"written", text},
      {"LF without BOM", "# Quorvane 8 Processing history\n#\n" + body},
      {"CRLF with BOM", "\xEF\xBB\xBF# x\r\n" + crlf},
      {"no final line end", body.substr(0, body.size() - 1)},
  };
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    THistoryList read;
    // The item added first must be gone after parsing, leaving exactly the two read items.
    read.Add(5, false);  // loading replaces the list
    read.ParseFileText(content);
    ASSERT_EQ(read.Count(), 2);
    EXPECT_EQ(read.Item(0)->Code, 0);
    EXPECT_EQ(read.Item(0)->Params[0], 100);
    EXPECT_EQ(read.Item(1)->Text, "v + 1");
    EXPECT_TRUE(read.Item(1)->Masked);
  }
}

TEST(HistoryFile, SaveAndLoadThroughTheFileSystem) {
  const std::filesystem::path path = TempFile("a.his");
  THistoryList list;
  list.Add(18, false, std::vector<double>{1.5, 1e-5});
  std::string error;
  ASSERT_TRUE(list.SaveToFile(path, error)) << error;
  THistoryList read;
  ASSERT_TRUE(read.LoadFromFile(path, error)) << error;
  ASSERT_EQ(read.Count(), 1);
  EXPECT_EQ(read.Item(0)->Params[1], 1e-5);
  std::filesystem::remove(path);
  // A failed load leaves the list as it was.
  EXPECT_FALSE(read.LoadFromFile(path, error));
  EXPECT_EQ(read.Count(), 1);  // unchanged
  // Saving into a directory that does not exist fails and sets the error text.
  EXPECT_FALSE(list.SaveToFile(TempFile("missing-dir") / "a.his", error));
  EXPECT_EQ(error, "Cannot write file to disk");
}

TEST(HistoryFile, HeaderCardsRoundTrip) {
  THistoryList list;
  list.Add(0, true, std::vector<double>{100});
  // 150 characters do not fit in one header card, so the text has to be split and joined again.
  list.Add(58, false, std::string(150, 'x'));  // continued over several cards
  TFitsStrings h;
  h.InitMinimal();
  h.AddHistory("free text stays");
  list.WriteToHeader(h);
  list.WriteToHeader(h);  // writing again replaces, never doubles
  THistoryList read;
  read.ReadFromHeader(h);
  ASSERT_EQ(read.Count(), 2);
  EXPECT_TRUE(read.Item(0)->Masked);
  EXPECT_EQ(read.Item(1)->Text, std::string(150, 'x'));
  // A HISTORY card that is not a record survives both writes.
  EXPECT_NE(h.IndexOf("HISTORY free text stays"), -1);
  THistoryList().WriteToHeader(h);
  // Writing an empty list must leave HasHistory false.
  EXPECT_FALSE(h.HasHistory());
}

}  // namespace
