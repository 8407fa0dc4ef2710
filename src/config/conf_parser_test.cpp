#include "config/conf_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/conf.h"
#include "config/conf_print.h"
#include "containers/dict_hash.h"

namespace {

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

// Parses `input` from a real file.
std::unique_ptr<dict_hash> ParseConf(const std::string& input, bool verbose = false) {
  FilePtr file(tmpfile(), fclose);
  if (!file) return nullptr;
  fwrite(input.data(), 1, input.size(), file.get());
  rewind(file.get());
  return conf_parse_file(file.get(), verbose);
}

// Sorted "[section]" and "section.key=value" items of a configuration.
std::vector<std::string> Flatten(const dict_hash& root) {
  std::vector<std::string> items;
  // A null cursor starts the walk; dict_hash_next advances it and returns null after the last
  // entry.
  std::unique_ptr<dict_hash_iter> cursor;
  while (const dict_hash_node* section = dict_hash_next(root, cursor)) {
    items.push_back("[" + section->key + "]");
    const dict_hash* pairs = section->value.dict();
    if (!pairs) continue;
    std::unique_ptr<dict_hash_iter> inner;
    while (const dict_hash_node* pair = dict_hash_next(*pairs, inner)) {
      const std::string* text = pair->value.text();
      std::string value = text ? *text : "<not a text>";
      items.push_back(section->key + "." + pair->key + "=" + value);
    }
  }
  // Bucket order is not part of the contract under test. In byte order "[" comes after the
  // capitals, so "JOBS.serial=7" sorts before "[JOBS]".
  std::sort(items.begin(), items.end());
  return items;
}

// Null when the section or the key is missing. Asking for ntDict first is what makes dereferencing
// dict() valid.
const std::string* Lookup(const dict_hash& root, const char* section, const char* key) {
  const node_value* s = dict_hash_find_typed(root, section, ntDict);
  if (!s) return nullptr;
  const node_value* v = dict_hash_find_typed(*s->dict(), key, ntString);
  return v ? v->text() : nullptr;
}

// For a rejected input the items stay empty and are not compared, since there is no tree to
// flatten.
struct ParseCase {
  const char* name;
  std::string input;
  bool accepted;
  std::vector<std::string> items;  // any order
};

// In BothReadingsValidKeepsFirst the first ";" splits the input: one branch ends the pair with
// k="a, the other runs on inside the quotes. At the last ";" both are in AfterPair, so Prune keeps
// the first, which gives k="a and b=" instead of one value. In ZeroByteHidesRestOfLine strlen
// stops after "k=v", which drops "junk" and its line end, so the value goes on with the next line
// up to its ";" and becomes "vj=1". Those inputs pass their length explicitly because a plain
// literal would end at the zero.
const ParseCase kCases[] = {
    {"EmptyFile", "", true, {}},
    {"BlankLinesOnly", "\n\r\n\r\n", true, {}},
    {"WriterOutput",
     "[SETUP]\nlogin=abc;\ntarget=x1;\n[JOBS]\nserial=0;\nlastSync=0;\n",
     true,
     {"[SETUP]", "SETUP.login=abc", "SETUP.target=x1", "[JOBS]", "JOBS.serial=0",
      "JOBS.lastSync=0"}},
    {"CommentsAndBlankLines", "# top\n\n[S]\n\n#k=1;\nk=v;# after\n\n", true, {"[S]", "S.k=v"}},
    {"CommentAtEndWithoutLineEnd", "[S]\nk=v;\n# last", false, {}},
    {"LastPairWithoutLineEnd", "[S]\nk=v;", true, {"[S]", "S.k=v"}},
    {"LastHeaderWithoutLineEnd", "[S]\nk=v;\n[T]", true, {"[S]", "S.k=v", "[T]"}},
    {"ItemsOnOneLine", "[A]k=1;j=2;[B]m=3;", true, {"[A]", "A.k=1", "A.j=2", "[B]", "B.m=3"}},
    {"ValuesAsWritten",
     "[S]\ne=;\nb= a ;\nq==[x]#y;\n",
     true,
     {"[S]", "S.e=", "S.b= a ", "S.q==[x]#y"}},
    {"ValueRunsOverLines", "[S]\nk=a\nb=c;\nj=1;\n", true, {"[S]", "S.k=a\nb=c", "S.j=1"}},
    {"ValueWithoutSemicolonAtEnd", "[S]\nk=abc\n", false, {}},
    {"BlankAtLineStart", "[S]\n k=v;\n", false, {}},
    {"TabBeforeHeader", "\t[S]\n", false, {}},
    {"BlankBeforeEquals", "[S]\nk =v;\n", false, {}},
    {"BlankAfterSemicolon", "[S]\nk=v; \n", false, {}},
    {"TabAfterBracket", "[S]\tk=v;\n", false, {}},
    {"BlankInHeader", "[ S]\n", false, {}},
    {"UnderscoreInKey", "[S]\nk_1=v;\n", false, {}},
    {"HighByteInKey", "[S]\nk\xE9=v;\n", false, {}},
    {"UnderscoreInSection", "[S_1]\n", false, {}},
    {"SuchBytesInValueKept", "[S]\nk=a_\xE9-.;\n", true, {"[S]", "S.k=a_\xE9-."}},
    {"EmptySectionName", "[]\nk=v;\n", false, {}},
    {"EmptyKey", "[S]\n=v;\n", false, {}},
    {"UnclosedHeader", "[S\n", false, {}},
    {"PairBeforeHeaderDropped", "k=v;\n[S]\nj=1;\n", true, {"[S]", "S.j=1"}},
    {"RepeatedHeaderContinues",
     "[S]\na=1;\n[T]\nb=2;\n[S]\nc=3;\n",
     true,
     {"[S]", "S.a=1", "S.c=3", "[T]", "T.b=2"}},
    {"ZeroByteHidesRestOfLine",
     std::string("[S]\nk=v\0junk\nj=1;\n", 18),
     true,
     {"[S]", "S.k=vj=1"}},
    {"ZeroByteAfterPair",
     std::string("[S]\nk=1;\0 bad\nj=2;\n", 19),
     true,
     {"[S]", "S.k=1", "S.j=2"}},
    // Values opening with a double quote.
    {"QuotedValueKeepsQuotes",
     "[S]\nk=\"abc\";\nj=\"ab\"cd;\n",
     true,
     {"[S]", "S.k=\"abc\"", "S.j=\"ab\"cd"}},
    {"BothReadingsValidKeepsFirst", "[S]\nk=\"a;b=\";\n", true, {"[S]", "S.k=\"a", "S.b=\""}},
    {"BothReadingsValidAcrossHeader",
     "[S]\nk=\"a;[T]x=\";",
     true,
     {"[S]", "S.k=\"a", "[T]", "T.x=\""}},
    {"BothReadingsValidAcrossLines",
     "[S]\nk=\"a;\nj=1;\nm=2\";\n",
     true,
     {"[S]", "S.k=\"a", "S.j=1", "S.m=2\""}},
    {"OnlyFirstReadingValid", "[S]\nk=\"a;\n[T]\nm=1;\n", true, {"[S]", "S.k=\"a", "[T]", "T.m=1"}},
    {"OnlyQuotedReadingValid", "[S]\nk=\"a; b\";\nj=1;\n", true, {"[S]", "S.k=\"a; b\"", "S.j=1"}},
    {"QuotedReadingWithSeveralSemicolons", "[S]\nk=\"a;b;c\";\n", true, {"[S]", "S.k=\"a;b;c\""}},
    {"SecondSplitInsideFirstReading",
     "[S]\nk=\"a;j=\"b;x=1;\n",
     true,
     {"[S]", "S.k=\"a", "S.j=\"b", "S.x=1"}},
    {"NeitherReadingValid", "[S]\nk=\"a; b\"x;\n", false, {}},
    {"QuoteNeverClosedNoSemicolon", "[S]\nk=\"abc\n", false, {}},
};

class ConfParserCases : public testing::TestWithParam<ParseCase> {};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

TEST_P(ConfParserCases, AcceptsOrRejects) {
  const ParseCase& c = GetParam();
  testing::internal::CaptureStderr();
  std::unique_ptr<dict_hash> root = ParseConf(c.input);
  std::string err = testing::internal::GetCapturedStderr();
  if (!c.accepted) {
    EXPECT_EQ(root, nullptr);
    // The parser's own line, then the one that says where.
    EXPECT_EQ(err.substr(0, 28), "ERROR parser: parsing input\n");
    EXPECT_EQ(err.substr(28, 19), "ERROR parser: line ");
    EXPECT_EQ(err.back(), '\n');
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
    return;
  }
  ASSERT_NE(root, nullptr) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(root->size, 16u);
  std::vector<std::string> expected = c.items;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Flatten(*root), expected);
}

