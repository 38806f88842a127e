#pragma once

// The settings keys live beside the settings store; included here for the window code.
#include "workspace/settings_keys.h"

inline constexpr const char* APP_NAME = "Boxwright";
