// The shell state the computer dialog reads: the running tunnel and the ID it serves.
#pragma once
#include "TunnelControl.h"
#include <string>

extern std::string KassaId; // settings global of the ID of the running or most recent tunnel
