#include "tally/import.hpp"

#include "store/db_pool.hpp"
  #  include "analytics/sync.hpp"
