#pragma once

#include <string>
#include <vector>

namespace ks2::updater {

// A small reader for the releases API's answers; it never writes JSON. Every value carries every
// payload field, and parsing fills only those of its kind, so a payload read from a value of
// another kind gives its default (callers rely on that).
enum class JsonKind : int { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

struct JsonMember;

struct JsonValue {
  JsonKind kind = JsonKind::Null;
  bool boolean = false;
  double number = 0.0;
  std::string text;
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;

  // The first member with this key (byte for byte), or a shared null value.
  const JsonValue& Get(const char* key) const;
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// The two front ends read JSON alike except for these points.
struct JsonDialect {
  int depthLimit;       // a value deeper than this fails
  bool strictHexEscape; // \u needs four hexadecimal digits (else the parse fails), or takes
                        // the leading ones (none gives 0) and never fails
};
inline constexpr JsonDialect kLauncherJson{40, true};
inline constexpr JsonDialect kStartupJson{32, false};

// Parses the first value of the text (what follows it is not looked at); false on any error, and
// the tree is then not to be used.
bool ParseJson(const std::string& text, const JsonDialect& dialect, JsonValue* root);

}  // namespace ks2::updater
