#pragma once

#include <vector>

#include "core/error.hpp"
