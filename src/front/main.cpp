#include "core/agent.h"
#include "core/text.h"
#include "front/verbs.h"

#include <string>
#include <vector>

namespace {

int run(const std::vector<std::string>& arguments) {
    const kestrum::Agent agent = kestrum::startAgent(kestrum::platform::nativePlatform(), arguments);
    return kestrum::runVerb(agent);
}

} // namespace

#ifdef _WIN32
// Through main, Windows would give the arguments in the ANSI code page, which
// cannot hold every character; wmain has them as they were given.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        const std::wstring_view wide = argv[i];
        arguments.push_back(kestrum::utf8FromUtf16(std::u16string(wide.begin(), wide.end())));
    }
    return run(arguments);
}
#else
int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return run(arguments);
}
#endif