// The line after the parser's own names the line where the reading failed,
// or where an entry that never ends began, and shows it: the access hash
// and a proxy's password masked, control bytes as "?", long lines cut.
TEST(ConfParser, ARejectedInputIsNamedByItsLine) {
  const struct {
    std::string input;
    std::string said;
  } cases[] = {
      {"[SETUP]\nlogin = jane;\n", "line 2 cannot be read: login = jane;"},
      {"[S]\n k=v;\nlater=1;\n", "line 2 cannot be read:  k=v;"},
      {"[S]\r\nk=v; \r\n", "line 2 cannot be read: k=v; "},
      {"[S]\nhash =c2VjcmV0;\n", "line 2 cannot be read: hash =********"},
      {"[S]\nproxyHost =jane:s3cret@proxy;\n", "line 2 cannot be read: proxyHost =jane:***@proxy;"},
      {"[S]\na\x01"
       "b=1;\n",
       "line 2 cannot be read: a?b=1;"},
      {"[S]\n" + std::string(100, 'k') + " =v;\n",
       "line 2 cannot be read: " + std::string(80, 'k') + "..."},
      {"[S]\nk=v;\nlastSync=100\nserial=7\n",
       "line 3 begins an entry that never ends: lastSync=100"},
      {"[S]\nk=\"abc\n", "line 2 begins an entry that never ends: k=\"abc"},
      {"[S]\nk=v;\n[JOBS", "line 3 begins an entry that never ends: [JOBS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ParseConf(c.input), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR parser: parsing input\nERROR parser: " + c.said + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ConfParserCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ParseCase>& info) {
                           // The name becomes part of the test's name, so it has to be unique in
                           // the table and made of letters and digits.
                           return std::string(info.param.name);
                         });

TEST(ConfParser, CrAndCrLfGiveTheSameConfigurationAsLf) {
  const std::string lf = "# c\n[SETUP]\nlogin=abc;\n\n[JOBS]\nserial=1;lastSync=2;\n[T]";
  std::string cr = lf, crlf;
  std::replace(cr.begin(), cr.end(), '\n', '\r');
  for (char ch : lf) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);

  std::unique_ptr<dict_hash> want = ParseConf(lf);
  ASSERT_NE(want, nullptr);
  EXPECT_EQ(Flatten(*want).size(), 6u);
  for (const std::string& input : {cr, crlf}) {
    std::unique_ptr<dict_hash> got = ParseConf(input);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(Flatten(*got), Flatten(*want));
  }
}

