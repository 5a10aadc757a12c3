#include "updater/json_reader.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

namespace ks2::updater {
namespace {

bool IsWhitespace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

void AppendUtf8(uint32_t code, std::string* out) {
  if (code <= 0x7F) {
    out->push_back(static_cast<char>(code));
  } else if (code <= 0x7FF) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code <= 0xFFFF) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

class JsonParser {
 public:
  JsonParser(const std::string& input, const JsonDialect& dialect)
      : input_(input), dialect_(dialect) {}

  bool ok() const { return ok_; }

  void ParseValue(JsonValue& out, int depth) {
    SkipWhitespace();
    if (depth > dialect_.depthLimit || pos_ >= input_.size()) {
      ok_ = false;
      return;
    }
    const char c = input_[pos_];
    if (c == '"') {
      out.kind = JsonKind::String;
      ParseString(out.text);
    } else if (c == '[') {
      ParseArray(out, depth);
    } else if (c == '{') {
      ParseObject(out, depth);
    } else if (Literal("true")) {
      out.kind = JsonKind::Bool;
      out.boolean = true;
    } else if (Literal("false")) {
      out.kind = JsonKind::Bool;
    } else if (Literal("null")) {
    } else {
      ParseNumber(out);
    }
  }

 private:
  void SkipWhitespace() {
    while (pos_ < input_.size() && IsWhitespace(input_[pos_])) ++pos_;
  }

  bool Literal(const char* word) {
    const size_t length = std::strlen(word);
    if (input_.size() - pos_ < length || input_.compare(pos_, length, word) != 0) return false;
    pos_ += length;
    return true;
  }

  bool Next(char c) {
    SkipWhitespace();
    if (pos_ < input_.size() && input_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  void ParseArray(JsonValue& out, int depth) {
    ++pos_;
    out.kind = JsonKind::Array;
    if (Next(']')) return;
    for (;;) {
      out.items.emplace_back();
      ParseValue(out.items.back(), depth + 1);
      if (!ok_ || !Next(',')) break;
    }
    if (ok_ && !Next(']')) ok_ = false;
  }

  void ParseObject(JsonValue& out, int depth) {
    ++pos_;
    out.kind = JsonKind::Object;
    if (Next('}')) return;
    for (;;) {
      JsonMember member;
      ParseString(member.key);
      if (!ok_) return;
      if (!Next(':')) {
        ok_ = false;
        return;
      }
      out.members.push_back(std::move(member));
      ParseValue(out.members.back().value, depth + 1);
      if (!ok_ || !Next(',')) break;
    }
    if (ok_ && !Next('}')) ok_ = false;
  }

  // Numbers as strtod reads them in the "C" locale (a leading '+', ".5", "0x10", "inf"), but
  // through from_chars, which reads the same in every locale and on every system. Out of range,
  // too large a magnitude reads as infinity and too small as zero, as strtod gives them.
  void ParseNumber(JsonValue& out) {
    out.kind = JsonKind::Number;
    const char* const start = input_.data() + pos_;
    const char* const limit = input_.data() + input_.size();
    const char* digits = start;
    const bool negative = digits < limit && *digits == '-';
    if (digits < limit && (*digits == '-' || *digits == '+')) ++digits;
    if (digits < limit && (*digits == '-' || *digits == '+')) {
      ok_ = false;
      return;
    }
    const bool hex = limit - digits > 2 && digits[0] == '0' && (digits[1] | 0x20) == 'x';
    double magnitude = 0;
    std::from_chars_result read{digits, std::errc::invalid_argument};
    if (hex) read = std::from_chars(digits + 2, limit, magnitude, std::chars_format::hex);
    // "0x" without hexadecimal digits after it is the number 0 followed by an 'x'.
    if (!hex || read.ptr == digits + 2) {
      read = std::from_chars(digits, limit, magnitude);
    }
    if (read.ptr == digits ||
        (read.ec != std::errc() && read.ec != std::errc::result_out_of_range)) {
      ok_ = false;
      return;
    }
    if (read.ec == std::errc::result_out_of_range) {
      const std::string_view text(digits, static_cast<size_t>(read.ptr - digits));
      const size_t exponent = text.find_first_of(hex ? "pP" : "eE");
      const bool tiny = exponent != std::string_view::npos && exponent + 1 < text.size() &&
                        text[exponent + 1] == '-';
      magnitude = tiny ? 0.0 : HUGE_VAL;
    }
    out.number = negative ? -magnitude : magnitude;
    pos_ += static_cast<size_t>(read.ptr - start);
  }

  // Four bytes as hexadecimal: strictly (all four must convert) or as far as they go.
  bool Hex4(uint32_t* unit) {
    if (input_.size() - pos_ < 4) {
      *unit = 0;
      return false;
    }
    char digits[5] = {};
    std::memcpy(digits, input_.data() + pos_, 4);
    char* end = nullptr;
    const unsigned long value = std::strtoul(digits, &end, 16);
    if (dialect_.strictHexEscape && end != digits + 4) {
      *unit = 0;
      return false;
    }
    pos_ += 4;
    *unit = static_cast<uint32_t>(value);
    return true;
  }

  void ParseUnicodeEscape(std::string& out) {
    uint32_t unit = 0;
    if (!Hex4(&unit)) {
      ok_ = false;
      out.push_back('\0');
      return;
    }
    uint32_t code = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && input_.size() - pos_ >= 6 && input_[pos_] == '\\' &&
        input_[pos_ + 1] == 'u') {
      pos_ += 2;
      uint32_t second = 0;
      if (!Hex4(&second)) {
        ok_ = false;
        second = 0;
      }
      code = 0x10000 + (unit - 0xD800) * 0x400 + (second - 0xDC00);
    }
    AppendUtf8(code, &out);
  }

  void ParseString(std::string& out) {
    SkipWhitespace();
    if (pos_ >= input_.size() || input_[pos_] != '"') {
      ok_ = false;
      return;
    }
    ++pos_;
    while (pos_ < input_.size()) {
      const char c = input_[pos_++];
      if (c == '"') return;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= input_.size()) break;
      const char escaped = input_[pos_++];
      switch (escaped) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': ParseUnicodeEscape(out); break;
        default: out.push_back(escaped); break;
      }
    }
    ok_ = false;
  }

  const std::string& input_;
  const JsonDialect& dialect_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace

const JsonValue& JsonValue::Get(const char* key) const {
  static const JsonValue null;
  const size_t length = std::strlen(key);
  for (const JsonMember& member : members) {
    if (member.key.size() == length && std::memcmp(member.key.data(), key, length) == 0) {
      return member.value;
    }
  }
  return null;
}

bool ParseJson(const std::string& text, const JsonDialect& dialect, JsonValue* root) {
  *root = JsonValue();
  JsonParser parser(text, dialect);
  parser.ParseValue(*root, 0);
  return parser.ok();
}

}  // namespace ks2::updater
