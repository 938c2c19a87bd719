/*
 * Turns requirement text into a tree of clauses and tests signing information against that tree.
 * Requirement::compile runs tokenize over the text and hands the tokens to Parser, which descends
 * from parseOr through parseAnd to parsePrimary and comes back to parseOr for each parenthesis.
 * The nodes are immutable once built, and evaluate walks them recursively, so a compiled
 * requirement can be tested many times without parsing again. The first error ends compilation,
 * with a message that gives an offset into the text.
 */
#include "platform/codesign/Requirement.h"
#include "platform/values/Try.h"

#include <cctype>
#include <optional>
#include <variant>
#include <vector>

namespace velmar::codesign {

// One clause of the tree. And and Or hold two children, which evaluate dereferences without a
// check, so both must be set; the other kinds are leaves.
struct Requirement::Node {
    struct Identifier {
        std::string value;
    };
    struct Anchor {};
    struct LeafUnit {
        std::string value;
    };
    struct Entitlement {
        std::string key;
        std::string value;
    };
    struct And {
        std::shared_ptr<const Node> left, right;
    };
    struct Or {
        std::shared_ptr<const Node> left, right;
    };
    std::variant<Identifier, Anchor, LeafUnit, Entitlement, And, Or> clause;
};

namespace {

using Node = Requirement::Node;
using NodePointer = std::shared_ptr<const Node>;

struct Token {
    enum class Kind { word, string, symbol, end } kind = Kind::end;
    std::string text;
    // Byte position in the text where the token starts, kept for error messages.
    std::size_t offset = 0;
};

// Bounds the parser's recursion, which deepens only through parentheses. The outermost one is met
// at depth 0, so 64 levels are accepted and the 65th is refused.
constexpr int maximumNesting = 64;

Expected<std::vector<Token>> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    std::size_t at = 0;
    // The dot counts as a word character, so subject.OU is one token. The cast is needed because
    // isalnum is undefined for negative char values.
    auto isWordCharacter = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    };
    while (at < text.size()) {
        char c = text[at];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++at;
        } else if (c == '(' || c == ')' || c == '[' || c == ']' || c == '=') {
            tokens.push_back({Token::Kind::symbol, std::string(1, c), at});
            ++at;
        } else if (c == '"') {
            Token token{Token::Kind::string, {}, at};
            ++at;
            for (;;) {
                if (at >= text.size())
                    return failure("requirement syntax error: unterminated string at offset " +
                                   std::to_string(token.offset));
                char d = text[at++];
                if (d == '"') break;
                // A backslash makes the next character literal, whatever it is: an escaped quote
                // does not end the string, and an escaped n is just the letter n.
                if (d == '\\') {
                    // A backslash that ends the text goes round the loop once more, into the
                    // unterminated-string error.
                    if (at >= text.size()) continue;
                    d = text[at++];
                }
                token.text += d;
            }
            tokens.push_back(std::move(token));
        } else if (isWordCharacter(c)) {
            Token token{Token::Kind::word, {}, at};
            while (at < text.size() && isWordCharacter(text[at])) token.text += text[at++];
            tokens.push_back(std::move(token));
        } else {
            return failure("requirement syntax error: unexpected character at offset " + std::to_string(at));
        }
    }
    // The closing end token keeps the list from being empty, which Parser relies on, and gives
    // errors at the end of the text an offset.
    tokens.push_back({Token::Kind::end, {}, text.size()});
    return tokens;
}

class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    Expected<NodePointer> parseAll() {
        auto node = parseOr(0);
        if (!node) return node;
        // Tokens left over after a complete expression are an error: in identifier "a" identifier
        // "b" the first clause parses, and the second word is refused at offset 15.
        if (peek().kind != Token::Kind::end) return error("expected \"and\", \"or\" or the end");
        return node;
    }

