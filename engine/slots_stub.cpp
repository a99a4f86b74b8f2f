// Stand-in until the partition slots land.
#include "engine/slots.h"
void ReleaseAllSlots() {}
