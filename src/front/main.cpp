#include "core/agent.h"
#include "front/verbs.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    const kestrum::Agent agent = kestrum::startAgent(kestrum::platform::nativePlatform(), arguments);
    return kestrum::runVerb(agent);
}
