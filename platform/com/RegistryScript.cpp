/*
 * Turns the text of a registry script into a tree of roots, keys and values without touching the
 * registry. The Tokenizer cuts the text into tokens on demand, and the Parser descends recursively
 * over them with one token of lookahead in current_. Replacements are made on a token's text after
 * it has been cut out, which is why they cannot introduce braces or quotes that count as syntax.
 * Errors leave as RegistryScriptError, so a caller gets either the complete tree or none of it.
 */
#include "platform/com/RegistryScript.h"

#include <cwctype>

namespace exdivesk::com {

namespace {

// Word and Quoted stay apart because keywords are recognized only as bare words: NoRemove is a
// keyword, while 'NoRemove' in quotes is a name.
struct Token {
  enum Kind { Word, Quoted, OpenBrace, CloseBrace, Equals, End } kind = End;
  std::wstring text;
};

// Error messages are char strings, so characters from 0x80 upward are shown as '?'.
std::string Narrow(std::wstring_view text) {
  std::string result;
  for (const wchar_t c : text) {
    result.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return result;
}

class Tokenizer {
 public:
  explicit Tokenizer(std::wstring_view script) : script_(script) {}

  // Skips blanks and returns the next token; at the end of the text it returns End again on each
  // further call.
  Token Next() {
    SkipBlanks();
    if (position_ >= script_.size()) {
      return {Token::End, {}};
    }
    const wchar_t c = script_[position_];
    if (c == L'{' || c == L'}' || c == L'=') {
      ++position_;
      return {c == L'{'   ? Token::OpenBrace
              : c == L'}' ? Token::CloseBrace
                          : Token::Equals,
              std::wstring(1, c)};
    }
    if (c == L'\'') {
      return ReadQuoted();
    }
    const size_t start = position_;
    // A word also stops at a brace, an equals sign or a quote, so "CLSID{" gives the word CLSID
    // and then an opening brace without a blank between them.
    while (position_ < script_.size() && !std::iswspace(script_[position_]) &&
           script_[position_] != L'{' && script_[position_] != L'}' && script_[position_] != L'=' &&
           script_[position_] != L'\'') {
      ++position_;
    }
    return {Token::Word, std::wstring(script_.substr(start, position_ - start))};
  }

 private:
  void SkipBlanks() {
    while (position_ < script_.size() && std::iswspace(script_[position_])) {
      ++position_;
    }
  }

  // Starts on the opening quote. A quote followed directly by another stands for one quote, so
  // 'it''s' gives it's; a quote followed by anything else ends the text.
  Token ReadQuoted() {
    ++position_;
    std::wstring text;
    for (;;) {
      if (position_ >= script_.size()) {
        throw RegistryScriptError("registry script: unterminated quoted text");
      }
      const wchar_t c = script_[position_++];
      if (c == L'\'') {
        if (position_ < script_.size() && script_[position_] == L'\'') {
          text.push_back(L'\'');
          ++position_;
          continue;
        }
        return {Token::Quoted, std::move(text)};
      }
      text.push_back(c);
    }
  }

  // A view, not a copy: the script text must outlive the tokenizer.
  std::wstring_view script_;
  size_t position_ = 0;
};

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towupper(a[i]) != std::towupper(b[i])) {
      return false;
    }
  }
  return true;
}

class Parser {
 public:
  Parser(std::wstring_view script, const RegistryReplacements& replacements)
      : tokens_(script), replacements_(replacements) {
    // Loads the first token, since the parsing methods expect current_ to hold the token not yet
    // consumed.
    Advance();
  }

  std::vector<RegistryScriptRoot> ParseScript() {
    std::vector<RegistryScriptRoot> roots;
    while (current_.kind != Token::End) {
      RegistryScriptRoot root;
      root.root = RootKey(ExpectName());
      Expect(Token::OpenBrace);
      // A script that ends before the closing brace does not loop here: ParseKey finds End where
      // it needs a name and throws.
      while (current_.kind != Token::CloseBrace) {
        if (AtWord(L"val")) {
          throw RegistryScriptError("registry script: a value needs a key");
        }
        root.keys.push_back(ParseKey());
      }
      Advance();
      roots.push_back(std::move(root));
    }
    return roots;
  }

 private:
  void Advance() { current_ = tokens_.Next(); }

  void Expect(Token::Kind kind) {
    if (current_.kind != kind) {
      throw RegistryScriptError("registry script: unexpected '" + Narrow(current_.text) + "'");
    }
    Advance();
  }

  bool AtWord(std::wstring_view word) const {
    return current_.kind == Token::Word && EqualsNoCase(current_.text, word);
  }

  // A bare word or a quoted text, with its replacements made.
  std::wstring ExpectName() {
    if (current_.kind != Token::Word && current_.kind != Token::Quoted) {
      throw RegistryScriptError("registry script: name expected, found '" + Narrow(current_.text) +
                                "'");
    }
    std::wstring name = Expand(current_.text);
    Advance();
    return name;
  }

