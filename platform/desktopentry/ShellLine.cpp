/*
 * Reads a shell line character by character into its simple commands without running it, and gives
 * up on the whole line when it meets something it cannot read. read() walks the text with at_ and
 * passes quotes, backslashes, dollars and ordinary characters to readWordPart(), which builds
 * token_. endWord() moves the finished token into current_, and endCommand() strips keywords and
 * assignments and moves the rest into commands_. Helpers that consume characters leave at_ on the
 * last one they took, because read()'s loop then steps past it.
 */
#include "platform/desktopentry/ShellLine.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace velmar::desktop {

namespace {

// Keywords that stand before a command and run nothing themselves.
constexpr std::array<std::string_view, 12> leadingKeywords{"if", "then", "else", "elif", "fi", "while",
                                                           "until", "do", "done", "!", "{", "}"};
// What makes a line one that cannot be read without running it.
constexpr std::array<std::string_view, 10> unreadableWords{"for", "case", "esac", "select", "function",
                                                           "eval", "source", ".", "coproc", "time"};

// Judges by the part before the first equals sign: "A_1=x=y" passes, while "=x", "1A=x" and
// "a-b=x" do not.
bool isAssignment(std::string_view word) {
    const auto equals = word.find('=');
    if (equals == std::string_view::npos || equals == 0 || std::isdigit(static_cast<unsigned char>(word.front())) != 0)
        return false;
    return std::ranges::all_of(word.substr(0, equals),
                               [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; });
}

// A word as read, and whether any of it was quoted (a quoted "if" is no keyword).
struct Token {
    ShellWord word;
    bool quoted = false;
};

// Splits the line into its commands' words; the reader works through it once.
class LineReader {
public:
    explicit LineReader(std::string_view line) : line_(line) {}

    std::optional<std::vector<ShellCommand>> read() {
        for (at_ = 0; at_ < line_.size(); ++at_) {
            const char c = line_[at_];
            if (c == ' ' || c == '\t') {
                // Does nothing between words, so a run of blanks adds no empty word.
                endWord();
            } else if (c == '\n' || c == ';' || c == '|') {
                endCommand();
            } else if (c == '&') {
                // "&>" sends output to a file; "&" and "&&" end a command.
                if (at_ + 1 < line_.size() && line_[at_ + 1] == '>') {
                    if (!redirect()) return std::nullopt;
                } else {
                    // For "a && b" the first "&" ends "a" and the second ends an empty command,
                    // which endCommand() drops.
                    endCommand();
                }
            } else if (c == '<' || c == '>') {
                if (!redirect()) return std::nullopt;
            } else if (c == '(' || c == ')' || c == '`') {
                return std::nullopt;
            } else if (c == '#' && !inWord_) {
                // A "#" inside a word, as in "a#b", is an ordinary character. Stopping one short
                // of the new line lets the loop's step land on it, so that it still ends the
                // command before the comment.
                const auto end = line_.find('\n', at_);
                at_ = end == std::string_view::npos ? line_.size() : end - 1;
            } else if (!readWordPart()) {
                return std::nullopt;
            }
        }
        endCommand();
        if (failed_) return std::nullopt;
        return std::move(commands_);
    }

private:
    // One character or quoted stretch of a word.
    bool readWordPart() {
        const char c = line_[at_];
        // Set even when nothing gets appended, so that '' still yields a word, an empty one.
        inWord_ = true;
        if (c == '\'') {
            const auto end = line_.find('\'', at_ + 1);
            if (end == std::string_view::npos) return false;
            token_.word.text.append(line_.substr(at_ + 1, end - at_ - 1));
            token_.quoted = true;
            at_ = end;
            return true;
        }
        if (c == '"') {
            token_.quoted = true;
            for (++at_; at_ < line_.size() && line_[at_] != '"'; ++at_) {
                const char inner = line_[at_];
                if (inner == '`') return false;
                if (inner == '$') {
                    if (!readParameter()) return false;
                    continue;
                }
                // Within double quotes a backslash goes away only before these characters; "a\tb"
                // keeps both the backslash and the "t".
                if (inner == '\\' && at_ + 1 < line_.size() &&
                    std::string_view("\"\\$`\n").find(line_[at_ + 1]) != std::string_view::npos)
                    ++at_;
                token_.word.text += line_[at_];
            }
            // Running off the end means the closing quote is missing, which fails the line.
            return at_ < line_.size();
        }
        if (c == '\\') {
            if (at_ + 1 >= line_.size()) return false;
            // A backslash before a new line joins the lines.
            if (line_[++at_] != '\n') token_.word.text += line_[at_];
            return true;
        }
        if (c == '$') return readParameter();
        token_.word.text += c;
        return true;
    }

