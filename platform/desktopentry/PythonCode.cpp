/*
 * Turns a Python module, as source text or marshalled bytecode, into statements grouped by scope.
 * Source goes through a one-pass tokenizer whose stack of open scopes follows the indentation;
 * compiled code goes through a recursive reader that records one statement for each code object.
 * In both, an inner scope comes out before the one around it. Source is taken as far as it makes
 * sense, while compiled code gives nothing unless its whole value could be read.
 */
#include "platform/desktopentry/PythonCode.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace velmar::desktop {

namespace {

// --- Source ---

bool isIdentifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isIdentifierPart(char c) { return isIdentifierStart(c) || (c >= '0' && c <= '9'); }

bool isStringPrefix(std::string_view word) {
    if (word.size() > 2) return false;
    for (char c : word)
        if (std::string_view("rRbBuUfF").find(c) == std::string_view::npos) return false;
    return true;
}

class SourceReader {
public:
    explicit SourceReader(std::string_view text) : text_(text) {}

    std::vector<CodeScope> scopes() && {
        // The file's top level: its indentation of -1 is below any line's, and beginLine() never
        // closes this entry, so open_.back() is valid until the end.
        open_.push_back({-1, {}});
        while (at_ < text_.size()) step();
        endStatement();
        while (!open_.empty()) closeScope();
        return std::move(done_);
    }

private:
    // `indent` is that of the "def" or "class" line, not of the body: a line further right belongs
    // to the scope, one at the same column or further left ends it.
    struct OpenScope {
        long indent;
        CodeScope statements;
    };

    void step() {
        if (atLineStart_ && depth_ == 0 && !beginLine()) return;
        const char c = text_[at_];
        if (c == '#') {
            while (at_ < text_.size() && text_[at_] != '\n') ++at_;
        } else if (c == '\\' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n') {
            at_ += 2;
        } else if (c == '\n') {
            ++at_;
            // Within brackets a newline ends nothing, so a call spread over several lines stays
            // one statement and its inner indentation closes no scope.
            if (depth_ == 0) {
                endStatement();
                atLineStart_ = true;
            }
        } else if (c == '\'' || c == '"') {
            readString();
        } else if (isIdentifierStart(c)) {
            const auto start = at_;
            while (at_ < text_.size() && isIdentifierPart(text_[at_])) ++at_;
            const auto word = text_.substr(start, at_ - start);
            // A prefix must touch its quote. It is not recorded as a word and leaves last_ alone,
            // so in "home + f'/.x'" readString() still sees the '+'.
            if (at_ < text_.size() && (text_[at_] == '\'' || text_[at_] == '"') && isStringPrefix(word)) {
                readString();
                return;
            }
            if (tokens_ == 0) firstWord_ = word;
            if (tokens_ == 1 && firstWord_ == "async" && word == "def") firstWord_ = word;
            statement_.words.emplace_back(word);
            lastWasWord_ = true;
            ++tokens_;
            last_ = 'a';
        } else {
            if (c == '(' || c == '[' || c == '{') ++depth_;
            // A stray closing bracket must not take depth_ below zero, or no later newline would
            // end a statement.
            if ((c == ')' || c == ']' || c == '}') && depth_ > 0) --depth_;
            // "name = …": the statement assigns one variable.
            if (c == '=' && tokens_ == 1 && lastWasWord_ && depth_ == 0 && next(1) != '=' && last_ != '=' &&
                std::string_view("!<>=+-*/%&|^:@").find(last_) == std::string_view::npos)
                statement_.assigned = firstWord_;
            if (c != ' ' && c != '\t' && c != '\r') {
                ++tokens_;
                lastWasWord_ = false;
                last_ = c;
            }
            ++at_;
        }
    }

