#pragma once

#include <tally/config.hpp>
