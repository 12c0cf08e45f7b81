// GNUstep's headers look for the blocks runtime under the name its own
// Objective-C runtime gives it; the distribution's blocks runtime declares
// the same functions in Block.h.
#pragma once

#include <Block.h>