private:
    const Token& peek() const { return tokens_[position_]; }
    // Stays on the end token instead of moving past it, so peek is in range however often this is
    // called.
    const Token& take() { return tokens_[position_ < tokens_.size() - 1 ? position_++ : position_]; }

    // Compares the kind as well as the text, so a quoted "or" is not taken for the keyword. The
    // position does not move on a mismatch.
    bool takeIf(Token::Kind kind, std::string_view text) {
        if (peek().kind != kind || peek().text != text) return false;
        take();
        return true;
    }

    // Points at the next token not yet taken, so it has to be called before anything more is
    // consumed.
    Unexpected<Error> error(const std::string& expected) const {
        return failure("requirement syntax error at offset " + std::to_string(peek().offset) + ": " + expected);
    }

    // Takes the tokens in order; stops at the first that is not there.
    Status expectSequence(std::initializer_list<std::pair<Token::Kind, std::string_view>> expected) {
        for (const auto& [kind, text] : expected) {
            // Tokens matched before the mismatch stay taken. Nothing backtracks: callers pass the
            // error on and parsing ends.
            if (!takeIf(kind, text)) return error("expected \"" + std::string(text) + "\"");
        }
        return {};
    }

    Expected<std::string> expectString() {
        if (peek().kind != Token::Kind::string) return error("expected a quoted string");
        return take().text;
    }

    // Reads one operand, then one more after each keyword, folding to the left: a or b or c
    // becomes Or{Or{a, b}, c}. The operands of "or" are whole "and" chains, which is what makes
    // "and" bind tighter: a or b and c becomes Or{a, And{b, c}}.
    template <class Combination>
    Expected<NodePointer> parseChain(int depth, std::string_view keyword,
                                     Expected<NodePointer> (Parser::*operand)(int)) {
        auto left = (this->*operand)(depth);
        if (!left) return left;
        NodePointer node = *left;
        while (takeIf(Token::Kind::word, keyword)) {
            auto right = (this->*operand)(depth);
            if (!right) return right;
            node = std::make_shared<const Node>(Node{Combination{node, *right}});
        }
        return node;
    }

    Expected<NodePointer> parseOr(int depth) { return parseChain<Node::Or>(depth, "or", &Parser::parseAnd); }
    Expected<NodePointer> parseAnd(int depth) { return parseChain<Node::And>(depth, "and", &Parser::parsePrimary); }

    // The first token alone decides the clause, so each branch may consume it and report whatever
    // is missing after it.
    Expected<NodePointer> parsePrimary(int depth) {
        if (takeIf(Token::Kind::symbol, "(")) {
            if (depth >= maximumNesting) return error("parentheses nested too deeply");
            // The only place where depth grows; the chains hand it on unchanged.
            auto inner = parseOr(depth + 1);
            if (!inner) return inner;
            if (auto closed = expectSequence({{Token::Kind::symbol, ")"}}); !closed) return unexpected(closed.error());
            return inner;
        }
        if (takeIf(Token::Kind::word, "identifier")) {
            // The result is ignored on purpose: the equals sign is optional here, while the
            // certificate and entitlement clauses insist on it.
            takeIf(Token::Kind::symbol, "=");
            auto value = VELMAR_TRY(expectString());
            return leaf(Node::Identifier{value});
        }
        if (takeIf(Token::Kind::word, "anchor")) {
            if (auto taken = expectSequence({{Token::Kind::word, "apple"}, {Token::Kind::word, "generic"}}); !taken)
                return unexpected(taken.error());
            return leaf(Node::Anchor{});
        }
        if (takeIf(Token::Kind::word, "certificate")) {
            if (auto taken = expectSequence({{Token::Kind::word, "leaf"},
                                             {Token::Kind::symbol, "["},
                                             {Token::Kind::word, "subject.OU"},
                                             {Token::Kind::symbol, "]"},
                                             {Token::Kind::symbol, "="}});
                !taken)
                return unexpected(taken.error());
            auto value = VELMAR_TRY(expectString());
            return leaf(Node::LeafUnit{value});
        }
        if (takeIf(Token::Kind::word, "entitlement")) {
            if (auto opened = expectSequence({{Token::Kind::symbol, "["}}); !opened) return unexpected(opened.error());
            auto key = VELMAR_TRY(expectString());
            if (auto taken = expectSequence({{Token::Kind::symbol, "]"}, {Token::Kind::symbol, "="}}); !taken)
                return unexpected(taken.error());
            auto value = VELMAR_TRY(expectString());
            return leaf(Node::Entitlement{key, value});
        }
        return error("expected a requirement clause");
    }

    template <class Clause>
    static NodePointer leaf(Clause clause) {
        return std::make_shared<const Node>(Node{std::move(clause)});
    }

    std::vector<Token> tokens_;
    std::size_t position_ = 0;
};

// Visits the node's clause with one branch per type. The last branch has no type test and takes
// whatever remains, now Or, so a new clause type needs its own branch before it.
bool evaluate(const Node& node, const SigningInfo& info) {
    return std::visit(
        [&](const auto& clause) -> bool {
            using T = std::decay_t<decltype(clause)>;
            if constexpr (std::is_same_v<T, Node::Identifier>) {
                return info.identifier == clause.value;
            } else if constexpr (std::is_same_v<T, Node::Anchor>) {
                // The one clause that looks at chainsToAnchor; an ad hoc signature fails it
                // whatever that flag says.
                return !info.isAdHoc() && info.chainsToAnchor;
            } else if constexpr (std::is_same_v<T, Node::LeafUnit>) {
                if (info.isAdHoc()) return false;
                // One matching unit is enough when the leaf certificate lists several; with none
                // the clause is false.
                for (const auto& unit : info.leafOrganizationalUnits) {
                    if (unit == clause.value) return true;
                }
                return false;
            } else if constexpr (std::is_same_v<T, Node::Entitlement>) {
                return info.entitlements.string(clause.key) == clause.value;
            } else if constexpr (std::is_same_v<T, Node::And>) {
                // The right side is evaluated only when the left one has not settled the answer.
                return evaluate(*clause.left, info) && evaluate(*clause.right, info);
            } else {
                return evaluate(*clause.left, info) || evaluate(*clause.right, info);
            }
        },
        node.clause);
}

}  // namespace

Expected<Requirement> Requirement::compile(std::string_view text) {
    auto tokens = VELMAR_TRY(tokenize(text));
    auto root = VELMAR_TRY(Parser(std::move(tokens)).parseAll());
    Requirement requirement;
    requirement.text_ = std::string(text);
    requirement.root_ = root;
    return requirement;
}

// A requirement without a tree, such as a default-constructed or moved-from one, is satisfied by
// nothing.
bool Requirement::isSatisfiedBy(const SigningInfo& info) const { return root_ && evaluate(*root_, info); }

}  // namespace velmar::codesign
