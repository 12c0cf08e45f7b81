#include "serve/dispatcher.h"

#include "core/text.h"
#include "input/keyboard.h"
#include "input/mouse.h"
#include "serve/coercion.h"

#include <charconv>

namespace kestrum {
namespace {

Decision decideMove(const CommandRecord& record) {
    const auto to = point(record);
    if (!to) return Reply{"err args move needs x and y"};
    return MoveAction{*to};
}

Decision decideClick(const CommandRecord& record) {
    const auto at = point(record);
    if (!at) return Reply{"err args click needs x and y"};
    // The button text goes on as received: click itself decides what it
    // names.
    return ClickAction{*at, text(field(record, Key::button)).value_or("left"),
                       integer(field(record, Key::count), 1, 1, 3)};
}

Decision decideDrag(const CommandRecord& record) {
    const auto from = point(record, Key::x1, Key::y1);
    const auto to = point(record, Key::x2, Key::y2);
    if (!from || !to) return Reply{"err args drag needs x1, y1, x2 and y2"};
    return DragAction{*from, *to};
}

Decision decideScroll(const CommandRecord& record) {
    // The bounds make the narrowing to 32 bits exact.
    return ScrollAction{point(record),
                        static_cast<std::int32_t>(integer(field(record, Key::dx), 0, -100, 100)),
                        static_cast<std::int32_t>(integer(field(record, Key::dy), 0, -100, 100)),
                        integer(field(record, Key::count), 1, 1, 50)};
}

Decision decideText(const CommandRecord& record) {
    const auto typed = text(field(record, Key::s));
    if (!typed) return Reply{"err args text needs s"};
    return TextAction{*typed};
}

Decision decideKey(const CommandRecord& record) {
    const auto code = number(field(record, Key::code));
    // Written so that not-a-number fails the range test too.
    if (!code || !(*code >= 0 && *code < 128)) return Reply{"err args key needs code"};
    const std::int64_t flags = integer(field(record, Key::flags), 0, 0, 0xFFFFFF);
    return KeyAction{static_cast<std::uint16_t>(static_cast<int>(*code)),
                     static_cast<std::uint64_t>(flags)};
}

void appendNumber(std::string& into, std::size_t number) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    into.append(digits, end);
}

void appendEscape(std::string& into, char32_t codePoint) {
    switch (codePoint) {
    case U'\n': into += "\\n"; return;
    case U'\r': into += "\\r"; return;
    case U'\t': into += "\\t"; return;
    default: {
        constexpr std::string_view hex = "0123456789abcdef";
        into += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) into += hex[(codePoint >> shift) & 0xF];
    }
    }
}

} // namespace

Decision decide(const CommandRecord& record, const std::function<bool()>& isTrusted) {
    const auto op = text(field(record, Key::op));
    if (!op) return Reply{"err command missing op"};
    if (*op == "ping") return Reply{"ok"};
    if (!isTrusted()) return Reply{"err accessibility"};
    if (*op == "move") return decideMove(record);
    if (*op == "click") return decideClick(record);
    if (*op == "drag") return decideDrag(record);
    if (*op == "scroll") return decideScroll(record);
    if (*op == "text") return decideText(record);
    if (*op == "key") return decideKey(record);
    return UnknownOp{*op};
}

void perform(const Agent& agent, const Decision& decision, ReplyLine& reply) {
    struct Performer {
        const Agent& agent;
        ReplyLine& reply;
        void operator()(const Reply& r) const { reply = r.text; }
        void operator()(const UnknownOp& u) const {
            // Replies pair with commands by order alone, so the echoed op
            // must not be able to add a line of its own.
            reply = "err unknown op ";
            appendSingleLine(reply, u.op);
        }
        // An action answers "ok" once it has posted its last event. An event
        // that did not reach the desktop leaves the rest of its sequence as
        // it was (nothing stays held) and the answer is an error.
        void posted(bool all) const { reply = all ? "ok" : "err post failed"; }
        void operator()(const MoveAction& a) const { posted(movePointer(agent, a.to)); }
        void operator()(const ClickAction& a) const {
            posted(click(agent, a.at, a.button, a.count));
        }
        void operator()(const DragAction& a) const { posted(drag(agent, a.from, a.to)); }
        void operator()(const ScrollAction& a) const {
            const bool moved = !a.at || movePointer(agent, *a.at);
            posted(scroll(agent, a.dx, a.dy, a.count) && moved);
        }
        // A text stops at the first character it could not type, and the
        // reply says which, so that the parent knows what arrived.
        void operator()(const TextAction& a) const {
            const std::size_t failedAt = typeText(agent, a.text);
            if (failedAt == 0) {
                reply = "ok";
                return;
            }
            reply = "err text cannot type character ";
            appendNumber(reply, failedAt);
        }
        void operator()(const KeyAction& a) const { posted(press(agent, a.keyCode, a.flags)); }
    };
    std::visit(Performer{agent, reply}, decision);
}

void run(const Agent& agent, const CommandRecord& record, ReplyLine& reply) {
    const auto isTrusted = [&agent] { return agent.platform->permissions.isProcessTrusted(); };
    perform(agent, decide(record, isTrusted), reply);
}

// Bytes that are not UTF-8 are echoed as the U+FFFD they stand for, so the
// reply is UTF-8 whatever the op held.
void appendSingleLine(std::string& line, std::string_view text) {
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7F) appendEscape(line, byte);
            else line.push_back(text[at]);
            ++at;
            continue;
        }
        const DecodedPoint point = decodeUtf8(text, at);
        const char32_t c = point.codePoint;
        if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
            appendEscape(line, c);
        } else if (c == 0xFFFD) {
            line.append(replacement); // its own bytes, or what ill-formed bytes stand for
        } else {
            line.append(text.substr(at, point.length));
        }
        at += point.length;
    }
}

} // namespace kestrum