  // Copies the text and swaps each %NAME% for its table entry. With X mapped to 12, "a%X%b"
  // becomes "a12b". The inserted text is not scanned again, so a percent sign inside a replacement
  // stays as it is.
  std::wstring Expand(const std::wstring& text) const {
    std::wstring result;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != L'%') {
        result.push_back(text[i]);
        continue;
      }
      const size_t end = text.find(L'%', i + 1);
      if (end == std::wstring::npos) {
        throw RegistryScriptError("registry script: unterminated %name%");
      }
      const std::wstring name = text.substr(i + 1, end - i - 1);
      if (name.empty()) {
        result.push_back(L'%');
      } else {
        const auto found = replacements_.find(name);
        if (found == replacements_.end()) {
          throw RegistryScriptError("registry script: no replacement for %" + Narrow(name) + "%");
        }
        result += found->second;
      }
      // Continues after the closing percent sign, which the loop's own increment steps over.
      i = end;
    }
    return result;
  }

  static HKEY RootKey(const std::wstring& name) {
    if (EqualsNoCase(name, L"HKCR") || EqualsNoCase(name, L"HKEY_CLASSES_ROOT")) {
      return HKEY_CLASSES_ROOT;
    }
    if (EqualsNoCase(name, L"HKCU") || EqualsNoCase(name, L"HKEY_CURRENT_USER")) {
      return HKEY_CURRENT_USER;
    }
    if (EqualsNoCase(name, L"HKLM") || EqualsNoCase(name, L"HKEY_LOCAL_MACHINE")) {
      return HKEY_LOCAL_MACHINE;
    }
    if (EqualsNoCase(name, L"HKU") || EqualsNoCase(name, L"HKEY_USERS")) {
      return HKEY_USERS;
    }
    throw RegistryScriptError("registry script: unknown root key '" + Narrow(name) + "'");
  }

  // "= s 'text'" or "= d number", the equals sign already taken.
  RegistryScriptValue ParseTypedValue(std::wstring name) {
    RegistryScriptValue value;
    value.name = std::move(name);
    if (current_.kind != Token::Word) {
      throw RegistryScriptError("registry script: value type expected");
    }
    const std::wstring type = current_.text;
    Advance();
    // The text is expanded for both types, so a number may come from the replacement table too.
    const std::wstring text = ExpectName();
    if (EqualsNoCase(type, L"s")) {
      value.text = text;
    } else if (EqualsNoCase(type, L"d")) {
      value.isNumber = true;
      value.number = ParseNumber(text);
    } else {
      throw RegistryScriptError("registry script: unknown value type '" + Narrow(type) + "'");
    }
    return value;
  }

  static DWORD ParseNumber(const std::wstring& text) {
    // Must come before the conversion: stoull throws on an empty text, and the used = 0 set below
    // would then equal its size and pass as the number 0.
    if (text.empty()) {
      throw RegistryScriptError("registry script: empty number");
    }
    size_t used = 0;
    unsigned long long number = 0;
    try {
      // Base 0 takes the base from the prefix: "16" and "0x10" both give 16, and "010" gives 8.
      // Trailing characters show up in used: "12x" stops at 2 of 3 and is refused.
      number = std::stoull(text, &used, 0);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used != text.size() || number > 0xFFFFFFFFull) {
      throw RegistryScriptError("registry script: bad number '" + Narrow(text) + "'");
    }
    return static_cast<DWORD>(number);
  }

  // Reads an optional removal keyword, the name, an optional default value and an optional block,
  // calling itself for nested keys. Repeated names are kept as separate entries in script order.
  RegistryScriptKey ParseKey() {
    RegistryScriptKey key;
    if (AtWord(L"NoRemove")) {
      key.removal = RegistryKeyRemoval::NoRemove;
      Advance();
    } else if (AtWord(L"ForceRemove")) {
      key.removal = RegistryKeyRemoval::ForceRemove;
      Advance();
    } else if (AtWord(L"Delete")) {
      key.removal = RegistryKeyRemoval::Delete;
      Advance();
    }
    key.name = ExpectName();
    if (key.name.empty()) {
      throw RegistryScriptError("registry script: empty key name");
    }
    if (current_.kind == Token::Equals) {
      Advance();
      key.defaultValue = ParseTypedValue({});
    }
    if (current_.kind == Token::OpenBrace) {
      Advance();
      while (current_.kind != Token::CloseBrace) {
        // Tested on each round, so that a block left open is reported as a missing brace.
        if (current_.kind == Token::End) {
          throw RegistryScriptError("registry script: missing '}'");
        }
        if (AtWord(L"val")) {
          Advance();
          std::wstring name = ExpectName();
          Expect(Token::Equals);
          key.values.push_back(ParseTypedValue(std::move(name)));
        } else {
          key.children.push_back(ParseKey());
        }
      }
      Advance();
    }
    return key;
  }

  Tokenizer tokens_;
  const RegistryReplacements& replacements_;
  Token current_;
};

}  // namespace

std::vector<RegistryScriptRoot> ParseRegistryScript(std::wstring_view script,
                                                    const RegistryReplacements& replacements) {
  // The parser lives only for this call, so its references to the script and the table do not
  // outlast the arguments.
  return Parser(script, replacements).ParseScript();
}

}  // namespace exdivesk::com
