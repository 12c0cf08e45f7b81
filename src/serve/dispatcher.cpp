#include "serve/dispatcher.h"

#include "input/keyboard.h"
#include "input/mouse.h"

#include <cstdio>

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
    return ClickAction{*at, text(field(record, "button")).value_or("left"),
                       integer(field(record, "count"), 1, 1, 3)};
}

Decision decideDrag(const CommandRecord& record) {
    const auto from = point(record, "x1", "y1");
    const auto to = point(record, "x2", "y2");
    if (!from || !to) return Reply{"err args drag needs x1, y1, x2 and y2"};
    return DragAction{*from, *to};
}

Decision decideScroll(const CommandRecord& record) {
    // The bounds make the narrowing to 32 bits exact.
    return ScrollAction{point(record),
                        static_cast<std::int32_t>(integer(field(record, "dx"), 0, -100, 100)),
                        static_cast<std::int32_t>(integer(field(record, "dy"), 0, -100, 100)),
                        integer(field(record, "count"), 1, 1, 50)};
}

Decision decideText(const CommandRecord& record) {
    auto typed = text(field(record, "s"));
    if (!typed) return Reply{"err args text needs s"};
    return TextAction{std::move(*typed)};
}

Decision decideKey(const CommandRecord& record) {
    const auto code = number(field(record, "code"));
    // Written so that not-a-number fails the range test too.
    if (!code || !(*code >= 0 && *code < 128)) return Reply{"err args key needs code"};
    return KeyAction{static_cast<std::uint16_t>(static_cast<int>(*code)),
                     static_cast<std::uint64_t>(integer(field(record, "flags"), 0, 0, 0xFFFFFF))};
}

void appendEscape(std::string& into, char32_t codePoint) {
    switch (codePoint) {
    case U'\n': into += "\\n"; return;
    case U'\r': into += "\\r"; return;
    case U'\t': into += "\\t"; return;
    default: {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(codePoint));
        into += escape;
    }
    }
}

} // namespace

Decision decide(const CommandRecord& record, const std::function<bool()>& isTrusted) {
    const auto op = text(field(record, "op"));
    if (!op) return Reply{"err command missing op"};
    if (*op == "ping") return Reply{"ok"};
    if (!isTrusted()) return Reply{"err accessibility"};
    if (*op == "move") return decideMove(record);
    if (*op == "click") return decideClick(record);
    if (*op == "drag") return decideDrag(record);
    if (*op == "scroll") return decideScroll(record);
    if (*op == "text") return decideText(record);
    if (*op == "key") return decideKey(record);
    // Replies pair with commands by order alone, so the echoed op must not
    // be able to add a line of its own.
    return Reply{"err unknown op " + singleLine(*op)};
}

ReplyLine perform(const Agent& agent, const Decision& decision) {
    struct Performer {
        const Agent& agent;
        ReplyLine operator()(const Reply& reply) const { return reply.text; }
        ReplyLine operator()(const MoveAction& a) const {
            movePointer(agent, a.to);
            return "ok";
        }
        ReplyLine operator()(const ClickAction& a) const {
            click(agent, a.at, a.button, a.count);
            return "ok";
        }
        ReplyLine operator()(const DragAction& a) const {
            drag(agent, a.from, a.to);
            return "ok";
        }
        ReplyLine operator()(const ScrollAction& a) const {
            if (a.at) movePointer(agent, *a.at);
            scroll(agent, a.dx, a.dy, a.count);
            return "ok";
        }
        ReplyLine operator()(const TextAction& a) const {
            typeText(agent, a.text);
            return "ok";
        }
        ReplyLine operator()(const KeyAction& a) const {
            press(agent, a.keyCode, a.flags);
            return "ok";
        }
    };
    return std::visit(Performer{agent}, decision);
}

ReplyLine run(const Agent& agent, const CommandRecord& record) {
    const auto isTrusted = [&agent] { return agent.platform->permissions.isProcessTrusted(); };
    return perform(agent, decide(record, isTrusted));
}

std::string singleLine(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        const auto next = at + 1 < text.size() ? static_cast<unsigned char>(text[at + 1]) : 0;
        const auto third = at + 2 < text.size() ? static_cast<unsigned char>(text[at + 2]) : 0;
        if (byte < 0x20 || byte == 0x7F) {
            appendEscape(line, byte);
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            appendEscape(line, next); // U+0080..U+009F
            at += 1;
        } else if (byte == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9)) {
            appendEscape(line, 0x2000 + (third - 0x80)); // U+2028, U+2029
            at += 2;
        } else {
            line.push_back(text[at]);
        }
    }
    return line;
}

} // namespace kestrum