// What the writer makes of `root`, written into memory.
std::string WriteBack(const dict_hash& root) {
  return conf_text(root);
}

// A hand-edited file with a stray quote on each proxy value reads as the
// lines show. The rewrite puts proxyHost's opening quote before proxyPort's
// closing one, with other pairs between; read again it must still hold each
// pair on its own.
TEST(ConfParser, HandEditedQuotesReadBackAfterRewrite) {
  const std::string edited =
      "[SETUP]\n"
      "login=jane;\n"
      "proxyPort=3128\";\n"
      "hash=hash24hash24hash24hash==;\n"
      "proxyHost=\"proxy.lan;\n"
      "target=site;\n"
      "docType=csv;\n"
      "useProxy=1;\n"
      "[JOBS]\n"
      "serial=7;\n"
      "lastSync=1700000000;\n";
  // In Flatten's order.
  const std::vector<std::string> want = {
      "JOBS.lastSync=1700000000",
      "JOBS.serial=7",
      "SETUP.docType=csv",
      "SETUP.hash=hash24hash24hash24hash==",
      "SETUP.login=jane",
      "SETUP.proxyHost=\"proxy.lan",
      "SETUP.proxyPort=3128\"",
      "SETUP.target=site",
      "SETUP.useProxy=1",
      "[JOBS]",
      "[SETUP]",
  };
  std::unique_ptr<dict_hash> first = ParseConf(edited);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Flatten(*first), want);

  std::string text = WriteBack(*first);
  ASSERT_LT(text.find("proxyHost=\"proxy.lan;"), text.find("proxyPort=3128\";")) << text;
  for (int rewrite = 0; rewrite < 2; ++rewrite) {
    std::unique_ptr<dict_hash> again = ParseConf(text);
    ASSERT_NE(again, nullptr) << text;
    EXPECT_EQ(Flatten(*again), want) << text;
    text = WriteBack(*again);
  }
}

