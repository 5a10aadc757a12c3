// Both JSON readers: documents python's json module reads the same way, the lenient edges, depth.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "platform/process.h"
#include "updater/json_reader.h"

namespace ks2::updater {
namespace {

// A canonical text of a tree: what python prints for json.loads of the same document.
void Describe(const JsonValue& value, std::ostringstream& out) {
  // Has to produce the same text, byte for byte, as d() in the Python script below; a change to
  // one needs the same change in the other.
  switch (value.kind) {
    case JsonKind::Null: out << "null"; break;
    case JsonKind::Bool: out << (value.boolean ? "true" : "false"); break;
    // The cast cuts towards zero as Python's int() does, so .5 becomes n0. It holds only for
    // values that fit a long long, which is why the test of extreme numbers compares doubles
    // directly.
    case JsonKind::Number: out << "n" << static_cast<long long>(value.number); break;
    case JsonKind::String:
      out << "s";
      // Strings are written as hex bytes, so quotes and control characters cannot be confused with
      // the notation. The unsigned type matters: a byte such as 0xc3 in a signed char would print
      // as ffffffc3.
      for (const unsigned char c : value.text) out << std::hex << static_cast<int>(c) << ".";
      // std::hex stays in force on the stream; without this a later number 16 would be written as
      // n10.
      out << std::dec;
      break;
    case JsonKind::Array:
      out << "[";
      for (const JsonValue& item : value.items) {
        Describe(item, out);
        out << ",";
      }
      out << "]";
      break;
    case JsonKind::Object:
      out << "{";
      // Members come out in document order, which matches Python, whose dictionaries keep
      // insertion order.
      for (const JsonMember& member : value.members) {
        out << "k";
        for (const unsigned char c : member.key) out << std::hex << static_cast<int>(c) << ".";
        out << std::dec << ":";
        Describe(member.value, out);
        out << ",";
      }
      out << "}";
      break;
  }
}

// Builds a random document from the seed in argv[1] and writes its JSON, a NUL and its canonical
// text. Containers nest at most seven deep, well under both readers' limits, and the keys within
// one object are distinct, because Python and these readers treat repeated keys differently.
// Random ensure_ascii and indent cover escaped and raw UTF-8, with and without line breaks.
constexpr const char* kPythonDescribe = R"(
import json, random, sys
def d(v):
    if v is None: return "null"
    if v is True: return "true"
    if v is False: return "false"
    if isinstance(v, (int, float)): return "n%d" % int(v)
    if isinstance(v, str): return "s" + "".join("%x." % b for b in v.encode("utf-8", "surrogatepass"))
    if isinstance(v, list): return "[" + "".join(d(x) + "," for x in v) + "]"
    return "{" + "".join("k" + "".join("%x." % b for b in k.encode("utf-8", "surrogatepass")) + ":" + d(x) + "," for k, x in v.items()) + "}"
random.seed(int(sys.argv[1]))
def make(depth):
    r = random.random()
    if depth > 6 or r < 0.3:
        c = random.randrange(5)
        if c == 0: return random.randrange(-10**6, 10**6)
        if c == 1: return random.choice([True, False, None])
        return "".join(random.choice(["a", "\"", "\\", "\n", "\u00e9", "\u20ac", "\U0001F600", "\t", "/", "\u0001"]) for _ in range(random.randrange(6)))
    if r < 0.65: return [make(depth + 1) for _ in range(random.randrange(4))]
    keys = ["k%d" % i for i in range(random.randrange(4))]
    return {k: make(depth + 1) for k in keys}
doc = make(0)
text = json.dumps(doc, ensure_ascii=random.random() < 0.5, indent=random.choice([None, 1]))
assert d(json.loads(text)) == d(doc)
sys.stdout.write(text + "\x00" + d(doc))
)";

TEST(JsonReaderTest, DocumentsAgreeWithPythonsJson) {
  // The seed alone decides the document, so a failing case can be repeated by running the script
  // with the same number.
  for (int seed = 0; seed < 40; ++seed) {
    ps2host::platform::SpawnOptions options;
    options.captureOutput = true;
    auto child = ps2host::platform::SpawnProcess(
        {"python3", "-c", kPythonDescribe, std::to_string(seed)}, options);
    ASSERT_NE(child, nullptr);
    std::string output;
    child->ReadOutput(&output);
    int code = -1;
    ASSERT_TRUE(child->Wait(60'000'000'000, &code) && code == 0) << output;
    // The first NUL is the separator, since json.dumps writes control characters inside strings as
    // escapes.
    const size_t split = output.find('\0');
    const std::string text = output.substr(0, split);
    const std::string expected = output.substr(split + 1);
    for (const JsonDialect& dialect : {kLauncherJson, kStartupJson}) {
      JsonValue root;
      ASSERT_TRUE(ParseJson(text, dialect, &root)) << text;
      std::ostringstream described;
      Describe(root, described);
      EXPECT_EQ(described.str(), expected) << text;
    }
  }
}

// Pins down what the readers tolerate beyond strict JSON. Text after a complete top-level value is
// ignored, but inside an array it is an error: "truex" reads as true, while "[truex]" fails.
TEST(JsonReaderTest, LenientEdgesAndFailures) {
  const struct {
    std::string text;
    bool launcherOk;
    bool startupOk;
    std::string described;  // of the launcher's tree when it parses
  } cases[] = {
      {"", false, false, ""},
      {" \t\r\n", false, false, ""},
      {"[ ]", true, true, "[]"},
      {"{}", true, true, "{}"},
      {"[,1]", false, false, ""},
      {"[1,]", false, false, ""},
      {"{\"a\":1,}", false, false, ""},
      {"{\"a\" 1}", false, false, ""},
      {"[1] trailing", true, true, "[n1,]"},
      {"[1 x]", false, false, ""},
      {"truex", true, true, "true"},
      {"[truex]", false, false, ""},
      {"tru", false, false, ""},
      {"[+1,.5,0x10,1e3]", true, true, "[n1,n0,n16,n1000,]"},
      {"[-]", false, false, ""},
      {"\"\\u00e9\"", true, true, "sc3.a9."},
      {"\"\\ud83d\\ude00\"", true, true, "sf0.9f.98.80."},
      {"\"\\ud83d\"", true, true, "sed.a0.bd."},
      {"\"\\q\"", true, true, "s71."},
      {"\"\\u0041\\u0042\"", true, true, "s41.42."},
      {"\"\\u12G4\"", false, true, ""},
      {"\"open", false, false, ""},
      {"\"\\", false, false, ""},
  };
  // Some expectations traced: [+1,.5,0x10,1e3] gives n1, n0, n16 and n1000; the unknown escape \q
  // gives a plain q, byte 71; the pair d83d de00 joins into one four-byte character, while d83d
  // alone is kept as the three bytes ed a0 bd.
  for (const auto& c : cases) {
    JsonValue root;
    EXPECT_EQ(ParseJson(c.text, kLauncherJson, &root), c.launcherOk) << c.text;
    if (c.launcherOk) {
      std::ostringstream described;
      Describe(root, described);
      EXPECT_EQ(described.str(), c.described) << c.text;
    }
    EXPECT_EQ(ParseJson(c.text, kStartupJson, &root), c.startupOk) << c.text;
  }
  JsonValue lenient;
  ASSERT_TRUE(ParseJson("\"\\u12G4\"", kStartupJson, &lenient));
  // The start-up dialect stops at the G and keeps the digits before it, 0x12. The result is that
  // single character, so the remaining "G4" is consumed and does not turn into text.
  EXPECT_EQ(lenient.text, std::string("\x12"));
}

TEST(JsonReaderTest, DuplicateKeysAndMissingOnes) {
  JsonValue root;
  ASSERT_TRUE(ParseJson(R"({"a":1,"a":2,"":3})", kLauncherJson, &root));
  // The first of two equal keys wins, whereas Python's json module keeps the last.
  EXPECT_EQ(root.Get("a").number, 1.0);
  EXPECT_EQ(root.Get("").number, 3.0);
  // A missing key yields a Null value with false and empty fields, not an error.
  const JsonValue& missing = root.Get("b");
  EXPECT_EQ(missing.kind, JsonKind::Null);
  EXPECT_FALSE(missing.boolean);
  EXPECT_TRUE(missing.text.empty());
  // Asking a number for a member gives Null as well, so lookups can be chained without checking
  // each step.
  EXPECT_EQ(root.Get("a").Get("x").kind, JsonKind::Null);
}

TEST(JsonReaderTest, DepthLimitsAndDeepInputsAreBounded) {
  // nested(2) gives [[1]]; the depth counts the arrays around the number.
  auto nested = [](int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); };
  JsonValue root;
  // The limit is inclusive and differs by dialect: 40 levels for the launcher, 32 at start-up.
  EXPECT_TRUE(ParseJson(nested(40), kLauncherJson, &root));
  EXPECT_FALSE(ParseJson(nested(41), kLauncherJson, &root));
  EXPECT_TRUE(ParseJson(nested(32), kStartupJson, &root));
  EXPECT_FALSE(ParseJson(nested(33), kStartupJson, &root));
  EXPECT_TRUE(ParseJson(std::string(40, '[') + std::string(40, ']'), kLauncherJson, &root));
  // These would fail for the missing brackets anyway; the point is that the reader returns, where
  // unlimited recursion over 100000 levels could use up the stack.
  EXPECT_FALSE(ParseJson(std::string(100000, '['), kLauncherJson, &root));
  EXPECT_FALSE(ParseJson(std::string(100000, '['), kStartupJson, &root));
}

}  // namespace
}  // namespace ks2::updater

