// Placeholders until the input actions land: each does nothing and posts
// nothing, so that the serve protocol links and its tests run on their own.
#include "input/keyboard.h"
#include "input/mouse.h"

namespace kestrum {

void movePointer(const Agent&, platform::Point) {}
void click(const Agent&, platform::Point, const std::string&, std::int64_t) {}
void drag(const Agent&, platform::Point, platform::Point) {}
void scroll(const Agent&, std::int32_t, std::int32_t, std::int64_t) {}
void press(const Agent&, std::uint16_t, std::uint64_t) {}
void typeText(const Agent&, const std::string&) {}

} // namespace kestrum