    // At a logical line's start: its indentation closes the scopes it leaves. False where the
    // line holds nothing (blank, or a comment alone), which it then skips.
    bool beginLine() {
        long indent = 0;
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\f')) {
            // A tab goes to the next multiple of 8: after three spaces it gives (3 / 8 + 1) * 8 =
            // 8.
            indent = text_[at_] == '\t' ? (indent / 8 + 1) * 8 : indent + 1;
            ++at_;
        }
        if (at_ >= text_.size()) return false;
        // No scope is closed here, so an unindented comment inside a function does not end the
        // function.
        if (text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '#') {
            while (at_ < text_.size() && text_[at_] != '\n') ++at_;
            ++at_;
            return false;
        }
        while (open_.size() > 1 && open_.back().indent >= indent) closeScope();
        indent_ = indent;
        atLineStart_ = false;
        return true;
    }

    // Takes the string literal that opens at at_. Its value is the text as written, with escapes
    // not decoded.
    void readString() {
        const char quote = text_[at_];
        const bool triple = next(1) == quote && next(2) == quote;
        const std::size_t delimiter = triple ? 3 : 1;
        const auto start = at_ + delimiter;
        auto end = start;
        while (end < text_.size()) {
            if (text_[end] == '\\') {
                // Jumps the escaped character, so an escaped quote closes nothing. This can step
                // past the end of the text, hence the std::min below.
                end += 2;
                continue;
            }
            if (text_[end] == quote && (!triple || (end + 2 < text_.size() && text_[end + 1] == quote && text_[end + 2] == quote)))
                break;
            if (!triple && text_[end] == '\n') break;
            ++end;
        }
        end = std::min(end, text_.size());
        const auto value = text_.substr(start, end - start);
        const bool followsPlus = last_ == '+';
        at_ = std::min(end + delimiter, text_.size());
        // Updated before the filter below: a string that is not kept still counts as a token and
        // still separates a '+' from what follows.
        ++tokens_;
        lastWasWord_ = false;
        last_ = quote;
        if (!countsForHomeNames(value)) return;
        // Added to another string: a part of a name, never one of its own.
        std::size_t after = at_;
        while (after < text_.size() && (text_[after] == ' ' || text_[after] == '\t')) ++after;
        if (followsPlus || (after < text_.size() && text_[after] == '+')) statement_.suffixes.emplace_back(value);
        statement_.strings.emplace_back(value);
    }

    // Files the statement under the innermost open scope and only then opens one for a "def" or
    // "class", so the header line with its default values belongs to the scope around it. For a
    // one-line "def f(): return x" the new scope stays empty, and closeScope() drops it.
    void endStatement() {
        if (tokens_ > 0) {
            const bool opensScope = firstWord_ == "def" || firstWord_ == "class";
            open_.back().statements.push_back(std::move(statement_));
            if (opensScope) open_.push_back({indent_, {}});
        }
        statement_ = {};
        tokens_ = 0;
        firstWord_ = {};
        lastWasWord_ = false;
        last_ = '\n';
    }

    void closeScope() {
        if (!open_.back().statements.empty()) done_.push_back(std::move(open_.back().statements));
        open_.pop_back();
    }

    char next(std::size_t offset) const { return at_ + offset < text_.size() ? text_[at_ + offset] : '\0'; }

    std::string_view text_;
    std::size_t at_ = 0;
    bool atLineStart_ = true;
    long depth_ = 0;
    long indent_ = 0;
    std::vector<OpenScope> open_;
    std::vector<CodeScope> done_;
    CodeStatement statement_;
    std::size_t tokens_ = 0;
    std::string_view firstWord_;
    bool lastWasWord_ = false;
    char last_ = '\n';
};

// --- Compiled ---

constexpr std::size_t headerSize = 16;
// Bounds the recursion on nested input: value() fails beyond it, addStrings() just goes no deeper.
constexpr int deepestNesting = 100;

// What a scope needs of a marshalled value: a string's text, a container's items.
struct MarshalValue {
    std::optional<std::string> text;
    std::vector<std::shared_ptr<const MarshalValue>> items;
};
using Value = std::shared_ptr<const MarshalValue>;