TEST(ConfParser, LongTokensKeepTheirFirst4095Bytes) {
  const std::string key(5000, 'k');
  const std::string value(5000, 'v');
  std::unique_ptr<dict_hash> root = ParseConf("[S]\n" + key + "=" + value + ";\nj=1;\n");
  ASSERT_NE(root, nullptr);
  const std::string* got = Lookup(*root, "S", key.substr(0, 4095).c_str());
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(*got, value.substr(0, 4095));
  ASSERT_NE(Lookup(*root, "S", "j"), nullptr);
  EXPECT_EQ(*Lookup(*root, "S", "j"), "1");
}

// A key given twice is looked up as the later value until the section grows;
// each growth reverses the two entries.
TEST(ConfParser, DuplicateKeyFollowsSectionGrowth) {
  const struct {
    int others;
    const char* found;
  } kGrowth[] = {{0, "2"}, {4, "2"}, {5, "1"}, {11, "1"}, {12, "2"}, {25, "2"}};
  for (const auto& g : kGrowth) {
    std::string input = "[S]\nk=1;\nk=2;\n";
    for (int i = 0; i < g.others; ++i) input += "o" + std::to_string(i) + "=x;\n";
    std::unique_ptr<dict_hash> root = ParseConf(input);
    ASSERT_NE(root, nullptr);
    const std::string* got = Lookup(*root, "S", "k");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*got, g.found) << g.others << " other keys";
    EXPECT_EQ(dict_hash_find_typed(*root, "S", ntDict)->dict()->count, 2u + g.others);
  }
}

// Drives the steps directly, because conf_parse_file turns both 0 and -1 into null. The input
// k="a;b ends with two live branches, one inside the key b and one inside the quotes; neither is
// in an accepting state, so the result is 0. The blank in "[ S]" leads to Error and gives -1.
TEST(ConfParser, FinishReportsAcceptedIncompleteAndError) {
  const struct {
    const char* input;
    int result;
  } kFinish[] = {{"[S]k=v;", 1}, {"[S", 0}, {"[S]\nk=\"a;b", 0}, {"[ S]", -1}};
  for (const auto& f : kFinish) {
    std::unique_ptr<conf_parser> parser = conf_parser_new();
    conf_parser_init(*parser, false);
    conf_parser_exec(*parser, f.input, strlen(f.input));
    EXPECT_EQ(conf_parser_finish(*parser), f.result) << f.input;
    EXPECT_EQ(conf_parser_take_root(*parser) != nullptr, f.result == 1) << f.input;
  }
}

// Supplies the listing part of the expected echo, so those tests need not spell out bucket order.
// Call it only after an outer capture has been fetched, as googletest allows one stdout capture at
// a time.
std::string PrintedDict(const dict_hash& dict) {
  testing::internal::CaptureStdout();
  print_dict(dict);
  return testing::internal::GetCapturedStdout();
}

TEST(ConfParser, VerboseEchoesStepsAndListing) {
  testing::internal::CaptureStdout();
  std::unique_ptr<dict_hash> root = ParseConf("[SETUP]\nlogin=abc;\n", true);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(out,
            "conf_parser: section set to [SETUP]\n"
            "conf_parser: sectionDict for SETUP not yet available -> creating\n"
            "conf_parser: [SETUP] login=abc\n"
            "conf_parser: finished. config read is:\n" +
                PrintedDict(*root));
}

// The hash never shows; a pair before any header shows an empty section; an
// ambiguous value echoes only the reading that is stored.
TEST(ConfParser, VerboseMasksHashAndEchoesChosenReading) {
  testing::internal::CaptureStdout();
  std::unique_ptr<dict_hash> root =
      ParseConf("k=v;\n[SETUP]\nhash=secret;\nx=\"a;[T]y=\";\n[SETUP]\n", true);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(out,
            "conf_parser: [] k=v\n"
            "conf_parser: section set to [SETUP]\n"
            "conf_parser: sectionDict for SETUP not yet available -> creating\n"
            "conf_parser: [SETUP] hash=********\n"
            "conf_parser: [SETUP] x=\"a\n"
            "conf_parser: section set to [T]\n"
            "conf_parser: sectionDict for T not yet available -> creating\n"
            "conf_parser: [T] y=\"\n"
            "conf_parser: section set to [SETUP]\n"
            "conf_parser: finished. config read is:\n" +
                PrintedDict(*root));
  EXPECT_EQ(out.find("secret"), std::string::npos);
  EXPECT_EQ(out.find("a;"), std::string::npos);
  ASSERT_NE(Lookup(*root, "SETUP", "hash"), nullptr);
  EXPECT_EQ(*Lookup(*root, "SETUP", "hash"), "secret");
}

}  // namespace
