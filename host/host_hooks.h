#pragma once

#include "game/launcher_hook.h"
#include "game/panel_hooks.h"
