// Permission probes, the permission report and the permission requests.
#pragma once

#include "core/agent.h"

#include <string>
#include <vector>

namespace kestrum {

// One of "granted", "denied", "missing", "unknown", "unsupported".
using PermissionState = std::string;

// Prints the permission report as one JSON line.
void status(const Agent& agent);

// Launches each target hidden, asks for automation of it, waits while the
// answer is "unknown", and prints {"automation":{...}} as one line.
void requestAutomation(const Agent& agent, const std::vector<std::string>& targets);

// Asks for system-audio capture, waits for the answer, and returns the state
// that a fresh probe then reports.
PermissionState requestSystemAudio(const Agent& agent);

} // namespace kestrum
