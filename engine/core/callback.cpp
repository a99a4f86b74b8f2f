// The process-wide current callback object.
#include "engine/core/callback.h"

ENGINE_CALLBACK* g_Callback = nullptr;

ENGINE_CALLBACK::~ENGINE_CALLBACK() {}