// A cursor over the bytes with a lasting failure flag: after the first error value() reads nothing
// more. at_ never passes bytes_.size(), which keeps the subtractions in the length checks from
// wrapping around.
class MarshalReader {
public:
    MarshalReader(std::string_view bytes, bool hasNlocals) : bytes_(bytes), hasNlocals_(hasNlocals) {}

    std::optional<std::vector<CodeScope>> read() && {
        if (!value(0) || failed_) return std::nullopt;
        return std::move(scopes_);
    }

private:
    std::optional<std::uint32_t> word() {
        if (bytes_.size() - at_ < 4) return fail();
        std::uint32_t value = 0;
        // The low byte comes first: 2A 01 00 00 gives 0x12A, which is 298.
        for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes_[at_ + std::size_t(i)]);
        at_ += 4;
        return value;
    }
    std::optional<std::uint32_t> byte() {
        if (at_ >= bytes_.size()) return fail();
        return static_cast<unsigned char>(bytes_[at_++]);
    }
    bool skip(std::uint64_t count) {
        if (bytes_.size() - at_ < count) {
            failed_ = true;
            return false;
        }
        at_ += static_cast<std::size_t>(count);
        return true;
    }
    std::nullopt_t fail() {
        failed_ = true;
        return std::nullopt;
    }
    Value failedValue() {
        failed_ = true;
        return nullptr;
    }

    Value text(std::uint64_t length) {
        if (bytes_.size() - at_ < length) return failedValue();
        auto value = std::make_shared<MarshalValue>();
        value->text = std::string(bytes_.substr(at_, static_cast<std::size_t>(length)));
        at_ += static_cast<std::size_t>(length);
        return value;
    }

    Value items(std::uint64_t count, int depth) {
        auto value = std::make_shared<MarshalValue>();
        // Each item takes one byte at least.
        if (count > bytes_.size() - at_) return failedValue();
        for (std::uint64_t i = 0; i < count && !failed_; ++i) value->items.push_back(this->value(depth + 1));
        return value;
    }

    // Reads one value, whose first byte holds the kind in its low seven bits and, in the top bit,
    // whether later 'r' entries may refer to it. Null is returned only with failed_ set. Kinds a
    // scope does not need give an empty value, but their bytes must still be consumed to find what
    // follows.
    Value value(int depth) {
        if (failed_ || depth > deepestNesting) return failedValue();
        const auto kind = byte();
        if (!kind) return nullptr;
        const bool remembered = (*kind & 0x80) != 0;
        std::optional<std::size_t> slot;
        if (remembered) {
            // Slots are numbered in the order values begin, so this one is taken before the
            // contents are read: a flagged tuple in slot 0 has its first flagged item in slot 1. A
            // reference to a slot not yet filled fails.
            slot = refs_.size();
            refs_.push_back(nullptr);
        }
        Value read = std::make_shared<MarshalValue>();
        switch (*kind & 0x7f) {
        case '0': case 'N': case 'F': case 'T': case 'S': case '.': break;
        case 'i': skip(4); break;
        case 'I': case 'g': skip(8); break;
        case 'y': skip(16); break;
        case 'f': if (auto length = byte()) skip(*length); break;
        case 'x':
            for (int part = 0; part < 2; ++part)
                if (auto length = byte()) skip(*length);
            break;
        case 'l':
            if (auto digits = word()) {
                // The count's sign is the number's own, and each digit takes two bytes: -3 skips
                // 6. Widening to 64 bits first lets even the lowest 32-bit value be negated.
                const auto count = static_cast<std::int64_t>(static_cast<std::int32_t>(*digits));
                skip(2 * std::uint64_t(count < 0 ? -count : count));
            }
            break;
        case 's': case 't': case 'u': case 'a': case 'A':
            if (auto length = word()) read = text(*length);
            break;
        case 'z': case 'Z':
            if (auto length = byte()) read = text(*length);
            break;
        case '(': case '[': case '<': case '>':
            if (auto count = word()) read = items(*count, depth);
            break;
        case ')':
            if (auto count = byte()) read = items(*count, depth);
            break;
        case '{': {
            auto dictionary = std::make_shared<MarshalValue>();
            // A '0' in place of a key ends the dictionary; the byte() after the loop consumes it,
            // or fails where the data ended first.
            while (!failed_ && at_ < bytes_.size() && bytes_[at_] != '0') {
                dictionary->items.push_back(value(depth + 1));
                dictionary->items.push_back(value(depth + 1));
            }
            byte();
            read = dictionary;
            break;
        }
        case 'r': {
            auto index = word();
            if (!index || *index >= refs_.size() || !refs_[*index]) return failedValue();
            read = refs_[*index];
            break;
        }
        // `read` stays an empty value, so a nested function's strings do not reach the statement
        // of the scope around it; code() records them separately.
        case 'c': code(depth); break;
        default: return failedValue();
        }
        if (failed_ || !read) return failedValue();
        if (slot) refs_[*slot] = read;
        return read;
    }

    // A code object: its constants' strings and its names make one statement of its scope.
    void code(int depth) {
        // Six 32-bit fields, or five without the count of locals: 6 * 4 = 24, 5 * 4 = 20.
        if (!skip(hasNlocals_ ? 24 : 20)) return;
        // Parts that are not needed still go through value(), since they may take slots that later
        // references count on.
        value(depth + 1);  // the bytecode
        const auto constants = value(depth + 1);
        const auto names = value(depth + 1);
        // Its locals' names (three tuples before 3.11, two after), its file's name, its own name and
        // (from 3.11) its qualified name: five values either way.
        for (int i = 0; i < 5 && !failed_; ++i) value(depth + 1);
        word();  // the first line
        value(depth + 1);
        if (!hasNlocals_) value(depth + 1);  // the exception table
        if (failed_ || !constants || !names) return;
        CodeStatement statement;
        addStrings(*constants, statement.strings, 0);
        for (const auto& name : names->items)
            if (name && name->text) statement.words.push_back(*name->text);
        scopes_.push_back({std::move(statement)});
    }

    // Gathers strings from nested containers too: ('.a', ('.b',)) gives both. Depth is limited
    // again here because a back-reference can hang one deep value below another.
    static void addStrings(const MarshalValue& value, std::vector<std::string>& strings, int depth) {
        if (value.text) strings.push_back(*value.text);
        if (depth < deepestNesting)
            for (const auto& item : value.items)
                if (item) addStrings(*item, strings, depth + 1);
    }

    std::string_view bytes_;
    bool hasNlocals_;
    std::size_t at_ = 0;
    bool failed_ = false;
    std::vector<Value> refs_;
    std::vector<CodeScope> scopes_;
};

}  // namespace

std::vector<CodeScope> pythonSourceScopes(std::string_view text) { return SourceReader(text).scopes(); }

std::vector<CodeScope> pythonCompiledScopes(std::string_view bytes) {
    if (bytes.size() <= headerSize || bytes[2] != '\r' || bytes[3] != '\n') return {};
    // Low byte first: 55 0D gives 0x0D55, which is 3413.
    const unsigned version = static_cast<unsigned char>(bytes[0]) | (static_cast<unsigned char>(bytes[1]) << 8);
    // 3.8 to 3.10 marshal a code object with its count of locals; 3.11 to 3.13 without it, with
    // an exception table.
    std::optional<bool> hasNlocals;
    if (version >= 3413 && version <= 3439) hasNlocals = true;
    if (version >= 3495 && version < 3600) hasNlocals = false;
    // With any other version number the layout of a code object is not known, so nothing is read.
    if (!hasNlocals) return {};
    return MarshalReader(bytes.substr(headerSize), *hasNlocals).read().value_or(std::vector<CodeScope>{});
}

}  // namespace velmar::desktop
