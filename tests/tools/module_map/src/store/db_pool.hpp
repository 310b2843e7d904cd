#pragma once

#include "seam/services.hpp"
#include "core/json.hpp"