namespace ks2::updater {
namespace {

// Numbers read the same in every locale (the reader no longer goes through strtod_l), and out
// of range they are kept apart as strtod kept them: too large reads as infinity, too small as 0.
TEST(JsonReaderTest, NumbersAtTheEdgesOfDouble) {
  struct Case {
    const char* text;
    double number;
  };
  // The doubles are compared exactly, which works because the finite results are representable:
  // -12.25e2 is -1225, -0x1p4 is -1 times 2 to the 4th, or -16, and 18446744073709551616 is 2 to
  // the 64th, one more than a 64-bit unsigned integer holds.
  for (const Case& c : {Case{"[0.5]", 0.5}, Case{"[-12.25e2]", -1225.0}, Case{"[1E3]", 1000.0},
                        Case{"[1e400]", HUGE_VAL}, Case{"[-1e400]", -HUGE_VAL},
                        Case{"[1e-400]", 0.0}, Case{"[-1e-400]", -0.0},
                        Case{"[18446744073709551616]", 18446744073709551616.0},
                        Case{"[+2.5]", 2.5}, Case{"[-0x1p4]", -16.0}, Case{"[0x1p99999]", HUGE_VAL},
                        Case{"[-inf]", -HUGE_VAL}}) {
    JsonValue root;
    ASSERT_TRUE(ParseJson(c.text, kLauncherJson, &root)) << c.text;
    // An assertion that ends the test, because items[0] below would be out of range on an empty
    // array.
    ASSERT_EQ(root.items.size(), 1u) << c.text;
    EXPECT_EQ(root.items[0].kind, JsonKind::Number) << c.text;
    EXPECT_EQ(root.items[0].number, c.number) << c.text;
    // Needed on top of the comparison above, since -0.0 == 0.0 holds: only the sign bit shows that
    // -1e-400 kept its sign.
    EXPECT_EQ(std::signbit(root.items[0].number), std::signbit(c.number)) << c.text;
  }
  JsonValue root;
  // At most one sign is accepted, and a number has to follow it.
  EXPECT_FALSE(ParseJson("[-]", kLauncherJson, &root));
  EXPECT_FALSE(ParseJson("[x1]", kLauncherJson, &root));
  EXPECT_FALSE(ParseJson("[--1]", kLauncherJson, &root));
  EXPECT_FALSE(ParseJson("[+-1]", kLauncherJson, &root));
}

}  // namespace
}  // namespace ks2::updater
