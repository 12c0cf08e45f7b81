// Provisional: replaced by the serve loop.
#include "serve/serve.h"

#include "front/output.h"

namespace kestrum {

void serve(const Agent& agent) { emit(agent, "ready"); }

} // namespace kestrum
