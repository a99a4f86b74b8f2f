// The process-wide current callback object.
#include "engine/callback.h"

ENGINE_CALLBACK* g_Callback = nullptr;

ENGINE_CALLBACK::~ENGINE_CALLBACK() {}
