#include "reports/pipeline.hpp"

#include <string>

#include "analytics/client.hpp"
#include "core/json.hpp"
#include "seam/command.hpp"
#include "store/db_pool.hpp"
#include "tally/config.hpp"