    // "$name", "$@", "${…}" kept as written; a substitution "$(…)" cannot be read.
    bool readParameter() {
        token_.word.expands = true;
        if (at_ + 1 < line_.size() && line_[at_ + 1] == '(') return false;
        if (at_ + 1 < line_.size() && line_[at_ + 1] == '{') {
            // Counts braces so that a nested "${a:-${b}}" ends at its outer brace: the depth goes
            // 1, 2, 1, 0. An escaped character is stepped over and never counted.
            int depth = 0;
            for (auto end = at_ + 1; end < line_.size(); ++end) {
                if (line_[end] == '\\') {
                    ++end;
                    continue;
                }
                if (line_[end] == '`' || (line_[end] == '$' && end + 1 < line_.size() && line_[end + 1] == '('))
                    return false;
                if (line_[end] == '{') ++depth;
                if (line_[end] == '}' && --depth == 0) {
                    token_.word.text.append(line_.substr(at_, end - at_ + 1));
                    at_ = end;
                    return true;
                }
            }
            return false;
        }
        // Takes just the dollar; the name after it comes in as ordinary characters through the
        // caller's loop, so "$HOME/x" stays whole.
        token_.word.text += '$';
        return true;
    }

    // A redirection and the word it names are no part of the command; a file descriptor's
    // number right before it ("2>") neither.
    bool redirect() {
        // In "cmd 2>&1" the "2" is dropped here, before endWord() could make it an argument; the
        // loop below then passes the "&", and "1" becomes the target to skip. In "a2>log" the word
        // "a2" stays.
        if (inWord_ && !token_.quoted && !token_.word.expands &&
            std::ranges::all_of(token_.word.text, [](char c) { return c >= '0' && c <= '9'; })) {
            token_ = {};
            inWord_ = false;
        }
        endWord();
        while (at_ + 1 < line_.size() && std::string_view("<>&|").find(line_[at_ + 1]) != std::string_view::npos) ++at_;
        skipTarget_ = true;
        return true;
    }

    void endWord() {
        if (!inWord_) return;
        inWord_ = false;
        // Leaves a fresh token behind, so that quoted and expands do not carry over into the next
        // word.
        auto token = std::exchange(token_, {});
        if (skipTarget_) {
            skipTarget_ = false;
            return;
        }
        current_.push_back(std::move(token));
    }

    void endCommand() {
        endWord();
        // A redirection with no word after it cannot be read.
        if (skipTarget_) failed_ = true;
        auto words = std::exchange(current_, {});
        std::size_t start = 0;
        // Goes on through several in a row: "if ! A=1 cmd x" loses "if" and "!" here and "A=1"
        // further down, leaving "cmd x".
        while (start < words.size() && !words[start].quoted &&
               std::ranges::find(leadingKeywords, words[start].word.text) != leadingKeywords.end())
            ++start;
        // Looks at the command's first word after the keywords, so "then eval x" fails the line
        // while "echo for" does not.
        if (start < words.size() && !words[start].quoted &&
            std::ranges::find(unreadableWords, words[start].word.text) != unreadableWords.end())
            failed_ = true;
        while (start < words.size() && !words[start].quoted && isAssignment(words[start].word.text)) ++start;
        // Nothing is left of an empty command, a lone "fi" or plain assignments, so none of them
        // is added.
        if (start == words.size()) return;
        ShellCommand command;
        for (auto word = words.begin() + std::ptrdiff_t(start); word != words.end(); ++word)
            command.push_back(std::move(word->word));
        commands_.push_back(std::move(command));
    }

    std::string_view line_;
    std::size_t at_ = 0;
    Token token_;
    bool inWord_ = false;
    bool skipTarget_ = false;
    // Set by endCommand(), which returns nothing; read() checks it after the last command has
    // ended.
    bool failed_ = false;
    std::vector<Token> current_;
    std::vector<ShellCommand> commands_;
};

}  // namespace

// Takes a new reader for each line, since read() resets only at_ and moves its commands out.
std::optional<std::vector<ShellCommand>> shellCommandsOf(std::string_view line) { return LineReader(line).read(); }

}  // namespace velmar::desktop
