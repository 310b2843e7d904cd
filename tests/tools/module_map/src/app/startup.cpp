#include "app/startup.hpp"

#include "database/sqlite/db_pool.hpp"
